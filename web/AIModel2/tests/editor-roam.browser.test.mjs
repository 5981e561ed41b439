// The walk-through tab in the built editor: F9 refuses a short route, counts down and cancels;
// F8 renders a photo at the chosen size and stores it in the project history; the route shows as
// markers, kept out of the photo; settings are remembered; a rendered recording and a photo or
// snapshot never render at once. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab, useEditorPage } from './editor-page.mjs';

const rig = useBrowserRig();
const open = useEditorPage(rig);
const status = (frame) => frame.locator('[data-panel="roam"] .dock-status').textContent();
const pngSize = (dataUrl) => {
  const bytes = Buffer.from(dataUrl.split(',')[1], 'base64');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
};

describe('walk-through tab', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('F9 needs two points, counts down and cancels; the route shows as numbered markers', async () => {
    const { frame } = await open();
    await openTab(frame, 'roam');
    await frame.click('[data-part="video"]');
    await frame.click('[data-action="place-route"]');
    assert.equal(await status(frame), '请在 3D 预览中依次点击漫游线路点');
    const canvas = await frame.locator('canvas').boundingBox();
    await frame.locator('canvas').click({ position: { x: canvas.width * 0.2, y: canvas.height * 0.6 } });
    assert.equal(await status(frame), '已添加第 1 个镜头点');
    await frame.locator('canvas').press('F9');
    assert.equal(await status(frame), '至少需要 2 个漫游线路点');
    assert.equal(await frame.getAttribute('[data-action="record"]', 'data-phase'), 'idle');

    await frame.locator('canvas').click({ position: { x: canvas.width * 0.3, y: canvas.height * 0.6 } });
    assert.deepEqual(await frame.evaluate(() => window.__editorProbe.object('roam-route')), { visible: true, children: 3 });
    await frame.locator('canvas').press('F9');
    assert.equal(await status(frame), '录像即将开始...');
    // It counts down from 3 in real time: on a busy machine a second may be gone before the read.
    assert.match(await frame.locator('[data-action="record"] span').textContent(), /^取消倒计时（[1-3]）$/);
    // The markers stay out of the picture while the countdown runs.
    assert.equal((await frame.evaluate(() => window.__editorProbe.object('roam-route'))).visible, false);
    await frame.locator('canvas').press('F9');
    assert.equal(await status(frame), '已取消录像');
    assert.equal(await frame.getAttribute('[data-action="record"]', 'data-phase'), 'idle');

    // Moving the second point up makes it the first; deleting one leaves one.
    const before = await frame.locator('.dock-route li span').allTextContents();
    await frame.click('.dock-route li >> nth=1 >> button[title="上移"]');
    assert.deepEqual(await frame.locator('.dock-route li span').allTextContents(), [before[1].replace(/^2/, '1'), before[0].replace(/^1/, '2')]);
    await frame.click('.dock-route li >> nth=0 >> button[title="删除镜头点"]');
    assert.equal(await frame.getAttribute('[data-route-points]', 'data-route-points'), '1');
    await frame.click('[data-action="clear-route"]');
    assert.equal(await frame.evaluate(() => window.__editorProbe.object('roam-route')), null);
  });

  test('F8 saves a photo of the chosen aspect into the history; the choice is remembered', async () => {
    const bridge = new BridgeStub();
    bridge.handle('save_3d_captures_to_history', (args) => args.captures.map((c, n) => ({
      id: `c${n}`, fileName: c.fileName, filePath: `/out/p1/${c.fileName}`, path: `/out/p1/${c.fileName}`, mime: 'image/png', name: c.fileName, size: 1,
    })));
    const { frame } = await open({ bridge });
    await openTab(frame, 'roam');
    await frame.click('[data-choice="photo-aspect"] [data-value="9:16"]');
    assert.match(await frame.locator('[data-action="photo"] small').textContent(), /^1440 × 2560/);
    await frame.locator('canvas').press('F8');
    await frame.waitForFunction(() => /成功/.test(document.querySelector('[data-panel="roam"] .dock-status').textContent));
    assert.equal(await status(frame), '快速拍照成功（1440 × 2560），已保存并写入生成历史（1 张）');
    const [call] = bridge.callsTo('save_3d_captures_to_history');
    assert.equal(call.args.captures.length, 1);
    assert.match(call.args.captures[0].fileName, /^漫游视角-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.png$/);
    assert.deepEqual(pngSize(call.args.captures[0].dataUrl), [1440, 2560]);
    assert.deepEqual(call.args.captures[0].cameraData.resolution, { w: 1440, h: 2560 });
    const stored = JSON.parse(await frame.evaluate(() => localStorage.getItem('tarvik2-roam-photo-settings')));
    assert.deepEqual(stored, { aspect: '9:16', resolution: '2k', previewVisible: false, previewScale: 82 });
  });

  test('a rendered recording and another capture refuse each other rather than both running', async () => {
    const bridge = new BridgeStub();
    bridge.handle('start_roam_video_save', (args) => ({ sessionId: args.sessionId }));
    bridge.handle('append_roam_video_chunk', () => ({ bytesWritten: 1 }));
    bridge.handle('finish_roam_video_save', () => ({ id: 'v1', fileName: 'v.webm', filePath: '/out/p1/v.webm', mime: 'video/webm', size: 1 }));
    bridge.handle('cancel_roam_video_save', () => null);
    const { frame } = await open({ bridge });
    await openTab(frame, 'roam');
    await frame.click('[data-part="video"]');
    await frame.click('[data-choice="video-mode"] [data-value="render"]');
    // The smallest frames: what is tested is who gets the renderer, not the picture.
    await frame.click('[data-choice="video-aspect"] [data-value="1:1"]');
    await frame.click('[data-choice="video-resolution"] [data-value="750p"]');
    await frame.click('[data-action="place-route"]');
    const canvas = await frame.locator('canvas').boundingBox();
    for (const x of [0.2, 0.3]) await frame.locator('canvas').click({ position: { x: canvas.width * x, y: canvas.height * 0.6 } });
    await frame.click('[data-action="place-route"]');
    // A frame's render is recognised by its pose; the test's own request is a snapshot's (no id).
    // While `__holdFrames` is set, the frames after the first wait in `__held` until the test lets
    // them go, so the recording is surely still running when F8 and F9 come, however fast it renders.
    await frame.evaluate(() => {
      window.__seen = { refused: [], frames: 0 };
      window.__holdFrames = true;
      window.__held = null;
      let frameRunning = false;
      const dispatch = window.dispatchEvent.bind(window);
      window.dispatchEvent = (event) => {
        if (event.type === 'camera-controls:generate-thumbnail') {
          frameRunning = Boolean(event.detail.cameraPose);
          if (frameRunning && window.__holdFrames && window.__seen.frames > 0) {
            window.__held = () => dispatch(event);
            return true;
          }
          if (frameRunning && window.__blockNextFrame) {
            window.__blockNextFrame = false;
            // A long snapshot starts just before the recording's frame asks.
            dispatch(new CustomEvent('camera-controls:generate-thumbnail', {
              detail: { captureMode: 'standard', standardSize: { w: 320, h: 180 }, sharpRender: true, highQuality: true, renderSamples: 8 },
            }));
            frameRunning = true;
          }
        }
        return dispatch(event);
      };
      window.addEventListener('thumbnail:before-capture', () => {
        if (!frameRunning || window.__seen.frames++ > 0) return;
        // A snapshot asked for while the first frame renders.
        window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: { captureMode: 'standard', standardSize: { w: 64, h: 36 } } }));
      });
      window.addEventListener('camera-controls:thumbnail-error', (e) => window.__seen.refused.push(e.detail));
      // Every status the tab shows, since frames replace it quickly.
      window.__seen.statuses = [];
      const line = document.querySelector('[data-panel="roam"] .dock-status');
      new MutationObserver(() => window.__seen.statuses.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
    });
    const phase = () => frame.getAttribute('[data-action="record"]', 'data-phase');
    await frame.locator('canvas').press('F9');
    // The first frame is in and the second waits.
    await frame.waitForFunction(() => window.__held && /已渲染 1 \/ \d+ 帧/.test(document.querySelector('[data-panel="roam"] .dock-status').textContent));
    assert.deepEqual(await frame.evaluate(() => window.__seen.refused), [{ requestId: null, message: '渲染器正在处理其他任务，请稍后重试' }]);
    // F8 meanwhile is refused in the same words, and the recording goes on to be saved.
    await frame.locator('canvas').press('F8');
    await frame.waitForFunction(() => window.__seen.statuses.includes('渲染器正在处理其他任务，请稍后重试'));
    await frame.locator('canvas').press('F9');
    await frame.waitForFunction(() => window.__seen.statuses.includes('正在结束并保存渲染录像...'));
    assert.equal(await phase(), 'recording');
    await frame.evaluate(() => {
      window.__holdFrames = false;
      window.__held();
    });
    await frame.waitForFunction(() => document.querySelector('[data-action="record"]').dataset.phase === 'idle');
    assert.match(await status(frame), /^录像已保存：漫游录像-/);
    assert.equal(bridge.callsTo('finish_roam_video_save').length, 1);
    assert.equal(bridge.callsTo('save_3d_captures_to_history').length, 0);

    // The other way round: a frame asked for while a snapshot renders fails the recording. The
    // refused recording may never show "recording" (its start and its end can reach the page in
    // one update), so the wait is for the frame's refusal and the idle button after it.
    await frame.evaluate(() => {
      window.__blockNextFrame = true;
    });
    await frame.locator('canvas').press('F9');
    await frame.waitForFunction(() => window.__seen.refused.length === 2
      && document.querySelector('[data-action="record"]').dataset.phase === 'idle');
    assert.equal(await status(frame), '渲染器正在处理其他任务，请稍后重试');
    assert.equal(await phase(), 'idle');
    const refused = await frame.evaluate(() => window.__seen.refused);
    assert.equal(refused.length, 2);
    assert.equal(refused[1].message, '渲染器正在处理其他任务，请稍后重试');
    assert.notEqual(refused[1].requestId, null);
    assert.equal(bridge.callsTo('start_roam_video_save').length, 1);
  });

  test('the route length reads in the chosen unit', async () => {
    const { frame } = await open();
    await openTab(frame, 'roam');
    await frame.click('[data-part="video"]');
    await frame.click('[data-action="place-route"]');
    const canvas = await frame.locator('canvas').boundingBox();
    for (const x of [0.2, 0.3]) await frame.locator('canvas').click({ position: { x: canvas.width * x, y: canvas.height * 0.6 } });
    const note = () => frame.locator('[data-route-points]').textContent();
    const cases = [
      ['setUnit', 'imperial', /^镜头点 2 个 · 线路 \d+' \d+" · 预计 \d+\.\d 秒$/],
      ['setMetricNotation', 'millimeters', /^镜头点 2 个 · 线路 \d+ mm · 预计 \d+\.\d 秒$/],
      ['setMetricNotation', 'meters', /^镜头点 2 个 · 线路 \d+\.\d\d m · 预计 \d+\.\d 秒$/],
    ];
    for (const [setter, value, pattern] of cases) {
      await frame.evaluate(([s, v]) => window.__editorProbe.setView(s, v), [setter, value]);
      await frame.waitForFunction((source) => new RegExp(source).test(document.querySelector('[data-route-points]').textContent), pattern.source);
      assert.match(await note(), pattern, value);
    }
  });

  test('a quick recording in the orthographic view films through the route\'s perspective lens', async () => {
    const bridge = new BridgeStub();
    bridge.handle('start_roam_video_save', (args) => ({ sessionId: args.sessionId }));
    bridge.handle('append_roam_video_chunk', () => ({ bytesWritten: 1 }));
    bridge.handle('finish_roam_video_save', () => ({ id: 'v1', fileName: 'v.webm', filePath: '/out/p1/v.webm', mime: 'video/webm', size: 1 }));
    bridge.handle('cancel_roam_video_save', () => null);
    // The software encoder of a loaded machine may hand back nothing for a clip of a few seconds:
    // a stand-in recorder answers a small clip, so the test is about the lens, not the encoder.
    const prepare = (c) => c.addInitScript(() => {
      window.MediaRecorder = class {
        static isTypeSupported() { return true; }
        constructor(stream, options) { this.stream = stream; this.mimeType = options?.mimeType ?? 'video/webm'; this.state = 'inactive'; }
        start() { this.state = 'recording'; }
        stop() {
          this.state = 'inactive';
          setTimeout(() => {
            this.ondataavailable?.({ data: new Blob([new Uint8Array(64)], { type: 'video/webm' }) });
            this.onstop?.();
          }, 0);
        }
      };
    });
    const { context, frame, errors } = await openEditor(rig, { bridge, prepare });
    const camera = () => frame.evaluate(() => window.__editorProbe.camera());
    const position = () => frame.evaluate(() => window.__editorProbe.cameraPosition());
    await frame.evaluate(() => window.__editorProbe.setView('setCameraMode', 'orthographic'));
    await frame.waitForFunction(() => window.__editorProbe.camera().type === 'OrthographicCamera');
    const before = { ...(await camera()), position: await position() };
    await openTab(frame, 'roam');
    await frame.click('[data-part="video"]');
    await frame.click('[data-action="place-route"]');
    const canvas = await frame.locator('canvas').boundingBox();
    for (const x of [0.2, 0.3]) await frame.locator('canvas').click({ position: { x: canvas.width * x, y: canvas.height * 0.6 } });
    await frame.click('[data-action="place-route"]');
    await frame.fill('[data-panel="roam"] input[type="number"]', '0.5');
    // Every camera the view shows while the recording runs.
    await frame.evaluate(() => {
      window.__lenses = [];
      const look = () => {
        const button = document.querySelector('[data-action="record"]');
        if (button?.dataset.phase === 'recording') {
          const c = window.__editorProbe.camera();
          window.__lenses.push({ type: c.type, fov: c.fov, eye: window.__editorProbe.cameraPosition()[1] });
        }
        requestAnimationFrame(look);
      };
      look();
    });
    await frame.click('[data-action="record"]');
    await frame.waitForFunction(() => window.__lenses.length > 0);
    await frame.waitForFunction(() => document.querySelector('[data-action="record"]').dataset.phase === 'idle');
    const lenses = await frame.evaluate(() => window.__lenses);
    assert.match(await frame.locator('[data-panel="roam"] .dock-status').textContent(), /^录像已保存：漫游录像-/);
    // While it films, the view shows the route's lens only; while it saves, its own camera again.
    const back = lenses.findIndex((l) => l.type !== 'PerspectiveCamera');
    const filmed = back < 0 ? lenses : lenses.slice(0, back);
    assert.ok(filmed.length > 0, 'frames filmed');
    assert.ok(filmed.every((l) => l.fov === 60 && Math.abs(l.eye - 1.6) < 1e-6), JSON.stringify(filmed.slice(0, 3)));
    assert.ok(lenses.slice(filmed.length).every((l) => l.type === 'OrthographicCamera'), JSON.stringify(lenses.slice(filmed.length, filmed.length + 3)));
    // The view has its own camera back as it was.
    await frame.waitForFunction(() => window.__editorProbe.camera().type === 'OrthographicCamera');
    const after = { ...(await camera()), position: await position() };
    assert.equal(after.zoom, before.zoom);
    assert.deepEqual(after.position, before.position);
    assert.equal(bridge.callsTo('finish_roam_video_save').length, 1);
    assert.equal(bridge.callsTo('finish_roam_video_save')[0].args.metadata.mode, 'fast');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a rendered recording in the orthographic view asks for perspective frames', async () => {
    const { frame } = await open();
    await frame.evaluate(() => window.__editorProbe.setView('setCameraMode', 'orthographic'));
    await frame.waitForFunction(() => window.__editorProbe.camera().type === 'OrthographicCamera');
    await openTab(frame, 'roam');
    await frame.click('[data-part="video"]');
    await frame.click('[data-choice="video-mode"] [data-value="render"]');
    await frame.click('[data-choice="video-aspect"] [data-value="1:1"]');
    await frame.click('[data-choice="video-resolution"] [data-value="750p"]');
    await frame.click('[data-action="place-route"]');
    const canvas = await frame.locator('canvas').boundingBox();
    for (const x of [0.2, 0.3]) await frame.locator('canvas').click({ position: { x: canvas.width * x, y: canvas.height * 0.6 } });
    await frame.click('[data-action="place-route"]');
    await frame.evaluate(() => {
      window.__frames = [];
      window.addEventListener('camera-controls:thumbnail-ready', (e) => window.__frames.push(e.detail.cameraData));
    });
    await frame.locator('canvas').press('F9');
    await frame.waitForFunction(() => window.__frames.length > 0);
    // Stopped after its first frame, the recording is still kept.
    await frame.locator('canvas').press('F9');
    await frame.waitForFunction(() => document.querySelector('[data-action="record"]').dataset.phase === 'idle');
    const [first] = await frame.evaluate(() => window.__frames);
    assert.equal(first.type, 'perspective');
    assert.ok(Math.abs(first.position[1] - 1.6) < 1e-6, `eye height ${first.position[1]}`);
    assert.equal((await frame.evaluate(() => window.__editorProbe.camera())).type, 'OrthographicCamera');
  });
});
