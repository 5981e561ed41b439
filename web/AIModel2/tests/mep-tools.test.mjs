// The MEP tools and their solids: runs clicked and ended, fittings and traps on the nearest run
// point or refused, liquid lines laid beside a lineset, one undo step each, and solids whose
// size and triangle count stay bounded whatever a stored node holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createFollowingLine, createRunDrawing, createRunOnLevel, downRay, FOLLOW_GAP, MEP_MESSAGES, nearestRunPoint, offsetPath,
  placeMepUnit, placeOnRun, rayPlanPoint,
} from '../src/tools/mep-tools.js';
import { buildMepSolid, MAX_RUN_POINTS, MEP_TYPES, runPoints } from '../src/geometry/mep-solid.js';
import { partSolid } from '../src/geometry/part-solids.js';
import { createNodeOfType } from '../src/scene/schema.js';
import { BUILT_IN_PAINT_CAPABILITIES } from '../src/app/surfaces/paint-capability.js';
import { exportSceneToGlbBytes, nodeLabel, RENDER_GROUP } from '../src/app/capture/export-scene.js';
import { mergedParts } from '../src/app/scene/merged-parts.js';
import { createClayMaterial } from '../src/app/scene/clay-material.js';
import * as THREE from 'three';
import { fixedId, solidBounds, emptyLevel, installFileReader } from './scene-fixtures.mjs';

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;
const nearPath = (a, b, eps = 1e-6) => a.length === b.length && a.every((p, i) => near(p[0], b[i][0], eps) && near(p[1], b[i][1], eps));

test('a run takes its clicked points, ignores a repeated click and ends with two points or more', () => {
  const cases = [
    { name: 'two points', clicks: [[0, 0], [3, 0]], path: [[0, 0], [3, 0]] },
    { name: 'a double click adds its point once', clicks: [[0, 0], [3, 0], [3, 2], [3, 2.001]], path: [[0, 0], [3, 0], [3, 2]] },
    { name: 'one point is not a run', clicks: [[1, 1]], error: MEP_MESSAGES.runTooFew, left: 1 },
    { name: 'no point', clicks: [], error: MEP_MESSAGES.runTooFew, left: 0 },
  ];
  for (const c of cases) {
    const drawing = createRunDrawing();
    for (const p of c.clicks) drawing.click(p);
    const result = drawing.finish();
    if (c.path) {
      assert.deepEqual(result.path, c.path, c.name);
      assert.deepEqual(drawing.points, [], `${c.name}: the next run starts afresh`);
    } else {
      assert.equal(result.error, c.error, c.name);
      assert.equal(drawing.points.length, c.left, `${c.name}: the points stay for more clicks`);
    }
  }
  const drawing = createRunDrawing({ maxPoints: 3 });
  for (const p of [[0, 0], [1, 0], [2, 0]]) drawing.click(p);
  assert.equal(drawing.click([3, 0]).error, MEP_MESSAGES.runTooLong);
  drawing.cancel();
  assert.deepEqual(drawing.points, []);
});

test('each run type is created on the level at its own height in one undo step', () => {
  const { store, levelId, ofType } = emptyLevel();
  const cases = [
    { type: 'duct-segment', elevation: 2.4, diameter: 0.2 },
    { type: 'lineset', elevation: 2.2, diameter: 0.06 },
    { type: 'liquid-line', elevation: 2.2, diameter: 0.02 },
    { type: 'pipe-segment', elevation: 0.15, diameter: 0.1 },
  ];
  for (const c of cases) {
    const steps = store.history.steps();
    const { node } = createRunOnLevel(store, levelId, c.type, [[0, 0], [2, 0], [2, 2]], { makeId: fixedId });
    assert.equal(store.history.steps(), steps + 1, `${c.type}: one undo step`);
    assert.ok(node.id.startsWith(`${c.type}_`), `${c.type}: id prefix is the type name`);
    assert.deepEqual([node.parentId, node.elevation, node.diameter, node.path], [levelId, c.elevation, c.diameter, [[0, 0], [2, 0], [2, 2]]], c.type);
    assert.ok(store.getState().nodes[levelId].children.includes(node.id));
    store.history.undo();
    assert.deepEqual(ofType(c.type), [], `${c.type}: one undo removes it`);
  }
  assert.equal(createRunOnLevel(store, levelId, 'duct-segment', [[0, 0], [0.001, 0]]).error, MEP_MESSAGES.runTooFew);
  const tooLong = Array.from({ length: MAX_RUN_POINTS + 1 }, (_, i) => [i, 0]);
  assert.equal(createRunOnLevel(store, levelId, 'duct-segment', tooLong).error, MEP_MESSAGES.runTooLong);
  assert.equal(createRunOnLevel(store, 'level_missing', 'duct-segment', [[0, 0], [1, 0]]).error, MEP_MESSAGES.noLevel);
  assert.deepEqual(ofType('duct-segment'), []);
});

