// The 3D solid of walls: faces reach the mitred corners, bent walls follow their arc, openings
// go through the wall, and face bands stripe each side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calculateLevelMiters, getWallArcData, getWallCurveFrameAt } from '../src/geometry/walls.js';
import { wallOpenings } from '../src/geometry/open-forms.js';
import { buildWallSolid, wallFaceBands } from '../src/geometry/wall-solid.js';

const wall = (id, start, end, extra = {}) => ({ id, type: 'wall', start, end, thickness: 0.2, height: 2.5, ...extra });

function triangles(solid) {
  const out = [];
  for (let t = 0; t < solid.roles.length; t += 1) {
    const p = solid.positions.slice(t * 9, t * 9 + 9);
    const n = solid.normals.slice(t * 9, t * 9 + 3);
    out.push({ a: p.slice(0, 3), b: p.slice(3, 6), c: p.slice(6, 9), n, role: solid.roles[t] });
  }
  return out;
}

// The triangles a ray crosses, nearest first (Möller–Trumbore).
function hits(tris, origin, dir) {
  const sub = (p, q) => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];
  const cross = (p, q) => [p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]];
  const dot = (p, q) => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
  return tris.map((tri) => {
    const { a, b, c } = tri;
    const e1 = sub(b, a);
    const e2 = sub(c, a);
    const p = cross(dir, e2);
    const det = dot(e1, p);
    if (Math.abs(det) < 1e-12) return null;
    const s = sub(origin, a);
    const u = dot(s, p) / det;
    if (u < 0 || u > 1) return null;
    const q = cross(s, e1);
    const v = dot(dir, q) / det;
    const distance = dot(e2, q) / det;
    return v >= 0 && u + v <= 1 && distance > 0 ? { ...tri, distance } : null;
  }).filter(Boolean).sort((x, y) => x.distance - y.distance);
}

test('a right-angle corner: faces run to the shared mitre corners and the joint has no caps', () => {
  const walls = [wall('wall_a', [0, 0], [4, 0]), wall('wall_b', [0, 0], [0, 3])];
  const miters = calculateLevelMiters(walls);
  const a = triangles(buildWallSolid(walls[0], miters));
  const xs = (role) => a.filter((t) => t.role === role).flatMap((t) => [t.a[0], t.b[0], t.c[0]]);
  // Front (+z, interior) face starts at the inner corner, the back face at the outer corner.
  assert.equal(Math.min(...xs('interior')), 0.1);
  assert.equal(Math.min(...xs('exterior')), -0.1);
  assert.equal(a.filter((t) => t.role === 'startCap').length, 0, 'the joint is closed by the other wall');
  assert.equal(a.filter((t) => t.role === 'endCap').length, 2, 'the free end has its cap');
  // Looking down at the outer corner: both walls' tops meet there, so nothing is missing.
  const down = [0, -1, 0];
  const b = triangles(buildWallSolid(walls[1], miters));
  const topAt = (x, z) => hits([...a, ...b].filter((t) => t.role === 'topSurface'), [x, 5, z], down).length;
  assert.equal(topAt(-0.09, -0.05), 1);
  assert.equal(topAt(-0.05, -0.09), 1);
  assert.equal(topAt(0.05, -0.07), 1);
  assert.equal(topAt(-0.11, -0.11), 0);
  // Every face looks outward: the top's normals point up, the outer face's towards −z.
  assert.ok(a.filter((t) => t.role === 'topSurface').every((t) => t.n[1] > 0.99));
  assert.ok(a.filter((t) => t.role === 'exterior').every((t) => t.n[2] < -0.99));
});

