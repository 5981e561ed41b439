// How each paintable node type takes paint: which surface a hit is, what a click writes, what a
// surface shows now, and a preview of a material on it. Slot-based types keep one reference per
// surface in `slots`; roofs and stairs keep a pair of fields per surface.
import { toSceneMaterialRef } from '../../materials/library.js';
import { slotColour, WALL_SLOT_ROLES } from './surfaces.js';
import { resolveWallRole } from './wall-role.js';
import { surfacePreviewMesh } from './paint-preview.js';
import { SCENE_THEMES } from '../scene/scene-themes.js';
import { CABINET_ROLES, MODULE_ROLES } from '../../geometry/cabinet-solid.js';
import { MEP_TYPES } from '../../geometry/mep-solid.js';
import { pairEffectiveMaterial } from '../../scene/surface-values.js';

export { pairEffectiveMaterial };

export const ROOF_ROLES = Object.freeze(['top', 'edge', 'wall']);
export const STAIR_ROLES = Object.freeze(['railing', 'tread', 'side']);
// Slabs and ceilings have one surface.
export const PLATE_ROLE = 'surface';

const STUDIO = SCENE_THEMES[0];
const DEFAULT_COLOURS = { slab: STUDIO.floor, ceiling: STUDIO.ceiling, wall: STUDIO.wall, top: STUDIO.roof, edge: STUDIO.roof, 'roof-wall': STUDIO.wall };

/** The colour a material value ({materialPreset} or {material}) shows, or null. */
export function materialColour(value, sceneMaterials = {}) {
  if (!value) return null;
  if (value.materialPreset) return slotColour(value.materialPreset, sceneMaterials);
  return value.material?.properties?.color ?? value.material?.color ?? null;
}

const fromRef = (ref) => (ref ? { materialPreset: ref } : null);

// A role carried by the hit itself (a tagged triangle or mesh), when it is one of `roles`.
function taggedRole(hit, roles) {
  const tags = [hit?.role, hit?.object?.userData?.itemSlot, hit?.object?.userData?.slotId, hit?.object?.userData?.paintRole, hit?.object?.material?.name, hit?.object?.name];
  return tags.find((t) => typeof t === 'string' && t && (!roles || roles.includes(t))) ?? null;
}

/**
 * The standard capability of a slot-based type: each surface role is a key of `slots`. `roles`
 * is the fallback role list when the node has no slots of its own.
 */
export function createSlotPaintCapability({ materialTarget, roomScope = false, roles = ['default'], resolveRole, defaultColour = null } = {}) {
  const slotRoles = (node) => {
    const own = Object.keys(node?.slots ?? {});
    return own.length ? own : [...roles];
  };
  return {
    materialTarget,
    roomScope,
    slotBased: true,
    slotRoles,
    resolveRole: resolveRole ?? ((hit) => taggedRole(hit, null) ?? roles[0] ?? null),
    // A reference goes into the slot; nothing deletes it, so the slot default shows again.
    buildPatch(node, role, value) {
      const slots = { ...(node.slots ?? {}) };
      if (value?.materialPreset) slots[role] = value.materialPreset;
      else delete slots[role];
      return { slots };
    },
    getEffectiveMaterial(node, role) {
      return fromRef(node?.slots?.[role]) ?? fromRef(node?.materialPreset) ?? (node?.material ? { material: node.material } : null);
    },
    applyPreview(node, role, value, root, context = {}) {
      const colour = materialColour(value, context.materials) ?? defaultColour;
      return surfacePreviewMesh(node, role, colour, root, context);
    },
  };
}

// Every pair is written: the painted one from the value, the others carrying what they show.
function pairPatch(roles, node, role, value, nodes) {
  const data = { material: undefined, materialPreset: undefined };
  for (const r of roles) {
    const v = r === role ? value : pairEffectiveMaterial(node, r, nodes);
    data[`${r}Material`] = v?.material;
    data[`${r}MaterialPreset`] = v?.materialPreset;
  }
  return data;
}

