// The editor's 3D view read back pixel by pixel: walls meet in mitred corners, bent walls are
// drawn along their arc, windows let the view through their glass and open in walk mode, and the
// view draws on demand.
// Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT as built, openEditor, openTab, stubPointerLock, walledScene } from './editor-page.mjs';
import { addWall, baseScene } from './scene-fixtures.mjs';
import * as THREE from 'three';
import { THEME } from '../src/app/scene/scene-meshes.js';

const rig = useBrowserRig();
const TOP = 'library:preset-tomato';
const FACE = 'library:preset-forest';

function geometryScene() {
  const scene = baseScene();
  const wall = (n, start, end, extra) => addWall(scene, `wall_${String(n).padStart(16, '0')}`, start, end, { thickness: 0.4, height: 2.5, ...extra });
  wall(1, [0, 0], [4, 0], { slots: { topSurface: TOP } });
  wall(2, [0, 0], [0, 3], { slots: { topSurface: TOP } });
  wall(3, [-9, 0], [-3, 0], { curveOffset: 1.5, slots: { topSurface: TOP } });
  wall(4, [-3, 5], [3, 5], { slots: { interior: FACE } });
  const window = {
    object: 'node', id: 'window_0000000000000001', type: 'window', parentId: 'wall_0000000000000004',
    wallId: 'wall_0000000000000004', children: [], position: [3, 1.5, 0], width: 1.6, height: 1.2,
  };
  scene.nodes[window.id] = window;
  scene.nodes.wall_0000000000000004.children.push(window.id);
  const { levelId, ...stored } = scene;
  return stored;
}

// One wall on the ground with a floor plate beside it, lit by the default sun (azimuth 45°,
// elevation 55°): the wall's shadow falls towards −x and −z.
function sunScene() {
  const scene = baseScene();
  addWall(scene, 'wall_0000000000000001', [-3, 0], [3, 0], { thickness: 0.2, height: 2.5 });
  const slab = { object: 'node', id: 'slab_0000000000000001', type: 'slab', parentId: scene.levelId, children: [], polygon: [[4, -2], [8, -2], [8, 2], [4, 2]], elevation: 0.05 };
  scene.nodes[slab.id] = slab;
  scene.nodes[scene.levelId].children.push(slab.id);
  const { levelId, ...stored } = scene;
  return stored;
}

// What the view shows of an upward face of colour `hex` in the sun, or in the sun's shadow: diffuse
// light from the theme's lights, filmic tone mapping at the theme's exposure, then sRGB.
function upwardFace(hex, { shadowed = false } = {}) {
  const sunUp = Math.sin((55 * Math.PI) / 180);
  const [sun, fill] = THEME.lights.map((l) => l.intensity);
  const fillUp = 1 / Math.sqrt(3);
  // In shadow the shadow's intensity (0.75 for a light above 1) takes that share of the sun.
  const irradiance = THEME.ambient + THEME.hemisphere + fill * fillUp + sun * sunUp * (shadowed ? 0.25 : 1);
  const c = new THREE.Color(hex);
  const v = [c.r, c.g, c.b].map((x) => (x * irradiance) / Math.PI * (THEME.exposure / 0.6));
  const input = [[0.59719, 0.07600, 0.02840], [0.35458, 0.90834, 0.13383], [0.04823, 0.01566, 0.83777]];
  const output = [[1.60475, -0.10208, -0.00327], [-0.53108, 1.10813, -0.07276], [-0.07367, -0.00605, 1.07602]];
  const times = (m, x) => [0, 1, 2].map((row) => m[0][row] * x[0] + m[1][row] * x[1] + m[2][row] * x[2]);
  const fit = (x) => (x * (x + 0.0245786) - 0.000090537) / (x * (0.983729 * x + 0.432951) + 0.238081);
  const mapped = times(output, times(input, v).map(fit)).map((x) => Math.min(1, Math.max(0, x)));
  return mapped.map((x) => Math.round(255 * (x <= 0.0031308 ? x * 12.92 : 1.055 * x ** 0.41666 - 0.055)));
}

const near = (got, want, tolerance = 3) => got.slice(0, 3).every((x, i) => Math.abs(x - want[i]) <= tolerance);

const red = ([r, g]) => r - g > 40;
const green = ([r, g, b]) => g > r + 8 && g > b && r + g + b < 420;
const light = ([r, g, b]) => r + g + b > 450;

