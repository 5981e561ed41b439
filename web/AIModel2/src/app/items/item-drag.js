// Moving a placed item: where a drag puts it, from the pointer's ray in its level's coordinates.
// Floor items stand on the floor, on the top of an item that carries others or on a shelf's board,
// ceiling items hang under the ceiling above them, wall items slide along and across wall faces.
// Snapping follows the item snapping mode: "grid" (the grid step), "lines" (edges line up with
// nearby items and wall faces) or "off". Pure: the view hands in the ray and the wall hit.
import * as THREE from 'three';
import { ceilingAt, ceilingHeightOf, correctedExtent, levelCeilingHeight, placementKind, snapValue, wallPlacement } from './item-placement.js';
import { itemNodeMatrix } from './item-transform.js';
import { itemLevelId } from '../scene/scene-meshes.js';
import { shelfBoards } from '../../geometry/column-shelf-solid.js';
import { DEFAULT_WALL_THICKNESS, getWallCurveLength, isCurvedWall } from '../../geometry/walls.js';

export const ITEM_SNAP_MODES = ['grid', 'lines', 'off'];
// As far as an edge reaches for a line to meet (the alignment guides' reach).
export const ALIGN_REACH = 0.08;

const round = (x) => Math.round(x * 1e6) / 1e6 + 0;
const CLEARED = { wallId: undefined, wallT: undefined, side: undefined };

/** The node and everything it carries, by id. */
export function carriedIds(nodes, id) {
  const out = new Set();
  const queue = [id];
  while (queue.length) {
    const next = queue.shift();
    if (out.has(next) || !nodes[next]) continue;
    out.add(next);
    for (const c of nodes[next].children ?? []) queue.push(typeof c === 'string' ? c : c?.id);
  }
  return out;
}

/** The item's turn about the vertical in its level, from the frame it is drawn in. */
export function levelYaw(node, nodes) {
  const q = new THREE.Quaternion();
  itemNodeMatrix(node, nodes).decompose(new THREE.Vector3(), q, new THREE.Vector3());
  const forward = new THREE.Vector3(1, 0, 0).applyQuaternion(q);
  return Math.atan2(-forward.z, forward.x);
}

// The item's box corners on the plan where it is drawn: [[x, z] × 4] and the top's height.
function footprintOf(node, nodes) {
  const ext = correctedExtent(node.asset);
  const m = itemNodeMatrix(node, nodes);
  const corners = [[ext.min[0], ext.min[2]], [ext.max[0], ext.min[2]], [ext.max[0], ext.max[2]], [ext.min[0], ext.max[2]]]
    .map(([x, z]) => new THREE.Vector3(x, ext.min[1], z).applyMatrix4(m)).map((v) => [v.x, v.z]);
  return corners;
}

const boundsOf = (corners) => ({
  min: [Math.min(...corners.map((c) => c[0])), Math.min(...corners.map((c) => c[1]))],
  max: [Math.max(...corners.map((c) => c[0])), Math.max(...corners.map((c) => c[1]))],
});

/** The plan box an asset takes standing at [x, z] turned `yaw`: {min, max}. */
export function boundsAt(asset, [x, z], yaw) {
  const ext = correctedExtent(asset);
  const c = Math.cos(yaw);
  const s = Math.sin(yaw);
  const corners = [[ext.min[0], ext.min[2]], [ext.max[0], ext.min[2]], [ext.max[0], ext.max[2]], [ext.min[0], ext.max[2]]]
    .map(([u, v]) => [x + u * c + v * s, z - u * s + v * c]);
  return boundsOf(corners);
}

// What a node offers to stand items on, in its own frame: [{height, min: [x, z], max: [x, z]}]:
// an item's top when its asset has a `surface`, a shelf's boards.
function surfacesOf(node) {
  if (node?.type === 'shelf') {
    return shelfBoards(node).filter((b) => b.kind === 'shelf').map((b) => ({ height: b.max[1], min: [b.min[0], b.min[2]], max: [b.max[0], b.max[2]] }));
  }
  const height = node?.asset?.surface?.height;
  if (node?.type !== 'item' || !(height > 0)) return [];
  const ext = correctedExtent(node.asset);
  return [{ height, min: [ext.min[0], ext.min[2]], max: [ext.max[0], ext.max[2]] }];
}

/**
 * The first top along the ray that carries items (an item whose asset has a `surface`, a shelf's
 * board), as {host, top, point}: `top` its height in the level, `point` [x, z] where the ray meets
 * it. Never the moving item or what it carries. Null when the ray meets none.
 */
