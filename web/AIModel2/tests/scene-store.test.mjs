import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSceneStore, HISTORY_LIMIT, runAsSingleSceneHistoryStep, pauseSceneHistory, resumeSceneHistory, getSceneHistoryPauseDepth } from '../src/scene/store.js';
import { createNodeRegistry, createDefaultRegistry } from '../src/scene/registry.js';
import { parseNode } from '../src/scene/schema.js';
import { fixedId } from './scene-fixtures.mjs';

function loaded() {
  const store = createSceneStore({ makeId: fixedId, logger: { error() {} } });
  store.getState().loadScene();
  store.history.clear();
  const s = store.getState();
  const levelId = Object.values(s.nodes).find((n) => n.type === 'level').id;
  return { store, s: () => store.getState(), levelId };
}

const wall = (id, start = [0, 0], end = [4, 0]) => parseNode({ id, type: 'wall', start, end }).output;

test('the default scene is a site, a building and level 0 of 2.5 m, with the site as root', () => {
  const { s, levelId } = loaded();
  const types = Object.values(s().nodes).map((n) => n.type).sort();
  assert.deepEqual(types, ['building', 'level', 'site']);
  assert.equal(s().nodes[levelId].height, 2.5);
  assert.deepEqual(s().rootNodeIds.map((id) => s().nodes[id].type), ['site']);
  assert.ok(s().dirtyNodes.has(levelId));
});

test('tree operations keep parents and children consistent', () => {
  const { store, s, levelId } = loaded();
  s().createNodes([{ node: wall('wall_a'), parentId: levelId }, { node: wall('wall_b', [0, 0], [0, 3]), parentId: levelId }]);
  s().createNode(parseNode({ id: 'item_a', type: 'item', asset: { id: 'a', category: 'c', name: 'n', thumbnail: '', src: 'asset://a' } }).output, 'wall_a');
  s().createNode(parseNode({ id: 'door_a', type: 'door' }).output, 'wall_a');
  s().createNode(parseNode({ id: 'door_a', type: 'door' }).output, 'wall_a');
  assert.deepEqual(s().nodes.wall_a.children, ['item_a', 'door_a'], 'a child is listed once');

  // Moving an item between walls leaves it in exactly one list.
  s().updateNode('item_a', { parentId: 'wall_b' });
  assert.deepEqual(s().nodes.wall_a.children, ['door_a']);
  assert.deepEqual(s().nodes.wall_b.children, ['item_a']);
  assert.equal(s().nodes.item_a.parentId, 'wall_b');

  const collection = s().createCollection('Doors', ['door_a', 'missing']);
  assert.deepEqual(s().collections[collection].nodeIds, ['door_a']);
  assert.deepEqual(s().nodes.door_a.collectionIds, [collection]);

  // Deleting the level takes everything below it, out of the building's list and the collection.
  const buildingId = s().nodes[levelId].parentId;
  s().deleteNode(levelId);
  assert.deepEqual(Object.values(s().nodes).map((n) => n.type).sort(), ['building', 'site']);
  assert.deepEqual(s().nodes[buildingId].children, []);
  assert.deepEqual(s().collections[collection].nodeIds, []);
  s().updateNode('nothing', { name: 'x' });
  s().deleteNode('nothing');

  // A node created without a parent becomes a root.
  s().createNode(parseNode({ id: 'site_b', type: 'site' }).output);
  assert.ok(s().rootNodeIds.includes('site_b'));
  assert.ok(store.history.steps() > 0);
});

test('changes mark the changed nodes, their parents and siblings dirty', () => {
  const { s, levelId } = loaded();
  s().createNodes([{ node: wall('wall_a'), parentId: levelId }, { node: wall('wall_b'), parentId: levelId }]);
  for (const id of [...s().dirtyNodes]) s().clearDirty(id);
  s().updateNode('wall_a', { thickness: 0.3 });
  assert.deepEqual([...s().dirtyNodes].sort(), ['wall_a']);
  s().deleteNode('wall_b');
  assert.ok(s().dirtyNodes.has(levelId) && s().dirtyNodes.has('wall_a'));
});

