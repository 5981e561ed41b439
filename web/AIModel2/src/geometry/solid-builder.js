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

export function createSolidBuilder() {
  // Triangles go straight into growing typed arrays: a storey can hold tens of thousands.
  let positions = new Float32Array(9 * 256);
  let normals = new Float32Array(9 * 256);
  const triangleRoles = [];
  const grow = () => {
    const bigger = (a) => { const b = new Float32Array(a.length * 2); b.set(a); return b; };
    positions = bigger(positions);
    normals = bigger(normals);
  };
  // Zero-area triangles (a wedge narrowed to a point) carry nothing.
  const tri = (role, a, b, c, inside) => {
    const ux = b[0] - a[0]; const uy = b[1] - a[1]; const uz = b[2] - a[2];
    const vx = c[0] - a[0]; const vy = c[1] - a[1]; const vz = c[2] - a[2];
    let nx = uy * vz - uz * vy;
    let ny = uz * vx - ux * vz;
    let nz = ux * vy - uy * vx;
    const len = Math.sqrt(nx * nx + ny * ny + nz * nz);
    if (len < 1e-12) return;
    nx /= len; ny /= len; nz /= len;
    const ox = (a[0] + b[0] + c[0]) / 3 - inside[0];
    const oy = (a[1] + b[1] + c[1]) / 3 - inside[1];
    const oz = (a[2] + b[2] + c[2]) / 3 - inside[2];
    const flip = nx * ox + ny * oy + nz * oz < 0;
    const t = triangleRoles.length;
    if ((t + 1) * 9 > positions.length) grow();
    const at = t * 9;
    const p = flip ? c : b;
    const q = flip ? b : c;
    positions[at] = a[0]; positions[at + 1] = a[1]; positions[at + 2] = a[2];
    positions[at + 3] = p[0]; positions[at + 4] = p[1]; positions[at + 5] = p[2];
    positions[at + 6] = q[0]; positions[at + 7] = q[1]; positions[at + 8] = q[2];
    if (flip) { nx = -nx; ny = -ny; nz = -nz; }
    for (let k = 0; k < 9; k += 3) { normals[at + k] = nx; normals[at + k + 1] = ny; normals[at + k + 2] = nz; }
    triangleRoles.push(role);
  };
  const face = (role, ring, inside) => {
    for (let i = 1; i + 1 < ring.length; i += 1) tri(role, ring[0], ring[i], ring[i + 1], inside);
  };
  const roleOf = (roles, name) => (typeof roles === 'string' ? roles : roles[name] ?? roles.side);

  const builder = {
    get count() {
      return triangleRoles.length;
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
      const n = triangleRoles.length * 9;
      const out = positions.slice(0, n);
      const nrm = normals.slice(0, n);
      const c = Math.cos(turn);
      const s = Math.sin(turn);
      // As makeRotationY(turn), then the move.
      for (let i = 0; i < n; i += 3) {
        const x = out[i];
        const z = out[i + 2];
        const nx = nrm[i];
        const nz = nrm[i + 2];
        out[i] = origin[0] + x * c + z * s;
        out[i + 1] += origin[1];
        out[i + 2] = origin[2] - x * s + z * c;
        nrm[i] = nx * c + nz * s;
        nrm[i + 2] = -nx * s + nz * c;
      }
      return { positions: out, normals: nrm, roles: [...triangleRoles] };
    },
  };
  return builder;
}

export const EMPTY_SOLID = Object.freeze({ positions: new Float32Array(0), normals: new Float32Array(0), roles: Object.freeze([]) });

export const finiteOr = (v, d) => (Number.isFinite(v) ? v : d);
export const clamp = (v, lo, hi, d) => Math.min(hi, Math.max(lo, finiteOr(v, d)));
