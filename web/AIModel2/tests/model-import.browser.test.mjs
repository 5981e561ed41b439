// Importing local models in Debian's chromium: three.js loaders, GLB export, the WebGL thumbnail
// and the asset store, with every model built by the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { openSourcePage, repoPath, THREE_IMPORTS } from './source-page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const rig = useBrowserRig({ tools: { AIModel2: path.resolve(here, '..') } });

const decoderRequests = [];
// The tool's build copies the Draco decoder to its own address; here it comes from the package.
const openPage = () => openSourcePage(rig, {
  imports: THREE_IMPORTS,
  routes: [['**/AIModel2/vendor/three/draco/*', (route) => {
    const name = path.basename(new URL(route.request().url()).pathname);
    decoderRequests.push(name);
    return route.fulfill({ path: repoPath('node_modules', 'three', 'examples', 'jsm', 'libs', 'draco', 'gltf', name) });
  }]],
});

test('GLB: stored byte for byte in metres, re-encoded when a unit is chosen; the thumbnail is a 320 px WebP', async () => {
  const { page, context } = await openPage();
  const result = await page.evaluate(async () => {
    const { importLocalModel, FALLBACK_THUMBNAIL } = await import('/AIModel2/src/items/import-model.js');
    const { createAssetStore } = await import('/AIModel2/src/project/asset-store.js');
    const { GLTFLoader } = await import('three/examples/jsm/loaders/GLTFLoader.js');
    const THREE = await import('three');
    const fx = await import('/AIModel2/tests/pages/model-fixtures.js');
    const assets = createAssetStore();
    const bytes = await fx.glbBox([1, 2, 3], [5, 1, -2]);
    const upload = fx.file([bytes], 'Chair.GLB', 'model/gltf-binary');
    const env = { assets, randomUUID: () => 'u-1', now: () => new Date('2026-01-02T03:04:05Z') };
    const auto = await importLocalModel(upload, {}, env);
    const stored = await assets.readStoredAsset(auto.src);
    const same = stored.size === upload.size
      && new Uint8Array(await stored.arrayBuffer()).every((b, i) => b === new Uint8Array(bytes)[i]);
    const thumb = await assets.readStoredAsset(auto.thumbnail);
    const bitmap = await createImageBitmap(thumb);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const corner = [...ctx.getImageData(2, 2, 1, 1).data];
    const centre = [...ctx.getImageData(160, 160, 1, 1).data];

    const cm = await importLocalModel(upload, { modelUnit: 'centimeter', name: ' 椅子 ', category: 'kitchen' }, env);
    const reencoded = await assets.readStoredAsset(cm.src);
    const gltf = await new GLTFLoader().parseAsync(await reencoded.arrayBuffer(), '');
    const size = new THREE.Box3().setFromObject(gltf.scene).getSize(new THREE.Vector3()).toArray();
    const cmThumb = await assets.readStoredAsset(cm.thumbnail);
    return {
      auto: { ...auto, src: auto.src.startsWith('asset://'), thumbnail: auto.thumbnail.startsWith('asset://') },
      same, thumb: { type: thumb.type, name: thumb.name, width: bitmap.width, height: bitmap.height, corner, centre },
      cm: { name: cm.name, category: cm.category, dimensions: cm.dimensions, file: reencoded.name, type: reencoded.type, size, thumbName: cmThumb.name },
      fallback: FALLBACK_THUMBNAIL,
    };
  });
  assert.deepEqual(result.auto, {
    id: 'local-u-1', category: 'furniture', name: 'Chair', thumbnail: true, source: 'mine', src: true,
    dimensions: [1, 2, 3], offset: [-5, -1, 2], rotation: [0, 0, 0], scale: [1, 1, 1], tags: ['imported', 'floor'],
    sourceFormat: 'glb', createdAt: '2026-01-02T03:04:05.000Z',
  });
  assert.equal(result.same, true, 'a GLB at scale 1 is kept as uploaded');
  assert.deepEqual({ ...result.thumb, corner: undefined, centre: undefined },
    { type: 'image/webp', name: 'Chair-thumbnail.webp', width: 320, height: 320, corner: undefined, centre: undefined });
  const near = (a, b, tol) => a.slice(0, 3).every((x, i) => Math.abs(x - b[i]) <= tol);
  assert.ok(near(result.thumb.corner, [0xe8, 0xea, 0xed], 6), `background ${result.thumb.corner}`);
  assert.ok(!near(result.thumb.centre, [0xe8, 0xea, 0xed], 20), `the model is in the middle: ${result.thumb.centre}`);
  assert.deepEqual({ ...result.cm, dimensions: result.cm.dimensions.map((d) => +d.toFixed(6)), size: result.cm.size.map((d) => +d.toFixed(6)) }, {
    name: '椅子', category: 'kitchen', dimensions: [0.01, 0.02, 0.03], file: 'Chair.glb', type: 'model/gltf-binary',
    size: [0.01, 0.02, 0.03], thumbName: '椅子-thumbnail.webp',
  });
  await context.close();
});

