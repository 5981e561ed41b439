// Paint scopes on walls: the hit face, the whole wall, every face around a room; one store update
// per click, erasing drops the slot; Shift's scope cycle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSceneStore } from '../src/scene/store.js';
import { initSpaceDetectionSync } from '../src/scene/space-sync.js';
import { buildPaintAllWallsUpdates, commitSlotPaint, cyclePaintScope, wallPaintTargets, WALL_PAINT_SCOPES, WALL_SLOT_ROLES } from '../src/app/surfaces/surfaces.js';
import { CATALOG_MATERIALS } from '../src/materials/library.js';
import { WALL_SURFACE_SLOT_DEFAULTS } from '../src/app/surfaces/wall-material.js';
import { fixedId } from './scene-fixtures.mjs';
import { resolvePaintScopeTargets } from '../src/app/surfaces/surfaces.js';
import { resolvePaintHover } from '../src/app/surfaces/paint-hover.js';
import {
  buildRoofSegmentSurfaceMaterialPatch, buildRoofSurfaceMaterialPatch, buildStairSurfaceMaterialPatch, commitPaintHover, commitPaintScopeFanout,
} from '../src/app/surfaces/paint-capability.js';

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

test('"room" on a wall outside every room follows the outer faces through shared ends', () => {
  const { store, spaces } = twoRooms();
  const nodes = store.getState().nodes;
  const a1 = nodes.wall_a000000000000001;
  // The back of the first wall (z < 0) looks out of both rooms: every outer face of the pair.
  const outer = wallPaintTargets({ scope: 'room', wall: a1, role: 'exterior', face: 'back', planPoint: [2, -0.1], spaces, nodes });
  assert.deepEqual(outer.map((t) => t.nodeId).sort(), ['wall_a000000000000001', 'wall_a000000000000003', 'wall_a000000000000004',
    'wall_b000000000000001', 'wall_b000000000000002', 'wall_b000000000000003']);
  assert.ok(outer.every((t) => t.role === 'exterior'), 'every outer face is the outside of its wall');
  // A band keeps its band on each face's side; a cap has no room faces; far off the wall, none.
  const banded = wallPaintTargets({ scope: 'room', wall: a1, role: 'lowerInterior', face: 'front', planPoint: [2, 0.1], spaces, nodes });
  assert.deepEqual(banded.map((t) => t.role), ['lowerInterior', 'lowerInterior', 'lowerInterior', 'lowerInterior']);
  const cases = [
    ['a cap', { role: 'startCap', face: 'front', planPoint: [2, 0.1] }, [{ nodeId: a1.id, role: 'startCap' }]],
    ['beyond half the thickness and 8 cm', { role: 'interior', face: 'front', planPoint: [2, 0.3] }, [{ nodeId: a1.id, role: 'interior' }]],
  ];
  for (const [name, args, want] of cases) assert.deepEqual(wallPaintTargets({ scope: 'room', wall: a1, ...args, spaces, nodes }), want, name);
});

test('"room" on a slab: every slab of its level whose middle lies in the slab\'s room', () => {
  const { store, spaces } = twoRooms();
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  const slab = (id, polygon) => store.getState().createNode({ object: 'node', id, type: 'slab', polygon }, levelId);
  slab('slab_extra0000000001', [[0.5, 0.5], [2, 0.5], [2, 2], [0.5, 2]]);
  slab('slab_outside00000001', [[20, 20], [22, 20], [22, 22], [20, 22]]);
  const nodes = store.getState().nodes;
  const slabs = Object.values(nodes).filter((n) => n.type === 'slab');
  const inRoom = (x0, x1) => slabs.filter((s) => {
    const xs = s.polygon.map((p) => p[0]);
    return Math.min(...xs) >= x0 - 0.2 && Math.max(...xs) <= x1 + 0.2;
  }).map((s) => s.id).sort();
  const auto = (x0, x1) => slabs.find((s) => s.autoFromWalls && inRoom(x0, x1).includes(s.id));
  assert.ok(auto(0, 4) && auto(4, 7), 'room detection made a floor in each room');
  const cases = [
    ['the room\'s own floor', auto(0, 4), inRoom(0, 4)],
    ['a small slab in the room', nodes.slab_extra0000000001, inRoom(0, 4)],
    ['the other room', auto(4, 7), inRoom(4, 7)],
    ['a slab in no room: only itself', nodes.slab_outside00000001, ['slab_outside00000001']],
  ];
  for (const [name, node, ids] of cases) {
    const got = resolvePaintScopeTargets({ scope: 'room', node, role: 'surface', nodes, spaces });
    assert.deepEqual(got.map((t) => t.nodeId).sort(), ids, name);
    assert.ok(got.every((t) => t.role === 'surface'), name);
  }
  assert.equal(inRoom(0, 4).length, 2);
  // A room of another level is not this slab's room.
  const elsewhere = Object.fromEntries(Object.entries(spaces).map(([id, s]) => [id, { ...s, levelId: 'level_other' }]));
  assert.deepEqual(resolvePaintScopeTargets({ scope: 'room', node: auto(0, 4), role: 'surface', nodes, spaces: elsewhere }).map((t) => t.nodeId), [auto(0, 4).id]);
});

