// A roof segment as plain triangles in its roof's level frame, each with its surface: "top" (the
// roof faces), "edge" (the fascia round the eaves) and "wall" (the knee walls and gable ends).
// Shapes are kept simple: gambrel reads as gable, dutch and mansard as hip.

const SHAPES = { gable: 'gable', gambrel: 'gable', hip: 'hip', dutch: 'hip', mansard: 'hip', shed: 'shed', flat: 'flat' };

const num = (v, d) => (Number.isFinite(v) ? v : d);

// Local frame: x across the width, z along the depth, y up from the segment's base.
function localTriangles(segment) {
  const W = Math.max(0.01, num(segment.width, 8));
  const D = Math.max(0.01, num(segment.depth, 6));
  const wh = Math.max(0, num(segment.wallHeight, 0.5));
  const o = Math.max(0, num(segment.overhang, 0.3));
  const t = Math.max(0, num(segment.deckThickness, 0.1));
  const pitch = (Math.min(85, Math.max(0, num(segment.pitch, 40))) * Math.PI) / 180;
  const shape = SHAPES[segment.roofType] ?? 'gable';
  const out = [];
  const tri = (role, a, b, c) => out.push({ role, points: [a, b, c] });
  const quad = (role, a, b, c, d) => { tri(role, a, b, c); tri(role, a, c, d); };
  const w = W / 2;
  const d = D / 2;
  if (wh > 0) {
    quad('wall', [-w, 0, -d], [w, 0, -d], [w, wh, -d], [-w, wh, -d]);
    quad('wall', [-w, 0, d], [w, 0, d], [w, wh, d], [-w, wh, d]);
    quad('wall', [-w, 0, -d], [-w, 0, d], [-w, wh, d], [-w, wh, -d]);
    quad('wall', [w, 0, -d], [w, 0, d], [w, wh, d], [w, wh, -d]);
  }
  const a = w + o;
  const b = d + o;
  const y0 = wh;
  const y1 = wh + t;
  if (t > 0) {
    quad('edge', [-a, y0, -b], [a, y0, -b], [a, y1, -b], [-a, y1, -b]);
    quad('edge', [-a, y0, b], [a, y0, b], [a, y1, b], [-a, y1, b]);
    quad('edge', [-a, y0, -b], [-a, y0, b], [-a, y1, b], [-a, y1, -b]);
    quad('edge', [a, y0, -b], [a, y0, b], [a, y1, b], [a, y1, -b]);
  }
  if (shape === 'flat' || pitch < 1e-3) {
    quad('top', [-a, y1, -b], [a, y1, -b], [a, y1, b], [-a, y1, b]);
  } else if (shape === 'shed') {
    const h = Math.tan(pitch) * 2 * a;
    quad('top', [-a, y1, -b], [-a, y1, b], [a, y1 + h, b], [a, y1 + h, -b]);
    quad('wall', [a, y1, -b], [a, y1, b], [a, y1 + h, b], [a, y1 + h, -b]);
    tri('wall', [-a, y1, -b], [a, y1, -b], [a, y1 + h, -b]);
    tri('wall', [-a, y1, b], [a, y1, b], [a, y1 + h, b]);
  } else if (shape === 'gable') {
    const h = Math.tan(pitch) * a;
    quad('top', [-a, y1, -b], [-a, y1, b], [0, y1 + h, b], [0, y1 + h, -b]);
    quad('top', [a, y1, -b], [a, y1, b], [0, y1 + h, b], [0, y1 + h, -b]);
    tri('wall', [-a, y1, -b], [a, y1, -b], [0, y1 + h, -b]);
    tri('wall', [-a, y1, b], [a, y1, b], [0, y1 + h, b]);
  } else {
    // Hip: the ridge runs along the longer side; the short ends slope at the same pitch.
    const alongZ = b >= a;
    const half = alongZ ? a : b;
    const h = Math.tan(pitch) * half;
    const r = Math.abs(b - a);
    const p = (x, y, z) => (alongZ ? [x, y, z] : [z, y, x]);
    const A = alongZ ? a : b;
    const B = alongZ ? b : a;
    quad('top', p(-A, y1, -B), p(-A, y1, B), p(0, y1 + h, r), p(0, y1 + h, -r));
    quad('top', p(A, y1, -B), p(A, y1, B), p(0, y1 + h, r), p(0, y1 + h, -r));
    tri('top', p(-A, y1, -B), p(A, y1, -B), p(0, y1 + h, -r));
    tri('top', p(-A, y1, B), p(A, y1, B), p(0, y1 + h, r));
  }
  return out;
}

// Turns [x, y, z] by the angle about y, then moves it.
const place = ([x, y, z], angle, [px, py, pz]) => {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return [x * c + z * s + px, y + py, -x * s + z * c + pz];
};

/**
 * One segment's triangles in the level frame of its roof: {positions, normals, roles}, one role
 * per triangle, each triangle wound to face away from the segment's inside.
 */
export function buildRoofSegmentSolid(roof, segment) {
  const local = localTriangles(segment);
  const positions = new Float32Array(local.length * 9);
  const normals = new Float32Array(local.length * 9);
  const roles = [];
  const rp = roof?.position ?? [0, 0, 0];
  const sp = segment.position ?? [0, 0, 0];
  local.forEach(({ role, points }, i) => {
    // Faces point away from a point under the segment's middle.
    const [a, b0, c0] = points;
    const u = [b0[0] - a[0], b0[1] - a[1], b0[2] - a[2]];
    const v = [c0[0] - a[0], c0[1] - a[1], c0[2] - a[2]];
    let n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
    const centre = [(a[0] + b0[0] + c0[0]) / 3, (a[1] + b0[1] + c0[1]) / 3 + 1, (a[2] + b0[2] + c0[2]) / 3];
    let ordered = points;
    if (n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2] < 0) {
      ordered = [a, c0, b0];
      n = n.map((x) => -x);
    }
    const len = Math.hypot(...n) || 1;
    const world = ordered.map((q) => place(place(q, num(segment.rotation, 0), sp), num(roof?.rotation, 0), rp));
    const nw = place(place(n.map((x) => x / len), num(segment.rotation, 0), [0, 0, 0]), num(roof?.rotation, 0), [0, 0, 0]);
    world.forEach((q, k) => {
      positions.set(q, i * 9 + k * 3);
      normals.set(nw, i * 9 + k * 3);
    });
    roles.push(role);
  });
  return { positions, normals, roles };
}

/** The roofs of a scene with their drawn segments: [{roof, segments}], only roofs with segments. */
export function roofsWithSegments(nodes) {
  return Object.values(nodes)
    .filter((n) => n?.type === 'roof')
    .map((roof) => ({ roof, segments: (roof.children ?? []).map((id) => nodes[id]).filter((s) => s?.type === 'roof-segment') }))
    .filter((r) => r.segments.length);
}