test('OBJ, STL and FBX: unit scale by extent, companions by path or name, the material rules', async () => {
  const { page, context } = await openPage();
  const result = await page.evaluate(async () => {
    const { importLocalModel, loadLocalModel } = await import('/AIModel2/src/items/import-model.js');
    const { createAssetStore } = await import('/AIModel2/src/project/asset-store.js');
    const fx = await import('/AIModel2/tests/pages/model-fixtures.js');
    const assets = createAssetStore();
    let created = 0;
    let revoked = 0;
    const env = {
      assets, createUrl: (f) => { created += 1; return URL.createObjectURL(f); }, revokeUrl: (u) => { revoked += 1; URL.revokeObjectURL(u); },
    };
    const scales = [];
    for (const extent of [2400, 240, 2.4]) {
      const asset = await importLocalModel(fx.file(fx.objQuad(extent), `q${extent}.obj`), {}, env);
      const stored = await assets.readStoredAsset(asset.src);
      scales.push([extent, +asset.dimensions[0].toFixed(6), stored.name, stored.type]);
    }
    const stl = await importLocalModel(fx.file(fx.stlText(1500), 'part.stl'), { modelUnit: 'millimeter' }, env);
    const fbx = await importLocalModel(fx.file(fx.fbxText(2, 1), 'quad.fbx'), {}, env);

    const obj = fx.file(fx.objQuad(2, { mtl: 'room.mtl', material: 'wood' }) + 'usemtl plain\nf 1 2 4\n', 'room.obj', '', 'models/room.obj');
    const mtl = fx.file(fx.mtlText([{ name: 'wood', map: 'tex/Wood.png' }, { name: 'plain', kd: '0.95 0.96 0.97' }]), 'room.mtl', '', 'models/room.mtl');
    const texture = await fx.pngFile('wood.png', 'models/tex/wood.png');
    const before = created;
    const { object } = await loadLocalModel([obj, mtl, texture], env);
    const materials = [];
    object.traverse((n) => { if (n.isMesh) materials.push(...[n.material].flat()); });
    const describe = (m) => ({ map: Boolean(m.map), side: m.side, colour: m.map ? null : `#${m.color.getHexString()}`, kind: m.type });
    const stlLoaded = await loadLocalModel(fx.file(fx.stlText(1), 'p.stl'), env);
    let stlMaterial;
    stlLoaded.object.traverse((n) => { if (n.isMesh) stlMaterial = n.material; });
    return {
      scales, stl: stl.dimensions.map((d) => +d.toFixed(6)), fbx: [fbx.dimensions.map((d) => +d.toFixed(6)), fbx.sourceFormat],
      materials: materials.map(describe), urls: [created - before, created === revoked],
      stlMaterial: [`#${stlMaterial.color.getHexString()}`, stlMaterial.roughness, stlMaterial.metalness],
    };
  });
  assert.deepEqual(result.scales, [
    [2400, 2.4, 'q2400.glb', 'model/gltf-binary'], [240, 2.4, 'q240.glb', 'model/gltf-binary'], [2.4, 2.4, 'q2.4.glb', 'model/gltf-binary'],
  ]);
  assert.deepEqual(result.stl, [1.5, 1.5, 0.001], 'a flat model still has a size');
  assert.deepEqual(result.fbx, [[2, 1, 0.001], 'fbx']);
  assert.deepEqual(result.materials, [
    { map: true, side: 2, colour: null, kind: 'MeshPhongMaterial' },
    { map: false, side: 2, colour: '#aeb4bd', kind: 'MeshStandardMaterial' },
  ]);
  assert.deepEqual(result.urls, [2, true], 'one object URL per companion, all released');
  assert.deepEqual(result.stlMaterial, ['#d7d7d7', 0.72, 0.04]);
  await context.close();
});

