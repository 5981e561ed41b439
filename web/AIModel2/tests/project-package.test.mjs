import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createOrmvelProjectBlob, importFailureMessage, importOrmvelProject, readOrmvelHeader, sha256Hex, KEYS, MAX_HEADER_BYTES, MAX_PACKAGE_NODES, TOO_MANY_NODES } from '../src/project/package.js';
import { PROJECT_RESTORED_EVENT } from '../src/window-events.js';
import { createSceneStore } from '../src/scene/store.js';
import { parseNode } from '../src/scene/schema.js';
import { fixedId, memoryStorage } from './scene-fixtures.mjs';
import { createEditorStore } from '../src/app/view/editor-store.js';
import { applyViewerSettings, viewerSettings } from '../src/app/panels/viewer-settings.js';

function memoryAssets(initial = {}) {
  const map = new Map(Object.entries(initial));
  return { map, read: async (u) => map.get(u) ?? null, restore: async (u, b) => { map.set(u, b); }, remove: async (u) => { map.delete(u); } };
}
function editor({ storage = memoryStorage(), assets = memoryAssets() } = {}) {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const events = [];
  const viewerApplied = [];
  return {
    store, storage, assets, events, viewerApplied,
    env: { store, storage, assets, dispatch: (e) => events.push(e), applyViewer: (v) => viewerApplied.push(v), viewer: () => ({ sceneTheme: 'dusk', shadows: false }), now: () => new Date('2026-12-15T10:00:00Z') },
  };
}
const asFile = (blob, name = 'p.ormvel') => new File([blob], name, { type: blob.type });

function pack(header, blobs = [], { length } = {}) {
  const bytes = new TextEncoder().encode(typeof header === 'string' ? header : JSON.stringify(header));
  const pre = new Uint8Array(12);
  pre.set(new TextEncoder().encode('ORMVEL01'));
  new DataView(pre.buffer).setUint32(8, length ?? bytes.length, true);
  return new File([pre, bytes, ...blobs], 'x.ormvel');
}

function addTexturedWall(store, url) {
  const level = Object.values(store.getState().nodes).find((n) => n.type === 'level');
  const wall = parseNode({ id: 'wall_0000000000000a01', type: 'wall', start: [0, 0], end: [4, 0], slots: { interior: 'library:user-material-1' } }).output;
  store.getState().createNode(wall, level.id);
  store.getState().createNode(parseNode({ id: 'guide_000000000000a02', type: 'guide', url }).output, level.id);
  store.getState().createNode(parseNode({ id: 'guide_000000000000a03', type: 'guide', url }).output, level.id);
}

