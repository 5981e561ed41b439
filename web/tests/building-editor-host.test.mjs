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
// The frame hands a buffer over with a chunk request and waits for the answer; a buffer handed
// back with it comes as the bytes it holds.
const sendChunk = (frame, payload, bytes) => frame.evaluate(async ([p, b]) => {
  const handedBack = (data) => (data.payload?.chunk instanceof ArrayBuffer
    ? { ...data, payload: { ...data.payload, chunk: [...new Uint8Array(data.payload.chunk)] } } : data);
  const buffer = new Uint8Array(b).buffer;
  const requestId = `bytes-${Math.random()}`;
  window.parent.postMessage({ type: 'tarvik2:model-export-chunk', requestId, payload: { ...p, chunk: buffer } }, window.location.origin, [buffer]);
  for (;;) {
    const reply = window.__hostMessages.find((m) => m.data?.requestId === requestId);
    if (reply) return { transferred: buffer.byteLength === 0, reply: handedBack(reply.data) };
    await new Promise((r) => setTimeout(r, 20));
  }
}, [payload, bytes]);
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

  test('model-export chunks as bytes: the token stays in the main document and the chunk is posted with it', async () => {
    const bridge = new BridgeStub();
    bridge.handle('start_model_export_save', (args) => ({ cancelled: false, sessionId: args.sessionId, fileName: 'a.glb', filePath: '/x/a.glb', uploadToken: 'tok-1' }));
    const posts = [];
    rig.server.route('POST /upload/model-export', (req, res, url, text, raw) => {
      posts.push({ token: req.headers['x-corvane-upload-token'], session: url.searchParams.get('session'), offset: url.searchParams.get('offset'), bytes: [...raw] });
      return { json: raw.length === 3 ? { ok: true, value: { bytesWritten: 3 } } : { ok: false, error: '单个模型导出分块超过8MB上限' } };
    });
    try {
      const { context, frame, request } = await open({ bridge });
      const start = await request('tarvik2:model-export-start', { sessionId: 's1', format: 'glb', suggestedName: 'a.glb' });
      assert.deepEqual(start.data.payload, { cancelled: false, sessionId: 's1', fileName: 'a.glb', filePath: '/x/a.glb', binaryChunks: true });
      // The frame hands the buffer over; the host posts it with the session's token.
      const chunk = (payload, bytes) => sendChunk(frame, payload, bytes);
      const sent = await chunk({ sessionId: 's1', offset: 0 }, [1, 2, 3]);
      assert.equal(sent.transferred, true);
      // The buffer comes back with the answer, for the editor's next slice.
      assert.deepEqual(sent.reply.payload, { bytesWritten: 3, chunk: [1, 2, 3] });
      assert.deepEqual(posts, [{ token: 'tok-1', session: 's1', offset: '0', bytes: [1, 2, 3] }]);
      // The route's refusal reaches the editor as its message.
      assert.equal((await chunk({ sessionId: 's1', offset: 3 }, [9])).reply.payload.message, '单个模型导出分块超过8MB上限');
      // A session the host did not open for bytes, and one that has ended, are not posted.
      assert.equal((await chunk({ sessionId: 'other', offset: 0 }, [1])).reply.payload.message, '模型导出会话不存在或已经结束');
      await request('tarvik2:model-export-cancel', { sessionId: 's1' });
      assert.equal((await chunk({ sessionId: 's1', offset: 4 }, [1])).reply.payload.message, '模型导出会话不存在或已经结束');
      assert.equal(posts.length, 2);
      assert.deepEqual(bridge.callsTo('append_model_export_chunk'), []);
      // A start answer without a token offers no bytes.
      bridge.handle('start_model_export_save', (args) => ({ cancelled: false, sessionId: args.sessionId, fileName: 'a.glb', filePath: '/x/a.glb' }));
      const plain = await request('tarvik2:model-export-start', { sessionId: 's2', format: 'glb', suggestedName: 'a.glb' });
      assert.equal('binaryChunks' in plain.data.payload, false);
      assert.equal((await chunk({ sessionId: 's2', offset: 0 }, [1])).reply.payload.message, '模型导出会话不存在或已经结束');
      await context.close();
    } finally {
      rig.server.unroute('POST /upload/model-export');
    }
  });

  test('model-export chunks written directly: the shell extension writes the slice, only its length is counted natively', async () => {
    const bridge = new BridgeStub();
    bridge.handle('start_model_export_save', (args) => ({ cancelled: false, sessionId: args.sessionId, fileName: 'a.glb', filePath: '/x/a.glb', uploadToken: 'tok-2', directWrite: true }));
    bridge.handle('note_model_export_written', (args) => ({ bytesWritten: args.offset + args.length }));
    const posts = [];
    rig.server.route('POST /upload/model-export', (req, res, url, text, raw) => {
      posts.push({ session: url.searchParams.get('session'), bytes: [...raw] });
      return { json: { ok: true, value: { bytesWritten: raw.length } } };
    });
    try {
      const { context, page, frame, request } = await open({ bridge });
      // The extension's function as the shell offers it to the main frame: it knows s1 only.
      await page.evaluate(() => {
        window.__writes = [];
        window.__corvaneSaveWrite = (id, offset, bytes) => {
          if (id !== 's1') return 'no descriptor for this save';
          if (offset === 8) return 'No space left on device';
          window.__writes.push({ id, offset, bytes: [...bytes], typed: bytes instanceof Uint8Array });
          return '';
        };
      });
      const chunk = (payload, bytes) => sendChunk(frame, payload, bytes);
      const start = await request('tarvik2:model-export-start', { sessionId: 's1', format: 'glb', suggestedName: 'a.glb' });
      // Whole bytes are offered too; a slice of its own is still taken.
      assert.deepEqual(start.data.payload, { cancelled: false, sessionId: 's1', fileName: 'a.glb', filePath: '/x/a.glb', binaryChunks: true, wholeBytes: true });
      assert.deepEqual((await chunk({ sessionId: 's1', offset: 0 }, [1, 2, 3, 4, 5, 6, 7, 8])).reply.payload, { bytesWritten: 8 });
      assert.deepEqual(await page.evaluate(() => window.__writes), [{ id: 's1', offset: 0, bytes: [1, 2, 3, 4, 5, 6, 7, 8], typed: true }]);
      assert.deepEqual(bridge.callsTo('note_model_export_written').map((c) => c.args), [{ sessionId: 's1', uploadToken: 'tok-2', offset: 0, length: 8 }]);
      // A failed write is the editor's error and is not counted.
      assert.equal((await chunk({ sessionId: 's1', offset: 8 }, [9])).reply.payload.message, '写入模型导出分块失败: No space left on device');
      assert.equal(bridge.callsTo('note_model_export_written').length, 1);
      // A session whose descriptor never arrived is posted instead, from its first slice on.
      await request('tarvik2:model-export-start', { sessionId: 's2', format: 'glb', suggestedName: 'a.glb' });
      assert.deepEqual((await chunk({ sessionId: 's2', offset: 0 }, [4, 5])).reply.payload, { bytesWritten: 2, chunk: [4, 5] });
      assert.deepEqual(posts, [{ session: 's2', bytes: [4, 5] }]);
      assert.equal(bridge.callsTo('note_model_export_written').length, 1);
      assert.deepEqual(bridge.callsTo('append_model_export_chunk'), []);
      await context.close();
    } finally {
      rig.server.unroute('POST /upload/model-export');
    }
  });

  test('a whole export handed over: each named slice is written from a view of it where the last ended, then counted', async () => {
    const bridge = new BridgeStub();
    let counted = 0;
    bridge.handle('start_model_export_save', (args) => ({ cancelled: false, sessionId: args.sessionId, fileName: 'a.glb', filePath: '/x/a.glb', uploadToken: 'tok-3', directWrite: true }));
    bridge.handle('note_model_export_written', (args) => {
      if (args.offset !== counted) throw '模型导出分块顺序错误';
      counted += args.length;
      return { bytesWritten: counted };
    });
    const { context, page, frame, request } = await open({ bridge });
    await page.evaluate(() => {
      window.__writes = [];
      window.__corvaneSaveWrite = (id, offset, bytes) => {
        window.__writes.push({ id, offset, bytes: [...bytes], whole: bytes.buffer.byteLength });
        return '';
      };
    });
    const start = await request('tarvik2:model-export-start', { sessionId: 's1', format: 'glb', suggestedName: 'a.glb' });
    assert.deepEqual(start.data.payload, { cancelled: false, sessionId: 's1', fileName: 'a.glb', filePath: '/x/a.glb', binaryChunks: true, wholeBytes: true });
    // The frame hands its buffer over once; then names slices of it.
    const ask = (type, payload, bytes) => frame.evaluate(async ([t, p, b]) => {
      const requestId = `r-${Math.random()}`;
      const buffer = b ? new Uint8Array(b).buffer : null;
      window.parent.postMessage({ type: t, requestId, payload: buffer ? { ...p, bytes: buffer } : p }, window.location.origin, buffer ? [buffer] : []);
      for (;;) {
        const reply = window.__hostMessages.find((m) => m.data?.requestId === requestId);
        if (reply) return { ...reply.data.payload, type: reply.data.type, ...(buffer ? { transferred: buffer.byteLength === 0 } : {}) };
        await new Promise((r) => setTimeout(r, 20));
      }
    }, [type, payload, bytes]);
    const chunk = (offset, length) => ask('tarvik2:model-export-chunk', { sessionId: 's1', offset, length });
    assert.deepEqual(await ask('tarvik2:model-export-bytes', { sessionId: 's1' }, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]),
      { length: 10, type: 'tarvik2:model-export-bytes:result', transferred: true });
    const refused = (answer) => [answer.type, answer.message];
    const ORDER = ['host:error', '模型导出分块顺序错误'];
    // Past the count, past the buffer, over the chunk limit: refused before anything is written.
    assert.deepEqual(refused(await chunk(4, 2)), ORDER);
    assert.deepEqual(refused(await chunk(0, 11)), ORDER);
    assert.deepEqual(refused(await chunk(0, 8388609)), ORDER);
    assert.deepEqual(refused(await chunk(-1, 2)), ORDER);
    assert.deepEqual(await page.evaluate(() => window.__writes), []);
    assert.deepEqual((await chunk(0, 4)).bytesWritten, 4);
    // Counted bytes are not written again.
    assert.deepEqual(refused(await chunk(0, 4)), ORDER);
    assert.deepEqual((await chunk(4, 6)).bytesWritten, 10);
    // Views of the one handed-over buffer, never copies.
    assert.deepEqual(await page.evaluate(() => window.__writes), [
      { id: 's1', offset: 0, bytes: [1, 2, 3, 4], whole: 10 }, { id: 's1', offset: 4, bytes: [5, 6, 7, 8, 9, 10], whole: 10 },
    ]);
    assert.deepEqual(bridge.callsTo('note_model_export_written').map((c) => c.args), [
      { sessionId: 's1', uploadToken: 'tok-3', offset: 0, length: 4 }, { sessionId: 's1', uploadToken: 'tok-3', offset: 4, length: 6 },
    ]);
    // One buffer a session; a session that ended, or was never offered whole bytes, takes none.
    assert.deepEqual(refused(await ask('tarvik2:model-export-bytes', { sessionId: 's1' }, [1])), ['host:error', '模型导出数据无效']);
    await request('tarvik2:model-export-finish', { sessionId: 's1' });
    assert.deepEqual(refused(await chunk(10, 1)), ['host:error', '模型导出会话不存在或已经结束']);
    assert.deepEqual(refused(await ask('tarvik2:model-export-bytes', { sessionId: 's1' }, [1])), ['host:error', '模型导出会话不存在或已经结束']);
    bridge.handle('start_model_export_save', (args) => ({ cancelled: false, sessionId: args.sessionId, fileName: 'a.glb', filePath: '/x/a.glb', uploadToken: 'tok-4' }));
    const posted = await request('tarvik2:model-export-start', { sessionId: 's2', format: 'glb', suggestedName: 'a.glb' });
    assert.equal('wholeBytes' in posted.data.payload, false);
    assert.deepEqual(refused(await ask('tarvik2:model-export-bytes', { sessionId: 's2' }, [1])), ['host:error', '模型导出数据无效']);
    // A failed write drops the held bytes: the editor cancels.
    bridge.handle('start_model_export_save', (args) => ({ cancelled: false, sessionId: args.sessionId, fileName: 'a.glb', filePath: '/x/a.glb', uploadToken: 'tok-5', directWrite: true }));
    await request('tarvik2:model-export-start', { sessionId: 's3', format: 'glb', suggestedName: 'a.glb' });
    await ask('tarvik2:model-export-bytes', { sessionId: 's3' }, [1, 2]);
    await page.evaluate(() => { window.__corvaneSaveWrite = () => 'No space left on device'; });
    assert.deepEqual(refused(await ask('tarvik2:model-export-chunk', { sessionId: 's3', offset: 0, length: 2 })), ['host:error', '写入模型导出分块失败: No space left on device']);
    assert.deepEqual(refused(await ask('tarvik2:model-export-chunk', { sessionId: 's3', offset: 2, length: 0 })), ['host:error', '模型导出会话不存在或已经结束']);
    await context.close();
  });

  test('a new document in the editor frame ends the exports the last one left open, and frees what it handed over', async () => {
    const bridge = new BridgeStub();
    bridge.handle('start_model_export_save', (args) => ({ cancelled: false, sessionId: args.sessionId, fileName: 'a.glb', filePath: '/x/a.glb', uploadToken: `tok-${args.sessionId}`, directWrite: true }));
    for (const command of ['cancel_model_export_save', 'finish_model_export_save']) bridge.handle(command, () => null);
    const { context, page, frame, request } = await open({ bridge });
    await page.evaluate(() => { window.__corvaneSaveWrite = () => ''; });
    for (const sessionId of ['held', 'open', 'done']) await request('tarvik2:model-export-start', { sessionId, format: 'glb', suggestedName: 'a.glb' });
    const handed = await frame.evaluate(() => {
      const buffer = new Uint8Array(64).buffer;
      window.parent.postMessage({ type: 'tarvik2:model-export-bytes', requestId: 'b1', payload: { sessionId: 'held', bytes: buffer } }, window.location.origin, [buffer]);
      return buffer.byteLength === 0;
    });
    assert.equal(handed, true);
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.requestId === 'b1'));
    await request('tarvik2:model-export-finish', { sessionId: 'done' });
    assert.deepEqual(bridge.callsTo('cancel_model_export_save'), []);

    await frame.goto(frame.url());
    const cancelled = await bridge.waitForCalls('cancel_model_export_save', 2);
    assert.deepEqual(cancelled.map((c) => c.args.sessionId).sort(), ['held', 'open']);
    // The held export went with its session: the new document cannot name slices of it.
    const slice = await request('tarvik2:model-export-chunk', { sessionId: 'held', offset: 0, length: 8 });
    assert.deepEqual([slice.data.type, slice.data.payload.message], ['host:error', '模型导出会话不存在或已经结束']);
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
