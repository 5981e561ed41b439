// The main document's workspace as the host of other parts: a retouch request from the retouch
// window runs one unqueued generation; the smart prompt and the style analysis reach the
// workspace's fields; the style reference zone takes files and history drops.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, launchBrowser, seedLocalStorage, startServer, watchPageErrors } from './lib/index.mjs';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const PNG_URL = `data:image/png;base64,${PNG.toString('base64')}`;

async function openWorkspace({ bridge = new BridgeStub(), storage = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  bridge.handle('client_config', () => ({ success: true, data: { config: {} } }));
  bridge.handle('list_project_images', () => []);
  bridge.handle('list_pending_history', () => []);
  bridge.handle('desktop_dir', () => '/home/u/Desktop');
  await bridge.install(context);
  await seedLocalStorage(context, {
    'corvane.client.projects': { activeProjectId: 'p1', projects: [{ id: 'p1', name: 'P1', savePath: '/out/p1', images: [] }] },
    ...storage,
  });
  const page = await context.newPage();
  const errors = watchPageErrors(page);
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
  await page.goto(server.url('/index.html'));
  await page.waitForSelector('#generationModelSelect', { state: 'attached' });
  await page.evaluate(async () => {
    const { state } = await import('/js/state.js');
    state.clientConfig = { newApiBaseUrl: 'http://127.0.0.1:3001/gateway/newapi' };
    state.session = { userId: 7, sessionId: 's', accessToken: 'managed-session', apiKey: 'managed-session' };
    document.getElementById('loginShell').hidden = true;
    document.getElementById('appShell').hidden = false;
  });
  return { context, page, bridge, errors, dialogs };
}

const mode = (page, name) => page.click(`.mode-item[data-mode="${name}"]`);

async function until(check, what) {
  for (let i = 0; i < 300; i += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.fail(`timed out waiting for ${what}`);
}

describe('retouch requests from the retouch window', () => {
  const generation = (overrides = {}) => ({
    request: { requestId: 'req-1', imageId: 'img-1', name: 'a.png', filePath: '/out/p1/a.png', projectId: 'p1', projectName: 'P1', sessionUserId: '7' },
    source: { name: 'a.png', path: '/out/p1/a.png', size: 68, mime: 'image/png' },
    prompt: '把沙发换成皮质',
    effectivePrompt: '把沙发换成皮质',
    markedImageDataUrl: PNG_URL,
    referenceImages: [{ index: 1, alias: '@图片1', name: 'ref.png', size: 68, type: 'image/png', dataUrl: PNG_URL }],
    referenceIndexImage: { name: '辅助参考图索引.png', size: 68, type: 'image/png', dataUrl: PNG_URL },
    model: 'doubao-seedream-5-0-260128',
    aspectRatio: '1:1',
    resolution: '2k',
    ...overrides,
  });

  function retouchBridge() {
    const bridge = new BridgeStub();
    bridge.handle('resolve_generated_image_output', () => ({ directory: '/out/p1/图片精修', root: '/out/p1', folder: '图片精修' }));
    bridge.handle('read_local_image', ({ path }) => ({ name: 'a.png', path, size: 68, mime: 'image/png', data_url: `${PNG_URL}#source` }));
    bridge.handle('prepare_generation_history_references', ({ referenceImages }) => referenceImages.map((ref, n) => ({ id: `stored-${n}`, name: ref.name, path: `/out/p1/.history-assets/${n}.png` })));
    bridge.handle('client_generate_image', () => ({ generatedImages: [{ filePath: '/out/p1/图片精修/r1.png', fileName: 'r1.png' }] }));
    bridge.handle('persist_generation_history_metadata', ({ imagePath }) => ({ generation: { id: 'g', imagePath } }));
    return bridge;
  }

  test('one request makes one native generation and its count goes back to the window', async () => {
    const { context, page, bridge, errors } = await openWorkspace({ bridge: retouchBridge() });
    await page.waitForFunction(() => window.__corvaneStub.count('retouch-generate-request') > 0);
    await bridge.emit(page, 'retouch-generate-request', { requestId: 'req-1', jobId: 'job-1', generation: generation() }, 'retouch-editor');
    await until(() => bridge.emitted.some((e) => e.event === 'retouch-generate-result'), 'the result event');
    const [answer] = bridge.emitted.filter((e) => e.event === 'retouch-generate-result');
    assert.deepEqual(answer.payload, { requestId: 'req-1', jobId: 'job-1', generatedCount: 1 });
    assert.equal(answer.target, 'retouch-editor');

    const calls = bridge.callsTo('client_generate_image');
    assert.equal(calls.length, 1);
    const { request } = calls[0].args;
    assert.equal(request.output_dir, '/out/p1/图片精修');
    assert.equal(request.project_name, 'P1');
    assert.equal(request.verbatim_prompt, true);
    assert.equal(request.image_count, 1);
    assert.equal(request.aspect_ratio, '1:1');
    assert.equal(request.prompt, '把沙发换成皮质');
    assert.equal(request.history_metadata.mode, '图片精修');
    assert.deepEqual(request.images.map((row) => row.name), ['a.png', '辅助参考图索引.png', '@图片1-ref.png']);
    assert.equal(request.images[0].path, '/out/p1/a.png');
    assert.equal(request.body.prompt, '把沙发换成皮质');
    assert.ok(request.progress_id);
    // The source's history copy is read from its own file, the reference from its payload.
    const [prepare] = bridge.callsTo('prepare_generation_history_references');
    assert.deepEqual(prepare.args.referenceImages.map((ref) => [ref.name, ref.dataUrl]), [['a.png', `${PNG_URL}#source`], ['@图片1 · ref.png', PNG_URL]]);
    const [persist] = bridge.callsTo('persist_generation_history_metadata');
    assert.equal(persist.args.imagePath, '/out/p1/图片精修/r1.png');
    // Unqueued: no task card.
    assert.equal(await page.$$eval('.generation-task-card', (cards) => cards.length), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a failed generation answers its text; other senders and another user are refused', async () => {
    const bridge = retouchBridge();
    bridge.fail('client_generate_image', 'GENERATION_FATAL:模型拒绝了请求');
    const { context, page } = await openWorkspace({ bridge });
    await page.waitForFunction(() => window.__corvaneStub.count('retouch-generate-request') > 0);
    // Only the retouch window may start a generation.
    await bridge.emit(page, 'retouch-generate-request', { requestId: 'req-1', jobId: 'job-0', generation: generation() }, 'history');
    await bridge.emit(page, 'retouch-generate-request', { requestId: 'req-1', jobId: 'job-1', generation: generation() }, 'retouch-editor');
    await until(() => bridge.emitted.some((e) => e.event === 'retouch-generate-result'), 'the failure event');
    await bridge.emit(page, 'retouch-generate-request', {
      requestId: 'req-1', jobId: 'job-2', generation: generation({ request: { ...generation().request, sessionUserId: '8' } }),
    }, 'retouch-editor');
    await until(() => bridge.emitted.filter((e) => e.event === 'retouch-generate-result').length === 2, 'the second answer');
    const answers = bridge.emitted.filter((e) => e.event === 'retouch-generate-result').map((e) => e.payload);
    assert.deepEqual(answers, [
      { requestId: 'req-1', jobId: 'job-1', error: 'GENERATION_FATAL:模型拒绝了请求' },
      { requestId: 'req-1', jobId: 'job-2', error: '登录账号已变化，请关闭精修窗口并重新打开后再生成。' },
    ]);
    // Never retried.
    assert.equal(bridge.callsTo('client_generate_image').length, 1);
    await context.close();
  });
});