test('a bent wall: both faces lie on the arc offset by half the thickness', () => {
  const w = wall('wall_c', [0, 0], [4, 0], { curveOffset: 1 });
  const arc = getWallArcData(w);
  const tris = triangles(buildWallSolid(w, calculateLevelMiters([w])));
  for (const [role, radius] of [['interior', arc.radius - 0.1], ['exterior', arc.radius + 0.1]]) {
    const face = tris.filter((t) => t.role === role);
    assert.ok(face.length >= 2 * 24, `${role} follows the arc in pieces`);
    for (const t of face) for (const p of [t.a, t.b, t.c]) assert.ok(Math.abs(Math.hypot(p[0] - arc.center[0], p[2] - arc.center[1]) - radius) < 1e-9);
  }
  // Lit as the arc: every corner's normal points along the radius, out of its own face.
  const solid = buildWallSolid(w, calculateLevelMiters([w]));
  solid.roles.forEach((role, t) => {
    if (role !== 'interior' && role !== 'exterior') return;
    for (let k = 0; k < 3; k += 1) {
      const i = t * 9 + k * 3;
      const radial = [solid.positions[i] - arc.center[0], solid.positions[i + 2] - arc.center[1]];
      const r = Math.hypot(...radial);
      const dot = (solid.normals[i] * radial[0] + solid.normals[i + 2] * radial[1]) / r;
      assert.ok(Math.abs(Math.abs(dot) - 1) < 1e-9 && Math.sign(dot) === (role === 'exterior' ? 1 : -1), `${role} normal ${dot}`);
    }
  });
  // The bulge at the middle is wall: a ray down through the arc's midpoint meets the top.
  const { point } = getWallCurveFrameAt(w, 0.51);
  const mid = [point[0], 5, point[1]];
  assert.equal(hits(tris.filter((t) => t.role === 'topSurface'), mid, [0, -1, 0]).length, 1);
});

test('openings go through the wall and have reveals; bands stripe the faces', () => {
  const cases = [
    {
      name: 'a window in a straight wall',
      wall: wall('wall_d', [0, 0], [4, 0]),
      hosted: [{ id: 'window_1', type: 'window', width: 1.2, height: 1, position: [2, 1.5, 0] }],
      through: [[2.03, 1.51], [1.45, 1.1]], solid: [[2.03, 0.37], [2.03, 2.21], [1.3, 1.51]],
    },
    {
      name: 'a door in a bent wall',
      wall: wall('wall_e', [0, 0], [4, 0], { curveOffset: 0.6 }),
      hosted: [{ id: 'door_1', type: 'door', width: 0.9, height: 2.1 }],
      through: [[null, 1]], solid: [[null, 2.3]],
    },
  ];
  for (const c of cases) {
    const openings = wallOpenings(c.wall, c.hosted);
    const tris = triangles(buildWallSolid(c.wall, calculateLevelMiters([c.wall]), { openings }));
    const arc = getWallArcData(c.wall);
    // A ray across the wall at (x, y); for the bent wall, at the middle of its arc.
    const across = ([x, y]) => (arc
      ? hits(tris, [arc.center[0], y, arc.center[1]], [0, 0, -Math.sign(arc.center[1]) || 1]).length
      : hits(tris, [x, y, 5], [0, 0, -1]).length);
    for (const p of c.through) assert.equal(across(p), 0, `${c.name}: open at ${p}`);
    for (const p of c.solid) assert.equal(across(p), 2, `${c.name}: both faces at ${p}`);
    assert.ok(tris.some((t) => Math.abs(t.n[1]) < 1e-9 && t.role === 'interior' && Math.abs(t.n[2]) < 0.999), `${c.name}: jambs across the thickness`);
  }

  const banded = wall('wall_f', [0, 0], [4, 0], { height: 3, faceBands: { enabled: true, count: 4, lowerHeight: 0.9, middleHeight: 0.6, upperHeight: 0.6 } });
  assert.deepEqual(wallFaceBands(banded).map((b) => [b.name, b.v1]), [['lower', 0.9], ['middle', 1.5], ['upper', 2.1], ['top', 3]]);
  assert.equal(wallFaceBands({ ...banded, faceBands: { enabled: false } }), null);
  assert.deepEqual(wallFaceBands({ ...banded, faceBands: { enabled: true } }).map((b) => b.name), ['lower', 'middle', 'upper']);
  const tris = triangles(buildWallSolid(banded, null));
  const roleAt = (y, z) => hits(tris, [2, y, z], [0, 0, z > 0 ? -1 : 1])[0]?.role;
  assert.deepEqual([0.4, 1.2, 1.8, 2.5].map((y) => roleAt(y, 5)), ['lowerInterior', 'middleInterior', 'upperInterior', 'topInterior']);
  assert.deepEqual([0.4, 2.5].map((y) => roleAt(y, -5)), ['lowerExterior', 'topExterior']);
});
