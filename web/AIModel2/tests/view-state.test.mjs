import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applySelection, createEditorStore, projectShowFlags } from '../src/app/view/editor-store.js';
import { SCENE_THEME_IDS, sceneThemeId } from '../src/app/scene/scene-themes.js';
import { IMPERIAL_TIME_ZONES, initialUnit, normaliseLighting, normalisePanorama } from '../src/app/view/view-normalise.js';

test('lighting is clamped to its ranges and keeps only a six-digit colour', () => {
  const cases = [
    [{ elevation: 90, color: 'red' }, { intensity: 1, color: '#ffffff', azimuth: 45, elevation: 85 }],
    [{ intensity: -1, color: '#A0b1C2', azimuth: 200, elevation: 0 }, { intensity: 0, color: '#A0b1C2', azimuth: 180, elevation: 5 }],
    [{ intensity: 2.5, color: '#fff', azimuth: -181, elevation: 60 }, { intensity: 2, color: '#ffffff', azimuth: -180, elevation: 60 }],
    [{ intensity: NaN, color: '#12345678', azimuth: Infinity, elevation: '30' }, { intensity: 1, color: '#ffffff', azimuth: 45, elevation: 55 }],
    [null, { intensity: 1, color: '#ffffff', azimuth: 45, elevation: 55 }],
  ];
  for (const [given, expected] of cases) assert.deepEqual(normaliseLighting(given), expected, JSON.stringify(given));
});

test('a panorama keeps a non-blank url and name and clamps its numbers', () => {
  const base = { enabled: false, url: null, name: null, opacity: 0.85, size: 120, height: 0, rotation: 0 };
  const cases = [
    ['nothing', undefined, base],
    ['a url turns it on by default', { url: 'asset://a.jpg', name: 'a.jpg' }, { ...base, enabled: true, url: 'asset://a.jpg', name: 'a.jpg' }],
    ['an explicit off stays off', { url: 'asset://a.jpg', enabled: false }, { ...base, url: 'asset://a.jpg' }],
    ['blank url and name', { url: '  ', name: '', enabled: 'yes' }, base],
    ['below the ranges', { opacity: -1, size: 0.1, height: -500, rotation: -720 }, { ...base, opacity: 0, size: 0.5, height: -100, rotation: -180 }],
    ['above the ranges', { opacity: 3, size: 9999, height: 500, rotation: 720 }, { ...base, opacity: 1, size: 500, height: 100, rotation: 180 }],
    ['non-finite numbers take the defaults', { opacity: NaN, size: Infinity, height: null, rotation: '10' }, base],
  ];
  for (const [name, given, expected] of cases) assert.deepEqual(normalisePanorama(given), expected, name);
});

test('the first unit follows the time zone, or without one the language region', () => {
  const cases = [
    [{ timeZone: 'America/New_York' }, 'imperial'],
    [{ timeZone: 'Pacific/Honolulu' }, 'imperial'],
    [{ timeZone: 'America/Puerto_Rico' }, 'imperial'],
    [{ timeZone: 'Pacific/Guam' }, 'imperial'],
    [{ timeZone: 'Africa/Monrovia' }, 'imperial'],
    [{ timeZone: 'Asia/Yangon' }, 'imperial'],
    [{ timeZone: 'Asia/Rangoon' }, 'imperial'],
    [{ timeZone: 'Asia/Shanghai', language: 'en-US' }, 'metric'],
    [{ timeZone: 'America/Toronto' }, 'metric'],
    [{ timeZone: 'Europe/London' }, 'metric'],
    [{ language: 'en-US' }, 'imperial'],
    [{ language: 'en-LR' }, 'imperial'],
    [{ language: 'my-MM' }, 'imperial'],
    [{ language: 'en_US' }, 'imperial'],
    [{ timeZone: '', language: 'es-US' }, 'imperial'],
    [{ language: 'en' }, 'metric'],
    [{ language: 'zh-CN' }, 'metric'],
    [{}, 'metric'],
  ];
  for (const [given, unit] of cases) assert.equal(initialUnit(given), unit, JSON.stringify(given));
  assert.equal(new Set(IMPERIAL_TIME_ZONES).size, IMPERIAL_TIME_ZONES.length, 'no zone twice');
  assert.equal(createEditorStore({ unit: 'imperial' }).getState().unit, 'imperial');
});

