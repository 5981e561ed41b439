import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CATALOG_MATERIALS, createMaterialLibrary, createUserTextures, parseMaterialRef, USER_MATERIAL_STORAGE_KEY, ARCHIVED_MATERIAL_STORAGE_KEY,
  PROJECT_MATERIAL_STORAGE_KEY, MATERIAL_CATEGORIES,
} from '../src/materials/library.js';
import {
  CATALOG_ITEMS, createUserModelLibrary, getLocalModelUnitScale, chooseModelFiles, createCompanionResolver, searchUserModels,
  createItemQuoteProfile, USER_MODEL_LIBRARY_KEY, OLD_USER_MODEL_LIBRARY_KEY,
} from '../src/items/library.js';
import { memoryStorage } from './scene-fixtures.mjs';

let uuid = 0;
const nextUuid = () => `00000000-0000-4000-8000-${String((uuid += 1)).padStart(12, '0')}`;

test('the built-in catalogues: 114 materials in their order, 72 items in five categories', () => {
  assert.equal(CATALOG_MATERIALS.length, 114);
  assert.deepEqual([CATALOG_MATERIALS[0].id, CATALOG_MATERIALS[48].id, CATALOG_MATERIALS[93].id, CATALOG_MATERIALS[94].id, CATALOG_MATERIALS[113].id],
    ['wood-finewood27', 'preset-white', 'preset-metal', 'preset-glass', 'metal-chrome']);
  const oak = CATALOG_MATERIALS.find((m) => m.id === 'wood-finewood27');
  assert.equal(oak.preset.maps.albedoMap, '/AIModel2/material/wood/finewood_27/finewood_27_basecolor_512.ktx2');
  assert.equal(oak.previewThumbnailUrl, '/AIModel2/material/wood/finewood_27/finewood_27_thumb.webp');
  assert.equal(CATALOG_MATERIALS.find((m) => m.id === 'flooring-greenlabradorite').preset.mapProperties.repeatX, 0.6);
  assert.ok(CATALOG_MATERIALS.every((m) => MATERIAL_CATEGORIES.includes(m.category)));
  assert.equal(CATALOG_ITEMS.length, 72);
  assert.equal(CATALOG_ITEMS.find((i) => i.id === 'cabinet').src, '/AIModel2/items/kitchen-cabinet/model.glb');
  assert.equal(CATALOG_ITEMS.find((i) => i.id === 'dining-table-mo9ms5yh').thumbnail, '/AIModel2/items/dining-table-mo9ms5yh/thumbnail.png');
  assert.deepEqual(CATALOG_ITEMS.find((i) => i.id === 'sprinkler').rotation, [Math.PI, 0, 0]);
  assert.deepEqual(parseMaterialRef('library:preset-white'), { kind: 'library', id: 'preset-white' });
  assert.equal(parseMaterialRef('preset-white'), null);
});

