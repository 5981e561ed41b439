// Where item models stand (asset corrections, node placement, hosts), how their addresses are
// read and cached, and the lights lamps give.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { assetCorrection, itemLights, itemModelMatrix, itemNodeMatrix, itemSourceKind, nodeIdFromHit, placeholderBox } from '../src/app/items/item-transform.js';
import { createItemModelCache, MISSING_ASSET, REFUSED_SOURCE } from '../src/app/items/item-models.js';
import { itemLevelId, sceneParts } from '../src/app/scene/scene-meshes.js';
import { CATALOG_ITEMS } from '../src/items/library.js';

const at = (m, p) => new THREE.Vector3(...p).applyMatrix4(m).toArray().map((x) => Math.round(x * 1e6) / 1e6 + 0);
const item = (extra) => ({ id: 'item_1', type: 'item', parentId: 'level_1', position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], asset: { offset: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], dimensions: [1, 1, 1] }, ...extra });
const LEVEL = { id: 'level_1', type: 'level', parentId: 'building_1' };

describe('item placement', () => {
  test('model points land where the asset corrections and the node put them', () => {
    const wall = { id: 'wall_1', type: 'wall', parentId: 'level_1', start: [1, 1], end: [1, 5] };
    const table = item({ id: 'item_t', position: [3, 0, 0], rotation: [0, Math.PI / 2, 0] });
    const cases = [
      ['node position moves the model', item({ position: [2, 0.5, -1] }), [0, 0, 0], [2, 0.5, -1]],
      ['node turn about the vertical', item({ rotation: [0, Math.PI / 2, 0] }), [1, 0, 0], [0, 0, -1]],
      ['node scale', item({ scale: [2, 3, 1] }), [1, 1, 1], [2, 3, 1]],
      // Scaled, then turned, then moved by the offset; then placed by the node.
      ['asset offset after its scale', item({ position: [1, 0, 0], asset: { offset: [0, 1, 0], rotation: [0, 0, 0], scale: [2, 2, 2] } }), [1, 0, 0], [3, 1, 0]],
      ['asset turned upside down (sprinkler)', item({ asset: CATALOG_ITEMS.find((e) => e.id === 'sprinkler') }), [0, 0.04, 0], [0, -0.04, 0]],
      ['node scale applies to corrected model', item({ scale: [2, 2, 2], asset: { offset: [0, 0, 1], rotation: [0, 0, 0], scale: [1, 1, 1] } }), [0, 0, 0], [0, 0, 2]],
      // On a wall: x along it from its start, y up, z across it (this wall runs along +z: across is −x).
      ['on a wall', item({ parentId: 'wall_1', wallId: 'wall_1', position: [2, 1.2, 0.2] }), [0, 0, 0], [0.8, 1.2, 3]],
      ['on the back of a wall faces the other way', item({ parentId: 'wall_1', wallId: 'wall_1', side: 'back', position: [2, 1.2, 0] }), [0, 0, 1], [2, 1.2, 3]],
      ['on an item, in its frame', item({ parentId: 'item_t', position: [1, 0.7, 0] }), [0, 0, 0], [3, 0.7, -1]],
    ];
    const nodes = { level_1: LEVEL, wall_1: wall, item_t: table };
    for (const [name, node, point, want] of cases) assert.deepEqual(at(itemModelMatrix(node, { ...nodes, [node.id]: node }), point), want, name);
  });

  test('a loop of carrying items ends, and the level is found through the hosts', () => {
    const a = item({ id: 'item_a', parentId: 'item_b', position: [1, 0, 0] });
    const b = item({ id: 'item_b', parentId: 'item_a', position: [0, 0, 1] });
    const nodes = { item_a: a, item_b: b };
    assert.ok(at(itemNodeMatrix(a, nodes), [0, 0, 0]).every(Number.isFinite));
    const wall = { id: 'wall_1', type: 'wall', parentId: 'level_1', start: [0, 0], end: [4, 0] };
    const onWall = item({ id: 'item_w', parentId: 'wall_1' });
    const onItem = item({ id: 'item_i', parentId: 'item_w' });
    const all = { level_1: LEVEL, wall_1: wall, item_w: onWall, item_i: onItem, item_a: a, item_b: b };
    assert.deepEqual([onWall, onItem, a].map((n) => itemLevelId(n, all)), ['level_1', 'level_1', '']);
    const parts = sceneParts(all);
    assert.deepEqual(parts.levels.get('level_1').items.map((n) => n.id), ['item_w', 'item_i']);
    assert.deepEqual(parts.levels.get('').items.map((n) => n.id), ['item_a', 'item_b']);
  });

  test('the stand-in box has the asset size and stands on the origin', () => {
    assert.deepEqual(placeholderBox({ dimensions: [2.06, 0.74, 1.01] }), { size: [2.06, 0.74, 1.01], at: [0, 0.37, 0] });
    assert.deepEqual(placeholderBox({ dimensions: [0, -2, 'x'] }), { size: [1, 1, 1], at: [0, 0.5, 0] });
    assert.deepEqual(placeholderBox({ dimensions: [0, 2, 1] }).size, [0.01, 2, 1]);
    assert.deepEqual(at(assetCorrection(undefined), [1, 2, 3]), [1, 2, 3]);
  });

  test('a hit on a model mesh names its item and slot', () => {
    const group = new THREE.Group();
    group.userData = { nodeId: 'item_1', nodeType: 'item' };
    const inner = new THREE.Group();
    const mesh = new THREE.Mesh();
    mesh.userData.itemSlot = 'seat';
    group.add(inner);
    inner.add(mesh);
    assert.deepEqual(nodeIdFromHit(mesh), { nodeId: 'item_1', type: 'item', slot: 'seat' });
    assert.equal(nodeIdFromHit(new THREE.Mesh()), null);
    assert.equal(nodeIdFromHit(null), null);
  });
});

