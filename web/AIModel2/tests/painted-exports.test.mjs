// Painted surfaces in model files, built from the document: an item's surface painted with a
// textured material gets the library's name, its maps and texture coordinates laid out in the
// item's metres (the model gives none), as the view lays them; a roof painted by a click (its
// surface pairs), a stair and any surface pair bring their pictures; the cost list names what is
// painted on an item.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { renderLevel } from './scene-fixtures.mjs';
import { prepareSceneForExport } from '../src/app/capture/export-scene.js';
import { exportPictureList, pictureKey, presetMaps } from '../src/app/capture/export-textures.js';
import { geometryWithSurfaceUvs, itemPaintFrame, matrixBelow } from '../src/app/surfaces/surface-geometry.js';
import { CATALOG_MATERIALS } from '../src/materials/library.js';
import { deriveCostEstimate } from '../src/cost/estimate.js';

const L = 'level_0000000000000001';
const presetOf = (ref) => CATALOG_MATERIALS.find((m) => `library:${m.id}` === ref).preset;
const WOOD = 'library:wood-finewood27';
const SHINGLES = 'library:roof-classicshingles';
const BRICK = 'library:flooring-rusticbrick';
const TEAL = 'library:preset-teal';
const ITEM = 'item_0000000000000001';
const ROOF = 'roof_0000000000000001';
const SEGMENT = 'rseg_0000000000000001';
const STAIR = 'stair_000000000000001';

// A stool whose seat the user painted in wood and whose legs in a plain colour; a roof painted by
// a click on its top (the pairs on the roof, the segment's own fields empty); a stair with brick
// treads.
function scene() {
  const node = (n) => [n.id, { object: 'node', children: [], ...n }];
  return Object.fromEntries([
    node({ id: L, type: 'level', level: 0, height: 2.8, children: [ITEM, ROOF, STAIR] }),
    node({ id: ITEM, type: 'item', parentId: L, position: [1, 0, 1], rotation: [0, 0, 0], scale: [2, 1, 1], asset: { id: 'stool', name: 'Stool' }, slots: { seat: WOOD, legs: TEAL } }),
    node({ id: ROOF, type: 'roof', parentId: L, position: [0, 0, 7], children: [SEGMENT], topMaterialPreset: SHINGLES, edgeMaterialPreset: undefined, wallMaterialPreset: undefined }),
    node({ id: SEGMENT, type: 'roof-segment', parentId: ROOF, roofType: 'gable', width: 4, depth: 3, pitch: 40 }),
    node({ id: STAIR, type: 'stair', parentId: L, position: [-2, 0, 0], rotation: 0, stairType: 'straight', railingMode: 'none', children: ['sseg_0000000000000001'], treadMaterialPreset: BRICK }),
    node({ id: 'sseg_0000000000000001', type: 'stair-segment', parentId: STAIR, segmentType: 'stair', width: 1.2, length: 3, height: 2.5, stepCount: 10, attachmentSide: 'front', thickness: 0.25 }),
  ]);
}

// The view's render group: the stool's model as a model file gives it (indexed, no coordinates),
// under the asset's correction, a roof and stairs the export builds again from the document.
function renderGroup() {
  const { root, level } = renderLevel(L);
  const item = new THREE.Group();
  item.userData = { nodeId: ITEM, nodeType: 'item' };
  item.position.set(1, 0, 1);
  item.scale.set(2, 1, 1);
  const correction = new THREE.Group();
  correction.scale.setScalar(0.5);
  const model = new THREE.Group();
  const seat = new THREE.Mesh(new THREE.BoxGeometry(1, 0.1, 1).deleteAttribute('uv'), new THREE.MeshStandardMaterial({ name: 'own seat' }));
  seat.position.y = 1;
  seat.userData.itemSlot = 'seat';
  const legs = new THREE.Mesh(new THREE.BoxGeometry(0.1, 1, 0.1).deleteAttribute('uv'), new THREE.MeshStandardMaterial({ name: 'own legs', color: '#222222' }));
  legs.userData.itemSlot = 'legs';
  model.add(seat, legs);
  correction.add(model);
  item.add(correction);
  level.add(item);
  return { root, seat, model, correction };
}

