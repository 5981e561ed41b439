// Paint targets, offered scopes, "matching" and "Reset all"; the wall material editor's values,
// where its edits land (in place or a surface copy), restore and copy; textured wall surfaces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSceneStore } from '../src/scene/store.js';
import {
  availablePaintScopes, buildResetSurfaceMaterialUpdates, cyclePaintScope, paintTargetOf, resolvePaintScopeTargets, resolvePaintTargetFromSelection,
} from '../src/app/surfaces/surfaces.js';
import {
  clampSizeMm, commitSurfacePreset, controlValues, copySurfaceMaterial, mmForRepeat, originalPreset, presetWithControl, repeatForMm,
  slotReferenceCount, surfaceMaterial,
} from '../src/app/surfaces/wall-material.js';
import { readKtx2Rgba8, texturedWallSurfaces, wallSurfaceUvs } from '../src/app/surfaces/wall-textures.js';
import { sceneParts } from '../src/app/scene/scene-meshes.js';
import { ktx2Rgba8 } from '../../../scripts/generate-editor-assets.mjs';
import { baseScene, addWall, fixedId } from './scene-fixtures.mjs';

const BRICK = 'library:flooring-rusticbrick';

function sceneWith(extra) {
  const scene = baseScene();
  addWall(scene, 'wall_0000000000000001', [0, 0], [4, 0], { thickness: 0.2, height: 2.5 });
  addWall(scene, 'wall_0000000000000002', [4, 0], [4, 3], { thickness: 0.2, height: 2.5 });
  extra?.(scene);
  const store = createSceneStore({ makeId: fixedId });
  store.getState().setScene(scene.nodes, scene.rootNodeIds);
  store.history.clear();
  return store;
}

const item = (id, assetId, slots) => ({
  object: 'node', id, type: 'item', parentId: 'level_0000000000000001', children: [],
  asset: { id: assetId, category: 'furniture', name: assetId, thumbnail: '/x.webp', src: '/x.glb' }, ...(slots ? { slots } : {}),
});

test('paint targets and the scopes a node offers', () => {
  const cases = [
    [{ type: 'wall' }, 'wall', ['single', 'object', 'room']],
    [{ type: 'roof' }, 'roof', ['single']],
    [{ type: 'roof-segment' }, 'roof', ['single']],
    [{ type: 'stair-segment' }, 'stair', ['single']],
    [{ type: 'slab' }, 'slab', ['single', 'room']],
    [{ type: 'item', asset: { id: 'chair' } }, 'item', ['single', 'matching']],
    [{ type: 'item', asset: { id: 'chair' }, slots: { seat: 'library:a', legs: 'library:b' } }, 'item', ['single', 'object', 'matching']],
    [{ type: 'box-vent' }, 'box-vent', ['single']],
    [{ type: 'zone' }, null, null],
    [{ type: 'level' }, null, null],
  ];
  for (const [node, target, scopes] of cases) {
    assert.equal(paintTargetOf(node), target, node.type);
    if (scopes) assert.deepEqual(availablePaintScopes(node), scopes, node.type);
  }
  const nodes = { a: { id: 'a', type: 'wall' }, b: { id: 'b', type: 'zone' } };
  assert.equal(resolvePaintTargetFromSelection(nodes, ['a']), 'wall');
  assert.equal(resolvePaintTargetFromSelection(nodes, ['b']), null);
  assert.equal(resolvePaintTargetFromSelection(nodes, ['a', 'b']), null, 'two selected nodes have no single target');
  assert.equal(resolvePaintTargetFromSelection(nodes, []), null);
});

test('Shift cycles single, object, matching, room among the offered scopes and wraps', () => {
  const all = ['single', 'object', 'matching', 'room'];
  const cases = [
    ['single', all, 'object'], ['object', all, 'matching'], ['matching', all, 'room'], ['room', all, 'single'],
    ['single', ['single', 'matching'], 'matching'], ['matching', ['single', 'matching'], 'single'],
    ['room', ['single', 'matching'], 'single'], ['object', [], 'single'],
  ];
  for (const [from, offered, to] of cases) assert.equal(cyclePaintScope(from, offered), to, `${from} in ${offered}`);
});

