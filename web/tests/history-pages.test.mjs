import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { diskFiles, installBridgeStandin, launchBrowser, startServer, TEST_PNG, WAIT_LIMIT_MS, watchPageErrors } from './lib/index.mjs';
import { DESKTOP_SAVE_WARNING } from '../js/save-directory/policy.js';
import { FIRST_PICTURE_VIDEO, assertFirstPicture, assertPlays, readPicture } from './support/first-picture.mjs';

let server;
let browser;
before(async () => {
  server = await startServer({ assetImage: TEST_PNG });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const PROJECTS = (savePath = '/out/p1', images = []) => JSON.stringify({
  activeProjectId: 'p1', projects: [{ id: 'p1', name: 'P1', savePath, images, createdAt: '2025-01-01T00:00:00.000Z' }],
});

// A fresh context per test; its pages share local storage like the client's windows do.
async function withContext(run) {
  const context = await browser.newContext();
  try {
    await run(context);
  } finally {
    await context.close();
  }
}

async function openPage(ctx, path, { bridge = true, desktopDir = '', seed, viewport = { width: 1400, height: 900 } } = {}) {
  const page = await ctx.newPage();
  await page.setViewportSize(viewport);
  const errors = watchPageErrors(page);
  if (bridge) await installBridgeStandin(page, { desktopDir });
  if (seed) {
    await page.goto(`${server.origin}/tests/pages/blank.html`);
    await page.evaluate(seed);
  }
  await page.goto(`${server.origin}${path}`);
  return { page, errors };
}


// Project P1 holding one saved video, `fileName` at `filePath`.
const seedVideo = (filePath, fileName) => {
  const files = [{ projectName: 'P1', outputDir: '/out/p1', file_name: fileName, file_path: filePath, mime: 'video/webm', modified_ms: 1_700_000_000_000, metadata: null }];
  return new Function(`localStorage.clear();
    localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS())});
    localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files, pending: [] }))});`);
};

describe('history panel and window', () => {
  test('both views list disk media; a delete in the window re-renders the main panel', async () => {
    await withContext(async (ctx) => {
      const files = diskFiles('P1', 3, { outputDir: '/out/p1' });
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS())});
        localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files, pending: [] }))});`);
      const main = await openPage(ctx, '/tests/pages/history-panel.html', { seed });
      await main.page.waitForFunction(() => document.querySelectorAll('#historyList .history-item[data-history-index]').length === 3);
      const win = await openPage(ctx, '/history.html');
      await win.page.waitForFunction(() => document.querySelectorAll('.history-window-item').length === 3);
      assert.equal(await win.page.textContent('#historyWindowSummary'), '3 项内容');
      assert.equal(await win.page.inputValue('#historySavePathInput'), '/out/p1');

      const dialogs = [];
      win.page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
      await win.page.click('.history-window-item [data-history-delete="0"]');
      await win.page.waitForFunction(() => document.querySelectorAll('.history-window-item').length === 2);
      assert.deepEqual(dialogs, ['确定永久删除本地文件「P1-0.png」吗？\n\n删除后无法恢复。']);
      const call = await win.page.evaluate(() => window.__standin.calls.find((c) => c.name === 'delete_project_media'));
      assert.deepEqual(call.args, { filePath: '/disk/P1/P1-0.png', outputDir: '/out/p1', projectName: 'P1' });
      await main.page.waitForFunction(() => document.querySelectorAll('#historyList .history-item[data-history-index]').length === 2);
      assert.deepEqual([...main.errors, ...win.errors], []);
    });
  });

  test('a saved video\'s tile says it is loading, then shows its first picture before Play', async () => {
    await withContext(async (ctx) => {
      server.allowAsset(FIRST_PICTURE_VIDEO);
      const win = await openPage(ctx, '/history.html', { seed: seedVideo(FIRST_PICTURE_VIDEO, 'clip.webm') });
      const label = await win.page.waitForSelector('.history-window-item .history-video-loading', { state: 'attached' });
      assert.match(await label.textContent(), /正在载入视频…/);
      await win.page.waitForSelector('.history-window-item video.history-video-preview[data-first-picture="shown"]');
      assertFirstPicture(await readPicture(win.page, 'video.history-video-preview', '.history-video-loading'));
      await assertPlays(win.page, 'video.history-video-preview');
      assert.deepEqual(win.errors, []);
    });
  });

  test('a saved video that will not decode says so on its tile', async () => {
    await withContext(async (ctx) => {
      const broken = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-broken-video-')), 'broken.webm');
      fs.writeFileSync(broken, Buffer.from('not a video at all, only text '.repeat(40)));
      server.allowAsset(broken);
      const win = await openPage(ctx, '/history.html', { seed: seedVideo(broken, 'broken.webm') });
      await win.page.waitForSelector('.history-window-item video.history-video-preview[data-first-picture="none"]');
      const shown = await win.page.$$eval('.history-window-item :is(.history-video-loading, .history-video-failed)',
        (nodes) => nodes.filter((n) => n.getClientRects().length > 0).map((n) => n.textContent));
      assert.deepEqual(shown, ['无法播放此视频']);
      fs.rmSync(path.dirname(broken), { recursive: true, force: true });
    });
  });

  test('the window lists the files the panel lists, one without a sidecar too, and lists again when shown', async () => {
    await withContext(async (ctx) => {
      const files = diskFiles('P1', 7, { outputDir: '/out/p1' });
      files[3].metadata = null; // what the native listing gives for a file without a sidecar
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS())});
        localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files, pending: [] }))});`);
      const paths = (page, cards) => page.$$eval(`${cards} img[data-file-path]`, (imgs) => imgs.map((img) => img.getAttribute('data-file-path')).sort());
      const main = await openPage(ctx, '/tests/pages/history-panel.html', { seed });
      await main.page.waitForFunction(() => document.querySelectorAll('#historyList .history-item[data-history-index]').length === 7);
      const win = await openPage(ctx, '/history.html');
      await win.page.waitForFunction(() => document.querySelectorAll('.history-window-item').length === 7);
      const listed = await paths(main.page, '#historyList .history-item');
      assert.deepEqual(await paths(win.page, '.history-window-item'), listed);
      assert.ok(listed.includes(files[3].file_path));

      // A file that came while the window was hidden shows once the shell shows the window.
      await win.page.evaluate(() => {
        const disk = window.__standin.disk();
        disk.files.push({ projectName: 'P1', outputDir: '/out/p1', file_name: 'late.png', file_path: '/disk/P1/late.png', modified_ms: 1_800_000_000_000, metadata: null });
        window.__standin.setDisk(disk);
      });
      await win.page.waitForTimeout(200);
      assert.equal(await win.page.$$eval('.history-window-item', (cards) => cards.length), 7, 'nothing re-lists by itself');
      await win.page.evaluate(() => window.__standin.emit('history-window-shown'));
      await win.page.waitForFunction(() => document.querySelectorAll('.history-window-item').length === 8);
      assert.equal(await win.page.textContent('#historyWindowSummary'), '8 项内容');
      assert.deepEqual([...main.errors, ...win.errors], []);
    });
  });

  test('the main panel shows gateway errors as the model service; the window shows them as they come', async () => {
    await withContext(async (ctx) => {
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS())});
        localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files: diskFiles('P1', 1, { outputDir: '/out/p1' }), pending: [] }))});`);
      const main = await openPage(ctx, '/tests/pages/history-panel.html', { seed });
      await main.page.waitForSelector('#historyList [data-history-delete="0"]');
      await main.page.evaluate(() => { window.__standinFailures = { delete_project_media: 'NewAPI error' }; });
      const alerts = [];
      main.page.on('dialog', (dialog) => { if (dialog.type() === 'alert') alerts.push(dialog.message()); dialog.accept(); });
      await main.page.click('#historyList [data-history-delete="0"]');
      await waitFor(() => alerts.length === 1);
      assert.deepEqual(alerts, ['模型服务 error']);

      const win = await openPage(ctx, '/history.html');
      await win.page.waitForSelector('[data-history-delete="0"]');
      await win.page.evaluate(() => { window.__standinFailures = { delete_project_media: 'NewAPI error' }; });
      const windowAlerts = [];
      win.page.on('dialog', (dialog) => { if (dialog.type() === 'alert') windowAlerts.push(dialog.message()); dialog.accept(); });
      await win.page.click('[data-history-delete="0"]');
      await waitFor(() => windowAlerts.length === 1);
      assert.deepEqual(windowAlerts, ['NewAPI error']);
    });
  });

  test('the desktop warning shows for the desktop and folders in it, not for a sibling', async () => {
    await withContext(async (ctx) => {
      const cases = [['/home/lin/Desktop/renders', true], ['/home/lin/Desktop2', false], ['', false]];
      for (const [savePath, risky] of cases) {
        const seed = new Function(`localStorage.clear(); localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS(savePath))});`);
        const { page } = await openPage(ctx, '/history.html', { seed, desktopDir: '/home/lin/Desktop' });
        await page.waitForFunction(() => window.historyWindow);
        await page.waitForFunction((want) => document.querySelector('.save-directory-warning').hidden === !want, risky);
        assert.equal(await page.evaluate(() => document.getElementById('historySavePathInput').hasAttribute('data-desktop-save-warning')), risky, savePath);
        if (risky) assert.equal(await page.textContent('.save-directory-warning'), DESKTOP_SAVE_WARNING);
        await page.close();
      }
      // Choosing a desktop folder alerts once; a non-desktop one hides the notice again.
      const seed = new Function(`localStorage.clear(); localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS('/data/out'))});`);
      const { page } = await openPage(ctx, '/history.html', { seed, desktopDir: '/home/lin/Desktop' });
      await page.waitForFunction(() => window.historyWindow);
      const alerts = [];
      page.on('dialog', (dialog) => { alerts.push(dialog.message()); dialog.accept(); });
      await page.evaluate(() => { window.__standinNextDir = '/home/lin/Desktop/new'; });
      await page.click('#historyChooseSavePath');
      await waitFor(() => alerts.length === 1);
      await page.click('#historyChooseSavePath');
      await page.waitForTimeout(100);
      assert.deepEqual(alerts, [DESKTOP_SAVE_WARNING]);
      await page.evaluate(() => { window.__standinNextDir = '/data/other'; });
      await page.click('#historyChooseSavePath');
      await page.waitForFunction(() => document.querySelector('.save-directory-warning').hidden);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.projects')).projects[0].savePath);
      assert.equal(stored, '/data/other');
    });
  });

  test('one desktop-folder choice raises one alert across the main panel and the window', async () => {
    await withContext(async (ctx) => {
      const seed = new Function(`localStorage.clear(); localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS('/data/out'))});`);
      const main = await openPage(ctx, '/tests/pages/history-panel.html', { seed, desktopDir: '/home/lin/Desktop' });
      await main.page.waitForFunction(() => document.getElementById('savePathInput').value === '/data/out');
      const win = await openPage(ctx, '/history.html', { desktopDir: '/home/lin/Desktop' });
      await win.page.waitForFunction(() => window.historyWindow && document.getElementById('historySavePathInput').value === '/data/out');
      const alerts = [];
      for (const [name, { page }] of [['main', main], ['window', win]]) {
        page.on('dialog', (dialog) => { alerts.push([name, dialog.message()]); dialog.accept(); });
      }
      const noticeShown = (page, id) => page.waitForFunction((field) => !document.querySelector(`[data-save-directory-notice="${field}"]`).hidden, id);
      // Chosen in the window: the window alerts; the main panel follows and only shows the notice.
      await win.page.evaluate(() => { window.__standinNextDir = '/home/lin/Desktop/new'; });
      await win.page.click('#historyChooseSavePath');
      await noticeShown(win.page, 'historySavePathInput');
      await noticeShown(main.page, 'savePathInput');
      await Promise.all([main.page.evaluate(() => true), win.page.evaluate(() => true)]);
      assert.deepEqual(alerts, [['window', DESKTOP_SAVE_WARNING]]);
      // Chosen in the main panel: the main panel alerts; the window follows silently.
      await main.page.evaluate(() => { window.__standinNextDir = '/home/lin/Desktop/other'; });
      await main.page.click('#chooseSavePath');
      await win.page.waitForFunction(() => document.getElementById('historySavePathInput').value === '/home/lin/Desktop/other');
      await Promise.all([main.page.evaluate(() => true), win.page.evaluate(() => true)]);
      assert.deepEqual(alerts, [['window', DESKTOP_SAVE_WARNING], ['main', DESKTOP_SAVE_WARNING]]);
      assert.deepEqual([...main.errors, ...win.errors], []);
    });
  });

  test('200 cards hold at most 50 thumbnails while scrolling through them', async () => {
    await withContext(async (ctx) => {
      const images = Array.from({ length: 200 }, (_, i) => ({ id: `i${i}`, name: `图${i}`, url: `${server.origin}/__asset/n${i}.png`, createdAt: `2025-01-01T00:00:${String(i % 60).padStart(2, '0')}Z` }));
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.history.thumbnail.size', '150');
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS('', images))});`);
      const { page, errors } = await openPage(ctx, '/history.html', { bridge: false, seed, viewport: { width: 700, height: 700 } });
      await page.waitForFunction(() => document.querySelectorAll('.history-window-item').length === 200);
      await page.waitForFunction(() => document.querySelectorAll('.history-thumb-frame img[src]').length > 0);
      let most = 0;
      const count = () => page.evaluate(() => document.querySelectorAll('.history-thumb-frame img[src]').length);
      const height = await page.evaluate(() => document.getElementById('historyWindowScroll').scrollHeight);
      for (let y = 0; y <= height; y += 300) {
        await page.evaluate((top) => { document.getElementById('historyWindowScroll').scrollTop = top; }, y);
        await page.waitForTimeout(60);
        most = Math.max(most, await count());
      }
      assert.ok(most > 0 && most <= 50, `at most 50 thumbnails held, saw ${most}`);
      assert.equal(await page.evaluate(() => document.querySelector('[data-history-index="199"] img').hasAttribute('src')), true);
      assert.equal(await page.evaluate(() => document.querySelector('[data-history-index="0"] img').hasAttribute('src')), false);
      assert.deepEqual(errors, []);
    });
  });

  test('a drag carries both data types and hands the payload to the native side', async () => {
    await withContext(async (ctx) => {
      const cachedOnly = [{ id: 'web', name: 'web.png', url: `${server.origin}/__asset/web.png`, createdAt: '2000-01-01T00:00:00Z' }];
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS('/out/p1', cachedOnly))});
        localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files: diskFiles('P1', 1, { outputDir: '/out/p1' }), pending: [] }))});`);
      const { page } = await openPage(ctx, '/tests/pages/history-panel.html', { seed });
      await page.waitForFunction(() => document.querySelectorAll('#historyList [data-history-drag-index]').length === 1);
      // The cached entry has no file: it is listed outside the desktop only, so check its card markup here.
      const result = await page.evaluate(async () => {
        const button = document.querySelector('[data-history-drag-index="0"]');
        const dataTransfer = new DataTransfer();
        const start = new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer });
        button.dispatchEvent(start);
        const types = [...dataTransfer.types];
        const data = { history: dataTransfer.getData('application/x-corvane-history-image'), text: dataTransfer.getData('text/plain') };
        const dragging = button.classList.contains('dragging');
        button.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer }));
        const clearedAtOnce = window.__standin.calls.some((c) => c.name === 'clear_history_drag_payload');
        await new Promise((resolve) => setTimeout(resolve, 900));
        return {
          types, data, dragging, prevented: start.defaultPrevented, clearedAtOnce,
          set: window.__standin.calls.find((c) => c.name === 'set_history_drag_payload')?.args,
          cleared: window.__standin.calls.some((c) => c.name === 'clear_history_drag_payload'),
          draggable: button.getAttribute('draggable'),
        };
      });
      const json = JSON.stringify({ filePath: '/disk/P1/P1-0.png', fileName: 'P1-0.png' });
      assert.deepEqual(result.types.sort(), ['application/x-corvane-history-image', 'text/plain']);
      assert.deepEqual(result.data, { history: json, text: json });
      assert.deepEqual([result.dragging, result.prevented, result.draggable], [true, false, 'true']);
      assert.deepEqual(result.set, { payload: JSON.parse(json) });
      assert.deepEqual([result.clearedAtOnce, result.cleared], [false, true]);

      // Outside the desktop client the file-less entry gets a card whose drag is cancelled.
      const plain = await openPage(ctx, '/tests/pages/history-panel.html', { bridge: false });
      await plain.page.waitForFunction(() => document.querySelectorAll('#historyList [data-history-drag-index]').length === 1);
      const cancelled = await plain.page.evaluate(() => {
        const button = document.querySelector('[data-history-drag-index="0"]');
        const start = new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
        button.dispatchEvent(start);
        return [start.defaultPrevented, button.getAttribute('draggable')];
      });
      assert.deepEqual(cancelled, [true, 'false']);
    });
  });

  test('in English a native failure to open the history window is told in English; dialogs get the language', async () => {
    await withContext(async (ctx) => {
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('cv_ui_language', 'en');
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS())});`);
      const main = await openPage(ctx, '/tests/pages/history-panel.html', { seed });
      await main.page.waitForFunction(() => window.historyPanel);
      await main.page.evaluate(() => window.historyPanel.ready);
      // The panel page carries no language scripts of its own; the runtime wraps the dialogs when it loads.
      await main.page.addScriptTag({ url: '/i18n/locales.generated.js' });
      await main.page.addScriptTag({ url: '/i18n/runtime.js' });
      await main.page.evaluate(() => {
        window.__standinFailures = { open_history_window: '打开生成历史窗口失败: a window labelled history already exists' };
      });
      const shown = new Promise((resolve) => main.page.once('dialog', (d) => d.dismiss().then(() => resolve(d.message()))));
      await main.page.click('#historyDetach');
      assert.equal(await shown, 'Opening the history window failed: a window labelled history already exists');

      await main.page.click('#chooseSavePath');
      await main.page.waitForFunction(() => window.__standin.calls.some((c) => c.name === 'select_save_directory'));
      const args = await main.page.evaluate(() => window.__standin.calls.find((c) => c.name === 'select_save_directory').args);
      assert.deepEqual(args, { language: 'en' });
    });
  });

  test('width and thumbnail size out of range are clamped; detaching and docking follow the window', async () => {
    await withContext(async (ctx) => {
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS())});
        localStorage.setItem('corvane.client.workspace.layout', '{"historyWidth":9999,"historyCollapsed":false}');
        localStorage.setItem('corvane.client.history.thumbnail.size', '100');`);
      const main = await openPage(ctx, '/tests/pages/history-panel.html', { seed });
      await main.page.waitForFunction(() => window.historyPanel);
      await main.page.evaluate(() => window.historyPanel.ready);
      const layout = await main.page.evaluate(() => ({
        width: window.historyPanel.panel.state.historyWidth,
        css: document.getElementById('shell').style.getPropertyValue('--history-width'),
        thumb: document.documentElement.style.getPropertyValue('--history-thumb-size'),
        minus: document.getElementById('thumbMinus').disabled,
        detach: [document.getElementById('historyDetach').textContent, document.getElementById('historyDetach').title],
      }));
      // 1400 wide shell: 1400 - (240 + 18 + 560 + 10 + 10 + 3 * 4) = 550
      assert.equal(layout.width, 550);
      assert.equal(layout.css, '550px');
      assert.equal(layout.thumb, '150px');
      assert.equal(layout.minus, true);
      assert.deepEqual(layout.detach, ['独立', '打开可拖出主界面的独立生成历史窗口']);
      await main.page.click('#thumbPlus');
      assert.equal(await main.page.evaluate(() => localStorage.getItem('corvane.client.history.thumbnail.size')), '180');

      await main.page.click('#historyDetach');
      await main.page.waitForFunction(() => document.getElementById('shell').classList.contains('history-detached'));
      const written = await main.page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.history.window')));
      assert.equal(written.detached, true);
      assert.ok(await main.page.evaluate(() => window.__standin.calls.some((c) => c.name === 'open_history_window')));
      assert.equal(await main.page.textContent('#historyDetach'), '合并');

      // The window's dock button writes the key; the main document docks without writing it again.
      const win = await openPage(ctx, '/history.html');
      await win.page.waitForFunction(() => window.historyWindow);
      await win.page.click('#historyDock');
      await main.page.waitForFunction(() => !document.getElementById('shell').classList.contains('history-detached'));
      const afterDock = await main.page.evaluate(() => localStorage.getItem('corvane.client.history.window'));
      assert.equal(JSON.parse(afterDock).detached, false);
      assert.ok(await win.page.evaluate(() => window.__standin.calls.some((c) => c.name === 'close_history_window')));

      await main.page.evaluate(() => window.__standin.emit('history-window-shown'));
      assert.equal(await main.page.evaluate(() => document.getElementById('shell').classList.contains('history-detached')), true);
      await main.page.evaluate(() => window.__standin.emit('history-window-hidden'));
      assert.equal(await main.page.evaluate(() => document.getElementById('shell').classList.contains('history-detached')), false);
      assert.equal(await main.page.evaluate(() => localStorage.getItem('corvane.client.history.window')), afterDock, 'the events do not write the key');
    });
  });

  test('a thumbnail whose asset URL fails is shown through a local read', async () => {
    await withContext(async (ctx) => {
      const files = [
        { projectName: 'P1', outputDir: '/out/p1', file_name: 'broken.png', file_path: '/disk/broken.png', modified_ms: 2 },
        { projectName: 'P1', outputDir: '/out/p1', file_name: 'gone.png', file_path: '/disk/broken-unreadable.png', modified_ms: 1 },
      ];
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS())});
        localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files, pending: [] }))});`);
      const { page } = await openPage(ctx, '/history.html', { seed });
      await page.waitForFunction(() => document.querySelector('[data-history-index="0"] img')?.getAttribute('src')?.startsWith('data:image/png'));
      await page.waitForFunction(() => document.querySelector('[data-history-index="1"] img')?.dataset.loadState === 'failed');
      const reads = await page.evaluate(() => window.__standin.calls.filter((c) => c.name === 'read_local_image').map((c) => c.args.path).sort());
      assert.deepEqual(reads, ['/disk/broken-unreadable.png', '/disk/broken.png']);
    });
  });
});

