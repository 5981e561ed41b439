import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createWallOnCurrentLevel, createWallDrawing } from '../src/tools/wall-tool.js';
import { createSceneStore } from '../src/scene/store.js';
import { initSpaceDetectionSync } from '../src/scene/space-sync.js';
import { parseNode } from '../src/scene/schema.js';
import { fixedId } from './scene-fixtures.mjs';

function level() {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  const walls = () => Object.values(store.getState().nodes).filter((n) => n.type === 'wall');
  return { store, levelId, walls };
}

test('an end on the middle of a wall splits it; a door across the point keeps it whole; duplicates are refused', () => {
  const { store, levelId, walls } = level();
  const first = createWallOnCurrentLevel(store, levelId, [0, 0], [4, 0], { makeId: fixedId });
  assert.equal(first.name, 'Wall 1');
  store.getState().createNode(parseNode({ id: 'window_a', type: 'window', position: [3.2, 1.5, 0], width: 0.6 }).output, first.id);
  const stem = createWallOnCurrentLevel(store, levelId, [2.1, 3], [2.1, 0.2], { makeId: fixedId });
  assert.deepEqual(stem.end, [2.1, 0]);
  assert.deepEqual(walls().map((w) => [w.start, w.end]).sort(), [[[0, 0], [2.1, 0]], [[2.1, 0], [4, 0]], [[2.1, 3], [2.1, 0]]].sort());
  const piece = walls().find((w) => w.start[0] === 2.1 && w.end[0] === 4);
  assert.deepEqual(store.getState().nodes.window_a.parentId, piece.id, 'the window moves to the piece that holds it');
  assert.ok(Math.abs(store.getState().nodes.window_a.position[0] - 1.1) < 1e-9);

  assert.equal(createWallOnCurrentLevel(store, levelId, [2.1, 0], [2.1, 3], { makeId: fixedId }), null, 'same ends, either way round');
  assert.equal(createWallOnCurrentLevel(store, levelId, [5, 5], [5.005, 5], { makeId: fixedId }), null, 'shorter than 1 cm');

  store.getState().createNode(parseNode({ id: 'door_a', type: 'door', position: [1, 1.05, 0], width: 0.9 }).output, walls().find((w) => w.end[0] === 2.1 && w.end[1] === 0).id);
  const before = walls().length;
  createWallOnCurrentLevel(store, levelId, [1, -3], [1, -0.1], { makeId: fixedId });
  assert.equal(walls().length, before + 1, 'the door straddles the point: no split');
  assert.equal(store.history.steps() > 0, true);
});

test('drawing four walls in room mode ends the run at the fourth and the room gets its floor and ceiling', () => {
  const { store, levelId, walls } = level();
  initSpaceDetectionSync(store, undefined, { makeId: fixedId });
  const tool = createWallDrawing(store, levelId, { makeId: fixedId });
  const results = [[0, 0], [4, 0], [4, 5], [0, 5], [0.1, 0.2]].map((p) => tool.click(p));
  assert.deepEqual(results.slice(1).map((r) => r.finished), [false, false, false, true]);
  assert.equal(tool.drafting, false);
  assert.equal(walls().length, 4);
  const types = Object.values(store.getState().nodes).map((n) => n.type);
  assert.equal(types.filter((t) => t === 'slab').length, 1);
  assert.equal(types.filter((t) => t === 'ceiling').length, 1);

  const single = createWallDrawing(store, levelId, { continuation: 'single', snapping: 'off', makeId: fixedId });
  single.click([10.03, 10.07]);
  assert.equal(single.click([12.01, 10.07]).finished, true);
  assert.deepEqual(walls().at(-1).start, [10.03, 10.07], 'with snapping off the point is used as clicked');
});
