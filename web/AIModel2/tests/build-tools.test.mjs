import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createFenceDrawing, createPlateOnLevel, createPolygonDrawing, createRoofOnLevel, MESSAGES, placeNodeOnLevel,
  placeOpeningOnLevel, placeOpeningOnWall, roofFromRectangle, snapBuildPoint, snapPlacePoint, wallAtPoint,
} from '../src/tools/build-tools.js';
import { createWallOnCurrentLevel } from '../src/tools/wall-tool.js';
import { fixedId, emptyLevel } from './scene-fixtures.mjs';

test('a polygon closes on its first point or on finish, needs three points and ignores a repeated click', () => {
  const cases = [
    { name: 'click on the first point', clicks: [[0, 0], [4, 0], [4, 3], [0.1, 0.1]], closed: [[0, 0], [4, 0], [4, 3]] },
    { name: 'finish after three', clicks: [[0, 0], [4, 0], [4, 3]], finish: true, closed: [[0, 0], [4, 0], [4, 3]] },
    { name: 'near the first point with two placed adds it', clicks: [[0, 0], [4, 0], [0.1, 0]], points: 3 },
    { name: 'the same point twice counts once', clicks: [[0, 0], [4, 0], [4, 0.001]], points: 2 },
    { name: 'finish with two points refuses', clicks: [[0, 0], [4, 0]], finish: true, error: MESSAGES.polygonTooFew, points: 2 },
  ];
  for (const c of cases) {
    const drawing = createPolygonDrawing();
    let last = null;
    for (const p of c.clicks) last = drawing.click(p);
    if (c.finish) last = drawing.finish();
    if (c.closed) {
      assert.deepEqual(last.closed, c.closed, c.name);
      assert.deepEqual(drawing.points, [], `${c.name}: a closed polygon starts over`);
    }
    if (c.error) assert.equal(last.error, c.error, c.name);
    if (c.points !== undefined) assert.equal(drawing.points.length, c.points, c.name);
  }
  const drawing = createPolygonDrawing();
  drawing.click([0, 0]);
  drawing.click([1, 0]);
  drawing.cancel();
  assert.deepEqual(drawing.points, []);
});

test('slabs and ceilings take the outline and defaults in one undo step; an outline without area is refused', () => {
  const { store, levelId, ofType } = emptyLevel();
  const steps = store.history.steps();
  const slab = createPlateOnLevel(store, levelId, 'slab', [[0, 0], [4, 0], [4, 3]], { makeId: fixedId });
  assert.equal(slab.parentId, levelId);
  assert.deepEqual(slab.polygon, [[0, 0], [4, 0], [4, 3]]);
  assert.equal(slab.elevation, 0.05);
  assert.equal(store.history.steps(), steps + 1);
  const ceiling = createPlateOnLevel(store, levelId, 'ceiling', [[0, 0], [2, 0], [2, 2], [0, 2]], { makeId: fixedId });
  assert.deepEqual(ceiling.holes, []);
  assert.equal(createPlateOnLevel(store, levelId, 'slab', [[0, 0], [1, 0], [2, 0]], { makeId: fixedId }), null, 'collinear');
  store.history.undo();
  assert.deepEqual(ofType('ceiling'), []);
  assert.equal(ofType('slab').length, 1);
});

test('fence runs: continuous goes on from each end until it closes, single stops after one piece', () => {
  const { store, levelId, ofType } = emptyLevel();
  const run = createFenceDrawing(store, levelId, { makeId: fixedId });
  run.click([0, 0]);
  assert.equal(run.click([3, 0]).finished, false);
  assert.deepEqual(run.start, [3, 0]);
  run.click([3, 3]);
  const back = run.click([0.1, 0.1]);
  assert.equal(back.finished, true, 'back at the first point');
  assert.equal(run.drafting, false);
  assert.deepEqual(ofType('fence').map((f) => [f.start, f.end]), [[[0, 0], [3, 0]], [[3, 0], [3, 3]], [[3, 3], [0.1, 0.1]]]);
  assert.equal(ofType('fence')[0].height, 1.8);

  const single = createFenceDrawing(store, levelId, { continuation: 'single', makeId: fixedId });
  single.click([5, 0]);
  assert.equal(single.click([5, 0.001]).ignored, true);
  assert.equal(single.click([8, 0]).finished, true);
  assert.equal(ofType('fence').length, 4);
});

