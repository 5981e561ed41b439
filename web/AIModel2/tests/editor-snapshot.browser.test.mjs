// Snapshot mode in the built editor: entered from the view toolbar it shows the 3D view, its
// choices send their capture without a request id and the picture lands in the project's
// history; an area is dragged (not below 4 px) and resized by its handles; the marks are not in
// the picture; Esc gives back the view mode. Needs `npm run build`.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor } from './editor-page.mjs';

const rig = useBrowserRig();
const SHOTS = '/tmp/editorui-scratch';

const pngSize = (dataUrl) => {
  const bytes = Buffer.from(dataUrl.split(',')[1], 'base64');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
};

function historyBridge() {
  const bridge = new BridgeStub();
  bridge.handle('save_3d_captures_to_history', (args) => args.captures.map((c, n) => ({
    id: `c${n}`, fileName: c.fileName, filePath: `/out/p1/${c.fileName}`, path: `/out/p1/${c.fileName}`, mime: 'image/png', name: c.fileName, size: 1,
  })));
  return bridge;
}

// Every capture request the page sees, as sent.
const recordRequests = (frame) => frame.evaluate(() => {
  window.__requests = [];
  window.addEventListener('camera-controls:generate-thumbnail', (e) => window.__requests.push(JSON.parse(JSON.stringify(e.detail))), true);
});
const status = (frame) => frame.locator('.snapshot-status').textContent();
const rectOf = (frame, selector) => frame.locator(selector).evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height };
});
const near = (a, b, name) => {
  for (const k of Object.keys(b)) assert.ok(Math.abs(a[k] - b[k]) < 1e-3, `${name} ${k}: ${a[k]} vs ${b[k]}`);
};

async function takeAndWait(frame, bridge, saves) {
  await frame.click('[data-action="take-snapshot"]');
  await frame.waitForFunction(() => /快照已保存|失败|无效|不存在/.test(document.querySelector('.snapshot-status')?.textContent ?? ''));
  assert.equal(await status(frame), '快照已保存到生成历史（1 张）');
  const calls = bridge.callsTo('save_3d_captures_to_history');
  assert.equal(calls.length, saves);
  return calls.at(-1).args.captures[0];
}

