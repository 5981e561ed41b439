// Malformed scene nodes in a project package, and the validator's texts as a Chinese-mode user
// reads them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importFailureMessage, importOrmvelProject, KEYS } from '../src/project/package.js';
import { repairNodes, validateBuildJson, VALIDATION_MESSAGES } from '../src/scene/validate.js';
import { migrateNodes, createSceneStore } from '../src/scene/store.js';
import { translateText } from '../src/i18n/page-language.js';
import { fixedId, memoryStorage, walledScene } from './scene-fixtures.mjs';

const HAN = /[\u3400-\u9fff]/;
const FALLBACK = '工程文件导入失败';

function pack(scene) {
  const header = { createdAt: '', format: 'ormvel-project', localStorage: {}, scene, viewer: {}, version: 2, assets: [] };
  const bytes = new TextEncoder().encode(JSON.stringify(header));
  const pre = new Uint8Array(12);
  pre.set(new TextEncoder().encode('ORMVEL01'));
  new DataView(pre.buffer).setUint32(8, bytes.length, true);
  return new File([pre, bytes], 'p.ormvel');
}

function editor() {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const storage = memoryStorage();
  const assets = { read: async () => null, restore: async () => { throw new Error('nothing may be stored'); }, remove: async () => {} };
  return { store, storage, env: { store, storage, assets, dispatch: () => {}, applyViewer: () => {} } };
}

// The scene of a package with `change` made to its first wall (or to the node map).
function sceneWith(change) {
  const { nodes, rootNodeIds } = walledScene();
  const wallId = Object.keys(nodes).find((id) => nodes[id].type === 'wall');
  change(nodes, wallId);
  return { collections: {}, materials: {}, installedPlugins: [], nodes, rootNodeIds };
}
const wall = (fields) => (nodes, id) => { nodes[id] = { ...nodes[id], ...fields }; };

// Any English left once the names the text quotes are taken out.
function english(text, names = []) {
  let rest = text;
  for (const name of names) rest = rest.replaceAll(String(name), '');
  return /[A-Za-z]/.test(rest);
}

test('malformed nodes end with one Chinese text, store nothing and throw nothing uncaught', async () => {
  const cases = [
    ['start a number', wall({ start: 0 })],
    ['start an object', wall({ start: { x: 0, z: 0 } })],
    ['end a text', wall({ end: 'x' })],
    ['start null', wall({ start: null })],
    ['start one number', wall({ start: [1] })],
    ['start with a text', wall({ start: ['0', 0] })],
    ['end two texts', wall({ end: ['a', 'b'] })],
    ['start nested lists', wall({ start: [[0, 0], [1, 1]] })],
    ['end with a null', wall({ end: [4, null] })],
    ['no id', (nodes, id) => { delete nodes[id].id; }],
    ['id a number', wall({ id: 7 })],
    ['id of another type', wall({ id: 'door_0000000000000001' })],
    ['height a text', wall({ height: 'tall' })],
    ['thickness a list', wall({ thickness: [0.2] })],
    ['children a number', wall({ children: 3 })],
    ['children a text', wall({ children: 'abc' })],
    ['parent a number', wall({ parentId: 9 })],
    ['visible a text', wall({ visible: 'yes' })],
    ['a level with a text for its height', (nodes) => {
      const level = Object.values(nodes).find((n) => n.type === 'level');
      level.height = 'x';
    }],
    ['a site whose children are an object', (nodes) => {
      const site = Object.values(nodes).find((n) => n.type === 'site');
      site.children = { a: 1 };
    }],
    ['the only root a node without a type', (nodes) => {
      for (const n of Object.values(nodes)) delete n.type;
    }],
    ['the only root a number in place of a node', (nodes) => {
      const site = Object.values(nodes).find((n) => n.type === 'site');
      nodes[site.id] = 0;
    }],
  ];
  const uncaught = [];
  const onError = (error) => uncaught.push(error);
  process.on('uncaughtException', onError);
  process.on('unhandledRejection', onError);
  try {
    for (const [name, change] of cases) {
      const target = editor();
      const before = target.store.document();
      let failure = null;
      try {
        await importOrmvelProject(pack(sceneWith(change)), target.env);
      } catch (error) {
        failure = error;
      }
      assert.ok(failure, `${name}: refused`);
      const shown = importFailureMessage(failure, FALLBACK);
      const chinese = translateText(shown, 'zh-CN');
      assert.notEqual(shown, FALLBACK, `${name}: the reader's own refusal, not the general text (${failure?.message})`);
      assert.ok(HAN.test(chinese) && !english(chinese), `${name}: "${chinese}"`);
      assert.equal(target.store.document().nodes, before.nodes, `${name}: the scene is unchanged`);
      for (const key of Object.values(KEYS)) assert.equal(target.storage.getItem(key), null, `${name}: ${key} untouched`);
    }
    await new Promise((resolve) => setImmediate(resolve));
  } finally {
    process.off('uncaughtException', onError);
    process.off('unhandledRejection', onError);
  }
  assert.deepEqual(uncaught, []);
});