test('a package round trip gives an equal scene, equal assets and the library share the scene uses', async () => {
  const texture = new File([new Uint8Array([1, 2, 3, 4, 5])], 'wood.png', { type: 'image/png' });
  const source = editor({
    storage: memoryStorage({
      [KEYS.userMaterials]: JSON.stringify([{ id: 'user-material-1', label: 'Wood' }, { id: 'user-material-2', label: 'Unused' }]),
      [KEYS.prices]: JSON.stringify({ 'material:library:user-material-1': 1250, 'material:library:other': 9, 'structure:wall:m3': 30000 }),
      [KEYS.projectPrices]: JSON.stringify({ 'structure:wall:m3': 40000 }),
    }),
    assets: memoryAssets({ 'asset://tex-1': texture }),
  });
  addTexturedWall(source.store, 'asset://tex-1');
  const blob = await createOrmvelProjectBlob(source.env);
  assert.equal(blob.type, 'application/x-ormvel-project');
  const { header, length } = await readOrmvelHeader(blob);
  assert.deepEqual(Object.keys(header), ['createdAt', 'format', 'localStorage', 'scene', 'viewer', 'version', 'assets']);
  assert.deepEqual(Object.keys(header.scene), ['collections', 'installedPlugins', 'materials', 'nodes', 'rootNodeIds']);
  assert.equal(header.assets.length, 1, 'an address used twice is stored once');
  assert.deepEqual(Object.keys(header.assets[0]), ['mime', 'name', 'offset', 'sha256', 'size', 'url']);
  assert.equal(blob.size, 12 + length + 5);
  assert.deepEqual(JSON.parse(header.localStorage[KEYS.prices]), { 'material:library:user-material-1': 1250, 'structure:wall:m3': 40000 });
  assert.deepEqual(JSON.parse(header.localStorage[KEYS.userMaterials]).map((m) => m.id), ['user-material-1']);

  const target = editor();
  const result = await importOrmvelProject(asFile(blob), target.env);
  assert.deepEqual(result, { assetCount: 1, nodeCount: Object.keys(source.store.getState().nodes).length });
  assert.deepEqual(target.store.document(), { ...source.store.document(), installedPlugins: [] });
  const restored = target.assets.map.get('asset://tex-1');
  assert.deepEqual(new Uint8Array(await restored.arrayBuffer()), new Uint8Array([1, 2, 3, 4, 5]));
  assert.equal(restored.type, 'image/png');
  assert.equal(restored.name, 'wood.png');
  assert.deepEqual(JSON.parse(target.storage.getItem(KEYS.projectMaterials)).map((m) => m.id), ['user-material-1']);
  assert.deepEqual(target.events, [PROJECT_RESTORED_EVENT]);
  assert.deepEqual(target.viewerApplied, [{ sceneTheme: 'dusk', sceneLighting: {}, scenePanorama: {}, shadows: false, textures: true }]);
  assert.equal(target.store.history.steps(), 0);

  // The same asset already stored with the same content: nothing restored, still counted.
  const again = editor({ assets: memoryAssets({ 'asset://tex-1': texture }) });
  const restores = [];
  again.env.assets.restore = async (u) => restores.push(u);
  assert.equal((await importOrmvelProject(asFile(blob), again.env)).assetCount, 1);
  assert.deepEqual(restores, []);
});

test('writer refusals: missing assets', async () => {
  const source = editor();
  addTexturedWall(source.store, 'asset://gone');
  await assert.rejects(createOrmvelProjectBlob(source.env), { message: '工程中有 1 个本地资源缺失，无法完整导出' });
  const empty = editor();
  const { header, length } = await readOrmvelHeader(await createOrmvelProjectBlob(empty.env));
  assert.deepEqual(header.assets, []);
  assert.ok(length > 0);
});

async function validHeader(assets = [], version = 2) {
  const source = editor();
  const scene = source.store.document();
  return { createdAt: '', format: 'ormvel-project', localStorage: {}, scene, viewer: {}, version, assets };
}