test('user textures: upload, removal keeps scenes rendering, project entries come and go', async () => {
  const storage = memoryStorage();
  const library = createMaterialLibrary();
  const saved = [];
  const assets = { saveAsset: async (f) => { saved.push(f); return `asset://${nextUuid()}`; } };
  const textures = createUserTextures({ library, storage, assets, randomUUID: nextUuid });
  const refusals = [
    [new File([new Uint8Array(1)], 'a.gif', { type: 'image/gif' }), '仅支持 JPG、PNG、WebP 图片'],
    [{ name: 'big.png', type: 'image/png', size: 31457281 }, '贴图文件不能超过 30 MB'],
  ];
  for (const [file, message] of refusals) await assert.rejects(textures.uploadPersistentUserMaterial(file, 'wood'), { message });
  // A picture that does not decode fails as the upload; the store's own message comes through.
  const unreadable = createUserTextures({ library, storage, assets, prepare: async () => { throw new Error('The source image could not be decoded.'); } });
  const full = createUserTextures({ library, storage, assets: { saveAsset: async () => { throw new Error('磁盘空间不足'); } } });
  const png = new File([new Uint8Array(3)], 'x.png', { type: 'image/png' });
  await assert.rejects(unreadable.uploadPersistentUserMaterial(png, 'wood'), { message: '贴图上传失败' });
  await assert.rejects(full.uploadPersistentUserMaterial(png, 'wood'), { message: '磁盘空间不足' });
  assert.equal(storage.getItem(USER_MATERIAL_STORAGE_KEY), null, 'a failed upload stores nothing');
  const m = await textures.uploadPersistentUserMaterial(new File([new Uint8Array(3)], '.png', { type: 'image/png' }), 'wood');
  assert.equal(m.label, '自定义贴图');
  assert.equal(m.preset.maps.albedoMap, m.previewThumbnailUrl);
  assert.ok(library.getMaterialsForCategory('wood').some((x) => x.id === m.id));

  assert.equal(textures.removePersistentUserMaterial('nope'), null);
  assert.equal(textures.removePersistentUserMaterial(m.id).id, m.id);
  assert.equal(library.getCatalogMaterialById(m.id).id, m.id, 'a scene that uses it still finds it');
  assert.ok(!library.getMaterialsForCategory('wood').some((x) => x.id === m.id), 'the picker no longer lists it');
  assert.deepEqual(JSON.parse(storage.getItem(ARCHIVED_MATERIAL_STORAGE_KEY)).map((x) => x.id), [m.id]);

  const project = { ...m, id: 'user-material-project', label: 'From package' };
  storage.setItem(PROJECT_MATERIAL_STORAGE_KEY, JSON.stringify([project, { id: 'bad' }]));
  storage.setItem(USER_MATERIAL_STORAGE_KEY, '{not json');
  assert.deepEqual(textures.initializePersistentUserMaterials(), []);
  assert.ok(library.getCatalogMaterialById('user-material-project'));
  storage.removeItem(PROJECT_MATERIAL_STORAGE_KEY);
  textures.initializePersistentUserMaterials();
  assert.equal(library.getCatalogMaterialById('user-material-project'), null, 'a project entry leaves with its project');
  assert.ok(library.getCatalogMaterialById(m.id), 'the archived texture stays resolvable');

  // A scene reset removes the project's key and its entries; the user's own textures stay.
  const own = await textures.uploadPersistentUserMaterial(new File([new Uint8Array(3)], 'own.png', { type: 'image/png' }), 'wood');
  storage.setItem(PROJECT_MATERIAL_STORAGE_KEY, JSON.stringify([project]));
  textures.initializePersistentUserMaterials();
  assert.ok(library.getCatalogMaterialById('user-material-project'));
  assert.deepEqual(textures.resetProjectMaterials().map((x) => x.id), [own.id]);
  assert.equal(storage.getItem(PROJECT_MATERIAL_STORAGE_KEY), null);
  assert.equal(library.getCatalogMaterialById('user-material-project'), null);
  assert.ok(library.getCatalogMaterialById(own.id));
});

test('OBJ and STL unit scales follow the largest extent; GLB and FBX are metres', () => {
  const table = [
    ['obj', 'auto', [2400, 800, 600], 0.001],
    ['obj', 'auto', [240, 80, 60], 0.01],
    ['obj', 'auto', [2.4, 0.8, 0.6], 1],
    ['stl', 'auto', [0, -3000, 0], 0.001],
    ['stl', 'auto', [0, 0, 0], 0.001],
    ['glb', 'auto', [2400, 1, 1], 1],
    ['fbx', 'auto', [2400, 1, 1], 1],
    ['glb', 'centimeter', [1, 1, 1], 0.01],
    ['obj', 'millimeter', [1, 1, 1], 0.001],
    ['stl', 'meter', [5000, 1, 1], 1],
  ];
  for (const [ext, unit, size, scale] of table) assert.equal(getLocalModelUnitScale(ext, unit, size), scale, `${ext} ${unit} ${size}`);
});

