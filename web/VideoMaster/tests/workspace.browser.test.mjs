// The built video workspace in the real main document's frame, against a stand-in of the native
// task store and video routes: Seedance tasks are created, listed from the store, polled on the
// page's clock and opened; a create that times out is never sent again; H3 reference mode sends
// the index image first; the disabled tabs stay shut; every frame while it loads shows a labelled state.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildTool } from '../../../scripts/build-tools.mjs';
import { BridgeStub, useBrowserRig } from '../../tests/lib/index.mjs';
import { PNG, openWorkspace as openMainDocument } from '../../tests/support/workspace-page.mjs';
import { SESSION, openVideoHost } from './video-host.mjs';
import { FIRST_PICTURE_URL, assertFirstPicture, assertPlays, readPicture } from '../../tests/support/first-picture.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const built = mkdtempSync(path.join(tmpdir(), 'corvane-vm-app-'));
await buildTool(path.join(here, '..'), built);
const rig = useBrowserRig({ tools: { VideoMaster: built } });

const SCOPE = 'a'.repeat(64);
const MODELS = { videoModels: ['seedance-2.0-fast', 'MiniMax-H3'], videoModel: 'seedance-2.0-fast', textModels: ['gpt-5.5'], textModel: 'gpt-5.5' };

// The native store and routes as the workspace sees them through the main document.
function nativeVideo({ createHangs = false, arkKeySet = false, arkLoadFails = false } = {}) {
  const bridge = new BridgeStub();
  const store = new Map();
  let references = 0;
  let queries = 0;
  bridge.handle('video_local_tasks', ({ request }) => {
    if (request.action === 'list') return { tasks: [...store.values()], deletedIds: [], warning: '', scopeId: SCOPE };
    if (request.action === 'save') {
      if (request.scopeId !== SCOPE) throw '登录账号已变更，请重新打开视频工作区';
      for (const task of request.tasks) store.set(task.id, { ...store.get(task.id), ...task });
      return { saved: true };
    }
    if (request.action === 'cacheReference') return { sourceId: `src-${(references += 1)}` };
    if (request.action === 'uploadReference') return { url: `https://relay.test/${request.sourceId}.png` };
    if (request.action === 'delete') return { deleted: store.delete(request.id) };
    throw '本地任务操作无效';
  });
  bridge.handle('submit_saved_seedance_task', ({ request }) => {
    // The record is written before the gateway call; an unconfirmed creation stays "unknown".
    store.set(request.localTask.id, { ...request.localTask, status: createHangs ? 'unknown' : 'creating', error: createHangs ? '创建结果未确认，请核对上游任务，勿重复提交' : '' });
    if (createHangs) return new Promise(() => {});
    const task = { ...request.localTask, taskId: 'cgt-1', status: 'queued' };
    store.set(task.id, task);
    return { id: 'cgt-1', task, persistenceWarning: '' };
  });
  bridge.handle('get_divevezu_video_generation_task', ({ request }) => {
    queries += 1;
    return queries < 2 ? { status: 'running', taskId: request.taskId }
      : { status: 'succeeded', taskId: request.taskId, localFilePath: `${request.outputDir}/cgt-1.mp4`, resolution: '720p' };
  });
  bridge.handle('open_local_video_path', () => ({ opened: true }));
  bridge.handle('upload_video_reference_asset', ({ request }) => ({ url: `https://relay.test/${request.fileName}` }));
  bridge.handle('create_h3_video_generation_task', () => ({ id: 'h3-1', status: 'queued' }));
  bridge.handle('get_h3_video_generation_task', () => ({ status: 'running' }));
  bridge.handle('get_history_drag_payload', () => ({}));
  bridge.handle('load_video_master_credentials', () => {
    if (arkLoadFails) throw '视频凭据读取失败: 系统密钥环不可用';
    return { apiKey: '', accessKeyId: '', secretAccessKey: '', projectName: '', apiKeySet: arkKeySet, secretAccessKeySet: false };
  });
  let arkQueries = 0;
  bridge.handle('get_video_generation_task', ({ request }) => {
    arkQueries += 1;
    return arkQueries < 2 ? { id: request.taskId, status: 'running', error: '', videoUrl: '', localFilePath: '' }
      : { id: request.taskId, status: 'succeeded', error: '', resolution: '720p', videoUrl: 'https://ark.test/v.mp4', localFilePath: `${request.outputDir}/${request.taskId}.mp4` };
  });
  return { bridge, store };
}

