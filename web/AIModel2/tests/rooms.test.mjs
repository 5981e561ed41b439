import { test } from 'node:test';
import assert from 'node:assert/strict';
import { detectSpacesForLevel, planAutoSlabsForLevel, planAutoCeilingsForLevel, wallClosesRoom, resolveAutoZonePolygon } from '../src/geometry/rooms.js';
import { signedArea, simplifyRing, coverageBy, polygonSignature } from '../src/geometry/polygons.js';
import { createSceneStore } from '../src/scene/store.js';
import { initSpaceDetectionSync } from '../src/scene/space-sync.js';
import { CATALOG_ITEMS } from '../src/items/library.js';
import { parseNode } from '../src/scene/schema.js';
import { fixedId, rectangleWalls } from './scene-fixtures.mjs';
import { gridBuilding } from '../bench/grid-building.mjs';

const area = (p) => Math.round(Math.abs(signedArea(p)) * 1000) / 1000;
const wall = (id, start, end, extra = {}) => ({ id, type: 'wall', start, end, thickness: 0.2, frontSide: 'unknown', backSide: 'unknown', ...extra });

test('room detection: areas, counts and refusals', () => {
  const cases = [
    ['a 4 x 5 m room', rectangleWalls(0, 0, 4, 5), [20]],
    ['clockwise walls find the same room', rectangleWalls(0, 0, 4, 5).map((w) => ({ ...w, start: w.end, end: w.start })), [20]],
    ['a room of 0.4 m² is not a room', rectangleWalls(0, 0, 0.5, 0.8), []],
    ['two rooms sharing a wall', [...rectangleWalls(0, 0, 4, 5, 'wall_a'), ...rectangleWalls(4, 0, 7, 5, 'wall_b')], [20, 15]],
    ['a T-split wall: its middle is a vertex of the next room', [
      wall('wall_long', [0, 0], [8, 0]), wall('wall_e', [8, 0], [8, 4]), wall('wall_top', [8, 4], [0, 4]), wall('wall_w', [0, 4], [0, 0]),
      wall('wall_mid', [4, 0], [4, 4]),
    ], [16, 16]],
    ['an open run of three walls', rectangleWalls(0, 0, 4, 5).slice(0, 3), []],
    ['a room with a stub wall inside', [...rectangleWalls(0, 0, 4, 4), wall('wall_stub', [0, 2], [1.5, 2])], [16]],
    ['a slanted wall split where other walls end on it', [
      wall('wall_base', [0, 0], [12, 0]), wall('wall_e', [12, 0], [12, 9]), wall('wall_slant', [12, 9], [0, 0]),
      wall('wall_4', [4, 0], [4, 3]), wall('wall_8', [8, 0], [8, 6]),
    ], [30, 18, 6]],
    ['two rooms 5 km apart', [...rectangleWalls(0, 0, 4, 5, 'wall_a'), ...rectangleWalls(5000, 3000, 5004, 3005, 'wall_b')], [20, 20]],
    ['a curved wall closes a room', [wall('wall_a', [0, 0], [4, 0]), wall('wall_b', [4, 0], [4, 4]), wall('wall_c', [4, 4], [0, 4], { curveOffset: 1 }), wall('wall_d', [0, 4], [0, 0])], [null]],
  ];
  for (const [name, walls, areas] of cases) {
    const { roomPolygons, spaces } = detectSpacesForLevel('level_1', walls);
    if (areas[0] === null) {
      assert.equal(roomPolygons.length, 1, name);
      // The bend bows away from the room or into it; either way the room is not the bare square.
      assert.notEqual(area(roomPolygons[0]), 16, name);
      continue;
    }
    assert.deepEqual(roomPolygons.map(area), areas, name);
    assert.equal(spaces.length, areas.length, name);
  }
  const { spaces } = detectSpacesForLevel('level_1', rectangleWalls(0, 0, 4, 5));
  assert.match(spaces[0].id, /^space-level_1-.{12}$/);
  assert.equal(spaces[0].wallIds.length, 4);
  assert.ok(spaces[0].boundaryFaces.every((f) => f.face === 'front'));
});

