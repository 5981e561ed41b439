// Paint mode's hover: what it would paint, when it counts as a new hover, Shift's scope cycle
// over the hovered surface, and the preview's surfaces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { nextPaintScope, paintHoverKey, paintHoverState, resolvePaintHover, resolveWallHover } from '../src/app/surfaces/paint-hover.js';
import * as v from 'valibot';
import { BUILT_IN_PAINT_CAPABILITIES, createSlotPaintCapability, paintCapabilityOf } from '../src/app/surfaces/paint-capability.js';
import { createDefaultRegistry } from '../src/scene/registry.js';
import { buildRoofSegmentSolid } from '../src/geometry/roof-solid.js';
import { previewWallSurfaces } from '../src/app/surfaces/wall-textures.js';
import { sceneParts } from '../src/app/scene/scene-meshes.js';
import { walledScene } from './scene-fixtures.mjs';

const TOMATO = 'library:preset-tomato';
const WALL = 'wall_0000000000000001';
const nodes = walledScene().nodes;
// The first wall runs +x at z = -3; its front (+z of its frame, towards the room) is the interior.
const inside = { hit: { wallId: WALL, localPoint: { x: 0, y: 1.5, z: -2.85 } } };
const state = (extra) => ({ paintScope: 'single', paintEraser: false, activePaintMaterial: { materialPreset: TOMATO }, ...extra });
const hover = (extra, at = inside) => resolveWallHover({ editorState: state(extra), nodes, ...at, spaces: {} });

test('a hover resolves role, targets and preview as a click would', () => {
  const cases = [
    { name: 'single surface', extra: {}, allowed: true, previews: [[WALL, 'interior', TOMATO]] },
    { name: 'whole wall', extra: { paintScope: 'object' }, allowed: true, count: 6, ref: TOMATO },
    { name: 'eraser shows the slot default', extra: { paintEraser: true }, allowed: true, previews: [[WALL, 'interior', 'library:preset-white']] },
    { name: 'nothing to apply', extra: { activePaintMaterial: null }, allowed: false, previews: [] },
    { name: 'an inline material, through a stand-in scene material', extra: { activePaintMaterial: { material: { properties: { color: '#123456' } } } }, allowed: true, previews: [[WALL, 'interior', 'scene:paint-preview']] },
  ];
  for (const c of cases) {
    const h = hover(c.extra);
    assert.equal(h.allowed, c.allowed, c.name);
    if (c.previews) assert.deepEqual(h.previews.map((p) => [p.nodeId, p.role, p.ref]), c.previews, c.name);
    if (c.count) {
      assert.equal(h.previews.length, c.count, c.name);
      assert.ok(h.previews.every((p) => p.nodeId === WALL && p.ref === c.ref), c.name);
    }
    assert.deepEqual(paintHoverState(h), { scopes: ['single', 'object', 'room'], slotLabel: '内墙面', nodeNoun: '墙体' }, c.name);
  }
  // A hit without a slot takes its side from where it lies: the back is the exterior.
  const outside = hover({}, { hit: { wallId: WALL, localPoint: { x: 0, y: 1.5, z: -3.15 } } });
  assert.deepEqual(outside.previews.map((p) => p.role), ['exterior']);
  assert.equal(resolveWallHover({ editorState: state(), nodes, hit: { wallId: 'missing', materialIndex: 1 }, spaces: {} }), null);
  assert.equal(paintHoverState(null), null);
});

test('the hover key changes with type, id, role, erase or paint, scope and targets only', () => {
  const base = { type: 'wall', id: WALL, role: 'interior', erase: false, ref: TOMATO, scope: 'single', targets: [{ nodeId: WALL, role: 'interior' }] };
  const key = paintHoverKey(base);
  assert.equal(paintHoverKey({ ...base, targets: [{ ...base.targets[0] }] }), key, 'equal targets, same hover');
  const changes = {
    id: { id: 'wall_0000000000000002' }, role: { role: 'exterior' }, erase: { erase: true, ref: null }, scope: { scope: 'object' },
    targets: { targets: [...base.targets, { nodeId: WALL, role: 'exterior' }] }, material: { ref: 'library:preset-navy' },
  };
  for (const [name, change] of Object.entries(changes)) assert.notEqual(paintHoverKey({ ...base, ...change }), key, name);
  // A scope change shows as a new key of the resolved hover.
  assert.notEqual(hover({ paintScope: 'object' }).key, hover({}).key);
  assert.equal(hover({}).key, hover({}).key);
});

