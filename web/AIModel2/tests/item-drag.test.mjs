// Moving a placed item: the snapping modes, which item's top takes a dropped item, the parent it
// ends under (level, carrying item, ceiling, wall) and where it is then drawn.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { alignShift, boundsAt, carriedIds, grabOffset, levelYaw, planItemMove, stackTargetAt } from '../src/app/items/item-drag.js';
import { ceilingAt, ceilingPlacement } from '../src/app/items/item-placement.js';
import { itemNodeMatrix } from '../src/app/items/item-transform.js';
import { CATALOG_ITEMS } from '../src/items/library.js';

const LEVEL = 'level_0000000000000001';
const asset = (id) => structuredClone(CATALOG_ITEMS.find((e) => e.id === id));
const close = (a, b, eps = 1e-6) => a.length === b.length && a.every((x, i) => Math.abs(x - b[i]) < eps);
// A ray straight down onto plan point [x, z].
const down = ([x, z]) => ({ origin: [x, 10, z], direction: [0, -1, 0] });

function scene() {
  const nodes = { [LEVEL]: { id: LEVEL, type: 'level', height: 2.8, children: [] } };
  const add = (node) => {
    nodes[node.id] = { children: [], rotation: [0, 0, 0], scale: [1, 1, 1], parentId: LEVEL, ...node };
    nodes[nodes[node.id].parentId].children.push(node.id);
    return nodes[node.id];
  };
  // A wall along +x at z = −3, 0.3 m thick: its room face is z = −2.85.
  add({ id: 'wall_a', type: 'wall', start: [-4, -3], end: [4, -3], thickness: 0.3, height: 3 });
  add({ id: 'item_table', type: 'item', asset: asset('dining-table'), position: [2, 0, 0] });
  add({ id: 'item_sofa', type: 'item', asset: asset('sofa'), position: [-2, 0, 1] });
  add({ id: 'item_cup', type: 'item', asset: asset('bedside-table'), parentId: 'item_table', position: [0.5, 0.7, 0] });
  return nodes;
}

// The level box an item would be drawn in after the move.
function drawnAt(nodes, id, patch) {
  const next = { ...nodes, [id]: { ...nodes[id], ...patch } };
  return new THREE.Vector3().setFromMatrixPosition(itemNodeMatrix(next[id], next)).toArray();
}