export function stackTargetAt({ nodes, levelId, ray, movingId }) {
  const [o, d] = [new THREE.Vector3(...ray.origin), new THREE.Vector3(...ray.direction)];
  if (!(d.y < -1e-9)) return null;
  const skip = movingId ? carriedIds(nodes, movingId) : new Set();
  let best = null;
  for (const n of Object.values(nodes)) {
    if (!n || skip.has(n.id) || itemLevelId(n, nodes) !== levelId) continue;
    const surfaces = surfacesOf(n);
    if (!surfaces.length) continue;
    const m = itemNodeMatrix(n, nodes);
    const inverse = m.clone().invert();
    for (const s of surfaces) {
      const top = new THREE.Vector3(0, s.height, 0).applyMatrix4(m).y;
      const t = (top - o.y) / d.y;
      if (t <= 0 || (best && t >= best.t)) continue;
      const at = o.clone().addScaledVector(d, t);
      const local = at.clone().applyMatrix4(inverse);
      const inside = local.x >= s.min[0] - 1e-9 && local.x <= s.max[0] + 1e-9 && local.z >= s.min[1] - 1e-9 && local.z <= s.max[1] + 1e-9;
      if (inside) best = { host: n, top: round(top), point: [at.x, at.z], t };
    }
  }
  return best && { host: best.host, top: best.top, point: best.point };
}

// The smallest shift that puts one of `mine` on one of `theirs`, within the reach; 0 when none.
function nearestShift(mine, theirs, reach = ALIGN_REACH) {
  let best = 0;
  let size = Infinity;
  for (const a of mine) for (const b of theirs) {
    const d = b - a;
    if (Math.abs(d) <= reach && Math.abs(d) < size) [best, size] = [d, Math.abs(d)];
  }
  return best;
}

// Straight wall faces of the level: {point, normal (outward), along, length}.
function wallFaces(nodes, levelId) {
  const faces = [];
  for (const w of Object.values(nodes)) {
    if (w?.type !== 'wall' || w.parentId !== levelId || !Array.isArray(w.start) || !Array.isArray(w.end) || isCurvedWall(w)) continue;
    const length = getWallCurveLength(w);
    if (!(length > 0)) continue;
    const along = [(w.end[0] - w.start[0]) / length, (w.end[1] - w.start[1]) / length];
    const n = [-along[1], along[0]];
    const half = (Number.isFinite(w.thickness) && w.thickness > 0 ? w.thickness : DEFAULT_WALL_THICKNESS) / 2;
    for (const s of [1, -1]) faces.push({ point: [w.start[0] + n[0] * s * half, w.start[1] + n[1] * s * half], normal: [n[0] * s, n[1] * s], along, length, start: w.start });
  }
  return faces;
}

/**
 * Lines the plan box {min, max} up with nearby wall faces (flush against one, and one across it)
 * and with the edges and middles of the `others`' boxes on the axes a wall left free. Answers the
 * shift [dx, dz].
 */
export function alignShift({ box, others = [], nodes, levelId, reach = ALIGN_REACH }) {
  const corners = [[box.min[0], box.min[1]], [box.max[0], box.min[1]], [box.max[0], box.max[1]], [box.min[0], box.max[1]]];
  const centre = [(box.min[0] + box.max[0]) / 2, (box.min[1] + box.max[1]) / 2];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1];
  const pushes = [];
  for (const f of wallFaces(nodes, levelId)) {
    const rel = [centre[0] - f.point[0], centre[1] - f.point[1]];
    if (dot(rel, f.normal) <= 0) continue;
    // Beside the wall's span, not past its ends.
    const us = corners.map((c) => dot([c[0] - f.start[0], c[1] - f.start[1]], f.along));
    if (Math.max(...us) < 0 || Math.min(...us) > f.length) continue;
    const gap = Math.min(...corners.map((c) => dot([c[0] - f.point[0], c[1] - f.point[1]], f.normal)));
    if (Math.abs(gap) <= reach) pushes.push({ gap, normal: f.normal });
  }
  pushes.sort((a, b) => Math.abs(a.gap) - Math.abs(b.gap));
  const shift = [0, 0];
  const used = [];
  for (const p of pushes) {
    if (used.some((u) => Math.abs(dot(u, p.normal)) > 0.1)) continue;
    shift[0] -= p.gap * p.normal[0];
    shift[1] -= p.gap * p.normal[1];
    used.push(p.normal);
    if (used.length === 2) break;
  }
  for (const axis of [0, 1]) {
    if (used.some((n) => Math.abs(n[axis]) > 0.7)) continue;
    const mine = [box.min[axis], centre[axis], box.max[axis]];
    const theirs = others.flatMap((b) => [b.min[axis], (b.min[axis] + b.max[axis]) / 2, b.max[axis]]);
    shift[axis] += nearestShift(mine, theirs, reach);
  }
  return shift.map(round);
}

// Plan boxes of the other items of the level that hang or stand the same way.
function neighbourBoxes(nodes, levelId, kind, skip) {
  return Object.values(nodes)
    .filter((n) => n?.type === 'item' && n.asset && !skip.has(n.id) && placementKind(n.asset) === kind && itemLevelId(n, nodes) === levelId && !nodes[n.wallId])
    .map((n) => boundsOf(footprintOf(n, nodes)));
}

// Level position and turn expressed in the host's frame: {position, rotation}.
function inHostFrame(host, nodes, position, yaw) {
  const inverse = itemNodeMatrix(host, nodes).invert();
  const local = new THREE.Matrix4().compose(new THREE.Vector3(...position), new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), yaw), new THREE.Vector3(1, 1, 1));
  const p = new THREE.Vector3();
  const q = new THREE.Quaternion();
  inverse.multiply(local).decompose(p, q, new THREE.Vector3());
  const e = new THREE.Euler().setFromQuaternion(q, 'XYZ');
  return { position: p.toArray().map(round), rotation: [round(e.x), round(e.y), round(e.z)] };
}

