import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CUSTOM_PROMPTS_STORAGE_KEY, INTERIOR_STYLES_STORAGE_KEY, createCustomPromptLibrary, createInteriorStyleLibrary,
} from '../js/prompts/prompt-library.js';
import { keptStyleValue, resolveTopViewStyle, topViewStyleOptions } from '../js/prompts/style-options.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
    map,
  };
}

const clock = () => 1_700_000_000_000;

test('custom prompts are named, stored at once and reordered', () => {
  const storage = memoryStorage();
  const library = createCustomPromptLibrary({ storage, now: clock, randomId: () => { throw new Error('insecure'); } });
  library.load();
  assert.throws(() => library.save({ name: 'x', content: '   ' }), { message: '请填写提示词内容。' });
  const long = library.save({ content: '一'.repeat(30) });
  assert.equal(long.name, `${'一'.repeat(24)}...`);
  assert.equal(long.id, 'prompt-1700000000000');
  assert.equal(long.createdAt, new Date(clock()).toISOString());
  const short = library.save({ name: '  ', content: '短提示' });
  assert.equal(short.name, '短提示');
  assert.equal(JSON.parse(storage.getItem(CUSTOM_PROMPTS_STORAGE_KEY)).length, 2);

  // Two ids from the fallback clash on one clock tick; use distinct ones for the rest.
  let n = 0;
  const ordered = createCustomPromptLibrary({ storage: memoryStorage(), now: clock, randomId: () => `id-${++n}` });
  ordered.load();
  for (const content of ['a', 'b', 'c']) ordered.save({ content });
  assert.equal(ordered.move('id-1', -1), false);
  assert.equal(ordered.move('id-3', +1), false);
  assert.equal(ordered.move('id-3', -1), true);
  assert.deepEqual(ordered.list().map((p) => p.content), ['a', 'c', 'b']);
  const edited = ordered.save({ id: 'id-2', name: '改名', content: 'b2' });
  assert.equal(edited.updatedAt, new Date(clock()).toISOString());
  assert.equal(ordered.remove('id-1'), true);
  assert.deepEqual(ordered.list().map((p) => p.name), ['c', '改名']);
});

test('loading drops empty entries and resets damaged values', () => {
  const storage = memoryStorage({
    [CUSTOM_PROMPTS_STORAGE_KEY]: JSON.stringify([{ id: 'a', content: '' }, { id: 'b', content: 'x', name: '' }, 3, null]),
  });
  const prompts = createCustomPromptLibrary({ storage }).load();
  assert.deepEqual(prompts, [{ id: 'b', name: '自定义提示词', content: 'x', createdAt: '' }]);
  const damaged = memoryStorage({ [CUSTOM_PROMPTS_STORAGE_KEY]: '{nope', [INTERIOR_STYLES_STORAGE_KEY]: '{"a":1}' });
  assert.deepEqual(createCustomPromptLibrary({ storage: damaged }).load(), []);
  assert.deepEqual(createInteriorStyleLibrary({ storage: damaged }).load(), []);
  assert.equal(damaged.map.size, 0);
});

test('custom styles and the style selector', () => {
  const storage = memoryStorage();
  const styles = createInteriorStyleLibrary({ storage, randomId: () => 'u1' });
  styles.load();
  assert.throws(() => styles.save({ name: '我的', prompt: ' ' }), { message: '请填写风格名称和专业风格提示词。' });
  styles.save({ name: '我的', prompt: '暖木' });
  styles.save({ id: 'u1', name: '我的2', prompt: '暖木2' });
  assert.deepEqual(JSON.parse(storage.getItem(INTERIOR_STYLES_STORAGE_KEY)), [{ id: 'u1', name: '我的2', prompt: '暖木2' }]);

  const options = topViewStyleOptions(styles.list());
  assert.equal(options.length, 15);
  assert.deepEqual(options[0], { value: 'preset:modern-minimal', label: '现代简约' });
  assert.deepEqual(options.slice(12).map((o) => o.value), ['__custom', '__settings', 'custom:u1']);
  assert.equal(options[14].label, '我的风格 · 我的2');
  assert.equal(options[14].own, true);
  assert.equal(keptStyleValue('custom:u1', options), 'custom:u1');
  assert.equal(keptStyleValue('custom:gone', options), 'preset:modern-minimal');
  assert.equal(keptStyleValue('__settings', options), 'preset:modern-minimal');
  assert.deepEqual(resolveTopViewStyle('custom:u1', styles.list()), { name: '我的2', prompt: '暖木2' });
  assert.equal(resolveTopViewStyle('preset:cream').name, '奶油风');
  assert.deepEqual(resolveTopViewStyle('__custom', [], ' 自己写 '), { name: '自定义装修风格', prompt: '自己写' });
  assert.equal(styles.remove('u1'), true);
  assert.equal(storage.getItem(INTERIOR_STYLES_STORAGE_KEY), '[]');
});