test('a register hangs at its level ceiling, an HVAC unit stands on the floor', () => {
  const { store, levelId } = emptyLevel();
  const height = store.getState().nodes[levelId].height ?? 2.5;
  const { node: register } = placeMepUnit(store, levelId, 'duct-terminal', [1, 2], { makeId: fixedId });
  const { node: unit } = placeMepUnit(store, levelId, 'hvac-equipment', [-1, 0.5], { makeId: fixedId });
  assert.deepEqual(register.position, [1, height, 2]);
  assert.deepEqual([unit.position, unit.width, unit.depth, unit.height], [[-1, 0, 0.5], 0.9, 0.6, 1.1]);
  const grille = solidBounds(buildMepSolid(register));
  assert.ok(grille.max[1] <= height + 1e-6 && grille.min[1] > height - 0.1, 'the grille plate sits just under the ceiling');
  const box = solidBounds(buildMepSolid(unit));
  assert.ok(near(box.min[1], 0) && box.max[1] > 1.1 && near(box.min[0], -1.45, 1e-5) && near(box.max[2], 0.8, 1e-5));
});

test('a fitting or trap goes on the nearest joint or end of its run, and is refused elsewhere', () => {
  const { store, levelId, ofType } = emptyLevel();
  const { node: duct } = createRunOnLevel(store, levelId, 'duct-segment', [[0, 0], [4, 0], [4, 3]], { makeId: fixedId });
  const { node: pipe } = createRunOnLevel(store, levelId, 'pipe-segment', [[0, 5], [3, 5]], { makeId: fixedId });
  // A ray through the duct's joint from an angle meets its height above the joint.
  const slanted = { origin: [4 - 2, 2.4 + 4, 0 + 2], direction: [2, -4, -2] };
  const cases = [
    { name: 'duct joint', type: 'duct-fitting', ray: slanted, run: duct, index: 1, kind: 'elbow' },
    { name: 'duct end', type: 'duct-fitting', ray: downRay([0.2, 0.1]), run: duct, index: 0, kind: 'cap' },
    { name: 'pipe end', type: 'pipe-fitting', ray: downRay([3.1, 5.2]), run: pipe, index: 1, kind: 'cap' },
    { name: 'trap at the pipe start', type: 'pipe-trap', ray: downRay([0, 5]), run: pipe, index: 0 },
    { name: 'mid-piece is no run point', type: 'duct-fitting', ray: downRay([2, 0]), error: MEP_MESSAGES.notOnDuct },
    { name: 'a pipe fitting on a duct', type: 'pipe-fitting', ray: downRay([4, 0]), error: MEP_MESSAGES.notOnPipe },
    { name: 'the same point twice', type: 'duct-fitting', ray: downRay([4, 0]), error: MEP_MESSAGES.taken },
  ];
  for (const c of cases) {
    const before = ofType(c.type).length;
    const result = placeOnRun(store, levelId, c.type, c.ray, { makeId: fixedId });
    if (c.error) {
      assert.equal(result.error, c.error, c.name);
      assert.equal(ofType(c.type).length, before, `${c.name}: nothing made`);
      continue;
    }
    const { node } = result;
    assert.deepEqual([node.runId, node.parentId, node.pointIndex], [c.run.id, c.run.id, c.index], c.name);
    const p = runPoints(c.run.path)[c.index];
    assert.deepEqual(node.position, [p[0], c.run.elevation, p[1]], c.name);
    if (c.kind) assert.equal(node.kind, c.kind, c.name);
    assert.ok(store.getState().nodes[c.run.id].children.includes(node.id), `${c.name}: listed by its run`);
  }
  // The trap lies along the pipe (+x), its U below the pipe.
  const [trap] = ofType('pipe-trap');
  assert.ok(near(trap.rotation, 0));
  const t = solidBounds(buildMepSolid(trap));
  assert.ok(t.max[1] <= 0.15 + 0.06 && t.min[1] < 0 && t.max[0] > 0.15, 'below and along the pipe');
  // Undo takes the last fitting away, and deleting a run takes its fittings with it.
  store.history.undo();
  assert.deepEqual(ofType('pipe-trap'), []);
  store.getState().deleteNode(duct.id);
  assert.deepEqual(ofType('duct-fitting'), []);
});

