// A roof segment's trim: upright cuts that take its deck and overhang back at the named edges
// (`left` −x, `right` +x, `front` +z, `back` −z, from the deck's rim) and chamfer its corners
// (`frontLeft` and the like along both edges, or `frontLeftX` along x and `frontLeftZ` along z).
// Each cut is closed with a face of its own, so the shells stay solid.
import { ShapeUtils, Vector2 } from 'three';

export const TRIM_EDGE_ROLE = 'edge';
// What a cut leaves of the segment on each side of its middle, however deep it is asked to go.
export const MIN_KEPT = 0.05;

const num = (v) => (Number.isFinite(v) && v > 0 ? v : 0);

/**
 * The cuts of a trim for a deck rim of ±a × ±b: [{n: [x, z], d}], keeping the points where
 * n·(x, z) ≤ d; none for an empty trim.
 */
export function trimPlanes(trim, a, b) {
  if (!trim || typeof trim !== 'object') return [];
  const cut = (v, extent) => Math.min(num(v), Math.max(0, extent - MIN_KEPT));
  const right = a - cut(trim.right, a);
  const left = a - cut(trim.left, a);
  const front = b - cut(trim.front, b);
  const back = b - cut(trim.back, b);
  const planes = [];
  if (right < a) planes.push({ n: [1, 0], d: right });
  if (left < a) planes.push({ n: [-1, 0], d: left });
  if (front < b) planes.push({ n: [0, 1], d: front });
  if (back < b) planes.push({ n: [0, -1], d: back });
  const corners = [['frontRight', 1, 1, right, front], ['frontLeft', -1, 1, left, front], ['backRight', 1, -1, right, back], ['backLeft', -1, -1, left, back]];
  for (const [name, sx, sz, X, Z] of corners) {
    const lx = Math.min(num(trim[`${name}X`]) || num(trim[name]), 2 * X);
    const lz = Math.min(num(trim[`${name}Z`]) || num(trim[name]), 2 * Z);
    if (!(lx > 1e-6 && lz > 1e-6)) continue;
    // The line from (corner − lx along x) to (corner − lz along z), facing the corner.
    const len = Math.hypot(lx, lz);
    const n = [(sx * lz) / len, (sz * lx) / len];
    const d = n[0] * (sx * (X - lx)) + n[1] * (sz * Z);
    planes.push({ n, d: Math.max(d, MIN_KEPT) });
  }
  return planes;
}

const less = (p, q) => p[0] < q[0] || (p[0] === q[0] && (p[1] < q[1] || (p[1] === q[1] && p[2] < q[2])));

// The crossing of an edge with the plane, worked from the edge's lesser end so that the two
// faces sharing the edge get the very same point.
function crossing(p, q, f) {
  const [u, w] = less(p, q) ? [p, q] : [q, p];
  const fu = f(u);
  const t = fu / (fu - f(w));
  return [u[0] + (w[0] - u[0]) * t, u[1] + (w[1] - u[1]) * t, u[2] + (w[2] - u[2]) * t];
}

const normalOf = (a, b, c) => {
  const u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
  const v = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
  return [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
};

const gap = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
const JOIN = 1e-7;

// Drops corners the loop runs straight through, judged by angle so that two corners a hair
// apart both stay.
function withoutStraightCorners(loop) {
  const straight = (a, p, c) => {
    const ab = gap(a, p);
    const bc = gap(p, c);
    return ab < 1e-12 || bc < 1e-12 || Math.hypot(...normalOf(a, p, c)) < 1e-9 * ab * bc;
  };
  const kept = loop.slice();
  for (let changed = true; changed && kept.length >= 3;) {
    changed = false;
    for (let i = 0; i < kept.length && kept.length >= 3; i += 1) {
      if (straight(kept[(i + kept.length - 1) % kept.length], kept[i], kept[(i + 1) % kept.length])) {
        kept.splice(i, 1);
        changed = true;
        i -= 1;
      }
    }
  }
  return kept;
}

// The loops of the cut, each in the order that faces out of the plane, without straight-through
// corners. Ends are joined by distance: a cut across an earlier cut's face meets the faces
// beside it at points worked from other, collinear edges.
function loopsOf(segments) {
  const unused = new Set(segments.map((_, i) => i));
  const loops = [];
  for (let first = 0; first < segments.length; first += 1) {
    if (!unused.has(first)) continue;
    unused.delete(first);
    const loop = [segments[first][0]];
    let end = segments[first][1];
    let closed = false;
    while (!closed) {
      if (gap(end, loop[0]) < JOIN) { closed = true; break; }
      let best = -1;
      for (const i of unused) if (gap(segments[i][0], end) < JOIN && (best < 0 || gap(segments[i][0], end) < gap(segments[best][0], end))) best = i;
      if (best < 0) break;
      unused.delete(best);
      loop.push(segments[best][0]);
      end = segments[best][1];
    }
    if (!closed) continue;
    const kept = withoutStraightCorners(loop);
    if (kept.length >= 3) loops.push(kept);
  }
  return loops;
}

// One shell's triangles cut by one plane, the cut closed by a face wound outward.
function cutShell(triangles, { n, d }) {
  let offset = d;
  const f = (p) => n[0] * p[0] + n[1] * p[2] - offset;
  // A plane through a corner would leave slivers: nudge it inward past every corner.
  for (let k = 0; k < 8 && triangles.some((t) => t.points.some((p) => Math.abs(f(p)) < 1e-7)); k += 1) offset -= 1e-6;
  const out = [];
  const segments = [];
  for (const t of triangles) {
    const side = t.points.map((p) => f(p) > 0);
    if (!side.some(Boolean)) { out.push(t); continue; }
    if (side.every(Boolean)) continue;
    const polygon = [];
    let exit = null;
    let enter = null;
    for (let i = 0; i < 3; i += 1) {
      const p = t.points[i];
      const q = t.points[(i + 1) % 3];
      if (!side[i]) polygon.push(p);
      if (side[i] !== side[(i + 1) % 3]) {
        const x = crossing(p, q, f);
        polygon.push(x);
        if (side[i]) enter = x;
        else exit = x;
      }
    }
    for (let i = 1; i + 1 < polygon.length; i += 1) out.push({ role: t.role, points: [polygon[0], polygon[i], polygon[i + 1]] });
    // The face runs exit → enter along the cut; the closing face runs the other way.
    segments.push([enter, exit]);
  }
  const across = [-n[1], n[0]];
  for (const loop of loopsOf(segments)) {
    const flat = loop.map((p) => new Vector2(across[0] * p[0] + across[1] * p[2], p[1]));
    for (const [i, j, k] of ShapeUtils.triangulateShape(flat, [])) {
      const [a, b, c] = [loop[i], loop[j], loop[k]];
      const m = normalOf(a, b, c);
      if (Math.hypot(...m) < 1e-12) continue;
      out.push({ role: TRIM_EDGE_ROLE, points: m[0] * n[0] + m[2] * n[1] >= 0 ? [a, b, c] : [a, c, b] });
    }
  }
  return out;
}

/** Shells ([{name, triangles}], wound outward) with the trim's cuts made; untouched without one. */
export function trimShells(shells, trim, a, b) {
  const planes = trimPlanes(trim, a, b);
  if (!planes.length) return shells;
  return shells
    .map((shell) => ({ ...shell, triangles: planes.reduce(cutShell, shell.triangles) }))
    .filter((shell) => shell.triangles.length);
}
