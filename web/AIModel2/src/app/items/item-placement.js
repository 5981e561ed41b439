// Where the item tool puts a chosen model: on the selected level's floor at the pointer (snapped
// to the grid step, turned in quarter turns), flush against the face of the wall under the
// pointer for wall items, or under the ceiling above the pointer. Pure: the view gives the hit.
import * as THREE from 'three';
import { createNodeOfType } from '../../scene/schema.js';
import { generateId } from '../../scene/ids.js';
import { pointInPolygon } from '../../geometry/polygons.js';
import { DEFAULT_WALL_HEIGHT, DEFAULT_WALL_THICKNESS, getWallCurveFrameAt, getWallCurveLength, isCurvedWall } from '../../geometry/walls.js';

export const QUARTER_TURN = Math.PI / 2;
const CURVE_SAMPLES = 64;

/** "floor", "wall" (on a wall face, for "wall" and "wall-side") or "ceiling". */
export function placementKind(asset) {
  if (asset?.attachTo === 'ceiling') return 'ceiling';
  if (asset?.attachTo === 'wall' || asset?.attachTo === 'wall-side') return 'wall';
  return 'floor';
}

// Plus zero: -0 would be stored as it is and compare unequal in deep equality.
const round = (x) => Math.round(x * 1e6) / 1e6 + 0;

/** `value` on the nearest multiple of `step`; no step (or snapping off) leaves it. */
export function snapValue(value, step) {
  return Number.isFinite(step) && step > 0 ? round(Math.round(value / step) * step) : round(value);
}

/** The next quarter turn about the vertical, kept within [0, 2π). */
export function nextQuarterTurn(angle) {
  const turns = Math.round((Number.isFinite(angle) ? angle : 0) / QUARTER_TURN) + 1;
  return (((turns % 4) + 4) % 4) * QUARTER_TURN;
}

/**
 * The model's box once the asset's own turn and scale apply: {min, max}. Models stand on their
 * origin, centred across it (the offset is what puts a model file there), so a model turned upside
 * down (a sprinkler) hangs below its origin.
 */
export function correctedExtent(asset) {
  const [w, h, d] = (Array.isArray(asset?.dimensions) ? asset.dimensions : [1, 1, 1]).map((x) => Math.max(0.001, Math.abs(Number(x) || 0)));
  const rotation = Array.isArray(asset?.rotation) && asset.rotation.every(Number.isFinite) ? asset.rotation : [0, 0, 0];
  const scale = Array.isArray(asset?.scale) && asset.scale.every(Number.isFinite) ? asset.scale : [1, 1, 1];
  const m = new THREE.Matrix4().compose(new THREE.Vector3(), new THREE.Quaternion().setFromEuler(new THREE.Euler(...rotation, 'XYZ')), new THREE.Vector3(...scale));
  const box = new THREE.Box3(new THREE.Vector3(-w / 2, 0, -d / 2), new THREE.Vector3(w / 2, h, d / 2)).applyMatrix4(m);
  return { min: box.min.toArray().map(round), max: box.max.toArray().map(round) };
}

/** The height of the level's ceiling: the level's own height, else its tallest wall. */
export function levelCeilingHeight(nodes, levelId) {
  const level = nodes[levelId];
  if (Number.isFinite(level?.height) && level.height > 0) return level.height;
  const walls = Object.values(nodes).filter((n) => n?.type === 'wall' && n.parentId === levelId && Number.isFinite(n.height));
  return walls.length ? Math.max(...walls.map((w) => w.height)) : DEFAULT_WALL_HEIGHT;
}

// As the view draws a ceiling without a height of its own or its level's.
const DEFAULT_STOREY_HEIGHT = 2.5;

/** The ceiling's height over its level, as the view draws it. */
export const ceilingHeightOf = (ceiling, nodes) => ceiling.height ?? nodes[ceiling.parentId]?.height ?? DEFAULT_STOREY_HEIGHT;

/** The level's ceiling over plan point [x, z] (the lowest where several overlap), or null. */
export function ceilingAt(nodes, levelId, [x, z]) {
  let best = null;
  for (const c of Object.values(nodes)) {
    if (c?.type !== 'ceiling' || c.parentId !== levelId || (c.polygon?.length ?? 0) < 3) continue;
    if (!pointInPolygon([x, z], c.polygon) || (c.holes ?? []).some((h) => h?.length >= 3 && pointInPolygon([x, z], h))) continue;
    if (!best || ceilingHeightOf(c, nodes) < ceilingHeightOf(best, nodes)) best = c;
  }
  return best;
}

/** On the floor at plan point [x, z] (level coordinates), turned `angle` about the vertical. */
export function floorPlacement({ asset, levelId, point, step, angle = 0 }) {
  const ext = correctedExtent(asset);
  return { parentId: levelId, position: [snapValue(point[0], step), round(-ext.min[1]), snapValue(point[1], step)], rotation: [0, angle, 0] };
}

