// The 2D drawings: what each drawing type draws for a walled room with a door, and the sheet's
// view box; the view toolbar's 3D → 2D → split cycle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextViewMode, planShapes, planViewBox } from '../src/app/view/plan-view.js';
import { addWall, baseScene } from './scene-fixtures.mjs';

function room() {
  const scene = baseScene();
  const corners = [[-4, -3], [4, -3], [4, 3], [-4, 3]];
  const walls = corners.map((c, i) => addWall(scene, `wall_${i}`, c, corners[(i + 1) % 4], { thickness: 0.2 }));
  scene.nodes.door_1 = { id: 'door_1', type: 'door', parentId: walls[0].id, wallId: walls[0].id, position: [4, 0, 0], width: 1 };
  scene.nodes.slab_1 = { id: 'slab_1', type: 'slab', parentId: scene.levelId, polygon: corners };
  scene.nodes.ceiling_1 = { id: 'ceiling_1', type: 'ceiling', parentId: scene.levelId, polygon: corners, height: 2.6 };
  scene.nodes.site_0000000000000001.polygon = [[-15, -15], [15, -15], [15, 15], [-15, 15]];
  const spaces = { s1: { id: 's1', levelId: scene.levelId, polygon: corners } };
  return { nodes: scene.nodes, levelId: scene.levelId, spaces };
}

const kinds = (shapes) => shapes.reduce((m, s) => ({ ...m, [s.kind]: (m[s.kind] ?? 0) + 1 }), {});

test('each drawing type draws its own parts', () => {
  const { nodes, levelId, spaces } = room();
  const cases = [
    ['floor', { room: 1, wall: 4, opening: 1 }],
    ['foundation', { slab: 1, footing: 4, wall: 4 }],
    ['ceiling', { ceiling: 1, outline: 4 }],
    ['roof', { outline: 4 }],
    ['site', { site: 1, wall: 4 }],
  ];
  for (const [type, want] of cases) assert.deepEqual(kinds(planShapes(nodes, levelId, type, spaces)), want, type);
  const floor = planShapes(nodes, levelId, 'floor', spaces);
  assert.equal(floor.find((s) => s.kind === 'room').label, '48.0 m²');
  // The door takes 1 m of the first wall, centred 4 m along it.
  const door = floor.find((s) => s.kind === 'opening').points;
  assert.deepEqual(door.map((p) => p.map((v) => Math.round(v * 100) / 100)), [[-0.5, -2.89], [0.5, -2.89], [0.5, -3.11], [-0.5, -3.11]]);
  assert.equal(planShapes(nodes, levelId, 'ceiling', spaces).find((s) => s.kind === 'ceiling').label, '2.60 m');
  assert.deepEqual(planShapes(nodes, 'level_other', 'floor', spaces), []);
});

test('view box and view cycle', () => {
  const { nodes, levelId, spaces } = room();
  const box = planViewBox(planShapes(nodes, levelId, 'floor', spaces));
  assert.deepEqual(Object.values(box).map((v) => Math.round(v * 100) / 100), [-5.1, -4.11, 10.2, 8.21]);
  assert.deepEqual(planViewBox([]), { x: -10, y: -10, w: 20, h: 20 });
  assert.deepEqual(['3d', '2d', 'split'].map(nextViewMode), ['2d', 'split', '3d']);
});

test('floor openings are holes: in their slab and ceiling, and in the room they lie in on the floor plan', () => {
  const { nodes, levelId, spaces } = room();
  const stairHole = [[1, 1], [2, 1], [2, 2.5], [1, 2.5]];
  const shaftHole = [[-3, -2], [-2, -2], [-2, -1], [-3, -1]];
  const outside = [[10, 10], [11, 10], [11, 11], [10, 11]];
  nodes.slab_1 = { ...nodes.slab_1, holes: [stairHole, shaftHole, outside], holeMetadata: [{ source: 'stair' }, { source: 'elevator' }, { source: 'manual' }] };
  nodes.ceiling_1 = { ...nodes.ceiling_1, holes: [stairHole, [[0, 0], [1, 1]]] };
  const find = (type, kind) => planShapes(nodes, levelId, type, spaces).find((s) => s.kind === kind);
  const cases = [
    ['foundation', 'slab', [stairHole, shaftHole, outside]],
    ['ceiling', 'ceiling', [stairHole]],
    ['floor', 'room', [stairHole, shaftHole]],
  ];
  for (const [type, kind, want] of cases) assert.deepEqual(find(type, kind).holes, want, `${type} ${kind}`);
  // Without openings a shape has no hole list.
  const plain = room();
  assert.equal(planShapes(plain.nodes, plain.levelId, 'floor', plain.spaces).find((s) => s.kind === 'room').holes, undefined);
});

test('the floor plan draws each item as its footprint, turned and scaled with it', async () => {
  const { itemFootprint } = await import('../src/app/view/plan-view.js');
  const { nodes, levelId, spaces } = room();
  const bed = { id: 'item_bed', type: 'item', parentId: levelId, position: [1, 0, 2], rotation: [0, Math.PI / 2, 0], scale: [1, 1, 1], asset: { id: 'single-bed', dimensions: [1.08, 0.6, 2.14] } };
  const lamp = { id: 'item_lamp', type: 'item', parentId: 'ceiling_1', position: [0, 2.2, 0], rotation: [0, 0, 0], scale: [2, 1, 1], asset: { id: 'ceiling-lamp', dimensions: [0.55, 0.86, 0.55] } };
  const elsewhere = { id: 'item_far', type: 'item', parentId: 'level_other', position: [0, 0, 0], asset: { dimensions: [1, 1, 1] } };
  const shapes = planShapes({ ...nodes, item_bed: bed, item_lamp: lamp, item_far: elsewhere }, levelId, 'floor', spaces);
  assert.deepEqual(shapes.filter((s) => s.kind === 'item').map((s) => s.id), ['item_bed', 'item_lamp']);
  const r = (pts) => pts.map((p) => p.map((v) => Math.round(v * 100) / 100 + 0));
  // A quarter turn lays the 2.14 m length along x.
  assert.deepEqual(r(itemFootprint(bed)), [[-0.07, 2.54], [-0.07, 1.46], [2.07, 1.46], [2.07, 2.54]]);
  assert.deepEqual(r(itemFootprint(lamp)), [[-0.55, -0.28], [0.55, -0.28], [0.55, 0.28], [-0.55, 0.28]]);
  assert.equal(itemFootprint({ position: [0, 0, 0], asset: {} }), null);
  // Items sit under the walls in drawing order.
  assert.ok(shapes.findIndex((s) => s.kind === 'item') < shapes.findIndex((s) => s.kind === 'wall'));
});
