// The 3D solid of one wall, built on its plan footprint: both faces follow the centre line
// (straight or arc) between the mitred corners, openings are cut through with their reveals,
// and face bands split each side into horizontal stripes with their own surface slots.
// Output is a flat triangle list (x, y, z per corner) with a normal per corner (flat, but
// following the arc on bent faces) and one surface role per triangle, so the view can merge
// hundreds of walls into one geometry.
import { ShapeUtils, Vector2 } from 'three';
import {
  DEFAULT_WALL_HEIGHT, DEFAULT_WALL_THICKNESS, getWallCurveFrameAt, getWallCurveLength, isCurvedWall, pointToKey,
} from './walls.js';

export const BAND_NAMES = ['lower', 'middle', 'upper', 'top'];
const ARC_SEGMENTS = 24;
const EPS = 1e-6;

const capitalised = (side) => side[0].toUpperCase() + side.slice(1);

/** The side slots of a wall's two faces: +n ("front") and −n ("back"). */
export function wallSideRoles(wall) {
  return {
    front: wall.frontSide === 'exterior' ? 'exterior' : 'interior',
    back: wall.backSide === 'interior' ? 'interior' : 'exterior',
  };
}

/**
 * Horizontal bands of a wall face from the base up: [{ name, v0, v1 }], or none when bands are
 * off. The last band reaches the top of the wall; bands above the wall are dropped.
 */
export function wallFaceBands(wall, height = wall.height ?? DEFAULT_WALL_HEIGHT) {
  const fb = wall.faceBands;
  if (!fb?.enabled) return null;
  const count = Math.max(1, Math.min(4, Math.round(fb.count ?? 3)));
  if (count === 1) return null;
  const sizes = [fb.lowerHeight ?? 0.84, fb.middleHeight ?? 0.61, fb.upperHeight ?? 0.61];
  const bands = [];
  let v = 0;
  for (let i = 0; i < count && v < height - EPS; i += 1) {
    const top = i === count - 1 ? height : Math.min(height, v + Math.max(0, sizes[i]));
    if (top - v > EPS) bands.push({ name: BAND_NAMES[i], v0: v, v1: top });
    v = top;
  }
  return bands.length > 1 ? bands : null;
}

const bandRole = (bands, v, side) => {
  if (!bands) return side;
  const band = bands.find((b) => v >= b.v0 && v <= b.v1) ?? bands[bands.length - 1];
  return `${band.name}${capitalised(side)}`;
};

// Corners of the footprint at both ends, on both faces (as the footprint names them).
function endCorners(wall, miters, h) {
  const startKey = pointToKey(wall.start);
  const endKey = pointToKey(wall.end);
  const atStart = miters?.junctionData.get(startKey)?.get(wall.id);
  const atEnd = miters?.junctionData.get(endKey)?.get(wall.id);
  const s = getWallCurveFrameAt(wall, 0);
  const e = getWallCurveFrameAt(wall, 1);
  const off = (f, k) => [f.point[0] + f.normal[0] * h * k, f.point[1] + f.normal[1] * h * k];
  return {
    front: { start: atStart?.left ?? off(s, 1), end: atEnd?.right ?? off(e, 1) },
    back: { start: atStart?.right ?? off(s, -1), end: atEnd?.left ?? off(e, -1) },
    startJoined: Boolean(atStart?.left && atStart?.right),
    endJoined: Boolean(atEnd?.left && atEnd?.right),
    startIsJunction: Boolean(miters?.junctionData.has(startKey)),
    endIsJunction: Boolean(miters?.junctionData.has(endKey)),
  };
}

