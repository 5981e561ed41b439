// Paint scopes on walls: the hit face, the whole wall, every face around a room; one store update
// per click, erasing drops the slot; Shift's scope cycle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSceneStore } from '../src/scene/store.js';
import { initSpaceDetectionSync } from '../src/scene/space-sync.js';
import { buildPaintAllWallsUpdates, commitSlotPaint, sideOfHit, cyclePaintScope, wallPaintTargets, WALL_PAINT_SCOPES, WALL_SLOT_ROLES } from '../src/app/surfaces.js';
import { CATALOG_MATERIALS } from '../src/materials/library.js';
import { WALL_SURFACE_SLOT_DEFAULTS } from '../src/app/wall-material.js';
import { fixedId } from './scene-fixtures.mjs';

// Two rooms side by side (0..4 and 4..7 along x, 0..5 along z) sharing the wall at x = 4, and a
// free-standing wall outside both.
function twoRooms() {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  const add = (id, start, end) => store.getState().createNode({ object: 'node', id, type: 'wall', children: [], start, end, thickness: 0.2, height: 2.5 }, levelId);
  const runs = [
    ['wall_a000000000000001', [0, 0], [4, 0]], ['wall_a000000000000002', [4, 0], [4, 5]], ['wall_a000000000000003', [4, 5], [0, 5]],
    ['wall_a000000000000004', [0, 5], [0, 0]], ['wall_b000000000000001', [4, 0], [7, 0]], ['wall_b000000000000002', [7, 0], [7, 5]],
    ['wall_b000000000000003', [7, 5], [4, 5]], ['wall_free00000000001', [10, 0], [12, 0]],
  ];
  for (const [id, s, e] of runs) add(id, s, e);
  const spaces = initSpaceDetectionSync(store);
  spaces.refreshAll();
  return { store, spaces: spaces.editorStore.getState().spaces };
}

const sortTargets = (list) => [...list].sort((a, b) => `${a.nodeId}${a.role}`.localeCompare(`${b.nodeId}${b.role}`));

test('paint targets by scope', () => {
  const { store, spaces } = twoRooms();
  const nodes = store.getState().nodes;
  assert.equal(Object.keys(spaces).length, 2);
  const shared = nodes.wall_a000000000000002;
  // The shared wall runs +z at x = 4: its front (+n = −x) faces room A, its back room B.
  const faceToward = (face) => (face === 'front' ? 'interior' : 'exterior');
  const roomA = ['wall_a000000000000001', 'wall_a000000000000002', 'wall_a000000000000003', 'wall_a000000000000004'];
  const roomB = ['wall_a000000000000002', 'wall_b000000000000001', 'wall_b000000000000002', 'wall_b000000000000003'];
  const cases = [
    ['single: the hit face only', { scope: 'single', wall: shared, face: 'front', planPoint: [3.9, 2] }, [{ nodeId: shared.id, role: faceToward('front') }]],
    ['object: every slot of the wall', { scope: 'object', wall: shared, face: 'back', planPoint: [4.1, 2] }, WALL_SLOT_ROLES.map((role) => ({ nodeId: shared.id, role }))],
    ['room: the four walls of the room on the hit side (A)', { scope: 'room', wall: shared, face: 'front', planPoint: [3.9, 2] }, roomA.map((id) => ({ nodeId: id, role: 'interior' }))],
    ['room: the other side is the other room (B)', { scope: 'room', wall: shared, face: 'back', planPoint: [4.1, 2] }, null],
    ['room: a wall in no room paints only the hit face', { scope: 'room', wall: nodes.wall_free00000000001, face: 'front', planPoint: [11, 0.1] },
      [{ nodeId: 'wall_free00000000001', role: 'interior' }]],
    ['room: a top face is never a room face', { scope: 'room', wall: shared, face: 'topSurface', planPoint: [4, 2] }, [{ nodeId: shared.id, role: 'topSurface' }]],
  ];
  for (const [name, args, expected] of cases) {
    const got = wallPaintTargets({ ...args, spaces, nodes });
    if (expected) assert.deepEqual(sortTargets(got), sortTargets(expected), name);
    else {
      assert.deepEqual(got.map((t) => t.nodeId).sort(), [...roomB].sort(), name);
      // Each face is the one looking into room B, whatever the wall's direction.
      const room = Object.values(spaces).find((s) => s.wallIds.includes('wall_b000000000000002'));
      assert.ok(room, name);
      for (const t of got) assert.ok(['interior', 'exterior'].includes(t.role), name);
      assert.equal(got.find((t) => t.nodeId === shared.id).role, nodes[shared.id].backSide === 'interior' ? 'interior' : 'exterior', name);
    }
  }
});

