// The main document's side of the AI modelling tool: context and render visibility on ready,
// CAD and GLB requests as native commands of the active project, the online wall cleanup
// decided by the host, saving without a reply when it cannot run, and frames other than the
// tool's own ignored.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BridgeStub, useBrowserRig } from './lib/index.mjs';
import { openToolHost } from './support/tool-host.mjs';

const fixture = mkdtempSync(path.join(tmpdir(), 'corvane-aimodel-host-'));
writeFileSync(path.join(fixture, 'index.html'), '<!doctype html><html><body>tool</body></html>');
writeFileSync(path.join(fixture, 'other.html'), '<!doctype html><html><body>other</body></html>');
const rig = useBrowserRig({ tools: { AIModel: fixture } });

const SETTINGS = {
  analysisModels: ['分析模型-A', 'OrmvelCAD-3D分析模型', 'gpt-5'], analysisModel: '分析模型-A',
  textModels: ['gpt-5'], imageModels: ['seedream-4'], models: [],
};

async function open(options = {}) {
  const opened = await openToolHost(rig.browser, rig.server, { mode: 'ZIda', ...options });
  await opened.page.evaluate(async (settings) => { (await import('/js/state.js')).state.modelSettings = settings; }, SETTINGS);
  return opened;
}
const chatAnswer = (content) => ({ choices: [{ message: { content } }] });

