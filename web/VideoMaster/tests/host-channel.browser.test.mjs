// Both ends of the video workspace's host channel: the workspace's real request function in the
// frame of the real main document, against the bridge stand-in. Sign-in checks, session changes,
// foreign senders, and what the main document adds to the native requests.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildTool } from '../../../scripts/build-tools.mjs';
import { BridgeStub, useBrowserRig } from '../../tests/lib/index.mjs';
import { reloadWithOpaqueOrigin } from '../../tests/support/tool-host.mjs';
import { openVideoHost } from './video-host.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const built = mkdtempSync(path.join(tmpdir(), 'corvane-vm-channel-'));
await buildTool(path.join(here, 'fixtures', 'channel'), built);
const rig = useBrowserRig({ tools: { VideoMaster: built } });

const open = (options) => openVideoHost(rig, options);

const deferred = () => {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
};

describe('video workspace host channel', () => {
  test('credentials and relay requests reach the native commands by their argument names, answers unchanged', async () => {
    // [request, payload, native command, its arguments, the native answer]
    const cases = [
      ['video-master:load-credentials', {}, 'load_video_master_credentials', {},
        { apiKey: '', apiKeySet: true, accessKeyId: 'AK1', secretAccessKey: '', secretAccessKeySet: false, projectName: 'default' }],
      ['video-master:save-credentials', { apiKey: '', accessKeyId: 'AK1', secretAccessKey: '', projectName: 'p' }, 'save_video_master_credentials',
        { credentials: { apiKey: '', accessKeyId: 'AK1', secretAccessKey: '', projectName: 'p' } },
        { apiKey: '', apiKeySet: true, accessKeyId: 'AK1', secretAccessKey: '', secretAccessKeySet: true, projectName: 'p' }],
      ['video-master:upload-reference', { baseUrl: 'https://relay.test', uploadCode: '', dataUrl: 'data:image/png;base64,AA==', fileName: 'a.png' },
        'upload_video_reference_asset',
        { request: { baseUrl: 'https://relay.test', uploadCode: '', dataUrl: 'data:image/png;base64,AA==', fileName: 'a.png' } },
        { url: 'https://relay.test/a.png', hash: 'h', deleteUrl: null }],
      ['video-master:local-tasks', { action: 'uploadReference', sourceId: 'a'.repeat(64) }, 'video_local_tasks',
        { request: { action: 'uploadReference', sourceId: 'a'.repeat(64) } }, { url: 'https://relay.test/b.png', hash: 'h2', deleteUrl: null }],
    ];
    const bridge = new BridgeStub();
    for (const [, , command, , answer] of cases) bridge.handle(command, () => answer);
    const { context, ask } = await open({ bridge });
    for (const [type, payload, command, args, answer] of cases) {
      assert.deepEqual(await ask(type, payload), { value: answer }, type);
      assert.deepEqual(bridge.callsTo(command).at(-1).args, args, type);
    }
    await context.close();
  });

  test('a frame loaded signed out is refused at once and posts nothing', async () => {
    const bridge = new BridgeStub();
    bridge.handle('video_local_tasks', () => ({ tasks: [] }));
    const { context, page, ask } = await open({ bridge, session: null });
    assert.deepEqual(await ask('video-master:local-tasks', { action: 'list' }), { error: 'SESSION_CANCELLED: 请重新登录' });
    assert.deepEqual(await page.evaluate(() => window.__framePosts.filter((m) => m?.type?.startsWith('video-master:'))), []);
    assert.deepEqual(bridge.callsTo('video_local_tasks'), []);
    await context.close();
  });

  test('answers with the reply type, adds the gateway credentials and the project folder', async () => {
    const bridge = new BridgeStub();
    bridge.handle('video_local_tasks', (args) => ({ tasks: [], scopeId: 'x'.repeat(64), echoed: args }));
    bridge.handle('submit_saved_seedance_task', (args) => ({ id: 'cgt-1', echoed: args }));
    bridge.handle('get_divevezu_video_generation_task', () => ({ status: 'succeeded', localFilePath: '/out/p1/v.mp4' }));
    const { context, ask } = await open({ bridge });
    const listed = await ask('video-master:local-tasks', { action: 'list' });
    assert.deepEqual(listed.value.echoed, { request: { action: 'list' } });
    const created = await ask('video-master:create-divevezu-task', {
      model: 'seedance-2.0', resolution: '720p', prompt: 'p', ratio: '16:9', duration: '5', seed: 'x', assets: 'no', localTask: { id: 'L1' },
    });
    const request = created.value.echoed.request;
    assert.equal(request.model, 'doubao-seedance-2.0-720p');
    assert.equal(request.accessToken, 'managed-session');
    assert.equal(request.userId, '7');
    assert.equal(request.duration, 5);
    assert.equal(request.seed, -1);
    assert.deepEqual(request.assets, []);
    assert.deepEqual(request.localTask, { id: 'L1', outputDir: '/out/p1' });
    assert.match(request.newapiBaseUrl, /^http:\/\/127\.0\.0\.1:3001$/);
    const status = await ask('video-master:get-divevezu-task', { taskId: 'cgt-1' });
    assert.equal(new URL(status.value.videoUrl).pathname, `/__asset/${encodeURIComponent('/out/p1/v.mp4')}`);
    assert.equal(bridge.callsTo('get_divevezu_video_generation_task')[0].args.request.outputDir, '/out/p1');
    const bad = await ask('video-master:create-h3-task', { model: 'nothing' });
    assert.match(bad.error, /^MODEL_ORIGINAL_ID_REQUIRED:/);
    await context.close();
  });

  test('an H3 folder must still be a project folder, in any spelling', async () => {
    const bridge = new BridgeStub();
    bridge.handle('get_h3_video_generation_task', (args) => ({ status: 'running', echoed: args }));
    const { context, ask } = await open({ bridge, savePath: 'C:\\Out\\P1' });
    const same = await ask('video-master:get-h3-task', { taskId: 't', outputDir: 'c:/out/p1/' });
    assert.equal(same.value.echoed.request.outputDir, 'C:\\Out\\P1');
    const gone = await ask('video-master:get-h3-task', { taskId: 't', outputDir: 'D:\\elsewhere' });
    assert.equal(gone.error, 'H3 原任务保存路径已不属于现有项目，请切换到原项目后重新创建任务');
    await context.close();
  });

  test('a history file is read only when it is the dragged item or lies in a project folder', async () => {
    const bridge = new BridgeStub();
    bridge.handle('get_history_drag_payload', () => ({ filePath: '/drag/held.png', fileName: 'held.png' }));
    bridge.handle('read_local_image', ({ path: file }) => ({ dataUrl: `data:image/png;base64,${Buffer.from(file).toString('base64')}` }));
    bridge.handle('clear_history_drag_payload', () => null);
    const { context, ask } = await open({ bridge });
    const held = await ask('video-master:resolve-history-media', { filePath: '/drag/held.png' });
    assert.equal(held.value.kind, 'image');
    assert.equal(held.value.relayProvider, 'pictshare');
    const inside = await ask('video-master:resolve-history-media', { filePath: '/out/p1/clip.mp4', size: '12' });
    assert.deepEqual([inside.value.kind, inside.value.mime, inside.value.size, inside.value.fileName], ['video', 'video/mp4', 12, 'clip.mp4']);
    for (const filePath of ['/etc/shadow', '/out/p10/x.png', '/out/p1/../../etc/shadow']) {
      assert.equal((await ask('video-master:resolve-history-media', { filePath })).error, '没有找到可导入的生成历史素材', filePath);
    }
    assert.deepEqual(bridge.callsTo('read_local_image').map((c) => c.args.path), ['/drag/held.png']);
    await context.close();
  });

  test('a session change in another page fails pending requests and reloads the frame', async () => {
    const bridge = new BridgeStub();
    bridge.hang('video_local_tasks');
    const { context, page, frame } = await open({ bridge });
    await frame.evaluate(() => { window.__before = true; window.__vm.track('video-master:local-tasks', { action: 'list' }); });
    await page.waitForFunction(() => window.__framePosts.some((m) => m?.type === 'video-master:local-tasks'));
    const other = await context.newPage();
    await other.goto(rig.server.url('/tool-unavailable.html'));
    await other.evaluate(() => localStorage.setItem('corvane.client.session', JSON.stringify({ userId: 8, sessionId: 's2', sessionGeneration: 1 })));
    await page.waitForFunction(() => window.__outcomes.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__outcomes), [{ error: 'SESSION_CANCELLED: 登录会话已更换' }]);
    const reloaded = await (await page.$('#videoMasterFrame')).contentFrame();
    await reloaded.waitForFunction(() => window.__vm && !window.__before);
    await context.close();
  });

  test('a reply for a session that changed meanwhile is never posted', async () => {
    const bridge = new BridgeStub();
    const answer = deferred();
    bridge.handle('get_h3_video_generation_task', () => answer.promise);
    const { context, page, frame, received } = await open({ bridge });
    await frame.evaluate(() => window.__vm.track('video-master:get-h3-task', { taskId: 't' }));
    await page.waitForFunction(() => window.__framePosts.some((m) => m?.type === 'video-master:get-h3-task'));
    await bridge.waitForCalls('get_h3_video_generation_task');
    await page.evaluate(async () => {
      const { state } = await import('/js/state.js');
      state.session = { ...state.session, sessionGeneration: 2 };
    });
    answer.resolve({ status: 'succeeded' });
    await page.waitForTimeout(300);
    assert.equal((await received()).filter((m) => m.data?.type === 'host:video-master-h3-task-status').length, 0);
    // Requests for the account are refused outright once the sign-in differs from the frame's.
    await page.evaluate(async () => {
      const { state } = await import('/js/state.js');
      state.session = null;
    });
    await frame.evaluate(() => window.__vm.track('video-master:list-h3-models', {}, 500));
    await page.waitForFunction(() => window.__outcomes.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__outcomes), [{ error: 'timed out' }]);
    await context.close();
  });

  test('ignores messages from another window or another origin on both ends', async () => {
    const bridge = new BridgeStub();
    bridge.handle('video_local_tasks', () => ({ tasks: [] }));
    bridge.hang('get_h3_video_generation_task');
    const { context, page, frame, frameId } = await open({ bridge });
    // The workspace: a reply is taken only from the parent window at our own origin.
    const outcome = await frame.evaluate(async () => {
      const pending = window.__vm.request('video-master:get-h3-task', { taskId: 't' }, 'timed out', 0);
      await new Promise((r) => setTimeout(r, 50));
      const seen = [];
      const posted = window.parent.__framePosts.filter((m) => m?.type === 'video-master:get-h3-task').pop();
      const reply = { type: 'host:video-master-h3-task-status', requestId: posted.requestId, payload: { status: 'forged' } };
      window.dispatchEvent(new MessageEvent('message', { data: reply, origin: location.origin, source: window }));
      window.dispatchEvent(new MessageEvent('message', { data: reply, origin: 'http://evil.example', source: window.parent }));
      await new Promise((r) => setTimeout(r, 50));
      window.dispatchEvent(new MessageEvent('message', { data: { ...reply, payload: { status: 'real' } }, origin: location.origin, source: window.parent }));
      seen.push(await pending);
      return seen;
    });
    assert.deepEqual(outcome, [{ value: { status: 'real' } }]);
    // The main document: the page itself, and the frame's window showing an opaque origin.
    await page.evaluate(() => window.postMessage({ type: 'video-master:local-tasks', requestId: 'p1', payload: {} }, window.location.origin));
    await reloadWithOpaqueOrigin(page, frameId);
    await page.waitForFunction(() => window.__framePosts.some((m) => m?.requestId === 'x1'));
    await page.waitForTimeout(300);
    assert.deepEqual(bridge.callsTo('video_local_tasks'), []);
    await context.close();
  });
});
