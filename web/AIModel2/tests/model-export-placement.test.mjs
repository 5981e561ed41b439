// Where model files put what the view places by a matrix of its own (items), merged files' world
// matrices for the OBJ and STL writers, textured surfaces' maps and placeholders, and the tangent
// frame of normal maps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';
import { exportSceneToGlbBytes, exportSceneToObj, exportSceneToStl, prepareSceneForExport } from '../src/app/capture/export-scene.js';
import { addTangents, cornerOffset, exportPictureList, TEXTURE_REF_KEY, textureReferencePlugin } from '../src/app/capture/export-textures.js';
import { installFileReader, renderLevel } from './scene-fixtures.mjs';

installFileReader();

const L = 'level_0000000000000001';
const W = 'wall_0000000000000001';
const DOOR = 'door_0000000000000001';
const ITEM = 'item_0000000000000001';
const SLAB = 'slab_0000000000000001';
const WOOD = 'library:wood-finewood27';
const nodes = {
  [L]: { id: L, type: 'level', level: 0, height: 2.8, children: [W, ITEM, SLAB] },
  [W]: { id: W, type: 'wall', parentId: L, start: [-4, -3], end: [4, -3], thickness: 0.2, height: 2.8, children: [DOOR], slots: { interior: WOOD } },
  [DOOR]: { id: DOOR, type: 'door', parentId: W, wallId: W, position: [2, 1.05, 0], width: 0.9, height: 2.1, doorType: 'hinged' },
  [ITEM]: { id: ITEM, type: 'item', parentId: L, position: [1, 0, 1], asset: { id: 'stool', name: 'Stool' } },
  [SLAB]: { id: SLAB, type: 'slab', parentId: L, polygon: [[-4, -3], [4, -3], [4, 3], [-4, 3]], elevation: 0.05, materialPreset: WOOD },
};

// The render group as the view draws it: the item placed by its own matrix, turned a quarter.
function renderGroup() {
  const { root, level } = renderLevel(L);
  const item = new THREE.Group();
  item.userData = { nodeId: ITEM, nodeType: 'item' };
  item.matrixAutoUpdate = false;
  item.matrix.compose(new THREE.Vector3(1, 0, 1), new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), Math.PI / 2), new THREE.Vector3(1, 1, 1));
  const seat = new THREE.Mesh(new THREE.BoxGeometry(0.4, 0.5, 0.2), new THREE.MeshStandardMaterial({ name: 'seat' }));
  seat.position.y = 0.25;
  item.add(seat);
  level.add(item);
  return root;
}

const glbJson = (bytes) => JSON.parse(Buffer.from(bytes).subarray(20, 20 + Buffer.from(bytes).readUInt32LE(12)).toString());

test('an item placed by its matrix keeps its place in a merged GLB with the door clip', async () => {
  for (const objectMode of ['merged', 'split']) {
    const json = glbJson(await exportSceneToGlbBytes(renderGroup(), nodes, { objectMode, pictures: new Map() }));
    assert.ok(json.animations?.length > 0, 'the door clip is written');
    const item = json.nodes.find((n) => n.name === ITEM);
    assert.deepEqual(item.translation?.map((x) => Math.round(x * 1e6) / 1e6), [1, 0, 1], `${objectMode}: ${JSON.stringify(item)}`);
    const turn = new THREE.Quaternion(...item.rotation);
    assert.ok(Math.abs(turn.angleTo(new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), Math.PI / 2))) < 1e-6);
  }
});

