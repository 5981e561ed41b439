// The main document's side of the building editor: the ready probe and handshake, the origin
// rule for requests, the native commands run for the active project, and F8.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BridgeStub, useBrowserRig } from './lib/index.mjs';
import { openToolHost, reloadWithOpaqueOrigin } from './support/tool-host.mjs';
import { PNG_URL } from './support/workspace-page.mjs';

const fixture = mkdtempSync(path.join(tmpdir(), 'corvane-editor-host-'));
writeFileSync(path.join(fixture, 'index.html'), '<!doctype html><html><head><script src="foreign.js"></script></head><body>editor</body></html>');
// Sandboxed, the same frame window shows a document of an opaque origin, which asks anyway.
writeFileSync(path.join(fixture, 'foreign.js'), `if (self.origin === 'null') {
  parent.postMessage({ type: 'tarvik2:pick-cad', requestId: 'x1', payload: {} }, '*');
  parent.postMessage({ type: 'tarvik2:ready' }, '*');
}`);
const rig = useBrowserRig({ tools: { AIModel2: fixture } });

const open = (options = {}) => openToolHost(rig.browser, rig.server, { mode: 'AI建模2', ...options });
// The frame posts a request (its payload's `bytes`: a buffer of `size` bytes counting up, handed
// over, or that buffer as a Blob) and waits for the answer.
const askFrom = (frame, type, payload, bytes = null) => frame.evaluate(async ([t, p, b]) => {
  const requestId = `r-${Math.random()}`;
  let buffer = null;
  let body = p;
  if (b) {
    const view = new Uint8Array(b.size).map((_, i) => i % 251);
    buffer = view.buffer;
    body = { ...p, bytes: b.blob ? new Blob([view]) : buffer };
  }
  window.parent.postMessage({ type: t, requestId, payload: body }, window.location.origin, buffer && !b.blob ? [buffer] : []);
  for (;;) {
    const reply = window.__hostMessages.find((m) => m.data?.requestId === requestId);
    if (reply) return { ...reply.data.payload, type: reply.data.type, ...(buffer && !b.blob ? { transferred: buffer.byteLength === 0 } : {}) };
    await new Promise((r) => setTimeout(r, 20));
  }
}, [type, payload, bytes]);
const SLICE = 4194304;
const counting = (size) => [...new Uint8Array(size).map((_, i) => i % 251)];
const typesOf = (messages) => messages.map((m) => m.data?.type);

