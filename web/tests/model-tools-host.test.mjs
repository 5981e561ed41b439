// The main document's side of the quick modelling and viewpoint tools: context pushes, the
// origin rule, the capture sent for generation into the history, and the viewpoint's history
// import that reads only through the approved-folder command.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BridgeStub, useBrowserRig } from './lib/index.mjs';
import { openToolHost } from './support/tool-host.mjs';
import { PNG_URL } from './support/workspace-page.mjs';

function fixture(name) {
  const dir = mkdtempSync(path.join(tmpdir(), `corvane-${name}-host-`));
  writeFileSync(path.join(dir, 'index.html'), `<!doctype html><html><head><script src="foreign.js"></script></head><body>${name}</body></html>`);
  // Sandboxed, the same frame window has an opaque origin and asks anyway.
  writeFileSync(path.join(dir, 'foreign.js'), `if (self.origin === 'null') {
    parent.postMessage({ type: '${name === 'QuickModel' ? 'quick-modeling:generate-model-render' : 'viewpoint:resolve-history-image'}', requestId: 'x1', payload: {} }, '*');
  }`);
  return dir;
}

const rig = useBrowserRig({ tools: { QuickModel: fixture('QuickModel'), Viewpoint: fixture('Viewpoint') } });
const typesOf = (messages) => messages.map((m) => m.data?.type);

function generationBridge(images = [{ filePath: '/out/p1/render-1.png' }]) {
  const bridge = new BridgeStub();
  bridge.handle('client_generate_image', () => ({ generatedImages: images }));
  bridge.handle('resolve_generated_image_output', () => ({ root: '/out', folder: 'p1', directory: '/out/p1' }));
  bridge.handle('persist_generation_history_metadata', () => ({}));
  bridge.handle('prepare_generation_history_references', ({ referenceImages }) => referenceImages.map((r, n) => ({ ...r, path: `/out/p1/ref-${n}.png` })));
  return bridge;
}

const capture = { name: '快速建模-漫游视角-1.png', dataUrl: PNG_URL, width: 1536, height: 2048, aspectRatio: '3:4' };

describe('quick modelling host', () => {
  test('ready brings the context and the render visibility; another mode hides it', async () => {
    const { context, page, frame, send } = await openToolHost(rig.browser, rig.server, { mode: '快速建模' });
    await send({ type: 'quick-modeling:ready' });
    const ctxMessage = await (await frame.waitForFunction(() => window.__hostMessages.find((m) => m.data?.type === 'host:quick-modeling-context'))).jsonValue();
    const ctx = ctxMessage.data.payload;
    assert.equal(ctx.projectId, 'p1');
    assert.equal(ctx.styles.length, 12);
    assert.equal(ctx.styles[0].id, 'preset:modern-minimal');
    assert.deepEqual(ctx.times.map((t) => t.id), ['morning', 'noon', 'afternoon', 'night']);
    assert.deepEqual(ctx.renderScopes.map((s) => s.id), ['material-only', 'soft-furnishing']);
    assert.ok(ctx.imageModels.length > 0);
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:quick-modeling-visibility' && m.data.payload.visible === true));
    await page.click('.mode-item[data-mode="自由生成"]');
    await frame.waitForFunction(() => window.__hostMessages.at(-1)?.data?.payload?.visible === false);
    await context.close();
  });

  test('a capture is generated as a 3D model render and its result goes to the history', async () => {
    const bridge = generationBridge();
    const { context, page, request } = await openToolHost(rig.browser, rig.server, { mode: '快速建模', bridge });
    const model = await page.evaluate(async () => (await import('/js/areas/model-tools-common.js')).acceptedImageModels()[0]);
    const answer = await request('quick-modeling:generate-model-render', {
      projectId: 'p1', model, source: capture, imageCount: 2, style: 'preset:cream', time: 'night', renderScope: 'soft-furnishing',
      userRequirements: '  暖光  ', referenceImages: [{ name: 'r.png', dataUrl: PNG_URL }, { name: 'bad.txt', dataUrl: 'data:text/plain,x' }],
      room: { length: 4200, width: 3300, height: 2700, wallCount: 4, furnitureCount: 1 },
    });
    assert.equal(answer.data.type, 'host:quick-modeling-generation-result', JSON.stringify(answer.data.payload));
    assert.equal(answer.data.payload.results.length, 1);
    assert.deepEqual({ ...answer.data.payload.results[0], id: undefined }, { id: undefined, name: '3D塑膜渲染 #1', url: '', dataUrl: '', filePath: '/out/p1/render-1.png' });
    assert.equal(answer.data.payload.failureCount, 1);
    const sent = bridge.calls.find((c) => c.name === 'client_generate_image').args.request;
    assert.equal(JSON.stringify(sent).includes('参考图说明：除第一张快速建模实时预览图外，后续 1 张图片'), true);
    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.projects')).projects[0].images.map((i) => [i.filePath, i.mode]));
    assert.deepEqual(history, [['/out/p1/render-1.png', '3D塑膜渲染']]);
    await context.close();
  });

  test('refusals: another project, a model not offered, no capture, no request id', async () => {
    const { context, page, request, send, frame } = await openToolHost(rig.browser, rig.server, { mode: '快速建模', bridge: generationBridge() });
    const model = await page.evaluate(async () => (await import('/js/areas/model-tools-common.js')).acceptedImageModels()[0]);
    const cases = [
      [{ projectId: 'p9', model, source: capture }, '当前项目已切换，请重新提交快速建模渲染。'],
      [{ projectId: 'default', model: 'not-a-model', source: capture }, '请联系管理员开通图片模型'],
      [{ projectId: 'p1', model, source: { ...capture, dataUrl: 'https://x/y.png' } }, '缺少快速建模漫游视角2K参考图。'],
    ];
    for (const [payload, text] of cases) {
      const answer = await request('quick-modeling:generate-model-render', payload);
      assert.equal(answer.data.type, 'host:error');
      assert.ok(answer.data.payload.message.includes(text), `${answer.data.payload.message} / ${text}`);
    }
    await send({ type: 'quick-modeling:generate-model-render', payload: {} });
    const missing = await (await frame.waitForFunction(() => window.__hostMessages.find((m) => m.data?.type === 'host:error' && m.data.requestId === undefined))).jsonValue();
    assert.equal(missing.data.payload.message, '快速建模请求缺少requestId');
    await context.close();
  });

  test('ignores the page itself and the frame window at an opaque origin', async () => {
    const bridge = generationBridge();
    const { context, page, frameId, received } = await openToolHost(rig.browser, rig.server, { mode: '快速建模', bridge });
    await page.evaluate(() => window.postMessage({ type: 'quick-modeling:generate-model-render', requestId: 'p', payload: {} }, window.location.origin));
    await page.evaluate((id) => {
      const el = document.getElementById(id);
      el.setAttribute('sandbox', 'allow-scripts');
      el.contentWindow.location.reload();
    }, frameId);
    await page.waitForFunction((id) => { try { return !document.getElementById(id).contentDocument; } catch { return true; } }, frameId);
    await page.waitForTimeout(300);
    assert.deepEqual(bridge.calls.filter((c) => c.name === 'client_generate_image'), []);
    assert.equal(await page.evaluate((id) => document.getElementById(id).dataset.ready, frameId), 'false');
    await context.close();
    void received;
  });
});

