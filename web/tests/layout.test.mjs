import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, useBrowserRig } from './lib/index.mjs';

const rig = useBrowserRig();

async function open(width, { language = 'zh-CN', workspace = true, mode } = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height: 900 } });
  const bridge = new BridgeStub().handle('client_config', { success: true, data: { config: {} } });
  await bridge.install(context);
  await context.addInitScript((lang) => localStorage.setItem('cv_ui_language', lang), language);
  const page = await context.newPage();
  await page.goto(rig.server.url('/index.html'));
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent !== '正在获取公告');
  if (workspace) {
    await page.evaluate(() => {
      document.getElementById('loginShell').hidden = true;
      document.getElementById('appShell').hidden = false;
    });
  }
  if (mode) await page.click(`.mode-item[data-mode="${mode}"]`);
  return { context, page };
}

const box = (page, selector) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height), display: getComputedStyle(el).display };
  }, selector);

test('history panel is a column from 1281 px and goes under the workspace at 1280 px', async () => {
  for (const [width, column] of [[1281, true], [1280, false]]) {
    const { context, page } = await open(width);
    const workspace = await box(page, '.creation-workspace');
    const history = await box(page, '.history-panel');
    const handle = await box(page, '#historyResizeHandle');
    if (column) {
      assert.ok(history.x >= workspace.x + workspace.w, `${width}: history right of the workspace`);
      assert.ok(history.w >= 360, `${width}: history at least 360 px`);
      assert.ok(workspace.w >= 560, `${width}: workspace at least 560 px`);
      assert.equal(handle.w, 18);
    } else {
      assert.ok(history.y >= workspace.y + workspace.h, `${width}: history below the workspace`);
      assert.equal(history.x, workspace.x, `${width}: history in the workspace column`);
      assert.equal(handle.display, 'none');
    }
    await context.close();
  }
});

test('sidebar, mode grid and sign-in columns at their breakpoints', async () => {
  let { context, page } = await open(1081);
  let sidebar = await box(page, '.tool-sidebar');
  let workspace = await box(page, '.creation-workspace');
  assert.equal(sidebar.w, 196, 'two columns up to 1280 px: sidebar 196 px');
  assert.ok(workspace.x > sidebar.x + sidebar.w);
  await context.close();

  ({ context, page } = await open(1080));
  sidebar = await box(page, '.tool-sidebar');
  workspace = await box(page, '.creation-workspace');
  assert.ok(workspace.y > sidebar.y + sidebar.h - 1, 'one column: workspace below the sidebar');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.mode-nav')).gridTemplateColumns.split(' ').length), 5);
  await context.close();

  for (const [width, columns] of [[921, 2], [920, 1]]) {
    ({ context, page } = await open(width, { workspace: false }));
    const notice = await box(page, '.notice-column');
    const card = await box(page, '#loginForm');
    if (columns === 2) {
      assert.ok(card.x >= notice.x + notice.w + 28 - 1, `${width}: card beside the notice, 28 px apart`);
      assert.ok(card.w >= 390 && card.w <= 430, `${width}: card width ${card.w}`);
    } else {
      assert.ok(card.y >= notice.y + notice.h, `${width}: card under the notice`);
      assert.ok((await box(page, '#loginShell')).w <= 660);
    }
    await context.close();
  }
});

test('wide tool modes and the English sidebar', async () => {
  let { context, page } = await open(1440, { mode: 'ZIda' });
  let workspace = await box(page, '.creation-workspace');
  let history = await box(page, '.history-panel');
  assert.ok(workspace.w >= 720, `wide mode workspace ${workspace.w}`);
  assert.ok(history.w <= 420 && history.w >= 360, `wide mode history ${history.w}`);
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--app-sidebar-width').trim()), '');
  assert.equal((await box(page, '.tool-sidebar')).w, Math.round(Math.min(300, Math.max(212, 1440 * 0.12))));
  await context.close();

  ({ context, page } = await open(1440, { language: 'en' }));
  if (await page.evaluate(() => document.documentElement.lang === 'en')) {
    assert.equal((await box(page, '.tool-sidebar')).w, 264);
  }
  await context.close();
});

test('the hidden attribute wins over class display rules', async () => {
  const { context, page } = await open(1440);
  const display = await page.evaluate(() => {
    const el = document.createElement('div');
    el.className = 'update-line modal-overlay';
    el.hidden = true;
    document.body.append(el);
    return getComputedStyle(el).display;
  });
  assert.equal(display, 'none');
  await context.close();
});