describe('moving placed items', () => {
  test('snapping modes: grid steps, lines meet wall faces and item edges, off leaves the point', () => {
    const nodes = scene();
    const stool = { id: 'item_stool', type: 'item', parentId: LEVEL, asset: asset('stool'), position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], children: [] };
    nodes[stool.id] = stool;
    // The stool is 0.52 wide and 0.55 deep: its back edge meets the wall face at z = −2.85 + 0.275.
    const cases = [
      { mode: 'grid', step: 0.5, at: [0.26, -1.2], want: [0.5, -1] },
      { mode: 'grid', step: 0.1, at: [0.26, -1.24], want: [0.3, -1.2] },
      { mode: 'off', step: 0.5, at: [0.26, -1.2], want: [0.26, -1.2] },
      { mode: 'lines', step: 0.5, at: [0.1, -2.53], want: [0.1, -2.575], why: 'flush with the wall face' },
      { mode: 'lines', step: 0.5, at: [0.1, -2.3], want: [0.1, -2.3], why: 'too far from the face' },
      // The sofa (2.06 × 1.01 at [−2, 1]) spans x −3.03 … −0.97: the stool's left edge meets its right edge.
      { mode: 'lines', step: 0.5, at: [-0.68, -1.5], want: [-0.71, -1.5], why: 'edge to edge with the sofa' },
      { mode: 'lines', step: 0.5, at: [-0.5, 0.96], want: [-0.5, 1], why: 'middles line up' },
    ];
    for (const { mode, step, at, want, why } of cases) {
      const moved = planItemMove({ node: stool, nodes, levelId: LEVEL, ray: down(at), mode, step });
      assert.equal(moved.parentId, LEVEL, `${mode} ${at}`);
      assert.ok(close([moved.position[0], moved.position[2]], want), `${mode} ${at} ${why ?? ''}: ${moved.position}`);
      assert.equal(moved.position[1], 0);
    }
    // Turned a quarter, the stool is 0.55 along x: its edges change, and with them the alignment.
    const box = boundsAt(stool.asset, [0, 0], Math.PI / 2);
    assert.ok(close([box.max[0] - box.min[0], box.max[1] - box.min[1]], [0.55, 0.52]));
    assert.deepEqual(alignShift({ box: { min: [3.2, -2.8], max: [3.7, -2.3] }, nodes, levelId: LEVEL }), [0, -0.05], 'beside the wall');
    assert.deepEqual(alignShift({ box: { min: [4.2, -2.8], max: [4.7, -2.3] }, nodes, levelId: LEVEL }), [0, 0], 'past the wall\'s end');
  });

  test('a drop goes on the first top along the ray (an item top, a shelf board), never on itself or what it carries', () => {
    const nodes = scene();
    const table = nodes.item_table;
    // The table is 2.16 × 0.95 at [2, 0], its top at 0.7; the cup (a bedside table) stands on it.
    const cases = [
      { ray: down([2.4, 0.1]), moving: 'item_sofa', want: 'item_cup', top: 1.18, why: 'the cup on the table is the higher top' },
      { ray: down([1.2, 0.1]), moving: 'item_sofa', want: 'item_table', top: 0.7 },
      { ray: down([3.2, 0.1]), moving: 'item_sofa', want: null, why: 'off the table' },
      { ray: down([2.5, 0]), moving: 'item_table', want: null, why: 'the table never carries itself or its cup' },
      { ray: down([2.5, 0]), moving: 'item_cup', want: 'item_table', top: 0.7, why: 'the cup over its own table' },
      { ray: { origin: [1.2, 10, 0], direction: [0, 1, 0] }, moving: 'item_sofa', want: null, why: 'looking up' },
    ];
    for (const { ray, moving, want, top, why } of cases) {
      const target = stackTargetAt({ nodes, levelId: LEVEL, ray, movingId: moving });
      assert.equal(target?.host.id ?? null, want, why);
      if (top) assert.ok(Math.abs(target.top - top) < 1e-6, `${why}: ${target.top}`);
    }
    // A slanted ray meets the top where it crosses its height, not where it meets the floor.
    const slanted = { origin: [0, 1.7, 0], direction: [1, -1, 0] };
    assert.equal(stackTargetAt({ nodes, levelId: LEVEL, ray: slanted, movingId: 'item_sofa' })?.host.id, 'item_table');
    assert.deepEqual([...carriedIds(nodes, 'item_table')].sort(), ['item_cup', 'item_table']);

    // A shelf's boards carry items too: from above the top board, from the front the one the ray
    // meets first. A 1.2 m shelf of two rows, 0.9 m high, turned a quarter, at [−3, 2]: its boards'
    // tops are at 0.47 and 0.9, 0.3 m deep along x.
    nodes.shelf_a = { id: 'shelf_a', type: 'shelf', parentId: LEVEL, children: [], position: [-3, 0, 2], rotation: [0, Math.PI / 2, 0], width: 1.2, depth: 0.3, height: 0.9, thickness: 0.04, rows: 2, columns: 1 };
    const boards = [
      { ray: down([-3, 2.3]), top: 0.9 },
      { ray: { origin: [-2.5, 0.6, 2.3], direction: [-1, -0.25, 0] }, top: 0.47, why: 'under the top board' },
      { ray: down([-3, 2.7]), top: null, why: 'past its end' },
    ];
    for (const { ray, top, why } of boards) {
      const target = stackTargetAt({ nodes, levelId: LEVEL, ray, movingId: 'item_sofa' });
      assert.equal(target?.host.id ?? null, top === null ? null : 'shelf_a', why);
      if (top !== null) assert.ok(Math.abs(target.top - top) < 1e-6, `${why}: ${target.top}`);
    }
    const vase = { id: 'item_vase', type: 'item', parentId: LEVEL, asset: asset('bedside-table'), position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], children: [] };
    const shelved = planItemMove({ node: vase, nodes, levelId: LEVEL, ray: down([-3, 2.3]), mode: 'off' });
    assert.equal(shelved.parentId, 'shelf_a');
    assert.ok(close(drawnAt({ ...nodes, item_vase: vase }, 'item_vase', shelved), [-3, 0.9, 2.3]), String(shelved.position));
    assert.equal(table.children.includes('item_cup'), true);
  });

  test('parent changes: onto a turned table in its frame, back to the level off it, the drawn place kept', () => {
    const nodes = scene();
    nodes.item_table = { ...nodes.item_table, rotation: [0, Math.PI / 2, 0] };
    const sofa = nodes.item_sofa;
    // Turned a quarter, the table spans x 1.525 … 2.475 and z −1.08 … 1.08.
    const on = planItemMove({ node: sofa, nodes, levelId: LEVEL, ray: down([2.1, -0.9]), mode: 'grid', step: 0.1, angle: 0 });
    assert.equal(on.parentId, 'item_table');
    assert.ok(close(drawnAt(nodes, 'item_sofa', on), [2.1, 0.7, -0.9]), String(drawnAt(nodes, 'item_sofa', on)));
    assert.ok(Math.abs(levelYaw({ ...sofa, ...on }, { ...nodes, item_sofa: { ...sofa, ...on } })) < 1e-6, 'its turn in the level stays');
    assert.deepEqual([on.wallId, on.wallT, on.side], [undefined, undefined, undefined]);
    const off = planItemMove({ node: { ...sofa, ...on }, nodes: { ...nodes, item_sofa: { ...sofa, ...on } }, levelId: LEVEL, ray: down([-1, 1]), mode: 'grid', step: 0.5 });
    assert.deepEqual(off.parentId, LEVEL);
    assert.deepEqual(off.position, [-1, 0, 1]);
    // The grab offset keeps the item where the pointer took it.
    assert.deepEqual(grabOffset(sofa, nodes, [-1.5, 1.25]), [-0.5, -0.25]);
    const held = planItemMove({ node: sofa, nodes, levelId: LEVEL, ray: down([0, 0]), offset: [-0.5, -0.25], mode: 'off' });
    assert.deepEqual(held.position, [-0.5, 0, -0.25]);
  });

  test('ceiling items hang under the ceiling over them, else from the level height', () => {
    const nodes = scene();
    nodes.ceil_low = { id: 'ceil_low', type: 'ceiling', parentId: LEVEL, polygon: [[-4, -3], [0, -3], [0, 3], [-4, 3]], height: 2.4, children: [] };
    nodes.ceil_hi = { id: 'ceil_hi', type: 'ceiling', parentId: LEVEL, polygon: [[-4, -3], [4, -3], [4, 3], [-4, 3]], holes: [[[2, -1], [3, -1], [3, 1], [2, 1]]], children: [] };
    const lamp = { id: 'item_lamp', type: 'item', parentId: LEVEL, asset: asset('ceiling-lamp'), position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], children: [] };
    // The lamp is 0.86 tall: its top meets the ceiling.
    const cases = [
      { at: [-2, 0], parent: 'ceil_low', y: 2.4 - 0.86, why: 'the lower of two ceilings' },
      { at: [1, 0], parent: 'ceil_hi', y: 2.8 - 0.86, why: 'a ceiling without a height takes the level\'s' },
      { at: [2.5, 0], parent: LEVEL, y: 2.8 - 0.86, why: 'through a hole' },
      { at: [6, 0], parent: LEVEL, y: 2.8 - 0.86, why: 'outside every ceiling' },
    ];
    for (const { at, parent, y, why } of cases) {
      const moved = planItemMove({ node: lamp, nodes, levelId: LEVEL, ray: down(at), mode: 'off' });
      assert.equal(moved.parentId, parent, why);
      assert.ok(Math.abs(moved.position[1] - y) < 1e-6, `${why}: ${moved.position}`);
      assert.ok(close(drawnAt(nodes, 'item_sofa', { ...moved, asset: lamp.asset }), [at[0], y, at[1]]), why);
      // The item tool hangs a new lamp the same way.
      const placed = ceilingPlacement({ asset: lamp.asset, levelId: LEVEL, nodes, point: at });
      assert.equal(placed.parentId, parent, `placing: ${why}`);
    }
    assert.equal(ceilingAt(nodes, 'level_other', [-2, 0]), null);
    // A ceiling lamp never goes on a table's top.
    assert.equal(planItemMove({ node: lamp, nodes, levelId: LEVEL, ray: down([1.5, 0]), mode: 'off' }).parentId, 'ceil_hi');
  });

  test('wall items slide along the face they are over and line up with its ends and items', () => {
    const nodes = scene();
    const wall = nodes.wall_a;
    nodes.item_pic = { id: 'item_pic', type: 'item', parentId: wall.id, wallId: wall.id, side: 'front', asset: asset('picture'), position: [2, 1, 0.18], rotation: [0, 0, 0], scale: [1, 1, 1], children: [] };
    wall.children.push('item_pic');
    const mirror = { id: 'item_mirror', type: 'item', parentId: wall.id, wallId: wall.id, side: 'front', asset: asset('round-mirror'), position: [5, 1, 0.18], rotation: [0, 0, 0], scale: [1, 1, 1], children: [] };
    const hit = (x, y) => ({ wall, point: [x, y, -2.85], normal: [0, 1] });
    assert.equal(planItemMove({ node: mirror, nodes, levelId: LEVEL, ray: down([0, 0]), wallHit: null }), null, 'off the walls it stays');
    const grid = planItemMove({ node: mirror, nodes, levelId: LEVEL, ray: down([0, 0]), wallHit: hit(0.1, 1.5), mode: 'grid', step: 0.5 });
    assert.deepEqual({ parentId: grid.parentId, wallId: grid.wallId, side: grid.side, position: grid.position }, { parentId: wall.id, wallId: wall.id, side: 'front', position: [4, 1, 0.175] });
    // The picture spans 1.265 … 2.735 along the wall and 1 … 1.82 up it; the mirror is 0.57 across.
    const lines = planItemMove({ node: mirror, nodes, levelId: LEVEL, ray: down([0, 0]), wallHit: hit(-1.05, 2.15), mode: 'lines' });
    assert.ok(close([lines.position[0], lines.position[1]], [3.02, 1.82]), String(lines.position));
    assert.ok(Math.abs(lines.wallT - 3.02 / 8) < 1e-6);
    const end = planItemMove({ node: mirror, nodes, levelId: LEVEL, ray: down([0, 0]), wallHit: hit(-3.65, 1.5), mode: 'lines' });
    assert.ok(Math.abs(end.position[0] - 0.285) < 1e-6, `the wall's end: ${end.position}`);
  });
});