test('room detection on grids drawn loosely: ends off by a few centimetres, walls either way, sides', () => {
  // A 5 x 4 grid of 3 m rooms; every variant must find the same 20 rooms of 9 m² (within the
  // jitter), each outer wall with one interior and one exterior side, inner walls left alone.
  const jitter = (i) => ((i * 37) % 11) / 500 - 0.01;
  const cases = [
    ['as drawn', (w) => w],
    ['every other wall reversed', (w, i) => (i % 2 ? { ...w, start: w.end, end: w.start } : w)],
    ['ends off by up to 1 cm', (w, i) => ({ ...w, start: [w.start[0] + jitter(i), w.start[1] - jitter(i + 3)], end: [w.end[0] - jitter(i + 5), w.end[1] + jitter(i + 1)] })],
    ['no thickness set, curved-offset 0', (w) => ({ ...w, thickness: undefined, curveOffset: 0 })],
    ['long outer walls, inner walls end on them', null],
  ];
  const grid = gridBuilding(4, 5);
  const long = [
    wall('wall_s', [0, 0], [15, 0]), wall('wall_e', [15, 0], [15, 12]), wall('wall_n', [15, 12], [0, 12]), wall('wall_w', [0, 12], [0, 0]),
    ...grid.filter((w) => !(w.start[0] === w.end[0] && (w.start[0] === 0 || w.start[0] === 15)) && !(w.start[1] === w.end[1] && (w.start[1] === 0 || w.start[1] === 12))),
  ];
  for (const [name, change] of cases) {
    const walls = change ? grid.map(change) : long;
    const { spaces, roomPolygons, wallUpdates } = detectSpacesForLevel('level_1', walls);
    assert.equal(spaces.length, 20, `${name}: rooms`);
    assert.ok(roomPolygons.every((p) => Math.abs(area(p) - 9) < 0.3), name);
    assert.ok(spaces.every((s) => s.boundaryFaces.length >= 4 && s.wallIds.length >= 4), name);
    const outer = wallUpdates.filter((u) => [u.frontSide, u.backSide].sort().join() === 'exterior,interior');
    assert.equal(outer.length, wallUpdates.length, name);
    assert.equal(outer.length, change ? 18 : 4, name);
  }
});

test('wall sides follow the rooms: inside interior, outside exterior', () => {
  const { wallUpdates } = detectSpacesForLevel('level_1', [...rectangleWalls(0, 0, 4, 5), wall('wall_free', [10, 0], [12, 0])]);
  assert.equal(wallUpdates.length, 4, 'a free-standing wall keeps its sides');
  for (const u of wallUpdates) assert.deepEqual([u.frontSide, u.backSide], ['interior', 'exterior']);
  assert.deepEqual(detectSpacesForLevel('level_1', rectangleWalls(0, 0, 4, 5).slice(0, 3)).wallUpdates, []);
  const apart = detectSpacesForLevel('level_1', [...rectangleWalls(0, 0, 4, 5, 'wall_a'), ...rectangleWalls(5000, 3000, 5004, 3005, 'wall_b')]);
  assert.equal(apart.wallUpdates.filter((u) => u.frontSide === 'interior').length, 8, 'walls of rooms far apart see their own room');
});

test('a ring has one signature from any start and in either direction', () => {
  const ring = [[0, 0], [4, 0], [4, 5], [2, 5], [0, 5]];
  const expected = '0.000,0.000|0.000,5.000|2.000,5.000|4.000,5.000|4.000,0.000';
  for (let i = 0; i < ring.length; i += 1) {
    const turned = [...ring.slice(i), ...ring.slice(0, i)];
    assert.equal(polygonSignature(turned), expected);
    assert.equal(polygonSignature([...turned].reverse()), expected);
  }
  // A point met twice: the reading after the smallest point decides.
  assert.equal(polygonSignature([[1, 1], [0, 0], [2, 0], [1, 1], [2, 2], [0, 2]]), '0.000,0.000|1.000,1.000|0.000,2.000|2.000,2.000|1.000,1.000|2.000,0.000');
  assert.equal(polygonSignature([]), '');
});