const ready = () => document.querySelector('.vm-shell') && !document.querySelector('.vm-submit button')?.textContent.includes('正在读取');

async function openWorkspace(options = {}) {
  const { bridge, store } = nativeVideo(options);
  const opened = await openVideoHost(rig, { bridge, ready, clock: options.clock, settings: MODELS, assetVideo: options.assetVideo });
  return { ...opened, store };
}

const pngFile = (name) => ({ name, mimeType: 'image/png', buffer: PNG });

describe('video workspace', () => {
  test('the disabled tabs cannot be selected', async () => {
    const { context, frame } = await openWorkspace();
    assert.deepEqual(await frame.$$eval('[role=tab]', (tabs) => tabs.map((t) => [t.id, t.disabled])), [
      ['video-workspace-tab-divevezu', false], ['video-workspace-tab-grok', true], ['video-workspace-tab-h3', false], ['video-workspace-tab-rirodiro', true],
    ]);
    await frame.click('#video-workspace-tab-grok', { force: true });
    assert.equal(await frame.getAttribute('#video-workspace-tab-divevezu', 'aria-selected'), 'true');
    assert.equal(await frame.$('#video-workspace-grok'), null);
    await frame.click('#video-workspace-tab-h3');
    await frame.waitForSelector('#video-workspace-h3');
    await context.close();
  });

  test('a Seedance task shows queued, comes back from the store, is polled every 8 s and opens', async () => {
    const { context, page, frame, frameId, bridge, store } = await openWorkspace({ clock: true });
    await frame.waitForFunction(() => document.querySelector('.vm-seedance select')?.value === 'seedance-2.0-fast');
    await frame.fill('.vm-prompt textarea', '镜头缓慢推进');
    await frame.setInputFiles('[data-testid=reference-input]', [pngFile('room.png')]);
    await frame.click('.vm-primary');
    await frame.waitForSelector('.vm-task[data-task-id="cgt-1"][data-status="queued"]');
    assert.equal(await frame.textContent('.vm-task .vm-status'), '排队中');
    const submitted = bridge.callsTo('submit_saved_seedance_task')[0].args.request;
    assert.equal(submitted.model, 'doubao-seedance-2.0-fast-720p');
    assert.deepEqual(submitted.assets, [{ kind: 'image', url: 'https://relay.test/src-1.png' }]);
    assert.equal(submitted.localTask.outputDir, '/out/p1');
    assert.deepEqual(submitted.localTask.sourceAssets, [{ sourceId: 'src-1', name: 'room.png', kind: 'image' }]);
    assert.equal(bridge.callsTo('get_divevezu_video_generation_task').length, 0);
    // The next round, 8 s on, finds it generating.
    await page.clock.runFor(8_000);
    await frame.waitForSelector('.vm-task[data-task-id="cgt-1"][data-status="running"]');
    assert.equal(bridge.callsTo('get_divevezu_video_generation_task').length, 1);

    // A reload lists the task from the native store.
    await page.evaluate((id) => document.getElementById(id).contentWindow.location.reload(), frameId);
    const again = await (await page.$(`#${frameId}`)).contentFrame();
    await again.waitForSelector('.vm-task[data-task-id="cgt-1"]');
    assert.equal(store.size, 1);
    await again.waitForFunction(() => document.querySelector('.vm-task')?.dataset.status === 'success');
    const polls = bridge.callsTo('get_divevezu_video_generation_task').length;
    assert.equal(polls, 2);
    // Nothing more is asked for a downloaded task.
    await page.clock.runFor(16_000);
    assert.equal(bridge.callsTo('get_divevezu_video_generation_task').length, polls);
    assert.equal([...store.values()][0].localFilePath, '/out/p1/cgt-1.mp4');

    await again.click('.vm-task button:text-is("打开文件")');
    await bridge.waitForCalls('open_local_video_path');
    assert.deepEqual(bridge.callsTo('open_local_video_path')[0].args, { request: { path: '/out/p1/cgt-1.mp4', folder: false } });
    assert.equal(bridge.callsTo('submit_saved_seedance_task').length, 1);
    await context.close();
  });

  test('a cancelled folder dialog asks for a save folder in the workspace\'s words and sends nothing', async () => {
    const { bridge } = nativeVideo();
    bridge.handle('select_save_directory', () => null);
    const { context, frame } = await openVideoHost(rig, { bridge, ready, settings: MODELS, savePath: '' });
    await frame.fill('.vm-prompt textarea', '镜头缓慢推进');
    await frame.click('.vm-primary');
    await frame.waitForFunction(() => document.querySelector('.vm-message')?.textContent === '请先在生成历史中选择保存路径');
    assert.equal(bridge.callsTo('select_save_directory').length, 1);
    assert.equal(bridge.callsTo('submit_saved_seedance_task').length, 0);
    await context.close();
  });

  test('a finished task ends its creation line, plays its saved file and shows its local time', async () => {
    const { context, page, frame } = await openWorkspace({ clock: true });
    await frame.fill('.vm-prompt textarea', '镜头缓慢推进');
    await frame.click('.vm-primary');
    await frame.waitForFunction(() => document.querySelector('.vm-message')?.textContent === 'Doruzurod视频任务已创建：cgt-1，正在生成');
    await page.clock.runFor(8_000);
    await frame.waitForSelector('.vm-task[data-status="running"]');
    assert.equal(await frame.textContent('.vm-message'), 'Doruzurod视频任务已创建：cgt-1，正在生成');
    await page.clock.runFor(8_000);
    await frame.waitForSelector('.vm-task[data-status="success"] video');
    await frame.waitForFunction(() => !document.querySelector('.vm-message'));
    // The web view plays no asset URL: the saved file is read through it and played from a blob.
    assert.match(await frame.getAttribute('.vm-task video', 'src'), /^blob:/);
    assert.deepEqual(await frame.evaluate(() => window.__assetReads), [`asset://localhost/${encodeURIComponent('/out/p1/cgt-1.mp4')}`]);
    const shown = await frame.textContent('.vm-task dd:nth-of-type(2)');
    const stored = await frame.evaluate(() => JSON.parse(localStorage.getItem('corvane.video-master.divevezu.tasks.v1.7'))[0].createdAt);
    assert.match(stored, /^\d{4}-\d\d-\d\dT.*Z$/);
    assert.equal(shown, new Date(stored).toLocaleString('zh-CN', { hour12: false }));
    await context.close();
  });

  test('a finished task\'s card says it is loading, then shows its first picture before Play', async () => {
    const { context, frame, store } = await openWorkspace({ assetVideo: FIRST_PICTURE_URL });
    store.set('t1', { id: 't1', taskId: 'cgt-1', status: 'success', outputDir: '/out/p1', prompt: 'p', model: 'seedance-2.0-fast', resolution: '720p', localFilePath: '/out/p1/cgt-1.webm' });
    await frame.click('#video-workspace-tab-h3');
    await frame.click('#video-workspace-tab-divevezu');
    const label = await frame.waitForSelector('.vm-task[data-status="success"] .vm-video-loading', { state: 'attached' });
    assert.match(await label.textContent(), /正在载入视频…/);
    await frame.waitForSelector('.vm-task[data-status="success"] video[data-first-picture="shown"]');
    assertFirstPicture(await readPicture(frame, '.vm-task video', '.vm-video-loading'));
    await assertPlays(frame, '.vm-task video');
    await context.close();
  });

  test('polling waits 8 s between rounds', async () => {
    const { context, page, frame, store, bridge } = await openWorkspace({ clock: true });
    store.set('t1', { id: 't1', taskId: 'cgt-1', status: 'queued', outputDir: '/out/p1', prompt: 'p', model: 'seedance-2.0-fast', resolution: '720p' });
    await frame.click('#video-workspace-tab-h3');
    await frame.click('#video-workspace-tab-divevezu');
    await frame.waitForSelector('.vm-task[data-status="running"]');
    await page.clock.runFor(7_000);
    assert.equal(bridge.callsTo('get_divevezu_video_generation_task').length, 1);
    await page.clock.runFor(1_100);
    await frame.waitForSelector('.vm-task[data-status="success"]');
    assert.equal(bridge.callsTo('get_divevezu_video_generation_task').length, 2);
    await context.close();
  });

  test('a create that times out shows the unconfirmed task and is never sent again', async () => {
    const { context, page, frame, bridge } = await openWorkspace({ clock: true, createHangs: true });
    await frame.waitForFunction(() => document.querySelector('.vm-seedance select')?.value === 'seedance-2.0-fast');
    await frame.fill('.vm-prompt textarea', '镜头缓慢推进');
    await frame.click('.vm-primary');
    await bridge.waitForCalls('submit_saved_seedance_task');
    await page.clock.runFor(91_000);
    await frame.waitForSelector('.vm-task[data-status="unknown"]');
    assert.equal(await frame.textContent('.vm-message'), '生成失败（错误代码：TIMEOUT）');
    assert.equal(await frame.textContent('.vm-task .vm-status'), '状态待确认');
    assert.equal(await frame.textContent('.vm-task dd'), '创建结果待确认');
    await page.clock.runFor(60_000);
    assert.equal(bridge.callsTo('submit_saved_seedance_task').length, 1);
    assert.equal(bridge.callsTo('get_divevezu_video_generation_task').length, 0);
    await context.close();
  });

  test('H3 reference mode with three images sends four assets, the index image first', async () => {
    const { context, frame, bridge } = await openWorkspace();
    await frame.click('#video-workspace-tab-h3');
    await frame.waitForFunction(() => !document.querySelector('.vm-h3 .vm-primary')?.disabled);
    await frame.selectOption('.vm-h3 .vm-settings label:has-text("参考模式") select', 'reference');
    await frame.setInputFiles('[data-testid=reference-input]', [pngFile('a.png'), pngFile('b.png'), pngFile('c.png')]);
    await frame.fill('.vm-prompt textarea', '从@图片1走到@图片3');
    await frame.click('.vm-primary');
    await frame.waitForSelector('.vm-task[data-task-id="h3-1"]');
    const uploads = bridge.callsTo('upload_video_reference_asset').map((c) => c.args.request.fileName);
    assert.deepEqual(uploads, ['H3_REFERENCE_INDEX.png', 'a.png', 'b.png', 'c.png']);
    // The relay is the native side's setting: the page names no address.
    assert.ok(bridge.callsTo('upload_video_reference_asset').every((c) => !('baseUrl' in c.args.request)));
    const request = bridge.callsTo('create_h3_video_generation_task')[0].args.request;
    assert.deepEqual(request.assets.map((a) => [a.url, a.role]), [
      ['https://relay.test/H3_REFERENCE_INDEX.png', 'reference_index'],
      ['https://relay.test/a.png', 'reference_image'], ['https://relay.test/b.png', 'reference_image'], ['https://relay.test/c.png', 'reference_image'],
    ]);
    assert.equal(request.model, 'MiniMax-H3');
    assert.equal(request.prompt, '从索引图中的图片1走到索引图中的图片3');
    assert.equal(request.outputDir, '/out/p1');
    const index = bridge.callsTo('upload_video_reference_asset')[0].args.request.dataUrl;
    assert.match(index, /^data:image\/png;base64,/);
    await context.close();
  });

  describe('saved direct Ark tasks, with their tab shut', () => {
    const ARK_KEY = `corvane.video-master.tasks.v1.${encodeURIComponent(JSON.stringify(['http://127.0.0.1:3001', 7]))}`;
    const saved = [
      { id: 'k1', taskId: 'cgt-ark-1', model: 'doubao-seedance-2-0-fast-260128', status: 'queued', outputDir: '', resolution: '720p', prompt: 'p' },
      { id: 'k2', taskId: 'cgt-ark-2', model: 'doubao-seedance-2-0-fast-260128', status: 'success', outputDir: '/out/old', resolution: '720p', prompt: 'p' },
    ];
    async function openWithSaved(options) {
      const opened = await openWorkspace({ clock: true, ...options });
      await opened.page.evaluate(([key, tasks, id]) => {
        localStorage.setItem(key, JSON.stringify(tasks));
        document.getElementById(id).contentWindow.location.reload();
      }, [ARK_KEY, saved, opened.frameId]);
      const frame = await (await opened.page.$(`#${opened.frameId}`)).contentFrame();
      await frame.waitForSelector('.vm-shell');
      const stored = () => frame.evaluate((key) => JSON.parse(localStorage.getItem(key)), ARK_KEY);
      return { ...opened, frame, stored };
    }
    const queries = (bridge) => bridge.callsTo('get_video_generation_task').map((c) => c.args.request);
    const settle = async (bridge, count) => {
      while (queries(bridge).length < count) await new Promise((r) => setTimeout(r, 20));
    };

    test('a stored key makes the workspace query them every 10 s and update them', async () => {
      const { context, page, frame, bridge, stored } = await openWithSaved({ arkKeySet: true });
      await settle(bridge, 1);
      // The key and the Ark address stay native: the page sends an empty key field and no address.
      assert.deepEqual(queries(bridge)[0], { apiKey: '', taskId: 'cgt-ark-1', outputDir: '/out/p1' });
      await frame.waitForFunction((key) => JSON.parse(localStorage.getItem(key))[0].status === 'running', ARK_KEY);
      assert.equal(await frame.getAttribute('#video-workspace-tab-rirodiro', 'disabled'), '');
      await page.clock.runFor(9_000);
      assert.equal(queries(bridge).length, 1);
      await page.clock.runFor(1_100);
      await settle(bridge, 2);
      await frame.waitForFunction((key) => JSON.parse(localStorage.getItem(key))[0].status === 'success', ARK_KEY);
      const [first, second] = await stored();
      assert.equal(first.localFilePath, '/out/p1/cgt-ark-1.mp4');
      assert.equal(first.videoUrl, 'https://ark.test/v.mp4');
      assert.deepEqual([second.id, second.status, second.outputDir], ['k2', 'success', '/out/old']);
      // A finished task is not asked for again.
      await page.clock.runFor(30_000);
      assert.equal(queries(bridge).length, 2);
      await context.close();
    });

    const idle = [
      ['no key stored', { arkKeySet: false }, null],
      ['the credentials cannot be read', { arkLoadFails: true }, '视频凭据读取失败: 系统密钥环不可用'],
    ];
    for (const [name, options, notice] of idle) {
      test(`nothing is queried when ${name}`, async () => {
        const { context, page, frame, bridge, stored } = await openWithSaved(options);
        await frame.waitForFunction(() => document.readyState === 'complete');
        if (notice) await frame.waitForSelector('.vm-ark-notice');
        assert.equal(await frame.$eval('.vm-ark-notice', (n) => n.textContent).catch(() => null), notice);
        await page.clock.runFor(30_000);
        assert.equal(queries(bridge).length, 0);
        assert.deepEqual(await stored(), saved);
        await context.close();
      });
    }
  });
});