test('"matching" reaches every item with the same asset, on the hit role', () => {
  const store = sceneWith((scene) => {
    for (const [id, asset] of [['item_0000000000000001', 'chair'], ['item_0000000000000002', 'chair'], ['item_0000000000000003', 'table']]) {
      scene.nodes[id] = item(id, asset);
      scene.nodes[scene.levelId].children.push(id);
    }
  });
  const nodes = store.getState().nodes;
  const chair = nodes.item_0000000000000001;
  const got = resolvePaintScopeTargets({ scope: 'matching', node: chair, role: 'seat', nodes });
  assert.deepEqual(got.sort((a, b) => a.nodeId.localeCompare(b.nodeId)), [
    { nodeId: 'item_0000000000000001', role: 'seat' }, { nodeId: 'item_0000000000000002', role: 'seat' },
  ]);
  assert.deepEqual(resolvePaintScopeTargets({ scope: 'single', node: chair, role: 'seat', nodes }), [{ nodeId: chair.id, role: 'seat' }]);
  // A wall keeps its own rule: "object" is every wall slot.
  assert.equal(resolvePaintScopeTargets({ scope: 'object', node: nodes.wall_0000000000000001, role: 'interior', face: 'front', nodes }).length, 6);
});

test('"Reset all" clears every material field of the node, and of a roof\'s segments, in one step', () => {
  const store = sceneWith((scene) => {
    Object.assign(scene.nodes.wall_0000000000000001, {
      material: { preset: 'brick' }, materialPreset: BRICK, interiorMaterialPreset: BRICK, exteriorMaterial: { preset: 'wood' },
      slots: { interior: BRICK }, name: 'kept',
    });
    const roof = { object: 'node', id: 'roof_0000000000000001', type: 'roof', parentId: scene.levelId, children: ['rseg_0000000000000001'], topMaterialPreset: BRICK };
    const seg = { object: 'node', id: 'rseg_0000000000000001', type: 'roof-segment', parentId: roof.id, children: [], edgeMaterial: { preset: 'metal' }, wallMaterialPreset: BRICK };
    scene.nodes[roof.id] = roof;
    scene.nodes[seg.id] = seg;
    scene.nodes[scene.levelId].children.push(roof.id);
  });
  const materialKeys = (n) => Object.keys(n).filter((k) => n[k] !== undefined && /^(material|materialPreset|slots)$|Material(Preset)?$/.test(k));
  const before = store.getState().nodes;
  const wallReset = buildResetSurfaceMaterialUpdates(before, 'wall_0000000000000001');
  assert.equal(wallReset.length, 1);
  store.getState().updateNodes(wallReset);
  const wall = store.getState().nodes.wall_0000000000000001;
  assert.deepEqual(materialKeys(wall), []);
  assert.equal(wall.name, 'kept');
  assert.equal(store.history.steps(), 1);

  const roofReset = buildResetSurfaceMaterialUpdates(store.getState().nodes, 'roof_0000000000000001');
  assert.deepEqual(roofReset.map((u) => u.id), ['roof_0000000000000001', 'rseg_0000000000000001']);
  store.getState().updateNodes(roofReset);
  for (const id of ['roof_0000000000000001', 'rseg_0000000000000001']) assert.deepEqual(materialKeys(store.getState().nodes[id]), [], id);
  assert.equal(store.history.steps(), 2, 'the roof and its segments are one step');
  store.history.undo();
  store.history.undo();
  assert.deepEqual(store.getState().nodes, before);
  // Nothing to reset, or nothing paintable: no updates.
  assert.deepEqual(buildResetSurfaceMaterialUpdates(before, 'wall_0000000000000002'), []);
  assert.deepEqual(buildResetSurfaceMaterialUpdates(before, 'level_0000000000000001'), []);
});

