// Stairs, fences, columns and shelves as solids: steps and their rise and run, how segments
// chain, the winding stairs' sweep, where fence posts stand, the boards of a shelf, and inputs
// that make nothing rather than fail.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildStairSolid, MAX_STEPS, stairLayout, stairSegmentChain, stepSupports, SPIRAL_COLUMN_RADIUS } from '../src/geometry/stair-solid.js';
import { buildFenceSolid, fenceHeights, fenceLayout } from '../src/geometry/fence-solid.js';
import { MAX_CURVE_SAMPLES, MAX_SAMPLES_PER_PIECE, neighbourTangents, sampleFenceCurve } from '../src/geometry/fence-curve.js';
import { buildColumnSolid, buildShelfSolid, columnPieces, shelfBoards } from '../src/geometry/column-shelf-solid.js';
import { partSolid } from '../src/geometry/part-solids.js';
import { stairOpening } from '../src/geometry/shaft-holes.js';
import { solidBounds } from './scene-fixtures.mjs';

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;
const nearAll = (a, b, eps = 1e-6) => a.length === b.length && a.every((x, i) => near(x, b[i], eps));

// A stair with its segments as one node map.
function stairOf(segments, fields = {}) {
  const nodes = {};
  const stair = { id: 'stair_1', type: 'stair', parentId: 'level_1', position: [0, 0, 0], rotation: 0, children: [], ...fields };
  segments.forEach((s, i) => {
    const id = `sseg_${i + 1}`;
    nodes[id] = { id, type: 'stair-segment', parentId: stair.id, segmentType: 'stair', width: 1, length: 3, height: 2.5, stepCount: 10, attachmentSide: 'front', fillToFloor: true, thickness: 0.25, ...s };
    stair.children.push(id);
  });
  nodes[stair.id] = stair;
  return { nodes, stair };
}

// Every triangle faces away from the inside: its normal agrees with its winding and has unit length.
function assertWellFormed(solid, name) {
  assert.equal(solid.positions.length, solid.roles.length * 9, name);
  for (let t = 0; t < solid.roles.length; t += 1) {
    const p = solid.positions.subarray(t * 9, t * 9 + 9);
    const u = [p[3] - p[0], p[4] - p[1], p[5] - p[2]];
    const v = [p[6] - p[0], p[7] - p[1], p[8] - p[2]];
    const c = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
    const n = solid.normals.subarray(t * 9, t * 9 + 3);
    assert.ok(c[0] * n[0] + c[1] * n[1] + c[2] * n[2] > 0 && near(Math.hypot(...n), 1, 1e-5), `${name}: triangle ${t}`);
  }
}

test('a straight flight: equal steps of height ÷ count and length ÷ count, solid to the floor or a slab', () => {
  const cases = [
    ['defaults', {}, { n: 10, rise: 0.25, run: 0.3, bottoms: [0, 0] }],
    ['eight steps of a 2 m flight', { stepCount: 8, height: 2, length: 2.4 }, { n: 8, rise: 0.25, run: 0.3, bottoms: [0, 0] }],
    ['a slab under the steps', { fillToFloor: false, thickness: 0.2 }, { n: 10, rise: 0.25, run: 0.3, bottoms: [0, 0.05] }],
    ['a fractional count rounds', { stepCount: 4.6, height: 1, length: 1 }, { n: 5, rise: 0.2, run: 0.2, bottoms: [0, 0] }],
    ['no count: the least is one step', { stepCount: 0, height: 0.5, length: 0.4 }, { n: 1, rise: 0.5, run: 0.4, bottoms: [0, 0] }],
  ];
  for (const [name, fields, want] of cases) {
    const { nodes, stair } = stairOf([fields]);
    const [flight] = stairLayout(nodes, stair).flights;
    assert.equal(flight.steps.length, want.n, name);
    flight.steps.forEach((s, i) => {
      assert.ok(near(s.top, want.rise * (i + 1)) && near(s.to - s.from, want.run) && near(s.from, want.run * i), `${name}: step ${i}`);
    });
    assert.ok(near(flight.steps[0].bottom, want.bottoms[0]) && near(flight.steps[Math.min(1, want.n - 1)].bottom, want.bottoms[1]), `${name}: bottoms`);
  }
});

