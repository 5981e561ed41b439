// Which surface slot of a wall a face of its box is, the colour a slot reference shows, and the
// surfaces one paint click reaches: the hit face, the whole wall, or every wall face of a room.
import { CATALOG_MATERIALS, getLibraryMaterialIdFromRef, getSceneMaterialIdFromRef } from '../materials/library.js';
import { distanceToSegment, pointInPolygon } from '../geometry/polygons.js';
import { WALL_SURFACE_SLOT_DEFAULTS } from './wall-material.js';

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

const midpoint = (points) => {
  const a = points[0];
  const b = points[points.length - 1];
  return [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
};

function polylineDistance(point, points) {
  let best = Infinity;
  for (let i = 1; i < points.length; i += 1) best = Math.min(best, distanceToSegment(point, points[i - 1], points[i]));
  return best;
}

// The side of a wall that looks into a room polygon: probe just off the face's middle.
function roleFacing(wall, facePoints, polygon) {
  const L = Math.hypot(wall.end[0] - wall.start[0], wall.end[1] - wall.start[1]) || 1;
  const n = [-(wall.end[1] - wall.start[1]) / L, (wall.end[0] - wall.start[0]) / L];
  const m = midpoint(facePoints);
  const d = (wall.thickness ?? 0.2) / 2 + 0.05;
  const front = pointInPolygon([m[0] + n[0] * d, m[1] + n[1] * d], polygon);
  return wallSurfaceRole(wall, front ? 'front' : 'back');
}

/**
 * Every wall face around the room on the hit side of a wall: the detected space whose boundary
 * runs along this wall nearest the hit point (plan x, z). No room there: only the hit surface.
 */
export function wallRoomTargets({ wall, face, planPoint, spaces, nodes }) {
  const hitRole = wallSurfaceRole(wall, face);
  const single = [{ nodeId: wall.id, role: hitRole }];
  if (face !== 'front' && face !== 'back' || !planPoint) return single;
  const tolerance = (wall.thickness ?? 0.2) / 2 + ROOM_FACE_SLACK;
  let best = null;
  for (const space of Object.values(spaces ?? {})) {
    if (space.levelId && wall.parentId && space.levelId !== wall.parentId) continue;
    for (const bf of space.boundaryFaces ?? []) {
      if (bf.wallId !== wall.id) continue;
      // The space must lie on the side that was hit.
      if (roleFacing(wall, bf.points, space.polygon) !== hitRole) continue;
      const d = polylineDistance(planPoint, bf.points);
      if (d <= tolerance && (!best || d < best.d)) best = { d, space };
    }
  }
  if (!best) return single;
  const seen = new Set();
  const out = [];
  for (const bf of best.space.boundaryFaces) {
    const w = nodes[bf.wallId];
    if (!w) continue;
    const role = roleFacing(w, bf.points, best.space.polygon);
    const key = `${w.id}:${role}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ nodeId: w.id, role });
  }
  return out.length ? out : single;
}

/** The surfaces a click on a wall face paints in a scope. */
export function wallPaintTargets({ scope, wall, face, planPoint, spaces, nodes }) {
  if (scope === 'object') return WALL_SLOT_ROLES.map((role) => ({ nodeId: wall.id, role }));
  if (scope === 'room') return wallRoomTargets({ wall, face, planPoint, spaces, nodes });
  return [{ nodeId: wall.id, role: wallSurfaceRole(wall, face) }];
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

const SIDE_ROLES = new Set(['front', 'back', 'interior', 'exterior']);

/**
 * The side of a wall a hit on one of its faces lies on: "front" (+z of its frame, the left of
 * start → end) or "back", from the hit point; both sides may carry the same slot name.
 */
export function sideOfHit(wall, face, point) {
  if (!SIDE_ROLES.has(face) || !point) return face;
  const n = [-(wall.end[1] - wall.start[1]), wall.end[0] - wall.start[0]];
  return (point.x - wall.start[0]) * n[0] + (point.z - wall.start[1]) * n[1] >= 0 ? 'front' : 'back';
}

/**
 * A click on a wall face in paint mode or while editing a wall surface. Editing picks the
 * surface as the target; painting applies the active material (or erases) over the scope.
 */
export function applyWallPick({ store, editor, hit, point }) {
  const wall = store.getState().nodes[hit.wallId];
  if (!wall) return null;
  const state = editor.getState();
  const face = sideOfHit(wall, hit.face, point);
  if (state.wallMaterialEditing) {
    editor.setState({ materialTarget: { nodeId: wall.id, role: wallSurfaceRole(wall, face) }, selectedIds: [wall.id] });
    return null;
  }
  if (state.mode === 'select') {
    state.select?.([wall.id], paintTargetOf(wall));
    return null;
  }
  const ref = state.paintEraser ? null : state.activePaintMaterial?.materialPreset;
  if (!state.paintEraser && !ref) return null;
  const targets = wallPaintTargets({
    scope: state.paintScope ?? 'single', wall, face, planPoint: point ? [point.x, point.z] : null,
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
const GROUPED_TARGETS = { wall: 'wall', roof: 'roof', 'roof-segment': 'roof', stair: 'stair', 'stair-segment': 'stair' };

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
