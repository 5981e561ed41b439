// Wall geometry in room millimetres (x along the length, z along the width): the arc of a wall
// from its curve value, points and lengths along it, and the room footprint the walls enclose.
// Walls keep their ends as fractions of the room, so every function takes the room.

const EPS_CHORD = 0.001;

export function clampWallCurve(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.max(-100, Math.min(100, Math.round(n)));
}

export function wallCurveLabel(value) {
  const curve = clampWallCurve(value);
  if (curve === 0) return '直墙';
  return curve > 0 ? `内弧 ${curve}` : `外弧 ${Math.abs(curve)}`;
}

const endMm = (end, room) => ({ x: Number(end?.nx ?? 0) * room.length, z: Number(end?.nz ?? 0) * room.width });

export function wallArcMetrics(wall, room) {
  const a = endMm(wall.a, room);
  const b = endMm(wall.b, room);
  const dx = b.x - a.x;
  const dz = b.z - a.z;
  const chord = Math.hypot(dx, dz);
  const tangent = chord > EPS_CHORD ? { x: dx / chord, z: dz / chord } : { x: 1, z: 0 };
  const normal = { x: -tangent.z, z: tangent.x };
  const curve = clampWallCurve(wall.curve);
  const base = { a, b, chord, tangent, normal, curve };
  if (chord <= EPS_CHORD || curve === 0) {
    return { ...base, straight: true, radius: Infinity, centre: null, startAngle: 0, sweep: 0, length: chord };
  }
  const r = Math.abs(curve) / 100;
  const side = Math.sign(curve);
  const sagitta = side * r * chord / 2;
  const radius = chord * (1 + r * r) / (4 * r);
  const mid = { x: (a.x + b.x) / 2, z: (a.z + b.z) / 2 };
  const centre = { x: mid.x + normal.x * (sagitta - side * radius), z: mid.z + normal.z * (sagitta - side * radius) };
  const startAngle = Math.atan2(a.z - centre.z, a.x - centre.x);
  const sweep = -side * 4 * Math.atan(r);
  return { ...base, straight: false, radius, centre, startAngle, sweep, length: Math.abs(sweep) * radius };
}

const degrees = (x, z) => Math.atan2(z, x) * 180 / Math.PI;

export function wallArcPoint(wall, room, t, metrics = wallArcMetrics(wall, room)) {
  const m = metrics;
  if (m.straight) {
    return {
      x: m.a.x + (m.b.x - m.a.x) * t, z: m.a.z + (m.b.z - m.a.z) * t, t,
      tangent: m.tangent, normal: m.normal, angleDeg: degrees(m.tangent.x, m.tangent.z),
    };
  }
  const angle = m.startAngle + m.sweep * t;
  const s = Math.sign(m.sweep);
  const tangent = { x: -Math.sin(angle) * s, z: Math.cos(angle) * s };
  return {
    x: m.centre.x + m.radius * Math.cos(angle), z: m.centre.z + m.radius * Math.sin(angle), t,
    tangent, normal: { x: -tangent.z, z: tangent.x }, angleDeg: degrees(tangent.x, tangent.z),
  };
}

export function wallSegmentCount(metrics, requested) {
  if (requested !== undefined && Number.isFinite(Number(requested))) {
    return Math.max(1, Math.min(96, Math.round(Number(requested))));
  }
  if (metrics.straight) return 1;
  return Math.max(12, Math.min(64, Math.ceil(Math.abs(metrics.sweep) * 16)));
}

export function wallArcPoints(wall, room, segments) {
  const m = wallArcMetrics(wall, room);
  const n = wallSegmentCount(m, segments);
  return Array.from({ length: n + 1 }, (_, i) => wallArcPoint(wall, room, i / n, m));
}

export const wallArcLengthMm = (wall, room) => wallArcMetrics(wall, room).length;

export function wallArcLengthFactor(curve) {
  const r = Math.abs(clampWallCurve(curve)) / 100;
  if (r < 0.001) return 1;
  const radiusOverChord = (1 + r * r) / (4 * r);
  return radiusOverChord * 4 * Math.atan(r);
}

export const wallChordLengthForArcLength = (arcLength, curve) => arcLength / wallArcLengthFactor(curve);

export function nearestPointOnWallArc(wall, room, x, z, { minT = 0, maxT = 1 } = {}) {
  const m = wallArcMetrics(wall, room);
  const points = wallArcPoints(wall, room);
  const n = points.length - 1;
  let best = null;
  for (let i = 0; i < n; i += 1) {
    const t0 = i / n;
    const t1 = (i + 1) / n;
    if (t1 < minT || t0 > maxT) continue;
    const p = points[i];
    const q = points[i + 1];
    const sx = q.x - p.x;
    const sz = q.z - p.z;
    const len2 = sx * sx + sz * sz;
    const u = len2 > 0 ? ((x - p.x) * sx + (z - p.z) * sz) / len2 : 0;
    const t = Math.max(Math.max(minT, t0), Math.min(Math.min(maxT, t1), t0 + u * (t1 - t0)));
    const k = (t - t0) / (t1 - t0);
    const px = p.x + sx * k;
    const pz = p.z + sz * k;
    const distance = Math.hypot(x - px, z - pz);
    if (!best || distance < best.distance) best = { x: px, z: pz, t, distance };
  }
  if (!best) return null;
  const at = wallArcPoint(wall, room, best.t, m);
  const signedDistance = (x - best.x) * at.normal.x + (z - best.z) * at.normal.z;
  return { ...best, tangent: at.tangent, normal: at.normal, angleDeg: at.angleDeg, signedDistance };
}