test('Shift cycles over the hovered surface; with nothing hovered it is "single"', () => {
  const wallHover = { scopes: ['single', 'object', 'room'] };
  const item = { id: 'item_0000000000000001', type: 'item', asset: { id: 'chair' } };
  const withItem = { ...nodes, [item.id]: item };
  const cases = [
    [{ current: 'single', hover: wallHover }, 'object'],
    [{ current: 'object', hover: wallHover }, 'room'],
    [{ current: 'room', hover: wallHover }, 'single'],
    [{ current: 'matching', hover: wallHover }, 'single'],
    [{ current: 'room', hover: { scopes: [] } }, 'single'],
    [{ current: 'single', hover: null, nodes: withItem, selectedIds: [item.id] }, 'single'],
    [{ current: 'room', hover: null, nodes, selectedIds: [] }, 'single'],
  ];
  for (const [args, want] of cases) assert.equal(nextPaintScope({ nodes, ...args }), want, JSON.stringify(args.current));
});

test('the preview draws each target surface with the material it would take', () => {
  const parts = sceneParts(nodes).walls;
  const one = previewWallSurfaces(parts, [{ nodeId: WALL, role: 'interior', ref: TOMATO }], {});
  assert.deepEqual(one.map((s) => s.key), [`${WALL}:interior`]);
  assert.equal(one[0].value.preset.mapProperties.color, '#c0594f');
  assert.ok(one[0].geometry.getAttribute('position').count > 0);
  const whole = previewWallSurfaces(parts, hover({ paintScope: 'object' }).previews, {});
  assert.ok(whole.length >= 4 && whole.every((s) => s.wallId === WALL), 'every drawn surface of the one wall');
  assert.deepEqual(previewWallSurfaces(parts, [], {}), []);
});

// A scene with a slab and a ceiling in the room, a gable roof of one segment and a stair of one
// flight, and two chairs and a table.
function paintableScene() {
  const scene = walledScene();
  const level = 'level_0000000000000001';
  const add = (node, parentId = level) => {
    scene.nodes[node.id] = { object: 'node', parentId, children: [], ...node };
    scene.nodes[parentId].children.push(node.id);
  };
  add({ id: 'slab_0000000000000001', type: 'slab', polygon: [[-4, -3], [4, -3], [4, 3], [-4, 3]] });
  add({ id: 'ceiling_0000000000000001', type: 'ceiling', polygon: [[-4, -3], [4, -3], [4, 3], [-4, 3]] });
  add({ id: 'roof_0000000000000001', type: 'roof', position: [0, 3, 0], materialPreset: 'library:preset-navy' });
  add({ id: 'rseg_0000000000000001', type: 'roof-segment', roofType: 'gable', width: 8, depth: 6, edgeMaterialPreset: TOMATO }, 'roof_0000000000000001');
  add({ id: 'stair_0000000000000001', type: 'stair' });
  add({ id: 'sseg_0000000000000001', type: 'stair-segment' }, 'stair_0000000000000001');
  const asset = (id) => ({ id, category: 'furniture', name: id, thumbnail: '', src: `/items/${id}.glb` });
  add({ id: 'item_0000000000000001', type: 'item', asset: asset('chair') });
  add({ id: 'item_0000000000000002', type: 'item', asset: asset('chair') });
  add({ id: 'item_0000000000000003', type: 'item', asset: asset('table') });
  add({ id: 'fence_0000000000000001', type: 'fence', start: [5, 0], end: [8, 0] });
  add({ id: 'zone_0000000000000001', type: 'zone', name: 'Room', polygon: [[-4, -3], [4, -3], [4, 3]] });
  return scene.nodes;
}