test('history: steps, undo and redo, the step limit, pauses and steps that cancel out', () => {
  const { store, s, levelId } = loaded();
  const cases = [
    ['a plain change is one step', () => s().createNode(wall('wall_a'), levelId), 1],
    ['an update to equal values is no step', () => s().updateNode('wall_a', { start: [0, 0] }), 0],
    ['a single-step action with several changes is one step', () => runAsSingleSceneHistoryStep(store, () => {
      s().updateNode('wall_a', { thickness: 0.2 });
      s().updateNode('wall_a', { height: 3 });
    }), 1],
    ['a created and deleted node leaves no step', () => runAsSingleSceneHistoryStep(store, () => {
      s().createNode(wall('wall_tmp'), levelId);
      s().deleteNode('wall_tmp');
    }), 0],
    ['changes while paused are not recorded', () => {
      pauseSceneHistory(store);
      pauseSceneHistory(store);
      s().updateNode('wall_a', { name: 'paused' });
      resumeSceneHistory(store);
      s().updateNode('wall_a', { name: 'still paused' });
      assert.equal(getSceneHistoryPauseDepth(store), 1);
      resumeSceneHistory(store);
    }, 0],
  ];
  for (const [name, run, added] of cases) {
    const before = store.history.steps();
    run();
    assert.equal(store.history.steps() - before, added, name);
  }
  assert.equal(s().nodes.wall_a.name, 'still paused');
  assert.ok(store.history.undo());
  assert.equal(s().nodes.wall_a.thickness, undefined, 'the single step is undone whole');
  assert.equal(s().nodes.wall_a.height, undefined);
  assert.ok(store.history.redo());
  assert.equal(s().nodes.wall_a.height, 3);

  store.history.clear();
  for (let i = 0; i < HISTORY_LIMIT + 1; i += 1) s().updateNode('wall_a', { height: 3 + i * 0.1 });
  assert.equal(store.history.steps(), HISTORY_LIMIT, 'the 51st change drops the oldest step');
  while (store.history.undo());
  assert.equal(s().nodes.wall_a.height, 3, 'the oldest reachable state is after the first change');
});

test('commit listeners: told once per step, with origin; a failing listener does not stop others', () => {
  const { store, s, levelId } = loaded();
  const seen = [];
  store.onCommit(() => { throw new Error('boom'); });
  store.onCommit((c) => seen.push(c));
  runAsSingleSceneHistoryStep(store, () => {
    s().createNode(wall('wall_a'), levelId);
    s().updateNode('wall_a', { height: 3 });
  });
  assert.equal(seen.length, 1);
  assert.equal(seen[0].origin, 'local');
  assert.equal(seen[0].before.nodes.wall_a, undefined);
  assert.equal(seen[0].current.nodes.wall_a.height, 3);
});

test('host patches: all or nothing, refused on identity changes and schema failures', () => {
  const { store, s, levelId } = loaded();
  s().createNode(wall('wall_a'), levelId);
  s().createNode({ ...wall('wall_b'), slots: { interior: 'scene:mat_0000000000000001' } }, levelId);
  s().addSceneMaterial({ id: 'mat_0000000000000001', name: 'M', material: { preset: 'wood' } });
  const steps = store.history.steps();
  const refused = [
    ['missing node', { nodeUpdates: [{ id: 'nope', data: {} }] }],
    ['updated twice', { nodeUpdates: [{ id: 'wall_a', data: {} }, { id: 'wall_a', data: {} }] }],
    ['type change', { nodeUpdates: [{ id: 'wall_a', data: { type: 'slab' } }] }],
    ['id removed', { nodeUpdates: [{ id: 'wall_a', removeFields: ['id'] }] }],
    ['set and removed', { nodeUpdates: [{ id: 'wall_a', data: { height: 2 }, removeFields: ['height'] }] }],
    ['schema failure', { nodeUpdates: [{ id: 'wall_a', data: { start: 'x' } }] }],
    ['material id change', { materialChanges: [{ id: 'mat_0000000000000001', material: { id: 'mat_x', name: 'M', material: {} } }] }],
    ['second update fails', { nodeUpdates: [{ id: 'wall_a', data: { height: 9 } }, { id: 'wall_b', data: { end: [1] } }] }],
  ];
  for (const [name, patch] of refused) {
    const before = s().nodes;
    assert.equal(store.applyScenePatch(patch), false, name);
    assert.equal(s().nodes, before, name);
  }
  const release = store.beginInteraction(['wall_a']);
  assert.equal(store.applyScenePatch({ nodeUpdates: [{ id: 'wall_a', data: { height: 2 } }] }), false, 'held by an interaction');
  assert.throws(() => store.applySceneSnapshot(store.document()), { message: 'Cannot replace the scene snapshot during an active interaction' });
  release();

  const origins = [];
  store.onCommit((c) => origins.push(c.origin));
  for (const id of [...s().dirtyNodes]) s().clearDirty(id);
  assert.equal(store.applyScenePatch({
    nodeUpdates: [{ id: 'wall_a', data: { height: 2 } }],
    materialChanges: [{ id: 'mat_0000000000000001', material: { id: 'mat_0000000000000001', name: 'N', material: { preset: 'tile' } } }],
  }), true);
  assert.equal(s().nodes.wall_a.height, 2);
  assert.deepEqual([...s().dirtyNodes].sort(), ['wall_a', 'wall_b'], 'nodes using a changed material are rebuilt');
  assert.equal(store.history.steps(), steps, 'a host patch is not an ordinary step');
  assert.deepEqual(origins, ['host']);
});