/**
 * Under the ceiling at plan point [x, z]: the model's top touches it. A ceiling node of the level
 * over the point carries the item; without one it hangs from the level's height.
 */
export function ceilingPlacement({ asset, levelId, nodes, point, step, angle = 0 }) {
  const ext = correctedExtent(asset);
  const [x, z] = [snapValue(point[0], step), snapValue(point[1], step)];
  const ceiling = ceilingAt(nodes, levelId, [x, z]);
  const height = ceiling ? ceilingHeightOf(ceiling, nodes) : levelCeilingHeight(nodes, levelId);
  return { parentId: ceiling ? ceiling.id : levelId, position: [x, round(height - ext.max[1]), z], rotation: [0, angle, 0] };
}

// Distance along the wall of the plan point nearest [x, z], and the wall's frame there.
function alongWall(wall, [x, z]) {
  const length = getWallCurveLength(wall);
  if (!isCurvedWall(wall)) {
    const [sx, sz] = wall.start;
    const tx = length > 0 ? (wall.end[0] - sx) / length : 1;
    const tz = length > 0 ? (wall.end[1] - sz) / length : 0;
    return { length, u: (x - sx) * tx + (z - sz) * tz };
  }
  let best = { d: Infinity, t: 0 };
  for (let i = 0; i <= CURVE_SAMPLES; i += 1) {
    const { point } = getWallCurveFrameAt(wall, i / CURVE_SAMPLES);
    const d = Math.hypot(point[0] - x, point[1] - z);
    if (d < best.d) best = { d, t: i / CURVE_SAMPLES };
  }
  return { length, u: best.t * length };
}

/**
 * Against the face of `wall` that the pointer hit: `point` [x, y, z] in level coordinates,
 * `normal` [x, z] the face's outward direction in plan. The item's back touches the face, its
 * middle is at the pointer, and it stays within the wall's length and height.
 */
export function wallPlacement({ asset, wall, point, normal, step }) {
  const ext = correctedExtent(asset);
  const { length, u: raw } = alongWall(wall, [point[0], point[2]]);
  const width = ext.max[0] - ext.min[0];
  const u = length >= width ? Math.min(length - width / 2, Math.max(width / 2, snapValue(raw, step))) : length / 2;
  const { tangent } = getWallCurveFrameAt(wall, length > 0 ? u / length : 0);
  // The wall frame's +z is the left of its direction: the front face.
  const side = normal[0] * -tangent[1] + normal[1] * tangent[0] >= 0 ? 'front' : 'back';
  const thickness = Number.isFinite(wall.thickness) && wall.thickness > 0 ? wall.thickness : DEFAULT_WALL_THICKNESS;
  const wallHeight = Number.isFinite(wall.height) && wall.height > 0 ? wall.height : DEFAULT_WALL_HEIGHT;
  const middle = (ext.min[1] + ext.max[1]) / 2;
  const lowest = -ext.min[1];
  const highest = Math.max(lowest, wallHeight - ext.max[1]);
  const y = Math.min(highest, Math.max(lowest, snapValue(point[1] - middle, step)));
  const out = thickness / 2 - ext.min[2];
  return {
    parentId: wall.id, wallId: wall.id, wallT: round(length > 0 ? u / length : 0), side,
    position: [round(u), round(y), round(side === 'front' ? out : -out)], rotation: [0, 0, 0],
  };
}

/**
 * Where a pointer hit puts the asset: `hit` is {kind: "floor", point: [x, z]} or {kind: "wall",
 * wall, point: [x, y, z], normal: [x, z]}. Wall items need a wall; floor and ceiling items take the
 * floor point (a wall hit gives its foot). Null when the hit does not fit the item.
 */
export function placementFor({ asset, hit, nodes, levelId, step, angle = 0 }) {
  if (!hit) return null;
  const kind = placementKind(asset);
  if (kind === 'wall') return hit.kind === 'wall' && hit.wall ? wallPlacement({ asset, wall: hit.wall, point: hit.point, normal: hit.normal, step }) : null;
  const point = hit.kind === 'wall' ? [hit.point[0], hit.point[2]] : hit.point;
  return kind === 'ceiling' ? ceilingPlacement({ asset, levelId, nodes, point, step, angle }) : floorPlacement({ asset, levelId, point, step, angle });
}

/** The asset an item node keeps: the chosen entry's record, without what only the panel reads. */
export function itemAssetOf(entry) {
  const { tool, price, ...asset } = structuredClone(entry);
  return asset;
}

/** A new item node for the placement, its defaults filled. */
export function itemNodeFor(entry, placement, makeId = generateId) {
  const asset = itemAssetOf(entry);
  const { parentId, ...fields } = placement;
  return createNodeOfType('item', { name: asset.name, parentId, ...fields, scale: [1, 1, 1], asset }, makeId);
}
