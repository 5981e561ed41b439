// Textured wall faces in the built editor, lit per pixel: an uploaded texture from the asset
// store shows on a wall, a normal map shades a face unevenly as strongly as "凹凸强度" says,
// roughness changes the sun's highlight, and with textures off the clay view comes back (the
// toolbar's "贴图" toggle, kept across a reload). Paint previews of an upper storey's walls are
// drawn on that storey.
// Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, captureFrame, openTab, pagePoint, walledScene, useEditorPage } from './editor-page.mjs';
import { THEME } from '../src/app/scene/scene-meshes.js';
import { colours, storeUploads } from './surface-pictures.mjs';

const rig = useBrowserRig();
const open = useEditorPage(rig);
const SURFACE = 'wall-texture:wall_0000000000000001:interior';
const USER_LIBRARY = 'tarvik2:user-material-library:v1';

const probe = (frame, name, ...args) => frame.evaluate(([n, a]) => window.__editorProbe[n](...a), [name, args]);

// The walled room with a second storey standing on it, holding one wall with the given slots.
function upperStoreyScene(slots) {
  const upper = 'level_0000000000000002';
  const scene = walledScene((s) => {
    const building = Object.values(s.nodes).find((n) => n.type === 'building');
    s.nodes[upper] = { object: 'node', id: upper, type: 'level', parentId: building.id, children: [], level: 1, height: 3 };
    building.children.push(upper);
    const wall = { object: 'node', id: 'wall_0000000000000009', type: 'wall', parentId: upper, children: [], start: [-4, -3], end: [4, -3], thickness: 0.3, height: 3 };
    if (slots) wall.slots = slots;
    s.nodes[wall.id] = wall;
    s.nodes[upper].children.push(wall.id);
  });
  return { upper, scene };
}

// The brightest pixel (sum of channels) within `r` pixels of the canvas centre.
const peakAtCentre = (frame, r) => frame.evaluate((radius) => {
  const { width, height, pixels } = window.__editorProbe.readPixels();
  let best = 0;
  for (let y = (height >> 1) - radius; y <= (height >> 1) + radius; y += 1) {
    for (let x = (width >> 1) - radius; x <= (width >> 1) + radius; x += 1) {
      const i = (y * width + x) * 4;
      best = Math.max(best, pixels[i] + pixels[i + 1] + pixels[i + 2]);
    }
  }
  return best;
}, r);

const luminance = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
const variance = (xs) => {
  const mean = xs.reduce((s, x) => s + x, 0) / xs.length;
  return xs.reduce((s, x) => s + (x - mean) ** 2, 0) / xs.length;
};
const gap = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

// A range input moved as a user would.
const setRange = (locator, value) => locator.evaluate((el, v) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, String(v));
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
}, value);

// Points across the −z wall's interior face at the middle of a row of 8 px squares (1 m
// repeat: 12.5 cm squares), one per square.
const ACROSS = Array.from({ length: 16 }, (_, k) => [-1 + 0.0625 + 0.125 * k, 1.5625, -2.85]);

const userTexture = (address) => ({
  id: 'user-material-checker', label: 'checker', category: 'wallpaper', source: 'mine', previewThumbnailUrl: address,
  preset: { maps: { albedoMap: address }, mapProperties: { color: '#ffffff', roughness: 0.55, metalness: 0, repeatX: 1, repeatY: 1, rotation: 0, offsetX: 0, offsetY: 0, flipY: true } },
});