describe('AI modelling host', () => {
  test('ready gets the context and the render visibility at the main origin', async () => {
    const { context, page, frame, send } = await open();
    await send({ type: 'tarvik:ready' });
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:context'));
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:tarvik-visibility'));
    const messages = await frame.evaluate(() => window.__hostMessages);
    const ctx = messages.findLast((m) => m.data.type === 'host:context').data.payload;
    assert.equal(ctx.projectId, 'p1');
    assert.equal(ctx.projectName, 'P1');
    assert.equal(ctx.desktop, true);
    assert.equal(ctx.project, null);
    assert.deepEqual(ctx.analysisModels, ['分析模型-A', 'OrmvelCAD-3D分析模型']);
    // The shared default (OrmvelCAD分析模型) is not offered here, so the settings' choice stands.
    assert.equal(ctx.analysisModel, '分析模型-A');
    assert.deepEqual([ctx.models, ctx.imageModels, ctx.textModels], [['seedream-4'], ['seedream-4'], ['gpt-5']]);
    // The frame: its fixed title, and the clipboard for it and the other modelling tools.
    const frameSetUp = await page.evaluate(async () => {
      const el = document.getElementById('tarvikFrame');
      const { TOOL_FRAMES } = await import('/js/tools.js');
      return { title: el.title, allow: el.getAttribute('allow'), others: ['快速建模', '视角图生成'].map((m) => TOOL_FRAMES[m].allow) };
    });
    assert.deepEqual(frameSetUp, {
      title: 'ZIda', allow: 'clipboard-read; clipboard-write', others: ['clipboard-read; clipboard-write', 'clipboard-read; clipboard-write'],
    });
    assert.equal(messages.find((m) => m.data.type === 'host:tarvik-visibility').data.payload.visible, true);
    assert.deepEqual([...new Set(messages.map((m) => m.origin))], [new URL(rig.server.url('/')).origin]);
    // Leaving the mode tells the hidden tool to stop.
    await page.click('.mode-item[data-mode="自由生成"]');
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:tarvik-visibility' && m.data.payload.visible === false));
    await context.close();
  });

  test('the analysis model prefers the shared default, then the settings\' choice, then the first accepted', async () => {
    const { context, page } = await open();
    const table = [
      [{ analysisModels: ['OrmvelCAD-3D分析模型', 'OrmvelCAD分析模型'], analysisModel: 'OrmvelCAD-3D分析模型' }, 'OrmvelCAD分析模型'],
      [{ analysisModels: ['OrmvelCAD-3D分析模型', '分析模型-B'], analysisModel: '分析模型-B' }, '分析模型-B'],
      [{ analysisModels: ['gpt-5', '分析模型-C'], analysisModel: 'gpt-5' }, '分析模型-C'],
      [{ analysisModels: ['gpt-5'] }, ''],
    ];
    for (const [settings, expected] of table) {
      const chosen = await page.evaluate(async (s) => (await import('/js/areas/ai-modelling-area.js')).tarvikHostContext(s).analysisModel, settings);
      assert.equal(chosen, expected, JSON.stringify(settings));
    }
    await context.close();
  });

  test('CAD and GLB requests run native commands with the project folder', async () => {
    const bridge = new BridgeStub();
    bridge.handle('tarvik_analyze_cad', (args) => ({ documentRef: 'doc-1', args }));
    bridge.handle('tarvik_write_glb', (args) => ({ path: args.request.targetPath, size: 3, bytes: args.request.bytes }));
    bridge.handle('tarvik_cancel_cad_job', () => null);
    bridge.fail('tarvik_load_cad_document', 'error sending request for url');
    const { context, request } = await open({ bridge });

    const analysed = await request('tarvik:analyze-cad', { path: '/d/plan.dxf' });
    assert.equal(analysed.data.type, 'tarvik:analyze-cad:result');
    assert.deepEqual(analysed.data.payload.args, {
      request: { path: '/d/plan.dxf', outputDir: '/out/p1', projectName: 'P1', jobId: analysed.data.requestId, options: {} },
    });
    const exported = await request('tarvik:export-glb', { targetPath: '/out/a.glb', bytes: [103, 108, 84], stats: { walls: 1 } });
    assert.equal(exported.data.payload.bytes, Buffer.from('glT').toString('base64'));
    const cancelled = await request('tarvik:cancel-cad-job', { jobId: 'job-9' });
    assert.equal(cancelled.data.type, 'tarvik:cancel-cad-job:result');
    assert.deepEqual(bridge.callsTo('tarvik_cancel_cad_job')[0].args, { jobId: 'job-9' });

    const failed = await request('tarvik:load-cad-document', { documentRef: 'doc-1' });
    assert.equal(failed.data.type, 'host:error');
    assert.equal(failed.data.payload.message, 'error sending request for url。请求可能已被中转处理，为避免重复扣费不会自动重试，请稍后手动重试。');
    await context.close();
  });

  test('the wall cleanup sends at most 600 walls and never deletes what the host protects', async () => {
    const bridge = new BridgeStub();
    let body = null;
    bridge.handle('tarvik_chat_completion', (args) => {
      body = args.request.body;
      return chatAnswer('说明 {"rejectWallIds":["w1","w2","w650","ghost"]} 完');
    });
    const { context, request } = await open({ bridge });
    const walls = Array.from({ length: 700 }, (_, i) => ({
      id: `w${i}`, startMm: [3000 + i, 3000], endMm: [3000 + i, 5000], kind: i === 1 ? 'exterior' : 'interior',
    }));
    const answer = await request('tarvik:ai-correct-structure', {
      model: '分析模型-A', walls, summary: { bounds: { minX: 0, minY: 0, maxX: 10000, maxY: 10000 } },
      sourcePreviewImage: 'data:image/png;base64,AAAA', candidatePreviewImage: 'not an image',
    });
    assert.equal(answer.data.type, 'tarvik:ai-correct-structure:result');
    const decision = answer.data.payload;
    assert.deepEqual(decision.rejectWallIds, ['w2']);
    assert.equal(decision.keepWallIds.length, 599);
    assert.deepEqual(decision.protectedWallIds, ['w1']);
    const parts = body.messages[0].content;
    assert.deepEqual(parts.map((p) => p.text ?? p.type), [parts[0].text, '图片1：原始CAD本地栅格预览。', 'image_url']);
    assert.equal(JSON.parse(parts[0].text.split('输入数据：')[1]).walls.length, 600);
    assert.equal(body.temperature, 0);
    assert.equal(body.stream, false);
    await context.close();
  });

  test('saving without a project in the payload gets no reply; with one it runs the store', async () => {
    const bridge = new BridgeStub();
    bridge.handle('tarvik_save_project', (args) => ({ saved: true, args }));
    const { context, page, send, request, received } = await open({ bridge });
    await send({ type: 'tarvik:save-project', requestId: 'silent', payload: {} });
    await page.waitForTimeout(300);
    assert.equal((await received()).some((m) => m.data?.requestId === 'silent'), false);
    const saved = await request('tarvik:save-project', { project: { version: 'tarvik-project-v3' } });
    assert.deepEqual(saved.data.payload.args, { request: { outputDir: '/out/p1', projectName: 'P1', project: { version: 'tarvik-project-v3' } } });
    await context.close();
  });

  test('job cancellation and structure generation from any other frame are ignored', async () => {
    const bridge = new BridgeStub();
    bridge.handle('tarvik_cancel_cad_job', () => null);
    bridge.handle('tarvik_chat_completion', () => chatAnswer('{}'));
    const { context, page } = await open({ bridge });
    // A second frame of the same origin, and the main document itself, ask as the tool would.
    await page.evaluate(async () => {
      const other = document.createElement('iframe');
      other.id = 'otherTool';
      other.src = './AIModel/other.html';
      await new Promise((resolve) => { other.onload = resolve; document.body.append(other); });
      window.__otherReplies = [];
      other.contentWindow.addEventListener('message', (e) => window.__otherReplies.push(e.data));
      const ask = (win) => {
        win.postMessage({ type: 'tarvik:cancel-cad-job', requestId: 'f1', payload: { jobId: 'j' } }, location.origin);
        win.postMessage({
          type: 'tarvik:generate-structure', requestId: 'f2',
          payload: { model: 'seedream-4', source: { name: 'a.png', dataUrl: 'data:image/png;base64,AAAA', width: 4, height: 3 } },
        }, location.origin);
        win.postMessage({ type: 'tarvik:ready' }, location.origin);
      };
      other.contentWindow.eval(`(${ask.toString()})(window.parent)`);
      ask(window);
    });
    await page.waitForTimeout(500);
    assert.deepEqual(bridge.calls.filter((c) => c.name.startsWith('tarvik_') || c.name.includes('generat')), []);
    assert.deepEqual(await page.evaluate(() => window.__otherReplies), []);
    assert.equal(await page.evaluate(() => document.getElementById('tarvikFrame').dataset.ready), 'false');
    await context.close();
  });
});
