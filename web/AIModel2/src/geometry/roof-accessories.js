// Roof items hosted on a roof segment: where a pointer ray meets a segment's roof faces, where
// each kind goes for a click there, and each kind's solid. A node keeps its place in its
// segment's frame (x across the width, z along the depth, y up from the segment's base); the
// solid is made from the segment as it is now, so the item follows the roof when it changes.
import { roofSegmentMeasures, roofSegmentShells } from './roof-solid.js';
import { createSolidBuilder, clamp, EMPTY_SOLID, finiteOr } from './solid-builder.js';

export const ROOF_ACCESSORY_TYPES = Object.freeze([
  'skylight', 'dormer', 'chimney', 'cupola', 'box-vent', 'ridge-vent', 'turbine-vent', 'eyebrow-vent', 'gutter', 'downspout',
  'solar-panel',
]);
export const isRoofAccessory = (type) => ROOF_ACCESSORY_TYPES.includes(type);

export const ACCESSORY_MESSAGES = {
  offRoof: '请点击屋顶放置',
  noRidge: '这个屋顶没有屋脊，放不下屋脊通风口',
  tooFlat: '屋面太平，放不下老虎窗',
  noEave: '这个屋顶没有檐口',
};

// Default sizes (metres): across the slope, along it (or into the roof), and up.
export const ACCESSORY_SIZES = Object.freeze({
  skylight: { width: 0.8, length: 1.2 },
  'solar-panel': { width: 1, length: 1.7 },
  'box-vent': { width: 0.45, length: 0.45 },
  'eyebrow-vent': { width: 0.9, length: 0.35 },
  chimney: { width: 0.6, length: 0.6, height: 1 },
  cupola: { width: 0.8, length: 0.8, height: 0.6 },
  'turbine-vent': { width: 0.4, height: 0.5 },
  dormer: { width: 1.2, height: 1.1 },
  gutter: { width: 0.14 },
  downspout: { width: 0.08 },
  'ridge-vent': { width: 0.3 },
});