describe('building editor 3D view', { skip: !built && 'the editor is not built' }, () => {
  test('mitred corners, bent walls and a window, read back from the canvas', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: geometryScene() });
    const pixel = (p) => frame.evaluate((q) => window.__editorProbe.pixelAt(q), p);
    await frame.evaluate(() => window.__editorProbe.setCamera([-2.5, 30, 0.01], [-2.5, 0, 0]));
    const cases = [
      ['the outer corner of the L is filled by the mitre', [-0.17, 2.5, -0.17], red],
      ['the inner corner stays open', [0.3, 2.5, 0.3], (c) => !red(c)],
      ['the bent wall passes through its bulge', [-6, 2.5, -1.5], red],
      ['the bent wall is not on its chord', [-6, 2.5, 0], (c) => !red(c)],
      ['the bent wall reaches its ends', [-8.9, 2.5, -0.05], red],
    ];
    for (const [name, point, ok] of cases) {
      const colour = await pixel(point);
      assert.ok(ok(colour), `${name}: ${colour}`);
    }
    // In front of the window wall, at the window's height.
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 1.5, 9], [0, 1.5, 5]));
    const through = await pixel([0.3, 1.7, 5]);
    assert.ok(light(through) && !green(through), `the view goes through the glass: ${through}`);
    const beside = await pixel([-1.6, 1.5, 5.2]);
    assert.ok(green(beside), `the wall face beside the window: ${beside}`);
    const frameMember = await pixel([0, 0.93, 5]);
    assert.ok(light(frameMember) && !green(frameMember), `the window's frame: ${frameMember}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('ground and floor plate in the sun and in a wall\'s shadow, tone mapped as the theme says', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: sunScene() });
    const pixel = (p) => frame.evaluate((q) => window.__editorProbe.pixelAt(q), p);
    await frame.evaluate(() => window.__editorProbe.setCamera([2, 22, 0.01], [2, 0, 0]));
    const cases = [
      ['sunlit ground in front of the wall', [0, -0.01, 1.2], upwardFace(THEME.ground)],
      ['ground in the wall\'s shadow', [0, -0.01, -0.7], upwardFace(THEME.ground, { shadowed: true })],
      ['the floor plate in the sun', [6, 0.05, 0], upwardFace(THEME.floor)],
    ];
    for (const [name, point, want] of cases) {
      const got = await pixel(point);
      assert.ok(near(got, want), `${name}: ${got} (expected about ${want})`);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a theme chosen in the lighting settings recolours the background and the walls, and back', async () => {
    const { context, frame, errors } = await openEditor(rig);
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 1.5, 12], [0, 1.5, 0]));
    const sky = [0, 30, -100];
    const wall = [0, 1.5, 3.15];
    // Lights blend in over frames: read until two reads a little apart agree.
    const settled = async () => {
      let last = null;
      for (let i = 0; i < 40; i += 1) {
        const now = await frame.evaluate(async (points) => {
          await new Promise((r) => setTimeout(r, 150));
          return points.map((p) => window.__editorProbe.pixelAt(p));
        }, [sky, wall]);
        if (last && JSON.stringify(now) === JSON.stringify(last)) return now;
        last = now;
      }
      return last;
    };
    const sum = (c) => c[0] + c[1] + c[2];
    const [studioSky, studioWall] = await settled();
    assert.ok(near(studioSky, [0xfb, 0xfb, 0xfa], 2), `studio background: ${studioSky}`);
    await frame.locator('.view-toolbar button', { hasText: /光线设置|Lighting/ }).click();
    const chooser = frame.locator('select[data-field="scene-theme"]');
    assert.deepEqual(await chooser.locator('option').allTextContents(), ['工作室', '纸张', '日落', '阴天', '蓝图', '地中海', '暮色', '夜晚', '青翠']);
    await chooser.selectOption('night');
    const [nightSky, nightWall] = await settled();
    assert.ok(near(nightSky, [0x1f, 0x24, 0x33], 2), `night background: ${nightSky}`);
    assert.ok(sum(nightWall) < sum(studioWall) - 60, `the wall darkens at night: ${studioWall} → ${nightWall}`);
    assert.ok(nightWall[2] > nightWall[0], `and takes the night's blue tint: ${nightWall}`);
    await chooser.selectOption('studio');
    const [backSky, backWall] = await settled();
    assert.ok(near(backSky, studioSky, 1) && near(backWall, studioWall, 1), `studio again: ${backSky} ${backWall} (was ${studioSky} ${studioWall})`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  // Photos go through ambient occlusion, the sky gradient and FXAA; a sharp render skips them.
  test('a photo has the sky gradient behind the model, or nothing when transparent', async () => {
    const { context, frame } = await openEditor(rig);
    const corner = (detail) => frame.evaluate((request) => new Promise((resolve) => {
      window.addEventListener('camera-controls:thumbnail-ready', async (event) => {
        const bitmap = await createImageBitmap(event.detail.blob);
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const ctx = canvas.getContext('2d');
        ctx.drawImage(bitmap, 0, 0);
        resolve([...ctx.getImageData(4, 4, 1, 1).data]);
      }, { once: true });
      window.addEventListener('camera-controls:thumbnail-error', (event) => resolve(event.detail.message), { once: true });
      window.__editorProbe.setCamera([-7, 6, -9], [0, 1, 0]);
      window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: request }));
    }), detail);
    const size = { w: 320, h: 180 };
    const sky = await corner({ standardSize: size });
    assert.ok(Array.isArray(sky) && sky[2] > sky[0] + 10 && sky[3] === 255, `sky blue at the top: ${sky}`);
    const clear = await corner({ standardSize: size, transparent: true });
    assert.equal(clear[3], 0, `transparent: ${clear}`);
    const sharp = await corner({ standardSize: size, sharpRender: true });
    assert.ok(Math.abs(sharp[0] - sharp[2]) < 8, `a sharp render keeps the plain background: ${sharp}`);
    await context.close();
  });

  test('in walk mode a sliding window in reach opens on E and closes again, the scene untouched', async () => {
    const scene = walledScene((s, wallIds) => {
      const window = {
        object: 'node', id: 'window_0000000000000003', type: 'window', parentId: wallIds[0], wallId: wallIds[0], children: [],
        position: [4, 1.6, 0], width: 1.4, height: 1.2, windowType: 'sliding',
      };
      s.nodes[window.id] = window;
      s.nodes[wallIds[0]].children.push(window.id);
      const spawn = { object: 'node', id: 'spawn_0000000000000001', type: 'spawn', parentId: s.levelId, children: [], position: [0, 0, -1.4], rotation: 0 };
      s.nodes[spawn.id] = spawn;
      s.nodes[s.levelId].children.push(spawn.id);
    });
    const { context, frame, errors } = await openEditor(rig, { scene, prepare: (c) => c.addInitScript(stubPointerLock) });
    const nodesBefore = await frame.evaluate(() => window.__editorProbe.nodes());
    await openTab(frame, 'roam');
    await frame.locator('[data-action="walk"]').click();
    await frame.waitForFunction(() => window.__editorProbe.walk?.().target === 'window_0000000000000003');
    assert.match(await frame.locator('.walk-overlay .target').textContent(), /open window/);
    const shown = () => frame.evaluate(() => window.__editorProbe.walk().doors.window_0000000000000003 ?? 0);
    await frame.locator('canvas').press('e');
    await frame.waitForFunction(() => window.__editorProbe.walk().doors.window_0000000000000003 === 1);
    // The slid sash leaves the line of sight; the window stays the target, now to be closed.
    await frame.waitForFunction(() => /close window/.test(document.querySelector('.walk-overlay .target')?.textContent ?? ''));
    assert.equal(await frame.evaluate(() => window.__editorProbe.walk().target), 'window_0000000000000003');
    await frame.locator('canvas').press('e');
    await frame.waitForFunction(() => window.__editorProbe.walk().doors.window_0000000000000003 === 0);
    assert.equal(await shown(), 0);
    assert.deepEqual(await frame.evaluate(() => window.__editorProbe.nodes()), nodesBefore);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the view draws only when something changes', async () => {
    const { context, frame } = await openEditor(rig);
    const frames = () => frame.evaluate(() => window.__editorProbe.renderer().render.frame);
    await frame.waitForTimeout(300);
    const idle = await frames();
    await frame.waitForTimeout(600);
    assert.equal(await frames(), idle, 'no frames while nothing changes');
    await frame.evaluate(() => window.__editorProbe.requestFrame());
    await frame.waitForFunction((n) => window.__editorProbe.renderer().render.frame > n, idle);
    await context.close();
  });

  // A software renderer finishes everything queued before it answers a query, so one in a frame
  // stalls the page until the frame before has been drawn.
  test('an orbiting camera\'s frames ask the renderer nothing back', async () => {
    const { context, frame, errors } = await openEditor(rig);
    const frames = () => frame.evaluate(() => window.__editorProbe.renderer().render.frame);
    const orbit = async (steps) => {
      for (let k = 0; k < steps; k += 1) {
        const before = await frames();
        await frame.evaluate((a) => window.__editorProbe.setCamera([14 * Math.cos(a), 12, 14 * Math.sin(a)], [0, 0, 0]), k / 4);
        await frame.waitForFunction((n) => window.__editorProbe.renderer().render.frame > n, before);
      }
    };
    await frame.evaluate(() => window.__editorProbe.setMoving(true));
    // The first frames compile the programs and may change the pixel ratio.
    await orbit(8);
    await frame.evaluate(() => {
      const gl = document.querySelector('canvas').getContext('webgl2');
      const asked = window.__glAsked = {};
      for (const name of ['getError', 'getParameter', 'readPixels', 'finish', 'getUniformLocation', 'getAttribLocation',
        'getProgramParameter', 'getShaderParameter', 'getProgramInfoLog', 'getShaderInfoLog', 'checkFramebufferStatus',
        'getBufferSubData', 'clientWaitSync', 'getSyncParameter', 'getQueryParameter', 'getActiveUniform', 'getActiveAttrib',
        'getFramebufferAttachmentParameter', 'getRenderbufferParameter', 'getTexParameter', 'getVertexAttrib', 'getShaderPrecisionFormat']) {
        const own = gl[name].bind(gl);
        gl[name] = (...args) => {
          asked[name] = (asked[name] ?? 0) + 1;
          return own(...args);
        };
      }
    });
    await orbit(12);
    await frame.evaluate(() => window.__editorProbe.setMoving(false));
    assert.deepEqual(await frame.evaluate(() => window.__glAsked), {});
    assert.deepEqual(errors, []);
    await context.close();
  });
});