describe('item model addresses and cache', () => {
  test('addresses by kind; other schemes are refused', () => {
    const cases = [
      ['asset://abc', 'asset'], ['asset://', null], ['/AIModel2/items/sofa/model.glb', 'path'], ['blob:http://127.0.0.1/x', 'blob'],
      ['//evil.example/m.glb', null], ['/\\evil', null], ['/\t/evil.example/m.glb', null], ['/\r/evil.example/m.glb', null], ['https://example.com/m.glb', null], ['data:model/gltf-binary;base64,AA', null],
      ['file:///etc/passwd', null], [undefined, null],
    ];
    for (const [src, kind] of cases) assert.equal(itemSourceKind(src), kind, String(src));
  });

  test('one parse per address, a clone per item; asset leases released; failures tried again', async () => {
    const loads = [];
    const leases = [];
    let fail = true;
    const cache = createItemModelCache({
      load: async (url) => {
        loads.push(url);
        if (url.includes('bad') && fail) throw new Error('404');
        const root = new THREE.Group();
        const mesh = new THREE.Mesh(new THREE.BoxGeometry());
        mesh.name = url.includes('named') ? 'seat' : '';
        root.add(mesh, new THREE.Mesh(new THREE.BoxGeometry()));
        return root;
      },
      acquire: async (address) => {
        if (address === 'asset://gone') return null;
        const lease = { url: `blob:${address}`, released: 0, release() { this.released += 1; } };
        leases.push(lease);
        return lease;
      },
    });
    const [a, b] = await Promise.all([cache.instance('/m/named.glb'), cache.instance('/m/named.glb')]);
    assert.notEqual(a, b);
    assert.equal(a.children[0].geometry, b.children[0].geometry);
    assert.deepEqual(a.children.map((m) => m.userData.itemSlot), ['seat', 'mesh-1']);
    // An instance's own marks do not reach the next one.
    a.children[0].userData.solid = true;
    assert.equal((await cache.instance('/m/named.glb')).children[0].userData.solid, undefined);

    await cache.instance('asset://model');
    assert.deepEqual(leases.map((l) => [l.url, l.released]), [['blob:asset://model', 1]]);
    await assert.rejects(cache.instance('asset://gone'), { message: MISSING_ASSET });
    await assert.rejects(cache.instance('https://example.com/m.glb'), { message: REFUSED_SOURCE });
    await assert.rejects(cache.instance('/m/bad.glb'), { message: '404' });
    fail = false;
    await cache.instance('/m/bad.glb');
    assert.deepEqual(loads, ['/m/named.glb', 'blob:asset://model', '/m/bad.glb', '/m/bad.glb']);
  });
});

describe('lamp lights', () => {
  const lamp = (controls) => ({ interactive: { controls, effects: [{ kind: 'light', color: '#ffffff', intensityRange: [0, 2], offset: [0, 1.4, 0] }] } });
  test('on with the dial, off, none without effects', () => {
    const cases = [
      ['defaults: on at 100 %', lamp([{ kind: 'toggle', default: true }, { kind: 'slider', min: 0, max: 100, default: 100 }]), [2]],
      ['dial at 25 %', lamp([{ kind: 'toggle', value: true }, { kind: 'slider', min: 0, max: 100, value: 25 }]), [0.5]],
      ['dial past its end', lamp([{ kind: 'slider', min: 0, max: 100, value: 400 }]), [2]],
      ['off', lamp([{ kind: 'toggle', value: false }, { kind: 'slider', value: 100 }]), []],
      ['dial at 0 gives no light', lamp([{ kind: 'slider', min: 0, max: 100, value: 0 }]), []],
      ['no interactive part', {}, []],
    ];
    for (const [name, asset, want] of cases) assert.deepEqual(itemLights(asset).map((l) => l.intensity), want, name);
    assert.deepEqual(itemLights(lamp([]))[0].offset, [0, 1.4, 0]);
  });

  test('the catalogue lamps carry their lights where the catalogue puts them', () => {
    const offsets = Object.fromEntries(['recessed-light', 'ceiling-lamp', 'floor-lamp'].map((id) => [id, itemLights(CATALOG_ITEMS.find((e) => e.id === id)).map((l) => [l.offset, l.intensity])]));
    assert.deepEqual(offsets, { 'recessed-light': [[[0, -0.1, 0], 2]], 'ceiling-lamp': [[[0, -0.3, 0], 2]], 'floor-lamp': [[[0, 1.4, 0], 2]] });
    assert.deepEqual(itemLights(CATALOG_ITEMS.find((e) => e.id === 'ceiling-fan')), []);
  });
});