test('the role of a hit comes from the capability of the node type', () => {
  const all = paintableScene();
  const up = { x: 0, y: 1, z: 0 };
  const across = { x: 1, y: 0, z: 0 };
  const cases = [
    ['wall inside', { nodeId: WALL, localPoint: { x: 0, y: 1, z: -2.85 } }, 'wall', 'interior'],
    ['wall outside', { nodeId: WALL, localPoint: { x: 0, y: 1, z: -3.15 } }, 'wall', 'exterior'],
    ['wall by its face\'s material index', { nodeId: WALL, materialIndex: 13 }, 'wall', 'startCap'],
    ['slab triangle', { nodeId: 'slab_0000000000000001', role: 'surface' }, 'slab', 'surface'],
    ['slab, untagged', { nodeId: 'slab_0000000000000001', normal: up }, 'slab', 'surface'],
    ['ceiling', { nodeId: 'ceiling_0000000000000001', role: 'surface' }, 'ceiling', 'surface'],
    ['roof edge triangle', { nodeId: 'rseg_0000000000000001', role: 'edge' }, 'roof-segment', 'edge'],
    ['roof, sloped normal', { nodeId: 'rseg_0000000000000001', normal: { x: 0.6, y: 0.8, z: 0 } }, 'roof-segment', 'top'],
    ['roof, upright normal', { nodeId: 'rseg_0000000000000001', normal: across }, 'roof-segment', 'wall'],
    ['stair mesh named railing', { nodeId: 'stair_0000000000000001', object: { name: 'railing', userData: {} } }, 'stair', 'railing'],
    ['stair segment paints its stair', { nodeId: 'sseg_0000000000000001', normal: up }, 'stair', 'tread'],
    ['stair side', { nodeId: 'stair_0000000000000001', normal: across }, 'stair', 'side'],
    ['item mesh by its slot', { nodeId: 'item_0000000000000001', object: { name: 'Seat', material: { name: 'fabric' }, userData: { itemSlot: 'seat' } } }, 'item', 'seat'],
    ['fence mesh by its material', { nodeId: 'fence_0000000000000001', object: { name: 'mesh_3', material: { name: 'rail' }, userData: {} } }, 'fence', 'rail'],
  ];
  for (const [name, hit, type, role] of cases) {
    const h = resolvePaintHover({ editorState: state(), nodes: all, hit, spaces: {} });
    assert.equal(h.type, type, name);
    assert.equal(h.role, role, name);
    assert.equal(h.allowed, true, name);
  }
  assert.equal(resolvePaintHover({ editorState: state(), nodes: all, hit: { nodeId: 'zone_0000000000000001' }, spaces: {} }), null, 'zones take no paint');
  const standIn = resolvePaintHover({ editorState: state(), nodes: all, hit: { nodeId: 'item_0000000000000001', object: { name: 'item-placeholder', userData: {} } }, spaces: {} });
  assert.equal(standIn.allowed, false, 'a stand-in box has no surface to paint');
  assert.equal(resolvePaintHover({ editorState: state(), nodes: all, hit: { nodeId: 'gone' }, spaces: {} }), null);
});

test('scopes, labels and targets of a hover on each kind of surface', () => {
  const all = paintableScene();
  const at = (nodeId, role, extra) => resolvePaintHover({ editorState: state(extra), nodes: all, hit: { nodeId, role }, spaces: {} });
  const cases = [
    ['slab', at('slab_0000000000000001', 'surface'), ['single', 'room'], '楼板', '表面'],
    ['ceiling', at('ceiling_0000000000000001', 'surface'), ['single'], '天花板', '表面'],
    ['roof keeps to one surface in any scope', at('rseg_0000000000000001', 'top', { paintScope: 'room' }), ['single'], '屋顶', '屋面'],
    ['chair offers matching', at('item_0000000000000001', 'seat'), ['single', 'matching'], '物品', 'seat'],
  ];
  for (const [name, h, scopes, noun, label] of cases) {
    assert.deepEqual(paintHoverState(h), { scopes, slotLabel: label, nodeNoun: noun }, name);
  }
  assert.deepEqual(at('rseg_0000000000000001', 'top', { paintScope: 'room' }).targets, [{ nodeId: 'rseg_0000000000000001', role: 'top' }]);
  // "matching": every item with the chair's asset, on the hit surface.
  const matching = at('item_0000000000000001', 'seat', { paintScope: 'matching' });
  assert.deepEqual(matching.targets.map((t) => [t.nodeId, t.role]).sort(), [['item_0000000000000001', 'seat'], ['item_0000000000000002', 'seat']]);
  assert.ok(matching.previews.every((p) => p.type === 'item' && p.value.materialPreset === TOMATO));
  // Nothing to apply, or no role: not allowed and nothing previewed.
  assert.equal(at('slab_0000000000000001', 'surface', { activePaintMaterial: null }).allowed, false);
  const erase = at('slab_0000000000000001', 'surface', { paintEraser: true });
  assert.equal(erase.allowed, true);
  assert.equal(erase.previews[0].value, null, 'erasing previews the slot default');
  assert.notEqual(erase.key, at('slab_0000000000000001', 'surface').key);
  // An inline material is painted as it is.
  const inline = at('slab_0000000000000001', 'surface', { activePaintMaterial: { material: { preset: 'custom', properties: { color: '#123456' } } } });
  assert.equal(inline.allowed, true);
  assert.equal(inline.value.material.properties.color, '#123456');
});

