// Which surface slot of a wall a face of its box is, the colour a slot reference shows, and the
// surfaces one paint click reaches: the hit face, the whole wall, or every wall face of a room.
import { CATALOG_MATERIALS, getLibraryMaterialIdFromRef, getSceneMaterialIdFromRef } from '../../materials/library.js';
import { distanceToSegment, pointInPolygon } from '../../geometry/polygons.js';
import { WALL_SURFACE_SLOT_DEFAULTS } from './wall-material.js';
import { resolveWallRole, wallFaceOfHit } from './wall-role.js';

const LIBRARY = new Map(CATALOG_MATERIALS.map((m) => [m.id, m]));

export const WALL_SLOT_ROLES = ['interior', 'exterior', 'topSurface', 'bottomSurface', 'startCap', 'endCap'];
export const PAINT_SCOPES = ['single', 'object', 'matching', 'room'];
// Walls have several slots and take part in rooms; they carry no asset id.
export const WALL_PAINT_SCOPES = ['single', 'object', 'room'];
const ROOM_FACE_SLACK = 0.08;

// The wall's front side (+z of its frame) is its interior unless room detection said otherwise.
export function wallSurfaceRole(wall, face) {
  if (face === 'front') return wall.frontSide === 'exterior' ? 'exterior' : 'interior';
  if (face === 'back') return wall.backSide === 'interior' ? 'interior' : 'exterior';
  return face;
}

export function slotColour(ref, sceneMaterials = {}) {
  if (typeof ref !== 'string') return null;
  const library = getLibraryMaterialIdFromRef(ref);
  if (library) return LIBRARY.get(library)?.previewColor ?? null;
  const scene = getSceneMaterialIdFromRef(ref);
  const m = scene ? sceneMaterials[scene] : null;
  return m?.material?.properties?.color ?? m?.properties?.color ?? null;
}

/** The next scope of those offered; "single" when nothing is hovered, the first when off the list. */
export function cyclePaintScope(current, offered = []) {
  if (!offered.length) return 'single';
  const at = offered.indexOf(current);
  return offered[(at + 1) % offered.length];
}

function polylineDistance(point, points) {
  let best = Infinity;
  for (let i = 1; i < points.length; i += 1) best = Math.min(best, distanceToSegment(point, points[i - 1], points[i]));
  return best;
}

const BAND_ROLE = /^(lower|middle|upper|top)(Interior|Exterior)$/;

// The slot a room face of a wall takes for a hit role: its side for a side, the same band on its
// side for a band; other roles have no room face.
function roomFaceRole(wall, face, hitRole) {
  const side = wallSurfaceRole(wall, face);
  if (hitRole === 'interior' || hitRole === 'exterior') return side;
  const band = BAND_ROLE.exec(hitRole ?? '');
  return band ? `${band[1]}${side[0].toUpperCase()}${side.slice(1)}` : null;
}

const pointKey = (p) => `${p[0].toFixed(3)},${p[1].toFixed(3)}`;
const flipFace = (face) => (face === 'front' ? 'back' : 'front');

