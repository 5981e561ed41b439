import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createDesignCheck, runDesignCheck } from '../src/scene/design-check.js';
import { createSceneStore } from '../src/scene/store.js';
import { parseNode } from '../src/scene/schema.js';
import { fixedId, manualTimers } from './scene-fixtures.mjs';

const item = (id, position, dimensions, extra = {}) => ({
  id, type: 'item', parentId: 'level_a', position, rotation: [0, 0, 0], scale: [1, 1, 1], ...extra,
  asset: { id: `a-${id}`, dimensions, ...(extra.asset ?? {}) },
});

function scene(extra = {}) {
  const nodes = {
    level_a: { id: 'level_a', type: 'level', height: 2.5, children: ['wall_a', 'wall_b'] },
    // 4 m and 3.05 m walls; the door sits 1 m along the first.
    wall_a: { id: 'wall_a', type: 'wall', parentId: 'level_a', start: [0, 0], end: [4, 0], thickness: 0.2, children: ['door_a'] },
    wall_b: { id: 'wall_b', type: 'wall', parentId: 'level_a', start: [4, 0], end: [4, 3.05], thickness: 0.2, height: 2.8 },
    door_a: { id: 'door_a', type: 'door', parentId: 'wall_a', position: [1, 1.05, 0], width: 0.9, height: 2.1, openingKind: 'door' },
    ...extra,
  };
  for (const n of Object.values(extra)) if (n.parentId === 'level_a') nodes.level_a.children.push(n.id);
  return nodes;
}
const codes = (findings) => findings.map((f) => [f.kind, f.code, f.nodeId, f.otherId].filter(Boolean).join(' '));

test('design check: missing sizes always, clearance and module advisories when asked for', () => {
  const cases = [
    ['a tidy scene', {}, [], ['module module-length wall_b']],
    ['a wall without thickness; a level without height under a wall without height', {
      wall_c: { id: 'wall_c', type: 'wall', parentId: 'level_b', start: [0, 0], end: [1, 0] },
      level_b: { id: 'level_b', type: 'level', children: ['wall_c'] },
    }, ['missing wall-thickness wall_c', 'missing wall-height wall_c'], ['missing wall-thickness wall_c', 'missing wall-height wall_c', 'module module-length wall_b']],
    ['outlines and sizes', {
      slab_a: { id: 'slab_a', type: 'slab', parentId: 'level_a', polygon: [[0, 0], [1, 0]] },
      item_z: item('item_z', [9, 0, 9], [0.5, 0, 0.5]),
      window_a: { id: 'window_a', type: 'window', parentId: 'wall_b', position: [1, 1, 0], width: 0, height: 1 },
    }, ['missing outline slab_a', 'missing item-size item_z', 'missing opening-size window_a'], null],
    ['an item in front of the door, a narrow door, a low ceiling, two chairs in one place', {
      item_a: item('item_a', [1.2, 0, 0.6], [0.5, 0.8, 0.5]),
      item_b: item('item_b', [1.3, 0, 0.7], [0.5, 0.8, 0.5]),
      item_t: item('item_t', [1.2, 0, 0.6], [1, 0.7, 1], { asset: { surface: { height: 0.7 } } }),
      item_far: item('item_far', [2.5, 0, 2.5], [0.5, 0.8, 0.5]),
      door_b: { id: 'door_b', type: 'door', parentId: 'wall_b', position: [2, 1.05, 0], width: 0.75, height: 2.1 },
      ceiling_a: { id: 'ceiling_a', type: 'ceiling', parentId: 'level_a', polygon: [[0, 0], [4, 0], [4, 3]], height: 2.3 },
    }, [], [
      'clearance door-approach door_a item_a', 'clearance door-approach door_a item_b', 'clearance door-approach door_a item_t',
      'clearance door-width door_b', 'clearance room-height ceiling_a', 'clearance item-overlap item_a item_b',
      'module module-length wall_b', 'module module-opening door_b',
    ]],
    ['a long item along the wall clears the door; a wall-hung one is not on the floor', {
      item_r: item('item_r', [1, 0, 1.6], [2, 0.8, 0.4]),
      item_w: { ...item('item_w', [1, 0, 0.3], [0.5, 0.5, 0.5]), wallId: 'wall_a' },
    }, [], ['module module-length wall_b']],
  ];
  for (const [name, extra, missing, advised] of cases) {
    const nodes = scene(extra);
    assert.deepEqual(codes(runDesignCheck(nodes)), missing, name);
    if (advised) assert.deepEqual(codes(runDesignCheck(nodes, { advisories: true })), advised, name);
  }
  // Turned a quarter, the 2 m item reaches 1 m either side of z = 1.6, into the door's 1 m deep approach.
  const reaching = scene({ item_r: item('item_r', [1, 0, 1.6], [2, 0.8, 0.4], { rotation: [0, Math.PI / 2, 0] }) });
  assert.ok(codes(runDesignCheck(reaching, { advisories: true })).includes('clearance door-approach door_a item_r'));
});

test('the check runs 100 ms after the scene last changed, and again when advisories are switched', async () => {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  const timers = manualTimers();
  const results = [];
  const check = createDesignCheck({ store, timers, onResult: (r) => results.push(r) });
  await timers.advance(100);
  assert.deepEqual(results, [[]]);
  for (let i = 0; i < 3; i += 1) {
    store.getState().createNode(parseNode({ id: `wall_${String(i).padStart(16, '0')}`, type: 'wall', start: [0, i], end: [1.23, i] }).output, levelId);
    await timers.advance(60);
  }
  assert.equal(results.length, 1, 'still changing');
  await timers.advance(40);
  assert.equal(results.length, 2);
  assert.deepEqual(results[1].map((f) => f.code), ['wall-thickness', 'wall-thickness', 'wall-thickness']);
  check.setAdvisories(true);
  await timers.advance(100);
  assert.equal(results[2].filter((f) => f.code === 'module-length').length, 3);
  check.dispose();
  store.getState().deleteNode(levelId);
  await timers.advance(1000);
  assert.equal(results.length, 3);
});