test('importer refusals, with the texts the user sees', async () => {
  const blob = new Blob([new Uint8Array([9, 9, 9, 9])]);
  const digest = await sha256Hex(blob);
  const entry = (extra = {}) => ({ mime: 'image/png', offset: 0, sha256: digest, size: 4, url: 'asset://a', ...extra });
  const base = await validHeader([entry()]);
  const cases = [
    ['not a package name', new File([], 'scene.json'), '请选择 .ormvel 工程文件'],
    ['too short', new File([new Uint8Array(5)], 'a.ormvel'), '不是有效的 .ormvel 工程文件'],
    ['too large', { name: 'a.ormvel', size: 1073741825 }, '工程文件超过1GB安全上限'],
    ['bad magic', new File([new TextEncoder().encode('ORMVEL02'), new Uint8Array(8)], 'a.ormvel'), '工程文件标识无效或版本不受支持'],
    ['zero header length', pack('{}', [], { length: 0 }), '工程文件头长度无效'],
    ['header one byte over the limit', pack('{}', [], { length: MAX_HEADER_BYTES + 1 }), '工程文件头长度无效'],
    ['header at the limit but the file is short', pack('{}', [], { length: MAX_HEADER_BYTES }), '工程文件数据不完整'],
    ['header not JSON', pack('{nope'), '工程文件头无法解析'],
    ['wrong format', pack({ ...base, format: 'zip' }), '工程文件结构无效或版本不受支持'],
    ['version 3', pack({ ...base, version: 3 }), '工程文件结构无效或版本不受支持'],
    ['collections not an object', pack({ ...base, scene: { ...base.scene, collections: [] } }), '工程文件的集合或材质数据无效'],
    ['scene without roots', pack({ ...base, scene: { ...base.scene, rootNodeIds: [] } }), '"rootNodeIds" is empty — no entry point into the scene.'],
    ['asset outside the file', pack({ ...base, assets: [entry({ size: 5 })] }, [blob]), '工程文件包含无效的资源索引'],
    ['upper-case digest', pack({ ...base, assets: [entry({ sha256: digest.toUpperCase() })] }, [blob]), '工程文件包含无效的资源索引'],
    ['url not asset://', pack({ ...base, assets: [entry({ url: 'https://x/a' })] }, [blob]), '工程文件包含无效的资源索引'],
    ['url used twice', pack({ ...base, assets: [entry(), entry({ offset: 4, size: 0 })] }, [blob]), '工程文件包含无效的资源索引'],
    ['overlapping blobs', pack({ ...base, assets: [entry({ size: 3 }), entry({ url: 'asset://b', offset: 2, size: 2, sha256: digest })] }, [blob]), '工程文件包含重叠的资源数据'],
    ['digest mismatch', pack({ ...base, assets: [entry({ name: 'tex.png', sha256: '0'.repeat(64) })] }, [blob]), '工程资源校验失败：tex.png'],
  ];
  for (const [name, file, message] of cases) {
    const target = editor();
    const before = target.store.document();
    const failure = await importOrmvelProject(file, target.env).catch((error) => error);
    assert.equal(failure?.message, message, name);
    assert.equal(importFailureMessage(failure, '工程文件导入失败'), message, `${name}: shown as it is`);
    assert.equal(target.store.document().nodes, before.nodes, `${name}: nothing changed`);
  }

  const differs = editor({ assets: memoryAssets({ 'asset://a': new Blob([new Uint8Array([1])]) }) });
  await assert.rejects(importOrmvelProject(pack(base, [blob]), differs.env), { message: '本地存在同编号但内容不同的资源：asset://a' });

  const header = await validHeader();
  header.localStorage[KEYS.userMaterials] = JSON.stringify([{ id: 'm1', label: 'Oak', v: 2 }]);
  const level = Object.values(header.scene.nodes).find((n) => n.type === 'level');
  header.scene.nodes[level.id] = { ...level, name: 'library:m1' };
  const clash = editor({ storage: memoryStorage({ [KEYS.userMaterials]: JSON.stringify([{ id: 'm1', label: 'Oak', v: 1 }]) }) });
  await assert.rejects(importOrmvelProject(pack(header), clash.env), { message: '本地已有同编号但内容不同的材质：Oak' });
});

test('imported scenes may not point assets at outside addresses', async () => {
  const header = await validHeader();
  const level = Object.values(header.scene.nodes).find((n) => n.type === 'level');
  header.scene.nodes.guide_x = { id: 'guide_x', type: 'guide', parentId: level.id, url: 'http://localhost:8080/plan.png' };
  const target = editor();
  await assert.rejects(importOrmvelProject(pack(header), target.env), { message: '1 node did not match the expected schema. See details below — these would cause the editor to crash on load.' });
});

test('imported scene materials may not point textures at outside addresses', async () => {
  const header = await validHeader();
  const material = (url) => ({ id: 'mat_0000000000000001', name: 'Oak', material: { preset: 'wood', pbr: { maps: { albedoMap: url } } } });
  header.scene.materials = { mat_0000000000000001: material('https://cdn.example.com/oak.png') };
  await assert.rejects(importOrmvelProject(pack(header), editor().env), { message: '工程文件的集合或材质数据无效' });
  header.scene.materials = { mat_0000000000000001: material('asset://oak') };
  const target = editor();
  await importOrmvelProject(pack(header), target.env);
  assert.equal(target.store.getState().materials.mat_0000000000000001.name, 'Oak');
});

test('a version 1 package without digests imports', async () => {
  const blob = new Blob([new Uint8Array([7, 7])]);
  const header = await validHeader([{ mime: 'image/png', offset: 0, size: 2, url: 'asset://v1' }], 1);
  const target = editor();
  assert.equal((await importOrmvelProject(pack(header, [blob]), target.env)).assetCount, 1);
  assert.ok(target.assets.map.has('asset://v1'));
});

