// The quick film's frames in Debian's chromium: a frame drawn off screen at the film's size is the
// picture the view draws on screen from the same lens (tone mapping, output encoding, the plain
// backdrop, the clay and the standard materials alike), top side up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { openSourcePage, THREE_IMPORTS } from './source-page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const rig = useBrowserRig({ tools: { AIModel2: path.resolve(here, '..') } });
const openPage = () => openSourcePage(rig, { imports: THREE_IMPORTS });

test('a film frame is the picture the view draws from the same lens, top side up', async () => {
  const { page, context, errors } = await openPage();
  const result = await page.evaluate(async () => {
    const THREE = await import('three');
    const { createFilmFrames } = await import('/AIModel2/src/app/capture/film-frames.js');
    const { createClayMaterial } = await import('/AIModel2/src/app/scene/clay-material.js');
    // An odd size, as a 4:3 film has.
    const [w, h] = [161, 91];
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    document.body.append(canvas);
    const renderer = new THREE.WebGLRenderer({ canvas, antialias: false });
    renderer.setPixelRatio(1);
    renderer.setSize(w, h, false);
    renderer.toneMapping = THREE.ACESFilmicToneMapping;
    renderer.toneMappingExposure = 1.3;
    const scene = new THREE.Scene();
    scene.background = new THREE.Color('#c9d3de');
    scene.add(new THREE.HemisphereLight('#ffffff', '#445566', 1.2));
    const sun = new THREE.DirectionalLight('#fff4e0', 2);
    sun.position.set(3, 5, 4);
    scene.add(sun);
    // A clay wall below, a red standard box above the middle.
    const wall = new THREE.Mesh(new THREE.BoxGeometry(6, 1, 0.2), createClayMaterial({ color: '#b0a89a', vertexColors: false }));
    wall.position.set(0, -0.9, 0);
    const box = new THREE.Mesh(new THREE.BoxGeometry(1, 0.6, 0.6), new THREE.MeshStandardMaterial({ color: '#d02020', roughness: 0.6 }));
    box.position.set(0, 0.9, 0);
    box.rotation.set(0.3, 0.5, 0);
    scene.add(wall, box);
    const camera = new THREE.PerspectiveCamera(60, w / h, 0.1, 100);
    camera.position.set(0, 0.3, 4);
    camera.lookAt(0, 0, 0);
    camera.updateMatrixWorld();

    // On screen, read in the same task (rows bottom-up).
    renderer.setRenderTarget(null);
    renderer.render(scene, camera);
    const gl = renderer.getContext();
    const screen = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, screen);

    const film = createFilmFrames({ renderer, scene, width: w, height: h });
    const shot = film.shoot(camera);
    const again = film.shoot(camera);
    film.dispose();
    let most = 0;
    let redRows = [];
    for (let y = 0; y < h; y += 1) {
      for (let x = 0; x < w; x += 1) {
        const f = (y * w + x) * 4;
        const s = ((h - 1 - y) * w + x) * 4;
        for (let c = 0; c < 4; c += 1) most = Math.max(most, Math.abs(shot[f + c] - screen[s + c]));
        if (shot[f] > 120 && shot[f + 1] < 80) redRows.push(y);
      }
    }
    const at = (x, y) => [...shot.subarray((y * w + x) * 4, (y * w + x) * 4 + 4)];
    return {
      size: shot.length, most, same: again === shot, corner: at(0, 0), bottom: at(80, 62),
      redRows: redRows.length ? [Math.min(...redRows), Math.max(...redRows)] : null,
      stillOnScreen: renderer.getRenderTarget() === null,
    };
  });
  assert.equal(result.size, 161 * 91 * 4);
  // The same programs into the same kind of storage: the same bytes.
  assert.ok(result.most <= 1, `pixels differ by up to ${result.most}`);
  // The backdrop keeps its colour, as on screen (it is not tone mapped there).
  assert.deepEqual(result.corner, [0xc9, 0xd3, 0xde, 255]);
  // The red box sits in the upper half of the frame, the clay wall at its foot.
  assert.ok(result.redRows && result.redRows[1] < 91 / 2, JSON.stringify(result.redRows));
  assert.notDeepEqual(result.bottom, result.corner, JSON.stringify(result));
  assert.equal(result.stillOnScreen, true);
  assert.deepEqual(errors, []);
  await context.close();
});
