import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EXTENSION_POINTS, hookNames, mainDocumentSources, missingHooks } from '../../scripts/hook-check.mjs';

test('every hook the main document calls is provided by an area', () => {
  const sources = mainDocumentSources();
  assert.ok(sources.some((s) => s.file === 'web/js/session.js'));
  assert.deepEqual(missingHooks(sources), []);
});

test('a renamed provider is reported with the files that still call the old name', () => {
  const sources = mainDocumentSources().map((s) => (s.file === 'web/js/areas/workspace-area.js'
    ? { ...s, text: s.text.replace('  saveModeDraft: (mode)', '  saveDraftOfMode: (mode)') }
    : s));
  assert.deepEqual(missingHooks(sources), [{ name: 'saveModeDraft', files: ['web/js/mode-nav.js', 'web/js/session.js'] }]);
});

test('extension points are called somewhere and provided nowhere, so the list stays current', () => {
  const { called, provided } = hookNames(mainDocumentSources());
  for (const name of EXTENSION_POINTS) {
    assert.ok(called.has(name), `${name} is no longer called`);
    assert.ok(!provided.has(name), `${name} is provided now: remove it from the extension points`);
  }
});

test('provided names: shorthand, methods, quoted keys; nested objects, strings and comments do not count', () => {
  const cases = [
    ['provideHooks({ a: () => 1, b, c() { return { d: 1 }; }, "e": f });', ['a', 'b', 'c', 'e']],
    ["provideHooks({\n  // x: no\n  g: (v) => ({ h: v }),\n  i: 'j, k: l',\n  async m() {},\n});", ['g', 'i', 'm']],
    ['provideHooks({ n: [1, { o: 2 }], p: `q, ${1} r: s` });', ['n', 'p']],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual([...hookNames([{ file: 'x.js', text }]).provided], expected, text);
  }
  const { called } = hookNames([{ file: 'y.js', text: "callHook('a', 1); hasHook(\"b\"); callHook( `c` ); callHook(name);" }]);
  assert.deepEqual([...called.keys()], ['a', 'b', 'c']);
});