test('a failure while restoring puts keys, assets and scene back', async () => {
  const blobs = [new Blob([new Uint8Array([1])]), new Blob([new Uint8Array([2])])];
  const header = await validHeader([
    { mime: 'image/png', offset: 0, sha256: await sha256Hex(blobs[0]), size: 1, url: 'asset://one' },
    { mime: 'image/png', offset: 1, sha256: await sha256Hex(blobs[1]), size: 1, url: 'asset://two' },
  ]);
  const target = editor({ storage: memoryStorage({ [KEYS.projectPrices]: '{"a":1}' }) });
  const before = target.store.document();
  target.env.assets.restore = async (u, b) => {
    if (u === 'asset://two') throw new Error('disk full');
    target.assets.map.set(u, b);
  };
  const failure = await importOrmvelProject(pack(header, blobs), target.env).catch((error) => error);
  assert.equal(failure.message, 'disk full');
  // The user reads the general text, not the storage's own (English) words.
  const warn = console.warn;
  console.warn = () => {};
  try {
    assert.equal(importFailureMessage(failure, '工程文件导入失败'), '工程文件导入失败');
  } finally {
    console.warn = warn;
  }
  assert.equal(target.assets.map.size, 0);
  assert.deepEqual(target.storage.dump(), { [KEYS.projectPrices]: '{"a":1}' });
  assert.deepEqual(Object.keys(target.store.document().nodes), Object.keys(before.nodes));
  assert.deepEqual(target.events, []);
});

test('the editor\'s view settings travel in the package: textures and shadows off come back off', async () => {
  const source = editor();
  const view = createEditorStore();
  view.getState().setTextures(false);
  view.getState().setShadows(false);
  view.getState().setSceneTheme('night');
  view.getState().setLighting({ intensity: 0.5 });
  view.getState().setPanorama({ enabled: true, opacity: 0.5 });
  const blob = await createOrmvelProjectBlob({ ...source.env, viewer: () => viewerSettings(view) });
  const { header } = await readOrmvelHeader(blob);
  assert.deepEqual([header.viewer.textures, header.viewer.shadows, header.viewer.sceneTheme], [false, false, 'night']);

  const target = editor();
  const opened = createEditorStore();
  assert.deepEqual([opened.getState().textures, opened.getState().shadows], [true, true]);
  await importOrmvelProject(asFile(blob), { ...target.env, applyViewer: (v) => applyViewerSettings(opened, v) });
  const { textures, shadows, sceneTheme, sceneLighting, scenePanorama } = opened.getState();
  assert.deepEqual([textures, shadows, sceneTheme, sceneLighting.intensity, scenePanorama.opacity], [false, false, 'night', 0.5, 0.5]);

  // Values of the wrong kind leave the editor's own.
  const kept = createEditorStore();
  applyViewerSettings(kept, { textures: 'no', shadows: 0, sceneTheme: 3, sceneLighting: 'x' });
  assert.deepEqual([kept.getState().textures, kept.getState().shadows, kept.getState().sceneTheme], [true, true, 'studio']);
});

test('a package with more nodes than the cap is refused at once with its own text', async () => {
  const base = await validHeader();
  const levelId = base.scene.rootNodeIds[0];
  for (const count of [MAX_PACKAGE_NODES + 1, 200000]) {
    const nodes = { ...base.scene.nodes };
    for (let i = Object.keys(nodes).length; i < count; i += 1) {
      const id = `guide_${String(i).padStart(16, '0')}`;
      nodes[id] = { id, type: 'guide', parentId: levelId, url: '' };
    }
    const target = editor();
    const before = target.store.document();
    const file = pack({ ...base, scene: { ...base.scene, nodes } });
    const failure = await importOrmvelProject(file, target.env).catch((error) => error);
    assert.equal(failure?.message, TOO_MANY_NODES, `${count} nodes`);
    assert.equal(target.store.document().nodes, before.nodes, 'the scene is unchanged');
    assert.equal(target.assets.map.size, 0, 'nothing stored');
    assert.deepEqual(target.events, []);
  }
});
