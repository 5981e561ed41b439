// The view's themes as data, the first light's direction and the per-frame lighting blend.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  blendFactor, blendTowards, lightPosition, SCENE_THEME_IDS, SCENE_THEMES, sceneThemeById, shadowIntensityOf, themeLightTargets,
} from '../src/app/scene/scene-themes.js';
import { createEditorStore } from '../src/app/view/editor-store.js';

const HEX = /^#[0-9a-f]{6}$/;

test('every theme carries the full set of colours, lights and tints', () => {
  assert.deepEqual(SCENE_THEME_IDS, ['studio', 'paper', 'sunset', 'overcast', 'blueprint', 'mediterranean', 'twilight', 'night', 'verdant']);
  for (const t of SCENE_THEMES) {
    for (const key of ['background', 'sky', 'ground', 'hemisphereGround', 'wall', 'floor', 'ceiling', 'roof', 'glazing']) {
      assert.match(t[key], HEX, `${t.id}.${key}`);
    }
    assert.ok(['light', 'dark'].includes(t.appearance), t.id);
    assert.ok(t.lights.length >= 1 && t.lights.length <= 2, t.id);
    for (const l of t.lights) {
      assert.equal(l.position.length, 3);
      assert.ok(l.intensity > 0);
    }
    for (const key of ['ambient', 'hemisphere', 'exposure']) assert.ok(t[key] > 0, `${t.id}.${key}`);
    assert.ok(Object.isFrozen(t) && Object.isFrozen(t.lights));
  }
  assert.deepEqual(SCENE_THEMES.filter((t) => t.appearance === 'dark').map((t) => t.id), ['twilight', 'night']);
});

test('rows of the table come through exactly', () => {
  const studio = sceneThemeById('studio');
  assert.deepEqual(
    [studio.background, studio.sky, studio.ground, studio.ambient, studio.hemisphereGround, studio.hemisphere, studio.exposure],
    ['#fbfbfa', '#b6cfe7', '#e9e7e2', 0.15, '#aaa49a', 0.45, 0.9],
  );
  assert.deepEqual(studio.lights.map((l) => [[...l.position], l.intensity]), [[[10, 10, 10], 4], [[-10, 10, -10], 0.6]]);
  assert.deepEqual([studio.wall, studio.floor, studio.ceiling, studio.roof, studio.glazing], ['#e9e5db', '#d8d2c4', '#f1ede4', '#c4bba6', '#cdd8df']);
  const night = sceneThemeById('night');
  assert.deepEqual([night.background, night.ambient, night.wall, night.glazing], ['#1f2433', 0.25, '#aab3c6', '#aebbd0']);
  const overcast = sceneThemeById('overcast');
  assert.deepEqual(overcast.lights.map((l) => [[...l.position], l.intensity]), [[[12, 28, 10], 0.8]]);
  assert.equal(sceneThemeById('paper').exposure, 1);
});

test('an unknown theme id means the first theme', () => {
  for (const id of ['nope', '', undefined, null, 'Studio', 7]) assert.equal(sceneThemeById(id), SCENE_THEMES[0], String(id));
});

test('the first light stands 50 units away along the lighting direction', () => {
  const cases = [
    // azimuth, elevation → position
    [0, 0, [50, 0, 0]],
    [90, 0, [0, 0, 50]],
    [180, 0, [-50, 0, 0]],
    [-90, 0, [0, 0, -50]],
    [0, 90, [0, 50, 0]],
    [45, 55, [50 * Math.cos(55 * Math.PI / 180) * Math.SQRT1_2, 50 * Math.sin(55 * Math.PI / 180), 50 * Math.cos(55 * Math.PI / 180) * Math.SQRT1_2]],
  ];
  for (const [a, e, want] of cases) {
    const got = lightPosition(a, e);
    want.forEach((w, i) => assert.ok(Math.abs(got[i] - w) < 1e-9, `${a}/${e}[${i}]: ${got[i]} vs ${w}`));
    assert.ok(Math.abs(Math.hypot(...got) - 50) < 1e-9);
  }
});

test('changes blend in at four times the frame time, capped at 0.1 s a frame', () => {
  const cases = [
    // dt → factor
    [0, 0], [1 / 60, 4 / 60], [0.05, 0.2], [0.1, 0.4], [0.5, 0.4], [-1, 0],
  ];
  for (const [dt, k] of cases) assert.ok(Math.abs(blendFactor(dt) - k) < 1e-12, `dt ${dt}`);
  assert.ok(Math.abs(blendTowards(1, 2, 0.05) - 1.2) < 1e-12);
  assert.ok(Math.abs(blendTowards(2, 0, 0.25) - 1.2) < 1e-12);
  // Close enough is there, so blending ends.
  assert.equal(blendTowards(1.9995, 2, 0.016), 2);
  let v = 0;
  let frames = 0;
  while (v !== 1 && frames < 1000) { v = blendTowards(v, 1, 1 / 60); frames += 1; }
  assert.equal(v, 1);
  assert.ok(frames > 60 && frames < 200, `${frames} frames`);
});

test('light targets scale with the lighting intensity; shadows keep a quarter above full strength', () => {
  const t = themeLightTargets(sceneThemeById('studio'), 0.5);
  assert.deepEqual(t, { ambient: 0.075, hemisphere: 0.225, lights: [2, 0.3] });
  assert.deepEqual(themeLightTargets(sceneThemeById('overcast'), 2).lights, [1.6]);
  for (const [i, want] of [[0, 0], [0.4, 0.4], [1, 1], [1.01, 0.75], [4, 0.75]]) assert.equal(shadowIntensityOf(i), want);
});

test('the editor takes known theme ids, and an unknown one means the first', () => {
  const editor = createEditorStore();
  assert.equal(editor.getState().sceneTheme, 'studio');
  for (const bad of ['dusk', '', null, 3]) {
    editor.getState().setSceneTheme('night');
    assert.equal(editor.getState().sceneTheme, 'night');
    editor.getState().setSceneTheme(bad);
    assert.equal(editor.getState().sceneTheme, 'studio', String(bad));
  }
});