test('refusals stop the import before anything is stored; a failed thumbnail falls back to the icon', async () => {
  const { page, context } = await openPage();
  const result = await page.evaluate(async () => {
    const { importLocalModel, loadLocalModel, measure, renderModelThumbnail, FALLBACK_THUMBNAIL } = await import('/AIModel2/src/items/import-model.js');
    const { createAssetStore } = await import('/AIModel2/src/project/asset-store.js');
    const fx = await import('/AIModel2/tests/pages/model-fixtures.js');
    const assets = createAssetStore();
    const env = { assets, logger: { warn() {} } };
    const obj = (mtl = 'room.mtl') => fx.file(fx.objQuad(2, { mtl, material: 'wood' }), 'room.obj', '', 'm/room.obj');
    const mtl = fx.file(fx.mtlText([{ name: 'wood', map: 'wood.png' }]), 'room.mtl', '', 'm/room.mtl');
    const cases = [
      ['missing companion', () => [obj(), mtl]],
      ['same name in two folders', async () => [obj(), mtl, await fx.pngFile('wood.png', 'm/a/wood.png'), await fx.pngFile('wood.png', 'm/b/wood.png')]],
      ['two MTL files', async () => [obj(), mtl, fx.file('newmtl x', 'other.mtl')]],
      ['no geometry', () => [fx.file('v 0 0 0\n', 'empty.obj')]],
      ['no model file', () => [fx.file('x', 'notes.txt')]],
      ['two model files', () => [fx.file('x', 'a.obj'), fx.file('x', 'b.stl')]],
      ['repeated file', () => [fx.file('x', 'a.obj', '', 'd/a.obj'), fx.file('y', 'A.obj', '', 'D/A.OBJ')]],
      ['broken Draco data', () => [fx.file([fx.brokenDracoGlb()], 'd.glb')]],
    ];
    const keys = await fx.storedKeys();
    const messages = [];
    for (const [name, make] of cases) {
      messages.push(await importLocalModel(await make(), {}, env).then(() => `${name}: imported`, (e) => e.message));
    }
    const stored = await fx.storedKeys();
    const failed = await importLocalModel(fx.file(fx.objQuad(2), 'q.obj'), {}, { ...env, renderThumbnail: async () => { throw new Error('no WebGL'); } });
    // The picker's FileList, and a thumbnail drawn off screen.
    const picked = new DataTransfer();
    picked.items.add(fx.file(fx.objQuad(2), 'q.obj'));
    const { object } = await loadLocalModel(picked.files);
    const offscreen = await renderModelThumbnail(object, measure(object), { canvas: new OffscreenCanvas(1, 1) });
    return {
      messages, storedNothing: stored === keys, thumbnail: failed.thumbnail, fallback: FALLBACK_THUMBNAIL,
      offscreen: [offscreen.type, (await createImageBitmap(offscreen)).width],
    };
  });
  assert.deepEqual(result.messages, [
    '缺少模型配套资源：wood.png',
    '配套资源存在同名文件：wood.png',
    'OBJ 每次只能配套一个 MTL 文件',
    '模型中没有可显示的几何体',
    '请选择 GLB、OBJ、STL 或 FBX 模型文件',
    '每次只能导入一个主模型文件',
    '存在重复文件：A.obj',
    result.messages[7],
  ]);
  assert.notEqual(result.messages[7], 'broken Draco data: imported');
  assert.ok(decoderRequests.includes('draco_decoder.wasm') || decoderRequests.includes('draco_decoder.js'),
    `the decoder comes from the tool's own address: ${decoderRequests}`);
  assert.equal(result.storedNothing, true);
  assert.equal(result.thumbnail, result.fallback);
  assert.equal(result.fallback, '/AIModel2/icons/cube.webp');
  assert.deepEqual(result.offscreen, ['image/webp', 320]);
  await context.close();
});

