// A fence run as a solid in its level's frame: posts along its line (a smooth curve through a
// path with tangents, a path, an arc bent by `curveOffset`, or start to end), a base, a top rail
// and the infill of its style between each pair of posts, all raised by its `supportOffset` over
// what it stands on. Every part is one surface, "default", painted as a whole.
import { createSolidBuilder, clamp, EMPTY_SOLID, finiteOr } from './solid-builder.js';
import { hasFenceCurve, sampleFenceCurve } from './fence-curve.js';

export const FENCE_ROLE = 'default';
export const SLAT_WIDTH = 0.09;
export const BOARD_HEIGHT = 0.12;
export const RAIL_HEIGHT = 0.06;
// Past these the numbers are mistakes, not fences.
export const MIN_POST_SPACING = 0.1;
export const MAX_INTERVALS = 1000;
export const MAX_SLATS_PER_INTERVAL = 250;

const isPoint = (p) => Array.isArray(p) && Number.isFinite(p[0]) && Number.isFinite(p[1]);
const dist = (a, b) => Math.hypot(b[0] - a[0], b[1] - a[1]);

/** The fence's centre line on the plan: its path, its arc, or start to end; [] when it has none. */
export function fenceLine(fence) {
  if (hasFenceCurve(fence)) return sampleFenceCurve(fence).points;
  const spacing = clamp(fence?.postSpacing, MIN_POST_SPACING, Infinity, 2);
  if (Array.isArray(fence?.path) && fence.path.length >= 2 && fence.path.every(isPoint)) return fence.path.map((p) => [p[0], p[1]]);
  if (!isPoint(fence?.start) || !isPoint(fence?.end)) return [];
  const [a, b] = [fence.start, fence.end];
  const chord = dist(a, b);
  const bend = finiteOr(fence.curveOffset, 0);
  if (chord < 1e-6 || Math.abs(bend) < 1e-6) return [[a[0], a[1]], [b[0], b[1]]];
  // An arc through both ends whose middle stands `bend` to the left of the chord.
  const h = [(b[0] - a[0]) / chord, (b[1] - a[1]) / chord];
  const left = [h[1], -h[0]];
  const s = Math.abs(bend);
  const radius = (chord * chord / 4 + s * s) / (2 * s);
  const side = Math.sign(bend);
  const mid = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
  const centre = [mid[0] - left[0] * side * (radius - s), mid[1] - left[1] * side * (radius - s)];
  const a0 = Math.atan2(a[1] - centre[1], a[0] - centre[0]);
  let a1 = Math.atan2(b[1] - centre[1], b[0] - centre[0]);
  const apex = Math.atan2(mid[1] + left[1] * side * s - centre[1], mid[0] + left[0] * side * s - centre[0]);
  // Go round the way that passes the arc's middle.
  const wrap = (x) => ((x % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI);
  let sweep = wrap(a1 - a0);
  if (wrap(apex - a0) > sweep) sweep -= 2 * Math.PI;
  a1 = a0 + sweep;
  const pieces = Math.min(MAX_INTERVALS, Math.max(2, Math.ceil((Math.abs(sweep) * radius) / spacing - 1e-9)));
  return Array.from({ length: pieces + 1 }, (_, i) => {
    const t = a0 + (sweep * i) / pieces;
    return [centre[0] + radius * Math.cos(t), centre[1] + radius * Math.sin(t)];
  });
}

/**
 * The fence's posts on the plan: at every corner of its line, and each piece between corners split
 * into equal intervals no longer than `postSpacing`. {line, posts, intervals: [[a, b]], length}.
 */
export function fenceLayout(fence) {
  if (hasFenceCurve(fence)) return curveLayout(fence);
  const line = fenceLine(fence);
  const spacing = clamp(fence?.postSpacing, MIN_POST_SPACING, Infinity, 2);
  const posts = [];
  let length = 0;
  for (let i = 0; i + 1 < line.length; i += 1) {
    const [a, b] = [line[i], line[i + 1]];
    const len = dist(a, b);
    if (len < 1e-6) continue;
    const k = Math.min(MAX_INTERVALS, Math.max(1, Math.ceil(len / spacing - 1e-9)));
    if (!posts.length) posts.push(a);
    for (let j = 1; j <= k; j += 1) posts.push([a[0] + ((b[0] - a[0]) * j) / k, a[1] + ((b[1] - a[1]) * j) / k]);
    length += len;
    if (posts.length > MAX_INTERVALS) break;
  }
  const intervals = posts.slice(1).map((p, i) => [posts[i], p]);
  return { line, posts, intervals, length };
}

const polylineLength = (pts) => pts.reduce((sum, p, i) => (i ? sum + dist(pts[i - 1], p) : 0), 0);

// Posts at each path point and, between two, at equal steps along the curve no longer than the
// spacing; each interval is the stretch of the sampled curve between two posts.
function curveLayout(fence) {
  const spacing = clamp(fence?.postSpacing, MIN_POST_SPACING, Infinity, 2);
  const { points: line, knots } = sampleFenceCurve(fence);
  const intervals = [];
  for (let i = 0; i + 1 < knots.length && intervals.length < MAX_INTERVALS; i += 1) {
    const piece = line.slice(knots[i], knots[i + 1] + 1);
    const len = polylineLength(piece);
    if (len < 1e-6) continue;
    const k = Math.min(MAX_INTERVALS - intervals.length, Math.max(1, Math.ceil(len / spacing - 1e-9)));
    // Walk the piece once, cutting it at each post.
    let current = [piece[0]];
    let at = 0;
    let j = 1;
    for (let m = 1; m <= k; m += 1) {
      const target = (len * m) / k;
      while (j < piece.length && at + dist(piece[j - 1], piece[j]) < target - 1e-9) {
        at += dist(piece[j - 1], piece[j]);
        current.push(piece[j]);
        j += 1;
      }
      let post;
      if (m === k || j >= piece.length) post = piece[piece.length - 1];
      else {
        const seg = dist(piece[j - 1], piece[j]);
        const f = seg > 0 ? (target - at) / seg : 0;
        post = [piece[j - 1][0] + (piece[j][0] - piece[j - 1][0]) * f, piece[j - 1][1] + (piece[j][1] - piece[j - 1][1]) * f];
      }
      current.push(post);
      intervals.push(current);
      current = [post];
    }
  }
  const posts = intervals.length ? [intervals[0][0], ...intervals.map((iv) => iv[iv.length - 1])] : [];
  return { line, posts, intervals, length: intervals.reduce((sum, iv) => sum + polylineLength(iv), 0) };
}

// A box standing along a → b on the plan, `t` thick, from `along0` to `along1` of the way.
function alongBlock(b, [p, q], t, from, to, y0, y1) {
  const len = dist(p, q);
  if (!(to - from > 1e-6)) return;
  const h = [(q[0] - p[0]) / len, (q[1] - p[1]) / len];
  const n = [h[1] * (t / 2), -h[0] * (t / 2)];
  const at = (s) => [p[0] + h[0] * s, p[1] + h[1] * s];
  const [u, v] = [at(from), at(to)];
  b.block(FENCE_ROLE, [[u[0] + n[0], u[1] + n[1]], [v[0] + n[0], v[1] + n[1]], [v[0] - n[0], v[1] - n[1]], [u[0] - n[0], u[1] - n[1]]], y0, y1);
}

/** The heights the fence's parts stand between. */
export function fenceHeights(fence) {
  const height = clamp(fence?.height, 0.05, 50, 1.8);
  const clearance = clamp(fence?.groundClearance, 0, height, 0);
  const baseHeight = clamp(fence?.baseHeight, 0, height, 0.22);
  const baseBottom = fence?.baseStyle === 'floating' ? clearance : 0;
  const baseTop = Math.min(height, baseBottom + baseHeight);
  const railTop = height;
  const railBottom = Math.max(0, height - clamp(fence?.topRailHeight, 0, height, 0.04));
  return { height, baseBottom, baseTop: baseHeight > 0 ? baseTop : baseBottom, hasBase: baseHeight > 0, infillBottom: Math.max(baseHeight > 0 ? baseTop : clearance, 0), infillTop: railBottom, railBottom, railTop };
}

// The same along a polyline: a block on each of its pieces that the stretch from → to covers.
function alongPath(b, pts, t, from, to, y0, y1) {
  let s0 = 0;
  for (let i = 0; i + 1 < pts.length; i += 1) {
    const len = dist(pts[i], pts[i + 1]);
    const s1 = s0 + len;
    if (len > 1e-9 && to > s0 && from < s1) alongBlock(b, [pts[i], pts[i + 1]], t, Math.max(from, s0) - s0, Math.min(to, s1) - s0, y0, y1);
    s0 = s1;
  }
}

function infill(b, fence, interval, t, h) {
  const style = fence.style ?? 'slat';
  const postSize = clamp(fence.postSize, 0, 2, 0.1);
  const inset = clamp(fence.edgeInset, 0, 1, 0.015);
  const gap = clamp(fence.slatGap, 0, 1, 0.01);
  const len = polylineLength(interval);
  const from = postSize / 2 + inset;
  const to = len - postSize / 2 - inset;
  const span = to - from;
  const [y0, y1] = [h.infillBottom, h.infillTop];
  if (!(span > 1e-3 && y1 - y0 > 1e-3)) return;
  if (style === 'privacy') alongPath(b, interval, t * 0.6, from, to, y0, y1);
  else if (style === 'rail') {
    for (const k of [1 / 3, 2 / 3]) {
      const y = y0 + (y1 - y0) * k;
      alongPath(b, interval, t * 0.6, from, to, y - RAIL_HEIGHT / 2, y + RAIL_HEIGHT / 2);
    }
  } else if (style === 'horizontal') {
    const count = Math.max(1, Math.floor((y1 - y0 + gap) / (BOARD_HEIGHT + gap)));
    const board = Math.min(BOARD_HEIGHT, (y1 - y0 - gap * (count - 1)) / count);
    for (let i = 0; i < count; i += 1) alongPath(b, interval, t * 0.5, from, to, y0 + i * (board + gap), y0 + i * (board + gap) + board);
  } else {
    const fits = Math.max(1, Math.floor((span + gap) / (SLAT_WIDTH + gap)));
    const count = Math.min(MAX_SLATS_PER_INTERVAL, fits);
    const slat = Math.min(SLAT_WIDTH, (span - gap * (count - 1)) / count);
    // A very wide interval spreads its capped slats over the span rather than bunching them.
    const step = count < fits ? (span - slat) / (count - 1) : slat + gap;
    const start = from + (span - (slat + (count - 1) * step)) / 2;
    for (let i = 0; i < count; i += 1) alongPath(b, interval, t * 0.5, start + i * step, start + i * step + slat, y0, y1);
  }
}

/** The fence as triangles in its level's frame; a fence with no length is empty. */
export function buildFenceSolid(fence) {
  const layout = fenceLayout(fence);
  if (!layout.intervals.length) return EMPTY_SOLID;
  const b = createSolidBuilder();
  const h = fenceHeights(fence);
  const t = clamp(fence.thickness, 0.005, 2, 0.08);
  const postSize = clamp(fence.postSize, 0, 2, 0.1);
  for (const interval of layout.intervals) {
    const len = polylineLength(interval);
    if (h.hasBase) alongPath(b, interval, t, 0, len, h.baseBottom, h.baseTop);
    if (h.railTop - h.railBottom > 1e-6) alongPath(b, interval, t, 0, len, h.railBottom, h.railTop);
    if (fence.showInfill !== false) infill(b, fence, interval, t, h);
  }
  if (postSize > 1e-6) {
    const half = postSize / 2;
    for (const [x, z] of layout.posts) {
      const plan = [[x - half, z - half], [x + half, z - half], [x + half, z + half], [x - half, z + half]];
      b.block(FENCE_ROLE, plan, h.baseBottom, h.height);
      if (fence.postCap === 'flat') {
        const c = half * 1.3;
        b.block(FENCE_ROLE, [[x - c, z - c], [x + c, z - c], [x + c, z + c], [x - c, z + c]], h.height, h.height + 0.03);
      } else if (fence.postCap !== 'none') b.pyramid(FENCE_ROLE, plan, h.height, h.height + postSize * 0.6);
    }
  }
  // Like a wall's, the offset is the height of the fence's foot over its support.
  return b.solid(0, [0, finiteOr(fence.supportOffset, 0), 0]);
}