describe('viewpoint host', () => {
  test('ready and the mode switch bring the context with the models and their capabilities', async () => {
    const { context, page, frame, send } = await openToolHost(rig.browser, rig.server, { mode: '视角图生成' });
    await send({ type: 'viewpoint:ready' });
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:viewpoint-context'));
    await page.click('.mode-item[data-mode="自由生成"]');
    await page.click('.mode-item[data-mode="视角图生成"]');
    await frame.waitForFunction(() => window.__hostMessages.filter((m) => m.data?.type === 'host:viewpoint-context').length >= 2);
    const ctx = (await frame.evaluate(() => window.__hostMessages.find((m) => m.data?.type === 'host:viewpoint-context'))).data.payload;
    assert.equal(ctx.projectName, 'P1');
    for (const model of ctx.imageModels) assert.ok(Array.isArray(ctx.imageModelCapabilities[model].aspectRatios));
    await context.close();
  });

  test('a history picture is read only through the approved-folder command, from the drag payload when none is named', async () => {
    const bridge = new BridgeStub();
    bridge.handle('get_history_drag_payload', () => ({ filePath: '/out/p1/top.png', fileName: 'top.png' }));
    bridge.handle('clear_history_drag_payload', () => null);
    bridge.handle('read_output_image', ({ path: p }) => (p.startsWith('/out/p1/') ? { data_url: PNG_URL, name: 'top.png' } : Promise.reject('只能读取项目保存目录中的图片')));
    const { context, request, page } = await openToolHost(rig.browser, rig.server, { mode: '视角图生成', bridge });
    const held = await request('viewpoint:resolve-history-image');
    assert.equal(held.data.type, 'host:viewpoint-source-result', JSON.stringify(held.data));
    assert.deepEqual(held.data.payload, { dataUrl: PNG_URL, filePath: '/out/p1/top.png', name: 'top.png' });
    const outside = await request('viewpoint:resolve-history-image', { filePath: '/etc/secret.png', fileName: 'x.png' });
    assert.equal(outside.data.type, 'host:error');
    assert.ok(outside.data.payload.message.includes('只能读取项目保存目录中的图片'));
    assert.deepEqual(bridge.calls.filter((c) => c.name === 'read_local_image'), []);
    assert.ok(bridge.calls.some((c) => c.name === 'clear_history_drag_payload'));
    await context.close();
  });

  test('analysis and generation refuse another project', async () => {
    const { context, request } = await openToolHost(rig.browser, rig.server, { mode: '视角图生成' });
    for (const type of ['viewpoint:analyze-space', 'viewpoint:generate']) {
      const answer = await request(type, { projectId: 'p9' });
      assert.equal(answer.data.type, 'host:error');
      assert.ok(answer.data.payload.message.includes('当前项目已切换，请重新提交视角图任务'), answer.data.payload.message);
    }
    await context.close();
  });
});
