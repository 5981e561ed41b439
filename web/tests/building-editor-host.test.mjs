// The main document's side of the building editor: the ready probe and handshake, the origin
// rule for requests, the native commands run for the active project, and F8.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BridgeStub, useBrowserRig } from './lib/index.mjs';
import { openToolHost, reloadWithOpaqueOrigin } from './support/tool-host.mjs';

const fixture = mkdtempSync(path.join(tmpdir(), 'corvane-editor-host-'));
writeFileSync(path.join(fixture, 'index.html'), '<!doctype html><html><head><script src="foreign.js"></script></head><body>editor</body></html>');
// Sandboxed, the same frame window shows a document of an opaque origin, which asks anyway.
writeFileSync(path.join(fixture, 'foreign.js'), `if (self.origin === 'null') {
  parent.postMessage({ type: 'tarvik2:pick-cad', requestId: 'x1', payload: {} }, '*');
  parent.postMessage({ type: 'tarvik2:ready' }, '*');
}`);
const rig = useBrowserRig({ tools: { AIModel2: fixture } });

const open = (options = {}) => openToolHost(rig.browser, rig.server, { mode: 'AI建模2', ...options });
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
    assert.deepEqual(analysed.data.payload.echoed, {
      path: '/d/plan.dxf', outputDir: '/out/p1', projectName: 'P1', jobId: analysed.data.requestId, options: {},
    });

    const failed = await request('tarvik2:model-export-start', { sessionId: 's1', format: 'glb', suggestedName: 'a.glb' });
    assert.equal(failed.data.type, 'host:error');
    assert.equal(typeof failed.data.payload.message, 'string');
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

  test('F8 in the editor mode goes to the frame as its shortcut', async () => {
    const { context, page, frame } = await open();
    await page.focus('body');
    await page.keyboard.press('F8');
    await frame.waitForFunction(() => window.__hostMessages.some((m) => m.data?.type === 'host:tarvik2-shortcut' && m.data.payload.key === 'F8'));
    await context.close();
  });
});
