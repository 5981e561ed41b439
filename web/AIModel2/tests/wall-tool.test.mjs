import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createWallOnCurrentLevel, createWallDrawing } from '../src/tools/wall-tool.js';
import { alignDraftPoint, collectAlignmentAnchors } from '../src/geometry/alignment.js';
import { initSpaceDetectionSync } from '../src/scene/space-sync.js';
import { parseNode } from '../src/scene/schema.js';
import { fixedId, emptyLevel } from './scene-fixtures.mjs';

test('an end on the middle of a wall splits it; a door across the point keeps it whole; duplicates are refused', () => {
  const { store, levelId, walls } = emptyLevel();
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
  const { store, levelId, walls } = emptyLevel();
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

test('alignment guides: nearest anchor per axis, shown and applied by the snapping mode', () => {
  const nodes = {
    level_a: { id: 'level_a', type: 'level', children: ['wall_a', 'item_a', 'item_w'] },
    wall_a: { id: 'wall_a', type: 'wall', start: [0, 0], end: [4, 0] },
    item_a: { id: 'item_a', type: 'item', position: [6, 0, 3] },
    item_w: { id: 'item_w', type: 'item', position: [9, 1, 9], wallId: 'wall_a' },
    level_b: { id: 'level_b', type: 'level', children: ['wall_b'] },
    wall_b: { id: 'wall_b', type: 'wall', start: [5.97, 1], end: [5.97, 2] },
  };
  const anchors = collectAlignmentAnchors(nodes, 'level_a');
  assert.deepEqual(anchors.map((a) => a.point), [[0, 0], [4, 0], [2, 0], [6, 3]], 'own level only; wall-mounted items are not anchors');
  const cases = [
    ['magnetic: onto the item\'s vertical', { point: [5.96, 1.2], magnetic: true }, [6, 1.2], [['x', 6]]],
    ['magnetic: both axes', { point: [3.93, 2.97], magnetic: true }, [4, 3], [['x', 4], ['z', 3]]],
    ['not magnetic: only guides within 5 cm, point kept', { point: [3.93, 2.97] }, [3.93, 2.97], [['z', 3]]],
    ['magnetic under an angle ray: shown, not moved', { point: [3.93, 2.97], magnetic: true, angleSnap: true }, [3.93, 2.97], [['x', 4], ['z', 3]]],
    ['beyond 8 cm: nothing', { point: [5.5, 1.5], magnetic: true }, [5.5, 1.5], []],
  ];
  for (const [name, input, point, guides] of cases) {
    const result = alignDraftPoint({ anchors, ...input });
    assert.deepEqual(result.point, point, name);
    assert.deepEqual(result.guides.map((g) => [g.axis, g.value]), guides, name);
  }

  // Drawn in "lines" mode, a corner lines up with a far wall end and with the run's own start.
  const { store, levelId, walls } = emptyLevel();
  createWallOnCurrentLevel(store, levelId, [0, 0], [0, 5], { makeId: fixedId });
  const tool = createWallDrawing(store, levelId, { snapping: 'lines', continuation: 'single', makeId: fixedId });
  assert.deepEqual(tool.click([3, 5.06]).started, [3, 5]);
  const preview = tool.move([3.05, 8]);
  assert.deepEqual([preview.point, preview.length], [[3, 8], 3]);
  assert.deepEqual(preview.guides.map((g) => [g.axis, g.value, g.from]), [['x', 3, [3, 5]]]);
  tool.click([3.05, 8]);
  assert.deepEqual([walls().at(-1).start, walls().at(-1).end], [[3, 5], [3, 8]]);
  // In "grid" mode the same near miss shows its guide but the grid point stands.
  const grid = createWallDrawing(store, levelId, { snapping: 'grid', step: 0.01, makeId: fixedId });
  grid.click([10, 7]);
  const near = grid.move([12, 5.04]);
  assert.deepEqual(near.point, [12, 5.04]);
  assert.deepEqual(near.guides.map((g) => [g.axis, g.value]), [['z', 5]]);
});

test('a split wall on sloping ground keeps its base height in both pieces; one on a slab keeps its offset', () => {
  const terrainHeightAt = (x) => 0.1 * x;
  for (const [name, extra, expected] of [['on the ground', { supportOffset: 0.2 }, -0.01], ['on a slab', { supportOffset: 0.2, supportSlabId: 'slab_x' }, 0.2]]) {
    const { store, levelId, walls } = emptyLevel();
    const options = { makeId: fixedId, terrainHeightAt, settings: extra };
    const through = createWallOnCurrentLevel(store, levelId, [0, 0], [4, 0], options);
    createWallOnCurrentLevel(store, levelId, [2.1, 3], [2.1, 0], { makeId: fixedId, terrainHeightAt });
    const piece = walls().find((w) => w.id !== through.id && w.start[0] === 2.1 && w.start[1] === 0);
    assert.ok(Math.abs(piece.supportOffset - expected) < 1e-12, `${name}: ${piece.supportOffset}`);
    assert.equal(store.getState().nodes[through.id].supportOffset, 0.2, name);
  }
});