describe('building editor host', () => {
  test('probes until the editor is ready, then hides the cover and tells it to render', async () => {
    const { context, page, frame, frameId, send, received } = await open();
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:tarvik2-ready-probe'));
    assert.equal(await page.isVisible('#tarvik2Loading'), true);
    await send({ type: 'tarvik2:ready' });
    await page.waitForFunction((id) => document.getElementById(id).dataset.ready === 'true', frameId);
    assert.equal(await page.isVisible('#tarvik2Loading'), false);
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:tarvik2-visibility' && m.data.payload.visible === true));
    // Probing stops once ready.
    const probes = typesOf(await received()).filter((t) => t === 'host:tarvik2-ready-probe').length;
    await page.waitForTimeout(1200);
    assert.equal(typesOf(await received()).filter((t) => t === 'host:tarvik2-ready-probe').length, probes);
    const origins = new Set((await received()).map((m) => m.origin));
    assert.deepEqual([...origins], [new URL(rig.server.url('/')).origin]);
    await context.close();
  });

  test('answers the catalogue and runs native commands with the project folder and the request id', async () => {
    const bridge = new BridgeStub();
    bridge.handle('tarvik_analyze_cad', (args) => ({ documentRef: 'doc-1', echoed: args }));
    bridge.fail('start_model_export_save', 'EXPORT_FAILED: 磁盘已满');
    const { context, request } = await open({ bridge });
    const catalogue = await request('tarvik2:list-analysis-models');
    assert.equal(catalogue.data.type, 'tarvik2:list-analysis-models:result');
    assert.ok(Array.isArray(catalogue.data.payload.models));

    const analysed = await request('tarvik2:analyze-cad', { path: '/d/plan.dxf' });
    assert.equal(analysed.data.type, 'tarvik2:analyze-cad:result');
    assert.deepEqual(analysed.data.payload.echoed, { request: {
      path: '/d/plan.dxf', outputDir: '/out/p1', projectName: 'P1', jobId: analysed.data.requestId, options: {},
    } });

    const failed = await request('tarvik2:model-export-start', { sessionId: 's1', format: 'glb', suggestedName: 'a.glb' });
    assert.equal(failed.data.type, 'host:error');
    assert.equal(typeof failed.data.payload.message, 'string');
    await context.close();
  });

  test('without a save folder an export asks for one under the folder field while the chooser is open, then fails on a cancel and goes on with a choice', async () => {
    const bridge = new BridgeStub();
    const answers = [];
    bridge.handle('select_save_directory', () => new Promise((resolve) => answers.push(resolve)));
    bridge.handle('start_model_export_save', (args) => ({ sessionId: args.sessionId, outputDir: args.outputDir }));
    const { context, page, frame } = await open({ bridge, savePath: '' });
    const line = () => page.evaluate(() => {
      const el = document.getElementById('savePathMessage');
      return { shown: el.getClientRects().length > 0, text: el.textContent };
    });
    const start = { sessionId: 's1', format: 'glb', suggestedName: 'a.glb' };

    const cancelled = askFrom(frame, 'tarvik2:model-export-start', start);
    await bridge.waitForCalls('select_save_directory');
    assert.deepEqual(await line(), { shown: true, text: '请先选择生成文件保存路径，再开始生成。' });
    answers.shift()(null);
    assert.deepEqual(await cancelled, { type: 'host:error', message: '未选择保存路径，已取消生成。请在生成历史中选择保存路径。' });
    assert.deepEqual(await line(), { shown: false, text: '' });
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'savePathInput');
    assert.equal(bridge.callsTo('start_model_export_save').length, 0);

    const chosen = askFrom(frame, 'tarvik2:model-export-start', start);
    await bridge.waitForCalls('select_save_directory', 2);
    assert.deepEqual(await line(), { shown: true, text: '请先选择生成文件保存路径，再开始生成。' });
    answers.shift()('/out/chosen');
    const started = await chosen;
    assert.equal(started.type, 'tarvik2:model-export-start:result');
    assert.equal(started.outputDir, '/out/chosen');
    assert.deepEqual(await line(), { shown: false, text: '' });
    assert.equal(await page.inputValue('#savePathInput'), '/out/chosen');
    await context.close();
  });

  test('a whole export handed over is written by the extension slice by slice where the last ended, and counted', async () => {
    const bridge = new BridgeStub();
    let counted = 0;
    bridge.handle('start_model_export_save', (args) => ({ cancelled: false, sessionId: args.sessionId, fileName: 'a.glb', filePath: '/x/a.glb', uploadToken: 'tok-3', directWrite: true }));
    bridge.handle('note_model_export_written', (args) => {
      if (args.offset !== counted) throw '模型导出分块顺序错误';
      counted += args.length;
      return { bytesWritten: counted };
    });
    bridge.handle('finish_model_export_save', () => ({ fileName: 'a.glb', filePath: '/x/a.glb', size: counted, format: 'glb' }));
    const { context, page, frame, request } = await open({ bridge });
    await page.evaluate(() => {
      window.__writes = [];
      window.__corvaneSaveWrite = (id, offset, bytes) => {
        window.__writes.push({ id, offset, length: bytes.byteLength, typed: bytes instanceof Uint8Array, whole: bytes.buffer.byteLength, first: bytes[0] });
        return '';
      };
    });
    const start = await request('tarvik2:model-export-start', { sessionId: 's1', format: 'glb', suggestedName: 'a.glb' });
    // The token and the writer stay in the main document; the editor learns that whole exports are taken.
    assert.deepEqual(start.data.payload, { cancelled: false, sessionId: 's1', fileName: 'a.glb', filePath: '/x/a.glb', wholeBytes: true });
    const size = 2 * SLICE + 3;
    assert.deepEqual(await askFrom(frame, 'tarvik2:model-export-bytes', { sessionId: 's1' }, { size }),
      { bytesWritten: size, type: 'tarvik2:model-export-bytes:result', transferred: true });
    // Views of the one handed-over buffer, in order, each counted before the next is written.
    assert.deepEqual(await page.evaluate(() => window.__writes), [
      { id: 's1', offset: 0, length: SLICE, typed: true, whole: size, first: 0 },
      { id: 's1', offset: SLICE, length: SLICE, typed: true, whole: size, first: SLICE % 251 },
      { id: 's1', offset: 2 * SLICE, length: 3, typed: true, whole: size, first: (2 * SLICE) % 251 },
    ]);
    assert.deepEqual(bridge.callsTo('note_model_export_written').map((c) => c.args), [
      { sessionId: 's1', uploadToken: 'tok-3', offset: 0, length: SLICE },
      { sessionId: 's1', uploadToken: 'tok-3', offset: SLICE, length: SLICE },
      { sessionId: 's1', uploadToken: 'tok-3', offset: 2 * SLICE, length: 3 },
    ]);
    const refused = (answer) => [answer.type, answer.message];
    // One export a session; a session that ended takes none; a request without bytes is no export.
    assert.deepEqual(refused(await askFrom(frame, 'tarvik2:model-export-bytes', { sessionId: 's1' }, { size: 1 })), ['host:error', '模型导出数据无效']);
    await request('tarvik2:model-export-finish', { sessionId: 's1' });
    assert.deepEqual(refused(await askFrom(frame, 'tarvik2:model-export-bytes', { sessionId: 's1' }, { size: 1 })), ['host:error', '模型导出会话不存在或已经结束']);
    await request('tarvik2:model-export-start', { sessionId: 's4', format: 'glb', suggestedName: 'a.glb' });
    assert.deepEqual(refused(await askFrom(frame, 'tarvik2:model-export-bytes', { sessionId: 's4', bytes: [1, 2] })), ['host:error', '模型导出数据无效']);
    // Slices the editor names by offset are no longer taken: a chunk is base64 or nothing.
    assert.deepEqual(bridge.callsTo('append_model_export_chunk'), []);
    await context.close();
  });

  test('the writer: the extension, else the upload route from the slice where its descriptor went, else base64', async () => {
    const bridge = new BridgeStub();
    let answer = { uploadToken: 'tok-1', directWrite: true };
    bridge.handle('start_model_export_save', (args) => ({ cancelled: false, sessionId: args.sessionId, fileName: 'a.glb', filePath: '/x/a.glb', ...answer }));
    bridge.handle('note_model_export_written', (args) => ({ bytesWritten: args.offset + args.length }));
    bridge.handle('append_model_export_chunk', (args) => ({ bytesWritten: Buffer.from(args.chunkBase64, 'base64').length }));
    const posts = [];
    rig.server.route('POST /upload/model-export', (req, res, url, text, raw) => {
      posts.push({ token: req.headers['x-corvane-upload-token'], session: url.searchParams.get('session'), offset: url.searchParams.get('offset'), bytes: [...raw] });
      return { json: { ok: true, value: { bytesWritten: Number(url.searchParams.get('offset')) + raw.length } } };
    });
    try {
      const { context, page, frame, request } = await open({ bridge });
      // The extension holds s1's descriptor for its first slice only (a new document took it).
      await page.evaluate(() => {
        window.__writes = [];
        window.__corvaneSaveWrite = (id, offset, bytes) => {
          if (id !== 's1' || offset > 0) return 'no descriptor for this save';
          window.__writes.push({ id, offset, length: bytes.byteLength });
          return '';
        };
      });
      const size = SLICE + 5;
      for (const [sessionId, blob] of [['s1', false], ['s1b', true]]) {
        posts.length = 0;
        await request('tarvik2:model-export-start', { sessionId, format: 'glb', suggestedName: 'a.glb' });
        const written = await askFrom(frame, 'tarvik2:model-export-bytes', { sessionId }, { size, blob });
        assert.equal(written.bytesWritten, size, sessionId);
        if (sessionId === 's1') {
          assert.deepEqual(await page.evaluate(() => window.__writes), [{ id: 's1', offset: 0, length: SLICE }]);
          assert.deepEqual(posts.map((p) => [p.token, p.session, p.offset, p.bytes.length]), [['tok-1', 's1', String(SLICE), 5]]);
          assert.deepEqual(posts[0].bytes, counting(size).slice(SLICE));
        } else {
          // A blob is read slice by slice; its session's descriptor never came: every slice is posted.
          assert.deepEqual(posts.map((p) => [p.session, p.offset, p.bytes.length]), [['s1b', '0', SLICE], ['s1b', String(SLICE), 5]]);
          assert.deepEqual(posts.flatMap((p) => p.bytes), counting(size));
        }
      }
      // No token: base64 through the bridge.
      answer = {};
      await request('tarvik2:model-export-start', { sessionId: 's2', format: 'glb', suggestedName: 'a.glb' });
      posts.length = 0;
      await askFrom(frame, 'tarvik2:model-export-bytes', { sessionId: 's2' }, { size: 7 });
      assert.deepEqual(bridge.callsTo('append_model_export_chunk').map((c) => [c.args.sessionId, [...Buffer.from(c.args.chunkBase64, 'base64')]]), [['s2', counting(7)]]);
      assert.deepEqual(posts, []);
      // A failed write is the editor's error, and nothing more is written of that export.
      answer = { uploadToken: 'tok-5', directWrite: true };
      await page.evaluate(() => { window.__corvaneSaveWrite = () => 'No space left on device'; });
      await request('tarvik2:model-export-start', { sessionId: 's3', format: 'glb', suggestedName: 'a.glb' });
      const failed = await askFrom(frame, 'tarvik2:model-export-bytes', { sessionId: 's3' }, { size: SLICE + 1 });
      assert.deepEqual([failed.type, failed.message], ['host:error', '写入模型导出分块失败: No space left on device']);
      assert.deepEqual(posts, []);
      await context.close();
    } finally {
      rig.server.unroute('POST /upload/model-export');
    }
  });

  test('a new document in the editor frame ends the exports the last one left open', async () => {
    const bridge = new BridgeStub();
    bridge.handle('start_model_export_save', (args) => ({ cancelled: false, sessionId: args.sessionId, fileName: 'a.glb', filePath: '/x/a.glb', uploadToken: `tok-${args.sessionId}`, directWrite: true }));
    bridge.handle('note_model_export_written', (args) => ({ bytesWritten: args.offset + args.length }));
    for (const command of ['cancel_model_export_save', 'finish_model_export_save']) bridge.handle(command, () => null);
    const { context, page, frame, request } = await open({ bridge });
    await page.evaluate(() => { window.__corvaneSaveWrite = () => ''; });
    for (const sessionId of ['held', 'open', 'done']) await request('tarvik2:model-export-start', { sessionId, format: 'glb', suggestedName: 'a.glb' });
    assert.equal((await askFrom(frame, 'tarvik2:model-export-bytes', { sessionId: 'held' }, { size: 64 })).transferred, true);
    await request('tarvik2:model-export-finish', { sessionId: 'done' });
    assert.deepEqual(bridge.callsTo('cancel_model_export_save'), []);

    await frame.goto(frame.url());
    const cancelled = await bridge.waitForCalls('cancel_model_export_save', 2);
    assert.deepEqual(cancelled.map((c) => c.args.sessionId).sort(), ['held', 'open']);
    // The new document cannot go on with them.
    const late = await request('tarvik2:model-export-bytes', { sessionId: 'open' });
    assert.deepEqual([late.data.type, late.data.payload.message], ['host:error', '模型导出会话不存在或已经结束']);
    await context.close();
  });

  test("ignores a message from the frame's window at another origin, and from other windows", async () => {
    const bridge = new BridgeStub();
    bridge.handle('tarvik_pick_cad', () => ({ path: '/d/a.dxf' }));
    const { context, page, frame, frameId } = await open({ bridge });
    // The page itself posting with the frame's type is not the frame.
    await page.evaluate(() => window.postMessage({ type: 'tarvik2:ready' }, window.location.origin));
    await reloadWithOpaqueOrigin(page, frameId);
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate((id) => document.getElementById(id).dataset.ready, frameId), 'false');
    assert.deepEqual(bridge.calls.filter((c) => c.name === 'tarvik_pick_cad'), []);
    await context.close();
  });

  test('a photo is stored for the project and put first in its history', async () => {
    const bridge = new BridgeStub();
    bridge.handle('save_3d_captures_to_history', (args) => args.captures.map((c, n) => ({
      id: `3d-capture-1-${n + 1}`, fileName: `3d-capture-1-${n + 1}.png`, filePath: `/out/p1/3d-capture-1-${n + 1}.png`,
      path: `/out/p1/3d-capture-1-${n + 1}.png`, mime: 'image/png', name: c.fileName, size: 68, source: '3d-view-capture',
    })));
    const { context, page, request } = await open({ bridge });
    const camera = { position: [1, 2, 3] };
    const saved = await request('tarvik2:save-capture', { capture: { dataUrl: PNG_URL, fileName: '漫游视角-1.png', cameraData: camera } });
    assert.deepEqual(saved.data, { type: 'tarvik2:save-capture:result', requestId: saved.data.requestId, payload: { count: 1 } });
    assert.deepEqual(bridge.callsTo('save_3d_captures_to_history').map((c) => c.args), [{
      captures: [{ dataUrl: PNG_URL, fileName: '漫游视角-1.png', cameraData: camera }], outputDir: '/out/p1', projectName: 'P1',
    }]);
    const first = await page.evaluate(async () => (await import('/js/state.js')).state.projects[0].images[0]);
    assert.equal(first.filePath, '/out/p1/3d-capture-1-1.png');
    assert.deepEqual([first.source, first.model, first.prompt], ['3d-view-capture', '3D视图截图', '3D视图相机截图']);

    // Not an image: nothing is stored.
    const none = await request('tarvik2:save-capture', { capture: { dataUrl: 'data:text/html,<b>x</b>' } });
    assert.deepEqual(none.data.payload, { count: 0 });
    assert.equal(bridge.callsTo('save_3d_captures_to_history').length, 1);
    bridge.handle('save_3d_captures_to_history', () => []);
    const empty = await request('tarvik2:save-capture', { capture: { dataUrl: PNG_URL } });
    assert.deepEqual([empty.data.type, empty.data.payload.message], ['host:error', '3D截图未能保存到当前项目路径。']);
    await context.close();
  });

  test('a finished walk-through becomes the first history row of the project', async () => {
    const bridge = new BridgeStub();
    bridge.handle('finish_roam_video_save', (args) => ({
      id: '/out/p1/漫游录像-1.webm', name: '漫游录像-1.webm', file_name: '漫游录像-1.webm', file_path: '/out/p1/漫游录像-1.webm',
      mime: 'video/webm', size: 2048, modified_ms: 1, created_at: '1', metadata: { ...args.metadata, source: 'roam-video-capture', model: '漫游录像' },
    }));
    const { context, page, request } = await open({ bridge });
    const finished = await request('tarvik2:video-finish', { sessionId: 'v1', metadata: { mode: 'fast', fps: 30 } });
    assert.equal(finished.data.type, 'tarvik2:video-finish:result');
    assert.deepEqual(bridge.callsTo('finish_roam_video_save')[0].args, {
      sessionId: 'v1', metadata: { mode: 'fast', fps: 30, projectId: 'p1', projectName: 'P1' },
    });
    const row = finished.data.payload;
    assert.deepEqual(
      [row.id, row.fileName, row.filePath, row.path, row.mime, row.size, row.source, row.projectName, row.mode],
      ['/out/p1/漫游录像-1.webm', '漫游录像-1.webm', '/out/p1/漫游录像-1.webm', '/out/p1/漫游录像-1.webm', 'video/webm', 2048, 'roam-video-capture', 'P1', 'fast'],
    );
    const first = await page.evaluate(async () => (await import('/js/state.js')).state.projects[0].images[0]);
    assert.equal(first.filePath, '/out/p1/漫游录像-1.webm');
    await context.close();
  });

  test('the wall pre-check chats once with a catalogue model and needs the session placeholder', async () => {
    const bridge = new BridgeStub();
    bridge.handle('tarvik_chat_completion', () => ({ choices: [{ message: { content: 'ok' } }] }));
    bridge.handle('client_status', () => ({ success: true, data: {} }));
    const { context, page, request } = await open({ bridge });
    await page.evaluate(async () => {
      (await import('/js/state.js')).state.modelSettings = { analysisModels: ['OrmvelCAD-3D分析模型', '智能文字'], analysisModel: 'OrmvelCAD-3D分析模型' };
    });
    const ok = await request('tarvik2:cad-wall-analysis', { model: 'OrmvelCAD-3D分析模型' });
    assert.deepEqual(ok.data.payload, { ok: true, model: 'OrmvelCAD-3D分析模型' });
    const [call] = bridge.callsTo('tarvik_chat_completion');
    assert.equal(call.args.request.accessToken, 'managed-session');
    assert.equal(call.args.request.userId, '7');
    assert.deepEqual(call.args.request.body, {
      model: 'OrmvelCAD-3D分析模型', stream: false, temperature: 0,
      messages: [{ role: 'user', content: 'CAD墙体生成前置分析确认。请返回任意简短内容，本次返回内容不会用于生成墙体。' }],
    });
    const other = await request('tarvik2:cad-wall-analysis', { model: '智能文字' });
    assert.deepEqual([other.data.type, other.data.payload.message], ['host:error', '分析模型不可用：智能文字']);
    bridge.handle('tarvik_chat_completion', () => 'text');
    const bad = await request('tarvik2:cad-wall-analysis', { model: 'OrmvelCAD-3D分析模型' });
    assert.equal(bad.data.payload.message, '分析模型没有返回有效响应');
    await page.evaluate(async () => { (await import('/js/state.js')).state.session.apiKey = 'sk-real'; });
    const creds = await request('tarvik2:cad-wall-analysis', { model: 'OrmvelCAD-3D分析模型' });
    assert.equal(creds.data.payload.message, '当前账号模型调用凭据无效，请重新登录');
    assert.equal(bridge.callsTo('tarvik_chat_completion').length, 2);
    await context.close();
  });

  test('F8 in the editor mode goes to the frame as its shortcut', async () => {
    const { context, page, frame } = await open();
    await page.focus('body');
    await page.keyboard.press('F8');
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:tarvik2-shortcut' && m.data.payload.key === 'F8'));
    await context.close();
  });
});