test('a curved fence run: one fence through the clicked points, smoothed by its neighbours, one undo step a click', () => {
  const cases = [
    {
      name: 'open, ended by cancel', clicks: [[0, 0], [3, 0], [3, 0.005], [6, 3]], cancel: true,
      path: [[0, 0], [3, 0], [6, 3]], tangents: [[3, 0], [3, 1.5], [3, 3]], ignored: 1,
    },
    {
      name: 'closed on its first point', clicks: [[0, 0], [4, 0], [4, 4], [0, 4], [0.1, -0.1]],
      path: [[0, 0], [4, 0], [4, 4], [0, 4], [0, 0]], tangents: [[2, -2], [2, 2], [-2, 2], [-2, -2], [2, -2]], finished: true,
    },
    {
      name: 'two points near the start do not close it', clicks: [[0, 0], [1, 0], [0.1, 0.1]], cancel: true,
      path: [[0, 0], [1, 0], [0.1, 0.1]],
    },
  ];
  for (const c of cases) {
    const { store, levelId, ofType } = emptyLevel();
    const steps = store.history.steps();
    const run = createFenceDrawing(store, levelId, { continuation: 'curved', makeId: fixedId });
    const results = c.clicks.map((p) => run.click(p));
    if (c.cancel) run.cancel();
    assert.equal(run.drafting, false, `${c.name}: the run ended`);
    const fences = ofType('fence');
    assert.equal(fences.length, 1, `${c.name}: one fence`);
    const [fence] = fences;
    assert.deepEqual(fence.path, c.path, c.name);
    assert.deepEqual([fence.start, fence.end], [c.path[0], c.path.at(-1)], `${c.name}: its ends`);
    assert.equal(fence.tangents.length, c.path.length, `${c.name}: a tangent per point`);
    if (c.tangents) assert.deepEqual(fence.tangents, c.tangents, `${c.name}: tangents`);
    assert.equal(results.filter((r) => r.ignored).length, c.ignored ?? 0, `${c.name}: ignored clicks`);
    assert.equal(results.at(-1).finished ?? false, c.finished ?? false, `${c.name}: finished`);
    const pieces = c.path.length - 1;
    assert.equal(store.history.steps(), steps + pieces, `${c.name}: one step a piece`);
    // Undo takes the last point away, then the fence itself.
    for (let i = 1; i < pieces; i += 1) store.history.undo();
    assert.deepEqual(ofType('fence')[0].path, c.path.slice(0, 2), `${c.name}: undone to its first piece`);
    store.history.undo();
    assert.deepEqual(ofType('fence'), [], `${c.name}: undone`);
  }
  // The continuous run still draws straight pieces, one fence each.
  const { store, levelId, ofType } = emptyLevel();
  const run = createFenceDrawing(store, levelId, { continuation: 'continuous', makeId: fixedId });
  for (const p of [[0, 0], [3, 0], [3, 3]]) run.click(p);
  assert.deepEqual(ofType('fence').map((f) => [f.path, f.tangents]), [[undefined, undefined], [undefined, undefined]]);
});

test('a dragged rectangle gives a roof over the walls with one gable segment filling it', () => {
  assert.deepEqual(roofFromRectangle([1, 1], [5, 4], 3), {
    roof: { position: [3, 3, 2.5], rotation: 0 },
    segment: { position: [0, 0, 0], rotation: 0, roofType: 'gable', width: 4, depth: 3 },
  });
  assert.equal(roofFromRectangle([0, 0], [0.3, 4]), null);
  const { store, levelId, ofType } = emptyLevel();
  createWallOnCurrentLevel(store, levelId, [0, 0], [4, 0], { makeId: fixedId, settings: { height: 3.2 } });
  const steps = store.history.steps();
  const { roof, segment } = createRoofOnLevel(store, levelId, [4, 3], [0, 0], { makeId: fixedId });
  const nodes = store.getState().nodes;
  assert.deepEqual(nodes[roof.id].children, [segment.id]);
  assert.equal(nodes[segment.id].parentId, roof.id);
  assert.deepEqual(nodes[roof.id].position, [2, 3.2, 1.5]);
  assert.equal(store.history.steps(), steps + 1);
  store.history.undo();
  assert.deepEqual([...ofType('roof'), ...ofType('roof-segment')], []);
  assert.equal(createRoofOnLevel(store, levelId, [0, 0], [0.2, 0.2]).error, MESSAGES.roofTooSmall);
});

test('one click places a stair with its flight, a lift in the building, a column or a shelf', () => {
  const { store, levelId, ofType } = emptyLevel();
  const nodes = () => store.getState().nodes;
  const buildingId = nodes()[levelId].parentId;
  const table = [
    { type: 'stair', parent: levelId, check: (n) => assert.equal(n.fromLevelId, levelId) },
    { type: 'elevator', parent: buildingId, check: (n) => assert.deepEqual(n.position, [2, 0, 1]) },
    { type: 'column', parent: levelId, check: (n) => assert.equal(n.height, 2.5) },
    { type: 'shelf', parent: levelId, check: (n) => assert.equal(n.width, 1.2) },
  ];
  for (const row of table) {
    const steps = store.history.steps();
    const { node } = placeNodeOnLevel(store, levelId, row.type, [2, 1], { makeId: fixedId });
    assert.equal(node.parentId, row.parent, row.type);
    assert.ok(nodes()[row.parent].children.includes(node.id), row.type);
    if (row.type !== 'elevator') assert.deepEqual(node.position, [2, 0, 1], row.type);
    row.check(node);
    assert.equal(store.history.steps(), steps + 1, `${row.type}: one step`);
  }
  const stair = ofType('stair')[0];
  assert.equal(ofType('stair-segment')[0].parentId, stair.id);
  store.history.undo();
  store.history.undo();
  store.history.undo();
  store.history.undo();
  assert.deepEqual([...ofType('stair'), ...ofType('stair-segment'), ...ofType('elevator'), ...ofType('column'), ...ofType('shelf')], []);
});