test('nearest run point looks at each run on its own height', () => {
  assert.deepEqual(rayPlanPoint({ origin: [0, 10, 0], direction: [1, -1, 0] }, 4), [6, 0]);
  assert.equal(rayPlanPoint({ origin: [0, 1, 0], direction: [1, 0, 0] }, 4), null, 'parallel');
  assert.equal(rayPlanPoint({ origin: [0, 1, 0], direction: [0, -1, 0] }, 4), null, 'behind');
  const { store, levelId } = emptyLevel();
  createRunOnLevel(store, levelId, 'duct-segment', [[0, 0], [2, 0]], { makeId: fixedId });
  const { node: high } = createRunOnLevel(store, levelId, 'duct-segment', [[3, 0], [5, 0]], { makeId: fixedId, settings: { elevation: 4 } });
  // Aimed at [3, 4, 0]: on the floor that ray lands 2 m away, near the first duct's end.
  const hit = nearestRunPoint(store.getState().nodes, levelId, 'duct-segment', { origin: [3 - 4, 8, 0], direction: [4, -4, 0] });
  assert.deepEqual([hit.run.id, hit.index, hit.end], [high.id, 0, true]);
});

test('a liquid line follows the lineset clicked, beside it and at its height; off a lineset it is refused', () => {
  const cases = [
    { name: 'straight', path: [[0, 0], [4, 0]], d: 0.5, out: [[0, 0.5], [4, 0.5]] },
    { name: 'right-angle turn keeps the distance from both pieces', path: [[0, 0], [4, 0], [4, 3]], d: 0.5, out: [[0, 0.5], [3.5, 0.5], [3.5, 3]] },
    { name: 'a hairpin mitre is capped', path: [[0, 0], [4, 0], [0, 0.01]], d: 0.1, cap: 0.4 },
    { name: 'too short', path: [[0, 0]], d: 0.1, out: [] },
  ];
  for (const c of cases) {
    const out = offsetPath(c.path, c.d);
    if (c.out) assert.ok(nearPath(out, c.out), `${c.name}: ${JSON.stringify(out)}`);
    if (c.cap) assert.ok(Math.hypot(out[1][0] - 4, out[1][1]) <= c.cap + 1e-9, c.name);
  }
  const { store, levelId, ofType } = emptyLevel();
  const { node: lineset } = createRunOnLevel(store, levelId, 'lineset', [[0, 0], [4, 0], [4, 3]], { makeId: fixedId, settings: { elevation: 2.6 } });
  assert.equal(createFollowingLine(store, levelId, downRay([2, 1])).error, MEP_MESSAGES.noLineset);
  assert.deepEqual(ofType('liquid-line'), []);
  const { node } = createFollowingLine(store, levelId, downRay([2, 0.1]), { makeId: fixedId });
  const gap = 0.03 + 0.01 + FOLLOW_GAP;
  assert.deepEqual([node.linesetId, node.elevation, node.parentId], [lineset.id, 2.6, levelId]);
  assert.ok(nearPath(node.path, offsetPath(lineset.path, gap)));
  assert.ok(near(node.path[0][1], gap), 'beside it, not on it');
  store.history.undo();
  assert.deepEqual(ofType('liquid-line'), []);
});