// Every picture the list asks for, as a stand-in the writer never reads here.
function picturesOf(nodes) {
  return new Map(exportPictureList(nodes).map((p) => [pictureKey(p.url, p.flipY), { width: 4, height: 4 }]));
}

const meshesOf = (scene, id) => {
  const out = [];
  scene.traverse((o) => {
    if (!o.isMesh) return;
    for (let p = o; p; p = p.parent) if (p.userData?.mostrelId === id) { out.push(o); return; }
  });
  return out;
};
const materialsOf = (mesh) => [mesh.material].flat();

test('the picture list takes every surface pair, whole material and slot, and their own PBR materials', () => {
  const nodes = scene();
  nodes[SEGMENT].edgeMaterial = { pbr: presetOf(BRICK) };
  const urls = new Set(exportPictureList(nodes).map((p) => p.url));
  for (const ref of [WOOD, SHINGLES, BRICK]) {
    const maps = presetMaps(presetOf(ref));
    assert.ok(maps.length > 0, ref);
    for (const m of maps) assert.ok(urls.has(m.url), `${ref}: ${m.url}`);
  }
  // Without the pairs only the seat's wood is wanted.
  const bare = scene();
  delete bare[ROOF].topMaterialPreset;
  delete bare[STAIR].treadMaterialPreset;
  const woodMaps = presetMaps(presetOf(WOOD)).map((m) => m.url).sort();
  assert.deepEqual(exportPictureList(bare).map((p) => p.url).sort(), woodMaps);
});

test('a painted item surface without coordinates gets them in the item\'s metres, named by its material, with its maps', () => {
  const nodes = scene();
  const view = renderGroup();
  for (const objectMode of ['split', 'merged']) {
    const { scene: out } = prepareSceneForExport(renderGroup().root, nodes, { objectMode, pictures: picturesOf(nodes) });
    const [seat] = meshesOf(out, ITEM).filter((m) => materialsOf(m)[0].name === 'Finewood 27');
    assert.ok(seat, `${objectMode}: ${meshesOf(out, ITEM).map((m) => materialsOf(m)[0].name)}`);
    const m = seat.material;
    for (const slot of ['map', 'normalMap', 'roughnessMap']) assert.ok(m[slot]?.isTexture, `${objectMode}: ${slot}`);
    const uv = seat.geometry.getAttribute('uv');
    assert.ok(uv, `${objectMode}: the seat has texture coordinates`);
    assert.equal(uv.count, seat.geometry.getAttribute('position').count);
    assert.ok(seat.geometry.getAttribute('tangent'), 'its normal map has tangents');
    // The same coordinates the view lays out: the item's scale and the asset's correction.
    view.correction.updateMatrix();
    const laid = geometryWithSurfaceUvs(view.seat.geometry, itemPaintFrame([2, 1, 1], view.correction.matrix.clone().multiply(matrixBelow(view.seat, view.correction))));
    assert.deepEqual([...uv.array], [...laid.getAttribute('uv').array], objectMode);
    // The top of the 1 m box, halved by the correction and doubled along x by the item: 1 m × 0.5 m.
    const normal = seat.geometry.getAttribute('normal');
    const top = Array.from({ length: uv.count }, (_, i) => i).filter((i) => normal.getY(i) > 0.9);
    const span = (k) => Math.max(...top.map((i) => uv.array[i * 2 + k])) - Math.min(...top.map((i) => uv.array[i * 2 + k]));
    assert.ok(Math.abs(span(0) - 1) < 1e-6 && Math.abs(span(1) - 0.5) < 1e-6, `${objectMode}: ${span(0)} × ${span(1)}`);
    // The legs' plain colour keeps the model's material, in the colour, named by the material.
    const [legs] = meshesOf(out, ITEM).filter((x) => materialsOf(x)[0].name === 'Teal');
    assert.ok(legs, `${objectMode}: legs`);
    assert.equal(legs.geometry.getAttribute('uv'), undefined, 'a colour needs no coordinates');
    assert.equal(`#${legs.material.color.getHexString()}`, new THREE.Color('#4f8a86').getHexString().replace(/^/, '#'));
  }
  // The view's own geometry stays as it is.
  assert.equal(view.seat.geometry.getAttribute('uv'), undefined);
});