// What each animation frame of the main document shows in the video section while it is in
// sight: the text of the section's loading cover, or whether the workspace has drawn. A frame
// with neither is a blank surface.
function recordVideoFrames() {
  if (window.top !== window) return;
  window.__videoFrames = [];
  const visible = (el) => !!el && !el.hidden && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
  const step = () => {
    const section = document.getElementById('videoMasterWorkspace');
    if (visible(section) && !document.getElementById('appShell')?.hidden) {
      const cover = [...section.querySelectorAll('.tool-loading')].find(visible);
      const doc = document.getElementById('videoMasterFrame')?.contentDocument;
      const label = cover?.innerText.trim() ?? '';
      window.__videoFrames.push({ label, drawn: !!doc?.querySelector('.vm-shell') });
    }
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

// Requests of the workspace's document or of its module held until let go.
function holdVideoWorkspace(context) {
  const held = { page: null, module: null };
  const waiting = { page: [], module: [] };
  const gate = (kind) => async (route) => {
    if (held[kind]) await held[kind];
    await route.continue();
  };
  return {
    install: async () => {
      await context.route(/\/VideoMaster\/index\.html/, gate('page'));
      await context.route(/\/VideoMaster\/assets\/[^/]+\.js/, gate('module'));
    },
    hold(kind) {
      held[kind] = new Promise((resolve) => waiting[kind].push(resolve));
    },
    release(kind) {
      held[kind] = null;
      for (const resolve of waiting[kind].splice(0)) resolve();
    },
  };
}

describe('the video workspace while it loads', () => {
  test('every frame in sight shows a loading state in the display language until the workspace has drawn', async () => {
    const bridge = nativeVideo().bridge;
    let gates;
    const { context, page } = await openMainDocument(rig.browser, rig.server, {
      bridge,
      prepare: async (ctx) => {
        gates = holdVideoWorkspace(ctx);
        await gates.install();
        await ctx.addInitScript(recordVideoFrames);
      },
    });
    await page.evaluate(async (record) => {
      const { state } = await import('/js/state.js');
      state.session = { ...state.session, ...record };
      localStorage.setItem('corvane.client.session', JSON.stringify(record));
    }, SESSION);
    const frames = () => page.evaluate(() => window.__videoFrames.splice(0));
    // Five more frames drawn while a step holds: the section in sight at least that long.
    const drawnFor = async () => {
      const seen = await page.evaluate(() => window.__videoFrames.length);
      await page.waitForFunction((n) => window.__videoFrames.length >= n, seen + 5);
    };
    const parsed = () => page.waitForFunction(() => document.getElementById('videoMasterFrame')?.contentDocument?.readyState === 'interactive');
    const workspaceDrawn = () => page.waitForFunction(() => {
      const frame = document.getElementById('videoMasterFrame');
      const covers = [...document.querySelectorAll('#videoMasterWorkspace .tool-loading')];
      return frame?.dataset.ready === 'true' && covers.every((c) => c.hidden) && frame.contentDocument?.querySelector('.vm-shell');
    });
    const summary = (list) => ({ blank: list.filter((f) => !f.label && !f.drawn).length, labels: [...new Set(list.map((f) => f.label).filter(Boolean))] });
    const LABEL = { 'zh-CN': '正在载入 AI-zivo，请稍候…', en: 'Loading AI Video Master…' };

    // The mode entered while the document and then its module are on the way.
    const enterWhileLoading = async () => {
      gates.hold('page');
      gates.hold('module');
      await frames();
      await page.click('.mode-item[data-mode="AIzivo"]');
      await drawnFor();
      gates.release('page');
      await parsed();
      await drawnFor();
      gates.release('module');
      await workspaceDrawn();
      return summary(await frames());
    };

    // First entry: the section's cover.
    assert.deepEqual(await enterWhileLoading(), { blank: 0, labels: [LABEL['zh-CN']] });

    // After a sign-out removed the frame, the next entry starts under the cover again.
    await page.evaluate(() => window.cvI18n.setLanguage('en'));
    await page.click('.mode-item[data-mode="自由生成"]');
    await page.evaluate(async () => (await import('/js/ui.js')).removeVideoMasterFrame());
    assert.deepEqual(await enterWhileLoading(), { blank: 0, labels: [LABEL.en] });

    // A change of sign-in reloads the workspace: the cover is back until the new document is ready.
    gates.hold('module');
    await frames();
    await page.evaluate((record) => localStorage.setItem('corvane.client.session', JSON.stringify({ ...record, sessionGeneration: 2 })), SESSION);
    await parsed();
    await drawnFor();
    gates.release('module');
    await workspaceDrawn();
    assert.deepEqual(summary(await frames()), { blank: 0, labels: [LABEL.en] });
    await context.close();
  });
});