test('segments chain from the end of the one before: on ahead, or turned to the left or right', () => {
  // A 1 m wide, 3 m flight up +z, then a 1.2 m wide segment 2 m long.
  const cases = [
    ['front', 'front', { origin: [0, 3], heading: [0, 1] }],
    ['left: on the +x side edge, flush with the far end', 'left', { origin: [0.5, 2.4], heading: [1, 0] }],
    ['right: on the −x side edge', 'right', { origin: [-0.5, 2.4], heading: [-1, 0] }],
  ];
  for (const [name, side, want] of cases) {
    const { nodes, stair } = stairOf([{}, { attachmentSide: side, width: 1.2, length: 2, height: 1, stepCount: 4 }]);
    const [first, second] = stairLayout(nodes, stair).flights;
    assert.ok(nearAll(first.origin, [0, 0]) && nearAll(first.heading, [0, 1]), name);
    assert.ok(nearAll(second.origin, want.origin) && nearAll(second.heading, want.heading), `${name}: ${second.origin} ${second.heading}`);
    assert.ok(near(second.base, 2.5) && near(second.steps.at(-1).top, 3.5), `${name}: climbs on from the first flight's top`);
  }
  // A landing between two flights rises nothing; the flight after it goes on from its height.
  const { nodes, stair } = stairOf([{ height: 1.5, stepCount: 6 }, { segmentType: 'landing', length: 1, fillToFloor: false, thickness: 0.2 }, { attachmentSide: 'left', height: 1.5, stepCount: 6 }]);
  const [, landing, last] = stairLayout(nodes, stair).flights;
  assert.deepEqual([landing.kind, landing.steps.length], ['landing', 1]);
  assert.ok(near(landing.steps[0].top, 1.5) && near(landing.steps[0].bottom, 1.3));
  assert.ok(nearAll(last.origin, [0.5, 3.5]) && near(last.steps.at(-1).top, 3));
  // The floor opening is cut over the same chain.
  const opened = stairOpening(nodes, { ...stair, slabOpeningMode: 'destination' });
  const xs = opened.map((p) => p[0]);
  const zs = opened.map((p) => p[1]);
  assert.ok(nearAll([Math.min(...xs), Math.max(...xs), Math.min(...zs), Math.max(...zs)], [-0.5, 3.5, 0, 4]), 'the opening covers the three segments');
});

test('a straight stair turns and moves with its position and rotation; treads face up', () => {
  const { nodes, stair } = stairOf([{ stepCount: 5, height: 1, length: 1.5 }], { position: [2, 0.1, -1], rotation: Math.PI / 2 });
  const solid = buildStairSolid(nodes, stair);
  assertWellFormed(solid, 'turned stair');
  const b = solidBounds(solid);
  // The run goes along +x once turned a quarter (three.js turns +z towards +x).
  assert.ok(nearAll(b.min, [2, 0.1, -1.5], 1e-5) && nearAll(b.max, [3.5, 1.1, -0.5], 1e-5), `${b.min} ${b.max}`);
  const treads = solid.roles.filter((r) => r === 'tread').length;
  assert.equal(treads, 5 * 2, 'one tread face (two triangles) per step');
  for (let t = 0; t < solid.roles.length; t += 1) {
    if (solid.roles[t] === 'tread') assert.ok(near(solid.normals[t * 9 + 1], 1, 1e-6));
  }
  assert.deepEqual([...new Set(solid.roles)].sort(), ['side', 'tread']);
  const railed = buildStairSolid(nodes, { ...stair, railingMode: 'both' });
  assert.ok(railed.roles.includes('railing'));
  const top = solidBounds(railed).max[1];
  assert.ok(top > 1.1 + 0.92 && top < 1.1 + 0.92 + 0.05, `the rail stands at the railing height over the top step: ${top}`);
});