test('hostile model files end at once with a text and store nothing', async () => {
  const { page, context } = await openPage();
  const result = await page.evaluate(async () => {
    const { uploadUserModel, importModelForPlacement } = await import('/AIModel2/src/items/custom-models.js');
    const { createUserModelLibrary } = await import('/AIModel2/src/items/library.js');
    const { createAssetStore } = await import('/AIModel2/src/project/asset-store.js');
    const fx = await import('/AIModel2/tests/pages/model-fixtures.js');
    const assets = createAssetStore();
    const library = createUserModelLibrary({ storage: localStorage });
    const box = new Uint8Array(await fx.glbBox([1, 1, 1]));
    const claims = (bytes, at, value) => {
      const out = bytes.slice();
      new DataView(out.buffer).setUint32(at, value, true);
      return out;
    };
    const stl = new Uint8Array(84 + 50);
    new DataView(stl.buffer).setUint32(80, 4000000000, true);
    const oversizedBuffer = fx.glbFromJson({ asset: { version: '2.0' }, buffers: [{ byteLength: 1e9 }] }, new Uint8Array(8));
    const cases = [
      ['GLB whose header claims 1e9 bytes', [claims(box, 8, 1e9)], 'x.glb'],
      ['GLB whose buffer claims 1e9 bytes', [oversizedBuffer], 'buffer.glb'],
      ['binary STL claiming 4,000,000,000 triangles', [stl], 'huge.stl'],
      ['a text file named .glb', ['this is a note, not a model'], 'note.glb'],
      ['a truncated STL', [new Uint8Array(40)], 'short.stl'],
    ];
    const keys = await fx.storedKeys();
    const out = [];
    for (const [name, parts, fileName] of cases) {
      const form = { name: 'M', unitPrice: '0', billingUnit: 'piece', quantityRule: 'count' };
      const uploadText = await uploadUserModel({ form, files: [fx.file(parts, fileName)], library, assets }).then(() => 'imported', (e) => e.message);
      const placement = await importModelForPlacement(fx.file(parts, fileName), { assets }).then((r) => r.error ?? 'imported');
      out.push({ name, uploadText, placement });
    }
    return { out, storedNothing: (await fx.storedKeys()) === keys, models: library.loadUserModelLibrary().models.length };
  });
  const big = '模型文件声明的数据量超出文件实际大小，文件已损坏或不完整';
  assert.deepEqual(result.out.map((r) => [r.name, r.uploadText, r.placement]), [
    ['GLB whose header claims 1e9 bytes', big, big],
    ['GLB whose buffer claims 1e9 bytes', big, big],
    ['binary STL claiming 4,000,000,000 triangles', big, big],
    ['a text file named .glb', '模型保存失败', '模型导入失败'],
    ['a truncated STL', '模型保存失败', '模型导入失败'],
  ]);
  assert.equal(result.storedNothing, true);
  assert.equal(result.models, 0);
  await context.close();
});