test('texture size, angle and offsets convert between controls and the stored preset', () => {
  const sizes = [[1000, 1, 1000], [10, 100, 10], [5, 100, 10], [2500, 0.4, 2500], [5000, 0.2, 5000]];
  for (const [mm, repeat, shown] of sizes) {
    assert.equal(repeatForMm(mm), repeat, `repeat of ${mm} mm`);
    assert.equal(mmForRepeat(repeatForMm(mm)), shown, `shown size of ${mm} mm`);
  }
  assert.equal(mmForRepeat(0), 100000, 'a zero repeat reads as 0.01');
  assert.deepEqual([4, 14, 15, 1234, 9000, 'x'].map(clampSizeMm), [10, 10, 20, 1230, 5000, 10]);

  const base = surfaceMaterial({ wall: { slots: { interior: BRICK } }, role: 'interior' }).preset;
  assert.equal(controlValues(base).widthMm, 667, 'brick repeats 1.5 times a metre');
  const edits = [
    ['widthMm', 500, { linked: true }, (p) => p.repeatX === 2 && p.repeatY === 2],
    ['widthMm', 500, { linked: false }, (p) => p.repeatX === 2 && p.repeatY === 1.5],
    ['heightMm', 250, { linked: false }, (p) => p.repeatX === 1.5 && p.repeatY === 4],
    ['rotationDeg', 90, {}, (p) => Math.abs(p.rotation - Math.PI / 2) < 1e-12],
    ['rotationDeg', 400, {}, (p) => Math.abs(p.rotation - Math.PI) < 1e-12],
    ['offsetXPct', 25, {}, (p) => p.offsetX === 0.25],
    ['offsetYPct', -150, {}, (p) => p.offsetY === -1],
    ['roughness', 2, {}, (p) => p.roughness === 1],
    ['bump', 3, {}, (p) => p.normalScaleX === 3 && p.normalScaleY === 3],
    ['color', '#123456', {}, (p) => p.color === '#123456'],
  ];
  for (const [control, value, options, check] of edits) {
    const next = presetWithControl(base, control, value, options);
    assert.ok(check(next.mapProperties), `${control} ${value}`);
  }
  assert.equal(base.mapProperties.repeatX, 1.5, 'edits work on a copy');
  const shown = controlValues(presetWithControl(presetWithControl(base, 'rotationDeg', -45), 'offsetXPct', 30));
  assert.equal(shown.rotationDeg, -45);
  assert.equal(shown.offsetXPct, 30);
});

test('the current material of a surface: its slot, else the slot default', () => {
  const materials = {
    mat_0000000000000001: { id: 'mat_0000000000000001', name: 'Mine', material: { preset: 'custom', properties: { color: '#abcdef', roughness: 0.3 } } },
  };
  const cases = [
    [{}, 'interior', 'White', 'library:preset-white', false],
    [{}, 'skirtingInterior', 'Soft White', 'library:preset-softwhite', false],
    [{ interior: BRICK }, 'interior', 'Rustic Brick', BRICK, true],
    [{ interior: 'scene:mat_0000000000000001' }, 'interior', 'Mine', null, false],
    [{ interior: 'scene:mat_gone' }, 'interior', '默认墙面材质', null, false],
  ];
  for (const [slots, role, name, baseRef, textured] of cases) {
    const m = surfaceMaterial({ wall: { slots }, role, materials });
    assert.equal(m.name, name, `${role} ${JSON.stringify(slots)}`);
    assert.equal(m.baseRef, baseRef, name);
    assert.equal(Boolean(m.preset.maps.albedoMap), textured, name);
  }
  const plain = surfaceMaterial({ wall: { slots: { interior: 'scene:mat_0000000000000001' } }, role: 'interior', materials }).preset;
  assert.equal(plain.mapProperties.color, '#abcdef');
  assert.equal(plain.mapProperties.roughness, 0.3);
});

