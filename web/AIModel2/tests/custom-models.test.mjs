import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkModelForm, deleteUserModel, editUserModel, importModelForPlacement, quoteFromForm, uploadUserModel, MODEL_FILE_LIMIT } from '../src/items/custom-models.js';
import { createUserModelLibrary } from '../src/items/library.js';
import { createSceneStore } from '../src/scene/store.js';
import { parseNode } from '../src/scene/schema.js';
import { fixedId, memoryStorage } from './scene-fixtures.mjs';

const form = (changes = {}) => ({
  name: 'Oak chair', category: 'furniture', unitPrice: '120.5', quantityRule: 'count', billingUnit: 'piece', specMm: {}, ...changes,
});
const sized = (name, size) => ({ name, size });

test('the dialog checks, in the order the user meets them', () => {
  const cases = [
    ['no name', form({ name: '  ' }), [sized('a.glb', 1)], '请输入模型名称'],
    ['no files on upload', form(), [], '请选择需要上传的模型文件'],
    ['blank price', form({ unitPrice: '' }), [sized('a.glb', 1)], '请输入正确的单价'],
    ['negative price', form({ unitPrice: '-1' }), [sized('a.glb', 1)], '请输入正确的单价'],
    ['weight rule without a weight', form({ quantityRule: 'weight', unitWeightKg: ' ' }), [sized('a.glb', 1)], '请输入正确的单件重量'],
    ['manual rule without a quantity', form({ quantityRule: 'manual', manualQuantity: 'x' }), [sized('a.glb', 1)], '请输入正确的手动数量'],
    ['a model over 250 MB', form(), [sized('a.OBJ', MODEL_FILE_LIMIT + 1)], '模型文件不能超过 250 MB'],
    ['a large texture is not a model file', form(), [sized('a.obj', 1), sized('t.png', MODEL_FILE_LIMIT + 1)], null],
    ['all files over 500 MB', form(), [sized('a.obj', MODEL_FILE_LIMIT), sized('t.png', MODEL_FILE_LIMIT + 1)], '模型及配套文件合计不能超过 500 MB'],
    ['edit needs no files', form(), null, null],
    ['weight zero is a weight', form({ quantityRule: 'weight', unitWeightKg: '0' }), null, null],
  ];
  for (const [name, fields, files, message] of cases) assert.equal(checkModelForm(fields, files), message, name);

  const quote = quoteFromForm(form({ specMm: { width: '600', height: '', depth: 'auto' }, billingUnit: 'kilogram', quantityRule: 'weight', unitWeightKg: '3.5', quoteEnabled: false }), [0.5, 0.9, 0.45]);
  assert.deepEqual(
    [quote.specDimensionsMm, quote.unitPriceMinor, quote.billingUnit, quote.quantityRule, quote.unitWeightKg, quote.enabled, quote.version],
    [{ width: 600, height: 900, depth: 450 }, 12050, 'kilogram', 'weight', 3.5, false, 1],
  );
});

function setup() {
  const storage = memoryStorage();
  let n = 0;
  const library = createUserModelLibrary({ storage, randomUUID: () => `u${(n += 1)}`, now: () => new Date('2026-12-15T00:00:00Z') });
  const stored = new Set();
  const assets = { deleteAsset: async (url) => { stored.delete(url); } };
  const importModel = async (files, options) => {
    stored.add('asset://model').add('asset://thumb');
    return { id: 'local-1', name: options.name, category: options.category, src: 'asset://model', thumbnail: 'asset://thumb', source: 'mine', dimensions: [0.5, 0.9, 0.4], sourceFormat: 'glb' };
  };
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const levelId = Object.values(store.getState().nodes).find((x) => x.type === 'level').id;
  return { library, assets, stored, importModel, store, levelId, storage };
}

test('upload adds the model with its quote; a failed save removes the stored files', async () => {
  const { library, assets, stored, importModel, storage } = setup();
  const lib = await uploadUserModel({ form: form({ specMm: { width: '550' } }), files: [sized('c.glb', 10)], library, assets, importModel });
  assert.deepEqual(lib.models.map((m) => [m.id, m.name, m.quote.specDimensionsMm, m.quote.unitPriceMinor]), [['local-1', 'Oak chair', { width: 550, height: 900, depth: 400 }, 12050]]);
  assert.equal(stored.size, 2);

  storage.setItem = () => { throw new Error('QuotaExceededError'); };
  await assert.rejects(uploadUserModel({ form: form(), files: [sized('c.glb', 10)], library, assets, importModel }), { message: 'QuotaExceededError' });
  assert.equal(stored.size, 0, 'model and thumbnail are deleted again');
  // From the CAD section: placed at once, the library left as it is.
  const before = library.getUserModelLibrarySnapshot().models.length;
  const placed = await importModelForPlacement(sized('sofa.glb', 1), { assets, importModel: async () => ({ name: 'sofa' }) });
  assert.equal(placed.message, '模型“sofa”已导入，请在3D场景中单击放置');
  assert.equal(library.getUserModelLibrarySnapshot().models.length, before);
  for (const [thrown, shown] of [[new Error('模型中没有可显示的几何体'), '模型中没有可显示的几何体'], [new Error(''), '模型导入失败']]) {
    assert.deepEqual(await importModelForPlacement(sized('x.glb', 1), { assets, importModel: async () => { throw thrown; } }), { error: shown });
  }
  await assert.rejects(uploadUserModel({ form: form({ name: '' }), files: [sized('c.glb', 10)], library, assets, importModel: () => assert.fail('not imported') }), { message: '请输入模型名称' });
});

test('editing follows every placed copy in one step; a model in use is not removed', async () => {
  const { library, assets, importModel, store, levelId } = setup();
  const [model] = (await uploadUserModel({ form: form(), files: [sized('c.glb', 10)], library, assets, importModel })).models;
  const place = (id, asset) => store.getState().createNode(parseNode({ id, type: 'item', name: 'old', asset }).output, levelId);
  place('item_0000000000000001', { ...model });
  place('item_0000000000000002', { ...model, id: 'copied-id' });
  place('item_0000000000000003', { ...model, id: 'other', src: 'asset://other' });
  const steps = store.history.steps();
  library.createUserModelCategory('Seats');
  const seats = library.getUserModelLibrarySnapshot().categories.at(-1).id;
  editUserModel({ model, form: form({ name: ' Walnut chair ', category: seats, unitPrice: '99' }), library, store });
  assert.equal(store.history.steps(), steps + 1);
  const items = Object.values(store.getState().nodes).filter((x) => x.type === 'item').sort((a, b) => a.id.localeCompare(b.id));
  assert.deepEqual(items.map((i) => [i.name, i.asset.name, i.asset.category, i.asset.quote?.unitPriceMinor, i.asset.quote?.version]), [
    ['Walnut chair', 'Walnut chair', seats, 9900, 2], ['Walnut chair', 'Walnut chair', seats, 9900, 2], ['old', 'Oak chair', 'furniture', 12050, 1],
  ]);

  const nodes = () => store.getState().nodes;
  assert.throws(() => deleteUserModel({ model, library, nodes: nodes() }), { message: '该模型正在场景中使用 2 次，请先删除场景中的模型实例' });
  store.getState().deleteNodes(['item_0000000000000001', 'item_0000000000000002']);
  const lib = deleteUserModel({ model, library, nodes: nodes() });
  assert.deepEqual([lib.models.length, lib.archivedModels.map((a) => a.model.id)], [0, ['local-1']]);
});