test('merged OBJ and STL put the door leaf and the item where the split scene has them', async () => {
  const { scene } = prepareSceneForExport(renderGroup(), nodes, { objectMode: 'split' });
  const leaf = new THREE.Box3().setFromObject(scene.getObjectByName(`${DOOR} leaf`));
  assert.ok(leaf.min.y > -0.01 && Math.abs(leaf.getCenter(new THREE.Vector3()).x + 2) < 0.6, `leaf ${leaf.min.toArray()} ${leaf.max.toArray()}`);
  const objText = await exportSceneToObj(renderGroup(), nodes, { objectMode: 'merged' }).text();
  const boxes = new Map();
  let current = null;
  for (const line of objText.split('\n')) {
    if (line.startsWith('o ')) current = line.slice(2).trim();
    else if (line.startsWith('v ')) {
      if (!boxes.has(current)) boxes.set(current, new THREE.Box3());
      boxes.get(current).expandByPoint(new THREE.Vector3(...line.slice(2).trim().split(/\s+/).map(Number)));
    }
  }
  const objLeaf = boxes.get(`${DOOR} leaf`);
  assert.ok(objLeaf.min.distanceTo(leaf.min) < 1e-4 && objLeaf.max.distanceTo(leaf.max) < 1e-4, `OBJ leaf ${objLeaf.min.toArray()} ${objLeaf.max.toArray()}`);
  const seat = [...boxes].find(([name]) => name.startsWith(`${ITEM} `))[1];
  assert.ok(Math.abs(seat.getCenter(new THREE.Vector3()).x - 1) < 1e-4 && Math.abs(seat.getCenter(new THREE.Vector3()).z - 1) < 1e-4, `OBJ seat ${seat.min.toArray()}`);
  // The STL holds the leaf's triangles at the same place: its lowest point is the leaf's, not under the floor.
  const stl = Buffer.from(await exportSceneToStl(renderGroup(), nodes).arrayBuffer());
  let minY = Infinity;
  for (let t = 0; t < stl.readUInt32LE(80); t += 1) for (let k = 0; k < 3; k += 1) minY = Math.min(minY, stl.readFloatLE(84 + 50 * t + 12 + 12 * k + 4));
  assert.ok(minY > -0.2, `nothing far under the floor: ${minY}`);
});

test('textured surfaces list their pictures and, in reference mode, carry 1 × 1 placeholders with their addresses', async () => {
  const list = exportPictureList(nodes);
  assert.deepEqual(list.map((p) => p.url).sort(), ['ao', 'basecolor', 'normal', 'roughness'].map((k) => `/AIModel2/material/wood/finewood_27/finewood_27_${k}_512.ktx2`).sort());
  assert.ok(list.every((p) => p.flipY === false));

  const { scene } = prepareSceneForExport(renderGroup(), nodes, { objectMode: 'merged', textures: 'reference' });
  const wall = scene.getObjectByName(W);
  const wood = [wall.material].flat().find((m) => m.name === 'Finewood 27');
  assert.ok(wood, 'the wall has its wood');
  for (const slot of ['map', 'normalMap', 'roughnessMap', 'aoMap']) {
    const map = wood[slot];
    assert.ok(map?.isTexture, slot);
    assert.deepEqual([map.image.width, map.image.height], [1, 1], slot);
    assert.match(map.userData[TEXTURE_REF_KEY], /finewood_27_(basecolor|normal|roughness|ao)_512\.ktx2$/);
    assert.deepEqual([map.wrapS, map.wrapT, map.flipY], [THREE.RepeatWrapping, THREE.RepeatWrapping, false]);
  }
  assert.equal(wood.map.colorSpace, THREE.SRGBColorSpace);
  assert.equal(wood.normalMap.colorSpace, THREE.NoColorSpace);
  // The wall's texture coordinates and tangents are there for the maps.
  assert.ok(wall.geometry.getAttribute('uv') && wall.geometry.getAttribute('tangent'));
  // The slab's top takes the wood, its edges and underside its colour.
  const slab = scene.getObjectByName(SLAB);
  assert.ok(Array.isArray(slab.material) && slab.material[0].map && !slab.material[1].map);
  // Without pictures (and not in reference mode) the surfaces keep their colours only.
  const plain = prepareSceneForExport(renderGroup(), nodes, { objectMode: 'merged', pictures: new Map() }).scene;
  assert.ok([plain.getObjectByName(W).material].flat().every((m) => !m.map));
});

test('the reference writer puts each placeholder’s address in its texture’s and image’s extras', async () => {
  const writer = { json: { images: [{ mimeType: 'image/png' }] } };
  const plugin = textureReferencePlugin('reference')(writer);
  const map = new THREE.Texture();
  map.userData = { [TEXTURE_REF_KEY]: 'asset://a' };
  const def = { source: 0 };
  plugin.writeTexture(map, def);
  assert.deepEqual([def.extras, writer.json.images[0].extras], [{ [TEXTURE_REF_KEY]: 'asset://a' }, { [TEXTURE_REF_KEY]: 'asset://a' }]);
  const embedded = { source: 0 };
  textureReferencePlugin('embed')({ json: { images: [{}] } }).writeTexture(map, embedded);
  assert.equal(embedded.extras, undefined);
  assert.ok(new GLTFExporter().register(textureReferencePlugin('reference')));
});

