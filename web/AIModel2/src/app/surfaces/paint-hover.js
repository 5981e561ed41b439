// What a pointer resting on a wall face in paint mode would paint: the surfaces a click there
// reaches, the material they would show, and a key that changes only when any of that changes,
// so the preview is rebuilt (and a frame drawn) only then.
import { availablePaintScopes, cyclePaintScope, resolvePaintScopeTargets, wallPaintTargets } from './surfaces.js';
import { resolveWallRole, wallFaceOfHit } from './wall-role.js';
import { SURFACE_LABELS, wallSlotDefault } from './wall-material.js';
import { toSceneMaterialRef } from '../../materials/library.js';
import { paintCapabilityOf, paintNodeOf } from './paint-capability.js';

// The scene material id a wall preview of an inline material is drawn with.
export const PREVIEW_MATERIAL_ID = 'paint-preview';

export const NODE_NOUNS = Object.freeze({
  wall: '墙体', slab: '楼板', ceiling: '天花板', roof: '屋顶', 'roof-segment': '屋顶', stair: '楼梯', 'stair-segment': '楼梯',
  item: '物品', fence: '围栏', column: '柱子', shelf: '搁架', chimney: '烟囱', dormer: '老虎窗', 'box-vent': '通风口',
  'ridge-vent': '屋脊通风口', 'turbine-vent': '涡轮通风口', cupola: '圆顶', 'eyebrow-vent': '眉形通风口',
  cabinet: '柜体', 'cabinet-module': '柜体',
});
// Surfaces other than a wall's.
export const ROLE_LABELS = Object.freeze({
  surface: '表面', top: '屋面', edge: '檐口', wall: '山墙', railing: '栏杆', tread: '踏面', side: '侧面', default: '整体',
  worktop: '台面', plinth: '踢脚板', ledge: '吧台板', carcass: '柜身', front: '门板',
});
const roleLabel = (type, role) => (type === 'wall' ? SURFACE_LABELS[role] : ROLE_LABELS[role]) ?? role;

/** What a click would apply: a reference, an inline material, or nothing (erase). */
export function paintValueOf(editorState) {
  if (editorState.paintEraser) return null;
  const active = editorState.activePaintMaterial;
  if (active?.materialPreset) return { materialPreset: active.materialPreset };
  if (active?.material) return { material: active.material };
  return undefined;
}

/** The key of a hover: any change of type, id, role, erase or paint, scope or targets is a new hover. */
export function paintHoverKey({ type, id, role, erase, ref, scope, targets }) {
  const list = (targets ?? []).map((t) => `${t.nodeId}:${t.role}`).join(',');
  return [type, id, role ?? '', erase ? 'erase' : `paint:${ref ?? ''}`, scope, list].join('|');
}

/**
 * A hover on a wall: {key, allowed, targets, previews, scopes, slotLabel, nodeNoun}. `hit` is
 * the wall hit of the wall role rule ({wallId or nodeId, slotId, materialIndex, normal,
 * localPoint in the wall's own space, recast, height}). With the eraser on, each target shows its
 * slot default; with nothing to apply or no role, nothing is previewed and the hover is not
 * allowed. Null when the hit is not a wall.
 */
export function resolveWallHover({ editorState, nodes, hit, spaces }) {
  const wall = hit && nodes[hit.wallId ?? hit.nodeId];
  if (!wall || wall.type !== 'wall') return null;
  const role = resolveWallRole(hit, wall, { height: hit.height });
  const scopes = availablePaintScopes(wall);
  const value = paintValueOf(editorState);
  const erase = value === null;
  // An inline material is previewed as a stand-in scene material; a click makes it a real one.
  const inline = value?.material && !value.materialPreset ? value.material : null;
  const ref = value?.materialPreset ?? (inline ? JSON.stringify(inline) : null);
  const scope = editorState.paintScope ?? 'single';
  const base = { scopes, slotLabel: role ? SURFACE_LABELS[role] ?? role : null, nodeNoun: NODE_NOUNS.wall, nodeId: wall.id, role };
  if (!role || value === undefined) {
    return { ...base, key: paintHoverKey({ type: wall.type, id: wall.id, role, erase, ref, scope, targets: [] }), allowed: false, targets: [], previews: [] };
  }
  const local = hit.localPoint;
  const planPoint = local ? [local.x ?? local[0], local.z ?? local[2]] : null;
  const targets = wallPaintTargets({ scope, wall, role, face: wallFaceOfHit(wall, local), planPoint, spaces, nodes });
  const shown = inline ? toSceneMaterialRef(PREVIEW_MATERIAL_ID) : value?.materialPreset;
  const previews = targets.map((t) => ({ ...t, ref: shown ?? wallSlotDefault(t.role) }));
  const hover = { ...base, key: paintHoverKey({ type: wall.type, id: wall.id, role, erase, ref, scope, targets }), allowed: true, targets, previews };
  return inline ? { ...hover, previewMaterial: { id: PREVIEW_MATERIAL_ID, name: PREVIEW_MATERIAL_ID, material: inline } } : hover;
}