test('choosing a building, level or zone drops what lay below it unless given with it', () => {
  const full = { buildingId: 'b1', levelId: 'l1', zoneId: 'z1', selectedIds: ['w1'] };
  const cases = [
    ['building alone', { buildingId: 'b2' }, { buildingId: 'b2', levelId: null, zoneId: null, selectedIds: [] }],
    ['building with its level', { buildingId: 'b2', levelId: 'l3' }, { buildingId: 'b2', levelId: 'l3', zoneId: null, selectedIds: [] }],
    ['building with everything', { buildingId: 'b2', levelId: 'l3', zoneId: 'z3', selectedIds: ['w3'] }, { buildingId: 'b2', levelId: 'l3', zoneId: 'z3', selectedIds: ['w3'] }],
    ['level keeps the building', { levelId: 'l2' }, { buildingId: 'b1', levelId: 'l2', zoneId: null, selectedIds: [] }],
    ['level with ids', { levelId: 'l2', selectedIds: ['w2'] }, { buildingId: 'b1', levelId: 'l2', zoneId: null, selectedIds: ['w2'] }],
    ['zone keeps building and level', { zoneId: 'z2' }, { buildingId: 'b1', levelId: 'l1', zoneId: 'z2', selectedIds: [] }],
    ['ids alone', { selectedIds: ['w2', 'w3'] }, { ...full, selectedIds: ['w2', 'w3'] }],
    ['a level cleared to none', { levelId: null }, { buildingId: 'b1', levelId: null, zoneId: null, selectedIds: [] }],
    ['nothing given', {}, full],
  ];
  for (const [name, partial, expected] of cases) assert.deepEqual(applySelection(full, partial), expected, name);

  const editor = createEditorStore({ levelId: 'l1', selectedIds: ['w1'] });
  editor.getState().setPreviewSelectedIds(['w9']);
  editor.getState().setSelection({ selectedIds: ['w2'] });
  assert.deepEqual([editor.getState().levelId, editor.getState().selectedIds, editor.getState().previewSelectedIds], ['l1', ['w2'], []], 'the preview is always cleared');
  editor.getState().setSelection({ zoneId: 'z1' });
  editor.getState().resetSelection();
  const s = editor.getState();
  assert.deepEqual([s.buildingId, s.levelId, s.zoneId, s.selectedIds], [null, null, null, []]);
});

test('show flags are remembered per project and start on', () => {
  assert.deepEqual(projectShowFlags({}, 'p1'), { showScans: true, showGuides: true, showGrid: true, showMeasurements: true });
  assert.deepEqual(projectShowFlags({ p1: { showGrid: false, showScans: 'no' } }, 'p1'), { showScans: true, showGuides: true, showGrid: false, showMeasurements: true });
  assert.deepEqual(projectShowFlags(undefined, null).showGrid, true);

  const editor = createEditorStore();
  const api = () => editor.getState();
  api().setProjectId('p1');
  api().setShowGrid(false);
  api().setShowMeasurements(false);
  api().setProjectId('p2');
  assert.deepEqual([api().showGrid, api().showMeasurements, api().showGuides], [true, true, true], 'another project has its own flags');
  api().setShowGuides(false);
  api().setShowScans(false);
  api().setProjectId('p1');
  assert.deepEqual([api().showGrid, api().showMeasurements, api().showGuides, api().showScans], [false, false, true, true]);
  assert.deepEqual(api().projectPreferences, { p1: { showGrid: false, showMeasurements: false }, p2: { showGuides: false, showScans: false } });
});