test('curved and spiral stairs climb their rise over the sweep', () => {
  const cases = [
    ['curved, its own rise', { stairType: 'curved', stepCount: 12, totalRise: 3, sweepAngle: Math.PI }, 2.5, { n: 12, rise: 3, sweep: Math.PI, r0: 0.9, r1: 1.9 }],
    ['curved, the level height', { stairType: 'curved', stepCount: 10 }, 2.8, { n: 10, rise: 2.8, sweep: Math.PI / 2, r0: 0.9, r1: 1.9 }],
    ['spiral: treads reach in to the column', { stairType: 'spiral', stepCount: 16, totalRise: 2.8, sweepAngle: 2 * Math.PI, innerRadius: 0.2, width: 0.8 }, 2.5, { n: 16, rise: 2.8, sweep: 2 * Math.PI, r0: SPIRAL_COLUMN_RADIUS, r1: 1 }],
  ];
  for (const [name, fields, levelHeight, want] of cases) {
    const layout = stairLayout({}, { id: 's', type: 'stair', ...fields }, { levelHeight });
    assert.equal(layout.steps.length, want.n, name);
    assert.ok(near(layout.rise, want.rise) && near(layout.sweep, want.sweep) && near(layout.r0, want.r0) && near(layout.r1, want.r1), name);
    assert.ok(near(layout.steps[0].a0, 0) && near(layout.steps.at(-1).a1, want.sweep) && near(layout.steps.at(-1).top, want.rise), `${name}: last step`);
    layout.steps.forEach((s, i) => assert.ok(near(s.a1 - s.a0, want.sweep / want.n) && near(s.top, (want.rise / want.n) * (i + 1)), `${name}: step ${i}`));
  }
  const spiral = { id: 's', type: 'stair', stairType: 'spiral', stepCount: 8, totalRise: 2, sweepAngle: Math.PI, topLandingMode: 'integrated', topLandingDepth: 0.7 };
  const layout = stairLayout({}, spiral);
  assert.ok(layout.column && near(layout.column.height, 2));
  assert.ok(layout.landing && near(layout.landing.top, 2) && near(layout.landing.depth, 0.7));
  assert.equal(stairLayout({}, { ...spiral, showCenterColumn: false }).column, null);
  const solid = buildStairSolid({}, spiral);
  assertWellFormed(solid, 'spiral');
  // At the end of a half turn (on −x) the landing runs on along the tangent, towards −z.
  const b = solidBounds(solid);
  assert.ok(near(b.min[2], -0.7, 1e-5) && near(b.min[0], -1.9, 1e-5) && near(b.max[2], 1.9, 1e-2), `${b.min} ${b.max}`);
});

test('step supports: under treads that stop short of the floor, only with the flag, bounded per flight', () => {
  const open = { fillToFloor: false, thickness: 0.1 };
  const flight = (fields = {}) => ({ ...open, ...fields });
  const cases = [
    ['an open flight: two stringers', [flight()], { showStepSupports: true }, { stringer: 2 }],
    ['the flag off', [flight()], { showStepSupports: false }, {}],
    ['no flag', [flight()], {}, {}],
    ['filled to the floor', [{ fillToFloor: true }], { showStepSupports: true }, {}],
    ['an open flight, a landing, another flight', [flight({ height: 1.25, stepCount: 5 }), { segmentType: 'landing', length: 1, fillToFloor: false }, flight({ height: 1.25, stepCount: 5 })], { showStepSupports: true }, { stringer: 4 }],
    ['one thick step: nothing to hold up', [flight({ stepCount: 1, height: 0.2, thickness: 0.3 })], { showStepSupports: true }, {}],
    ['a curved run: two stringers of a board a step', [], { showStepSupports: true, stairType: 'curved', stepCount: 12, fillToFloor: false, thickness: 0.1 }, { stringer: 24 }],
    ['a curved run filled to the floor', [], { showStepSupports: true, stairType: 'curved', stepCount: 12 }, {}],
    ['a spiral: a bracket a tread', [], { showStepSupports: true, stairType: 'spiral', stepCount: 14 }, { bracket: 14 }],
    ['a spiral of absurd count stays bounded', [], { showStepSupports: true, stairType: 'spiral', stepCount: 1e7 }, { bracket: MAX_STEPS }],
    ['a curved run of absurd count stays bounded', [], { showStepSupports: true, stairType: 'curved', stepCount: 1e7, fillToFloor: false, thickness: 0.01 }, { stringer: 2 * MAX_STEPS }],
  ];
  for (const [name, segments, fields, want] of cases) {
    const { nodes, stair } = stairOf(segments, fields);
    const layout = stairLayout(nodes, stair, { levelHeight: 2.5 });
    const supports = stepSupports(layout, stair);
    const count = {};
    for (const s of supports) count[s.kind] = (count[s.kind] ?? 0) + 1;
    assert.deepEqual(count, want, name);
    // Each hangs under the treads above it: never over a tread's top, never under the floor.
    const treadTop = layout.type === 'straight' ? Math.max(...layout.flights.flatMap((f) => f.steps.map((s) => s.top))) : layout.rise;
    for (const s of supports) {
      assert.ok(s.from[1] >= -1e-9 && Math.max(s.from[1], s.to[1]) < treadTop - 1e-6, `${name}: ${s.from} ${s.to}`);
    }
    const solid = buildStairSolid(nodes, stair, { levelHeight: 2.5 });
    const without = buildStairSolid(nodes, { ...stair, showStepSupports: false }, { levelHeight: 2.5 });
    assert.equal(solid.roles.length > without.roles.length, supports.length > 0, `${name}: drawn`);
    if (supports.length) assertWellFormed(solid, name);
  }
  // A stringer runs from the flight's foot to its top end, under its last tread.
  const { nodes, stair } = stairOf([flight({ width: 1.2 })], { showStepSupports: true });
  const [left, right] = stepSupports(stairLayout(nodes, stair), stair);
  assert.ok(nearAll(left.from, [0.5, 0, 0]) && nearAll(right.from, [-0.5, 0, 0]), `${left.from} ${right.from}`);
  assert.ok(nearAll(left.to, [0.5, 2.5 - 0.25 - 0.1, 3]), `${left.to}`);
  const b = solidBounds(buildStairSolid(nodes, stair));
  assert.ok(b.min[1] >= -1e-9, 'nothing under the floor');
});