// --- footprint -------------------------------------------------------------------------------

const dist = (p, q) => Math.hypot(p.x - q.x, p.z - q.z);

export function polygonArea(points) {
  let sum = 0;
  for (let i = 0; i < points.length; i += 1) {
    const p = points[i];
    const q = points[(i + 1) % points.length];
    sum += p.x * q.z - q.x * p.z;
  }
  return sum / 2;
}

const footprintCache = new Map();
const FOOTPRINT_CACHE_SIZE = 32;

function footprintKey(walls, room) {
  const parts = walls.map((w) => `${w.a?.nx},${w.a?.nz},${w.b?.nx},${w.b?.nz},${clampWallCurve(w.curve)}`);
  return `${room.length}x${room.width}|${parts.join(';')}`;
}

function searchFootprint(walls, room, tolerance) {
  const pieces = walls.map((w) => wallArcPoints(w, room).map(({ x, z }) => ({ x, z })));
  const count = pieces.length;
  const maxSteps = Math.max(2000, Math.min(50000, 12 * count * count));
  let steps = 0;
  const seen = new Set();
  let best = null;
  const record = (points, used) => {
    const key = [...used].sort((p, q) => p - q).join(',');
    if (seen.has(key)) return;
    seen.add(key);
    const loop = points.slice();
    if (loop.length > 1 && dist(loop[loop.length - 1], loop[0]) < 1e-9) loop.pop();
    const area = Math.abs(polygonArea(loop));
    if (area > 1 && (!best || area > best.area)) best = { points: loop, area };
  };
  const walk = (points, used) => {
    steps += 1;
    if (steps > maxSteps) return;
    const end = points[points.length - 1];
    if (used.length >= 3 && dist(end, points[0]) <= tolerance) {
      record(points, used);
      return;
    }
    const next = [];
    for (let i = 0; i < count; i += 1) {
      if (used.includes(i)) continue;
      const piece = pieces[i];
      const dFirst = dist(end, piece[0]);
      const dLast = dist(end, piece[piece.length - 1]);
      const near = Math.min(dFirst, dLast);
      if (near <= tolerance) next.push({ i, near, reversed: dLast < dFirst });
    }
    next.sort((p, q) => p.near - q.near);
    for (const { i, reversed } of next) {
      if (steps > maxSteps) return;
      const piece = reversed ? pieces[i].slice().reverse() : pieces[i];
      const joined = dist(end, piece[0]) < 1e-9 ? piece.slice(1) : piece;
      walk(points.concat(joined), used.concat(i));
    }
  };
  for (let i = 0; i < count && steps <= maxSteps; i += 1) {
    walk(pieces[i].slice(), [i]);
    walk(pieces[i].slice().reverse(), [i]);
  }
  return best?.points ?? null;
}

export function roomFootprintPoints(walls, room, tolerance = 60) {
  const key = `${tolerance}|${footprintKey(walls, room)}`;
  const cached = footprintCache.get(key);
  if (cached) return cached;
  const found = searchFootprint(walls, room, tolerance);
  const footprint = found ?? [{ x: 0, z: 0 }, { x: room.length, z: 0 }, { x: room.length, z: room.width }, { x: 0, z: room.width }];
  if (footprintCache.size >= FOOTPRINT_CACHE_SIZE) footprintCache.delete(footprintCache.keys().next().value);
  footprintCache.set(key, footprint);
  return footprint;
}

export function pointInRoomFootprint(x, z, footprint) {
  let inside = false;
  for (let i = 0, j = footprint.length - 1; i < footprint.length; j = i, i += 1) {
    const p = footprint[i];
    const q = footprint[j];
    if ((p.z > z) !== (q.z > z) && x < ((q.x - p.x) * (z - p.z)) / (q.z - p.z) + p.x) inside = !inside;
  }
  return inside;
}

export function nearestPointOnPolygon(x, z, polygon) {
  let best = null;
  for (let i = 0; i < polygon.length; i += 1) {
    const p = polygon[i];
    const q = polygon[(i + 1) % polygon.length];
    const sx = q.x - p.x;
    const sz = q.z - p.z;
    const len2 = sx * sx + sz * sz;
    const u = len2 > 0 ? Math.max(0, Math.min(1, ((x - p.x) * sx + (z - p.z) * sz) / len2)) : 0;
    const c = { x: p.x + sx * u, z: p.z + sz * u };
    const d = Math.hypot(x - c.x, z - c.z);
    if (!best || d < best.d) best = { ...c, d };
  }
  return best;
}

export function constrainPointToRoomFootprint(x, z, walls, room, footprint = roomFootprintPoints(walls, room)) {
  if (pointInRoomFootprint(x, z, footprint)) return { x, z, constrained: false };
  const near = nearestPointOnPolygon(x, z, footprint);
  return { x: near.x, z: near.z, constrained: true };
}