const EPS = 1e-9;
const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (u, v) => [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
const unit = (v) => { const l = Math.hypot(...v) || 1; return v.map((x) => x / l); };

// As the roof solid turns a point about y: [x c + z s, y, −x s + z c], and back.
const turn = ([x, y, z], angle) => { const c = Math.cos(angle); const s = Math.sin(angle); return [x * c + z * s, y, -x * s + z * c]; };
const unturn = ([x, y, z], angle) => turn([x, y, z], -angle);
const posOf = (node) => (node?.position ?? [0, 0, 0]).map((v) => finiteOr(v, 0));

// The store replaces a node on every change, so a segment object's faces never go stale.
const TOPS = new WeakMap();

/** The segment's roof faces as triangles in its frame, each with its upward normal. */
export function roofTopTriangles(segment) {
  const kept = TOPS.get(segment);
  if (kept) return kept;
  const roof = roofSegmentShells(segment).find((s) => s.name === 'roof');
  const tops = (roof?.triangles ?? []).filter((t) => t.role === 'top').map(({ points }) => {
    let n = unit(cross(sub(points[1], points[0]), sub(points[2], points[0])));
    if (n[1] < 0) n = n.map((x) => -x);
    return { points, normal: n };
  });
  TOPS.set(segment, tops);
  return tops;
}

// Where a ray meets a triangle (Möller–Trumbore): its distance, or null.
function rayTriangle(origin, dir, [a, b, c]) {
  const e1 = sub(b, a);
  const e2 = sub(c, a);
  const p = cross(dir, e2);
  const det = dot(e1, p);
  if (Math.abs(det) < EPS) return null;
  const s = sub(origin, a);
  const u = dot(s, p) / det;
  if (u < -1e-7 || u > 1 + 1e-7) return null;
  const q = cross(s, e1);
  const v = dot(dir, q) / det;
  if (v < -1e-7 || u + v > 1 + 1e-7) return null;
  const t = dot(e2, q) / det;
  return t > 1e-6 ? t : null;
}

/** The roof face over a plan point of the segment's frame: {y, normal}, the highest; null off the roof. */
export function roofSurfaceAt(triangles, x, z) {
  let best = null;
  for (const tri of triangles) {
    const t = rayTriangle([x, 1e4, z], [0, -1, 0], tri.points);
    if (t === null) continue;
    const y = 1e4 - t;
    if (!best || y > best.y) best = { y, normal: tri.normal };
  }
  return best;
}

/**
 * The roof segment a ray meets first. `ray` {origin, direction} is in world space; `levelY`
 * gives the height a level is drawn at (null when it is hidden). Answers {roof, segment, point
 * (in the segment's frame), normal, distance}, or null.
 */
export function hitRoofSegment(nodes, ray, { levelY = () => 0 } = {}) {
  let best = null;
  const dir0 = unit(ray.direction);
  for (const roof of Object.values(nodes)) {
    if (roof?.type !== 'roof' || roof.visible === false) continue;
    const y = levelY(roof.parentId);
    if (y === null || y === undefined) continue;
    const rp = posOf(roof);
    const rr = finiteOr(roof.rotation, 0);
    for (const id of roof.children ?? []) {
      const segment = nodes[id];
      if (segment?.type !== 'roof-segment' || segment.visible === false) continue;
      const sp = posOf(segment);
      const sr = finiteOr(segment.rotation, 0);
      // World → level → roof → segment.
      const o = unturn(sub(unturn(sub(sub(ray.origin, [0, y, 0]), rp), rr), sp), sr);
      const d = unturn(unturn(dir0, rr), sr);
      for (const tri of roofTopTriangles(segment)) {
        const t = rayTriangle(o, d, tri.points);
        if (t === null || (best && t >= best.distance)) continue;
        best = { roof, segment, point: o.map((v, k) => v + t * d[k]), normal: tri.normal, distance: t };
      }
    }
  }
  return best;
}

// Eave sides of each kind: "left"/"right" at x = ∓a, "back"/"front" at z = ∓b.
const EAVES = {
  gable: ['left', 'right'], gambrel: ['left', 'right'], shed: ['left'],
  hip: ['left', 'right', 'back', 'front'], mansard: ['left', 'right', 'back', 'front'], dutch: ['left', 'right', 'back', 'front'],
  flat: ['left', 'right', 'back', 'front'],
};
export const eaveSides = (segment) => EAVES[roofSegmentMeasures(segment).kind];

/** An eave side's line in the segment's frame: its middle, direction along it, outward, half length. */
export function eaveLine(segment, side) {
  const { a, b, Y } = roofSegmentMeasures(segment);
  switch (side) {
    case 'left': return { middle: [-a, Y, 0], along: [0, 0, 1], out: [-1, 0, 0], half: b };
    case 'right': return { middle: [a, Y, 0], along: [0, 0, 1], out: [1, 0, 0], half: b };
    case 'back': return { middle: [0, Y, -b], along: [1, 0, 0], out: [0, 0, -1], half: a };
    default: return { middle: [0, Y, b], along: [1, 0, 0], out: [0, 0, 1], half: a };
  }
}

/** The eave nearest a plan point of the segment's frame, with the end of it nearest too (−1 or 1). */
export function nearestEave(segment, [x, , z]) {
  let best = null;
  for (const side of eaveSides(segment)) {
    const line = eaveLine(segment, side);
    const rel = [x - line.middle[0], 0, z - line.middle[2]];
    const off = Math.abs(dot(rel, line.out));
    if (!best || off < best.off) best = { side, off, end: dot(rel, line.along) < 0 ? -1 : 1 };
  }
  return best;
}

/** The ridge in the segment's frame: {from, to} at its height, or null for shed and flat roofs. */
export function ridgeLine(segment) {
  const { kind, pitch, a, b, Y, shape } = roofSegmentMeasures(segment);
  const tan = Math.tan(pitch);
  if (kind === 'shed' || kind === 'flat' || pitch < 1e-3) return null;
  if (kind === 'gable' || kind === 'gambrel') return { from: [0, Y + tan * a, -b], to: [0, Y + tan * a, b] };
  if (kind === 'dutch') {
    const zt = Math.max(b - shape.dutchWidth * 2 * a, 0.05 * b) * shape.dutchWaist;
    return { from: [0, Y + tan * a, -zt], to: [0, Y + tan * a, zt] };
  }
  // Hips, and a mansard's hip over its inset outline: the ridge runs along the longer side.
  let A = a;
  let B = b;
  const H = tan * Math.min(a, b);
  if (kind === 'mansard') {
    const i = shape.mansardWidth * 2 * Math.min(a, b);
    A = a - i;
    B = b - i;
  }
  const r = Math.abs(B - A);
  if (r < 1e-6) return null;
  return B >= A ? { from: [0, Y + H, -r], to: [0, Y + H, r] } : { from: [-r, Y + H, 0], to: [r, Y + H, 0] };
}

const MIN_RIDGE = 0.4;
const MIN_DORMER_PITCH = (15 * Math.PI) / 180;
const round = (v) => Math.round(v * 1e4) / 1e4;

/**
 * The fields of a new roof item of `type` for a click at `point` of the segment's frame (on its
 * roof faces): point items there, a gutter along the nearest eave, a downspout at that eave's
 * nearest corner, a ridge vent along the ridge. {fields} or {error}.
 */
export function accessoryPlacement(type, segment, point) {
  if (!isRoofAccessory(type) || !segment) return { error: ACCESSORY_MESSAGES.offRoof };
  const tris = roofTopTriangles(segment);
  const at = point && roofSurfaceAt(tris, point[0], point[2]);
  if (!at) return { error: ACCESSORY_MESSAGES.offRoof };
  if (type === 'gutter' || type === 'downspout') {
    const eave = nearestEave(segment, point);
    if (!eave) return { error: ACCESSORY_MESSAGES.noEave };
    const line = eaveLine(segment, eave.side);
    const end = type === 'downspout' ? eave.end : 0;
    const p = line.middle.map((v, k) => round(v + end * line.half * line.along[k]));
    return { fields: { position: p, rotation: 0, edge: eave.side, ...(type === 'downspout' ? { end } : { profile: 'half-round' }) } };
  }
  if (type === 'ridge-vent') {
    const ridge = ridgeLine(segment);
    if (!ridge || Math.hypot(...sub(ridge.to, ridge.from)) < MIN_RIDGE) return { error: ACCESSORY_MESSAGES.noRidge };
    return { fields: { position: ridge.from.map((v, k) => round((v + ridge.to[k]) / 2)), rotation: 0 } };
  }
  if (type === 'dormer' && Math.acos(Math.min(1, at.normal[1])) < MIN_DORMER_PITCH) return { error: ACCESSORY_MESSAGES.tooFlat };
  return { fields: { position: [round(point[0]), round(at.y), round(point[2])], rotation: round(downslopeYaw(at.normal)) } };
}

// The turn about y that takes +z to the downslope direction of a face with this normal.
const downslopeYaw = (n) => (Math.hypot(n[0], n[2]) < 1e-6 ? 0 : Math.atan2(n[0], n[2]));

// A frame lying on the roof face at p: across (u), along (v: down the slope when `yaw` is the
// downslope turn) and out of the face (w).
function slopeFrame(p, normal, yaw) {
  const n = unit(normal);
  const flat = Math.hypot(n[0], n[2]) < 1e-6;
  const g = flat ? [Math.sin(yaw), 0, Math.cos(yaw)] : unit([n[0], 0, n[2]]);
  const v0 = unit(sub(g, n.map((x) => x * dot(g, n))));
  const u0 = unit(cross(n, v0));
  // An item turned on the face turns in the face's plane.
  const q = flat ? 0 : yaw - downslopeYaw(n);
  const c = Math.cos(q);
  const s = Math.sin(q);
  const v = v0.map((x, k) => c * x + s * u0[k]);
  const u = u0.map((x, k) => c * x - s * v0[k]);
  return (du, dv, dw) => [0, 1, 2].map((k) => p[k] + du * u[k] + dv * v[k] + dw * n[k]);
}

// An upright frame at p: across (s), downslope (g) in plan, y absolute.
function planFrame(p, yaw) {
  const g = [Math.sin(yaw), 0, Math.cos(yaw)];
  const s = [g[2], 0, -g[0]];
  return (ds, y, dg) => [p[0] + ds * s[0] + dg * g[0], y, p[2] + ds * s[2] + dg * g[2]];
}

const rect = (f, u0, u1, v0, v1, w) => [f(u0, v0, w), f(u1, v0, w), f(u1, v1, w), f(u0, v1, w)];
const slab = (b, role, f, u0, u1, v0, v1, w0, w1) => b.hull(role, rect(f, u0, u1, v0, v1, w0), rect(f, u0, u1, v0, v1, w1));
const size = (node, key) => clamp(node?.[key], 0.02, 20, ACCESSORY_SIZES[node.type]?.[key] ?? 0.5);

// The lowest and highest roof face over a few plan points (the point's own height where one is off the roof).
function surfaceRange(tris, points, fallback) {
  const ys = points.map(([x, , z]) => roofSurfaceAt(tris, x, z)?.y ?? fallback);
  return [Math.min(...ys), Math.max(...ys)];
}

const circle = (sides, r) => Array.from({ length: sides }, (_, i) => [r * Math.cos((i / sides) * 2 * Math.PI), r * Math.sin((i / sides) * 2 * Math.PI)]);

// Piece makers by kind, each given the builder, the node, the segment, its roof faces and the
// surface {y, normal} under the node's point.
const MAKERS = {
  skylight(b, node, f) {
    const w = size(node, 'width') / 2;
    const l = size(node, 'length') / 2;
    const bar = 0.07;
    // The curb stands a little into the roof so it meets the face without a gap.
    slab(b, 'frame', f, -w, w, -l, -l + bar, -0.03, 0.14);
    slab(b, 'frame', f, -w, w, l - bar, l, -0.03, 0.14);
    slab(b, 'frame', f, -w, -w + bar, -l + bar, l - bar, -0.03, 0.14);
    slab(b, 'frame', f, w - bar, w, -l + bar, l - bar, -0.03, 0.14);
    slab(b, 'glass', f, -w + bar, w - bar, -l + bar, l - bar, 0.1, 0.12);
  },
  'solar-panel'(b, node, f) {
    const w = size(node, 'width') / 2;
    const l = size(node, 'length') / 2;
    for (const s of [-1, 1]) slab(b, 'frame', f, s * w * 0.6 - 0.03, s * w * 0.6 + 0.03, -l + 0.1, l - 0.1, -0.02, 0.08);
    slab(b, 'panel', f, -w, w, -l, l, 0.08, 0.12);
  },
  'box-vent'(b, node, f) {
    const w = size(node, 'width') / 2;
    const l = size(node, 'length') / 2;
    slab(b, 'default', f, -w * 0.8, w * 0.8, -l * 0.8, l * 0.8, -0.03, 0.1);
    b.hull('default', rect(f, -w, w, -l, l, 0.1), rect(f, -w * 0.7, w * 0.7, -l * 0.7, l * 0.7, 0.2));
  },
  'eyebrow-vent'(b, node, f) {
    const w = size(node, 'width') / 2;
    const l = size(node, 'length') / 2;
    // A low hood rising towards the eave, open side down the slope.
    b.hull('default', rect(f, -w, w, -l, l, -0.03), [f(-w, -l, 0.03), f(w, -l, 0.03), f(w, l, 0.16), f(-w, l, 0.16)]);
  },
  chimney(b, node, f, tris, at) {
    const w = size(node, 'width') / 2;
    const l = size(node, 'length') / 2;
    const plan = [[-w, -l], [w, -l], [w, l], [-w, l]];
    const [lo, hi] = surfaceRange(tris, plan.map(([u, v]) => f(u, at.y, v)), at.y);
    // From under the deck through the roof; the cap overhangs the stack.
    const top = hi + size(node, 'height');
    b.hull('default', plan.map(([u, v]) => f(u, lo - 0.4, v)), plan.map(([u, v]) => f(u, top, v)));
    const c = 0.06;
    b.hull('cap', plan.map(([u, v]) => f(u + Math.sign(u) * c, top, v + Math.sign(v) * c)), plan.map(([u, v]) => f(u + Math.sign(u) * c, top + 0.08, v + Math.sign(v) * c)));
  },
  cupola(b, node, f, tris, at) {
    const w = size(node, 'width') / 2;
    const l = size(node, 'length') / 2;
    const plan = [[-w, -l], [w, -l], [w, l], [-w, l]];
    const [lo, hi] = surfaceRange(tris, plan.map(([u, v]) => f(u, at.y, v)), at.y);
    const top = hi + size(node, 'height');
    b.hull('default', plan.map(([u, v]) => f(u, lo - 0.3, v)), plan.map(([u, v]) => f(u, top, v)));
    const eave = plan.map(([u, v]) => f(u * 1.2, top, v * 1.2));
    b.hull('roof', eave, plan.map(([u, v]) => f(u * 1.2, top + 0.06, v * 1.2)));
    // A four-sided cap to a point over the middle.
    const apex = f(0, top + 0.06 + Math.max(w, l) * 0.9, 0);
    b.hull('roof', plan.map(([u, v]) => f(u * 1.2, top + 0.06, v * 1.2)), plan.map(() => apex));
  },
  'turbine-vent'(b, node, f, tris, at) {
    const r = size(node, 'width') / 2;
    const h = size(node, 'height');
    const ring = (radius, y, sides = 12) => circle(sides, radius).map(([u, v]) => f(u, y, v));
    const [lo, hi] = surfaceRange(tris, circle(8, r * 0.55).map(([u, v]) => f(u, at.y, v)), at.y);
    b.hull('default', ring(r * 0.55, lo - 0.05, 8), ring(r * 0.55, hi + h * 0.4, 8));
    b.hull('default', ring(r, hi + h * 0.4), ring(r, hi + h * 0.85));
    b.hull('default', ring(r, hi + h * 0.85), ring(r * 0.2, hi + h));
  },
  dormer(b, node, f, tris, at) {
    const w = size(node, 'width') / 2;
    const h = size(node, 'height');
    const slope = Math.acos(Math.min(1, at.normal[1]));
    const rise = w * 0.6;
    // Deep enough that the back end is buried in the roof behind it.
    const depth = Math.min(8, (h + rise) / Math.max(Math.tan(slope), 0.2) + 0.2);
    const y0 = at.y - 0.05;
    const y1 = at.y + h;
    const plan = [[-w, 0], [w, 0], [w, -depth], [-w, -depth]];
    b.hull('default', plan.map(([s, g]) => f(s, y0, g)), plan.map(([s, g]) => f(s, y1, g)));
    const o = 0.08;
    const gable = (g) => [f(-w - o, y1, g), f(w + o, y1, g), f(0, y1 + rise, g)];
    b.hull('roof', gable(o), gable(-depth));
    // The window on the front face.
    const ww = Math.max(0.05, w - 0.15);
    b.hull('glass', [f(-ww, at.y + 0.2, 0), f(ww, at.y + 0.2, 0), f(ww, y1 - 0.15, 0), f(-ww, y1 - 0.15, 0)],
      [f(-ww, at.y + 0.2, 0.03), f(ww, at.y + 0.2, 0.03), f(ww, y1 - 0.15, 0.03), f(-ww, y1 - 0.15, 0.03)]);
  },
};

// A gutter's section (out from the fascia, down from its top) as convex pieces: a half-round trough in
// five pieces, or a box one of a floor and two sides.
function gutterSection(r, profile) {
  const t = 0.012;
  if (profile === 'box') {
    return [
      [[0, 0], [t, 0], [t, -2 * r * 0.8], [0, -2 * r * 0.8]],
      [[0, -2 * r * 0.8], [2 * r, -2 * r * 0.8], [2 * r, -2 * r * 0.8 + t], [0, -2 * r * 0.8 + t]],
      [[2 * r - t, 0], [2 * r, 0], [2 * r, -2 * r * 0.8], [2 * r - t, -2 * r * 0.8]],
    ];
  }
  const pieces = [];
  const n = 5;
  for (let i = 0; i < n; i += 1) {
    const a0 = Math.PI + (i / n) * Math.PI;
    const a1 = Math.PI + ((i + 1) / n) * Math.PI;
    const p = (a, rad) => [r + rad * Math.cos(a), rad * Math.sin(a)];
    pieces.push([p(a0, r), p(a1, r), p(a1, r - t), p(a0, r - t)]);
  }
  return pieces;
}

function gutterPieces(b, node, segment) {
  const r = size(node, 'width') / 2;
  const line = eaveLine(segment, node.edge ?? eaveSides(segment)[0]);
  const top = line.middle[1] - 0.02;
  const at = (along, out, y) => [line.middle[0] + along * line.along[0] + out * line.out[0], y, line.middle[2] + along * line.along[2] + out * line.out[2]];
  const sections = gutterSection(r, node.profile);
  for (const piece of sections) {
    b.hull('default', piece.map(([o, y]) => at(-line.half, o, top + y)), piece.map(([o, y]) => at(line.half, o, top + y)));
  }
  // End caps close the trough at both ends.
  const capRing = node.profile === 'box'
    ? [[0, 0], [2 * r, 0], [2 * r, -1.6 * r], [0, -1.6 * r]]
    : Array.from({ length: 7 }, (_, i) => [r + r * Math.cos(Math.PI + (i / 6) * Math.PI), r * Math.sin(Math.PI + (i / 6) * Math.PI)]);
  for (const s of [-1, 1]) {
    const e0 = s * line.half;
    const e1 = s * (line.half - 0.012);
    b.hull('default', capRing.map(([o, y]) => at(e0, o, top + y)), capRing.map(([o, y]) => at(e1, o, top + y)));
  }
}

function downspoutPieces(b, node, segment, floorY) {
  const r = size(node, 'width') / 2;
  const line = eaveLine(segment, node.edge ?? eaveSides(segment)[0]);
  const end = node.end === -1 ? -1 : 1;
  const gutterR = ACCESSORY_SIZES.gutter.width / 2;
  const along = end * Math.max(0, line.half - 0.15);
  const c = [0, 1, 2].map((k) => line.middle[k] + along * line.along[k] + gutterR * line.out[k]);
  const top = line.middle[1] - 0.02 - gutterR * 0.8;
  if (!(top - floorY > 0.05)) return;
  const ring = (y) => circle(8, r).map(([u, v]) => [c[0] + u, y, c[2] + v]);
  b.hull('default', ring(floorY + 0.15), ring(top));
  // A shoe at the foot turns the water away from the wall.
  const foot = [0, 1, 2].map((k) => c[k] + 0.15 * line.out[k]);
  const fr = (y) => circle(8, r).map(([u, v]) => [foot[0] + u, y, foot[2] + v]);
  b.hull('default', ring(floorY + 0.15), fr(floorY + 0.02));
}

function ridgeVentPieces(b, node, segment, tris) {
  const ridge = ridgeLine(segment);
  if (!ridge) return;
  const len = Math.hypot(...sub(ridge.to, ridge.from));
  if (len < MIN_RIDGE) return;
  const along = unit(sub(ridge.to, ridge.from));
  const across = [along[2], 0, -along[0]];
  const half = size(node, 'width') / 2;
  const mid = ridge.from.map((v, k) => (v + ridge.to[k]) / 2);
  const reach = len / 2 - 0.15;
  const yAt = (p) => roofSurfaceAt(tris, p[0], p[2])?.y ?? mid[1] - 0.1;
  const section = (e) => {
    const base = mid.map((v, k) => v + e * along[k]);
    const side = (s) => base.map((v, k) => v + s * half * across[k]);
    const l = side(-1);
    const r = side(1);
    return [[l[0], yAt(l) - 0.02, l[2]], [r[0], yAt(r) - 0.02, r[2]], [r[0] * 0.4 + base[0] * 0.6, mid[1] + 0.06, r[2] * 0.4 + base[2] * 0.6], [l[0] * 0.4 + base[0] * 0.6, mid[1] + 0.06, l[2] * 0.4 + base[2] * 0.6]];
  };
  b.hull('default', section(-reach), section(reach));
}

/** The item's triangles in the segment's frame; none when its host is not a roof segment. */
export function roofAccessoryLocalSolid(node, segment, { floorY = -Infinity } = {}) {
  if (!isRoofAccessory(node?.type) || segment?.type !== 'roof-segment') return EMPTY_SOLID;
  const b = createSolidBuilder();
  const tris = roofTopTriangles(segment);
  if (node.type === 'gutter') gutterPieces(b, node, segment);
  else if (node.type === 'downspout') downspoutPieces(b, node, segment, Number.isFinite(floorY) ? floorY : 0);
  else if (node.type === 'ridge-vent') ridgeVentPieces(b, node, segment, tris);
  else {
    const { a, b: bb } = roofSegmentMeasures(segment);
    const p = posOf(node);
    const x = Math.min(a, Math.max(-a, p[0]));
    const z = Math.min(bb, Math.max(-bb, p[2]));
    const at = roofSurfaceAt(tris, x, z);
    if (!at) return EMPTY_SOLID;
    const yaw = Number.isFinite(node.rotation) ? node.rotation : downslopeYaw(at.normal);
    const upright = node.type === 'chimney' || node.type === 'cupola' || node.type === 'turbine-vent' || node.type === 'dormer';
    const f = upright ? planFrame([x, at.y, z], yaw) : slopeFrame([x, at.y, z], at.normal, yaw);
    MAKERS[node.type](b, node, f, tris, at);
  }
  return b.solid();
}

/** The item's roof segment and roof, when it hangs where it should. */
export function accessoryHosts(node, nodes) {
  const segment = nodes?.[node?.parentId];
  const roof = segment?.type === 'roof-segment' ? nodes[segment.parentId] : null;
  return roof?.type === 'roof' ? { segment, roof } : null;
}

/** The item's solid in its level's frame (as roof segments are drawn): {positions, normals, roles}. */
export function buildRoofAccessorySolid(node, nodes) {
  const hosts = accessoryHosts(node, nodes);
  if (!hosts) return EMPTY_SOLID;
  const { segment, roof } = hosts;
  const rp = posOf(roof);
  const sp = posOf(segment);
  const rr = finiteOr(roof.rotation, 0);
  const sr = finiteOr(segment.rotation, 0);
  // The level's floor is where a downspout ends.
  const local = roofAccessoryLocalSolid(node, segment, { floorY: -(rp[1] + sp[1]) });
  const positions = local.positions.slice();
  const normals = local.normals.slice();
  for (let i = 0; i < positions.length; i += 3) {
    const q = turn(turn([positions[i], positions[i + 1], positions[i + 2]], sr).map((v, k) => v + sp[k]), rr).map((v, k) => v + rp[k]);
    positions.set(q, i);
    normals.set(turn(turn([normals[i], normals[i + 1], normals[i + 2]], sr), rr), i);
  }
  return { positions, normals, roles: local.roles };
}

/** A click's roof item: {node fields with parent} for `type` at a hit, or {error}. */
export function accessoryFromHit(type, hit) {
  if (!hit?.segment) return { error: ACCESSORY_MESSAGES.offRoof };
  const placed = accessoryPlacement(type, hit.segment, hit.point);
  return placed.error ? placed : { parentId: hit.segment.id, fields: placed.fields };
}
