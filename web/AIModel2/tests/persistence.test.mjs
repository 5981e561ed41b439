import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAutoSave, loadSceneFromLocalStorage, resetEditorScene, SCENE_KEY } from '../src/project/persistence.js';
import { PROJECT_RESTORED_EVENT, SCENE_RESET_EVENT } from '../src/window-events.js';
import { createSceneStore } from '../src/scene/store.js';
import { parseNode } from '../src/scene/schema.js';
import { fixedId, manualTimers } from './scene-fixtures.mjs';

function setup({ failWrites = false, ...options } = {}) {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const writes = [];
  const storage = {
    data: new Map(),
    getItem(k) { return this.data.get(k) ?? null; },
    setItem(k, v) {
      if (failWrites) throw new Error('QuotaExceededError');
      writes.push(JSON.parse(v));
      this.data.set(k, v);
    },
  };
  const timers = manualTimers();
  const statuses = [];
  const warnings = [];
  const saver = createAutoSave({ store, storage, timers, onStatus: (s) => statuses.push(s), logger: { warn: (m) => warnings.push(m), error() {} }, ...options });
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  const addWalls = (n, from = 0) => store.getState().createNodes(Array.from({ length: n }, (_, i) => ({
    node: parseNode({ id: `wall_${String(from + i).padStart(16, '0')}`, type: 'wall', start: [i, 0], end: [i, 1] }).output, parentId: levelId,
  })));
  return { store, storage, writes, timers, statuses, warnings, saver, addWalls, levelId };
}

test('ten changes within a second make one save, 1,000 ms after the last', async () => {
  const { store, writes, timers, statuses, addWalls } = setup();
  for (let i = 0; i < 10; i += 1) {
    addWalls(1, i);
    await timers.advance(90);
  }
  assert.equal(writes.length, 0);
  await timers.advance(909);
  assert.equal(writes.length, 0);
  await timers.advance(1);
  assert.equal(writes.length, 1);
  assert.equal(Object.keys(writes[0].nodes).length, Object.keys(store.getState().nodes).length);
  assert.deepEqual(statuses.slice(-2), ['saving', 'saved']);
});

test('deleting nearly everything is not saved over the stored scene until an explicit reset', async () => {
  const { store, writes, timers, statuses, warnings, saver, addWalls, levelId } = setup();
  addWalls(5);
  await timers.advance(1000);
  assert.equal(writes.length, 1);
  store.getState().deleteNode(levelId);
  await timers.advance(1000);
  assert.equal(writes.length, 1, 'the guard holds');
  assert.equal(statuses.at(-1), 'error');
  assert.match(warnings[0], /^\[autosave\] Blocked: scene dropped from 8 to 2 nodes\. Likely accidental deletion\.$/);
  saver.flush();
  assert.equal(writes.length, 1, 'the unload flush is guarded too');
  assert.match(warnings[1], /Blocked unload flush: scene dropped from 8 to 2 nodes/);

  // "Clear the scene" or a package import is deliberate: the smaller scene saves.
  const events = new EventTarget();
  saver.listenTo(events);
  events.dispatchEvent(new Event(SCENE_RESET_EVENT));
  store.getState().updateNode(store.getState().rootNodeIds[0], { name: 'new' });
  await timers.advance(1000);
  assert.equal(writes.length, 2);
  assert.equal(Object.keys(writes[1].nodes).length, 2);
  addWalls(5, 100);
  await timers.advance(1000);
  store.getState().deleteNodes(Object.keys(store.getState().nodes).filter((id) => id.startsWith('wall_')));
  events.dispatchEvent(new Event(PROJECT_RESTORED_EVENT));
  await timers.advance(1000);
  assert.equal(writes.length, 4);

  // The editor's own reset: a fresh default scene is saved over the large one.
  addWalls(5, 200);
  await timers.advance(1000);
  assert.ok(Object.keys(writes.at(-1).nodes).length > 4);
  resetEditorScene(store, events);
  assert.equal(store.history.steps(), 0);
  await timers.advance(1000);
  assert.deepEqual(Object.values(writes.at(-1).nodes).map((n) => n.type).sort(), ['building', 'level', 'site']);
});

test('a storage error is reported and the scene stays dirty', async () => {
  const { timers, statuses, saver, addWalls } = setup({ failWrites: true });
  addWalls(1);
  await timers.advance(1000);
  assert.equal(statuses.at(-1), 'error');
  assert.equal(saver.isDirty(), true);
});

test('a page saver: kept alive on unload and close, its failures reported and kept dirty', async () => {
  const calls = [];
  let answer = () => Promise.resolve();
  const onSave = (scene, options) => {
    calls.push({ nodes: Object.keys(scene.nodes).length, ...options });
    return answer();
  };
  let preview = false;
  const { statuses, saver, addWalls, timers, writes } = setup({ onSave, isPreview: () => preview });
  const events = new EventTarget();
  const stop = saver.listenTo(events);

  events.dispatchEvent(new Event('pagehide'));
  assert.equal(calls.length, 0, 'nothing to write while clean');
  addWalls(1);
  events.dispatchEvent(new Event('pagehide'));
  await Promise.resolve();
  assert.deepEqual(calls.map((c) => c.keepalive), [true]);
  assert.equal(saver.isDirty(), false);
  assert.equal(statuses.at(-1), 'saved');
  await timers.advance(1000);
  assert.equal(calls.length, 1, 'the timer finds nothing left to save');

  // A saver that fails, at once or later, leaves the change for the next attempt.
  const cases = [
    ['throws', () => { throw new Error('gone'); }],
    ['rejects', () => Promise.reject(new Error('offline'))],
  ];
  for (const [name, failing] of cases) {
    answer = failing;
    addWalls(1, calls.length + 10);
    events.dispatchEvent(new Event('beforeunload'));
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(saver.isDirty(), true, name);
    assert.equal(statuses.at(-1), 'error', name);
    answer = () => Promise.resolve();
    await timers.advance(1000);
    assert.equal(saver.isDirty(), false, `${name}: the timed save lands`);
    assert.deepEqual(calls.at(-1).keepalive, false);
  }
  // The regular save failing is reported and retried with the next change.
  answer = () => Promise.reject(new Error('disk full'));
  addWalls(1, 40);
  await timers.advance(1000);
  assert.deepEqual([statuses.at(-1), saver.isDirty()], ['error', true]);
  answer = () => Promise.resolve();
  addWalls(1, 41);
  await timers.advance(1000);
  assert.deepEqual([statuses.at(-1), saver.isDirty()], ['saved', false]);

  // A previewed version is never written over the user's scene, not even on unload.
  const before = calls.length;
  addWalls(1, 50);
  preview = true;
  events.dispatchEvent(new Event('pagehide'));
  assert.equal(calls.length, before);
  preview = false;
  stop();
  saver.dispose();
  await Promise.resolve();
  assert.deepEqual([calls.length, calls.at(-1).keepalive], [before + 1, true], 'closing the editor writes what is pending');
  assert.equal(writes.length, 0, 'a page saver replaces local storage');
});

test('an unreadable stored scene reads as none', () => {
  const storage = (value) => ({ getItem: (k) => (k === SCENE_KEY ? value : null) });
  assert.equal(loadSceneFromLocalStorage(storage('{bad')), null);
  assert.equal(loadSceneFromLocalStorage(storage('[1]')), null);
  assert.deepEqual(loadSceneFromLocalStorage(storage('{"nodes":{}}')), { nodes: {} });
});
