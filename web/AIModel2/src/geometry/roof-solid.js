// A roof segment as plain triangles in its roof's level frame, each with its surface: "top" (the
// roof faces), "edge" (the fascia round the eaves and the soffit under them) and "wall" (the knee
// walls, gable ends and gablets). Each segment is made of closed shells: the knee walls, the roof
// body from the soffit up, and a dutch roof's rake boards, all cut back by the segment's trim.
import { ShapeUtils, Vector2 } from 'three';
import { trimShells } from './roof-trim.js';
import { clamp, finiteOr as num } from './solid-builder.js';

const EPS = 1e-9;

// Shape parameters of a segment, with the ranges its fields allow.
function shapeOf(segment) {
  return {
    gambrelWidth: clamp(segment.gambrelLowerWidthRatio, 0.1, 0.9, 0.5),
    gambrelHeight: clamp(segment.gambrelLowerHeightRatio, 0.1, 0.9, 0.6),
    mansardWidth: clamp(segment.mansardSteepWidthRatio, 0.05, 0.45, 0.15),
    mansardHeight: clamp(segment.mansardSteepHeightRatio, 0.1, 0.9, 0.7),
    dutchWidth: clamp(segment.dutchHipWidthRatio, 0.05, 0.45, 0.25),
    dutchHeight: clamp(segment.dutchHipHeightRatio, 0.1, 0.9, 0.5),
    dutchWaist: clamp(segment.dutchWaistLengthRatio, 0.1, 1, 0.98),
    dutchRake: clamp(segment.dutchGabletRake, 0, 3, 0.48),
    dutchRakeThickness: clamp(segment.dutchTopRakeThickness, 0.01, 0.5, 0.21),
  };
}

// A planar polygon's triangles (it may be concave), dropping repeated corners.
function polygonTriangles(points) {
  const pts = points.filter((p, i) => {
    const q = points[(i + points.length - 1) % points.length];
    return Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]) > 1e-9;
  });
  if (pts.length < 3) return [];
  if (pts.length === 3) return [pts];
  // Newell's normal picks the plane to flatten onto.
  const n = [0, 0, 0];
  pts.forEach((p, i) => {
    const q = pts[(i + 1) % pts.length];
    n[0] += (p[1] - q[1]) * (p[2] + q[2]);
    n[1] += (p[2] - q[2]) * (p[0] + q[0]);
    n[2] += (p[0] - q[0]) * (p[1] + q[1]);
  });
  const drop = [0, 1, 2].reduce((best, k) => (Math.abs(n[k]) > Math.abs(n[best]) ? k : best), 0);
  const [u, v] = [0, 1, 2].filter((k) => k !== drop);
  const contour = pts.map((p) => new Vector2(p[u], p[v]));
  return ShapeUtils.triangulateShape(contour, []).map((idx) => idx.map((i) => pts[i]));
}

// Collects a shell's faces, each wound to face away from a point inside the shell (every shell
// here is star-shaped about that point).
function createShell(inside) {
  const triangles = [];
  const face = (role, points) => {
    for (const [a, b, c] of polygonTriangles(points)) {
      const e1 = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
      const e2 = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
      const n = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]];
      if (Math.hypot(...n) < EPS) continue;
      const m = [(a[0] + b[0] + c[0]) / 3 - inside[0], (a[1] + b[1] + c[1]) / 3 - inside[1], (a[2] + b[2] + c[2]) / 3 - inside[2]];
      triangles.push({ role, points: n[0] * m[0] + n[1] * m[1] + n[2] * m[2] >= 0 ? [a, b, c] : [a, c, b] });
    }
  };
  return { face, triangles };
}

// A hip over the rectangle ±A × ±B at height y, rising h: the ridge runs along the longer side.
function hip(face, A, B, y, h) {
  const alongZ = B >= A;
  const p = (x, yy, z) => (alongZ ? [x, yy, z] : [z, yy, x]);
  const half = alongZ ? A : B;
  const long = alongZ ? B : A;
  const r = Math.max(0, long - half);
  face('top', [p(-half, y, -long), p(-half, y, long), p(0, y + h, r), p(0, y + h, -r)]);
  face('top', [p(half, y, -long), p(0, y + h, -r), p(0, y + h, r), p(half, y, long)]);
  face('top', [p(-half, y, -long), p(0, y + h, -r), p(half, y, -long)]);
  face('top', [p(-half, y, long), p(half, y, long), p(0, y + h, r)]);
}

