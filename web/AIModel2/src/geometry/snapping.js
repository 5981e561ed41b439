// Where a drafted wall point lands: special points of existing walls first, then the grid or an
// angle ray, then onto a wall nearby.
import { getWallCurveFrameAt, getWallCurveLength, isCurvedWall } from './walls.js';

export const WALL_JOIN_SNAP_RADIUS = 0.35;
export const WALL_CONNECT_SNAP_RADIUS = 0.05;
export const DEFAULT_ANGLE_STEP = Math.PI / 12;
const ENDPOINT_RADIUS = 0.7;
const SPECIAL_RADIUS = 0.5;

const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);

function footOnSegment(p, a, b) {
  const dx = b[0] - a[0];
  const dz = b[1] - a[1];
  const len2 = dx * dx + dz * dz;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dz) / len2));
  return [a[0] + dx * t, a[1] + dz * t];
}

function segmentCrossing(a, b, c, d) {
  const r = [b[0] - a[0], b[1] - a[1]];
  const s = [d[0] - c[0], d[1] - c[1]];
  const den = r[0] * s[1] - r[1] * s[0];
  if (Math.abs(den) < 1e-12) return null;
  const t = ((c[0] - a[0]) * s[1] - (c[1] - a[1]) * s[0]) / den;
  const u = ((c[0] - a[0]) * r[1] - (c[1] - a[1]) * r[0]) / den;
  return t >= 0 && t <= 1 && u >= 0 && u <= 1 ? [a[0] + r[0] * t, a[1] + r[1] * t] : null;
}

function nearest(point, candidates, radius) {
  let best = null;
  let bestD = radius;
  for (const c of candidates) {
    const d = dist(point, c.point);
    if (d <= bestD) {
      best = c;
      bestD = d;
    }
  }
  return best;
}

function specialPoints(walls) {
  const ends = [];
  const mids = [];
  const crossings = [];
  for (const w of walls) {
    ends.push({ point: w.start, snap: 'endpoint' }, { point: w.end, snap: 'endpoint' });
    mids.push({ point: getWallCurveFrameAt(w, 0.5).point, snap: 'midpoint' });
  }
  const straight = walls.filter((w) => !isCurvedWall(w));
  for (let i = 0; i < straight.length; i += 1) {
    for (let j = i + 1; j < straight.length; j += 1) {
      const hit = segmentCrossing(straight[i].start, straight[i].end, straight[j].start, straight[j].end);
      if (hit) crossings.push({ point: hit, snap: 'intersection' });
    }
  }
  return { ends, mids, crossings };
}

function wallPoints(point, walls) {
  const out = [];
  for (const w of walls) {
    out.push({ point: w.start }, { point: w.end });
    if (isCurvedWall(w)) {
      const count = Math.max(8, Math.ceil(getWallCurveLength(w) / 0.3));
      for (let i = 1; i < count; i += 1) out.push({ point: getWallCurveFrameAt(w, i / count).point });
    } else out.push({ point: footOnSegment(point, w.start, w.end) });
  }
  return out;
}

// Plus zero: a point just below 0 would snap to -0, stored as it is and unequal in deep equality.
const roundTo = (x, step) => (step ? Math.round(x / step) * step + 0 : x);

export function snapPointAlongAngleRay(start, point, step = DEFAULT_ANGLE_STEP, lengthStep) {
  const dx = point[0] - start[0];
  const dz = point[1] - start[1];
  const angle = Math.round(Math.atan2(dz, dx) / step) * step;
  const dir = [Math.cos(angle), Math.sin(angle)];
  const projected = dx * dir[0] + dz * dir[1];
  const length = roundTo(projected, lengthStep);
  return [start[0] + dir[0] * length, start[1] + dir[1] * length];
}

export function snapWallDraftPointDetailed({
  point, walls = [], start, angleSnap = false, ignoreWallIds = [], bypassSnap = false, step, magnetic = true, gridSnap = true,
  snapRadii = {},
}) {
  const targets = (p) => walls.filter((w) => dist(footOnSegment(p, w.start, w.end), p) <= 0.000001 && !isCurvedWall(w)).map((w) => w.id);
  if (bypassSnap) return { point: point.slice(), snap: null, targetWallIds: targets(point) };
  const candidates = walls.filter((w) => !ignoreWallIds.includes(w.id));
  const { ends, mids, crossings } = specialPoints(candidates);
  const endRadius = snapRadii.endpoint ?? ENDPOINT_RADIUS;
  const specialRadius = snapRadii.special ?? SPECIAL_RADIUS;
  const joinRadius = snapRadii.wall ?? WALL_JOIN_SNAP_RADIUS;
  const done = (p, snap) => ({ point: p.slice(), snap, targetWallIds: targets(p) });

  if (magnetic) {
    const end = nearest(point, ends, endRadius);
    if (end) return done(end.point, 'endpoint');
    const special = nearest(point, [...mids, ...crossings], specialRadius);
    if (special) return done(special.point, special.snap);
  }
  const gridStep = gridSnap ? step : undefined;
  const base = angleSnap && start
    ? snapPointAlongAngleRay(start, point, DEFAULT_ANGLE_STEP, step)
    : [roundTo(point[0], gridStep), roundTo(point[1], gridStep)];
  if (magnetic) {
    const onWall = nearest(base, wallPoints(base, candidates), joinRadius);
    return onWall ? done(onWall.point, 'wall') : done(base, null);
  }
  const special = nearest(base, [...ends, ...mids, ...crossings], WALL_CONNECT_SNAP_RADIUS);
  if (special) return done(special.point, special.snap);
  const onWall = nearest(base, wallPoints(base, candidates), WALL_CONNECT_SNAP_RADIUS);
  return onWall ? done(onWall.point, 'wall') : done(base, null);
}

export function chainEndJoinsExistingWall(point, walls, ignoreIds = [], tolerance = 0.001) {
  return walls.some((w) => {
    if (ignoreIds.includes(w.id)) return false;
    if (dist(point, w.start) <= tolerance || dist(point, w.end) <= tolerance) return true;
    return !isCurvedWall(w) && dist(point, footOnSegment(point, w.start, w.end)) <= tolerance;
  });
}