test('repair takes nodes of any shape without throwing', () => {
  const shapes = [0, 'x', null, true, [], [0, 0], {}, { x: 0 }, [[0]], Number.NaN];
  for (const start of shapes) {
    for (const end of shapes) {
      const nodes = { w: { type: 'wall', id: 'w', start, end }, p: { type: 'level', id: 'p', children: ['w', 5, null, 'w'] } };
      assert.doesNotThrow(() => repairNodes(nodes));
      assert.doesNotThrow(() => validateBuildJson({ nodes: { w: { type: 'wall', id: 'w', start, end } }, rootNodeIds: ['w'] }));
      assert.doesNotThrow(() => migrateNodes({ w: { type: 'wall', id: 'w', start, end } }));
    }
  }
  for (const odd of [0, 'x', null, [1, 2], { children: 'abc' }, { children: [[]], type: 'site' }]) {
    assert.doesNotThrow(() => repairNodes({ a: odd, b: { children: ['a', '__proto__', 'constructor'] } }));
  }
});

test('ids naming Object\'s own members reach no prototype', () => {
  const { nodes, rootNodeIds } = walledScene();
  const level = Object.values(nodes).find((n) => n.type === 'level');
  level.children.push('__proto__', 'constructor', 'toString');
  const result = validateBuildJson({ nodes, rootNodeIds: [...rootNodeIds, '__proto__', 'hasOwnProperty'] });
  assert.equal(result.ok, true);
  assert.equal(Object.prototype.parentId, undefined);
  assert.equal({}.parentId, undefined);
  const parsedLevel = result.parsed.nodes[level.id];
  assert.deepEqual(parsedLevel.children.filter((c) => ['__proto__', 'constructor', 'toString'].includes(c)), []);
  assert.deepEqual(result.parsed.rootNodeIds, rootNodeIds);
  const roots = validateBuildJson({ nodes: {}, rootNodeIds: ['__proto__'] });
  assert.equal(roots.errors[0].code, 'no_valid_roots');
});

// Counts 0, 1 and many, and names with quotes, Latin letters and Chinese.
const SAMPLES = {
  auto_repaired: [{ invalidRefs: 1, droppedWalls: 0 }, { invalidRefs: 0, droppedWalls: 1 }, { invalidRefs: 12, droppedWalls: 3 }],
  node_not_object: [{ key: 'wall_0000000000000001' }, { key: 'a "quoted" key' }, { key: '墙 1' }, { key: '' }],
  missing_type: [{ key: 'level_x' }, { key: 'Node' }],
  orphan_parent: [{ key: 'wall_a', parent: 'level_gone' }, { key: 'x', parent: 'which is' }],
  key_id_mismatch: [{ count: 1 }, { count: 2 }, { count: 40 }],
  unknown_types: [{ types: ['pool'] }, { types: ['pool', 'sauna', 'garden-light'] }],
  schema_failure: [{ count: 1 }, { count: 2 }, { count: 491 }],
  orphan_root: [{ id: 'site_missing' }, { id: 'Root node' }],
};
const namesOf = (args) => Object.values(args).flat().filter((v) => typeof v === 'string');

test('every validator text reads Chinese in a Chinese-mode editor, and stays English in English mode', () => {
  for (const [code, message] of Object.entries(VALIDATION_MESSAGES)) {
    for (const args of SAMPLES[code] ?? [{}]) {
      const text = message(args);
      const chinese = translateText(text, 'zh-CN');
      assert.ok(HAN.test(chinese), `${code}: "${text}" has no Chinese entry`);
      assert.ok(!english(chinese, namesOf(args)), `${code}: "${chinese}"`);
      for (const name of namesOf(args).filter((n) => n.trim())) assert.ok(chinese.includes(name.trim()), `${code}: ${name} kept`);
      for (const count of Object.values(args).filter((v) => typeof v === 'number')) {
        assert.ok(chinese.includes(String(count)), `${code}: count ${count} kept`);
      }
      assert.equal(translateText(text, 'en'), text, code);
    }
  }
});

test('the texts of real refusals and warnings are the table\'s texts', () => {
  const all = (result) => [...result.errors, ...result.warnings];
  const results = [
    validateBuildJson(5),
    validateBuildJson({ nodes: [], rootNodeIds: 'x' }),
    validateBuildJson({ nodes: {}, rootNodeIds: [] }),
    validateBuildJson({ nodes: { a: 1, b: { id: 'c' }, d: { id: 'd', type: 'pool', parentId: 'gone' } }, rootNodeIds: ['zz'], installedPlugins: 3 }),
    validateBuildJson({ nodes: { w: { type: 'wall', id: 'w', start: [0, 0], end: [0, 0] }, l: { type: 'level', id: 'l', children: ['w', 'q'] } }, rootNodeIds: ['l'] }),
    validateBuildJson(sceneWith(wall({ start: 0 }))),
  ];
  const codes = new Set();
  for (const result of results) {
    for (const { code, message } of all(result)) {
      codes.add(code);
      const chinese = translateText(message, 'zh-CN');
      assert.ok(HAN.test(chinese), `${code}: "${message}"`);
    }
  }
  // Every code the table names is met by a real validation above.
  assert.deepEqual([...codes].sort(), Object.keys(VALIDATION_MESSAGES).sort());
});
