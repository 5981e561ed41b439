// The keyboard focus ring of the main documents: Tab through each view and dialog, and every
// control that takes the focus draws a ring of the page's ring colour around it (read from
// screenshots, against the same place unfocused); a pointer press on the same controls draws none.
// The workspace's generation modes are in focus-ring-modes-*.test.mjs (run beside this file).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BridgeStub, diskFiles, installBridgeStandin, TEST_PNG, useBrowserRig, watchPageErrors, WEB_ROOT } from './lib/index.mjs';
import { openWorkspace } from './support/workspace-page.mjs';
import { checkWalk, ringColour, tabThrough } from './support/focus-sweep.mjs';

const rig = useBrowserRig({ assetImage: TEST_PNG });
const VIEWPORT = { width: 1440, height: 900 };

async function themeRingColour() {
  const index = fs.readFileSync(path.join(WEB_ROOT, 'index.html'), 'utf8');
  const theme = /href="\.\/themes\/([^"]+\.css)"/.exec(index)[1];
  return /--focus-ring-color:\s*([^;]+);/.exec(fs.readFileSync(path.join(WEB_ROOT, 'themes', theme), 'utf8'))[1].trim();
}

test('every theme gives the ring its own colour, and the main document draws it in the linked theme\'s', async () => {
  const themes = fs.readdirSync(path.join(WEB_ROOT, 'themes')).filter((f) => f.endsWith('.css'));
  assert.ok(themes.length >= 1);
  for (const theme of themes) {
    assert.match(fs.readFileSync(path.join(WEB_ROOT, 'themes', theme), 'utf8'), /--focus-ring-color:\s*#[0-9a-f]{3,6};/i, theme);
  }
  const context = await rig.browser.newContext({ viewport: VIEWPORT });
  await new BridgeStub().handle('client_config', { success: true, data: { config: {} } }).install(context);
  const page = await context.newPage();
  await page.goto(rig.server.url('/index.html'));
  const hex = (await themeRingColour()).replace('#', '');
  assert.deepEqual(await ringColour(page), [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)));
  await context.close();
});

test('the sign-in and registration forms ring each control for the keyboard only', async () => {
  const context = await rig.browser.newContext({ viewport: VIEWPORT });
  await new BridgeStub().handle('client_config', { success: true, data: { config: {} } }).install(context);
  const page = await context.newPage();
  const errors = watchPageErrors(page);
  await page.goto(rig.server.url('/index.html'));
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent !== '正在获取公告');
  await checkWalk(page, 'sign-in', { least: 9 });

  // A field clicked into and typed in stays without a ring; the Tab that leaves it rings the next.
  await page.click('#username');
  await page.keyboard.type('abc');
  assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'solid');

  await page.reload();
  await page.evaluate(async () => (await import('/js/ui.js')).showRegister());
  await checkWalk(page, 'invitation code', { least: 3 });
  await page.reload();
  await page.evaluate(async () => {
    const { showRegister, showRegisterFields } = await import('/js/ui.js');
    showRegister();
    showRegisterFields();
  });
  await checkWalk(page, 'registration', { least: 7 });
  assert.deepEqual(errors, []);
  await context.close();
});

test('the workspace\'s dialogs ring each of their controls', async () => {
  const dialogs = [
    ['model settings', null, (page) => page.evaluate(() => document.getElementById('modelSettingsButton').click()), '#modelSettingsOverlay .modal-dialog', 4],
    ['prompt library', '自由生成', (page) => page.selectOption('#customPromptSelect', '__settings'), 'dialog.custom-prompt-dialog[open]', 4],
    ['style manager', '室内鸟瞰图', (page) => page.selectOption('#topViewStyleSelect', '__settings'), 'dialog.style-manager-dialog[open]', 4],
    ['smart prompt', '室内鸟瞰图', (page) => page.evaluate(() => document.getElementById('openSmartPromptButton').click()), '.smart-prompt-backdrop .smart-prompt-dialog', 3],
  ];
  const { context, page, errors } = await openWorkspace(rig.browser, rig.server);
  for (const [name, mode, openDialog, selector, least] of dialogs) {
    if (mode) await page.evaluate((m) => document.querySelector(`.mode-item[data-mode="${m}"]`).click(), mode);
    await openDialog(page);
    await page.waitForSelector(selector, { state: 'visible' });
    await checkWalk(page, name, { least, within: selector });
    await page.keyboard.press('Escape');
    await page.waitForSelector(selector, { state: 'hidden' });
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('the history window, the image viewer and the retouch window ring each control', async () => {
  const context = await rig.browser.newContext({ viewport: VIEWPORT });
  const seeded = async (page, seed) => {
    await page.goto(rig.server.url('/tests/pages/blank.html'));
    await page.evaluate(seed);
  };

  const history = await context.newPage();
  const historyErrors = watchPageErrors(history);
  await installBridgeStandin(history, {});
  await seeded(history, new Function(`localStorage.clear();
    localStorage.setItem('corvane.client.projects', ${JSON.stringify(JSON.stringify({ activeProjectId: 'p1', projects: [{ id: 'p1', name: 'P1', savePath: '/out/p1', images: [] }] }))});
    localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files: diskFiles('P1', 3, { outputDir: '/out/p1' }), pending: [] }))});`));
  await history.goto(rig.server.url('/history.html'));
  await history.waitForFunction(() => document.querySelectorAll('.history-window-item').length === 3);
  await checkWalk(history, 'history window', { least: 12 });
  assert.deepEqual(historyErrors, []);

  const viewer = await context.newPage();
  const viewerErrors = watchPageErrors(viewer);
  await installBridgeStandin(viewer, {});
  const item = (n) => ({ id: `r${n}`, name: `参考${n}`, path: `/disk/ref${n}.png`, src: '' });
  const state = { items: [item(1), item(2)], index: 0, mode: 'compare', comparePosition: 50, comparisonItem: { id: 'g', name: '生成', path: '/disk/gen.png', src: '' } };
  await seeded(viewer, new Function(`localStorage.clear(); localStorage.setItem('__standin.viewer', ${JSON.stringify(JSON.stringify({ viewerId: 'shared', state }))});`));
  await viewer.goto(rig.server.url('/image-viewer.html?viewer_id=shared'));
  await viewer.waitForSelector('.viewer-compare-canvas');
  await checkWalk(viewer, 'image viewer', { least: 6 });
  assert.deepEqual(viewerErrors, []);

  const retouch = await context.newPage();
  const retouchErrors = watchPageErrors(retouch);
  const bridge = new BridgeStub().handle('close_retouch_window', () => null);
  await bridge.install(retouch);
  await retouch.goto(rig.server.url('/retouch-window.html'));
  await retouch.waitForFunction(() => document.body.dataset.retouchReady === 'true');
  const src = `data:image/png;base64,${TEST_PNG.toString('base64')}`;
  await bridge.emit(retouch, 'retouch-window-open', { requestId: 'r1', request: { requestId: 'r1', src, name: 'a.png' } });
  await retouch.waitForFunction(() => document.querySelector('.paint-frame canvas')?.width > 1);
  await checkWalk(retouch, 'retouch window', { least: 15 });
  assert.deepEqual(retouchErrors, []);

  // The page shown while a tool has no build holds nothing to focus, and loads the ring all the same.
  const unavailable = await context.newPage();
  await unavailable.goto(rig.server.url('/tool-unavailable.html'));
  assert.deepEqual((await tabThrough(unavailable)).stops, []);
  assert.ok(await unavailable.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--focus-ring-color').trim() !== ''));
  await context.close();
});