test('a wall closes a room when the room outline runs along it', () => {
  const walls = rectangleWalls(0, 0, 4, 5);
  assert.equal(wallClosesRoom(walls, walls[2]), true);
  assert.equal(wallClosesRoom(walls.slice(0, 3), walls[2]), false);
});

test('slab planning: creation, pairing by outline and by score, deletion and manual cover', () => {
  const room = [[0, 0], [4, 0], [4, 5], [0, 5]];
  const moved = [[0, 0], [4.1, 0], [4.1, 5], [0, 5]];
  const auto = (id, polygon, extra = {}) => ({ id, type: 'slab', name: 'Room 1 Slab', polygon, elevation: 0.05, autoFromWalls: true, ...extra });
  const manual = (id, polygon) => ({ id, type: 'slab', name: 'Floor', polygon, elevation: 0.05, autoFromWalls: false });

  let plan = planAutoSlabsForLevel([room], [], { elevationForRoom: () => 0.05 });
  assert.deepEqual(plan.create.map((c) => [c.name, c.elevation, c.autoFromWalls]), [['Room 1 Slab', 0.05, true]]);

  plan = planAutoSlabsForLevel([moved], [auto('slab_a', room)], { elevationForRoom: () => 0.05 });
  assert.deepEqual(plan, { create: [], update: [{ id: 'slab_a', data: { polygon: moved } }], delete: [] }, 'a moved wall moves the slab');

  plan = planAutoSlabsForLevel([room], [auto('slab_a', room, { elevation: 0.3 })], { elevationForRoom: () => 0.05 });
  assert.deepEqual(plan.update, [{ id: 'slab_a', data: { elevation: 0.05 } }]);

  plan = planAutoSlabsForLevel([], [auto('slab_a', room)]);
  assert.deepEqual(plan.delete, ['slab_a'], 'the slab of a room that opened goes');
  plan = planAutoSlabsForLevel([room], [auto('slab_a', room), auto('slab_b', [[3, 0], [8, 0], [8, 5], [3, 5]])]);
  assert.deepEqual(plan, { create: [], update: [{ id: 'slab_b', data: { autoFromWalls: false } }], delete: [] },
    'an unpaired slab partly under a room turns manual');
  plan = planAutoSlabsForLevel([room], [auto('slab_a', room), auto('slab_b', [[0.2, 0.2], [3.8, 0.2], [3.8, 4.8], [0.2, 4.8]])]);
  assert.deepEqual(plan.delete, ['slab_b'], 'an unpaired slab under a room is a duplicate');
  plan = planAutoSlabsForLevel([[[0, 0], [3.9, 0], [3.9, 5], [0, 5]]], [auto('slab_a', room), auto('slab_far', [[50, 50], [51, 50], [51, 51], [50, 51]])]);
  assert.deepEqual(plan.update.map((u) => u.id), ['slab_a'], 'the near slab is paired by score');
  assert.deepEqual(plan.delete, ['slab_far'], 'the far one, with no room under it, goes');

  plan = planAutoSlabsForLevel([room], [manual('slab_m', [[-0.1, -0.1], [4.1, -0.1], [4.1, 5.1], [-0.1, 5.1]])]);
  assert.deepEqual(plan, { create: [], update: [], delete: [] }, 'a manual slab covering the room stops a new one');

  plan = planAutoSlabsForLevel([room, [[10, 0], [13, 0], [13, 5], [10, 5]]], [manual('slab_x', [[20, 20], [21, 20], [21, 21]])], { levelNames: ['Room 4', 'Room 2 Ceiling'] });
  assert.deepEqual(plan.create.map((c) => c.name), ['Room 5 Slab', 'Room 6 Slab']);

  const ceilings = planAutoCeilingsForLevel([room], [{ id: 'ceiling_m', polygon: [[20, 20], [21, 20], [21, 21]], height: 3.2 }], { storeyHeight: 2.5, heightForRoom: () => 2.49 });
  assert.deepEqual(ceilings.create.map((c) => [c.name, c.height]), [['Room 1 Ceiling', 2.49]]);
  assert.deepEqual(ceilings.update, [{ id: 'ceiling_m', data: { height: 2.49 } }], 'a manual ceiling above the storey is lowered');
});

