// Plan geometry of walls: centre lines (straight or arcs), junctions, mitred corners and the
// footprint polygon. Drawing, pricing and room finding all derive walls from these.
export const DEFAULT_WALL_THICKNESS = 0.1;
export const DEFAULT_WALL_HEIGHT = 2.5;
const TAU = Math.PI * 2;
const GRID_CELL = 2;
const MAX_CELLS = 64;

export function pointToKey([x, z], tolerance = 0.001) {
  return `${Math.round(x / tolerance)},${Math.round(z / tolerance)}`;
}

const chord = (wall) => Math.hypot(wall.end[0] - wall.start[0], wall.end[1] - wall.start[1]);
const thicknessOf = (wall) => wall.thickness ?? DEFAULT_WALL_THICKNESS;

export function normalizeWallCurveOffset(wall, offset) {
  const length = chord(wall);
  if (!Number.isFinite(offset) || length < 1e-6) return 0;
  const clamped = Math.max(-length / 2, Math.min(length / 2, offset));
  return Math.abs(clamped) <= Math.min(0.03, Math.max(0.005, 0.005 * length)) ? 0 : clamped;
}

export const getClampedWallCurveOffset = (wall) => normalizeWallCurveOffset(wall, wall.curveOffset ?? 0);
export const isCurvedWall = (wall) => getClampedWallCurveOffset(wall) !== 0;

export function getWallArcData(wall) {
  const s = getClampedWallCurveOffset(wall);
  if (s === 0) return null;
  const [x0, z0] = wall.start;
  const [x1, z1] = wall.end;
  const L = chord(wall);
  const nx = -(z1 - z0) / L;
  const nz = (x1 - x0) / L;
  const a = Math.abs(s);
  const radius = (L * L) / (8 * a) + a / 2;
  const mx = (x0 + x1) / 2;
  const mz = (z0 + z1) / 2;
  const k = (radius - a) * Math.sign(s);
  const center = [mx + nx * k, mz + nz * k];
  const startAngle = Math.atan2(z0 - center[1], x0 - center[0]);
  const endAngle = Math.atan2(z1 - center[1], x1 - center[0]);
  let delta = endAngle - startAngle;
  if (s > 0) {
    while (delta <= 0) delta += TAU;
    while (delta >= TAU) delta -= TAU;
  } else {
    while (delta >= 0) delta -= TAU;
    while (delta <= -TAU) delta += TAU;
  }
  return { center, radius, startAngle, delta, direction: s > 0 ? 1 : -1 };
}

export function getWallCurveFrameAt(wall, t) {
  const arc = getWallArcData(wall);
  let point;
  let tangent;
  if (arc) {
    const angle = arc.startAngle + arc.delta * t;
    point = [arc.center[0] + arc.radius * Math.cos(angle), arc.center[1] + arc.radius * Math.sin(angle)];
    const sign = Math.sign(arc.delta);
    tangent = [-Math.sin(angle) * sign, Math.cos(angle) * sign];
  } else {
    const L = chord(wall) || 1;
    point = [wall.start[0] + (wall.end[0] - wall.start[0]) * t, wall.start[1] + (wall.end[1] - wall.start[1]) * t];
    tangent = [(wall.end[0] - wall.start[0]) / L, (wall.end[1] - wall.start[1]) / L];
  }
  return { point, tangent, normal: [-tangent[1], tangent[0]] };
}

export function sampleWallCenterline(wall, segments = 24) {
  if (!isCurvedWall(wall)) return [wall.start.slice(), wall.end.slice()];
  return Array.from({ length: segments + 1 }, (_, i) => getWallCurveFrameAt(wall, i / segments).point);
}

export function getWallCurveLength(wall, segments = 24) {
  if (!isCurvedWall(wall)) return chord(wall);
  const points = sampleWallCenterline(wall, segments);
  let length = 0;
  for (let i = 1; i < points.length; i += 1) length += Math.hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1]);
  return length;
}

// Parameter of a point's projection on a straight wall and its distance from the wall's line.
function projectOnWall(wall, [px, pz]) {
  const dx = wall.end[0] - wall.start[0];
  const dz = wall.end[1] - wall.start[1];
  const len2 = dx * dx + dz * dz;
  if (len2 === 0) return { t: 0, distance: Math.hypot(px - wall.start[0], pz - wall.start[1]) };
  const t = ((px - wall.start[0]) * dx + (pz - wall.start[1]) * dz) / len2;
  const distance = Math.abs((px - wall.start[0]) * dz - (pz - wall.start[1]) * dx) / Math.sqrt(len2);
  return { t, distance };
}