// The roof above the deck's top (height Y) over ±a × ±b; x runs across the width, z along the depth.
function roofShape(face, kind, a, b, Y, pitch, k) {
  const tan = Math.tan(pitch);
  if (kind === 'flat' || pitch < 1e-3) {
    face('top', [[-a, Y, -b], [a, Y, -b], [a, Y, b], [-a, Y, b]]);
  } else if (kind === 'shed') {
    const h = tan * 2 * a;
    face('top', [[-a, Y, -b], [-a, Y, b], [a, Y + h, b], [a, Y + h, -b]]);
    face('wall', [[a, Y, -b], [a, Y, b], [a, Y + h, b], [a, Y + h, -b]]);
    face('wall', [[-a, Y, -b], [a, Y, -b], [a, Y + h, -b]]);
    face('wall', [[-a, Y, b], [a, Y, b], [a, Y + h, b]]);
  } else if (kind === 'hip') {
    hip(face, a, b, Y, tan * Math.min(a, b));
  } else if (kind === 'mansard') {
    // Steep lower faces all round up to an inset outline, then a shallow hip over it.
    const H = tan * Math.min(a, b);
    const i = k.mansardWidth * 2 * Math.min(a, b);
    const hs = H * k.mansardHeight;
    const A = a - i;
    const B = b - i;
    const y = Y + hs;
    face('top', [[-a, Y, -b], [a, Y, -b], [A, y, -B], [-A, y, -B]]);
    face('top', [[-a, Y, b], [a, Y, b], [A, y, B], [-A, y, B]]);
    face('top', [[-a, Y, -b], [-a, Y, b], [-A, y, B], [-A, y, -B]]);
    face('top', [[a, Y, -b], [a, Y, b], [A, y, B], [A, y, -B]]);
    hip(face, A, B, y, H - hs);
  } else if (kind === 'gambrel') {
    // Two pitches across the width: a steep lower run, a shallower upper one, gable ends.
    const H = tan * a;
    const xk = a * (1 - k.gambrelWidth);
    const hk = H * k.gambrelHeight;
    for (const s of [-1, 1]) {
      face('top', [[s * a, Y, -b], [s * a, Y, b], [s * xk, Y + hk, b], [s * xk, Y + hk, -b]]);
      face('top', [[s * xk, Y + hk, -b], [s * xk, Y + hk, b], [0, Y + H, b], [0, Y + H, -b]]);
      face('wall', [[-a, Y, s * b], [-xk, Y + hk, s * b], [0, Y + H, s * b], [xk, Y + hk, s * b], [a, Y, s * b]]);
    }
  } else if (kind === 'dutch') {
    // A hip up to a share of the height, and a small gable (the gablet) on it, set back from the
    // hip's ends; the long faces run on at one pitch up to the ridge.
    const H = tan * a;
    const hh = H * k.dutchHeight;
    const xt = a - hh / tan;
    const zh = Math.max(b - k.dutchWidth * 2 * a, 0.05 * b);
    const zt = zh * k.dutchWaist;
    const y = Y + hh;
    for (const s of [-1, 1]) {
      face('top', [[s * a, Y, -b], [s * a, Y, b], [s * xt, y, zh], [s * xt, y, zt], [0, Y + H, zt], [0, Y + H, -zt], [s * xt, y, -zt], [s * xt, y, -zh]]);
      face('top', [[-a, Y, s * b], [a, Y, s * b], [xt, y, s * zh], [-xt, y, s * zh]]);
      if (zh - zt > 1e-9) face('top', [[-xt, y, s * zt], [xt, y, s * zt], [xt, y, s * zh], [-xt, y, s * zh]]);
      face('wall', [[-xt, y, s * zt], [xt, y, s * zt], [0, Y + H, s * zt]]);
    }
  } else {
    const h = tan * a;
    face('top', [[-a, Y, -b], [-a, Y, b], [0, Y + h, b], [0, Y + h, -b]]);
    face('top', [[a, Y, -b], [0, Y + h, -b], [0, Y + h, b], [a, Y, b]]);
    face('wall', [[-a, Y, -b], [a, Y, -b], [0, Y + h, -b]]);
    face('wall', [[-a, Y, b], [a, Y, b], [0, Y + h, b]]);
  }
}

// The dutch roof's upper faces run on past each gablet by the rake, as boards of the given
// thickness under the roof plane: one closed shell per board.
function dutchRakeBoards(a, b, Y, pitch, k) {
  if (!(k.dutchRake > 1e-6) || pitch < 1e-3) return [];
  const tan = Math.tan(pitch);
  const H = tan * a;
  const xt = a - (H * k.dutchHeight) / tan;
  const zt = Math.max(b - k.dutchWidth * 2 * a, 0.05 * b) * k.dutchWaist;
  const T = k.dutchRakeThickness;
  const y = (x) => Y + tan * (a - Math.abs(x));
  const boards = [];
  for (const s of [-1, 1]) {
    for (const side of [-1, 1]) {
      const z0 = s * zt;
      const z1 = s * (zt + k.dutchRake);
      const top = [[0, y(0), z0], [side * xt, y(xt), z0], [side * xt, y(xt), z1], [0, y(0), z1]];
      const bottom = top.map(([x, yy, z]) => [x, yy - T, z]);
      const centre = [side * xt / 2, (y(0) + y(xt)) / 2 - T / 2, (z0 + z1) / 2];
      const shell = createShell(centre);
      shell.face('edge', top);
      shell.face('edge', bottom);
      for (let i = 0; i < 4; i += 1) {
        const j = (i + 1) % 4;
        shell.face('edge', [top[i], top[j], bottom[j], bottom[i]]);
      }
      boards.push({ name: 'rake', triangles: shell.triangles });
    }
  }
  return boards;
}