describe('textured wall faces', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('an uploaded texture shows on a wall face; with textures off the wall is clay again', async () => {
    const address = 'asset://checker_0001';
    const { frame, errors } = await open({ storage: { [USER_LIBRARY]: [userTexture(address)] } });
    await probe(frame, 'setCamera', [0, 1.5, 0], [0, 1.5, -3]);
    const clay = await colours(frame, ACROSS);
    for (const c of clay) assert.ok(gap(c, [c[0], c[0], c[0]]) < 25, `clay is a warm white: ${c}`);

    // Uploaded, then painted on the wall's inner face.
    await storeUploads(frame, { [address]: 'checker' });
    await probe(frame, 'setScene', walledScene((s, ids) => { s.nodes[ids[0]].slots = { interior: 'library:user-material-checker' }; }));
    await frame.waitForFunction((name) => window.__editorProbe.texture(name)?.width === 64, SURFACE);
    const shading = await probe(frame, 'shading', SURFACE);
    assert.equal(shading.type, 'MeshStandardMaterial');
    assert.deepEqual(shading.maps, ['map']);
    assert.equal(shading.roughness, 0.55);
    const shown = await colours(frame, ACROSS);
    const green = shown.filter(([r, g, b]) => g > r + 40 && g > b + 20).length;
    const blue = shown.filter(([r, g, b]) => b > r + 40 && b > g + 20).length;
    assert.ok(green >= 6 && blue >= 6, `green and blue squares across the face: ${JSON.stringify(shown.map((c) => c.map(Math.round)))}`);
    // Neighbouring squares alternate.
    for (let k = 1; k < shown.length; k += 1) assert.ok(gap(shown[k], shown[k - 1]) > 40, `squares ${k - 1} and ${k} differ`);

    await probe(frame, 'setTextures', false);
    await frame.waitForFunction((name) => window.__editorProbe.object(name) === null, SURFACE);
    const off = await colours(frame, ACROSS);
    off.forEach((c, k) => assert.ok(gap(c, clay[k]) <= 2, `clay again at ${k}: ${c} vs ${clay[k]}`));

    // And back, from the same upload.
    await probe(frame, 'setTextures', true);
    await frame.waitForFunction((name) => window.__editorProbe.texture(name)?.width === 64, SURFACE);
    const again = await colours(frame, ACROSS);
    again.forEach((c, k) => assert.ok(gap(c, shown[k]) <= 2, `the same texture at ${k}`));
    assert.deepEqual(errors, []);
  });

  test('a normal map shades a face as strongly as the bump strength says; roughness sharpens the highlight', async () => {
    const grey = 'asset://grey_0001';
    const ridges = 'asset://ridges_0001';
    const { frame, errors } = await open();
    await storeUploads(frame, { [grey]: '#9a9a9a', [ridges]: 'ridges' });
    const material = {
      name: 'Ridged plaster',
      material: { preset: 'custom', pbr: { maps: { albedoMap: grey, normalMap: ridges }, mapProperties: { color: '#ffffff', roughness: 0.9, metalness: 0 } } },
    };
    await probe(frame, 'setScene', { ...walledScene((s, ids) => { s.nodes[ids[0]].slots = { interior: 'scene:mat_ridged' }; }), materials: { mat_ridged: material } });
    await probe(frame, 'setCamera', [0, 1.5, 0], [0, 1.5, -3]);
    await frame.waitForFunction((name) => window.__editorProbe.shading(name)?.maps.length === 2, SURFACE);
    assert.deepEqual((await probe(frame, 'shading', SURFACE)).maps, ['map', 'normalMap']);
    const ridged = (await colours(frame, ACROSS)).map(luminance);
    for (let k = 1; k < ridged.length; k += 1) assert.ok(Math.abs(ridged[k] - ridged[k - 1]) > 15, `stripes ${k - 1} and ${k}: ${ridged.map(Math.round)}`);

    // "凹凸强度" 0 sets both normal scales: the face is even again.
    await probe(frame, 'editWallSurface', 'wall_0000000000000001', 'interior');
    const panel = frame.locator('[data-panel="wall-material"]');
    await setRange(panel.locator('[data-control="bump"]'), 0);
    await frame.waitForFunction((name) => window.__editorProbe.shading(name)?.normalScale.every((x) => x === 0), SURFACE);
    const flat = (await colours(frame, ACROSS)).map(luminance);
    assert.ok(variance(ridged) > 20 * Math.max(1, variance(flat)), `ridged ${variance(ridged)} vs flat ${variance(flat)}`);

    // Seen from where the wall mirrors the sun (azimuth 45°, elevation 55°): a smooth finish
    // shows a bright highlight, a rough one none.
    const sun = [Math.cos(55 * Math.PI / 180) * Math.cos(Math.PI / 4), Math.sin(55 * Math.PI / 180), Math.cos(55 * Math.PI / 180) * Math.sin(Math.PI / 4)];
    const spot = [0, 1.5, -2.85];
    await probe(frame, 'setCamera', [spot[0] - 1.2 * sun[0], spot[1] - 1.2 * sun[1], spot[2] + 1.2 * sun[2]], spot);
    const rough = await peakAtCentre(frame, 12);
    await setRange(panel.locator('[data-control="roughness"]'), 0.2);
    await frame.waitForFunction((name) => window.__editorProbe.shading(name)?.roughness === 0.2, SURFACE);
    const smooth = await peakAtCentre(frame, 12);
    assert.ok(smooth > rough + 120, `highlight: rough ${rough}, smooth ${smooth}`);
    assert.equal(Object.keys(await probe(frame, 'materials')).length, 1, 'the surface\'s own material changed in place');
    assert.deepEqual(errors, []);
  });

  test('an upload in the clay\'s own colour differs from the clay by the surroundings\' light alone, in the view and in a sharp capture', async () => {
    const plain = 'asset://plain_0001';
    const { frame, errors } = await open();
    const face = [0, 1.5, -2.85];
    await probe(frame, 'setCamera', [0, 1.5, 0], face);
    const sharp = { captureMode: 'standard', standardSize: { w: 320, h: 180 }, sharpRender: true };
    const clayView = await probe(frame, 'pixelAt', face);
    const clayShot = (await captureFrame(frame, sharp)).centre;

    await storeUploads(frame, { [plain]: THEME.wall });
    const material = { name: 'Plain', material: { preset: 'custom', pbr: { maps: { albedoMap: plain }, mapProperties: { color: '#ffffff', roughness: 1, metalness: 0 } } } };
    await probe(frame, 'setScene', { ...walledScene((s, ids) => { s.nodes[ids[0]].slots = { interior: 'scene:mat_plain' }; }), materials: { mat_plain: material } });
    await frame.waitForFunction((name) => window.__editorProbe.texture(name)?.width === 64, SURFACE);
    const view = await probe(frame, 'pixelAt', face);
    const shot = (await captureFrame(frame, sharp)).centre;
    // Filmic at the theme's exposure both ways: the surroundings' light, which clay does not
    // take, lifts the textured face by the same amount in the view and in the capture.
    const lift = (a, b) => a.slice(0, 3).map((x, i) => x - b[i]);
    assert.ok(lift(view, clayView).every((d) => d >= -2), `view: textured ${view} vs clay ${clayView}`);
    assert.ok(gap(lift(view, clayView), lift(shot, clayShot)) <= 4, `view ${view} vs ${clayView}, capture ${shot} vs ${clayShot}`);
    assert.deepEqual(errors, []);
  });

  test('the toolbar\'s textures toggle shows the clay view, and a reload keeps it off', async () => {
    const brick = walledScene((s, ids) => { s.nodes[ids[0]].slots = { interior: 'library:flooring-rusticbrick' }; });
    const { frame, errors } = await open({ language: 'en', scene: brick });
    const name = 'wall-texture:wall_0000000000000001:interior';
    const toggle = frame.locator('[data-action="textures"]');
    const look = () => probe(frame, 'setCamera', [0, 1.5, 0], [0, 1.5, -3]);
    assert.equal(await toggle.textContent(), 'Textures');
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    await look();
    await frame.waitForFunction((n) => window.__editorProbe.texture(n)?.width > 0, name);
    const textured = await colours(frame, ACROSS);

    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    await frame.waitForFunction((n) => window.__editorProbe.object(n) === null, name);
    // Clay: the brick's flat colour over the whole face, where the texture varied.
    const clay = await colours(frame, ACROSS);
    for (const c of clay) assert.ok(gap(c, clay[0]) <= 3, `one flat colour: ${c} vs ${clay[0]}`);
    assert.ok(textured.some((c) => gap(c, textured[0]) > 12), `the brick texture varies: ${JSON.stringify(textured.map((c) => c.map(Math.round)))}`);
    const saved = JSON.parse(await frame.evaluate(() => localStorage.getItem('viewer-preferences')));
    assert.deepEqual([saved.textures, saved.metricNotation, saved.unit], [false, undefined, undefined], 'the forced notation and a guessed unit are not saved');

    await Promise.all([frame.waitForNavigation(), frame.evaluate(() => setTimeout(() => location.reload(), 0))]);
    await frame.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false', 'still off after a reload');
    await look();
    const reloaded = await colours(frame, ACROSS);
    reloaded.forEach((c, k) => assert.ok(gap(c, clay[k]) <= 2, `clay after the reload at ${k}: ${c} vs ${clay[k]}`));
    assert.equal(await probe(frame, 'object', name), null);

    await toggle.click();
    await frame.waitForFunction((n) => window.__editorProbe.texture(n)?.width > 0, name);
    assert.equal(JSON.parse(await frame.evaluate(() => localStorage.getItem('viewer-preferences'))).textures, true);
    assert.deepEqual(errors, []);
  });

  test('a stored textures flag that is not a flag opens with textures on; the other preferences load', async () => {
    const brick = walledScene((s, ids) => { s.nodes[ids[0]].slots = { interior: 'library:flooring-rusticbrick' }; });
    const stored = { textures: 'off', edges: 'strong', sceneTheme: 'neon', metricNotation: 'meters', unit: 'imperial', projectPreferences: { 'local-editor': { showGrid: false } } };
    const { frame } = await open({ scene: brick, storage: { 'viewer-preferences': stored } });
    assert.equal(await frame.locator('[data-action="textures"]').getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await frame.evaluate(() => window.__editorProbe.view()),
      { metricNotation: 'millimeters', unit: 'imperial', projectId: 'local-editor', showGrid: false, showGuides: true, edges: 'strong', sceneTheme: 'studio' });
    await frame.waitForFunction(() => window.__editorProbe.texture('wall-texture:wall_0000000000000001:interior')?.width > 0);
  });

  test('an upper storey\'s textured faces are drawn on its walls, and go with it', async () => {
    const { upper, scene } = upperStoreyScene({ interior: 'library:flooring-rusticbrick' });
    const { frame, errors } = await open({ scene });
    const name = 'wall-texture:wall_0000000000000009:interior';
    await frame.waitForFunction((n) => window.__editorProbe.texture(n)?.width > 0, name);
    const levels = await probe(frame, 'levels');
    assert.equal(levels[upper].y, 2.5, 'the upper storey stands on the lower');
    const placed = await probe(frame, 'placed', name);
    assert.ok(Math.abs(placed.minY - levels[upper].y) < 1e-6 && Math.abs(placed.maxY - (levels[upper].y + 3)) < 1e-6, JSON.stringify(placed));
    assert.equal(placed.shown, true);

    await probe(frame, 'setLevelMode', 'exploded');
    await frame.waitForFunction((n) => window.__editorProbe.placed(n).minY > 3.5, name);
    assert.equal((await probe(frame, 'placed', name)).minY, (await probe(frame, 'levels'))[upper].y);
    // Only the ground storey shown: its textures go with it.
    await probe(frame, 'setLevelMode', 'solo');
    await frame.waitForFunction((n) => window.__editorProbe.placed(n).shown === false, name);
    assert.deepEqual(errors, []);
  });

  test('a paint preview over an upper storey\'s wall is drawn on that storey', async () => {
    const { upper, scene } = upperStoreyScene();
    const { page, frame, frameId, errors } = await open({ language: 'en', scene });
    const name = 'paint-preview:wall_0000000000000009:interior';
    await probe(frame, 'setCamera', [0, 4.5, 1], [0, 4.5, -3]);
    await openTab(frame, 'material-paint');
    await frame.locator('[data-material="preset-tomato"]').click();
    // Above the ground storey's walls (0 to 3 m): only the upper wall is there.
    const face = [0, 4.8, -2.85];
    const before = await probe(frame, 'pixelAt', face);
    const at = await pagePoint(page, frameId, frame, face);
    await page.mouse.move(at.x, at.y);
    await frame.waitForFunction((n) => window.__editorProbe.object(n) !== null, name);
    const levels = await probe(frame, 'levels');
    const placed = await probe(frame, 'placed', name);
    assert.ok(Math.abs(placed.minY - levels[upper].y) < 1e-6 && Math.abs(placed.maxY - (levels[upper].y + 3)) < 1e-6, JSON.stringify({ placed, levels }));
    const shown = await probe(frame, 'pixelAt', face);
    assert.ok(shown[0] > shown[2] + 40 && gap(shown, before) > 40, `tomato on the upper wall: ${before} → ${shown}`);

    // Exploded, the preview goes with its storey.
    await probe(frame, 'setLevelMode', 'exploded');
    await frame.waitForFunction((n) => window.__editorProbe.placed(n)?.minY > 3.5, name);
    assert.equal((await probe(frame, 'placed', name)).minY, (await probe(frame, 'levels'))[upper].y);
    assert.deepEqual(errors, []);
  });
});