function cellRange(min, max) {
  return [Math.floor(min / GRID_CELL), Math.floor(max / GRID_CELL)];
}

// Walls whose bounding box touches a point, through a 2 m grid; long walls are kept apart.
function buildWallGrid(walls) {
  const cells = new Map();
  const wide = [];
  walls.forEach((wall, index) => {
    const [cx0, cx1] = cellRange(Math.min(wall.start[0], wall.end[0]) - 0.001, Math.max(wall.start[0], wall.end[0]) + 0.001);
    const [cz0, cz1] = cellRange(Math.min(wall.start[1], wall.end[1]) - 0.001, Math.max(wall.start[1], wall.end[1]) + 0.001);
    if ((cx1 - cx0 + 1) * (cz1 - cz0 + 1) > MAX_CELLS) {
      wide.push(index);
      return;
    }
    for (let cx = cx0; cx <= cx1; cx += 1) {
      for (let cz = cz0; cz <= cz1; cz += 1) {
        const key = `${cx},${cz}`;
        if (!cells.has(key)) cells.set(key, []);
        cells.get(key).push(index);
      }
    }
  });
  return (point) => {
    const key = `${Math.floor(point[0] / GRID_CELL)},${Math.floor(point[1] / GRID_CELL)}`;
    const found = cells.get(key) ?? [];
    // Each wall sits once in a cell, in list order; only the long ones need merging in.
    return wide.length ? [...new Set([...found, ...wide])].sort((a, b) => a - b) : found;
  };
}

function lineIntersection(p1, d1, p2, d2) {
  // Lines a·x + b·y + c = 0 through a point along a direction.
  const a1 = d1[1];
  const b1 = -d1[0];
  const c1 = -(a1 * p1[0] + b1 * p1[1]);
  const a2 = d2[1];
  const b2 = -d2[0];
  const c2 = -(a2 * p2[0] + b2 * p2[1]);
  const det = a1 * b2 - a2 * b1;
  if (Math.abs(det) < 1e-9) return null;
  return [(b1 * c2 - b2 * c1) / det, (a2 * c1 - a1 * c2) / det];
}

export function calculateLevelMiters(walls) {
  const junctions = new Map();
  const endKeys = walls.map((w) => [pointToKey(w.start), pointToKey(w.end)]);
  walls.forEach((wall, index) => {
    for (const [endType, point, key] of [['start', wall.start, endKeys[index][0]], ['end', wall.end, endKeys[index][1]]]) {
      if (!junctions.has(key)) junctions.set(key, { key, point: point.slice(), connections: [] });
      junctions.get(key).connections.push({ wall, endType });
    }
  });
  const candidates = buildWallGrid(walls);
  for (const junction of junctions.values()) {
    for (const index of candidates(junction.point)) {
      const wall = walls[index];
      if (endKeys[index][0] === junction.key || endKeys[index][1] === junction.key) continue;
      if (isCurvedWall(wall)) continue;
      const { t, distance } = projectOnWall(wall, junction.point);
      if (t >= 0.001 && t <= 0.999 && distance <= 0.001) junction.connections.push({ wall, endType: 'passthrough' });
    }
  }

  const junctionData = new Map();
  const found = [];
  for (const junction of junctions.values()) {
    if (junction.connections.length < 2) continue;
    found.push(junction);
    const contributions = [];
    for (const { wall, endType } of junction.connections) {
      const h = thicknessOf(wall) / 2;
      const directions = [];
      if (endType === 'passthrough') {
        const { tangent } = getWallCurveFrameAt(wall, 0);
        directions.push(tangent, [-tangent[0], -tangent[1]]);
      } else {
        const { tangent } = getWallCurveFrameAt(wall, endType === 'start' ? 0 : 1);
        directions.push(endType === 'start' ? tangent : [-tangent[0], -tangent[1]]);
      }
      for (const dir of directions) {
        const left = [-dir[1], dir[0]];
        const p = junction.point;
        contributions.push({
          wall, endType, dir, h, angle: Math.atan2(dir[1], dir[0]),
          first: [p[0] + left[0] * h, p[1] + left[1] * h],
          second: [p[0] - left[0] * h, p[1] - left[1] * h],
        });
      }
    }
    contributions.sort((a, b) => a.angle - b.angle || (a.wall.id < b.wall.id ? -1 : a.wall.id > b.wall.id ? 1 : 0));
    const corners = new Map();
    for (let i = 0; i < contributions.length; i += 1) {
      const a = contributions[i];
      const b = contributions[(i + 1) % contributions.length];
      if (a === b) continue;
      const hit = lineIntersection(a.first, a.dir, b.second, b.dir);
      if (!hit) continue;
      if (Math.hypot(hit[0] - junction.point[0], hit[1] - junction.point[1]) > 10 * Math.max(a.h, b.h)) continue;
      if (a.endType !== 'passthrough') {
        if (!corners.has(a.wall.id)) corners.set(a.wall.id, {});
        corners.get(a.wall.id).left = hit;
      }
      if (b.endType !== 'passthrough') {
        if (!corners.has(b.wall.id)) corners.set(b.wall.id, {});
        corners.get(b.wall.id).right = hit;
      }
    }
    junctionData.set(junction.key, corners);
  }
  return { junctionData, junctions: found };
}

