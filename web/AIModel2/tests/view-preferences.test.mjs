import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEditorStore } from '../src/app/editor-store.js';
import { persistViewPreferences, readViewPreferences, VIEW_PREFERENCES_KEY, writeViewPreferences } from '../src/app/view-preferences.js';

const storageWith = (raw) => {
  const map = new Map(raw === undefined ? [] : [[VIEW_PREFERENCES_KEY, raw]]);
  return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, v), map };
};

test('stored view preferences are read back checked, with defaults for what does not fit', () => {
  const cases = [
    ['nothing stored', undefined, true],
    ['off', '{"textures":false}', false],
    ['on', '{"textures":true}', true],
    ['a string is not a flag', '{"textures":"false"}', true],
    ['a number is not a flag', '{"textures":0}', true],
    ['null', '{"textures":null}', true],
    ['broken JSON', '{bad', true],
    ['an array', '[false]', true],
  ];
  for (const [name, raw, textures] of cases) assert.deepEqual(readViewPreferences(storageWith(raw)), { textures }, name);
});

test('writing keeps the record\'s other fields and replaces a broken record', () => {
  const storage = storageWith('{"edges":"strong","textures":true}');
  writeViewPreferences(storage, { textures: false, mode: 'build' });
  assert.deepEqual(JSON.parse(storage.map.get(VIEW_PREFERENCES_KEY)), { edges: 'strong', textures: false });
  const broken = storageWith('{bad');
  writeViewPreferences(broken, { textures: false });
  assert.deepEqual(JSON.parse(broken.map.get(VIEW_PREFERENCES_KEY)), { textures: false });
  const full = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } };
  assert.doesNotThrow(() => writeViewPreferences(full, { textures: false }));
});

test('the editor starts with the stored flag and saves each change of it only', () => {
  const storage = storageWith('{"textures":false}');
  const editor = createEditorStore();
  const stop = persistViewPreferences(editor, storage);
  assert.equal(editor.getState().textures, false);
  let writes = 0;
  const setItem = storage.setItem;
  storage.setItem = (k, v) => { writes += 1; setItem(k, v); };
  editor.getState().cycleWallMode();
  assert.equal(writes, 0, 'other state is not written');
  editor.getState().setTextures(true);
  assert.equal(JSON.parse(storage.map.get(VIEW_PREFERENCES_KEY)).textures, true);
  stop();
  editor.getState().setTextures(false);
  assert.equal(JSON.parse(storage.map.get(VIEW_PREFERENCES_KEY)).textures, true, 'no saving once stopped');
});