test('fence posts: every corner, and each piece split into intervals no longer than the spacing', () => {
  const cases = [
    ['6 m straight, 2 m spacing', { start: [0, 0], end: [6, 0], postSpacing: 2 }, { posts: 4, spacing: 2, length: 6 }],
    ['5 m straight: four intervals of 1.25 m', { start: [0, 0], end: [5, 0], postSpacing: 1.5 }, { posts: 5, spacing: 1.25, length: 5 }],
    ['shorter than the spacing: two posts', { start: [0, 0], end: [0, 1], postSpacing: 2 }, { posts: 2, spacing: 1, length: 1 }],
    ['a path: 4 m then 3 m', { start: [9, 9], end: [9, 9], path: [[0, 0], [4, 0], [4, 3]], postSpacing: 2 }, { posts: 5, length: 7 }],
  ];
  for (const [name, fence, want] of cases) {
    const layout = fenceLayout({ type: 'fence', ...fence });
    assert.equal(layout.posts.length, want.posts, name);
    assert.ok(near(layout.length, want.length), `${name}: length ${layout.length}`);
    for (const [a, b] of layout.intervals) {
      const d = Math.hypot(b[0] - a[0], b[1] - a[1]);
      assert.ok(d <= fence.postSpacing + 1e-9 && (want.spacing === undefined || near(d, want.spacing)), `${name}: ${d}`);
    }
  }
  // A path keeps its corner as a post.
  assert.ok(fenceLayout({ path: [[0, 0], [4, 0], [4, 3]], postSpacing: 2 }).posts.some((p) => nearAll(p, [4, 0])));
});

test('a fence bent by its curve offset follows an arc through both ends', () => {
  for (const bend of [1, -1.5]) {
    const layout = fenceLayout({ start: [0, 0], end: [6, 0], curveOffset: bend, postSpacing: 1 });
    assert.ok(nearAll(layout.posts[0], [0, 0]) && nearAll(layout.posts.at(-1), [6, 0]), `ends: ${bend}`);
    // Sagitta s over half chord c: radius (c² + s²) ÷ 2s; the arc's middle stands s to the left (−z).
    const s = Math.abs(bend);
    const r = (9 + s * s) / (2 * s);
    const centre = [3, bend > 0 ? r - s : -(r - s)];
    for (const p of layout.posts) assert.ok(near(Math.hypot(p[0] - centre[0], p[1] - centre[1]), r, 1e-9), `on the circle: ${p}`);
    const arc = 2 * r * Math.asin(3 / r);
    assert.equal(layout.intervals.length, Math.ceil(arc / 1));
    const bulge = layout.posts.map((p) => -Math.sign(bend) * p[1]);
    assert.ok(bulge.every((z) => z >= -1e-9 && z <= s + 1e-9) && Math.max(...bulge) > s * 0.95, `bulges to the left by the offset: ${bulge}`);
  }
});