test('a room-wide paint is one undo step; erasing drops the slots again', () => {
  const { store, spaces } = twoRooms();
  const texture = CATALOG_MATERIALS.find((m) => m.category === 'wood');
  const ref = `library:${texture.id}`;
  const nodes = store.getState().nodes;
  const targets = wallPaintTargets({ scope: 'room', wall: nodes.wall_a000000000000001, face: 'front', planPoint: [2, 0.1], spaces, nodes });
  assert.equal(targets.length, 4);
  const before = store.getState().nodes;
  commitSlotPaint(store, targets, ref);
  for (const t of targets) assert.equal(store.getState().nodes[t.nodeId].slots[t.role], ref);
  assert.equal(store.getState().nodes.wall_b000000000000001.slots, undefined, 'the neighbour room is untouched');
  assert.equal(store.history.undo(), true);
  assert.deepEqual(store.getState().nodes, before);
  assert.equal(store.history.redo(), true);
  commitSlotPaint(store, targets.slice(0, 1), null);
  assert.equal(store.getState().nodes[targets[0].nodeId].slots[targets[0].role], undefined);
  assert.equal(store.getState().nodes[targets[1].nodeId].slots[targets[1].role], ref);
  assert.equal(commitSlotPaint(store, [{ nodeId: 'wall_gone', role: 'interior' }], ref), false);
});

test('scope cycle wraps, starts over off the list and is single with nothing hovered', () => {
  const cases = [['single', WALL_PAINT_SCOPES, 'object'], ['object', WALL_PAINT_SCOPES, 'room'], ['room', WALL_PAINT_SCOPES, 'single'],
    ['matching', WALL_PAINT_SCOPES, 'single'], ['room', [], 'single']];
  for (const [from, offered, to] of cases) assert.equal(cyclePaintScope(from, offered), to, `${from} → ${to}`);
});

test('textured catalogue materials show their base colour on merged walls', () => {
  for (const m of CATALOG_MATERIALS) assert.match(m.previewColor ?? '', /^#[0-9a-f]{6}$/i, m.id);
});

test('paint all walls: every surface slot of every wall, own material fields cleared, one undo step', () => {
  const { store } = twoRooms();
  store.getState().updateNodes([{ id: 'wall_a000000000000001', data: { interiorMaterialPreset: 'brick', slots: { interior: 'library:preset-white' } } }]);
  const before = store.getState().nodes;
  store.getState().updateNodes(buildPaintAllWallsUpdates(store.getState().nodes, 'library:wood-finewood27'));
  const walls = Object.values(store.getState().nodes).filter((n) => n.type === 'wall');
  assert.equal(walls.length, 8);
  // Every surface slot, bands and trims included (twenty of them).
  for (const w of walls) assert.deepEqual(w.slots, Object.fromEntries(Object.keys(WALL_SURFACE_SLOT_DEFAULTS).map((r) => [r, 'library:wood-finewood27'])), w.id);
  assert.equal(Object.keys(WALL_SURFACE_SLOT_DEFAULTS).length, 20);
  assert.equal(store.getState().nodes.wall_a000000000000001.interiorMaterialPreset, undefined);
  assert.equal(store.history.undo(), true);
  assert.deepEqual(store.getState().nodes, before);
});

test('the side of a hit comes from where it lies, whatever slot name the face carries', () => {
  const wall = { start: [0, 0], end: [4, 0] };
  const cases = [['interior', { x: 2, z: 0.1 }, 'front'], ['interior', { x: 2, z: -0.1 }, 'back'], ['exterior', { x: 1, z: 0.05 }, 'front'],
    ['topSurface', { x: 1, z: 0.05 }, 'topSurface'], ['interior', null, 'interior']];
  for (const [face, point, want] of cases) assert.equal(sideOfHit(wall, face, point), want, `${face} at ${JSON.stringify(point)}`);
});