export const buildRoofSurfaceMaterialPatch = (node, role, value, nodes) => pairPatch(ROOF_ROLES, node, role, value, nodes);
export const buildRoofSegmentSurfaceMaterialPatch = (node, role, value, nodes) => pairPatch(ROOF_ROLES, node, role, value, nodes);
export const buildStairSurfaceMaterialPatch = (node, role, value, nodes) => pairPatch(STAIR_ROLES, node, role, value, nodes);

/** A slot-based node's patch for one surface. */
export function buildSingleSurfaceMaterialPatch(node, role, value) {
  return createSlotPaintCapability().buildPatch(node, role, value);
}

// The roof surface under a hit: its tagged role, else by the normal (steep faces are walls).
function roofRole(hit) {
  const tagged = taggedRole(hit, ROOF_ROLES);
  if (tagged) return tagged;
  const n = hit?.normal;
  if (!n) return null;
  return Math.abs(n.y ?? n[1] ?? 0) >= 0.35 ? 'top' : 'wall';
}

function stairRole(hit) {
  const tagged = taggedRole(hit, STAIR_ROLES);
  if (tagged) return tagged;
  const n = hit?.normal;
  if (!n) return null;
  return (n.y ?? n[1] ?? 0) >= 0.65 ? 'tread' : 'side';
}

function createPairPaintCapability({ materialTarget, roles, resolveRole, build }) {
  return {
    materialTarget,
    roomScope: false,
    slotBased: false,
    slotRoles: () => [...roles],
    resolveRole,
    buildPatch: build,
    getEffectiveMaterial: pairEffectiveMaterial,
    applyPreview(node, role, value, root, context = {}) {
      const colour = materialColour(value, context.materials) ?? DEFAULT_COLOURS[role === 'wall' ? 'roof-wall' : role] ?? '#cccccc';
      return surfacePreviewMesh(node, role, colour, root, context);
    },
  };
}

// Walls find the slot of a hit by the wall role rule.
const wallCapability = {
  ...createSlotPaintCapability({ materialTarget: 'wall', roomScope: true, roles: WALL_SLOT_ROLES, defaultColour: DEFAULT_COLOURS.wall }),
  slotRoles: () => [...WALL_SLOT_ROLES],
  resolveRole: (hit, wall) => resolveWallRole(hit, wall, { height: hit?.height }),
};

const plate = (kind) => createSlotPaintCapability({
  materialTarget: kind, roomScope: kind === 'slab', roles: [PLATE_ROLE], defaultColour: DEFAULT_COLOURS[kind],
  resolveRole: (hit) => taggedRole(hit, [PLATE_ROLE]) ?? PLATE_ROLE,
});

// An item's surfaces are the slots its model's meshes are marked with; a stand-in box (a model
// not loaded) has none.
const itemCapability = createSlotPaintCapability({
  materialTarget: 'item', roles: ['default'],
  resolveRole: (hit) => hit?.role ?? hit?.object?.userData?.itemSlot ?? hit?.object?.userData?.slotId ?? null,
});

/** The built-in capabilities by node type. Zones and helper types take no paint. */
export const BUILT_IN_PAINT_CAPABILITIES = Object.freeze({
  wall: wallCapability,
  slab: plate('slab'),
  ceiling: plate('ceiling'),
  roof: createPairPaintCapability({ materialTarget: 'roof', roles: ROOF_ROLES, resolveRole: roofRole, build: buildRoofSurfaceMaterialPatch }),
  'roof-segment': createPairPaintCapability({ materialTarget: 'roof', roles: ROOF_ROLES, resolveRole: roofRole, build: buildRoofSegmentSurfaceMaterialPatch }),
  stair: createPairPaintCapability({ materialTarget: 'stair', roles: STAIR_ROLES, resolveRole: stairRole, build: buildStairSurfaceMaterialPatch }),
  item: itemCapability,
  // A run's worktop, plinth and ledge, and each module's carcass and fronts, take paint apart.
  ...Object.fromEntries([['cabinet', CABINET_ROLES], ['cabinet-module', MODULE_ROLES]].map(([kind, roles]) => [kind, createSlotPaintCapability({
    materialTarget: 'cabinet', roles, resolveRole: (hit) => taggedRole(hit, roles) ?? roles[0],
  })])),
  ...Object.fromEntries(['fence', 'column', 'shelf', 'chimney', 'dormer', 'box-vent', 'ridge-vent', 'turbine-vent', 'cupola', 'eyebrow-vent', ...MEP_TYPES]
    .map((kind) => [kind, createSlotPaintCapability({ materialTarget: kind })])),
});

