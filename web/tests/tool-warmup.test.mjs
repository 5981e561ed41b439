// The 3D tools' warm-up: in every session, from the first entry on the sign-in form or the
// workspace shown, each tool with a shader worker warms in it, one after the other, and each other
// 3D tool (or one whose worker could not draw) starts once the workspace shows in a hidden frame
// until it has drawn, and goes; opening a tool ends it, but for that tool's own worker.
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

// The tools' shader workers, for some tests: without one (the other tests) a tool's worker fails
// to load and the tool warms in a frame. Each notes its life on a channel the page listens to.
const WORKERS = { QuickModel: path.join(root, 'QuickModel', 'shader-warmup.js'), AIModel2: path.join(root, 'AIModel2', 'shader-warmup.js') };
const withWorkers = (bodies) => {
  for (const [name, body] of Object.entries(bodies)) {
    writeFileSync(WORKERS[name], `const note = new BroadcastChannel('warmup-test'); const tell = (what) => note.postMessage('${name} ' + what); tell('started'); ${body}`);
  }
  return () => { for (const file of Object.values(WORKERS)) rmSync(file, { force: true }); };
};
const listenToWorker = (c) => c.addInitScript(() => {
  window.__workerNotes = [];
  new BroadcastChannel('warmup-test').onmessage = (e) => { if (!e.data.endsWith(' go')) window.__workerNotes.push(e.data); };
});