test('setters record shading per context, mark a chosen unit and keep values in their sets', () => {
  const editor = createEditorStore({ unit: 'imperial' });
  const api = () => editor.getState();
  const s0 = api();
  assert.deepEqual([s0.selectedIds, s0.hoverHighlightMode, s0.cameraMode, s0.renderContext, s0.shading, s0.colorPreset, s0.edges, s0.shadows, s0.metricNotation, s0.unitExplicit, s0.showZones, s0.transparentBackground, s0.isExporting, s0.renderPaused, s0.geometryRevision, s0.walkthroughMode],
    [[], 'default', 'perspective', 'editor', 'rendered', 'clay', 'soft', true, 'meters', false, true, false, false, false, 0, false]);
  api().setShading('solid');
  api().setRenderContext('viewer');
  api().setShading('rendered');
  api().setShading('wireframe');
  assert.deepEqual([api().shading, api().shadingByContext], ['rendered', { editor: 'solid', viewer: 'rendered' }]);
  api().setRenderContext('editor');
  assert.equal(api().shading, 'solid', 'back in a context, its own last shading shows');
  api().setRenderContext('viewer');
  assert.equal(api().shading, 'rendered');
  const unset = createEditorStore();
  unset.getState().setShading('solid');
  unset.getState().setRenderContext('viewer');
  assert.equal(unset.getState().shading, 'solid', 'a context without a shading of its own keeps the current one');

  api().setMetricNotation('millimeters');
  assert.deepEqual([api().unit, api().metricNotation, api().unitExplicit], ['metric', 'millimeters', true], 'a notation is a metric choice');
  const chosen = createEditorStore({ unit: 'metric' });
  chosen.getState().setUnit('feet');
  assert.equal(chosen.getState().unitExplicit, false, 'an unknown unit is no choice');
  chosen.getState().setUnit('imperial');
  assert.deepEqual([chosen.getState().unit, chosen.getState().unitExplicit], ['imperial', true]);

  const kept = [
    ['setCameraMode', 'isometric', 'cameraMode', 'perspective'], ['setCameraMode', 'orthographic', 'cameraMode', 'orthographic'],
    ['setColorPreset', 'neon', 'colorPreset', 'clay'], ['setEdges', 'strong', 'edges', 'strong'],
    ['setWallMode', 'glass', 'wallMode', 'cutaway'], ['setWallMode', 'up', 'wallMode', 'up'],
    ['setPreviewQuality', 'extreme', 'previewQuality', 'smooth'], ['setPreviewQuality', 'auto', 'previewQuality', 'auto'],
    ['setHoverHighlightMode', 'delete', 'hoverHighlightMode', 'delete'],
  ];
  for (const [setter, value, field, expected] of kept) {
    const fresh = createEditorStore();
    fresh.getState()[setter](value);
    assert.equal(fresh.getState()[field], expected, `${setter}(${value})`);
  }
  assert.deepEqual(SCENE_THEME_IDS.map(sceneThemeId), SCENE_THEME_IDS);
  api().setSceneTheme('night');
  assert.equal(api().sceneTheme, 'night');
  api().setSceneTheme('neon');
  assert.equal(api().sceneTheme, 'studio', 'an unknown theme is the first');
  api().setPanorama({ url: 'asset://p.jpg', opacity: 4 });
  assert.deepEqual([api().scenePanorama.enabled, api().scenePanorama.opacity], [false, 1], 'a patch keeps the current switch');
  api().setPanorama({ enabled: true });
  assert.equal(api().scenePanorama.url, 'asset://p.jpg');
});

test('pause, export and walk-through flags', () => {
  const editor = createEditorStore();
  const api = () => editor.getState();
  api().setRenderPaused(true);
  api().setExporting(true);
  api().setWalkthroughSuspended(true);
  api().setWalkthroughMode(true);
  assert.deepEqual([api().renderPaused, api().isExporting, api().walkthroughMode, api().walkthroughSuspended], [true, true, true, false]);
  api().setWalkthroughSuspended(true);
  api().setWalkthroughMode(false);
  assert.deepEqual([api().walkthroughMode, api().walkthroughSuspended], [false, false]);
  api().bumpGeometryRevision();
  api().setWebgpuMaxTextureDimension2D(-3);
  assert.deepEqual([api().geometryRevision, api().webgpuMaxTextureDimension2D], [1, null]);
});