test('an edit makes the surface its own scene material once, then changes it in place', () => {
  const store = sceneWith((scene) => {
    scene.nodes.wall_0000000000000001.slots = { interior: BRICK };
  });
  const wallOf = () => store.getState().nodes.wall_0000000000000001;
  const edit = (control, value) => {
    const current = surfaceMaterial({ wall: wallOf(), role: 'interior', materials: store.getState().materials });
    return commitSurfacePreset(store, { wall: wallOf(), role: 'interior', current, preset: presetWithControl(current.preset, control, value) });
  };
  const ref = edit('widthMm', 500);
  const id = ref.slice('scene:'.length);
  const made = store.getState().materials[id];
  assert.equal(made.name, 'Rustic Brick - 内墙面');
  assert.equal(made.material.baseMaterialRef, BRICK);
  assert.equal(made.material.preset, 'custom');
  assert.equal(made.material.pbr.mapProperties.repeatX, 2);
  assert.equal(wallOf().slots.interior, ref);
  assert.equal(store.history.steps(), 1, 'material and slot are one step');

  assert.equal(edit('rotationDeg', 30), ref, 'used by one slot only: changed in place');
  assert.equal(Object.keys(store.getState().materials).length, 1);
  assert.ok(Math.abs(store.getState().materials[id].material.pbr.mapProperties.rotation - Math.PI / 6) < 1e-12);
  assert.equal(store.getState().materials[id].material.pbr.mapProperties.repeatX, 2, 'earlier edits stay');

  // Shared by two slots: the edited surface gets a copy and the other keeps the shared one.
  store.getState().updateNode('wall_0000000000000002', { slots: { exterior: ref } });
  assert.equal(slotReferenceCount(store.getState().nodes, ref), 2);
  const copy = edit('offsetXPct', 50);
  assert.notEqual(copy, ref);
  assert.equal(store.getState().nodes.wall_0000000000000002.slots.exterior, ref);
  assert.equal(store.getState().materials[copy.slice(6)].name, 'Rustic Brick - 内墙面 - 内墙面');
  assert.equal(store.getState().materials[id].material.pbr.mapProperties.offsetX ?? 0, 0);

  // Restore brings back the library brick's parameters.
  const current = surfaceMaterial({ wall: wallOf(), role: 'interior', materials: store.getState().materials });
  commitSurfacePreset(store, { wall: wallOf(), role: 'interior', current, preset: originalPreset(current) });
  const restored = surfaceMaterial({ wall: wallOf(), role: 'interior', materials: store.getState().materials }).preset.mapProperties;
  assert.deepEqual([restored.repeatX, restored.rotation, restored.offsetX ?? 0], [1.5, 0, 0]);

  // "Copy and paint" adds "{name} - 复制" with the same parameters.
  const pasted = copySurfaceMaterial(store, current);
  assert.equal(store.getState().materials[pasted.slice(6)].name, `${current.name} - 复制`);
  assert.deepEqual(store.getState().materials[pasted.slice(6)].material.pbr, current.preset);
});

test('a read-only scene takes no wall material edit', () => {
  const store = sceneWith();
  const release = store.acquireSceneReadOnlyLease();
  const wall = store.getState().nodes.wall_0000000000000001;
  const current = surfaceMaterial({ wall, role: 'interior' });
  assert.equal(commitSurfacePreset(store, { wall, role: 'interior', current, preset: presetWithControl(current.preset, 'color', '#000000') }), null);
  assert.equal(copySurfaceMaterial(store, current), null);
  release();
  assert.deepEqual(store.getState().materials, {});
  assert.equal(store.getState().nodes.wall_0000000000000001.slots, undefined);
});

test('KTX2 pictures and textured wall surfaces', () => {
  const pixels = new Uint8Array(2 * 2 * 4).map((_, i) => i);
  const picture = readKtx2Rgba8(ktx2Rgba8(2, 2, pixels, true).buffer);
  assert.deepEqual([picture.width, picture.height, picture.srgb], [2, 2, true]);
  assert.deepEqual([...picture.pixels], [...pixels]);
  const bad = ktx2Rgba8(2, 2, pixels, false);
  bad[0] = 0;
  assert.throws(() => readKtx2Rgba8(bad.buffer), /not a KTX2/);
  const compressed = ktx2Rgba8(2, 2, pixels, false);
  new DataView(compressed.buffer).setUint32(12, 157, true);
  assert.throws(() => readKtx2Rgba8(compressed.buffer), /not RGBA8/);

  // Sides run in metres along the wall and up it; the top along and across.
  const wall = { start: [1, 1], end: [1, 5] };
  const uv = wallSurfaceUvs(wall, new Float32Array([1, 0, 3, 1, 2, 5, 1.1, 2.5, 1]), ['interior', 'interior', 'interior']);
  assert.deepEqual([...uv].map((x) => Math.round(x * 1000) / 1000), [2, 0, 4, 2, 0, 2.5]);

  const store = sceneWith((scene) => {
    scene.nodes.wall_0000000000000001.slots = { interior: BRICK, exterior: 'library:preset-tomato' };
  });
  const surfaces = texturedWallSurfaces(sceneParts(store.getState().nodes).walls, {});
  assert.deepEqual(surfaces.map((s) => s.key), ['wall_0000000000000001:interior'], 'plain colours and the other wall draw no texture');
  const g = surfaces[0].geometry;
  assert.equal(g.getAttribute('uv').count, g.getAttribute('position').count);
  assert.equal(surfaces[0].preset.mapProperties.repeatX, 1.5);
});