// The turn, in radians, between the pieces before and after each inner point of a polyline.
const turnsAt = (line, indices) => indices.map((i) => {
  const [a, b, c] = [line[i - 1], line[i], line[i + 1]];
  const u = Math.atan2(b[1] - a[1], b[0] - a[0]);
  const w = Math.atan2(c[1] - b[1], c[0] - b[0]);
  return Math.abs(Math.atan2(Math.sin(w - u), Math.cos(w - u)));
});

test('a fence with tangents follows a smooth curve through its points', () => {
  const zigzag = [[0, 0], [3, 2], [6, 0], [9, 2]];
  const cases = [
    ['tangents from the neighbours', { path: zigzag, tangents: [null, null, null, null] }],
    ['stored tangents', { path: zigzag, tangents: [[3, 0], [3, 0], [3, 0], [3, 0]] }],
    ['some stored, some not', { path: zigzag, tangents: [[0, 4], null, [4, 0]] }],
    ['a closed loop', { path: [[0, 0], [4, 0], [4, 4], [0, 4], [0, 0]], tangents: [] }],
  ];
  for (const [name, fields] of cases) {
    const fence = { type: 'fence', start: fields.path[0], end: fields.path.at(-1), postSpacing: 1, ...fields };
    const { points, knots } = sampleFenceCurve(fence);
    // Through every point of the path, in order.
    fields.path.forEach((p, i) => assert.ok(nearAll(points[knots[i]], p, 1e-9), `${name}: passes point ${i}`));
    const layout = fenceLayout(fence);
    for (const p of fields.path) assert.ok(layout.posts.some((q) => nearAll(q, p, 1e-9)), `${name}: a post on ${p}`);
    // Smooth: no sample turns more than a few degrees, at the path points too.
    const inner = points.map((_, i) => i).slice(1, -1);
    const sharpest = Math.max(...turnsAt(points, inner));
    assert.ok(sharpest < 0.35, `${name}: sharpest turn ${sharpest}`);
    // Posts split each piece of the curve into equal stretches no longer than the spacing.
    for (const iv of layout.intervals) {
      const len = iv.slice(1).reduce((sum, p, i) => sum + Math.hypot(p[0] - iv[i][0], p[1] - iv[i][1]), 0);
      assert.ok(len <= 1 + 1e-9 && len > 0.5, `${name}: stretch ${len}`);
    }
    assertWellFormed(buildFenceSolid(fence), name);
  }
  // The curve leaves each point along its tangent.
  const fence = { path: [[0, 0], [4, 0]], tangents: [[0, 4], [0, -4]] };
  const { points } = sampleFenceCurve(fence);
  const first = [points[1][0] - points[0][0], points[1][1] - points[0][1]];
  const last = [points.at(-1)[0] - points.at(-2)[0], points.at(-1)[1] - points.at(-2)[1]];
  assert.ok(Math.abs(first[0]) < first[1] * 0.3 && Math.abs(last[0]) < -last[1] * 0.3, `along the tangents: ${first} ${last}`);
  // Without tangents the same path is the straight polyline with its corner.
  const plain = fenceLayout({ path: zigzag, postSpacing: 10 });
  assert.deepEqual(plain.line, zigzag);
  assert.ok(turnsAt(plain.line, [1])[0] > 1);
  // Neighbour tangents: half the step across a point, the one step at an open end, wrapped on a loop.
  assert.deepEqual(neighbourTangents([[0, 0], [2, 0], [2, 2]]), [[2, 0], [1, 1], [0, 2]]);
  assert.deepEqual(neighbourTangents([[0, 0], [2, 0], [2, 2], [0, 0]]), [[0, -1], [1, 1], [-1, 0], [0, -1]]);
});

test('a long curved path keeps its samples bounded', () => {
  const cases = [
    ['long pieces', Array.from({ length: 3 }, (_, i) => [i * 1000, (i % 2) * 1000]), 2 * MAX_SAMPLES_PER_PIECE + 1],
    ['many points', Array.from({ length: 600 }, (_, i) => [i, (i % 2) * 0.5]), 600],
  ];
  for (const [name, path, most] of cases) {
    const { points } = sampleFenceCurve({ path, tangents: [] });
    assert.ok(points.length <= Math.max(most, MAX_CURVE_SAMPLES + 1), `${name}: ${points.length}`);
    const solid = buildFenceSolid({ start: path[0], end: path.at(-1), path, tangents: [], postSpacing: 2, style: 'privacy' });
    assert.ok(solid.roles.length > 0 && solid.roles.length < 200000, `${name}: ${solid.roles.length} triangles`);
  }
});

