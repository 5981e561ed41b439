// Plan polygon helpers shared by room finding, slab planning and the cost estimate.
export function signedArea(points) {
  let twice = 0;
  for (let i = 0; i < points.length; i += 1) {
    const [x1, z1] = points[i];
    const [x2, z2] = points[(i + 1) % points.length];
    twice += x1 * z2 - x2 * z1;
  }
  return twice / 2;
}

export function pointInPolygon([x, z], polygon) {
  let inside = false;
  for (let i = 0, j = polygon.length - 1; i < polygon.length; j = i, i += 1) {
    const [xi, zi] = polygon[i];
    const [xj, zj] = polygon[j];
    if (zi > z !== zj > z && x < ((xj - xi) * (z - zi)) / (zj - zi) + xi) inside = !inside;
  }
  return inside;
}

export function boundingBox(points) {
  let minX = Infinity;
  let minZ = Infinity;
  let maxX = -Infinity;
  let maxZ = -Infinity;
  for (const [x, z] of points) {
    minX = Math.min(minX, x);
    minZ = Math.min(minZ, z);
    maxX = Math.max(maxX, x);
    maxZ = Math.max(maxZ, z);
  }
  return { minX, minZ, maxX, maxZ };
}

export const vertexCentre = (points) => [
  points.reduce((s, p) => s + p[0], 0) / points.length,
  points.reduce((s, p) => s + p[1], 0) / points.length,
];

export const pointKey3 = ([x, z]) => `${(Math.round(x * 1000) / 1000 + 0).toFixed(3)},${(Math.round(z * 1000) / 1000 + 0).toFixed(3)}`;

// The same ring read from any vertex in either direction has one signature: the smallest text.
// Keys all end in three decimals, so no key is a prefix of another and the smallest text is the
// smallest key sequence: only readings that start at the smallest key are compared, key by key.
export const polygonSignature = (points) => keysSignature(points.map(pointKey3));

// The same from the ring's point keys, for callers that already keyed its points.
export function keysSignature(keys) {
  const n = keys.length;
  if (!n) return '';
  let least = keys[0];
  for (let i = 1; i < n; i += 1) if (keys[i] < least) least = keys[i];
  let bestStart = -1;
  let bestStep = 1;
  const compare = (startA, stepA, startB, stepB) => {
    for (let k = 0; k < n; k += 1) {
      const a = keys[(((startA + stepA * k) % n) + n) % n];
      const b = keys[(((startB + stepB * k) % n) + n) % n];
      if (a !== b) return a < b ? -1 : 1;
    }
    return 0;
  };
  for (let i = 0; i < n; i += 1) {
    if (keys[i] !== least) continue;
    for (const step of [1, -1]) {
      if (bestStart < 0 || compare(i, step, bestStart, bestStep) < 0) {
        bestStart = i;
        bestStep = step;
      }
    }
  }
  const out = new Array(n);
  for (let k = 0; k < n; k += 1) out[k] = keys[(((bestStart + bestStep * k) % n) + n) % n];
  return out.join('|');
}

function distanceToSegment([px, pz], [ax, az], [bx, bz]) {
  const dx = bx - ax;
  const dz = bz - az;
  const len2 = dx * dx + dz * dz;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (pz - az) * dz) / len2));
  return Math.hypot(px - (ax + dx * t), pz - (az + dz * t));
}
export { distanceToSegment };

function douglasPeucker(points, tolerance) {
  if (points.length < 3) return points.slice();
  let worst = 0;
  let index = 0;
  for (let i = 1; i < points.length - 1; i += 1) {
    const d = distanceToSegment(points[i], points[0], points[points.length - 1]);
    if (d > worst) {
      worst = d;
      index = i;
    }
  }
  if (worst <= tolerance) return [points[0], points[points.length - 1]];
  const left = douglasPeucker(points.slice(0, index + 1), tolerance);
  return [...left.slice(0, -1), ...douglasPeucker(points.slice(index), tolerance)];
}

function dropClose(points, min) {
  const out = [];
  for (const p of points) {
    const last = out[out.length - 1];
    if (!last || Math.hypot(p[0] - last[0], p[1] - last[1]) >= min) out.push(p);
  }
  while (out.length > 1 && Math.hypot(out[0][0] - out[out.length - 1][0], out[0][1] - out[out.length - 1][1]) < min) out.pop();
  return out;
}

// A ring is split at its two farthest-apart vertices so each half simplifies as an open line.
export function simplifyRing(points, tolerance = 0.08) {
  const ring = dropClose(points, 0.000001);
  if (ring.length < 4) return ring;
  let best = [0, 1];
  let far = -1;
  for (let i = 0; i < ring.length; i += 1) {
    for (let j = i + 1; j < ring.length; j += 1) {
      const d = Math.hypot(ring[i][0] - ring[j][0], ring[i][1] - ring[j][1]);
      if (d > far) {
        far = d;
        best = [i, j];
      }
    }
  }
  const [i, j] = best;
  const first = douglasPeucker(ring.slice(i, j + 1), tolerance);
  const second = douglasPeucker([...ring.slice(j), ...ring.slice(0, i + 1)], tolerance);
  const joined = dropClose([...first.slice(0, -1), ...second.slice(0, -1)], 0.02);
  return joined.length >= 3 ? joined : ring;
}

// Share of a polygon covered by others, on a 12 × 12 sample of its bounding box.
export function coverageBy(polygon, others, grid = 12) {
  if (!others.length) return 0;
  const box = boundingBox(polygon);
  // Only others whose boxes meet this box can hold a sample (or the centre).
  others = others.filter((o) => {
    const b = boundingBox(o);
    return b.minX <= box.maxX && b.maxX >= box.minX && b.minZ <= box.maxZ && b.maxZ >= box.minZ;
  });
  if (!others.length) return 0;
  let inside = 0;
  let covered = 0;
  for (let i = 0; i < grid; i += 1) {
    for (let j = 0; j < grid; j += 1) {
      const p = [box.minX + ((i + 0.5) * (box.maxX - box.minX)) / grid, box.minZ + ((j + 0.5) * (box.maxZ - box.minZ)) / grid];
      if (!pointInPolygon(p, polygon)) continue;
      inside += 1;
      if (others.some((o) => pointInPolygon(p, o))) covered += 1;
    }
  }
  if (inside === 0) return others.some((o) => pointInPolygon(vertexCentre(polygon), o)) ? 1 : 0;
  return covered / inside;
}
