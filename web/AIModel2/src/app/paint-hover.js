// What a pointer resting on a wall face in paint mode would paint: the surfaces a click there
// reaches, the material they would show, and a key that changes only when any of that changes,
// so the preview is rebuilt (and a frame drawn) only then.
import { availablePaintScopes, cyclePaintScope, offeredPaintScopes, sideOfHit, wallPaintTargets, wallSurfaceRole } from './surfaces.js';
import { SURFACE_LABELS, wallSlotDefault } from './wall-material.js';

const NODE_NOUNS = { wall: '墙体' };

/** The key of a hover: any change of type, id, role, erase or paint, scope or targets is a new hover. */
export function paintHoverKey({ type, id, role, erase, ref, scope, targets }) {
  const list = (targets ?? []).map((t) => `${t.nodeId}:${t.role}`).join(',');
  return [type, id, role ?? '', erase ? 'erase' : `paint:${ref ?? ''}`, scope, list].join('|');
}

/**
 * A hover on a wall face: {key, allowed, targets, previews, scopes, slotLabel, nodeNoun}. With the
 * eraser on, each target shows its slot default; with nothing to apply, nothing is previewed and
 * the hover is not allowed. Null when the hit is not a wall.
 */
export function resolveWallHover({ editorState, nodes, hit, point, spaces }) {
  const wall = hit && nodes[hit.wallId];
  if (!wall || wall.type !== 'wall') return null;
  const face = sideOfHit(wall, hit.face, point);
  const role = face ? wallSurfaceRole(wall, face) : null;
  const scopes = availablePaintScopes(wall);
  const erase = Boolean(editorState.paintEraser);
  const ref = erase ? null : editorState.activePaintMaterial?.materialPreset ?? null;
  const scope = editorState.paintScope ?? 'single';
  const base = { scopes, slotLabel: role ? SURFACE_LABELS[role] ?? role : null, nodeNoun: NODE_NOUNS.wall, nodeId: wall.id, role };
  if (!role || (!erase && !ref)) {
    return { ...base, key: paintHoverKey({ type: wall.type, id: wall.id, role, erase, ref, scope, targets: [] }), allowed: false, targets: [], previews: [] };
  }
  const targets = wallPaintTargets({ scope, wall, face, planPoint: point ? [point.x, point.z] : null, spaces, nodes });
  const previews = targets.map((t) => ({ ...t, ref: ref ?? wallSlotDefault(t.role) }));
  return { ...base, key: paintHoverKey({ type: wall.type, id: wall.id, role, erase, ref, scope, targets }), allowed: true, targets, previews };
}

/** The store's view of a hover: the scopes it offers and the labels of the surface under the pointer. */
export function paintHoverState(hover) {
  return hover ? { scopes: hover.scopes, slotLabel: hover.slotLabel, nodeNoun: hover.nodeNoun } : null;
}

/**
 * Shift's next scope: over the hovered surface's offered scopes; with nothing hovered, over
 * those of the selection (a wall's when nothing paintable is selected).
 */
export function nextPaintScope({ current, hover, nodes, selectedIds }) {
  const offered = hover ? hover.scopes : offeredPaintScopes(nodes, selectedIds ?? []);
  return cyclePaintScope(current ?? 'single', offered);
}