test('read-only leases stop every change until the last one is released', () => {
  const { store, s, levelId } = loaded();
  const first = store.acquireSceneReadOnlyLease();
  const second = store.acquireSceneReadOnlyLease();
  s().createNode(wall('wall_a'), levelId);
  assert.equal(s().nodes.wall_a, undefined);
  first();
  first();
  assert.equal(s().readOnly, true);
  second();
  assert.equal(s().readOnly, false);
  s().createNode(wall('wall_a'), levelId);
  assert.ok(s().nodes.wall_a);
});

test('snapshots replace the document and clear the history; setScene migrates older data', () => {
  const { store, s } = loaded();
  s().updateNode(s().rootNodeIds[0], { name: 'x' });
  assert.ok(store.history.steps() > 0);
  const nodes = {
    site_a: { id: 'site_a', type: 'site', children: ['roof_a', 'sheet_a'] },
    roof_a: { id: 'roof_a', type: 'roof', parentId: 'site_a', length: 10, leftWidth: 3, rightWidth: 3, height: 3 },
    sheet_a: { id: 'sheet_a', type: 'drawing-sheet', parentId: 'site_a' },
    item_a: { id: 'item_a', type: 'item', parentId: 'site_a' },
    door_a: { id: 'door_a', type: 'door' },
    stair_a: { id: 'stair_a', type: 'stair', width: 'wide' },
  };
  assert.equal(store.applySceneSnapshot({ nodes, rootNodeIds: ['site_a'] }, { origin: 'restore' }), true);
  assert.equal(store.history.steps(), 0);
  const n = s().nodes;
  assert.equal(n.sheet_a, undefined);
  assert.equal(n.stair_a, undefined, 'an invalid stair is dropped');
  assert.deepEqual(n.item_a.scale, [1, 1, 1]);
  assert.equal(n.door_a.width, 0.9);
  const [segmentId] = n.roof_a.children;
  assert.equal(n[segmentId].roofType, 'gable');
  assert.equal(n[segmentId].width, 10);
  assert.equal(n[segmentId].depth, 6);
  assert.equal(n[segmentId].pitch, 45);
});

test('registry: refusals, plugins and policies', () => {
  const registry = createNodeRegistry();
  const refusals = [
    [{ kind: '', schemaVersion: 1 }, '[registry] NodeDefinition.kind must be a non-empty string'],
    [{ kind: 'x', schemaVersion: 0 }, '[registry] NodeDefinition.schemaVersion must be a positive integer (kind: "x")'],
  ];
  for (const [def, message] of refusals) assert.throws(() => registry.registerNode(def), { message });
  registry.registerNode({ kind: 'x', schemaVersion: 1 });
  assert.throws(() => registry.registerNode({ kind: 'x', schemaVersion: 1 }), { message: '[registry] duplicate node kind: "x" already registered' });
  assert.throws(() => registry.loadPlugin({ id: 'p', apiVersion: 2, nodes: [] }), { message: '[registry] plugin "p" requires apiVersion 2; host supports 1' });
  registry.loadPlugin({ id: 'acme', apiVersion: 1, nodes: [{ kind: 'lamp', schemaVersion: 1, dirtyTracking: false, bake: 'strip' }] });
  assert.equal(registry.getNodePluginId('lamp'), 'acme');
  assert.equal(registry.isNodeKindEnabled('lamp', []), false);
  assert.equal(registry.isNodeKindEnabled('lamp', ['acme']), true);
  assert.equal(registry.isNodeKindEnabled('lamp'), true);
  assert.equal(registry.isNodeKindEnabled('unknown', []), true);
  assert.equal(registry.bakePolicyOf('lamp'), 'strip');
  assert.deepEqual(registry.discoverPlugins(), []);

  const core = createDefaultRegistry();
  assert.equal(core.bakePolicyOf('wall'), 'static');
  assert.equal(core.bakePolicyOf('guide'), 'strip');
  assert.equal(core.isRegistryMovable('item'), true);
  assert.equal(core.isRegistryMovable('wall'), false);
  assert.deepEqual(core.resolveFacingIndicator('wall'), { reversed: true });
  assert.equal(core.resolveFacingIndicator('slab'), null);
});
