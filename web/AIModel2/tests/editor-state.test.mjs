import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEditorStore } from '../src/app/view/editor-store.js';
import { readPersistedSelection, writePersistedSelection, deriveEditorState, readEditorPreferences, hasCustomPreferences, persistEditorPreferences, PREFERENCES_KEY } from '../src/project/editor-state.js';

const nodes = {
  building_a: { id: 'building_a', type: 'building', children: ['level_1', 'level_0'] },
  level_0: { id: 'level_0', type: 'level', parentId: 'building_a', level: 0, children: ['wall_a', 'zone_a'] },
  level_1: { id: 'level_1', type: 'level', parentId: 'building_a', level: 1, children: ['item_up'] },
  wall_a: { id: 'wall_a', type: 'wall', parentId: 'level_0' },
  item_w: { id: 'item_w', type: 'item', parentId: 'wall_a', asset: { category: 'furniture' } },
  zone_a: { id: 'zone_a', type: 'zone', parentId: 'level_0' },
  item_up: { id: 'item_up', type: 'item', parentId: 'level_1', asset: { category: 'door' } },
};
const storageWith = (entries) => {
  const map = new Map(Object.entries(entries).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]));
  return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, v), map };
};

test('a stored selection is checked against the scene it is restored into', () => {
  const cases = [
    ['a deleted level falls back to level 0', { buildingId: 'building_a', levelId: 'level_gone', selectedIds: ['item_w', 'item_up'] },
      { buildingId: 'building_a', levelId: 'level_0', zoneId: null, selectedIds: ['item_w'] }],
    ['the building follows the stored level', { buildingId: 'nope', levelId: 'level_1', zoneId: 'zone_a' },
      { buildingId: 'building_a', levelId: 'level_1', zoneId: null, selectedIds: [] }],
    ['no building: nothing restored', { buildingId: 'nope', levelId: 'nope' }, null],
  ];
  for (const [name, stored, expected] of cases) {
    assert.deepEqual(readPersistedSelection(storageWith({ 'mostrel-editor-selection': stored }), nodes), expected, name);
  }
  const storage = storageWith({ 'mostrel-editor-selection': '{bad', 'mostrel-editor-selection:local-editor': { levelId: 'level_0', zoneId: 'zone_a' } });
  assert.equal(readPersistedSelection(storage, nodes, 'local-editor').zoneId, 'zone_a', 'the project key comes first');
  writePersistedSelection(storage, { levelId: 'level_1', selectedIds: ['wall_a'] }, nodes, 'local-editor');
  assert.deepEqual(JSON.parse(storage.map.get('mostrel-editor-selection:local-editor')).selectedIds, []);
});

test('the editor state derived from a selection', () => {
  assert.deepEqual(deriveEditorState(null, nodes), { phase: 'site', mode: 'select' });
  assert.equal(deriveEditorState({ levelId: 'level_0', zoneId: 'zone_a', selectedIds: [] }, nodes).structureLayer, 'zones');
  assert.equal(deriveEditorState({ levelId: 'level_0', zoneId: null, selectedIds: ['item_w'] }, nodes).phase, 'furnish');
  assert.equal(deriveEditorState({ levelId: 'level_1', zoneId: null, selectedIds: ['item_up'] }, nodes).phase, 'structure', 'doors are structure');
});

test('editor preferences are read back field by field', () => {
  const read = (p) => readEditorPreferences(storageWith({ [PREFERENCES_KEY]: p }));
  const defaults = read('{broken');
  assert.deepEqual([defaults.phase, defaults.mode, defaults.viewMode, defaults.gridSnapStep, defaults.snappingModeByContext.wall, defaults.continuationByContext.wall], ['site', 'select', '3d', 0.5, 'grid', 'room']);
  assert.equal(hasCustomPreferences(defaults), false);
  const table = [
    [{ phase: 'site', mode: 'terrain-sculpt', viewMode: '2d' }, (p) => p.mode, 'select'],
    [{ isFloorplanOpen: true }, (p) => p.viewMode, 'split'],
    [{ phase: 'structure', mode: 'build', tool: 'property-line' }, (p) => p.tool, 'wall'],
    [{ phase: 'structure', mode: 'build', structureLayer: 'zones', tool: 'slab' }, (p) => p.tool, 'zone'],
    [{ phase: 'furnish', mode: 'build' }, (p) => [p.tool, p.catalogCategory], ['item', 'furniture']],
    [{ floorplanPaneRatio: 0.95, referenceFloorOpacity: 0.01, gridSnapStep: 0.3 }, (p) => [p.floorplanPaneRatio, p.referenceFloorOpacity, p.gridSnapStep], [0.85, 0.1, 0.5]],
    [{ wallChainMode: 'single', fenceChainMode: 'curved' }, (p) => [p.continuationByContext.wall, p.continuationByContext.fence], ['single', 'curved']],
    [{ phase: 'structure', mode: 'fly' }, (p) => p.mode, 'select'],
    [{}, (p) => [p.activeSidebarPanel, p.floorplanMode], ['build', 'basic']],
    [{ activeSidebarPanel: 'items', floorplanMode: 'expert' }, (p) => [p.activeSidebarPanel, p.floorplanMode], ['items', 'expert']],
    [{ activeSidebarPanel: '  ', floorplanMode: 'pro' }, (p) => [p.activeSidebarPanel, p.floorplanMode], ['build', 'basic']],
    [{ activeSidebarPanel: 7, floorplanMode: null }, (p) => [p.activeSidebarPanel, p.floorplanMode], ['build', 'basic']],
  ];
  for (const [stored, pick, expected] of table) assert.deepEqual(pick(read(stored)), expected, JSON.stringify(stored));
  assert.equal(hasCustomPreferences(read({ viewMode: 'split' })), true);
});

