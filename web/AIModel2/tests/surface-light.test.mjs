// The pure parts of surface light: the surroundings' picture and strength, which painted values
// count as textured, the floor, ceiling and roof triangles that draw them, and an item's clip.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ENVIRONMENT_HEIGHT, ENVIRONMENT_WIDTH, environmentIntensity, environmentPixels, environmentRow } from '../src/app/scene/environment.js';
import { SCENE_THEMES } from '../src/app/scene/scene-themes.js';
import { boxUvs, texturedPlateSurfaces, texturedRoofSurfaces } from '../src/app/surfaces/surface-geometry.js';
import { texturedPresets } from '../src/app/surfaces/surface-presets.js';
import { itemClip } from '../src/app/items/item-animation.js';
import { CATALOG_MATERIALS } from '../src/materials/library.js';

const close = (a, b, what) => a.forEach((x, i) => assert.ok(Math.abs(x - b[i]) < 1e-6, `${what}: ${a} vs ${b}`));

test('the surroundings: ground below the horizon, sky above, at the theme\'s strength', () => {
  // Worked by hand from v = (j + 0.5) / 32 × 2 − 1.
  const rows = [
    [0, [0.2511562, 0.2313281, 0.1982812]],
    [15, [0.3758437, 0.3461719, 0.2967187]],
    [16, [0.8921884, 0.8105686, 0.6726134]],
    [31, [0.4112338, 0.565719, 0.777549]],
  ];
  const pixels = environmentPixels();
  assert.ok(pixels instanceof Float32Array);
  assert.equal(pixels.length, 64 * 32 * 4);
  assert.deepEqual([ENVIRONMENT_WIDTH, ENVIRONMENT_HEIGHT], [64, 32]);
  for (const [j, want] of rows) {
    close(environmentRow(j), want, `row ${j}`);
    // Every pixel of the row, first and last, opaque.
    for (const i of [0, 63]) close([...pixels.subarray((j * 64 + i) * 4, (j * 64 + i) * 4 + 4)], [...want, 1], `row ${j} pixel ${i}`);
  }
  for (const theme of SCENE_THEMES) assert.equal(environmentIntensity(theme), theme.appearance === 'dark' ? 0.2 : 0.6, theme.id);
  assert.deepEqual(SCENE_THEMES.filter((t) => environmentIntensity(t) === 0.2).map((t) => t.id), ['twilight', 'night']);
});

const BRICK = CATALOG_MATERIALS.find((m) => m.id === 'flooring-rusticbrick');
const lookup = (id) => CATALOG_MATERIALS.find((m) => m.id === id);
const own = (maps) => ({ material: { preset: 'custom', pbr: { maps, mapProperties: {} } } });

test('which painted values draw maps', () => {
  const materials = { mat_1: { id: 'mat_1', name: 'Tiles', material: { pbr: { maps: { albedoMap: 'asset://t' }, mapProperties: { repeatX: 2 } } } }, mat_2: { id: 'mat_2', name: 'Plain', material: { properties: { color: '#123456' } } } };
  const presetOf = texturedPresets(materials, lookup);
  const cases = [
    ['a textured library material', { materialPreset: 'library:flooring-rusticbrick' }, BRICK.preset.maps.albedoMap],
    ['a plain library colour', { materialPreset: 'library:preset-white' }, null],
    ['a textured scene material', { materialPreset: 'scene:mat_1' }, 'asset://t'],
    ['a plain scene material', { materialPreset: 'scene:mat_2' }, null],
    ['an unknown reference', { materialPreset: 'library:gone' }, null],
    ['the node\'s own PBR material', own({ albedoMap: '/AIModel2/material/x.ktx2' }), '/AIModel2/material/x.ktx2'],
    ['an own material pointing outside', own({ albedoMap: 'https://elsewhere/x.png' }), null],
    ['nothing painted', null, null],
  ];
  for (const [what, value, albedo] of cases) assert.equal(presetOf(value)?.maps.albedoMap ?? null, albedo, what);
  assert.equal(presetOf({ materialPreset: 'scene:mat_1' }), presetOf({ materialPreset: 'scene:mat_1' }), 'one preset per reference');
});

test('floors draw their top, ceilings their underside, in plan metres; roofs per surface', () => {
  const square = [[0, 0], [2, 0], [2, 3], [0, 3]];
  const textured = { maps: { albedoMap: 'asset://t' } };
  const presetOf = (n) => (n.id === 'plain' ? null : textured);
  const slabs = texturedPlateSurfaces([{ id: 'slab_a', polygon: square, elevation: 0.2 }, { id: 'plain', polygon: square }], 'slab', { heightOf: () => 2.5, presetOf });
  assert.deepEqual(slabs.map((s) => s.key), ['slab_a:surface']);
  const ceilings = texturedPlateSurfaces([{ id: 'ceiling_a', polygon: square }], 'ceiling', { heightOf: () => 2.7, presetOf });
  for (const [surface, y, ny] of [[slabs[0], 0.2, 1], [ceilings[0], 2.7, -1]]) {
    const p = surface.geometry.getAttribute('position');
    const n = surface.geometry.getAttribute('normal');
    const uv = surface.geometry.getAttribute('uv');
    assert.equal(p.count, 6, 'two triangles of the plate\'s face only');
    for (let i = 0; i < p.count; i += 1) {
      assert.ok(Math.abs(p.getY(i) - y) < 1e-6 && Math.abs(n.getY(i) - ny) < 1e-6, `${surface.key} at ${y}`);
      assert.deepEqual([uv.getX(i), uv.getY(i)], [p.getX(i), p.getZ(i)]);
    }
  }
  // Box projection: upright faces along their wall, sloped ones from above.
  const uv = boxUvs(new Float32Array([1, 2, 3, 1, 4, 5, 1, 6, 7]), new Float32Array([1, 0, 0, 1, 0, 0, 1, 0, 0]));
  assert.deepEqual([...uv], [3, 2, 5, 4, 7, 6]);

  const roof = { id: 'roof_1', type: 'roof', position: [0, 3, 0], children: ['rseg_1'] };
  const segment = { id: 'rseg_1', type: 'roof-segment', parentId: 'roof_1', roofType: 'gable', width: 8, depth: 6 };
  const roofs = texturedRoofSurfaces([{ roof, segments: [segment] }], (s, role) => (role === 'edge' ? null : textured));
  assert.deepEqual(roofs.map((r) => r.key).sort(), ['rseg_1:top', 'rseg_1:wall']);
  assert.ok(roofs.every((r) => r.geometry.getAttribute('uv').count === r.geometry.getAttribute('position').count));
  assert.deepEqual(texturedRoofSurfaces([{ roof, segments: [segment] }], () => null), [], 'no textured surface costs no solid');
});

test('an item plays its "on" clip only while its toggle is on', () => {
  const fan = (value, def = false) => ({ interactive: { controls: [{ kind: 'toggle', default: def, ...(value === undefined ? {} : { value }) }], effects: [{ kind: 'animation', clips: { on: 'On' } }] } });
  const cases = [
    ['switched on', fan(true), 'On'],
    ['switched off', fan(false), null],
    ['never touched, off by default', fan(undefined), null],
    ['never touched, on by default', fan(undefined, true), 'On'],
    ['a lamp has no clip', { interactive: { controls: [{ kind: 'toggle', value: true }], effects: [{ kind: 'light' }] } }, null],
    ['no interactive part', {}, null],
  ];
  for (const [what, asset, want] of cases) assert.equal(itemClip(asset), want, what);
});