test('roof and stair patches write all three surfaces, carrying the two not painted', () => {
  const NAVY = 'library:preset-navy';
  const TOMATO = 'library:preset-tomato';
  const WOOD = 'library:wood-finewood27';
  const inline = { preset: 'custom', properties: { color: '#123456' } };
  const roof = { id: 'roof_1', type: 'roof', children: ['rseg_1'], wallMaterialPreset: WOOD };
  const nodes = {
    roof_1: roof,
    rseg_1: { id: 'rseg_1', type: 'roof-segment', parentId: 'roof_1', materialPreset: NAVY, edgeMaterialPreset: TOMATO },
    rseg_2: { id: 'rseg_2', type: 'roof-segment', parentId: 'roof_1' },
    stair_1: { id: 'stair_1', type: 'stair', material: inline, treadMaterialPreset: WOOD },
  };
  const pairs = (prefixes, values) => Object.fromEntries(prefixes.flatMap((p, i) => [[`${p}Material`, values[i]?.material], [`${p}MaterialPreset`, values[i]?.materialPreset]]));
  const ROOF = ['top', 'edge', 'wall'];
  const cases = [
    ['segment: top painted, edge its own, wall from its whole material',
      buildRoofSegmentSurfaceMaterialPatch(nodes.rseg_1, 'top', { materialPreset: WOOD }, nodes),
      pairs(ROOF, [{ materialPreset: WOOD }, { materialPreset: TOMATO }, { materialPreset: NAVY }])],
    ['segment erased on its edge',
      buildRoofSegmentSurfaceMaterialPatch(nodes.rseg_1, 'edge', null, nodes),
      pairs(ROOF, [{ materialPreset: NAVY }, null, { materialPreset: NAVY }])],
    ['bare segment carries its roof\'s wall',
      buildRoofSegmentSurfaceMaterialPatch(nodes.rseg_2, 'edge', { materialPreset: NAVY }, nodes),
      pairs(ROOF, [null, { materialPreset: NAVY }, { materialPreset: WOOD }])],
    ['roof: top without its own comes from the first segment',
      buildRoofSurfaceMaterialPatch(roof, 'edge', { materialPreset: TOMATO }, nodes),
      pairs(ROOF, [{ materialPreset: NAVY }, { materialPreset: TOMATO }, { materialPreset: WOOD }])],
    ['stair: railing painted inline, tread kept, side from the whole material',
      buildStairSurfaceMaterialPatch(nodes.stair_1, 'railing', { material: inline }, nodes),
      pairs(['railing', 'tread', 'side'], [{ material: inline }, { materialPreset: WOOD }, { material: inline }])],
  ];
  for (const [name, got, want] of cases) assert.deepEqual(got, { material: undefined, materialPreset: undefined, ...want }, name);
});

