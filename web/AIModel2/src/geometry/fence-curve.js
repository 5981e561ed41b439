// A fence's smooth path: a cubic Hermite curve through its points, with a tangent at each point
// (the stored one, or one from its neighbours as in a Catmull-Rom spline), sampled into a
// polyline of bounded length.

export const CURVE_SAMPLE_STEP = 0.25;
export const MAX_SAMPLES_PER_PIECE = 32;
export const MAX_CURVE_SAMPLES = 1000;

const isPoint = (p) => Array.isArray(p) && Number.isFinite(p[0]) && Number.isFinite(p[1]);
const same = (a, b) => Math.hypot(b[0] - a[0], b[1] - a[1]) < 1e-9;

/**
 * Catmull-Rom tangents of a run of points: half the step from the point before to the one after;
 * an open run's ends take their one step. A run whose last point is its first is a loop, and
 * its joint is as smooth as the rest.
 */
export function neighbourTangents(points) {
  const n = points.length;
  if (n < 2) return points.map(() => [0, 0]);
  const closed = n > 2 && same(points[0], points[n - 1]);
  return points.map((p, i) => {
    let before = points[i - 1];
    let after = points[i + 1];
    if (closed && (i === 0 || i === n - 1)) {
      before = points[n - 2];
      after = points[1];
    }
    if (!before) return [after[0] - p[0], after[1] - p[1]];
    if (!after) return [p[0] - before[0], p[1] - before[1]];
    return [(after[0] - before[0]) / 2, (after[1] - before[1]) / 2];
  });
}

/** Whether a fence carries a curve: a path of two or more points and a tangent list. */
export function hasFenceCurve(fence) {
  return Array.isArray(fence?.path) && fence.path.length >= 2 && fence.path.every(isPoint) && Array.isArray(fence?.tangents);
}

/** The tangent used at each path point: a stored finite one, else its neighbours'. */
export function fenceTangents(fence) {
  const auto = neighbourTangents(fence.path);
  return fence.path.map((_, i) => (isPoint(fence.tangents[i]) ? [fence.tangents[i][0], fence.tangents[i][1]] : auto[i]));
}

/** The point of the Hermite piece p0 → p1 with tangents m0, m1 at u in [0, 1]. */
export function hermitePoint(p0, m0, p1, m1, u) {
  const u2 = u * u;
  const u3 = u2 * u;
  const h00 = 2 * u3 - 3 * u2 + 1;
  const h10 = u3 - 2 * u2 + u;
  const h01 = -2 * u3 + 3 * u2;
  const h11 = u3 - u2;
  return [0, 1].map((k) => h00 * p0[k] + h10 * m0[k] + h01 * p1[k] + h11 * m1[k]);
}

/**
 * The curve sampled: {points, knots}, `knots` the index in `points` of each path point. Each
 * piece takes one sample per CURVE_SAMPLE_STEP of its chord, at least 4 and at most 32, fewer
 * when the path is so long that the whole would pass MAX_CURVE_SAMPLES.
 */
export function sampleFenceCurve(fence) {
  const path = fence.path;
  const tangents = fenceTangents(fence);
  const pieces = path.length - 1;
  const cap = Math.max(1, Math.floor(MAX_CURVE_SAMPLES / pieces));
  const points = [[path[0][0], path[0][1]]];
  const knots = [0];
  for (let i = 0; i < pieces; i += 1) {
    const [p0, p1] = [path[i], path[i + 1]];
    const chord = Math.hypot(p1[0] - p0[0], p1[1] - p0[1]);
    const k = Math.min(cap, MAX_SAMPLES_PER_PIECE, Math.max(4, Math.ceil(chord / CURVE_SAMPLE_STEP)));
    for (let j = 1; j <= k; j += 1) points.push(j === k ? [p1[0], p1[1]] : hermitePoint(p0, tangents[i], p1, tangents[i + 1], j / k));
    knots.push(points.length - 1);
  }
  return { points, knots };
}