test('model files: one primary model, companions found by path or by name', () => {
  const f = (name, path) => Object.assign(new File([new Uint8Array(1)], name), path ? { webkitRelativePath: path } : {});
  const refusals = [
    [[f('a.mtl')], '请选择 GLB、OBJ、STL 或 FBX 模型文件'],
    [[f('a.obj'), f('b.STL')], '每次只能导入一个主模型文件'],
    [[f('a.obj', 'x/a.obj'), f('A.OBJ', 'X/A.OBJ')], '存在重复文件：A.OBJ'],
  ];
  for (const [files, message] of refusals) assert.throws(() => chooseModelFiles(files), { message });
  const { primary, companions } = chooseModelFiles([f('chair.mtl'), f('Chair.OBJ'), f('wood.png', 'tex/wood.png')]);
  assert.equal(primary.name, 'Chair.OBJ');
  assert.equal(companions.length, 2);

  let made = 0;
  const revoked = [];
  const opts = { createUrl: () => `blob:${(made += 1)}`, revokeUrl: (u) => revoked.push(u) };
  assert.throws(() => createCompanionResolver([f('wood.png', 'a/wood.png'), f('wood.png', 'b/wood.png')], opts), { message: '配套资源存在同名文件：wood.png' });
  assert.deepEqual(revoked, ['blob:1'], 'urls made so far are released');
  const resolver = createCompanionResolver(companions, opts);
  assert.equal(resolver.resolve('./TEX/Wood.png'), 'blob:3');
  assert.equal(resolver.resolve('C:%5Cmodels%5Cwood.png'), 'blob:3');
  assert.equal(resolver.resolve('data:image/png;base64,AA'), 'data:image/png;base64,AA');
  assert.equal(resolver.resolve('metal.jpg'), 'data:,');
  assert.throws(() => resolver.finish(), { message: '缺少模型配套资源：metal.jpg' });
});

test('the user model library: categories, archive on removal, search, old key migration', () => {
  const storage = memoryStorage();
  storage.setItem(OLD_USER_MODEL_LIBRARY_KEY, JSON.stringify({ categories: [{ id: 'furniture', name: 'x' }, { id: 'custom-1', name: 'Mine' }, { id: 'custom-1', name: 'Again' }], models: [{ id: 'm0', src: 'https://x', source: 'mine' }] }));
  const lib = createUserModelLibrary({ storage, randomUUID: nextUuid, now: () => new Date('2026-12-15T00:00:00Z') });
  let snap = lib.getUserModelLibrarySnapshot();
  assert.deepEqual(snap.categories.map((c) => c.id), ['furniture', 'appliance', 'kitchen', 'bathroom', 'lighting', 'decoration', 'outdoor', 'custom-1']);
  assert.deepEqual(snap.models, [], 'models without an asset address are dropped');
  const quote = createItemQuoteProfile({ dimensions: [0.5, 0.9, 0.4567], billingUnit: 'square-meter', sku: ' SK-1 ' });
  assert.deepEqual([quote.specDimensionsMm, quote.quantityRule, quote.sku], [{ width: 500, height: 900, depth: 457 }, 'area-width-height', 'SK-1']);
  snap = lib.addUserModel({ id: 'local-1', name: 'Oak chair', category: 'custom-1', src: 'asset://m1', source: 'library', quote, tags: ['imported'] });
  assert.equal(snap.models[0].source, 'mine');
  assert.equal(storage.getItem(OLD_USER_MODEL_LIBRARY_KEY), null, 'writes go to the new key only');
  assert.ok(storage.getItem(USER_MODEL_LIBRARY_KEY));
  const refusals = [
    [() => lib.createUserModelCategory('  '), '请输入分类名称'],
    [() => lib.createUserModelCategory('Mine'), '已经存在同名分类'],
    [() => lib.renameUserModelCategory('furniture', 'Seats'), '内置分类不能重命名'],
    [() => lib.renameUserModelCategory('nope', 'Seats'), '没有找到需要修改的分类'],
    [() => lib.removeUserModelCategory('kitchen'), '内置分类不能删除'],
    [() => lib.removeUserModelCategory('custom-1'), '该分类中还有模型，请先移动或删除模型'],
    [() => lib.updateUserModel('nope', {}), '没有找到需要修改的模型'],
  ];
  lib.createUserModelCategory('Lamps');
  refusals.push([() => lib.renameUserModelCategory('custom-1', 'Lamps'), '已经存在同名分类']);
  for (const [run, message] of refusals) assert.throws(run, { message });
  assert.deepEqual(searchUserModels(lib.getUserModelLibrarySnapshot().models, ' sk-1 ').map((m) => m.id), ['local-1']);
  assert.deepEqual(searchUserModels(lib.getUserModelLibrarySnapshot().models, 'oak', 'furniture'), []);
  snap = lib.removeUserModel('local-1');
  assert.deepEqual(snap.archivedModels.map((a) => [a.archivedAt, a.model.id]), [['2026-12-15T00:00:00.000Z', 'local-1']]);
  assert.equal(lib.removeUserModelCategory('custom-1').categories.some((c) => c.id === 'custom-1'), false);
});