/** The store's view of a hover: the scopes it offers and the labels of the surface under the pointer. */
export function paintHoverState(hover) {
  return hover ? { scopes: hover.scopes, slotLabel: hover.slotLabel, nodeNoun: hover.nodeNoun } : null;
}

/** Shift's next scope: over the hovered surface's offered scopes; "single" with nothing hovered. */
export function nextPaintScope({ current, hover }) {
  return cyclePaintScope(current ?? 'single', hover?.scopes ?? []);
}

// "single"; "object" for several slot roles; "matching" with an asset id; "room" where the
// capability takes rooms. Surfaces kept as field pairs (roofs, stairs) are painted one at a time.
function capabilityScopes(node, cap) {
  if (!cap.slotBased) return ['single'];
  const out = ['single'];
  if (cap.slotRoles(node).length > 1) out.push('object');
  if (node.asset?.id) out.push('matching');
  if (cap.roomScope) out.push('room');
  return out;
}

/**
 * A hover on any drawn paintable surface: the hit ({nodeId, face or role, object, normal, point,
 * ray, …}) goes to the capability of its node's type for the role; the scope gives the targets.
 * Walls keep their own rule. Null when the node takes no paint.
 */
export function resolvePaintHover({ editorState, nodes, hit, spaces, registry }) {
  const hitNode = hit && nodes[hit.nodeId];
  if (!hitNode) return null;
  if (hitNode.type === 'wall') {
    const wallHover = resolveWallHover({ editorState, nodes, hit: { ...hit, wallId: hitNode.id }, spaces });
    return wallHover && { ...wallHover, type: 'wall', value: wallHover.allowed ? paintValueOf(editorState) ?? null : null, previews: wallHover.previews.map((p) => ({ ...p, type: 'wall' })) };
  }
  const node = paintNodeOf(nodes, hitNode);
  const cap = paintCapabilityOf(registry, node.type);
  if (!cap) return null;
  const role = cap.resolveRole(hit, node) ?? null;
  const scopes = capabilityScopes(node, cap);
  const value = paintValueOf(editorState);
  const erase = value === null;
  const ref = value?.materialPreset ?? (value?.material ? JSON.stringify(value.material) : null);
  const wanted = editorState.paintScope ?? 'single';
  const scope = scopes.includes(wanted) ? wanted : 'single';
  const base = { type: node.type, scopes, slotLabel: role ? roleLabel(node.type, role) : null, nodeNoun: NODE_NOUNS[node.type] ?? node.type, nodeId: node.id, role };
  if (!role || value === undefined) {
    return { ...base, key: paintHoverKey({ type: node.type, id: node.id, role, erase, ref, scope, targets: [] }), allowed: false, targets: [], previews: [], value: null };
  }
  const targets = scope === 'object'
    ? cap.slotRoles(node).map((r) => ({ nodeId: node.id, role: r }))
    : resolvePaintScopeTargets({ scope, node, role, nodes, spaces });
  const previews = targets.map((t) => ({ ...t, type: nodes[t.nodeId]?.type, value }));
  return { ...base, key: paintHoverKey({ type: node.type, id: node.id, role, erase, ref, scope, targets }), allowed: true, targets, previews, value };
}