const KINDS = new Set(['gable', 'hip', 'shed', 'gambrel', 'dutch', 'mansard', 'flat']);

/**
 * A segment's closed shells in its own frame (x across the width, z along the depth, y up from
 * its base): [{name: "walls" | "roof" | "rake", triangles: [{role, points}]}], each triangle wound
 * outward.
 */
/**
 * The measures a segment's solid is made from: its kind, pitch (radians), knee wall height `wh`,
 * deck thickness `t`, half sizes `w` × `d` of the walls and `a` × `b` of the roof body over the
 * overhang, the deck's top `Y`, and the shape ratios.
 */
export function roofSegmentMeasures(segment) {
  const W = Math.max(0.01, num(segment.width, 8));
  const D = Math.max(0.01, num(segment.depth, 6));
  const wh = Math.max(0, num(segment.wallHeight, 0.5));
  const o = Math.max(0, num(segment.overhang, 0.3));
  const pitch = (clamp(segment.pitch, 0, 85, 40) * Math.PI) / 180;
  const kind = KINDS.has(segment.roofType) ? segment.roofType : 'gable';
  // A flat roof without a deck would be a sheet, not a solid.
  const t = Math.max(kind === 'flat' || pitch < 1e-3 ? 0.01 : 0, num(segment.deckThickness, 0.1));
  const w = W / 2;
  const d = D / 2;
  return { kind, pitch, wh, t, w, d, a: w + o, b: d + o, Y: wh + t, shape: shapeOf(segment) };
}

export function roofSegmentShells(segment) {
  const { kind, pitch, wh, t, w, d, a, b, shape: k } = roofSegmentMeasures(segment);
  const shells = [];
  if (wh > 0) {
    const walls = createShell([0, wh / 2, 0]);
    const c = [[-w, -d], [w, -d], [w, d], [-w, d]];
    c.forEach(([x0, z0], i) => {
      const [x1, z1] = c[(i + 1) % 4];
      walls.face('wall', [[x0, 0, z0], [x1, 0, z1], [x1, wh, z1], [x0, wh, z0]]);
    });
    walls.face('wall', c.map(([x, z]) => [x, 0, z]));
    walls.face('wall', c.map(([x, z]) => [x, wh, z]));
    shells.push({ name: 'walls', triangles: walls.triangles });
  }
  const y0 = wh;
  const y1 = wh + t;
  const body = createShell([0, y0 + Math.min(0.001, t / 2 || 0.001), 0]);
  const rim = [[-a, -b], [a, -b], [a, b], [-a, b]];
  body.face('edge', rim.map(([x, z]) => [x, y0, z]));
  if (t > 0) {
    rim.forEach(([x0, z0], i) => {
      const [x1, z1] = rim[(i + 1) % 4];
      body.face('edge', [[x0, y0, z0], [x1, y0, z1], [x1, y1, z1], [x0, y1, z0]]);
    });
  }
  roofShape(body.face, kind, a, b, y1, pitch, k);
  shells.push({ name: 'roof', triangles: body.triangles });
  if (kind === 'dutch') shells.push(...dutchRakeBoards(a, b, y1, pitch, k));
  return trimShells(shells, segment.trim, a, b);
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
  const local = roofSegmentShells(segment).flatMap((shell) => shell.triangles);
  const positions = new Float32Array(local.length * 9);
  const normals = new Float32Array(local.length * 9);
  const roles = [];
  const rp = roof?.position ?? [0, 0, 0];
  const sp = segment.position ?? [0, 0, 0];
  const turn = (q, origin) => place(place(q, num(segment.rotation, 0), origin ? sp : [0, 0, 0]), num(roof?.rotation, 0), origin ? rp : [0, 0, 0]);
  local.forEach(({ role, points: [a, b, c] }, i) => {
    const u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
    const v = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
    const n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
    const len = Math.hypot(...n) || 1;
    const nw = turn(n.map((x) => x / len), false);
    [a, b, c].forEach((q, k) => {
      positions.set(turn(q, true), i * 9 + k * 3);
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