function createWriter() {
  const positions = [];
  const normals = [];
  const roles = [];
  // `smooth` gives the corners' own normals (a bent face is lit as the arc, not in facets).
  const tri = (a, b, c, outward, role, smooth = null) => {
    const ux = b[0] - a[0]; const uy = b[1] - a[1]; const uz = b[2] - a[2];
    const vx = c[0] - a[0]; const vy = c[1] - a[1]; const vz = c[2] - a[2];
    let nx = uy * vz - uz * vy; let ny = uz * vx - ux * vz; let nz = ux * vy - uy * vx;
    const len = Math.hypot(nx, ny, nz);
    if (len < 1e-12) return;
    let n = smooth ?? [[nx / len, ny / len, nz / len], [nx / len, ny / len, nz / len], [nx / len, ny / len, nz / len]];
    // Wound so that the face looks the way it faces.
    if (nx * outward[0] + ny * outward[1] + nz * outward[2] < 0) {
      [b, c] = [c, b];
      n = smooth ? [n[0], n[2], n[1]] : n.map(([x, y, z]) => [-x, -y, -z]);
    }
    positions.push(...a, ...b, ...c);
    for (const v of n) normals.push(...v);
    roles.push(role);
  };
  const quad = (a, b, c, d, outward, role, smooth = null) => {
    tri(a, b, c, outward, role, smooth && [smooth[0], smooth[1], smooth[2]]);
    tri(a, c, d, outward, role, smooth && [smooth[0], smooth[2], smooth[3]]);
  };
  return { tri, quad, positions, normals, roles, reveals: [0, 0] };
}

/**
 * Triangles of one wall. `miters` is the level's `calculateLevelMiters` result; `openings` the
 * wall's `wallOpenings` (u along the centre line from the start, v up from the base).
 */