// The faces of a level's walls with a room on one side only, turned to that room's outside.
function outerFaces(faces) {
  const groups = new Map();
  for (const bf of faces) {
    const a = bf.points.map(pointKey).join(';');
    const b = [...bf.points].reverse().map(pointKey).join(';');
    const key = `${bf.wallId}|${a < b ? a : b}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(bf);
  }
  return [...groups.values()].filter((g) => g.length === 1).map(([bf]) => ({ ...bf, face: flipFace(bf.face) }));
}

// Every outer face joined to `start` through shared end points.
function connectedFaces(start, faces) {
  const ends = (bf) => [pointKey(bf.points[0]), pointKey(bf.points[bf.points.length - 1])];
  const seen = new Set([start]);
  const queue = [start];
  while (queue.length) {
    const at = ends(queue.shift());
    for (const bf of faces) {
      if (seen.has(bf) || !ends(bf).some((k) => at.includes(k))) continue;
      seen.add(bf);
      queue.push(bf);
    }
  }
  return [...seen];
}

function nearestFace(faces, wall, face, planPoint, tolerance) {
  let best = null;
  for (const bf of faces) {
    if (bf.wallId !== wall.id || bf.face !== face) continue;
    const d = polylineDistance(planPoint, bf.points);
    if (d <= tolerance && (!best || d < best.d)) best = { d, bf };
  }
  return best?.bf ?? null;
}

/**
 * Every wall face around the room on the hit face of a wall: the detected space of the wall's
 * level with a boundary face on this wall and face nearest the hit (plan x, z); else the outer
 * faces joined to the nearest outer face there. Neither: only the hit surface.
 */
export function wallRoomTargets({ wall, role, face, planPoint, spaces, nodes }) {
  const hitRole = role ?? wallSurfaceRole(wall, face);
  const single = [{ nodeId: wall.id, role: hitRole }];
  if (face !== 'front' && face !== 'back' || !planPoint) return single;
  const tolerance = (wall.thickness ?? 0.2) / 2 + ROOM_FACE_SLACK;
  const onLevel = Object.values(spaces ?? {}).filter((s) => !(s.levelId && wall.parentId && s.levelId !== wall.parentId));
  let list = null;
  let best = null;
  for (const space of onLevel) {
    const bf = nearestFace(space.boundaryFaces ?? [], wall, face, planPoint, tolerance);
    const d = bf && polylineDistance(planPoint, bf.points);
    if (bf && (!best || d < best.d)) best = { d, space };
  }
  if (best) list = best.space.boundaryFaces;
  else {
    const outer = outerFaces(onLevel.flatMap((s) => s.boundaryFaces ?? []));
    const start = nearestFace(outer, wall, face, planPoint, tolerance);
    list = start ? connectedFaces(start, outer) : [];
  }
  const seen = new Set();
  const out = [];
  for (const bf of list) {
    const w = nodes[bf.wallId];
    const r = w && roomFaceRole(w, bf.face, hitRole);
    if (!r || seen.has(`${w.id}:${r}`)) continue;
    seen.add(`${w.id}:${r}`);
    out.push({ nodeId: w.id, role: r });
  }
  return out.length ? out : single;
}

/**
 * The surfaces a click on a wall paints in a scope. `role` is the hit's slot; `face` the side
 * ("front" or "back") the hit lies on, which the room scope needs.
 */
export function wallPaintTargets({ scope, wall, role, face, planPoint, spaces, nodes }) {
  const hitRole = role ?? wallSurfaceRole(wall, face);
  if (scope === 'object') return WALL_SLOT_ROLES.map((r) => ({ nodeId: wall.id, role: r }));
  if (scope === 'room') return wallRoomTargets({ wall, role: hitRole, face, planPoint, spaces, nodes });
  return [{ nodeId: wall.id, role: hitRole }];
}

/**
 * One store update for all targets: a reference goes into each slot, none erases the slot (the
 * slot default shows again). Nothing happens in a read-only store.
 */
export function commitSlotPaint(store, targets, ref) {
  const { nodes } = store.getState();
  const byNode = new Map();
  for (const { nodeId, role } of targets) {
    const node = nodes[nodeId];
    if (!node) continue;
    const slots = byNode.get(nodeId) ?? { ...(node.slots ?? {}) };
    if (ref) slots[role] = ref;
    else delete slots[role];
    byNode.set(nodeId, slots);
  }
  if (!byNode.size) return false;
  store.getState().updateNodes([...byNode].map(([id, slots]) => ({ id, data: { slots } })));
  return true;
}

/**
 * A click on a wall in paint mode or while editing a wall surface. `hit`: the wall hit of the
 * wall role rule ({wallId, slotId, materialIndex, normal, localPoint, height}). Editing picks
 * the surface as the target; painting applies the active material (or erases) over the scope.
 */
export function applyWallPick({ store, editor, hit }) {
  const wall = store.getState().nodes[hit?.wallId ?? hit?.nodeId];
  if (!wall) return null;
  const state = editor.getState();
  const role = resolveWallRole(hit, wall, { height: hit.height });
  if (state.wallMaterialEditing) {
    if (role) editor.setState({ materialTarget: { nodeId: wall.id, role }, selectedIds: [wall.id] });
    return null;
  }
  if (state.mode === 'select') {
    state.select?.([wall.id], paintTargetOf(wall));
    return null;
  }
  const ref = state.paintEraser ? null : state.activePaintMaterial?.materialPreset;
  if (!role || (!state.paintEraser && !ref)) return null;
  const local = hit.localPoint;
  const targets = wallPaintTargets({
    scope: state.paintScope ?? 'single', wall, role, face: wallFaceOfHit(wall, local),
    planPoint: local ? [local.x ?? local[0], local.z ?? local[2]] : null,
    spaces: state.getSpaces?.() ?? {}, nodes: store.getState().nodes,
  });
  commitSlotPaint(store, targets, ref);
  return targets;
}

const WALL_MATERIAL_FIELDS = ['material', 'materialPreset', 'interiorMaterial', 'interiorMaterialPreset', 'exteriorMaterial', 'exteriorMaterialPreset'];

/** "Paint all walls": every wall surface slot (bands and trims too) takes the reference; the wall's own material fields go. */
export function buildPaintAllWallsUpdates(nodes, ref) {
  return Object.values(nodes).filter((n) => n?.type === 'wall').map((wall) => ({
    id: wall.id,
    data: {
      slots: { ...(wall.slots ?? {}), ...Object.fromEntries(Object.keys(WALL_SURFACE_SLOT_DEFAULTS).map((role) => [role, ref])) },
      ...Object.fromEntries(WALL_MATERIAL_FIELDS.filter((f) => f in wall).map((f) => [f, undefined])),
    },
  }));
}

// The paint target kind of a node: its type's own name for these, grouped for roofs and stairs.
const OWN_TARGETS = new Set(['fence', 'column', 'slab', 'ceiling', 'shelf', 'item', 'chimney', 'dormer', 'box-vent', 'ridge-vent', 'turbine-vent', 'cupola', 'eyebrow-vent']);
const GROUPED_TARGETS = { wall: 'wall', roof: 'roof', 'roof-segment': 'roof', stair: 'stair', 'stair-segment': 'stair', cabinet: 'cabinet', 'cabinet-module': 'cabinet' };

export function paintTargetOf(node) {
  if (!node) return null;
  return GROUPED_TARGETS[node.type] ?? (OWN_TARGETS.has(node.type) ? node.type : null);
}

/** The target kind of a selection of exactly one paintable node, else nothing. */
export function resolvePaintTargetFromSelection(nodes, selectedIds = []) {
  if (selectedIds.length !== 1) return null;
  return paintTargetOf(nodes[selectedIds[0]]);
}

const ROOM_SCOPE_TYPES = new Set(['wall', 'slab']);
// Surfaces of types whose roles are not slot keys, and the one surface of a plate.
const FIXED_ROLES = { roof: ['top', 'edge', 'wall'], 'roof-segment': ['top', 'edge', 'wall'], stair: ['railing', 'tread', 'side'], 'stair-segment': ['railing', 'tread', 'side'] };
const FALLBACK_ROLES = { slab: ['surface'], ceiling: ['surface'] };

/** The slot roles a node can be painted on as a whole object. */
export function nodeSlotRoles(node) {
  if (node?.type === 'wall') return WALL_SLOT_ROLES;
  if (FIXED_ROLES[node?.type]) return FIXED_ROLES[node.type];
  const own = Object.keys(node?.slots ?? {});
  return own.length ? own : FALLBACK_ROLES[node?.type] ?? ['default'];
}

/** Scopes a hover on the node offers, in cycling order. */
export function availablePaintScopes(node) {
  if (!node) return ['single'];
  if (node.type === 'roof' || node.type === 'roof-segment' || node.type === 'stair' || node.type === 'stair-segment') return ['single'];
  const out = ['single'];
  if (nodeSlotRoles(node).length > 1) out.push('object');
  if (node.asset?.id) out.push('matching');
  if (ROOM_SCOPE_TYPES.has(node.type)) out.push('room');
  return out;
}

/**
 * The surfaces one click reaches on any paintable node: walls by their own rule, "matching" every
 * item that carries the same asset, "object" every slot role of the node.
 */
export function resolvePaintScopeTargets({ scope, node, role, nodes, face, planPoint, spaces }) {
  if (!node) return [];
  if (node.type === 'wall') return wallPaintTargets({ scope, wall: node, face: face ?? role, planPoint, spaces, nodes });
  if (scope === 'matching' && node.asset?.id) {
    return Object.values(nodes).filter((n) => n?.type === 'item' && n.asset?.id === node.asset.id).map((n) => ({ nodeId: n.id, role }));
  }
  if (scope === 'object') return nodeSlotRoles(node).map((r) => ({ nodeId: node.id, role: r }));
  if (scope === 'room' && node.type === 'slab') return slabRoomTargets({ node, role, nodes, spaces });
  return [{ nodeId: node.id, role }];
}

const polygonCentroid = (polygon) => {
  let a = 0;
  let cx = 0;
  let cz = 0;
  for (let i = 0; i < polygon.length; i += 1) {
    const [x0, z0] = polygon[i];
    const [x1, z1] = polygon[(i + 1) % polygon.length];
    const cross = x0 * z1 - x1 * z0;
    a += cross;
    cx += (x0 + x1) * cross;
    cz += (z0 + z1) * cross;
  }
  if (Math.abs(a) < 1e-9) return [polygon.reduce((s, p) => s + p[0], 0) / polygon.length, polygon.reduce((s, p) => s + p[1], 0) / polygon.length];
  return [cx / (3 * a), cz / (3 * a)];
};

/**
 * "room" on a slab: the detected space of the slab's level that holds the slab's centroid, then
 * every slab of that level whose centroid lies in it; else only the hit surface.
 */
export function slabRoomTargets({ node, role = 'surface', nodes, spaces }) {
  const single = [{ nodeId: node.id, role }];
  if (!(node.polygon?.length >= 3)) return single;
  const inside = (space, slab) => slab.polygon?.length >= 3 && pointInPolygon(polygonCentroid(slab.polygon), space.polygon);
  const space = Object.values(spaces ?? {}).find((s) => s.levelId === node.parentId && s.polygon?.length >= 3 && inside(s, node));
  if (!space) return single;
  const slabs = Object.values(nodes).filter((n) => n?.type === 'slab' && n.parentId === node.parentId && inside(space, n));
  return slabs.length ? slabs.map((n) => ({ nodeId: n.id, role })) : single;
}


const isMaterialField = (key) => key === 'material' || key === 'materialPreset' || key === 'slots' || /Material(Preset)?$/.test(key);

function clearedMaterialFields(node) {
  const keys = Object.keys(node).filter((k) => isMaterialField(k) && node[k] !== undefined);
  return keys.length ? Object.fromEntries(keys.map((k) => [k, undefined])) : null;
}

/**
 * "Reset all" for one node: its own material, preset, slots and every "*Material" and
 * "*MaterialPreset" field go; a roof resets its roof segments too. One multi-node update.
 */
export function buildResetSurfaceMaterialUpdates(nodes, nodeId) {
  const node = nodes[nodeId];
  if (!paintTargetOf(node)) return [];
  const list = [node];
  if (node.type === 'roof') list.push(...(node.children ?? []).map((id) => nodes[id]).filter((n) => n?.type === 'roof-segment'));
  return list.map((n) => ({ id: n.id, data: clearedMaterialFields(n) })).filter((u) => u.data);
}

/** The scopes the panel offers: those of the one selected paintable node, else a wall's. */
export function offeredPaintScopes(nodes, selectedIds = []) {
  const target = resolvePaintTargetFromSelection(nodes, selectedIds);
  return target ? availablePaintScopes(nodes[selectedIds[0]]) : WALL_PAINT_SCOPES;
}
