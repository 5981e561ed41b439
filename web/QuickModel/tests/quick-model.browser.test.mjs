// The built quick modelling tool in a browser: the door and arc numbers in its editors, the
// wall magnet under a drag, sleeping to a still on a fake clock, and the 3:4 capture sent
// through the real main document into the history. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { BridgeStub, useBrowserRig, watchPageErrors, WEB_ROOT } from '../../tests/lib/index.mjs';
import { openToolHost } from '../../tests/support/tool-host.mjs';

const built = existsSync(path.join(WEB_ROOT, 'dist', 'QuickModel', 'index.html'));
const rig = useBrowserRig();

async function openTool({ clock = false, language = 'zh-CN' } = {}) {
  const context = await rig.browser.newContext({ viewport: { width: 1180, height: 760 } });
  if (clock) await context.clock.install();
  const page = await context.newPage();
  const errors = watchPageErrors(page);
  await page.goto(rig.server.url(`/QuickModel/index.html?ui_language=${language}`));
  await page.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
  if (clock) await page.clock.pauseAt(await page.evaluate(() => Date.now() + 5000));
  return { context, page, errors };
}

const addItem = async (page, name) => {
  await page.click('[data-q=add-model]');
  await page.click(`[data-item="${name}"]`);
};
const value = (page, q) => page.inputValue(`[data-q=${q}]`);

async function dragFloor(page, from, to) {
  const a = await page.evaluate(([x, z]) => window.quickModel.screenPoint(x, z), from);
  const b = await page.evaluate(([x, z]) => window.quickModel.screenPoint(x, z), to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i += 1) await page.mouse.move(a.x + ((b.x - a.x) * i) / 8, a.y + ((b.y - a.y) * i) / 8);
  await page.mouse.up();
}