test('polygon helpers: simplification keeps corners, coverage samples the box', () => {
  const noisy = [[0, 0], [2, 0.01], [4, 0], [4, 5], [2, 5.02], [0, 5]];
  assert.equal(simplifyRing(noisy).length, 4);
  assert.equal(coverageBy([[0, 0], [4, 0], [4, 4], [0, 4]], [[[0, 0], [2, 0], [2, 4], [0, 4]]]), 0.5);
});

function storeWithLevel() {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  store.history.clear();
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  const sync = initSpaceDetectionSync(store, undefined, { makeId: fixedId });
  return { store, levelId, sync, s: () => store.getState() };
}
const byType = (nodes, type) => Object.values(nodes).filter((n) => n.type === type);

test('kept in step with the store: a 4 x 5 m room gets its slab and ceiling within the user\'s step', () => {
  const { store, levelId, sync, s } = storeWithLevel();
  const walls = rectangleWalls(0, 0, 4, 5, 'wall_q').map((w) => parseNode(w).output);
  store.runAsSingleSceneHistoryStep(() => s().createNodes(walls.map((node) => ({ node, parentId: levelId }))));
  const [slab] = byType(s().nodes, 'slab');
  const [ceiling] = byType(s().nodes, 'ceiling');
  assert.equal(slab.name, 'Room 1 Slab');
  assert.equal(Math.abs(signedArea(slab.polygon)), 20);
  assert.equal(slab.elevation, 0.05);
  assert.equal(ceiling.name, 'Room 1 Ceiling');
  assert.equal(ceiling.height, 2.49);
  assert.ok(byType(s().nodes, 'wall').every((w) => w.frontSide === 'interior' && w.backSide === 'exterior'));
  assert.equal(Object.keys(sync.editorStore.getState().spaces).length, 1);
  assert.equal(store.history.steps(), 1);

  // Moving one wall by 10 cm moves the slab's outline, as part of the same edit.
  s().updateNodes([
    { id: walls[1].id, data: { start: [4.1, 0], end: [4.1, 5] } },
    { id: walls[0].id, data: { end: [4.1, 0] } },
    { id: walls[2].id, data: { start: [4.1, 5] } },
  ]);
  const slabs = byType(s().nodes, 'slab');
  assert.equal(slabs.length, 1);
  assert.equal(slabs[0].id, slab.id);
  assert.ok(Math.abs(Math.abs(signedArea(slabs[0].polygon)) - 20.5) < 1e-9, JSON.stringify(slabs[0].polygon));

  // A lamp hangs under the room's ceiling.
  const lamp = parseNode({ id: 'item_0000000000000lamp', type: 'item', position: [2, 1.6, 2], asset: CATALOG_ITEMS.find((e) => e.id === 'ceiling-lamp') }).output;
  store.runAsSingleSceneHistoryStep(() => s().createNode(lamp, ceiling.id));
  assert.ok(s().nodes[ceiling.id].children.includes(lamp.id));

  // Removing a wall opens the room: its slab and ceiling go, the lamp stays hanging on the level;
  // undo brings wall, slab, ceiling and the lamp's place back in one step.
  s().deleteNode(walls[3].id);
  assert.equal(byType(s().nodes, 'slab').length, 0);
  assert.equal(byType(s().nodes, 'ceiling').length, 0);
  assert.deepEqual([s().nodes[lamp.id]?.parentId, s().nodes[lamp.id]?.position], [levelId, [2, 1.6, 2]]);
  assert.ok(s().nodes[levelId].children.includes(lamp.id));
  assert.ok(store.history.undo());
  assert.equal(byType(s().nodes, 'slab')[0].id, slab.id);
  assert.ok(s().nodes[walls[3].id]);
  assert.equal(s().nodes[lamp.id].parentId, ceiling.id);
  sync();
});

