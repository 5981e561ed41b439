import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, seedLocalStorage, watchPageErrors, useBrowserRig } from './lib/index.mjs';
import { DESKTOP_SAVE_WARNING } from '../js/save-directory/policy.js';

const rig = useBrowserRig();

// Loads the main document with the catalogue and history areas in front of its shell script,
// as the document's one script line for them will.
async function openMain({ storage, bridge = new BridgeStub() } = {}) {
  const context = await rig.browser.newContext({ viewport: { width: 1440, height: 900 } });
  bridge.handle('client_config', () => ({ success: true, data: { config: {} } }));
  await bridge.install(context);
  if (storage) await seedLocalStorage(context, storage);
  await context.route(rig.server.url('/index.html'), async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace('<script type="module" src="./js/app.js">',
      '<script type="module" src="./js/areas/index.js"></script>\n  <script type="module" src="./js/app.js">');
    await route.fulfill({ response, body });
  });
  const page = await context.newPage();
  const errors = watchPageErrors(page);
  await page.goto(rig.server.url('/index.html'));
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent !== '正在获取公告');
  return { context, page, bridge, errors };
}

test('boot migrates stored model settings and the settings dialog lists the catalogue', async () => {
  const stored = { imageModel: 'ZephraG2快速', videoModel: 'Doruzurod2.5' };
  const { context, page, errors } = await openMain({ storage: { 'corvane.client.model.settings': stored } });
  const migrated = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.model.settings')));
  assert.equal(migrated.imageModel, 'gpt-image-2');
  assert.equal(migrated.videoModel, 'seedance-2.5');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.model.settings.before-original-models'))), stored);
  await page.evaluate(() => document.getElementById('modelSettingsButton').click());
  const chips = await page.$$eval('#modelSettingsOverlay .model-settings-section', (sections) => sections.map((s) => s.querySelectorAll('.model-chip').length));
  assert.deepEqual(chips, [8, 1, 2, 4]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the history panel lists disk media and follows project changes of another window', async () => {
  const bridge = new BridgeStub();
  let files = [
    { id: 'a', name: 'a.png', file_name: 'a.png', file_path: '/out/p1/a.png', mime: 'image/png', size: 5, modified_ms: 2000, created_at: '', metadata: {} },
    { id: 'b', name: 'b.png', file_name: 'b.png', file_path: '/out/p1/b.png', mime: 'image/png', size: 5, modified_ms: 1000, created_at: '', metadata: {} },
  ];
  bridge.handle('list_project_images', ({ outputDir }) => (outputDir === '/out/p1' ? files : []));
  bridge.handle('list_pending_history', () => []);
  bridge.handle('desktop_dir', () => '/out');
  const projects = { activeProjectId: 'p1', projects: [{ id: 'p1', name: 'P1', savePath: '/out/p1', images: [] }] };
  const { context, page, errors } = await openMain({ bridge, storage: { 'corvane.client.projects': projects } });
  const alerts = [];
  page.on('dialog', (dialog) => { alerts.push(dialog.message()); dialog.accept(); });
  await page.waitForFunction(() => document.querySelectorAll('#historyList .history-item[data-history-index]').length === 2);
  assert.equal(await page.inputValue('#savePathInput'), '/out/p1');
  // A stored desktop path shows the notice without alerting at start.
  await page.waitForFunction(() => !document.querySelector('[data-save-directory-notice="savePathInput"]').hidden);
  assert.deepEqual(alerts, []);
  assert.equal(await page.getAttribute('#historyList [data-history-index="0"]', 'title'), 'a.png');

  files = files.slice(1);
  const other = await context.newPage();
  await other.goto(rig.server.url('/tests/pages/blank.html'));
  await other.evaluate(() => {
    const value = JSON.parse(localStorage.getItem('corvane.client.projects'));
    value.updatedAt = new Date().toISOString();
    localStorage.setItem('corvane.client.projects', JSON.stringify(value));
  });
  await page.waitForFunction(() => document.querySelectorAll('#historyList .history-item[data-history-index]').length === 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the main panel warns for a chosen folder under the desktop folder the shell names', async () => {
  const bridge = new BridgeStub();
  bridge.handle('list_project_images', () => []);
  bridge.handle('list_pending_history', () => []);
  bridge.handle('desktop_dir', () => '/home/lin/Schreibtisch');
  const answers = ['/home/lin/Schreibtisch/renders', '/home/lin/Schreibtisch2'];
  bridge.handle('select_save_directory', () => answers.shift());
  const projects = { activeProjectId: 'p1', projects: [{ id: 'p1', name: 'P1', savePath: '/data/p1', images: [] }] };
  const { context, page, errors } = await openMain({ bridge, storage: { 'corvane.client.projects': projects } });
  const alerts = [];
  page.on('dialog', (dialog) => { alerts.push(dialog.message()); dialog.accept(); });
  const notice = () => page.evaluate(() => {
    const el = document.querySelector('[data-save-directory-notice="savePathInput"]');
    return { path: document.getElementById('savePathInput').value, shown: !el.hidden, text: el.textContent };
  });
  await page.waitForFunction(() => document.getElementById('savePathInput')?.value === '/data/p1');
  // The desktop folder is asked for once the path is shown; its answer arrives before the next task.
  await bridge.waitForCalls('desktop_dir');
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.deepEqual(await notice(), { path: '/data/p1', shown: false, text: '' });

  await page.evaluate(() => document.getElementById('chooseSavePathButton').click());
  await page.waitForFunction(() => !document.querySelector('[data-save-directory-notice="savePathInput"]').hidden);
  assert.deepEqual(await notice(), { path: '/home/lin/Schreibtisch/renders', shown: true, text: DESKTOP_SAVE_WARNING });
  assert.deepEqual(alerts, [DESKTOP_SAVE_WARNING]);

  // A sibling whose name only starts like the desktop's is no desktop.
  await page.evaluate(() => document.getElementById('chooseSavePathButton').click());
  await page.waitForFunction(() => document.getElementById('savePathInput').value === '/home/lin/Schreibtisch2');
  assert.deepEqual(await notice(), { path: '/home/lin/Schreibtisch2', shown: false, text: '' });
  assert.equal(alerts.length, 1);
  assert.deepEqual(errors, []);
  await context.close();
});
