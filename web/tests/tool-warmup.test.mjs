// The 3D tools' warm-up: once the workspace shows, each 3D tool starts once in a hidden frame
// until it has drawn, and goes; opening a tool ends it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { useBrowserRig } from './lib/index.mjs';
import { openWorkspace } from './support/workspace-page.mjs';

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

  test('opening a tool ends the warm-up', async () => {
    const { context, page, errors } = await openWorkspace(rig.browser, rig.server, {
      prepare: (c) => c.addInitScript(() => { window.__neverDraw = true; }),
    });
    await page.waitForFunction(() => document.querySelector('iframe.tool-warmup-frame'));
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