test('snapping: build points follow the wall snapping modes, placed points the grid', () => {
  const { store, levelId } = emptyLevel();
  createWallOnCurrentLevel(store, levelId, [0, 0], [4, 0], { makeId: fixedId });
  const nodes = store.getState().nodes;
  assert.deepEqual(snapBuildPoint(nodes, levelId, [1.26, 0.74], { snapping: 'grid', step: 0.5 }), [1.5, 0.5]);
  assert.deepEqual(snapBuildPoint(nodes, levelId, [3.8, 0.3], { snapping: 'grid', step: 0.5 }), [4, 0], 'wall end');
  assert.deepEqual(snapBuildPoint(nodes, levelId, [1.26, 0.74], { snapping: 'off' }), [1.26, 0.74]);
  assert.deepEqual(snapPlacePoint([1.26, 0.74], { step: 0.25 }), [1.25, 0.75]);
  assert.deepEqual(snapPlacePoint([1.26, 0.74], { snapping: 'off', step: 0.25 }), [1.26, 0.74]);
  // A click just below an axis lands on 0, not -0 (deep equality and the stored node tell them apart).
  assert.deepEqual(snapBuildPoint(nodes, levelId, [2.2, -2.04], { snapping: 'grid', step: 0.5 }), [2, -2]);
  assert.deepEqual(snapBuildPoint(nodes, levelId, [6.1, -0.04], { snapping: 'grid', step: 0.5 }), [6, 0]);
  assert.deepEqual(snapPlacePoint([-0.04, -0.1], { step: 0.5 }), [0, 0]);
});

test('openings sit inside their wall where clicked and never overlap another', () => {
  const wall = { id: 'wall_a', type: 'wall', start: [0, 0], end: [4, 0], thickness: 0.2 };
  const door = (id, p, width = 0.9) => ({ id, type: 'door', parentId: wall.id, wallId: wall.id, position: [p, 0, 0], width });
  const cases = [
    { name: 'in the middle', point: [2, 0.1], width: 0.9, at: 2 },
    { name: 'past the start is moved inside', point: [0.1, 0], width: 0.9, at: 0.45 },
    { name: 'past the end is moved inside', point: [3.9, -0.1], width: 1.5, at: 3.25 },
    { name: 'wider than the wall', point: [2, 0], width: 5, error: MESSAGES.wallTooShort },
    { name: 'overlapping a door', point: [1.2, 0], width: 0.9, hosted: [door('door_x', 0.5)], error: MESSAGES.overlap },
    { name: 'touching a door is fine', point: [1.4, 0], width: 0.9, hosted: [door('door_x', 0.5)], at: 1.4 },
    { name: 'curved wall', point: [2, 0], width: 0.9, wall: { ...wall, curveOffset: 0.5 }, error: MESSAGES.curvedWall },
  ];
  for (const c of cases) {
    const host = c.wall ?? wall;
    const nodes = { [host.id]: host, ...Object.fromEntries((c.hosted ?? []).map((n) => [n.id, n])) };
    const result = placeOpeningOnWall(nodes, host, c.point, c.width);
    if (c.error) assert.equal(result.error, c.error, c.name);
    else {
      assert.ok(Math.abs(result.position - c.at) < 1e-9, `${c.name}: ${result.position}`);
      assert.ok(Math.abs(result.wallT - c.at / 4) < 1e-9, c.name);
    }
  }
});

test('a door or window clicked on a wall face is hosted on that wall in one undo step', () => {
  const { store, levelId, ofType } = emptyLevel();
  const wall = createWallOnCurrentLevel(store, levelId, [0, 0], [4, 0], { makeId: fixedId, settings: { thickness: 0.3 } });
  assert.equal(wallAtPoint(store.getState().nodes, levelId, [2, 0.15])?.id, wall.id, 'on the face');
  assert.equal(wallAtPoint(store.getState().nodes, levelId, [2, 0.5]), null, 'beside it');
  const steps = store.history.steps();
  const { node: door } = placeOpeningOnLevel(store, levelId, 'door', [1, 0.15], { makeId: fixedId });
  assert.equal(door.parentId, wall.id);
  assert.equal(door.wallId, wall.id);
  assert.deepEqual(door.position, [1, 0, 0]);
  assert.ok(store.getState().nodes[wall.id].children.includes(door.id));
  assert.equal(store.history.steps(), steps + 1);
  const { node: window } = placeOpeningOnLevel(store, levelId, 'window', [3, -0.15], { makeId: fixedId });
  assert.deepEqual(window.position, [3, 1.5, 0]);
  assert.equal(placeOpeningOnLevel(store, levelId, 'window', [1.5, 0], { makeId: fixedId }).error, MESSAGES.overlap);
  assert.equal(placeOpeningOnLevel(store, levelId, 'door', [2, 2], { makeId: fixedId }).error, MESSAGES.notOnWall);
  assert.equal(ofType('window').length, 1);
  store.history.undo();
  assert.deepEqual(ofType('window'), []);
});