describe('quick modelling tool', { skip: !built && 'the tool is not built' }, () => {
  test('a door in the default room is 858 mm wide and 40 mm deep; a curve of 100 gives the half-circle arc', async () => {
    const { context, page } = await openTool();
    await addItem(page, '门');
    await page.selectOption('[data-q=unit]', 'cm');
    assert.deepEqual([await value(page, 'item-width'), await value(page, 'item-depth')], ['85.8', '4.0']);
    assert.match(await page.textContent('[data-q=item-editor]'), /厚度 cm/);

    await page.click('[data-q=wall-list] button >> nth=0');
    await page.fill('[data-q=wall-curve]', '100');
    await page.dispatchEvent('[data-q=wall-curve]', 'change');
    assert.equal(await page.textContent('[data-q=curve-label]'), '内弧 100');
    assert.match(await page.textContent('[data-q=wall-editor]'), /弧长 cm/);
    assert.equal(await value(page, 'wall-length'), (Math.PI * 4200 / 2 / 10).toFixed(1));
    await page.fill('[data-q=wall-length]', '200');
    await page.dispatchEvent('[data-q=wall-length]', 'change');
    const wall = (await page.evaluate(() => window.quickModel.room())).walls[0];
    const chord = Math.hypot((wall.b.nx - wall.a.nx) * 4200, (wall.b.nz - wall.a.nz) * 3300);
    assert.ok(Math.abs(chord - 1273.24) < 0.5, `chord ${chord}`);
    await context.close();
  });

  test('a sofa dragged to 400 mm off a wall face snaps to 20 mm; at 500 mm it stays where dropped', async () => {
    const { context, page, errors } = await openTool();
    await page.click('[data-q=tab-preview]');
    await page.click('button:has-text("顶视")');
    await page.waitForTimeout(200);
    await addItem(page, '沙发');
    const centre = async () => (await page.evaluate(() => window.quickModel.room())).furniture[0];
    await dragFloor(page, [2100, 1650], [2100, 60 + 400]);
    let sofa = await centre();
    assert.ok(Math.abs(sofa.nz * 3300 - (60 + 264 + 20)) < 1, `snapped centre ${sofa.nz * 3300}`);
    assert.ok(sofa.wallMagnetWallId);
    await dragFloor(page, [2100, sofa.nz * 3300], [2100, 60 + 500 + 100]);
    sofa = await centre();
    assert.equal(sofa.wallMagnetWallId, undefined);
    assert.ok(Math.abs(sofa.nz * 3300 - 660) < 1, `free centre ${sofa.nz * 3300}`);
    assert.deepEqual(errors.filter((e) => !e.includes('404')), []);
    await context.close();
  });

  test('the view sleeps to a still 2.5 s after the last change and wakes under the pointer', async () => {
    const { context, page } = await openTool({ clock: true });
    // From here time moves only as the test says: one change, then 1 s, then past 2.5 s.
    await page.mouse.move(700, 300);
    await page.mouse.move(710, 310);
    await page.clock.runFor(1000);
    assert.equal(await page.locator('[data-q=still]').count(), 0);
    await page.evaluate(() => {
      window.lostContexts = 0;
      document.querySelector('[data-q=edit-view] canvas').addEventListener('webglcontextlost', () => { window.lostContexts += 1; });
    });
    await page.clock.runFor(2600);
    await page.waitForFunction(() => document.documentElement.dataset.sleeping === 'true');
    assert.match(await page.getAttribute('[data-q=still]', 'src'), /^data:image\/jpeg;base64,/);
    assert.equal(await page.locator('[data-q=edit-view] canvas').count(), 0);
    // The sleeping view's context is given up, and the one it wakes with draws.
    await page.clock.runFor(100);
    await page.waitForFunction(() => window.lostContexts === 1);
    await page.evaluate(() => { delete document.documentElement.dataset.viewReady; });
    await page.mouse.move(800, 400);
    await page.clock.runFor(100);
    await page.waitForFunction(() => document.documentElement.dataset.sleeping === 'false');
    assert.equal(await page.locator('[data-q=still]').count(), 0);
    assert.equal(await page.locator('[data-q=edit-view] canvas').count(), 1);
    await page.clock.runFor(100);
    await page.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
    await context.close();
  });

  test('references: a pick of eight adds six; stopped rendering refuses to generate', async () => {
    const { context, page } = await openTool();
    await page.click('[data-q=tab-walk]');
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
    const files = Array.from({ length: 8 }, (_, i) => ({ name: `r${i}.png`, mimeType: 'image/png', buffer: png }));
    await page.setInputFiles('[data-q=reference-input]', files);
    await page.waitForFunction(() => document.querySelectorAll('[data-q=references] .entry').length === 6);
    assert.equal(await page.textContent('[data-q=message]'), '已添加 6 张参考图。');
    await page.setInputFiles('[data-q=reference-input]', [{ name: 'x.txt', mimeType: 'text/plain', buffer: Buffer.from('x') }]);
    await page.waitForFunction(() => document.querySelector('[data-q=message]').textContent === '只能上传图片格式的参考图。');
    await page.click('[data-q=stop]');
    await page.click('[data-q=generate]');
    assert.equal(await page.textContent('[data-q=message]'), '3D渲染已停止，请重新进入快速建模后再生成图片。');
    assert.equal(await page.locator('[data-q=history] .entry').count(), 0);
    await context.close();
  });

  test('in the main document a 3:4 capture of 1536 x 2048 is rendered and its result lands in the history', async () => {
    const bridge = new BridgeStub();
    bridge.handle('client_generate_image', () => ({ generatedImages: [{ filePath: '/out/p1/quick-1.png' }] }));
    bridge.handle('resolve_generated_image_output', () => ({ root: '/out', folder: 'p1', directory: '/out/p1' }));
    bridge.handle('persist_generation_history_metadata', () => ({}));
    bridge.handle('prepare_generation_history_references', ({ referenceImages }) => referenceImages.map((r, n) => ({ ...r, path: `/out/p1/ref-${n}.png` })));
    const { context, page, frame } = await openToolHost(rig.browser, rig.server, { mode: '快速建模', bridge });
    await frame.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:quick-modeling-context'));
    await frame.click('[data-q=tab-walk]');
    await frame.selectOption('[data-q=ratio]', '3:4');
    assert.equal(await frame.textContent('[data-q=ratio-badge]'), '2K · 3:4');
    await frame.click('[data-q=generate]');
    await frame.waitForFunction(() => !document.querySelector('[data-q=generate]').disabled && document.querySelector('[data-q=history] .entry'));
    assert.match(await frame.textContent('[data-q=message]'), /^生成完成/);
    const sent = bridge.calls.find((c) => c.name === 'client_generate_image').args.request;
    const source = JSON.stringify(sent).match(/data:image\/png;base64,([A-Za-z0-9+/=]+)/)[1];
    const header = Buffer.from(source.slice(0, 64), 'base64');
    assert.deepEqual([header.readUInt32BE(16), header.readUInt32BE(20)], [1536, 2048]);
    assert.equal(await frame.textContent('[data-q=history] .entry >> nth=0'), '3D塑膜渲染 #1/out/p1/quick-1.png');
    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.projects')).projects[0].images.map((i) => i.filePath));
    assert.deepEqual(history, ['/out/p1/quick-1.png']);
    await context.close();
  });

  test('in English a host failure reads in English, and in Chinese again after the page switches back', async () => {
    const bridge = new BridgeStub();
    bridge.fail('client_generate_image', 'GENERATION_FATAL: 生成图片失败，请重试。');
    bridge.handle('resolve_generated_image_output', () => ({ root: '/out', folder: 'p1', directory: '/out/p1' }));
    bridge.handle('prepare_generation_history_references', ({ referenceImages }) => referenceImages.map((r, n) => ({ ...r, path: `/out/p1/ref-${n}.png` })));
    const { context, page, frame } = await openToolHost(rig.browser, rig.server, { mode: '快速建模', bridge, language: 'en' });
    await frame.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:quick-modeling-context'));
    await frame.click('[data-q=tab-walk]');
    await frame.click('[data-q=generate]');
    await frame.waitForFunction(() => document.querySelector('[data-q=message]').classList.contains('error'));
    assert.equal(await frame.textContent('[data-q=message]'), 'Generation failed (error code: GENERATION_FATAL) Image generation failed. Please retry.');
    assert.equal(await frame.textContent('[data-q=generate]'), 'Generate images');
    await page.evaluate(() => window.cvI18n.setLanguage('zh-CN'));
    await frame.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    assert.equal(await frame.textContent('[data-q=message]'), '生成失败（错误代码：GENERATION_FATAL） 生成图片失败，请重试。');
    await context.close();
  });

  test('follows the host language switch without losing the room', async () => {
    const { context, page, frame, frameId } = await openToolHost(rig.browser, rig.server, { mode: '快速建模' });
    await frame.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
    await frame.click('[data-q=add-model]');
    await frame.click('[data-item="床"]');
    await page.evaluate((id) => document.getElementById(id).contentWindow.postMessage({ type: 'host:set-language', language: 'en' }, location.origin), frameId);
    await frame.waitForFunction(() => document.documentElement.lang === 'en');
    assert.equal(await frame.textContent('[data-q=tab-walk]'), 'Walk-around');
    assert.equal(await frame.textContent('h1'), 'Quick ModelingExperimental');
    assert.match(await frame.textContent('[data-q=item-editor]'), /Model editor · Bed/);
    // A page of another origin cannot switch it.
    await frame.evaluate(() => window.dispatchEvent(new MessageEvent('message', { data: { type: 'host:set-language', language: 'zh-CN' }, origin: 'http://evil.test', source: window.parent })));
    assert.equal(await frame.evaluate(() => document.documentElement.lang), 'en');
    await context.close();
  });
});