test('a transform about the tile centre is the same transform about the corner', () => {
  const cases = [
    { offset: [0, 0], repeat: [1, 1], rotation: 0 },
    { offset: [0.1, -0.2], repeat: [2, 3], rotation: 0 },
    { offset: [0.3, 0.05], repeat: [0.5, 0.5], rotation: Math.PI / 6 },
    { offset: [0, 0], repeat: [1.5, 1.5], rotation: -Math.PI / 2 },
  ];
  for (const c of cases) {
    const view = new THREE.Matrix3().setUvTransform(c.offset[0], c.offset[1], c.repeat[0], c.repeat[1], c.rotation, 0.5, 0.5);
    const [ox, oy] = cornerOffset({ ...c, center: [0.5, 0.5] });
    const file = new THREE.Matrix3().setUvTransform(ox, oy, c.repeat[0], c.repeat[1], c.rotation, 0, 0);
    view.elements.forEach((v, i) => assert.ok(Math.abs(v - file.elements[i]) < 1e-12, `${JSON.stringify(c)}: ${view.elements} vs ${file.elements}`));
  }
});

test('tangents run along growing u, and normal × tangent along growing v', () => {
  // A quad facing +z whose u runs along -x and v along +y, and one facing +y with v along -z.
  const cases = [
    { positions: [0, 0, 0, -1, 0, 0, 0, 1, 0], normal: [0, 0, 1], uvs: [0, 0, 1, 0, 0, 1], u: [-1, 0, 0], v: [0, 1, 0] },
    { positions: [0, 0, 0, 1, 0, 0, 0, 0, -1], normal: [0, 1, 0], uvs: [0, 0, 1, 0, 0, 1], u: [1, 0, 0], v: [0, 0, -1] },
    { positions: [0, 0, 0, 0, 0, 1, 0, 1, 0], normal: [1, 0, 0], uvs: [0, 0, 1, 0, 0, 1], u: [0, 0, 1], v: [0, 1, 0] },
  ];
  for (const c of cases) {
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.BufferAttribute(new Float32Array(c.positions), 3));
    g.setAttribute('normal', new THREE.BufferAttribute(new Float32Array([...c.normal, ...c.normal, ...c.normal]), 3));
    g.setAttribute('uv', new THREE.BufferAttribute(new Float32Array(c.uvs), 2));
    assert.ok(addTangents(g));
    const t = g.getAttribute('tangent');
    for (let k = 0; k < 3; k += 1) {
      const tangent = new THREE.Vector3(t.getX(k), t.getY(k), t.getZ(k));
      assert.ok(tangent.distanceTo(new THREE.Vector3(...c.u)) < 1e-6, `tangent ${tangent.toArray()}`);
      const bitangent = new THREE.Vector3(...c.normal).cross(tangent).multiplyScalar(t.getW(k));
      assert.ok(bitangent.distanceTo(new THREE.Vector3(...c.v)) < 1e-6, `bitangent ${bitangent.toArray()}`);
    }
  }
});

test("a painted item's maps are turned about the corner and keep their addresses; the view's geometry is left as it is", () => {
  const group = renderGroup();
  const seat = group.getObjectByProperty('isMesh', true);
  const map = new THREE.DataTexture(new Uint8Array(16), 2, 2);
  map.repeat.set(2, 2);
  map.offset.set(0.1, 0);
  map.center.set(0.5, 0.5);
  map.userData = { [TEXTURE_REF_KEY]: '/AIModel2/material/x.ktx2' };
  seat.material.map = map;
  seat.material.normalMap = map;
  const { scene } = prepareSceneForExport(group, nodes, { objectMode: 'merged', textures: 'reference' });
  let exported = null;
  scene.traverse((o) => { if (o.isMesh && o.material?.map?.userData?.[TEXTURE_REF_KEY]) exported = o; });
  const out = exported.material.map;
  assert.deepEqual([out.image.width, out.center.toArray(), out.userData[TEXTURE_REF_KEY]], [1, [0, 0], '/AIModel2/material/x.ktx2']);
  const [ox, oy] = cornerOffset({ offset: [0.1, 0], repeat: [2, 2], rotation: 0, center: [0.5, 0.5] });
  assert.ok(Math.abs(out.offset.x - ox) < 1e-12 && Math.abs(out.offset.y - oy) < 1e-12, `${out.offset.toArray()}`);
  assert.ok(exported.geometry.getAttribute('tangent'), 'the file gets tangents');
  assert.equal(seat.geometry.getAttribute('tangent'), undefined, 'the view keeps its geometry');
});