test('automatic zones take their room\'s outline', () => {
  const walls = rectangleWalls(0, 0, 4, 5, 'wall_z');
  const zone = { id: 'zone_a', type: 'zone', autoFromWalls: true, boundaryWallIds: walls.map((w) => w.id), polygon: [[0, 0], [1, 0], [1, 1]] };
  const byId = new Map(walls.map((w) => [w.id, w]));
  assert.equal(Math.abs(signedArea(resolveAutoZonePolygon(zone, (id) => byId.get(id)))), 20);
  assert.deepEqual(resolveAutoZonePolygon({ ...zone, boundaryWallIds: ['wall_gone', ...zone.boundaryWallIds] }, (id) => byId.get(id)), zone.polygon);
});

test('zones follow their rooms through the store: matched by outline, then by their walls', () => {
  const { store, levelId, sync, s } = storeWithLevel();
  const walls = rectangleWalls(0, 0, 4, 5, 'wall_m').map((w) => parseNode(w).output);
  s().createNodes(walls.map((node) => ({ node, parentId: levelId })));
  const zone = (id, polygon) => parseNode({ id, type: 'zone', name: id, polygon }).output;
  // Drawn by hand: clockwise from another corner, yet the same room; another zone matches nothing.
  store.runAsSingleSceneHistoryStep(() => s().createNodes([
    { node: zone('zone_0000000000000001', [[4, 5], [4, 0], [0, 0], [0, 5]]), parentId: levelId },
    { node: zone('zone_0000000000000002', [[10, 10], [12, 10], [12, 12]]), parentId: levelId },
  ]));
  const matched = s().nodes.zone_0000000000000001;
  assert.equal(matched.autoFromWalls, true);
  assert.deepEqual([...matched.boundaryWallIds].sort(), walls.map((w) => w.id).sort());
  assert.deepEqual(matched.polygon, [[4, 5], [4, 0], [0, 0], [0, 5]], 'the same outline is left as drawn');
  assert.equal(s().nodes.zone_0000000000000002.autoFromWalls, false);

  // The east wall moves out 10 cm: the automatic zone takes the new outline, in the same undo step.
  const steps = store.history.steps();
  store.runAsSingleSceneHistoryStep(() => s().updateNodes([
    { id: walls[1].id, data: { start: [4.1, 0], end: [4.1, 5] } },
    { id: walls[0].id, data: { end: [4.1, 0] } },
    { id: walls[2].id, data: { start: [4.1, 5] } },
  ]));
  assert.equal(store.history.steps(), steps + 1);
  const moved = s().nodes.zone_0000000000000001;
  assert.ok(Math.abs(Math.abs(signedArea(moved.polygon)) - 20.5) < 1e-9, JSON.stringify(moved.polygon));
  assert.deepEqual(s().nodes.zone_0000000000000002.polygon, [[10, 10], [12, 10], [12, 12]]);
  assert.ok(store.history.undo());
  assert.deepEqual(s().nodes.zone_0000000000000001.polygon, [[4, 5], [4, 0], [0, 0], [0, 5]]);
  sync();
});

test('two rooms sharing a wall give two spaces, two slabs and two ceilings, numbered in turn', () => {
  const { store, levelId, sync, s } = storeWithLevel();
  const left = rectangleWalls(0, 0, 4, 5, 'wall_l');
  const right = rectangleWalls(4, 0, 7, 5, 'wall_k').filter((w) => !(w.start[0] === 4 && w.end[0] === 4));
  s().createNodes([...left, ...right].map((w) => ({ node: parseNode(w).output, parentId: levelId })));
  const names = (type) => byType(s().nodes, type).map((n) => [n.name, area(n.polygon)]).sort();
  assert.deepEqual(names('slab'), [['Room 1 Slab', 20], ['Room 2 Slab', 15]]);
  assert.deepEqual(names('ceiling'), [['Room 1 Ceiling', 20], ['Room 2 Ceiling', 15]]);
  assert.equal(Object.keys(sync.editorStore.getState().spaces).length, 2);
  sync();
});
