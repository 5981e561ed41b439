// The simplest sound geometry for the node types whose shape the editor chooses: box openings
// cut into their wall, a gable roof segment and a straight stair flight.
import { getWallCurveLength, DEFAULT_WALL_HEIGHT } from './walls.js';

/**
 * Openings of doors and windows in wall-local coordinates: `u` along the wall from its start,
 * `v` up from its base. A door stands on the base; a window is centred on its position height.
 * Each is clipped to the wall face; one that misses the face entirely is left out.
 */
export function wallOpenings(wall, hosted, height = wall.height ?? DEFAULT_WALL_HEIGHT) {
  const length = getWallCurveLength(wall);
  const out = [];
  for (const node of hosted) {
    if (node.type !== 'door' && node.type !== 'window') continue;
    const w = node.width ?? (node.type === 'door' ? 0.9 : 1.5);
    const h = node.height ?? (node.type === 'door' ? 2.1 : 1.5);
    const centre = node.position?.[0] ?? length / 2;
    const bottom = node.type === 'door' ? 0 : (node.position?.[1] ?? 1.5) - h / 2;
    const u0 = Math.max(0, centre - w / 2);
    const u1 = Math.min(length, centre + w / 2);
    const v0 = Math.max(0, bottom);
    const v1 = Math.min(height, bottom + h);
    if (u1 - u0 > 1e-6 && v1 - v0 > 1e-6) out.push({ id: node.id, u0, u1, v0, v1 });
  }
  return out.sort((a, b) => a.u0 - b.u0);
}

// Net face area of one side of a wall once its openings are cut (overlapping openings count once).
export function wallFaceArea(wall, hosted, height = wall.height ?? DEFAULT_WALL_HEIGHT) {
  const openings = wallOpenings(wall, hosted, height);
  const us = [...new Set(openings.flatMap((o) => [o.u0, o.u1]))].sort((a, b) => a - b);
  let cut = 0;
  for (let i = 1; i < us.length; i += 1) {
    const mid = (us[i - 1] + us[i]) / 2;
    const spans = openings.filter((o) => o.u0 <= mid && o.u1 >= mid).map((o) => [o.v0, o.v1]).sort((a, b) => a[0] - b[0]);
    let covered = 0;
    let reach = -Infinity;
    for (const [a, b] of spans) {
      if (b <= reach) continue;
      covered += b - Math.max(a, reach);
      reach = b;
    }
    cut += covered * (us[i] - us[i - 1]);
  }
  return getWallCurveLength(wall) * height - cut;
}

/**
 * A gable roof segment in its own frame (x across the width, z across the depth, y up from
 * the top of its walls): two slopes meeting at a ridge along x, with the overhang beyond.
 */
export function gableRoof({ width = 8, depth = 6, pitch = 40, overhang = 0.3, wallHeight = 0.5 }) {
  const rise = (depth / 2) * Math.tan((Math.min(85, Math.max(0, pitch)) * Math.PI) / 180);
  const x = width / 2 + overhang;
  const eaveZ = depth / 2 + overhang;
  const drop = overhang * (rise / (depth / 2 || 1));
  const ridge = wallHeight + rise;
  const eave = wallHeight - drop;
  const front = [[-x, eave, eaveZ], [x, eave, eaveZ], [x, ridge, 0], [-x, ridge, 0]];
  const back = [[x, eave, -eaveZ], [-x, eave, -eaveZ], [-x, ridge, 0], [x, ridge, 0]];
  const gables = [
    [[-width / 2, wallHeight, depth / 2], [-width / 2, wallHeight, -depth / 2], [-width / 2, ridge, 0]],
    [[width / 2, wallHeight, -depth / 2], [width / 2, wallHeight, depth / 2], [width / 2, ridge, 0]],
  ];
  return { ridgeHeight: ridge, slopes: [front, back], gables, slopeLength: Math.hypot(eaveZ, ridge - eave) };
}

// A straight flight: equal treads and risers, each step a box from the floor (or a slab under it).
export function straightStairSteps({ width = 1, length = 3, height = 2.5, stepCount = 10, fillToFloor = true, thickness = 0.25 }) {
  const n = Math.max(1, Math.round(stepCount));
  const rise = height / n;
  const run = length / n;
  return Array.from({ length: n }, (_, i) => {
    const top = rise * (i + 1);
    const bottom = fillToFloor ? 0 : Math.max(0, top - rise - thickness);
    return { min: [-width / 2, bottom, i * run], max: [width / 2, top, (i + 1) * run], rise, run };
  });
}
