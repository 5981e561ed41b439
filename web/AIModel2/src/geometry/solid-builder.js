// Plain triangles of convex pieces (boxes, wedges, beams, prisms, pyramids), each triangle with a
// surface role and wound to face away from its piece's centre, so the pieces need no care about
// corner order. The result has the shape of the roof solid: {positions, normals, roles}.

const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const cross = (u, v) => [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
const centroid = (points) => {
  const c = [0, 0, 0];
  for (const p of points) for (let k = 0; k < 3; k += 1) c[k] += p[k] / points.length;
  return c;
};

/** A point of a frame turned by `turn` about the vertical and moved to `origin` (as makeRotationY). */
export function placePoint([x, y, z], turn, [ox, oy, oz]) {
  const c = Math.cos(turn);
  const s = Math.sin(turn);
  return [ox + x * c + z * s, oy + y, oz - x * s + z * c];
}

export function createSolidBuilder() {
  const triangles = [];
  // Zero-area triangles (a wedge narrowed to a point) carry nothing.
  const tri = (role, a, b, c, inside) => {
    let n = cross(sub(b, a), sub(c, a));
    const len = Math.hypot(...n);
    if (len < 1e-12) return;
    n = n.map((x) => x / len);
    const out = sub(centroid([a, b, c]), inside);
    if (n[0] * out[0] + n[1] * out[1] + n[2] * out[2] < 0) triangles.push({ role, points: [a, c, b], normal: n.map((x) => -x) });
    else triangles.push({ role, points: [a, b, c], normal: n });
  };
  const face = (role, ring, inside) => {
    for (let i = 1; i + 1 < ring.length; i += 1) tri(role, ring[0], ring[i], ring[i + 1], inside);
  };
  const roleOf = (roles, name) => (typeof roles === 'string' ? roles : roles[name] ?? roles.side);

  const builder = {
    get count() {
      return triangles.length;
    },
    /**
     * A convex piece from its bottom ring and its top ring (same length, corresponding corners).
     * `roles` is one role, or {top, bottom, side} by face.
     */
    hull(roles, bottom, top) {
      const inside = centroid([...bottom, ...top]);
      face(roleOf(roles, 'bottom'), bottom, inside);
      face(roleOf(roles, 'top'), top, inside);
      for (let i = 0; i < bottom.length; i += 1) {
        const j = (i + 1) % bottom.length;
        face(roleOf(roles, 'side'), [bottom[i], bottom[j], top[j], top[i]], inside);
      }
      return builder;
    },
    /** An upright box from its plan corners (x, z) between two heights. */
    block(roles, plan, y0, y1) {
      if (!(y1 - y0 > 1e-6)) return builder;
      return builder.hull(roles, plan.map(([x, z]) => [x, y0, z]), plan.map(([x, z]) => [x, y1, z]));
    },
    /** An axis-aligned box from its two corners. */
    box(roles, min, max) {
      if (!(max[0] - min[0] > 1e-6 && max[1] - min[1] > 1e-6 && max[2] - min[2] > 1e-6)) return builder;
      return builder.block(roles, [[min[0], min[2]], [max[0], min[2]], [max[0], max[2]], [min[0], max[2]]], min[1], max[1]);
    },
    /** A bar of square section `size` from a to b (a rail, a stringer edge). */
    beam(role, a, b, size) {
      const d = sub(b, a);
      const len = Math.hypot(...d);
      if (len < 1e-6) return builder;
      const axis = d.map((x) => x / len);
      // Any direction across the bar, then the one across both.
      const helper = Math.abs(axis[1]) < 0.9 ? [0, 1, 0] : [1, 0, 0];
      let u = cross(axis, helper);
      u = u.map((x) => (x / Math.hypot(...u)) * (size / 2));
      const v = cross(axis, u).map((x) => x);
      const corners = (p) => [[1, 1], [-1, 1], [-1, -1], [1, -1]].map(([i, j]) => [p[0] + i * u[0] + j * v[0], p[1] + i * u[1] + j * v[1], p[2] + i * u[2] + j * v[2]]);
      return builder.hull(role, corners(a), corners(b));
    },
    /** An upright prism over a regular polygon of `sides` corners (a round shaft as flat faces). */
    prism(roles, [cx, cz], radius, y0, y1, sides = 16) {
      if (!(radius > 1e-6)) return builder;
      const plan = Array.from({ length: sides }, (_, i) => {
        const a = (i / sides) * Math.PI * 2;
        return [cx + radius * Math.cos(a), cz + radius * Math.sin(a)];
      });
      return builder.block(roles, plan, y0, y1);
    },
    /** A pyramid over a plan ring at height y0 with its apex above the ring's centre. */
    pyramid(role, plan, y0, apexY) {
      const base = plan.map(([x, z]) => [x, y0, z]);
      const c = centroid(base);
      const apex = [c[0], apexY, c[2]];
      const inside = centroid([...base, apex]);
      face(role, base, inside);
      for (let i = 0; i < base.length; i += 1) tri(role, base[i], base[(i + 1) % base.length], apex, inside);
      return builder;
    },
    /** Every triangle turned and moved into the parent frame: {positions, normals, roles}. */
    solid(turn = 0, origin = [0, 0, 0]) {
      const positions = new Float32Array(triangles.length * 9);
      const normals = new Float32Array(triangles.length * 9);
      const roles = [];
      triangles.forEach(({ role, points, normal }, i) => {
        const nw = placePoint(normal, turn, [0, 0, 0]);
        points.forEach((p, k) => {
          positions.set(placePoint(p, turn, origin), i * 9 + k * 3);
          normals.set(nw, i * 9 + k * 3);
        });
        roles.push(role);
      });
      return { positions, normals, roles };
    },
  };
  return builder;
}

export const EMPTY_SOLID = Object.freeze({ positions: new Float32Array(0), normals: new Float32Array(0), roles: Object.freeze([]) });

/** Several solids as one, in order. */
export function joinSolids(solids) {
  const list = solids.filter((s) => s?.roles.length);
  const count = list.reduce((n, s) => n + s.roles.length, 0);
  const positions = new Float32Array(count * 9);
  const normals = new Float32Array(count * 9);
  const roles = [];
  let at = 0;
  for (const s of list) {
    positions.set(s.positions, at * 9);
    normals.set(s.normals, at * 9);
    roles.push(...s.roles);
    at += s.roles.length;
  }
  return { positions, normals, roles };
}

export const finiteOr = (v, d) => (Number.isFinite(v) ? v : d);
export const clamp = (v, lo, hi, d) => Math.min(hi, Math.max(lo, finiteOr(v, d)));