describe('snapshot mode', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('standard and viewport snapshots reach the history; Esc gives back the view mode', async () => {
    const bridge = historyBridge();
    const { context, frame, errors } = await openEditor(rig, { bridge });
    await recordRequests(frame);
    // From the split view.
    // The second press once the first switch is shown: a press while it is drawn is a repeat.
    await frame.click('[data-action="view-mode"]');
    await frame.waitForFunction(() => document.querySelector('.editor').dataset.view === '2d' && !document.querySelector('[data-action="view-mode"][data-pressing]'));
    await frame.click('[data-action="view-mode"]');
    assert.equal(await frame.getAttribute('.editor', 'data-view'), 'split');
    await frame.click('[data-action="snapshot"]');
    assert.equal(await frame.getAttribute('.editor', 'data-view'), '3d');
    assert.equal(await frame.locator('[data-action="view-mode"]').isDisabled(), true);
    assert.deepEqual(await frame.locator('[data-snapshot-mode]').allTextContents(), ['标准', '视口', '区域']);

    // Standard: a centred 16:9 frame, captured as its part of the view at 1920 × 1080.
    const canvas = await rectOf(frame, 'canvas');
    const box = await rectOf(frame, '[data-snapshot-frame="standard"]');
    assert.ok(Math.abs(box.w / box.h - 16 / 9) < 0.01, JSON.stringify(box));
    assert.ok(Math.abs(box.x - canvas.x - (canvas.x + canvas.w - box.x - box.w)) < 1 && Math.abs(box.y - canvas.y - (canvas.y + canvas.h - box.y - box.h)) < 1, 'centred');
    assert.equal(await frame.locator('[data-snapshot-size]').textContent(), '1920 × 1080');
    let saved = await takeAndWait(frame, bridge, 1);
    assert.match(saved.fileName, /^3D截图-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.png$/);
    assert.deepEqual(pngSize(saved.dataUrl), [1920, 1080]);
    let [request] = await frame.evaluate(() => window.__requests);
    assert.equal('requestId' in request, false);
    assert.equal(request.captureMode, 'standard');
    assert.deepEqual(request.standardSize, { w: 1920, h: 1080 });
    near(request.standardCropRegion, { x: (box.x - canvas.x) / canvas.w, y: (box.y - canvas.y) / canvas.h, width: box.w / canvas.w, height: box.h / canvas.h }, 'crop');
    assert.equal(saved.cameraData.captureMode, 'standard');

    // Viewport: the view at the display's ratio (at most 1.5).
    await frame.click('[data-snapshot-mode="viewport"]');
    const dpr = await frame.evaluate(() => window.devicePixelRatio);
    const size = [Math.round(canvas.w * Math.min(dpr, 1.5)), Math.round(canvas.h * Math.min(dpr, 1.5))];
    assert.equal(await frame.locator('[data-snapshot-size]').textContent(), `${size[0]} × ${size[1]}`);
    saved = await takeAndWait(frame, bridge, 2);
    assert.deepEqual(pngSize(saved.dataUrl), size);
    request = (await frame.evaluate(() => window.__requests))[1];
    assert.equal('requestId' in request, false);
    assert.deepEqual([request.captureMode, request.standardSize], ['viewport', { w: size[0], h: size[1] }]);

    await frame.locator('canvas').press('Escape');
    assert.equal(await frame.locator('[data-snapshot-bar]').count(), 0);
    assert.equal(await frame.getAttribute('.editor', 'data-view'), 'split');
    assert.equal(await frame.locator('[data-action="view-mode"]').isDisabled(), false);
    // The button closes it as well.
    await frame.click('[data-action="snapshot"]');
    await frame.click('[data-action="close-snapshot"]');
    assert.equal(await frame.getAttribute('.editor', 'data-view'), 'split');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an area is dragged, not below 4 px, resized by its handles and is all the picture shows', async () => {
    const bridge = historyBridge();
    const { context, page, frame, frameId, errors } = await openEditor(rig, { bridge });
    await frame.evaluate(() => window.__editorProbe.setCamera([-7, 6, -9], [0, 1, 0]));
    await recordRequests(frame);
    await frame.click('[data-action="snapshot"]');
    await frame.click('[data-snapshot-mode="area"]');
    assert.equal(await frame.locator('[data-action="take-snapshot"]').isDisabled(), true);
    assert.equal(await status(frame), '在视图上拖动框选区域');
    const origin = await (await page.$(`#${frameId}`)).boundingBox();
    const canvas = await rectOf(frame, 'canvas');
    const at = (x, y) => [origin.x + canvas.x + x, origin.y + canvas.y + y];
    const drag = async (from, to) => {
      await page.mouse.move(...at(...from));
      await page.mouse.down();
      await page.mouse.move(...at((from[0] + to[0]) / 2, (from[1] + to[1]) / 2));
      await page.mouse.move(...at(...to));
      await page.mouse.up();
    };
    await drag([200, 150], [203, 300]);
    assert.equal(await frame.locator('[data-snapshot-frame="area"]').count(), 0);
    assert.equal(await status(frame), '区域的宽和高都至少需要 4 像素');
    await drag([200, 150], [500, 350]);
    let area = await rectOf(frame, '[data-snapshot-frame="area"]');
    near({ x: area.x - canvas.x, y: area.y - canvas.y, w: area.w, h: area.h }, { x: 200, y: 150, w: 300, h: 200 }, 'dragged');
    // A short drag afterwards keeps the area; the handles move their corners.
    await drag([600, 400], [601, 401]);
    assert.equal(await frame.locator('[data-snapshot-frame="area"]').count(), 1);
    await drag([500, 350], [560, 420]);
    await drag([200, 150], [160, 120]);
    area = await rectOf(frame, '[data-snapshot-frame="area"]');
    near({ x: area.x - canvas.x, y: area.y - canvas.y, w: area.w, h: area.h }, { x: 160, y: 120, w: 400, h: 300 }, 'resized');
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'snapshot-area.png') });

    const saved = await takeAndWait(frame, bridge, 1);
    const [request] = await frame.evaluate(() => window.__requests);
    assert.equal('requestId' in request, false);
    assert.equal(request.captureMode, 'area');
    near(request.cropRegion, { x: 160 / canvas.w, y: 120 / canvas.h, width: 400 / canvas.w, height: 300 / canvas.h }, 'cropRegion');
    const [w, h] = pngSize(saved.dataUrl);
    assert.equal(await frame.locator('[data-snapshot-size]').textContent(), `${w} × ${h}`);

    // The picture is the view's region without the marks: the same region of a capture taken with
    // the mode closed, pixel for pixel bar the post-processing's noise.
    await frame.locator('canvas').press('Escape');
    const difference = await frame.evaluate(async ({ dataUrl, crop }) => {
      const rgba = async (blob) => {
        const bitmap = await createImageBitmap(blob);
        const c = new OffscreenCanvas(bitmap.width, bitmap.height);
        const ctx = c.getContext('2d');
        ctx.drawImage(bitmap, 0, 0);
        return { w: bitmap.width, h: bitmap.height, data: ctx.getImageData(0, 0, bitmap.width, bitmap.height).data };
      };
      const part = await rgba(await (await fetch(dataUrl)).blob());
      const whole = await new Promise((resolve) => {
        window.addEventListener('camera-controls:thumbnail-ready', (e) => resolve(rgba(e.detail.blob)), { once: true });
        window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: { requestId: 'whole', captureMode: 'viewport' } }));
      });
      const x0 = Math.round(crop.x * whole.w);
      const y0 = Math.round(crop.y * whole.h);
      const diff = (dx) => {
        let sum = 0;
        for (let y = 0; y < part.h; y += 1) for (let x = 0; x < part.w; x += 1) for (let c = 0; c < 3; c += 1) {
          sum += Math.abs(part.data[(y * part.w + x) * 4 + c] - whole.data[((y + y0) * whole.w + x + x0 + dx) * 4 + c]);
        }
        return sum / (part.w * part.h * 3);
      };
      return { same: diff(0), shifted: diff(Math.round(whole.w / 20)) };
    }, { dataUrl: saved.dataUrl, crop: request.cropRegion });
    assert.ok(difference.same < 4, JSON.stringify(difference));
    assert.ok(difference.shifted > difference.same + 5, JSON.stringify(difference));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('English: the bar and its outcome read in English', async () => {
    const bridge = historyBridge();
    const { context, frame } = await openEditor(rig, { bridge, language: 'en' });
    await frame.click('[data-action="snapshot"]');
    assert.equal(await frame.locator('[data-action="snapshot"]').textContent(), 'Snapshot');
    assert.deepEqual(await frame.locator('[data-snapshot-mode]').allTextContents(), ['Standard', 'Viewport', 'Area']);
    assert.deepEqual(await frame.locator('[data-snapshot-bar] [data-action]').allTextContents(), ['Take snapshot', 'Esc to cancel']);
    await frame.click('[data-action="take-snapshot"]');
    await frame.waitForFunction(() => /saved|Could/.test(document.querySelector('.snapshot-status')?.textContent ?? ''));
    assert.equal(await status(frame), 'Snapshot saved to the generation history (1)');
    await context.close();
  });
});
