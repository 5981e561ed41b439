// Model exports built per node from the scene document: the view's merged walls, plates, frames and
// glass are replaced by one object per node, doors and windows that open carry their clips, and
// the files pass the Khronos glTF validator.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import validator from 'gltf-validator';
import { exportSceneToGlbBytes, exportSceneToObj, prepareSceneForExport } from '../src/app/capture/export-scene.js';
import { installFileReader, renderLevel } from './scene-fixtures.mjs';

installFileReader();

const L = 'level_0000000000000001';
const ids = { door: 'door_0000000000000001', window: 'window_000000000000001', slab: 'slab_0000000000000001', ceiling: 'ceiling_00000000000001', item: 'item_0000000000000001' };
const walls = [[-4, -3], [4, -3], [4, 3], [-4, 3]].map((c, i, all) => ({
  id: `wall_000000000000000${i + 1}`, type: 'wall', parentId: L, start: c, end: all[(i + 1) % 4], thickness: 0.2, height: 2.8, children: [],
}));
walls[0].slots = { interior: 'library:preset-teal', exterior: 'library:preset-teal' };
walls[0].children.push(ids.door);
walls[1].children.push(ids.window);
const polygon = [[-4, -3], [4, -3], [4, 3], [-4, 3]];
const nodes = Object.fromEntries([
  { id: L, type: 'level', level: 0, height: 2.8, children: [...walls.map((w) => w.id), ids.slab, ids.ceiling, ids.item] },
  ...walls,
  { id: ids.door, type: 'door', parentId: walls[0].id, wallId: walls[0].id, position: [2, 1.05, 0], width: 0.9, height: 2.1, doorType: 'hinged' },
  { id: ids.window, type: 'window', parentId: walls[1].id, wallId: walls[1].id, position: [3, 1.5, 0], width: 1.2, height: 1.2, windowType: 'casement' },
  { id: ids.slab, type: 'slab', parentId: L, polygon, elevation: 0.05 },
  { id: ids.ceiling, type: 'ceiling', parentId: L, polygon, height: 2.8 },
  { id: ids.item, type: 'item', parentId: L, position: [0, 0, 0], asset: { id: 'stool', name: 'Stool' } },
].map((n) => [n.id, n]));

// The render group as the view draws it: one merged wall mesh for the storey, the door leaf as a
// moving mesh, and an item model.
function renderGroup() {
  const { root, level } = renderLevel(L);
  level.position.y = 7; // an exploded view: the file still has the storey on the ground
  const merged = new THREE.Mesh(new THREE.BoxGeometry(8, 3, 6), new THREE.MeshStandardMaterial({ name: 'clay' }));
  merged.userData = { role: 'walls', nodeRanges: [{ nodeId: walls[0].id, nodeType: 'wall', first: 0, count: 12 }] };
  const leaf = new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshStandardMaterial());
  leaf.userData = { doorId: ids.door };
  const item = new THREE.Group();
  item.userData = { nodeId: ids.item, nodeType: 'item' };
  item.add(new THREE.Mesh(new THREE.BoxGeometry(0.5, 0.5, 0.5), new THREE.MeshStandardMaterial({ name: 'seat', color: '#884422' })));
  level.add(merged, leaf, item);
  return root;
}

const glbJson = (bytes) => JSON.parse(Buffer.from(bytes).subarray(20, 20 + Buffer.from(bytes).readUInt32LE(12)).toString());

test('every node has its own named object with metadata, in split and merged files', async () => {
  for (const objectMode of ['split', 'merged']) {
    const bytes = await exportSceneToGlbBytes(renderGroup(), nodes, { objectMode });
    const json = glbJson(bytes);
    for (const n of Object.values(nodes)) {
      const o = json.nodes.find((x) => x.name === n.id);
      assert.ok(o, `${objectMode}: ${n.id}`);
      assert.deepEqual([o.extras.mostrelId, o.extras.kind], [n.id, n.type]);
    }
    const named = (name) => json.nodes.find((x) => x.name === name);
    const children = (id) => (named(id).children ?? []).map((i) => json.nodes[i].name);
    assert.deepEqual(children(ids.door), [`${ids.door} leaf`]);
    assert.deepEqual(children(ids.window).sort(), [`${ids.window} frame`, `${ids.window} glass`]);
    for (const id of [ids.door, ids.window]) {
      assert.deepEqual([named(id).extras.openable, named(id).extras.clips], [true, [`${id}: open`]], `${objectMode}: ${id}`);
    }
    assert.deepEqual(json.animations.map((a) => a.name).sort(), [`${ids.door}: open`, `${ids.window}: open`]);
    assert.equal(json.accessors[json.animations[0].samplers[0].input].count, 17);
    // The painted wall's material carries the library's name and colour; no clay is left.
    const teal = json.materials.find((m) => m.name === 'Teal');
    assert.ok(teal);
    const linear = new THREE.Color('#4f8a86');
    teal.pbrMetallicRoughness.baseColorFactor.slice(0, 3).forEach((c, i) => assert.ok(Math.abs(c - [linear.r, linear.g, linear.b][i]) < 1e-4));
    assert.ok(!json.materials.some((m) => m.name === 'clay'));
    // Storeys stand at their true heights.
    const level = named(L);
    assert.ok(!level.translation || Math.abs(level.translation[1]) < 1e-9, `${objectMode}: ${level.translation}`);
    const report = await validator.validateBytes(new Uint8Array(bytes));
    assert.deepEqual([report.issues.numErrors, report.issues.numWarnings], [0, 0], JSON.stringify(report.issues.messages.filter((m) => m.severity <= 1).slice(0, 5)));
  }
});

test('the door clip swings the leaf a quarter turn about its hinge', () => {
  const { scene, animations } = prepareSceneForExport(renderGroup(), nodes, { objectMode: 'split' });
  const clip = animations.find((a) => a.name === `${ids.door}: open`);
  const mixer = new THREE.AnimationMixer(scene);
  mixer.clipAction(clip).play();
  const leaf = scene.getObjectByName(`${ids.door} leaf`);
  const corners = (t) => {
    mixer.setTime(t);
    scene.updateMatrixWorld(true);
    return [-0.5, 0.5].map((x) => new THREE.Vector3(x, 0, 0).applyMatrix4(leaf.matrixWorld));
  };
  const [hingeClosed, edgeClosed] = corners(0);
  const [hingeOpen, edgeOpen] = corners(0.999);
  assert.ok(hingeClosed.distanceTo(hingeOpen) < 0.01, `the hinge edge stays: ${hingeClosed.distanceTo(hingeOpen)}`);
  assert.ok(edgeClosed.distanceTo(edgeOpen) > 0.5, 'the free edge moves');
  const before = edgeClosed.clone().sub(hingeClosed);
  const after = edgeOpen.clone().sub(hingeOpen);
  assert.ok(Math.abs(before.angleTo(after) - Math.PI / 2) < 0.02, `turned ${before.angleTo(after)}`);
});

test('OBJ names every mesh by its node', async () => {
  const text = await exportSceneToObj(renderGroup(), nodes, { objectMode: 'split' }).text();
  const objects = text.split('\n').filter((l) => l.startsWith('o ')).map((l) => l.slice(2));
  for (const n of Object.values(nodes).filter((x) => x.type !== 'level')) {
    assert.ok(objects.some((o) => o === n.id || o.startsWith(`${n.id} `)), `${n.id} in ${objects}`);
  }
});