describe('card actions', () => {
  test('recovery buttons: a cancelled folder choice changes nothing; a retry updates the cache', async () => {
    await withContext(async (ctx) => {
      const pending = [{ filePath: '/pend/a.png', pendingSave: true, projectId: 'p1', modified_ms: 5, metadata: { projectId: 'p1' } }];
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS('/out/p1', [{ filePath: '/pend/a.png', pendingSave: true, name: 'a.png' }]))});
        localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files: [], pending }))});`);
      const { page } = await openPage(ctx, '/tests/pages/history-panel.html', { seed });
      await page.waitForSelector('[data-history-recover="0"]');
      assert.equal(await page.textContent('.history-recovery-status'), '图片已缓存，待保存');
      await page.click('[data-history-recover-as="0"]');
      await page.waitForFunction(() => window.__standin.calls.some((c) => c.name === 'select_save_directory'));
      await page.waitForFunction(() => !document.querySelector('[data-history-recover-as="0"]').disabled);
      assert.equal(await page.evaluate(() => window.__standin.calls.some((c) => c.name === 'retry_history_save')), false);

      await page.evaluate(() => { window.__standinNextDir = '/elsewhere'; });
      await page.click('[data-history-recover-as="0"]');
      await page.waitForFunction(() => window.__standin.calls.some((c) => c.name === 'retry_history_save'));
      const retry = await page.evaluate(() => window.__standin.calls.find((c) => c.name === 'retry_history_save').args);
      assert.deepEqual([retry.filePath, retry.outputDir, retry.metadata.pendingSave], ['/pend/a.png', '/elsewhere', true]);
      await page.waitForFunction(() => JSON.parse(localStorage.getItem('corvane.client.projects')).projects[0].images[0].pendingSave === false);
    });
  });

  test('the context menu saves a preview elsewhere; outside a preview the page keeps its own menu', async () => {
    await withContext(async (ctx) => {
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS())});
        localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files: diskFiles('P1', 2, { outputDir: '/out/p1' }), pending: [] }))});`);
      const { page } = await openPage(ctx, '/history.html', { seed });
      await page.waitForSelector('[data-history-preview="1"]');
      await page.click('#historySavePathInput', { button: 'right' });
      assert.equal(await page.$$eval('.history-context-menu', (n) => n.length), 0);
      await page.click('[data-history-preview="0"]', { button: 'right' });
      await page.click('[data-history-preview="1"]', { button: 'right' });
      assert.equal(await page.$$eval('.history-context-menu', (n) => n.length), 1);
      assert.deepEqual(await page.$$eval('.history-context-menu [role="menuitem"]', (n) => n.map((x) => x.textContent)), ['图片另存为', '刷新']);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), '图片另存为');
      await page.keyboard.press('Escape');
      assert.equal(await page.$$eval('.history-context-menu', (n) => n.length), 0);
      await page.click('[data-history-preview="1"]', { button: 'right' });
      await page.click('.history-context-menu [role="menuitem"]:first-child');
      await page.waitForFunction(() => window.__standin.calls.some((c) => c.name === 'save_history_image_as'));
      const args = await page.evaluate(() => window.__standin.calls.find((c) => c.name === 'save_history_image_as').args);
      assert.deepEqual(args, { sourcePath: '/disk/P1/P1-1.png', suggestedName: 'P1-1.png', language: 'zh-CN' });
    });
  });

  test('retouch from the window hands the request to the native side', async () => {
    await withContext(async (ctx) => {
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS())});
        localStorage.setItem('corvane.client.session', '{"userId":"u-7"}');
        localStorage.setItem('corvane.client.model.settings', '{"imageModels":["gpt-image-2","grok-imagine-image"],"imageModel":"grok-imagine-image"}');
        localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files: diskFiles('P1', 1, { outputDir: '/out/p1', metadata: () => ({ projectId: 'p1', generation: { parameters: { aspectRatio: '4:3' } } }) }), pending: [] }))});`);
      const { page } = await openPage(ctx, '/history.html', { seed });
      await page.waitForSelector('[data-history-retouch="0"]');
      await page.click('[data-history-retouch="0"]');
      await page.waitForFunction(() => window.__standin.calls.some((c) => c.name === 'open_retouch_window'));
      const { args } = await page.evaluate(() => window.__standin.calls.find((c) => c.name === 'open_retouch_window'));
      assert.equal(args.requestId, args.request.requestId);
      const r = args.request;
      assert.deepEqual([r.name, r.filePath, r.projectId, r.projectName, r.savePath, r.model, r.aspectRatio, r.resolution, r.sessionUserId, r.src],
        ['P1-0.png', '/disk/P1/P1-0.png', 'p1', 'P1', '/out/p1', 'grok-imagine-image', '4:3', '2k', 'u-7', '']);
      assert.deepEqual(r.models, ['gpt-image-2', 'grok-imagine-image']);

      await page.evaluate(() => {
        const value = JSON.parse(localStorage.getItem('corvane.client.projects'));
        value.projects[0].savePath = '';
        localStorage.setItem('corvane.client.projects', JSON.stringify(value));
      });
      const alerts = [];
      page.on('dialog', (dialog) => { alerts.push(dialog.message()); dialog.accept(); });
      await page.click('[data-history-retouch="0"]');
      await waitFor(() => alerts.length === 1);
      assert.deepEqual(alerts, ['请先在生成历史中选择保存路径。']);
    });
  });
});

describe('image viewer', () => {
  const item = (n, extra = {}) => ({ id: `r${n}`, name: `参考${n}`, path: `/disk/ref${n}.png`, src: '', ...extra });

  test('zoom, pan and the comparison split work; the refresh event reloads', async () => {
    await withContext(async (ctx) => {
      const state = {
        items: [item(1), item(2), item(3)], index: 0, mode: 'compare', comparePosition: 50,
        comparisonItem: { id: 'g', name: '生成', path: '/disk/gen.png', src: '' }, hideMeta: true,
      };
      const seed = new Function(`localStorage.clear(); localStorage.setItem('__standin.viewer', ${JSON.stringify(JSON.stringify({ viewerId: 'shared', state }))});`);
      const { page, errors } = await openPage(ctx, '/image-viewer.html?viewer_id=shared', { seed });
      await page.waitForSelector('.viewer-compare-canvas');
      assert.deepEqual(await page.$$eval('.viewer-picker .viewer-thumb span', (n) => n.map((x) => x.textContent)), ['1', '2', '3']);
      assert.equal(await page.textContent('.viewer-picker-title'), '选择上传原图');
      const srcs = await page.$$eval('.viewer-image', (imgs) => imgs.map((img) => img.getAttribute('src')));
      assert.ok(srcs.every((src) => src.includes('/__asset/')), srcs.join());

      const transform = () => page.$eval('[data-viewer-source="generated"]', (img) => img.style.transform);
      await page.click('[data-viewer-zoom="in"]');
      await page.click('[data-viewer-zoom="in"]');
      assert.equal(await transform(), 'translate(0px, 0px) scale(1.5)');
      const box = await page.$eval('.viewer-compare-stage', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + 30, y: r.top + 30 }; });
      await page.mouse.move(box.x, box.y);
      await page.mouse.down();
      await page.mouse.move(box.x + 40, box.y + 25);
      await page.mouse.up();
      assert.equal(await transform(), 'translate(40px, 25px) scale(1.5)');
      await page.keyboard.press('-');
      await page.keyboard.press('-');
      assert.equal(await transform(), 'translate(0px, 0px) scale(1)', 'zooming to 1 resets the pan');
      for (let i = 0; i < 20; i += 1) await page.keyboard.press('=');
      assert.equal(await transform(), 'translate(0px, 0px) scale(5)');

      await page.click('.viewer-picker [data-viewer-item="1"]');
      assert.equal(await transform(), 'translate(0px, 0px) scale(1)', 'choosing another reference resets the zoom');
      assert.equal(await page.getAttribute('[data-viewer-source="reference"]', 'alt'), '参考2');

      await page.$eval('[data-viewer-range]', (range) => { range.value = '20'; range.dispatchEvent(new Event('input', { bubbles: true })); });
      assert.equal(await page.$eval('.viewer-compare-canvas', (el) => el.style.getPropertyValue('--compare-position')), '20%');
      const canvas = await page.$eval('.viewer-compare-canvas', (el) => { const r = el.getBoundingClientRect(); return { left: r.left, width: r.width, y: r.top + r.height / 2 }; });
      assert.ok(canvas.width > 0);
      const divider = await page.$eval('[data-viewer-divider]', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
      await page.mouse.move(divider.x, divider.y);
      await page.mouse.down();
      await page.mouse.move(canvas.left + canvas.width * 0.75, divider.y);
      await page.mouse.up();
      const position = await page.$eval('.viewer-compare-canvas', (el) => parseFloat(el.style.getPropertyValue('--compare-position')));
      assert.ok(Math.abs(position - 75) < 1.5, `split at ${position}`);

      await page.evaluate(() => {
        localStorage.setItem('__standin.viewer', JSON.stringify({ viewerId: 'shared', state: { items: [{ id: 'x', name: '单张', path: '/disk/one.png', src: '' }], index: 9, mode: 'view' } }));
        window.__standin.emit('image-viewer-refresh');
      });
      await page.waitForFunction(() => document.querySelector('.viewer-image')?.getAttribute('alt') === '单张');
      assert.equal(await page.$$eval('.viewer-strip', (n) => n.length), 0);
      assert.deepEqual(errors, []);
    });
  });

  test('compare mode: images of two shapes both fit the stage and pan and zoom as one', async () => {
    await withContext(async (ctx) => {
      // A tall generated image against a wide reference, drawn as real images of those sizes.
      const seed = () => {
        const image = (width, height, colour) => {
          const canvas = document.createElement('canvas');
          Object.assign(canvas, { width, height });
          const g = canvas.getContext('2d');
          g.fillStyle = colour;
          g.fillRect(0, 0, width, height);
          return canvas.toDataURL('image/png');
        };
        const state = {
          items: [{ id: 'r', name: '参考', path: '', src: image(1600, 400, '#c00') }], index: 0, mode: 'compare', comparePosition: 50,
          comparisonItem: { id: 'g', name: '生成', path: '', src: image(600, 900, '#0c0') }, hideMeta: true,
        };
        localStorage.clear();
        localStorage.setItem('__standin.viewer', JSON.stringify({ viewerId: 'shared', state }));
      };
      const { page, errors } = await openPage(ctx, '/image-viewer.html?viewer_id=shared', { seed, viewport: { width: 1180, height: 760 } });
      const boxes = () => page.evaluate(() => {
        const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height, x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
        const image = (role) => { const img = document.querySelector(`[data-viewer-source="${role}"]`); return { ...box(img), ratio: img.naturalWidth / img.naturalHeight, transform: img.style.transform }; };
        return { stage: box(document.querySelector('.viewer-compare-stage')), generated: image('generated'), reference: image('reference') };
      });
      // Each image is drawn in its own shape once both have loaded.
      await page.waitForFunction(() => [...document.querySelectorAll('.viewer-compare-canvas .viewer-image')].every((img) => {
        const r = img.getBoundingClientRect();
        return img.naturalWidth > 0 && Math.abs(r.width / r.height - img.naturalWidth / img.naturalHeight) < 0.01;
      }));
      const before = await boxes();
      const { stage } = before;
      for (const role of ['generated', 'reference']) {
        const b = before[role];
        assert.ok(b.left >= stage.left - 0.5 && b.top >= stage.top - 0.5 && b.left + b.width <= stage.left + stage.width + 0.5
          && b.top + b.height <= stage.top + stage.height + 0.5, `${role} inside the stage: ${JSON.stringify(b)} in ${JSON.stringify(stage)}`);
        assert.ok(Math.abs(b.width - stage.width) < 1 || Math.abs(b.height - stage.height) < 1, `${role} fitted to the stage`);
      }
      assert.ok(Math.abs(before.generated.x - before.reference.x) < 1 && Math.abs(before.generated.y - before.reference.y) < 1, 'one centre');

      await page.click('[data-viewer-zoom="in"]');
      await page.click('[data-viewer-zoom="in"]');
      const start = { x: stage.left + 40, y: stage.top + 40 };
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      await page.mouse.move(start.x + 60, start.y + 40);
      await page.mouse.up();
      const after = await boxes();
      assert.equal(after.generated.transform, 'translate(60px, 40px) scale(1.5)');
      assert.equal(after.reference.transform, after.generated.transform);
      for (const role of ['generated', 'reference']) {
        const [b, a] = [before[role], after[role]];
        assert.ok(Math.abs(a.x - b.x - 60) < 1 && Math.abs(a.y - b.y - 40) < 1, `${role} panned: ${JSON.stringify([b, a])}`);
        assert.ok(Math.abs(a.width - b.width * 1.5) < 1 && Math.abs(a.height - b.height * 1.5) < 1, `${role} zoomed`);
      }
      assert.deepEqual(errors, []);
    });
  });

  test('an image that cannot be shown says why; an empty viewer says there is nothing', async () => {
    await withContext(async (ctx) => {
      const state = { items: [{ id: 'b', name: '坏图', path: '/disk/broken.png', src: '' }], index: 0, mode: 'view' };
      const seed = new Function(`localStorage.clear(); localStorage.setItem('__standin.viewer', ${JSON.stringify(JSON.stringify({ viewerId: 'shared', state }))});`);
      const { page } = await openPage(ctx, '/image-viewer.html?viewer_id=shared', { seed });
      await page.waitForSelector('.viewer-load-error');
      assert.equal(await page.textContent('.viewer-load-error'), '图片加载失败：读取本地图片失败: 文件不存在 /disk/broken.png');

      const empty = await openPage(ctx, '/image-viewer.html?viewer_id=other', { bridge: false });
      await empty.page.waitForSelector('.viewer-empty');
      assert.equal(await empty.page.textContent('.viewer-empty'), '没有可查看的原图。');
    });
  });

  test('a preview in the panel opens the shared viewer window with hidden meta', async () => {
    await withContext(async (ctx) => {
      const seed = new Function(`localStorage.clear();
        localStorage.setItem('corvane.client.projects', ${JSON.stringify(PROJECTS())});
        localStorage.setItem('__standin.disk', ${JSON.stringify(JSON.stringify({ files: diskFiles('P1', 2, { outputDir: '/out/p1' }), pending: [] }))});`);
      const { page } = await openPage(ctx, '/tests/pages/history-panel.html', { seed });
      await page.waitForSelector('#historyList [data-history-preview="1"]');
      await page.click('#historyList [data-history-preview="1"]');
      await page.waitForFunction(() => window.__standin.calls.some((c) => c.name === 'open_image_viewer_window'));
      const { args } = await page.evaluate(() => window.__standin.calls.find((c) => c.name === 'open_image_viewer_window'));
      assert.match(args.viewerId, /^viewer-\d+-[0-9a-z]{7}$/);
      assert.equal(args.state.hideMeta, true);
      assert.equal(args.state.items[0].path, '/disk/P1/P1-1.png');
      assert.equal(args.state.title, '查看原图');
    });
  });
});

// Polls a Node-side record; the rig's ceiling only catches a page that never fills it.
async function waitFor(predicate, timeout = WAIT_LIMIT_MS) {
  const start = Date.now();
  while (!predicate()) {
    if (Date.now() - start > timeout) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
