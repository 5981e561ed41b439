// Frame capture in the built editor: a cropped standard capture is exactly the crop's region of
// the whole frame, and the photo asks for the framing rectangle as fractions of the canvas; with
// "draw" in the "disable" parameter the view draws from timers, without animation frames.
// Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, useBrowserRig, WAIT_LIMIT_MS } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab } from './editor-page.mjs';
import { FRAME_ALLOWANCE } from '../src/app/view/frame-pacing.js';

const rig = useBrowserRig();

// Captures in the page and answers the RGBA bytes of the PNG (a typed array: as a plain array
// a frame's millions of numbers take the test's channel half a minute to carry).
const captureRGBA = (frame, detail) => frame.evaluate((request) => new Promise((resolve) => {
  window.addEventListener('camera-controls:thumbnail-ready', async (event) => {
    const bitmap = await createImageBitmap(event.detail.blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    resolve({ w: bitmap.width, h: bitmap.height, data: new Uint8Array(ctx.getImageData(0, 0, bitmap.width, bitmap.height).data.buffer) });
  }, { once: true });
  window.addEventListener('camera-controls:thumbnail-error', (event) => resolve({ error: event.detail.message }), { once: true });
  window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: request }));
}), detail);

// Mean absolute channel difference between `part` and the region of `whole` at (x0, y0).
function regionDifference(whole, part, x0, y0) {
  let sum = 0;
  for (let y = 0; y < part.h; y += 1) {
    for (let x = 0; x < part.w; x += 1) {
      for (let c = 0; c < 3; c += 1) sum += Math.abs(part.data[(y * part.w + x) * 4 + c] - whole.data[((y + y0) * whole.w + x + x0) * 4 + c]);
    }
  }
  return sum / (part.w * part.h * 3);
}