test('start-up: an empty first level opens in wall drawing; a stored scene restores the selection', async () => {
  const { applySceneGraphToEditor } = await import('../src/project/editor-state.js');
  const { createSceneStore } = await import('../src/scene/store.js');
  const { fixedId } = await import('./scene-fixtures.mjs');
  const fresh = createSceneStore({ makeId: fixedId });
  const start = applySceneGraphToEditor(fresh, null, { storage: storageWith({}) });
  assert.deepEqual(start.editor, { phase: 'structure', structureLayer: 'elements', mode: 'build', tool: 'wall' });
  assert.equal(fresh.getState().nodes[start.selection.levelId].type, 'level');
  assert.equal(fresh.history.steps(), 0);

  const scene = {
    nodes: {
      site_a: { id: 'site_a', type: 'site', children: ['building_a'] },
      ...Object.fromEntries(Object.entries(nodes).map(([k, n]) => [k, k === 'building_a' ? { ...n, parentId: 'site_a' } : n])),
    },
    rootNodeIds: ['site_a'],
  };
  scene.nodes.wall_a = { ...scene.nodes.wall_a, start: [0, 0], end: [1, 0] };
  scene.nodes.zone_a = { ...scene.nodes.zone_a, name: 'Z', polygon: [] };
  scene.nodes.item_w.asset = { id: 'a', category: 'furniture', name: 'n', thumbnail: '', src: 'asset://a' };
  scene.nodes.item_up.asset = { id: 'b', category: 'door', name: 'n', thumbnail: '', src: 'asset://b' };
  const store = createSceneStore({ makeId: fixedId });
  const storage = storageWith({ 'mostrel-editor-selection': { buildingId: 'building_a', levelId: 'level_0', selectedIds: ['item_w'] } });
  const restored = applySceneGraphToEditor(store, scene, { storage });
  assert.deepEqual(restored.selection.selectedIds, ['item_w']);
  assert.equal(restored.editor.phase, 'furnish');
  assert.deepEqual(store.getState().installedPlugins, ['mostrel:core']);
  assert.equal(store.getState().hasExplicitPluginInstallState, false);
});

test('the editor stores its choices and the next session starts from them', () => {
  const storage = storageWith({ [PREFERENCES_KEY]: { floorplanPaneRatio: 0.3, snappingModeByContext: { item: 'lines' }, gridSnapStep: 0.1, continuationByContext: { fence: 'single' } } });
  const editor = createEditorStore();
  const stop = persistEditorPreferences(editor, storage);
  // Stored tool settings come into the store; nothing is written until the user changes something.
  assert.deepEqual([editor.getState().gridStep, editor.getState().fenceContinuation, editor.getState().snapping, editor.getState().cabinetContinuation, editor.getState().itemSnapping], [0.1, 'single', 'grid', 'single', 'lines']);
  assert.equal(storage.map.get(PREFERENCES_KEY), JSON.stringify({ floorplanPaneRatio: 0.3, snappingModeByContext: { item: 'lines' }, gridSnapStep: 0.1, continuationByContext: { fence: 'single' } }));
  editor.setState({ phase: 'structure', viewMode: 'split', gridStep: 0.25, continuation: 'single', fenceContinuation: 'curved', cabinetContinuation: 'continuous', itemSnapping: 'off' });
  editor.getState().setMode('build', 'fence');
  editor.getState().cycleSnapping();
  stop();
  editor.setState({ gridStep: 0.01 });
  const next = readEditorPreferences(storage);
  assert.deepEqual(
    [next.phase, next.mode, next.tool, next.viewMode, next.isFloorplanOpen, next.gridSnapStep, next.snappingModeByContext, next.continuationByContext.wall, next.continuationByContext.fence, next.continuationByContext.cabinet, next.floorplanPaneRatio],
    ['structure', 'build', 'fence', 'split', true, 0.25, { wall: 'lines', item: 'off', polygon: 'grid' }, 'single', 'curved', 'continuous', 0.3],
  );
  assert.equal(hasCustomPreferences(next), true);

  // The side tab last opened and the floor-plan mode come back into the next session's store.
  const tabs = createEditorStore();
  const stopTabs = persistEditorPreferences(tabs, storage);
  assert.deepEqual([tabs.getState().activeSidebarPanel, tabs.getState().floorplanMode], ['build', 'basic']);
  tabs.setState({ activeSidebarPanel: 'material-paint', floorplanMode: 'expert' });
  tabs.setState({ activeSidebarPanel: '' });
  stopTabs();
  const again = createEditorStore();
  persistEditorPreferences(again, storage);
  assert.deepEqual([again.getState().activeSidebarPanel, again.getState().floorplanMode], ['material-paint', 'expert']);
  assert.equal(readEditorPreferences(storage).gridSnapStep, 0.25, 'other choices kept');
  // A refused write loses only the choice.
  const full = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } };
  const other = createEditorStore();
  persistEditorPreferences(other, full);
  assert.doesNotThrow(() => other.setState({ gridStep: 0.05 }));
});