test('a model\'s own coordinates are kept; a geometry is copied, never changed', () => {
  const own = new THREE.BoxGeometry(1, 1, 1);
  assert.equal(geometryWithSurfaceUvs(own, new THREE.Matrix4()), own);
  const bare = new THREE.BoxGeometry(1, 1, 1).deleteAttribute('uv');
  const laid = geometryWithSurfaceUvs(bare, new THREE.Matrix4().makeScale(3, 3, 3));
  assert.notEqual(laid, bare);
  assert.equal(bare.getAttribute('uv'), undefined);
  assert.equal(laid.index, null);
  assert.equal(laid.getAttribute('position').count, bare.index.count);
  // A face of a 3 m cube spans 3 m of picture both ways.
  const u = [...laid.getAttribute('uv').array].filter((_, i) => i % 2 === 0);
  assert.ok(Math.abs(Math.max(...u) - Math.min(...u) - 3) < 1e-6);
});

test('a roof painted by a click and stair treads carry their library names, maps and coordinates', () => {
  const nodes = scene();
  const { scene: out } = prepareSceneForExport(renderGroup().root, nodes, { objectMode: 'split', pictures: picturesOf(nodes) });
  for (const [id, name] of [[SEGMENT, 'Classic Shingles'], [STAIR, 'Rustic Brick']]) {
    const meshes = meshesOf(out, id);
    const painted = meshes.filter((mesh) => materialsOf(mesh).some((m) => m.name === name));
    assert.equal(painted.length, 1, `${id}: ${meshes.flatMap(materialsOf).map((m) => m.name)}`);
    const [mesh] = painted;
    const material = materialsOf(mesh).find((m) => m.name === name);
    assert.ok(material.map?.isTexture && material.normalMap?.isTexture, `${id}: maps`);
    assert.ok(mesh.geometry.getAttribute('uv'), `${id}: texture coordinates`);
  }
  // Without pictures (STL, OBJ) the same surfaces are named and coloured, with no coordinates.
  const { scene: plain } = prepareSceneForExport(renderGroup().root, nodes, { objectMode: 'split' });
  const stairs = meshesOf(plain, STAIR).flatMap(materialsOf);
  assert.ok(stairs.some((m) => m.name === 'Rustic Brick' && !m.map), stairs.map((m) => m.name));
});

test('the cost list names what is painted on an item, and a roof\'s top painted as a whole', () => {
  const nodes = scene();
  const est = deriveCostEstimate(nodes);
  const stool = est.items.find((i) => i.sourceIds.includes(ITEM));
  assert.equal(stool.materialName, 'Finewood 27、Teal');
  const roof = est.lines.find((l) => l.id === `roof:${SEGMENT}`);
  assert.deepEqual([roof.materialName, roof.priceKey], ['Classic Shingles', `material:${SHINGLES}`]);
  // A quote's own material still comes first; an unpainted item still reads "未设置".
  const quoted = deriveCostEstimate(nodes, {}, {}, {}, [], { stool: { enabled: true, materialName: '实木' } });
  assert.equal(quoted.items.find((i) => i.sourceIds.includes(ITEM)).materialName, '实木');
  delete nodes[ITEM].slots;
  assert.equal(deriveCostEstimate(nodes).items.find((i) => i.sourceIds.includes(ITEM)).materialName, '未设置');
});