test('a fence stands its support offset above its foot; posts keep their plan places', () => {
  const fence = { type: 'fence', start: [0, 0], end: [4, 0], postSpacing: 2 };
  const plain = buildFenceSolid(fence);
  const cases = [['raised', 0.3], ['lowered', -0.12], ['zero', 0]];
  for (const [name, offset] of cases) {
    const moved = buildFenceSolid({ ...fence, supportOffset: offset });
    assert.equal(moved.roles.length, plain.roles.length, name);
    for (let i = 0; i < plain.positions.length; i += 3) {
      assert.ok(near(moved.positions[i], plain.positions[i]) && near(moved.positions[i + 2], plain.positions[i + 2]), `${name}: plan unchanged`);
      assert.ok(near(moved.positions[i + 1], plain.positions[i + 1] + offset, 1e-6), `${name}: up by ${offset}`);
    }
    assert.deepEqual(fenceLayout({ ...fence, supportOffset: offset }).posts, fenceLayout(fence).posts, name);
  }
  assert.deepEqual(buildFenceSolid({ ...fence, supportOffset: NaN }).positions, plain.positions, 'an unusable offset counts as none');
});

test('fence parts: base, infill styles, caps and heights', () => {
  const fence = { type: 'fence', start: [0, 0], end: [2, 0], postSpacing: 2, height: 1.8, baseHeight: 0.22, topRailHeight: 0.04, postSize: 0.1 };
  const h = fenceHeights(fence);
  assert.ok(near(h.baseTop, 0.22) && near(h.infillBottom, 0.22) && near(h.infillTop, 1.76) && near(h.railTop, 1.8));
  const floating = fenceHeights({ ...fence, baseStyle: 'floating', groundClearance: 0.1 });
  assert.ok(near(floating.baseBottom, 0.1) && near(floating.baseTop, 0.32));
  const triangles = (extra) => buildFenceSolid({ ...fence, ...extra }).roles.length;
  const privacy = triangles({ style: 'privacy' });
  assert.ok(triangles({ style: 'slat' }) > privacy && triangles({ style: 'horizontal' }) > privacy && triangles({ style: 'rail' }) > privacy);
  assert.ok(triangles({ showInfill: false }) < privacy);
  assert.ok(triangles({ postCap: 'none' }) < triangles({ postCap: 'pyramid' }));
  const solid = buildFenceSolid({ ...fence, postCap: 'pyramid' });
  assertWellFormed(solid, 'fence');
  assert.ok(near(solidBounds(solid).max[1], 1.8 + 0.06, 1e-6), 'the pyramid rises 0.6 × the post size');
  assert.deepEqual([...new Set(solid.roles)], ['default']);
});

test('columns: a round or square shaft between a base and a capital, 2.5 m by default', () => {
  const pieces = columnPieces({ type: 'column' });
  assert.deepEqual(pieces.map((p) => p.kind), ['base', 'shaft', 'capital']);
  assert.ok(near(pieces[2].y1, 2.5) && near(pieces[1].radius, 0.22) && pieces[0].radius > pieces[1].radius);
  const round = buildColumnSolid({ type: 'column', position: [1, 0, 2] });
  const square = buildColumnSolid({ type: 'column', position: [1, 0, 2], crossSection: 'square' });
  assertWellFormed(round, 'round column');
  assert.ok(round.roles.length > square.roles.length);
  const b = solidBounds(square);
  assert.ok(nearAll(b.min, [1 - 0.286, 0, 2 - 0.286], 1e-5) && near(b.max[1], 2.5, 1e-6));
});