function endCorners(wall, miters) {
  const startKey = pointToKey(wall.start);
  const endKey = pointToKey(wall.end);
  const atStart = miters?.junctionData.get(startKey)?.get(wall.id);
  const atEnd = miters?.junctionData.get(endKey)?.get(wall.id);
  return { atStart, atEnd, startIsJunction: miters?.junctionData.has(startKey), endIsJunction: miters?.junctionData.has(endKey) };
}

export function getWallPlanFootprint(wall, miters) {
  const L = chord(wall);
  if (L < 1e-9) return [];
  const h = thicknessOf(wall) / 2;
  const { atStart, atEnd, startIsJunction, endIsJunction } = endCorners(wall, miters);
  if (isCurvedWall(wall)) {
    const right = [];
    const left = [];
    for (let i = 0; i <= 24; i += 1) {
      const { point, normal } = getWallCurveFrameAt(wall, i / 24);
      right.push([point[0] - normal[0] * h, point[1] - normal[1] * h]);
      left.push([point[0] + normal[0] * h, point[1] + normal[1] * h]);
    }
    if (atStart?.right) right[0] = atStart.right;
    if (atStart?.left) left[0] = atStart.left;
    if (atEnd?.left) right[24] = atEnd.left;
    if (atEnd?.right) left[24] = atEnd.right;
    return [...right, ...left.reverse()];
  }
  const n = [-(wall.end[1] - wall.start[1]) / L, (wall.end[0] - wall.start[0]) / L];
  const off = (p, s) => [p[0] + n[0] * h * s, p[1] + n[1] * h * s];
  const startLeft = atStart?.left ?? off(wall.start, 1);
  const startRight = atStart?.right ?? off(wall.start, -1);
  const endRight = atEnd?.right ?? off(wall.end, 1);
  const endLeft = atEnd?.left ?? off(wall.end, -1);
  return [
    startRight, endLeft,
    ...(endIsJunction ? [wall.end.slice()] : []),
    endRight, startLeft,
    ...(startIsJunction ? [wall.start.slice()] : []),
  ];
}

export function getWallSurfacePolygon(wall, segments = 24, overrides = {}) {
  const h = thicknessOf(wall) / 2;
  const right = [];
  const left = [];
  for (let i = 0; i <= segments; i += 1) {
    const { point, normal } = getWallCurveFrameAt(wall, i / segments);
    right.push([point[0] - normal[0] * h, point[1] - normal[1] * h]);
    left.push([point[0] + normal[0] * h, point[1] + normal[1] * h]);
  }
  if (overrides.startRight) right[0] = overrides.startRight;
  if (overrides.endRight) right[segments] = overrides.endRight;
  if (overrides.startLeft) left[0] = overrides.startLeft;
  if (overrides.endLeft) left[segments] = overrides.endLeft;
  return [...right, ...left.reverse()];
}

export function getAdjacentWallIds(walls, ids) {
  const chosen = walls.filter((w) => ids.includes(w.id));
  const out = new Set();
  for (const other of walls) {
    if (ids.includes(other.id)) continue;
    for (const wall of chosen) {
      const ends = [wall.start, wall.end];
      const otherEnds = [other.start, other.end];
      const shares = ends.some((p) => otherEnds.some((q) => pointToKey(p) === pointToKey(q)));
      const touches = otherEnds.some((p) => { const { t, distance } = projectOnWall(wall, p); return t > 0 && t < 1 && distance <= 0.001; })
        || ends.some((p) => { const { t, distance } = projectOnWall(other, p); return t > 0 && t < 1 && distance <= 0.001; });
      if (shares || touches) {
        out.add(other.id);
        break;
      }
    }
  }
  return [...out];
}
