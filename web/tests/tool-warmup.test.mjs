// The 3D tools' warm-up: once the workspace shows, a tool with a shader worker warms in it, and
// each other 3D tool (or one whose worker could not draw) starts once in a hidden frame until it
// has drawn, and goes; opening a tool ends it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { useBrowserRig } from './lib/index.mjs';
import { openWorkspace, showSignedIn } from './support/workspace-page.mjs';

// Each stand-in tool notes its start in the main document and shows its first frame as the real
// one does (the editor's moment on screen, quick modelling's view ready), unless told not to.
const root = mkdtempSync(path.join(tmpdir(), 'corvane-tool-warmup-'));
const tool = (name, mark) => {
  const dir = path.join(root, name);
  mkdirSync(dir);
  writeFileSync(path.join(dir, 'index.html'), '<!doctype html><html><head><script src="tool.js"></script></head><body>tool</body></html>');
  writeFileSync(path.join(dir, 'tool.js'), `(parent.__toolStarts ??= []).push(${JSON.stringify(name)});
if (!window.__neverDraw) setTimeout(() => { ${mark} }, 100);`);
  return dir;
};
const rig = useBrowserRig({
  tools: {
    AIModel2: tool('AIModel2', 'document.documentElement.dataset.firstFrameAt = String(Date.now());'),
    QuickModel: tool('QuickModel', "document.documentElement.dataset.viewReady = 'true';"),
  },
});

// Quick modelling's shader worker, for one test: without it (the other tests) the worker fails to
// load and the tool warms in a frame. It notes its life on a channel the page listens to.
const WORKER = path.join(root, 'QuickModel', 'shader-warmup.js');
const withWorker = (body) => {
  writeFileSync(WORKER, `const note = new BroadcastChannel('warmup-test'); note.postMessage('started'); ${body}`);
  return () => rmSync(WORKER, { force: true });
};
const listenToWorker = (c) => c.addInitScript(() => {
  window.__workerNotes = [];
  new BroadcastChannel('warmup-test').onmessage = (e) => window.__workerNotes.push(e.data);
});

// A workspace page with `body` as the worker, listened to; the page closes and the worker goes
// whatever `run` does, so a failed test leaves no worker to the next.
async function withWorkerPage(body, run, options = {}) {
  const done = withWorker(body);
  try {
    const opened = await openWorkspace(rig.browser, rig.server, { prepare: listenToWorker, ...options });
    try {
      await run(opened);
      assert.deepEqual(opened.errors, []);
    } finally {
      await opened.context.close();
    }
  } finally {
    done();
  }
}

const VERSION = readFileSync(new URL('../../VERSION', import.meta.url), 'utf8').trim();
const warmFrames = (page) => page.evaluate(() => [...document.querySelectorAll('iframe.tool-warmup-frame')].map((f) => ({
  mode: f.dataset.warmup, inert: f.inert, hidden: f.getAttribute('aria-hidden'), opacity: getComputedStyle(f).opacity,
})));