test('solids are tubes along the path with joints, bounded for absurd inputs, and named and paintable', () => {
  const duct = createNodeOfType('duct-segment', { path: [[0, 0], [4, 0], [4, 3]] }, fixedId);
  const solid = partSolid(duct);
  const box = solidBounds(solid);
  assert.ok(near(box.min[0], 0, 1e-5) && near(box.max[0], 4.1, 1e-5) && near(box.max[2], 3, 1e-5), JSON.stringify(box));
  assert.ok(near(box.min[1], 2.3, 1e-5) && near(box.max[1], 2.5, 1e-5), 'around the duct at 2.4 m');
  const oneJoint = solid.roles.length;
  const straight = partSolid({ ...duct, path: [[0, 0], [4, 0]] }).roles.length;
  assert.ok(oneJoint > straight * 2, 'the joint adds a knuckle');
  const rect = solidBounds(partSolid({ ...duct, shape: 'rect', width: 0.4, height: 0.25, path: [[0, 0], [4, 0]] }));
  assert.ok(near(rect.min[2], -0.2, 1e-5) && near(rect.max[1] - rect.min[1], 0.25, 1e-5), 'rectangular section');

  const many = Array.from({ length: 10000 }, (_, i) => [i % 2 ? 1 : 0, i * 0.5]);
  const capped = partSolid({ ...duct, path: many, diameter: 1e9 });
  const expected = partSolid({ ...duct, path: many.slice(0, MAX_RUN_POINTS), diameter: 3 });
  assert.equal(capped.roles.length, expected.roles.length, 'points cut to the cap, size clamped');
  assert.ok(capped.roles.length < 20000);
  const garbage = [
    { ...duct, path: [[NaN, 0], [1e12, 0], [0, 0]] }, { ...duct, path: 'no' }, { ...duct, path: [[0, 0], [0, 0]] },
    { type: 'duct-terminal', position: [NaN, Infinity, 0], width: -1 }, { type: 'pipe-trap', diameter: 'x' }, null,
  ];
  for (const node of garbage) {
    const s = partSolid(node);
    assert.ok(s.roles.length < 2000, JSON.stringify(node));
    assert.ok([...s.positions].every(Number.isFinite), `finite: ${JSON.stringify(node)}`);
  }
  assert.equal(partSolid({ ...duct, path: [[0, 0], [0, 0]] }).roles.length, 0, 'a point is no run');

  for (const type of MEP_TYPES) {
    const node = createNodeOfType(type, type.endsWith('segment') || type === 'lineset' || type === 'liquid-line' ? { path: [[0, 0], [1, 0]] } : {}, fixedId);
    assert.ok(partSolid(node).roles.length > 0, `${type} draws`);
    assert.ok(partSolid(node).roles.every((r) => r === 'default'), `${type}: one surface`);
    assert.ok(BUILT_IN_PAINT_CAPABILITIES[type], `${type} can be painted`);
    assert.ok(/^[A-Z][A-Za-z ]+$/.test(nodeLabel(node)), `${type} exports as "${nodeLabel(node)}"`);
  }
});

installFileReader();

test('a storey\'s services merge into one mesh and export as one named mesh per node', async () => {
  const { store, levelId } = emptyLevel();
  const { node: duct } = createRunOnLevel(store, levelId, 'duct-segment', [[0, 0], [3, 0], [3, 2]], { makeId: fixedId });
  const { node: register } = placeMepUnit(store, levelId, 'duct-terminal', [1, 1], { makeId: fixedId });
  const { node: fitting } = placeOnRun(store, levelId, 'duct-fitting', downRay([3, 0]), { makeId: fixedId });
  const { nodes } = store.getState();
  const list = [duct, register, fitting].map((n) => nodes[n.id]);
  const merged = mergedParts(list, nodes, () => '#cccccc');
  assert.deepEqual(merged.ranges.map((r) => r.nodeType), ['duct-segment', 'duct-terminal', 'duct-fitting']);
  const root = new THREE.Group();
  root.name = RENDER_GROUP;
  const group = new THREE.Group();
  group.name = `level:${levelId}`;
  group.userData = { levelId };
  const mesh = new THREE.Mesh(merged.geometry, createClayMaterial());
  mesh.userData = { solid: true, role: 'parts', nodeRanges: merged.ranges };
  group.add(mesh);
  root.add(group);
  const glb = Buffer.from(await exportSceneToGlbBytes(root, nodes, { objectMode: 'split' }));
  const json = JSON.parse(glb.subarray(20, 20 + glb.readUInt32LE(12)).toString());
  const named = Object.fromEntries(json.nodes.filter((n) => n.extras?.mostrelId).map((n) => [n.name, n.extras]));
  for (const [node, label] of [[duct, 'Duct'], [register, 'Register'], [fitting, 'Duct Fitting']]) {
    assert.deepEqual([named[node.id]?.kind, named[node.id]?.label], [node.type, label], node.type);
  }
});