test('previews draw merged surfaces over them and swap the materials of a node\'s own meshes', () => {
  const all = paintableScene();
  const scene = new THREE.Scene();
  const level = new THREE.Group();
  level.name = 'level:level_0000000000000001';
  level.position.y = 3;
  scene.add(level);
  const chair = new THREE.Group();
  chair.userData.nodeId = 'item_0000000000000001';
  const seatMaterial = new THREE.MeshBasicMaterial({ name: 'fabric' });
  const seat = new THREE.Mesh(new THREE.BoxGeometry(), seatMaterial);
  seat.userData.itemSlot = 'seat';
  const legs = new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshBasicMaterial({ name: 'legs' }));
  legs.userData.itemSlot = 'legs';
  chair.add(seat, legs);
  scene.add(chair);
  const root = new THREE.Group();
  const context = { nodes: all, materials: {}, scene };
  const cases = [['slab', 'slab_0000000000000001', 'surface'], ['ceiling', 'ceiling_0000000000000001', 'surface'],
    ['roof-segment', 'rseg_0000000000000001', 'top'], ['roof-segment', 'rseg_0000000000000001', 'edge']];
  for (const [type, id, role] of cases) {
    const undo = BUILT_IN_PAINT_CAPABILITIES[type].applyPreview(all[id], role, { materialPreset: TOMATO }, root, context);
    assert.equal(root.children.length, 1, `${id}:${role}`);
    const mesh = root.children[0];
    assert.equal(mesh.material.color.getHexString(), 'c0594f', `${id}:${role}`);
    assert.equal(mesh.matrix.elements[13], 3, 'placed in its level frame');
    assert.ok(mesh.geometry.getAttribute('position').count > 0);
    undo();
    assert.equal(root.children.length, 0);
  }
  const undo = BUILT_IN_PAINT_CAPABILITIES.item.applyPreview(all.item_0000000000000001, 'seat', { materialPreset: TOMATO }, root, context);
  assert.notEqual(seat.material, seatMaterial);
  assert.equal(legs.material.name, 'legs', 'other surfaces keep their material');
  assert.equal(seat.material.color.getHexString(), 'c0594f');
  undo();
  assert.equal(seat.material, seatMaterial);
  assert.equal(BUILT_IN_PAINT_CAPABILITIES.item.applyPreview(all.item_0000000000000003, 'seat', null, root, context), null, 'nothing drawn, nothing to undo');
});

test('roof segments: every shape has outward roof faces, fascia and walls', () => {
  for (const roofType of ['gable', 'hip', 'shed', 'flat', 'gambrel', 'dutch', 'mansard']) {
    for (const [width, depth] of [[8, 6], [6, 8]]) {
      const solid = buildRoofSegmentSolid({ position: [0, 3, 0] }, { roofType, width, depth, wallHeight: 0.5, deckThickness: 0.1, overhang: 0.3, pitch: 30 });
      const roles = new Set(solid.roles);
      assert.ok(roles.has('top') && roles.has('edge') && roles.has('wall'), `${roofType} ${width}x${depth}`);
      solid.roles.forEach((role, t) => {
        if (role === 'top') assert.ok(solid.normals[t * 9 + 1] > 0.3, `${roofType}: roof faces look up`);
        assert.ok(solid.positions[t * 9 + 1] >= 3 - 1e-6, 'on the roof base');
      });
    }
  }
});

test('the registry carries each type\'s paint capability; a plugin type brings its own', () => {
  const registry = createDefaultRegistry({ paint: BUILT_IN_PAINT_CAPABILITIES });
  for (const kind of ['wall', 'slab', 'ceiling', 'roof', 'roof-segment', 'stair', 'item', 'fence', 'column']) {
    assert.equal(paintCapabilityOf(registry, kind), BUILT_IN_PAINT_CAPABILITIES[kind], kind);
  }
  assert.equal(registry.paintCapability('zone'), null);
  assert.equal(paintCapabilityOf(registry, 'zone'), null);
  registry.loadPlugin({
    id: 'acme:garden', apiVersion: 1,
    nodes: [{ kind: 'planter', schemaVersion: 1, schema: v.looseObject({}), paint: createSlotPaintCapability({ materialTarget: 'planter', roles: ['pot', 'soil'] }) }],
  });
  const all = { ...paintableScene(), planter_1: { id: 'planter_1', type: 'planter', parentId: 'level_0000000000000001' } };
  const h = resolvePaintHover({ editorState: state({ paintScope: 'object' }), nodes: all, hit: { nodeId: 'planter_1', role: 'soil' }, spaces: {}, registry });
  assert.deepEqual(h.scopes, ['single', 'object']);
  assert.deepEqual(h.targets, [{ nodeId: 'planter_1', role: 'pot' }, { nodeId: 'planter_1', role: 'soil' }]);
  assert.deepEqual(BUILT_IN_PAINT_CAPABILITIES.slab.buildPatch({ slots: { surface: TOMATO, x: 'a' } }, 'surface', null), { slots: { x: 'a' } }, 'erasing drops the slot');
});