describe('frame capture', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a cropped capture equals the crop\'s region of the whole frame', async () => {
    const { context, frame, errors } = await openEditor(rig);
    await frame.evaluate(() => window.__editorProbe.setCamera([-7, 6, -9], [0, 1, 0]));
    const crop = { x: 0.25, y: 0.2, width: 0.5, height: 0.5 };
    for (const [name, extra, tolerance] of [['sharp', { sharpRender: true }, 1], ['post-processed', {}, 4]]) {
      const whole = await captureRGBA(frame, { standardSize: { w: 400, h: 300 }, ...extra });
      const part = await captureRGBA(frame, { standardSize: { w: 200, h: 150 }, standardCropRegion: crop, ...extra });
      assert.deepEqual([whole.w, whole.h, part.w, part.h], [400, 300, 200, 150], name);
      const same = regionDifference(whole, part, 100, 60);
      const shifted = regionDifference(whole, part, 130, 60);
      assert.ok(same < tolerance, `${name}: the crop's region differs by ${same}`);
      assert.ok(shifted > same + 5, `${name}: a shifted region must differ (${shifted} vs ${same})`);
    }
    // A crop of the whole frame, or a meaningless one, is the whole frame.
    const full = await captureRGBA(frame, { standardSize: { w: 200, h: 150 }, sharpRender: true });
    for (const region of [{ x: 0, y: 0, width: 1, height: 1 }, { x: 0, y: 0, width: 0, height: 1 }, { x: 'a', y: 0, width: 1, height: 1 }]) {
      const same = await captureRGBA(frame, { standardSize: { w: 200, h: 150 }, sharpRender: true, standardCropRegion: region });
      assert.ok(regionDifference(full, same, 0, 0) < 1, JSON.stringify(region));
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an area capture is its crop of the view, as a viewport capture shows it', async () => {
    const { context, frame, errors } = await openEditor(rig);
    await frame.evaluate(() => window.__editorProbe.setCamera([-7, 6, -9], [0, 1, 0]));
    const crop = { x: 0.3, y: 0.25, width: 0.4, height: 0.5 };
    for (const [name, extra, tolerance] of [['sharp', { sharpRender: true }, 1], ['post-processed', {}, 4]]) {
      const view = await captureRGBA(frame, { captureMode: 'viewport', ...extra });
      const area = await captureRGBA(frame, { captureMode: 'area', cropRegion: crop, standardSize: { w: 1920, h: 1080 }, ...extra });
      const [x0, y0] = [Math.round(crop.x * view.w), Math.round(crop.y * view.h)];
      const size = [Math.round((crop.x + crop.width) * view.w) - x0, Math.round((crop.y + crop.height) * view.h) - y0];
      assert.deepEqual([area.w, area.h], size, name);
      const same = regionDifference(view, area, x0, y0);
      const shifted = regionDifference(view, area, x0 + Math.round(view.w / 10), y0);
      assert.ok(same < tolerance, `${name}: the area differs from its region of the view by ${same}`);
      assert.ok(shifted > same + 5, `${name}: a shifted region must differ (${shifted} vs ${same})`);
    }
    const none = await captureRGBA(frame, { captureMode: 'area', cropRegion: { x: 0, y: 0, width: 0, height: 0.5 } });
    assert.equal(none.error, '截图区域无效');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a photo asks for the framing rectangle as fractions of the canvas', async () => {
    const bridge = new BridgeStub();
    bridge.handle('save_3d_captures_to_history', (args) => args.captures.map((c, n) => ({ id: `c${n}`, fileName: c.fileName, filePath: `/out/${c.fileName}`, path: `/out/${c.fileName}`, mime: 'image/png', name: c.fileName, size: 1 })));
    const { context, frame } = await openEditor(rig, { bridge });
    await frame.evaluate(() => {
      window.__photoRequests = [];
      window.addEventListener('camera-controls:generate-thumbnail', (e) => window.__photoRequests.push(e.detail));
    });
    await openTab(frame, 'roam');
    await frame.click('[data-choice="photo-aspect"] [data-value="1:1"]');
    // The smaller size: the framing's fractions are what is tested.
    await frame.click('[data-choice="photo-resolution"] [data-value="1080p"]');
    await frame.locator('canvas').press('F8');
    await frame.waitForFunction(() => /成功/.test(document.querySelector('[data-panel="roam"] .dock-status').textContent));
    const [request] = await frame.evaluate(() => window.__photoRequests);
    const canvas = await frame.locator('canvas').boundingBox();
    const crop = request.standardCropRegion;
    assert.deepEqual(Object.keys(crop).sort(), ['height', 'width', 'x', 'y']);
    // A square at 82 % of the shorter side, centred.
    const side = 0.82 * Math.min(canvas.width, canvas.height);
    const expected = { x: (canvas.width - side) / 2 / canvas.width, y: (canvas.height - side) / 2 / canvas.height, width: side / canvas.width, height: side / canvas.height };
    for (const k of Object.keys(expected)) assert.ok(Math.abs(crop[k] - expected[k]) < 1e-3, `${k}: ${crop[k]} vs ${expected[k]}`);
    await context.close();
  });

  test('with "draw" disabled the view draws from timers, without animation frames', async () => {
    // Animation frames in the editor's frame wait in a queue until the test lets them run. The
    // frame's first document may be the initial blank one whose window the editor's document then
    // keeps, so the address is read when a frame is asked for.
    const holdFrames = () => {
      const own = window.requestAnimationFrame.bind(window);
      window.__heldFrames = [];
      window.requestAnimationFrame = (callback) => (/AIModel2/.test(window.location.pathname) ? window.__heldFrames.push(callback) : own(callback));
    };
    const { context, frame } = await openEditor(rig, { prepare: (c) => c.addInitScript(holdFrames) });
    const frames = () => frame.evaluate(() => window.__editorProbe.renderer().render.frame);
    // Playwright polls on animation frames by default.
    const poll = { polling: 50 };
    // Runs the animation frames held so far and answers how many renders they made. Other loops of
    // the page ask for frames all the time, so the queue is seldom empty.
    const drawnInHeldFrames = () => frame.evaluate(() => {
      const renderer = window.__editorProbe.renderer();
      const before = renderer.render.frame;
      for (const callback of window.__heldFrames.splice(0)) callback(performance.now());
      return renderer.render.frame - before;
    });
    // Polls until `done(drawn)`; the rig's ceiling only catches a hang.
    const until = async (done, what) => {
      for (const end = Date.now() + WAIT_LIMIT_MS; !done(await drawnInHeldFrames());) {
        assert.ok(Date.now() < end, what);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    };
    await until((drawn) => drawn === 0, 'the view has nothing left to draw');
    // A request is drawn in an animation frame, whatever direct draws a resize makes meanwhile.
    await frame.evaluate(() => window.__editorProbe.requestFrame());
    await until((drawn) => drawn > 0, 'the request is drawn in an animation frame');

    const url = new URL(frame.url());
    url.searchParams.set('disable', 'draw');
    await frame.goto(url.toString());
    await frame.waitForFunction(() => document.documentElement.dataset.viewReady === 'true', null, poll);
    await frame.waitForFunction(() => window.__editorProbe.renderer().render.frame > 0, null, poll);
    const idle = await frames();
    await frame.waitForTimeout(300);
    assert.equal(await frames(), idle, 'no frames while nothing changes');
    await frame.evaluate(() => window.__editorProbe.setCamera([5, 8, 5], [0, 0, 0]));
    await frame.waitForFunction((n) => window.__editorProbe.renderer().render.frame > n, idle, poll);
    // A moving camera keeps drawing, at most 50 frames a second (however slow the machine is): the
    // pacer's allowance of frames held, then one every 20 ms, and one for the clock's grain.
    await frame.evaluate(() => window.__editorProbe.setMoving(true));
    await frame.evaluate(() => window.__editorProbe.requestFrame());
    // The count and the time are read together in the page: a round trip to the test, slow
    // under load, would leave frames out of the time.
    const sample = () => frame.evaluate(() => ({ frame: window.__editorProbe.renderer().render.frame, at: performance.now() }));
    const from = await sample();
    await frame.waitForFunction((n) => window.__editorProbe.renderer().render.frame >= n + 20, from.frame, poll);
    const to = await sample();
    const drawn = to.frame - from.frame;
    const seconds = (to.at - from.at) / 1000;
    await frame.evaluate(() => window.__editorProbe.setMoving(false));
    assert.ok(drawn <= 50 * seconds + FRAME_ALLOWANCE + 1, `${drawn} frames in ${seconds} s`);
    await context.close();
  });
});