test('shelves: boards by rows and columns with their sides, back and bottom, inside their size', () => {
  const cases = [
    ['one row, sides', {}, { shelf: 1, side: 2, divider: 0, back: 0 }],
    ['a bookshelf: 4 rows × 3 columns, back and bottom', { rows: 4, columns: 3, withBack: true, withBottom: true, height: 1.8 }, { shelf: 5, side: 2, divider: 2, back: 1 }],
    ['no sides', { rows: 2, withSides: false }, { shelf: 2, side: 0, divider: 0, back: 0 }],
    ['counts past their limits are clamped', { rows: 20, columns: 0 }, { shelf: 8, side: 2, divider: 0, back: 0 }],
  ];
  for (const [name, fields, want] of cases) {
    const shelf = { type: 'shelf', width: 1.2, depth: 0.3, thickness: 0.04, height: 0.9, ...fields };
    const boards = shelfBoards(shelf);
    const count = (kind) => boards.filter((b) => b.kind === kind).length;
    assert.deepEqual({ shelf: count('shelf'), side: count('side'), divider: count('divider'), back: count('back') }, want, name);
    const h = shelf.height;
    for (const b of boards) {
      assert.ok(b.min[0] >= -0.6 - 1e-9 && b.max[0] <= 0.6 + 1e-9 && b.min[1] >= -1e-9 && b.max[1] <= h + 1e-9 && b.min[2] >= -0.15 - 1e-9 && b.max[2] <= 0.15 + 1e-9, `${name}: ${b.kind} inside`);
    }
    assert.ok(boards.some((b) => near(b.max[1], h)), `${name}: the top board at the height`);
  }
  assertWellFormed(buildShelfSolid({ type: 'shelf', rows: 3, columns: 2, withBack: true, rotation: [0, 1, 0] }), 'shelf');
});

test('invalid parts draw nothing and do not throw', () => {
  const cases = [
    ['a straight stair without segments', { id: 's', type: 'stair', children: [] }],
    ['a stair whose children are missing', { id: 's', type: 'stair', children: ['sseg_gone'] }],
    ['a stair of nonsense numbers', { id: 's', type: 'stair', stairType: 'spiral', stepCount: NaN, totalRise: -1, sweepAngle: 'x', width: null, position: null }],
    ['a fence without ends', { id: 'f', type: 'fence' }],
    ['a fence of one point', { id: 'f', type: 'fence', start: [1, 1], end: [1, 1] }],
    ['a fence with a broken path', { id: 'f', type: 'fence', start: [0, 0], end: [0, 0], path: [[0, 0], ['a', 1]] }],
    ['a column of nonsense', { id: 'c', type: 'column', height: -3, radius: 'big', position: [NaN, 0, 0] }],
    ['a shelf of nonsense', { id: 'h', type: 'shelf', rows: Infinity, width: -1 }],
    ['not a part', { id: 'w', type: 'wall' }],
  ];
  for (const [name, node] of cases) {
    const solid = partSolid(node, { [node.id]: node });
    assert.equal(solid.positions.length, solid.roles.length * 9, name);
    assert.ok(solid.positions.every(Number.isFinite), `${name}: finite`);
  }
  assert.equal(partSolid({ id: 's', type: 'stair', children: [] }, {}).roles.length, 0);
  assert.equal(partSolid({ id: 'f', type: 'fence' }).roles.length, 0);
  assert.equal(partSolid(null).roles.length, 0);
  assert.equal(stairSegmentChain([]).length, 0);
});

test('a huge stair flight or fence interval keeps its triangles bounded, its slats spread over it', () => {
  const { nodes, stair } = stairOf([{ length: 10000 }], { railingMode: 'both' });
  const flight = buildStairSolid(nodes, stair);
  assert.ok(flight.roles.length > 0 && flight.roles.length < 20000, `stair: ${flight.roles.length} triangles`);
  const wide = { type: 'fence', start: [0, 0], end: [10000, 0], postSpacing: 1e9, postCap: 'none', baseHeight: 0, topRailHeight: 0 };
  const fence = buildFenceSolid(wide);
  assert.ok(fence.roles.length > 0 && fence.roles.length < 20000, `fence: ${fence.roles.length} triangles`);
  assert.ok(solidBounds(fence).min[0] < 1 && solidBounds(fence).max[0] > 9999, 'the slats reach both ends');
  // An ordinary interval keeps its slats side by side at their gap.
  const plain = buildFenceSolid({ ...wide, end: [2, 0], postSpacing: 2 });
  assert.ok(near(solidBounds(plain).max[0], 2 + 0.05) && plain.roles.length < fence.roles.length);
});