/** The plan point a drag grabs an item by: where its origin stands against the ray's floor point. */
export function grabOffset(node, nodes, floorPoint) {
  const p = new THREE.Vector3().setFromMatrixPosition(itemNodeMatrix(node, nodes));
  return [round(p.x - floorPoint[0]), round(p.z - floorPoint[1])];
}

/**
 * Where the drag puts `node` now: the fields to write ({parentId, position, rotation, wallId,
 * wallT, side}), or null to leave it where it was (a wall item off every wall).
 * `ray` {origin, direction} in level coordinates; `wallHit` {wall, point, normal} for wall items;
 * `offset` the grab offset on the plan; `angle` the turn about the vertical; `mode` the item
 * snapping mode and `step` the grid step.
 */
export function planItemMove({ node, nodes, levelId, ray, wallHit = null, offset = [0, 0], angle = 0, mode = 'grid', step }) {
  const asset = node.asset;
  const kind = placementKind(asset);
  const gridStep = mode === 'grid' ? step : undefined;
  const skip = carriedIds(nodes, node.id);
  if (kind === 'wall') {
    if (!wallHit?.wall) return null;
    const placed = wallPlacement({ asset, wall: wallHit.wall, point: wallHit.point, normal: wallHit.normal, step: gridStep });
    if (mode === 'lines') alignOnWall(placed, asset, wallHit.wall, nodes, skip);
    return placed;
  }
  const ext = correctedExtent(asset);
  const floorAt = (y) => {
    const d = ray.direction;
    if (!(Math.abs(d[1]) > 1e-9)) return null;
    const t = (y - ray.origin[1]) / d[1];
    return t > 0 ? [ray.origin[0] + d[0] * t, ray.origin[2] + d[2] * t] : null;
  };
  const stack = kind === 'floor' ? stackTargetAt({ nodes, levelId, ray, movingId: node.id }) : null;
  const hitPoint = stack ? stack.point : floorAt(0);
  if (!hitPoint) return null;
  let x = hitPoint[0] + offset[0];
  let z = hitPoint[1] + offset[1];
  if (mode === 'grid') [x, z] = [snapValue(x, gridStep), snapValue(z, gridStep)];
  else if (mode === 'lines') {
    const [dx, dz] = alignShift({ box: boundsAt(asset, [x, z], angle), others: neighbourBoxes(nodes, levelId, kind, skip), nodes, levelId });
    [x, z] = [x + dx, z + dz];
  }
  [x, z] = [round(x), round(z)];
  if (stack) {
    return { ...CLEARED, parentId: stack.host.id, ...inHostFrame(stack.host, nodes, [x, stack.top - ext.min[1], z], angle) };
  }
  if (kind === 'ceiling') {
    const ceiling = ceilingAt(nodes, levelId, [x, z]);
    const height = ceiling ? ceilingHeightOf(ceiling, nodes) : levelCeilingHeight(nodes, levelId);
    return { ...CLEARED, parentId: ceiling ? ceiling.id : levelId, position: [x, round(height - ext.max[1]), z], rotation: [0, angle, 0] };
  }
  return { ...CLEARED, parentId: levelId, position: [x, round(-ext.min[1]), z], rotation: [0, angle, 0] };
}

// Along the wall the item's edges meet the wall's ends and the edges of its other items; up the
// wall, their bottoms, middles and tops.
function alignOnWall(placed, asset, wall, nodes, skip) {
  const ext = correctedExtent(asset);
  const length = getWallCurveLength(wall);
  const half = (ext.max[0] - ext.min[0]) / 2;
  const [u, y] = placed.position;
  const others = Object.values(nodes).filter((n) => n?.type === 'item' && n.asset && !skip.has(n.id) && (n.wallId === wall.id || n.parentId === wall.id));
  const us = [0, length, ...others.flatMap((n) => {
    const w = (correctedExtent(n.asset).max[0] - correctedExtent(n.asset).min[0]) / 2;
    return [n.position[0] - w, n.position[0], n.position[0] + w];
  })];
  const ys = others.flatMap((n) => {
    const e = correctedExtent(n.asset);
    return [n.position[1] + e.min[1], n.position[1] + (e.min[1] + e.max[1]) / 2, n.position[1] + e.max[1]];
  });
  const du = nearestShift([u - half, u, u + half], us);
  const dy = nearestShift([y + ext.min[1], y + (ext.min[1] + ext.max[1]) / 2, y + ext.max[1]], ys);
  const nu = Math.min(length - half, Math.max(half, u + du));
  placed.position = [round(nu), round(y + dy), placed.position[2]];
  placed.wallT = round(length > 0 ? nu / length : 0);
}

/** Floor and ceiling items turn while dragged; wall items keep to the face. */
export const turnsWhileDragging = (asset) => placementKind(asset) !== 'wall';