/**
 * The capability of a node type: its registry definition's own, else the built-in one. A stair
 * segment has no surface fields of its own: it is painted through its stair.
 */
export function paintCapabilityOf(registry, kind) {
  return registry?.paintCapability?.(kind) ?? BUILT_IN_PAINT_CAPABILITIES[kind] ?? null;
}

/** The node a hit paints: a stair segment's stair, else the node itself. */
export function paintNodeOf(nodes, node) {
  if (node?.type === 'stair-segment' && nodes[node.parentId]?.type === 'stair') return nodes[node.parentId];
  return node ?? null;
}

// Same keys, equal values, arrays element by element.
function deepEqual(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || !a || !b || Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k) => Object.hasOwn(b, k) && deepEqual(a[k], b[k]));
}

/**
 * An inline material as a scene reference: the first scene material with an equal record, else a
 * new one "Material {n+1}" (added to `pending`, which the caller writes with the slots).
 */
export function sceneRefForInline(materials, material, pending, makeId) {
  for (const [id, m] of Object.entries({ ...materials, ...pending })) if (deepEqual(m.material, material)) return toSceneMaterialRef(id);
  const id = makeId();
  const count = Object.keys(materials).length + Object.keys(pending).length;
  pending[id] = { id, name: `Material ${count + 1}`, material: structuredClone(material) };
  return toSceneMaterialRef(id);
}

const newMaterialId = () => `mat_${Math.random().toString(36).slice(2, 18).padEnd(16, '0')}`;

/**
 * One paint click over several targets, as one store update: each target's node takes its
 * capability's patch (targets of one node are laid over each other). An inline material becomes
 * one scene material, written in the same step. Nothing happens in a read-only store.
 */
export function commitPaintScopeFanout(store, targets, value, { capabilityOf, makeId = newMaterialId } = {}) {
  const state = store.getState();
  if (state.readOnly || !targets.length) return false;
  const pending = {};
  let applied = value;
  const patched = new Map();
  for (const { nodeId, role } of targets) {
    const base = patched.get(nodeId) ?? state.nodes[nodeId];
    const cap = base && (capabilityOf ?? ((kind) => paintCapabilityOf(store.registry, kind)))(base.type);
    if (!cap) continue;
    if (cap.slotBased && applied?.material && !applied.materialPreset) {
      applied = { materialPreset: sceneRefForInline(state.materials ?? {}, applied.material, pending, makeId) };
    }
    patched.set(nodeId, { ...base, ...cap.buildPatch(base, role, applied, state.nodes) });
  }
  if (!patched.size) return false;
  const updates = [...patched].map(([id, node]) => {
    const before = state.nodes[id];
    const data = Object.fromEntries(Object.keys(node).filter((k) => node[k] !== before[k]).map((k) => [k, node[k]]));
    return { id, data };
  });
  store.runAsSingleSceneHistoryStep(() => {
    for (const m of Object.values(pending)) store.getState().addSceneMaterial(m);
    store.getState().updateNodes(updates);
  });
  return true;
}

/**
 * A click on a hovered surface: several targets fan out in one update; one goes through its
 * capability's own commit, else an update with its patch.
 */
export function commitPaintHover(store, hover, { capabilityOf, makeId } = {}) {
  // A capability's own commit is kept from a read-only scene too.
  if (!hover?.allowed || !hover.targets.length || store.getState().readOnly) return false;
  const of = capabilityOf ?? ((kind) => paintCapabilityOf(store.registry, kind));
  if (hover.targets.length === 1) {
    const node = store.getState().nodes[hover.targets[0].nodeId];
    const cap = node && of(node.type);
    if (cap?.commit) return cap.commit(store, hover.targets[0], hover.value) !== false;
  }
  return commitPaintScopeFanout(store, hover.targets, hover.value, { capabilityOf: of, makeId });
}