export function buildWallSolid(wall, miters, { openings = [], height = wall.height ?? DEFAULT_WALL_HEIGHT, base = 0 } = {}) {
  const out = createWriter();
  const length = getWallCurveLength(wall);
  if (!(length > 1e-9) || !(height > 0)) return out;
  const h = (wall.thickness ?? DEFAULT_WALL_THICKNESS) / 2;
  const curved = isCurvedWall(wall);
  const corners = endCorners(wall, miters, h);
  const roles = wallSideRoles(wall);
  const bands = wallFaceBands(wall, height);
  const top = base + height;
  const frameAt = (u) => getWallCurveFrameAt(wall, Math.max(0, Math.min(1, u / length)));
  const dir = getWallCurveFrameAt(wall, 0).tangent;

  // Plan point of a face (k = +1 front, −1 back) at centre-line distance u. A straight face is a
  // line through its mitred corners; a bent face follows the arc and ends on its corners.
  const faceRange = (k) => {
    const c = k > 0 ? corners.front : corners.back;
    if (curved) return [0, length];
    const along = (p) => (p[0] - wall.start[0]) * dir[0] + (p[1] - wall.start[1]) * dir[1];
    return [along(c.start), along(c.end)];
  };
  const facePoint = (k, u) => {
    const c = k > 0 ? corners.front : corners.back;
    if (curved) {
      if (u <= EPS) return c.start;
      if (u >= length - EPS) return c.end;
    }
    const f = curved ? frameAt(u) : { point: [wall.start[0] + dir[0] * u, wall.start[1] + dir[1] * u], normal: [-dir[1], dir[0]] };
    return [f.point[0] + f.normal[0] * h * k, f.point[1] + f.normal[1] * h * k];
  };
  const normalAt = (u) => (curved ? frameAt(u).normal : [-dir[1], dir[0]]);
  const tangentAt = (u) => (curved ? frameAt(u).tangent : dir);
  const at = (p, y) => [p[0], y, p[1]];
  const arcBreaks = curved ? Array.from({ length: ARC_SEGMENTS + 1 }, (_, i) => (length * i) / ARC_SEGMENTS) : [];

  // Faces, cut around the openings and split into bands.
  for (const k of [1, -1]) {
    const [ua, ub] = faceRange(k);
    if (ub - ua <= EPS) continue;
    const side = k > 0 ? roles.front : roles.back;
    const us = [ua, ub, ...arcBreaks, ...openings.flatMap((o) => [o.u0, o.u1])]
      .filter((u) => u >= ua - EPS && u <= ub + EPS).sort((a, b) => a - b);
    for (let i = 1; i < us.length; i += 1) {
      const u0 = us[i - 1];
      const u1 = us[i];
      if (u1 - u0 <= EPS) continue;
      const um = (u0 + u1) / 2;
      const cut = openings.filter((o) => o.u0 < um && o.u1 > um);
      const vs = [...new Set([0, height, ...(bands ?? []).map((b) => b.v1), ...cut.flatMap((o) => [o.v0, o.v1])])]
        .filter((v) => v >= 0 && v <= height).sort((a, b) => a - b);
      const p0 = facePoint(k, u0);
      const p1 = facePoint(k, u1);
      const n = normalAt(um);
      const outward = [n[0] * k, 0, n[1] * k];
      const n0 = normalAt(u0);
      const n1 = normalAt(u1);
      const smooth = curved ? [[n0[0] * k, 0, n0[1] * k], [n1[0] * k, 0, n1[1] * k], [n1[0] * k, 0, n1[1] * k], [n0[0] * k, 0, n0[1] * k]] : null;
      for (let j = 1; j < vs.length; j += 1) {
        const v0 = vs[j - 1];
        const v1 = vs[j];
        const vm = (v0 + v1) / 2;
        if (v1 - v0 <= EPS || cut.some((o) => o.v0 < vm && o.v1 > vm)) continue;
        out.quad(at(p0, base + v0), at(p1, base + v0), at(p1, base + v1), at(p0, base + v1), outward, bandRole(bands, vm, side), smooth);
      }
    }
  }

  // Reveals: jambs, heads and sills across the thickness (kept as one run of triangles, which
  // carry their slot themselves: their normals say nothing about the face they belong to).
  const revealsFrom = out.roles.length;
  for (const o of openings) {
    for (const [u, sign] of [[o.u0, 1], [o.u1, -1]]) {
      if (u <= EPS || u >= length - EPS) continue;
      const t = tangentAt(u);
      const a = facePoint(1, u);
      const b = facePoint(-1, u);
      out.quad(at(a, base + o.v0), at(b, base + o.v0), at(b, base + o.v1), at(a, base + o.v1), [t[0] * sign, 0, t[1] * sign], roles.front);
    }
    const us = [o.u0, o.u1, ...arcBreaks.filter((u) => u > o.u0 && u < o.u1)].sort((a, b) => a - b);
    for (let i = 1; i < us.length; i += 1) {
      const a0 = facePoint(1, us[i - 1]);
      const a1 = facePoint(1, us[i]);
      const b0 = facePoint(-1, us[i - 1]);
      const b1 = facePoint(-1, us[i]);
      if (o.v1 < height - EPS) out.quad(at(a0, base + o.v1), at(a1, base + o.v1), at(b1, base + o.v1), at(b0, base + o.v1), [0, -1, 0], roles.front);
      if (o.v0 > EPS) out.quad(at(a0, base + o.v0), at(a1, base + o.v0), at(b1, base + o.v0), at(b0, base + o.v0), [0, 1, 0], roles.front);
    }
  }

  out.reveals = [revealsFrom, out.roles.length];

  // Top and bottom: the footprint outline as the faces run, with the junction points in the caps.
  const frontLine = [];
  const backLine = [];
  const planBreaks = curved ? arcBreaks : [];
  for (const k of [1, -1]) {
    const [ua, ub] = faceRange(k);
    const line = k > 0 ? frontLine : backLine;
    line.push(facePoint(k, ua));
    for (const u of planBreaks) if (u > ua + EPS && u < ub - EPS) line.push(facePoint(k, u));
    line.push(facePoint(k, ub));
  }
  const outline = [
    ...backLine,
    ...(corners.endIsJunction ? [wall.end] : []),
    ...frontLine.slice().reverse(),
    ...(corners.startIsJunction ? [wall.start] : []),
  ];
  const contour = outline.map(([x, z]) => new Vector2(x, z));
  for (const [a, b, c] of ShapeUtils.triangulateShape(contour, [])) {
    out.tri(at(outline[a], top), at(outline[b], top), at(outline[c], top), [0, 1, 0], 'topSurface');
    out.tri(at(outline[a], base), at(outline[b], base), at(outline[c], base), [0, -1, 0], 'bottomSurface');
  }

  // End caps, unless a neighbour closes them.
  const cap = (points, outward, role) => {
    for (let i = 1; i < points.length; i += 1) {
      out.quad(at(points[i - 1], base), at(points[i], base), at(points[i], top), at(points[i - 1], top), outward, role);
    }
  };
  const t0 = tangentAt(0);
  const t1 = tangentAt(length);
  if (!corners.startJoined) cap([corners.front.start, ...(corners.startIsJunction ? [wall.start] : []), corners.back.start], [-t0[0], 0, -t0[1]], 'startCap');
  if (!corners.endJoined) cap([corners.back.end, ...(corners.endIsJunction ? [wall.end] : []), corners.front.end], [t1[0], 0, t1[1]], 'endCap');
  return out;
}