describe('tool warm-up', () => {
  test('starts each 3D tool once, unseen, and removes it once drawn', async () => {
    const { context, page, errors } = await openWorkspace(rig.browser, rig.server);
    const seen = [];
    await page.waitForFunction(() => document.querySelector('iframe.tool-warmup-frame'));
    seen.push(...await warmFrames(page));
    await page.waitForFunction(() => window.__toolStarts?.length === 2 && !document.querySelector('iframe.tool-warmup-frame'));
    assert.deepEqual(await page.evaluate(() => window.__toolStarts), ['AIModel2', 'QuickModel']);
    assert.deepEqual(seen[0], { mode: 'AI建模2', inert: true, hidden: 'true', opacity: '0' });
    // No tool frame of its own was made, and nothing starts again.
    assert.equal(await page.evaluate(() => Boolean(document.getElementById('tarvik2Frame') || document.getElementById('quickModelingFrame'))), false);
    await page.waitForTimeout(1000);
    assert.equal(await page.evaluate(() => window.__toolStarts.length), 2);
    // Done for this version: the next sessions start the tools from the driver's cache.
    assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.tools.warmed')), VERSION);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('runs no more once this version has warmed every tool', async () => {
    const { context, page, errors } = await openWorkspace(rig.browser, rig.server, { storage: { 'corvane.client.tools.warmed': VERSION } });
    await page.waitForTimeout(2000);
    assert.equal(await page.evaluate(() => window.__toolStarts), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a tool with a shader worker warms in it, first, and starts no frame', () => withWorkerPage(
    "setTimeout(() => { note.postMessage('answered'); postMessage({ drawn: true }); }, 200);",
    async ({ page }) => {
      await page.waitForFunction(() => window.__toolStarts?.length === 1 && !document.querySelector('iframe.tool-warmup-frame'));
      // The editor's hidden start came after the worker had answered.
      assert.deepEqual(await page.evaluate(() => [window.__workerNotes, window.__toolStarts]), [['started', 'answered'], ['AIModel2']]);
      await page.waitForFunction((version) => localStorage.getItem('corvane.client.tools.warmed') === version, VERSION);
    },
  ));

  test('opening another tool ends the worker at once; its frame loads after', () => withWorkerPage(
    "setInterval(() => note.postMessage('alive'), 20);",
    async ({ page }) => {
      await page.waitForFunction(() => window.__workerNotes.includes('alive'));
      await page.click('.mode-item[data-mode="AI建模2"]');
      await page.waitForFunction(() => document.getElementById('tarvik2Frame')?.dataset.loaded === 'true');
      const heard = await page.evaluate(() => window.__workerNotes.length);
      await page.waitForTimeout(500);
      // No worker goes on holding WebGL, and nothing else starts.
      assert.equal(await page.evaluate(() => window.__workerNotes.length), heard);
      assert.deepEqual(await warmFrames(page), []);
      assert.deepEqual(await page.evaluate(() => window.__toolStarts), ['AIModel2']);
      assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.tools.warmed')), null);
    },
  ));

  test('opening the tool its worker warms loads it at once and lets the worker finish', () => withWorkerPage(
    // The worker answers when the test tells it, once the tool has loaded, however slow the machine.
    "note.onmessage = (e) => { if (e.data === 'answer') { note.postMessage('answered'); postMessage({ drawn: true }); } };",
    async ({ page }) => {
      await page.waitForFunction(() => window.__workerNotes.includes('started'));
      await page.click('.mode-item[data-mode="快速建模"]');
      await page.waitForFunction(() => document.getElementById('quickModelingFrame')?.dataset.loaded === 'true');
      assert.deepEqual(await page.evaluate(() => [window.__workerNotes, window.__toolStarts]), [['started'], ['QuickModel']]);
      await page.evaluate(() => new BroadcastChannel('warmup-test').postMessage('answer'));
      await page.waitForFunction(() => window.__workerNotes.includes('answered'));
      // Its programs are in the driver's cache now; the editor's are not, so the next session warms again.
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.tools.warmed')), null);
      assert.deepEqual(await warmFrames(page), []);
    },
  ));

  test('a tool opened in the task that shows the workspace is not raced by a worker', () => withWorkerPage(
    'setTimeout(() => postMessage({ drawn: true }), 200);',
    async ({ page }) => {
      await page.waitForFunction(() => document.getElementById('tarvik2Frame')?.dataset.loaded === 'true');
      await page.waitForTimeout(800);
      assert.deepEqual(await page.evaluate(() => [window.__workerNotes, window.__toolStarts]), [[], ['AIModel2']]);
      assert.deepEqual(await warmFrames(page), []);
    },
    // As a script does: the click comes before any observer hears the show.
    { show: (p) => showSignedIn(p, 'AI建模2') },
  ));

  test('opening a tool ends the warm-up', async () => {
    const { context, page, errors } = await openWorkspace(rig.browser, rig.server, {
      prepare: (c) => c.addInitScript(() => { window.__neverDraw = true; }),
    });
    // The hidden editor has started (its frame can exist a while before its script runs).
    await page.waitForFunction(() => document.querySelector('iframe.tool-warmup-frame') && window.__toolStarts?.includes('AIModel2'));
    await page.click('.mode-item[data-mode="快速建模"]');
    await page.waitForFunction(() => document.getElementById('quickModelingFrame')?.dataset.loaded === 'true');
    assert.deepEqual(await warmFrames(page), []);
    await page.waitForTimeout(1000);
    assert.deepEqual(await warmFrames(page), []);
    // The editor's warm start was cut off; quick modelling started once, in its own frame, and
    // the next session tries again.
    assert.deepEqual(await page.evaluate(() => window.__toolStarts), ['AIModel2', 'QuickModel']);
    assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.tools.warmed')), null);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
