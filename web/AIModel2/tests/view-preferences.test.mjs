import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEditorStore } from '../src/app/view/editor-store.js';
import { persistViewPreferences, readViewPreferences, VIEW_PREFERENCES_KEY, writeViewPreferences } from '../src/app/view/view-preferences.js';

const storageWith = (raw) => {
  const map = new Map(raw === undefined ? [] : [[VIEW_PREFERENCES_KEY, typeof raw === 'string' ? raw : JSON.stringify(raw)]]);
  return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => map.set(k, v), map };
};
const stored = (storage) => JSON.parse(storage.map.get(VIEW_PREFERENCES_KEY));

const DEFAULTS = {
  cameraMode: 'perspective', sceneTheme: 'studio',
  sceneLighting: { intensity: 1, color: '#ffffff', azimuth: 45, elevation: 55 },
  scenePanorama: { enabled: false, url: null, name: null, opacity: 0.85, size: 120, height: 0, rotation: 0 },
  shadingByContext: {}, textures: true, colorPreset: 'clay', edges: 'soft', shadows: true, metricNotation: 'meters',
  levelMode: 'stacked', wallMode: 'cutaway', projectPreferences: {},
};

test('nothing stored, broken JSON or a non-record read back as every default', () => {
  for (const raw of [undefined, '{bad', '[false]', 'null', '"text"']) assert.deepEqual(readViewPreferences(storageWith(raw)), DEFAULTS, String(raw));
});

test('each stored field is kept when it fits and replaced by its default when not', () => {
  // [field, fitting value, what is read for it, values that do not fit]
  const cases = [
    ['cameraMode', 'orthographic', 'orthographic', ['iso', 1, null]],
    ['sceneTheme', 'night', 'night', ['neon', 3, null]],
    ['textures', false, false, ['false', 0, null]],
    ['colorPreset', 'blueprint', 'blueprint', ['red', true]],
    ['edges', 'off', 'off', ['hard', 2]],
    ['shadows', false, false, ['no', 0]],
    ['metricNotation', 'millimeters', 'millimeters', ['cm', null]],
    ['levelMode', 'manual', 'manual', ['flat', 0]],
    ['wallMode', 'translucent', 'translucent', ['glass', {}]],
    ['shadingByContext', { editor: 'solid', viewer: 'rendered', plan: 'solid' }, { editor: 'solid', viewer: 'rendered' }, ['solid', ['solid'], { editor: 'wire' }]],
    ['projectPreferences', { p1: { showGrid: false, showZones: false, showScans: 'no' }, p2: 'x', p3: { showGuides: 1 } }, { p1: { showGrid: false } }, ['p1', [1], { p1: [] }]],
    ['sceneLighting', { intensity: 5, color: 'red', azimuth: -270, elevation: 90 }, { intensity: 2, color: '#ffffff', azimuth: -180, elevation: 85 }, ['sun', 1, [1]]],
    ['scenePanorama', { url: 'asset://p.jpg', name: ' ', opacity: 2 }, { enabled: true, url: 'asset://p.jpg', name: null, opacity: 1, size: 120, height: 0, rotation: 0 }, ['p.jpg', null]],
  ];
  for (const [field, value, expected, misfits] of cases) {
    assert.deepEqual(readViewPreferences(storageWith({ [field]: value }))[field], expected, `${field} fits`);
    for (const bad of misfits) assert.deepEqual(readViewPreferences(storageWith({ [field]: bad }))[field], DEFAULTS[field], `${field}: ${JSON.stringify(bad)}`);
  }
});

test('the unit comes back only when one was chosen and stored', () => {
  const cases = [
    [{}, {}],
    [{ unit: 'imperial' }, { unit: 'imperial', unitExplicit: true }],
    [{ unit: 'metric' }, { unit: 'metric', unitExplicit: true }],
    [{ unit: 'feet' }, {}],
  ];
  for (const [record, expected] of cases) {
    const read = readViewPreferences(storageWith(record));
    assert.deepEqual({ ...(read.unit ? { unit: read.unit } : {}), ...(read.unitExplicit ? { unitExplicit: true } : {}) }, expected, JSON.stringify(record));
  }
});

test('writing keeps the record\'s other fields, saves a guessed unit never and survives a full storage', () => {
  const storage = storageWith({ sessionNote: 'kept', textures: true, unit: 'imperial' });
  writeViewPreferences(storage, { textures: false, mode: 'build', unit: 'metric', unitExplicit: false, edges: 'bogus' });
  assert.deepEqual(stored(storage), { sessionNote: 'kept', textures: false, unit: 'imperial' });
  writeViewPreferences(storage, { unit: 'metric', unitExplicit: true });
  assert.equal(stored(storage).unit, 'metric');
  const broken = storageWith('{bad');
  writeViewPreferences(broken, { textures: false });
  assert.deepEqual(stored(broken), { textures: false });
  const full = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } };
  assert.doesNotThrow(() => writeViewPreferences(full, { textures: false }));
});

test('the editor starts with the stored preferences and saves each change of them only', () => {
  const storage = storageWith({ textures: false, wallMode: 'down', shadingByContext: { editor: 'solid' }, metricNotation: 'meters', unit: 'imperial' });
  const editor = createEditorStore({ unit: 'metric' });
  const stop = persistViewPreferences(editor, storage, { forced: { metricNotation: 'millimeters' } });
  const s = editor.getState();
  assert.deepEqual([s.textures, s.wallMode, s.shading, s.metricNotation, s.unit, s.unitExplicit], [false, 'down', 'solid', 'millimeters', 'imperial', true]);
  let writes = 0;
  const setItem = storage.setItem;
  storage.setItem = (k, v) => { writes += 1; setItem(k, v); };
  editor.getState().setMode('build', 'wall');
  editor.getState().setRenderPaused(true);
  assert.equal(writes, 0, 'other state is not written');
  editor.getState().setTextures(true);
  editor.getState().setSceneTheme('paper');
  editor.getState().setLighting({ elevation: 90 });
  assert.deepEqual([stored(storage).textures, stored(storage).sceneTheme, stored(storage).sceneLighting.elevation], [true, 'paper', 85]);
  assert.equal(stored(storage).metricNotation, 'meters', 'a forced value is not written over the stored one');
  editor.getState().setShowGrid(false);
  assert.deepEqual(stored(storage).projectPreferences, {}, 'no project yet: the flag is not stored under one');
  editor.getState().setProjectId('p1');
  editor.getState().setShowGrid(false);
  assert.deepEqual(stored(storage).projectPreferences, { p1: { showGrid: false } });
  stop();
  editor.getState().setTextures(false);
  assert.equal(stored(storage).textures, true, 'no saving once stopped');
});