test('a paint click: one update for every target, inline materials shared, nothing when read-only', () => {
  const { store, spaces } = twoRooms();
  const nodes = () => store.getState().nodes;
  const slabs = Object.values(nodes()).filter((n) => n.type === 'slab');
  const colour = { preset: 'custom', properties: { color: '#336699', roughness: 0.5, metalness: 0, opacity: 1, transparent: false, side: 'front' } };
  const editorState = { paintScope: 'room', paintEraser: false, activePaintMaterial: { material: colour } };
  const hover = resolvePaintHover({ editorState, nodes: nodes(), hit: { nodeId: slabs[0].id, role: 'surface' }, spaces });
  assert.equal(hover.targets.length, 1);
  assert.equal(commitPaintHover(store, hover, { makeId: () => 'mat_0000000000000001' }), true);
  const ref = nodes()[slabs[0].id].slots.surface;
  assert.equal(ref, 'scene:mat_0000000000000001');
  assert.equal(store.getState().materials.mat_0000000000000001.name, 'Material 1');
  // The same colour on the other room's floor reuses the scene material.
  const other = resolvePaintHover({ editorState: { ...editorState, paintScope: 'single' }, nodes: nodes(), hit: { nodeId: slabs[1].id, role: 'surface' }, spaces });
  commitPaintHover(store, other, { makeId: () => 'mat_0000000000000002' });
  assert.equal(nodes()[slabs[1].id].slots.surface, ref);
  assert.deepEqual(Object.keys(store.getState().materials), ['mat_0000000000000001']);
  // Undo takes the second paint back whole, then the first with its new material.
  assert.equal(store.history.undo(), true);
  assert.equal(nodes()[slabs[1].id].slots, undefined);
  assert.equal(store.history.undo(), true);
  assert.equal(nodes()[slabs[0].id].slots, undefined);
  assert.deepEqual(store.getState().materials, {});
  // A fan-out over two walls of the room and a slab: one undo step.
  const walls = wallPaintTargets({ scope: 'room', wall: nodes().wall_a000000000000001, face: 'front', planPoint: [2, 0.1], spaces, nodes: nodes() });
  const before = nodes();
  commitPaintScopeFanout(store, [...walls, { nodeId: slabs[0].id, role: 'surface' }], { materialPreset: 'library:preset-tomato' });
  assert.ok(walls.every((t) => nodes()[t.nodeId].slots[t.role] === 'library:preset-tomato'));
  assert.equal(nodes()[slabs[0].id].slots.surface, 'library:preset-tomato');
  assert.equal(store.history.undo(), true);
  assert.deepEqual(nodes(), before);
  // Read-only: nothing changes.
  const release = store.acquireSceneReadOnlyLease();
  assert.equal(commitPaintHover(store, hover), false);
  assert.equal(nodes()[slabs[0].id].slots, undefined);
  release();
});

test('an inline material paints walls through one scene material; a read-only scene takes no click, own commits included', () => {
  const { store, spaces } = twoRooms();
  const inline = { preset: 'custom', properties: { color: '#123456', roughness: 0.5 } };
  const editorState = { paintScope: 'single', paintEraser: false, activePaintMaterial: { material: inline } };
  const click = (nodeId, options) => {
    const hover = resolvePaintHover({ editorState, nodes: store.getState().nodes, hit: { nodeId, materialIndex: 1 }, spaces });
    assert.equal(hover.allowed, true, nodeId);
    return commitPaintHover(store, hover, options);
  };
  assert.equal(click('wall_a000000000000001'), true);
  assert.equal(click('wall_a000000000000003'), true);
  const materials = Object.values(store.getState().materials);
  assert.equal(materials.length, 1, 'the same colour twice is one scene material');
  const ref = `scene:${materials[0].id}`;
  assert.equal(store.getState().nodes.wall_a000000000000001.slots.interior, ref);
  assert.equal(store.getState().nodes.wall_a000000000000003.slots.interior, ref);

  let own = 0;
  const capabilityOf = () => ({ slotBased: true, commit: () => { own += 1; return true; }, buildPatch: () => ({}) });
  store.setState({ readOnly: true });
  const before = store.getState().nodes;
  assert.equal(click('wall_a000000000000002', { capabilityOf }), false);
  assert.equal(click('wall_a000000000000002'), false);
  assert.equal(own, 0, 'the capability\'s own commit did not run');
  assert.equal(store.getState().nodes, before);
});