// A workspace page with `bodies` as the workers (by tool), listened to; the page closes and the
// workers go whatever `run` does, so a failed test leaves no worker to the next.
async function withWorkerPage(bodies, run, options = {}) {
  const done = withWorkers(bodies);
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
const ANSWER = (ms) => `setTimeout(() => { tell('answered'); postMessage({ drawn: true }); }, ${ms});`;
const ALIVE = "setInterval(() => tell('alive'), 20);";
// Answers once the page says so (go(page, tool)).
const HELD = (name) => `note.onmessage = (e) => { if (e.data === '${name} go') { tell('answered'); postMessage({ drawn: true }); } };`;
const go = (page, name) => page.evaluate((n) => new BroadcastChannel('warmup-test').postMessage(`${n} go`), name);
const warmFrames = (page) => page.evaluate(() => [...document.querySelectorAll('iframe.tool-warmup-frame')].map((f) => ({
  mode: f.dataset.warmup, inert: f.inert, hidden: f.getAttribute('aria-hidden'), opacity: getComputedStyle(f).opacity,
})));
const standing = (page) => page.evaluate(() => [document.documentElement.dataset.toolWarmup, document.documentElement.dataset.toolsWarmed]);

describe('tool warm-up', () => {
  test('starts each 3D tool whose worker cannot draw once, unseen, and removes it once drawn', async () => {
    const { context, page, errors } = await openWorkspace(rig.browser, rig.server);
    const seen = [];
    await page.waitForFunction(() => document.querySelector('iframe.tool-warmup-frame'));
    seen.push(...await warmFrames(page));
    await page.waitForFunction(() => window.__toolStarts?.length === 2 && !document.querySelector('iframe.tool-warmup-frame'));
    assert.deepEqual(await page.evaluate(() => window.__toolStarts), ['QuickModel', 'AIModel2']);
    assert.deepEqual(seen[0], { mode: '快速建模', inert: true, hidden: 'true', opacity: '0' });
    // No tool frame of its own was made, and nothing starts again.
    assert.equal(await page.evaluate(() => Boolean(document.getElementById('tarvik2Frame') || document.getElementById('quickModelingFrame'))), false);
    await page.waitForFunction(() => document.documentElement.dataset.toolWarmup === 'done');
    assert.deepEqual(await standing(page), ['done', '快速建模 AI建模2']);
    await page.waitForTimeout(1000);
    assert.equal(await page.evaluate(() => window.__toolStarts.length), 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('warms in every session, whatever an earlier one warmed', () => withWorkerPage(
    { QuickModel: ANSWER(100), AIModel2: ANSWER(100) },
    async ({ page }) => {
      await page.waitForFunction(() => document.documentElement.dataset.toolWarmup === 'done');
      assert.deepEqual(await page.evaluate(() => window.__workerNotes), ['QuickModel started', 'QuickModel answered', 'AIModel2 started', 'AIModel2 answered']);
      assert.deepEqual(await standing(page), ['done', '快速建模 AI建模2']);
    },
    // What the versions before kept once every tool had warmed.
    { storage: { 'corvane.client.tools.warmed': VERSION } },
  ));

  test('each tool with a shader worker warms in it, one after the other, and starts no frame', () => withWorkerPage(
    { QuickModel: HELD('QuickModel'), AIModel2: ANSWER(200) },
    async ({ page }) => {
      // While the first worker has not answered, the second does not start.
      await page.waitForFunction(() => window.__workerNotes.includes('QuickModel started'));
      assert.deepEqual(await page.evaluate(() => window.__workerNotes), ['QuickModel started']);
      await go(page, 'QuickModel');
      await page.waitForFunction(() => document.documentElement.dataset.toolWarmup === 'done');
      assert.deepEqual(await page.evaluate(() => [window.__workerNotes, window.__toolStarts]),
        [['QuickModel started', 'QuickModel answered', 'AIModel2 started', 'AIModel2 answered'], undefined]);
      assert.deepEqual(await warmFrames(page), []);
    },
  ));

  test("answers a worker's ask for a stored value from the main document's storage", () => withWorkerPage(
    {
      QuickModel: ANSWER(50),
      AIModel2: `addEventListener('message', (e) => { if (e.data.stored === 'a-key') { tell('read ' + e.data.value); postMessage({ drawn: true }); } });
        postMessage({ read: 'a-key' });`,
    },
    async ({ page }) => {
      await page.waitForFunction(() => document.documentElement.dataset.toolWarmup === 'done');
      assert.deepEqual(await page.evaluate(() => window.__workerNotes), ['QuickModel started', 'QuickModel answered', 'AIModel2 started', 'AIModel2 read kept']);
      assert.deepEqual(await standing(page), ['done', '快速建模 AI建模2']);
    },
    { storage: { 'a-key': 'kept' } },
  ));

  test("sends the editor's worker its stored scene as it starts, unasked", () => withWorkerPage(
    {
      QuickModel: ANSWER(50),
      AIModel2: `addEventListener('message', (e) => { if (e.data.stored === 'mostrel-editor-scene') { tell('sent ' + e.data.value); postMessage({ drawn: true }); } });`,
    },
    async ({ page }) => {
      await page.waitForFunction(() => document.documentElement.dataset.toolWarmup === 'done');
      assert.deepEqual(await page.evaluate(() => window.__workerNotes), ['QuickModel started', 'QuickModel answered', 'AIModel2 started', 'AIModel2 sent a scene']);
    },
    { storage: { 'mostrel-editor-scene': 'a scene' } },
  ));

  test('a tool whose worker cannot draw starts in a frame after the workers', () => withWorkerPage(
    { QuickModel: ANSWER(200) },
    async ({ page }) => {
      await page.waitForFunction(() => window.__toolStarts?.length === 1 && !document.querySelector('iframe.tool-warmup-frame'));
      // The editor's hidden start came after the worker had answered.
      assert.deepEqual(await page.evaluate(() => [window.__workerNotes, window.__toolStarts]), [['QuickModel started', 'QuickModel answered'], ['AIModel2']]);
      await page.waitForFunction(() => document.documentElement.dataset.toolWarmup === 'done');
      assert.deepEqual(await standing(page), ['done', '快速建模 AI建模2']);
    },
  ));

  test('starts its workers at the first entry on the sign-in form; frames wait for the workspace', () => withWorkerPage(
    { QuickModel: ANSWER(100) },
    async ({ page }) => {
      await page.waitForTimeout(500);
      assert.deepEqual(await page.evaluate(() => window.__workerNotes), []);
      await page.fill('#username', 'demo');
      await page.waitForFunction(() => window.__workerNotes.includes('QuickModel answered'));
      await page.waitForTimeout(500);
      // The editor, without a worker, waits for the workspace.
      assert.deepEqual(await page.evaluate(() => [window.__toolStarts, document.getElementById('loginShell').hidden]), [undefined, false]);
      await showSignedIn(page);
      await page.waitForFunction(() => window.__toolStarts?.length === 1 && document.documentElement.dataset.toolWarmup === 'done');
      assert.deepEqual(await page.evaluate(() => window.__toolStarts), ['AIModel2']);
    },
    { show: () => {} },
  ));

  test('input in the workspace leaves a worker running', () => withWorkerPage(
    { QuickModel: HELD('QuickModel'), AIModel2: ANSWER(100) },
    async ({ page }) => {
      await page.waitForFunction(() => window.__workerNotes.includes('QuickModel started'));
      await page.keyboard.press('Shift');
      await page.mouse.click(5, 300);
      await go(page, 'QuickModel');
      await page.waitForFunction(() => document.documentElement.dataset.toolWarmup === 'done');
      assert.deepEqual(await standing(page), ['done', '快速建模 AI建模2']);
    },
  ));

  test('opening a tool without a worker ends a running worker at once; its frame loads after', () => withWorkerPage(
    { QuickModel: ALIVE, AIModel2: ALIVE },
    async ({ page }) => {
      await page.waitForFunction(() => window.__workerNotes.includes('QuickModel alive'));
      await page.click('.mode-item[data-mode="视角图生成"]');
      await page.waitForFunction(() => document.getElementById('viewpointFrame')?.dataset.loaded === 'true');
      const heard = await page.evaluate(() => window.__workerNotes.length);
      await page.waitForTimeout(500);
      // No worker goes on holding WebGL, and nothing else starts.
      assert.equal(await page.evaluate(() => window.__workerNotes.length), heard);
      assert.equal(await page.evaluate(() => window.__workerNotes.some((n) => n.startsWith('AIModel2'))), false);
      assert.deepEqual(await warmFrames(page), []);
      assert.equal(await page.evaluate(() => window.__toolStarts), undefined);
      assert.deepEqual(await standing(page), ['done', '']);
    },
  ));

  test('opening a tool whose pictures are not drawn yet cuts another tool\'s worker, runs its own at once and loads it at once', () => withWorkerPage(
    { QuickModel: ALIVE, AIModel2: HELD('AIModel2') },
    async ({ page }) => {
      await page.waitForFunction(() => window.__workerNotes.includes('QuickModel alive'));
      await page.click('.mode-item[data-mode="AI建模2"]');
      await page.waitForFunction(() => window.__workerNotes.includes('AIModel2 started'));
      // The editor loads without waiting for its worker, which it waits for itself.
      await page.waitForFunction(() => document.getElementById('tarvik2Frame')?.dataset.loaded === 'true');
      const quick = await page.evaluate(() => window.__workerNotes.filter((n) => n.startsWith('QuickModel')).length);
      await go(page, 'AIModel2');
      await page.waitForFunction(() => window.__workerNotes.includes('AIModel2 answered'));
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.__workerNotes.filter((n) => n.startsWith('QuickModel')).length), quick);
      assert.deepEqual(await page.evaluate(() => window.__toolStarts), ['AIModel2']);
      assert.deepEqual(await standing(page), ['done', 'AI建模2']);
    },
  ));

  test('opening the tool its worker warms loads it at once, lets the worker finish and starts nothing more', () => withWorkerPage(
    { QuickModel: HELD('QuickModel'), AIModel2: ANSWER(100) },
    async ({ page }) => {
      await page.waitForFunction(() => window.__workerNotes.includes('QuickModel started'));
      await page.click('.mode-item[data-mode="快速建模"]');
      await page.waitForFunction(() => document.getElementById('quickModelingFrame')?.dataset.loaded === 'true');
      assert.deepEqual(await page.evaluate(() => [window.__workerNotes, window.__toolStarts]), [['QuickModel started'], ['QuickModel']]);
      await go(page, 'QuickModel');
      await page.waitForFunction(() => document.documentElement.dataset.toolWarmup === 'done');
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(() => window.__workerNotes), ['QuickModel started', 'QuickModel answered']);
      assert.deepEqual(await standing(page), ['done', '快速建模']);
      assert.deepEqual(await warmFrames(page), []);
    },
  ));

  test('a tool opened in the task that shows the workspace is not raced by a worker', () => withWorkerPage(
    { QuickModel: ANSWER(200), AIModel2: ANSWER(200) },
    async ({ page }) => {
      await page.waitForFunction(() => document.getElementById('tarvik2Frame')?.dataset.loaded === 'true');
      await page.waitForTimeout(800);
      assert.deepEqual(await page.evaluate(() => [window.__workerNotes, window.__toolStarts]), [[], ['AIModel2']]);
      assert.deepEqual(await warmFrames(page), []);
    },
    // As a script does: the click comes before any observer hears the show.
    { show: (p) => showSignedIn(p, 'AI建模2') },
  ));

  test('opening a tool ends a hidden start', async () => {
    const { context, page, errors } = await openWorkspace(rig.browser, rig.server, {
      prepare: (c) => c.addInitScript(() => { window.__neverDraw = true; }),
    });
    // The hidden quick modelling has started (its frame can exist a while before its script runs).
    await page.waitForFunction(() => document.querySelector('iframe.tool-warmup-frame') && window.__toolStarts?.includes('QuickModel'));
    await page.click('.mode-item[data-mode="AI建模2"]');
    await page.waitForFunction(() => document.getElementById('tarvik2Frame')?.dataset.loaded === 'true');
    assert.deepEqual(await warmFrames(page), []);
    await page.waitForTimeout(1000);
    assert.deepEqual(await warmFrames(page), []);
    // Quick modelling's warm start was cut off; the editor started once, in its own frame.
    assert.deepEqual(await page.evaluate(() => window.__toolStarts), ['QuickModel', 'AIModel2']);
    assert.deepEqual(await standing(page), ['done', '']);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('input in the workspace ends a hidden start', async () => {
    const { context, page, errors } = await openWorkspace(rig.browser, rig.server, {
      prepare: (c) => c.addInitScript(() => { window.__neverDraw = true; }),
    });
    await page.waitForFunction(() => document.querySelector('iframe.tool-warmup-frame') && window.__toolStarts?.includes('QuickModel'));
    await page.mouse.click(5, 300);
    await page.waitForFunction(() => document.documentElement.dataset.toolWarmup === 'done');
    assert.deepEqual(await warmFrames(page), []);
    assert.deepEqual(await page.evaluate(() => window.__toolStarts), ['QuickModel']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
