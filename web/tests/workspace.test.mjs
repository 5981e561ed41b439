import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, useBrowserRig } from './lib/index.mjs';
import { PNG, PNG_URL, openWorkspace as openPage } from './support/workspace-page.mjs';

const rig = useBrowserRig();

const openWorkspace = (options) => openPage(rig.browser, rig.server, options);

const mode = (page, name) => page.click(`.mode-item[data-mode="${name}"]`);

test('each mode shows its own labels and controls', async () => {
  const { context, page, errors } = await openWorkspace();
  const view = () => page.evaluate(() => ({
    label: document.querySelector('#promptInput').closest('label').querySelector('span').textContent,
    button: document.getElementById('generateButton').textContent,
    topView: !document.getElementById('topViewControls').hidden,
    room: !document.getElementById('roughRoomField').hidden,
    dimension: !document.getElementById('roughDimensionField').hidden,
    scope: !document.getElementById('modelRenderScopeField').hidden,
    hint: document.getElementById('uploadHint').textContent,
  }));
  const cases = [
    ['自由生成', { label: '提示词', button: '开始生成', topView: false, room: false, dimension: false, scope: false, hint: '支持拖拽或点击选择，最多 10 张 JPG / PNG' }],
    ['室内鸟瞰图', { label: '提示词', button: '开始生成', topView: true, room: false, dimension: true, scope: false, hint: '上传户型图或平面图，支持拖拽或点击选择，可附加风格参考图' }],
    ['毛胚图渲染', { label: '提示词', button: '开始生成', topView: true, room: true, dimension: true, scope: false, hint: '上传毛胚房实景照片，第一张照片决定最终视角、构图和空间结构' }],
    ['3D塑膜渲染', { label: '提示词', button: '开始生成', topView: true, room: false, dimension: false, scope: true, hint: '上传3D白模、灰模或无材质模型截图，第一张图片决定最终视角和构图，可添加同一模型的辅助视角' }],
  ];
  for (const [name, expected] of cases) {
    await mode(page, name);
    assert.deepEqual(await view(), expected, name);
  }
  // Drafts are per mode.
  await mode(page, '自由生成');
  await page.fill('#promptInput', '客厅');
  await mode(page, '室内鸟瞰图');
  assert.equal(await page.inputValue('#promptInput'), '');
  await mode(page, '自由生成');
  assert.equal(await page.inputValue('#promptInput'), '客厅');
  assert.deepEqual(errors, []);
  await context.close();
});

test('twelve picked images keep the first ten with the message; one more is refused', async () => {
  const { context, page, dialogs } = await openWorkspace();
  const files = Array.from({ length: 12 }, (_, i) => ({ name: `p${i + 1}.png`, mimeType: 'image/png', buffer: PNG }));
  await page.setInputFiles('#designFileInput', files);
  await page.waitForFunction(() => document.querySelectorAll('#uploadedImageList .uploaded-image').length === 10);
  await page.waitForFunction(() => true);
  assert.deepEqual(dialogs, ['最多只能上传 10 张图片，已自动保留前 10 张。']);
  const names = await page.$$eval('#uploadedImageList figcaption', (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(names, files.slice(0, 10).map((f) => f.name));
  await page.setInputFiles('#designFileInput', [{ name: 'x.png', mimeType: 'image/png', buffer: PNG }]);
  await page.waitForFunction(() => true);
  await page.waitForTimeout(100);
  assert.equal(dialogs.at(-1), '最多只能上传 10 张图片。');
  await context.close();
});

test('twelve images dropped from a file manager keep the first ten with the picker\'s message', async () => {
  const bridge = new BridgeStub();
  // As the native read: at most ten paths a call, non-images skipped.
  bridge.handle('read_local_images', ({ paths }) => paths.slice(0, 10).filter((p) => p.endsWith('.png')).map((path) => ({
    path, name: path.split('/').pop(), size: PNG.length, mime: 'image/png', data_url: PNG_URL,
  })));
  const { context, page, dialogs } = await openWorkspace({ bridge });
  await page.waitForFunction(() => true);
  const paths = Array.from({ length: 12 }, (_, i) => `/drop/d${i + 1}.png`);
  await bridge.emit(page, 'file-drop', { paths });
  await page.waitForFunction(() => document.querySelectorAll('#uploadedImageList .uploaded-image').length === 10);
  await page.waitForFunction(() => true);
  assert.deepEqual(dialogs, ['最多只能上传 10 张图片，已自动保留前 10 张。']);
  const names = await page.$$eval('#uploadedImageList figcaption', (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(names, paths.slice(0, 10).map((p) => p.split('/').pop()));

  // Ten images with a text file among them fit: no message.
  await page.waitForFunction(() => {
    document.querySelector('#uploadedImageList [data-remove-image]')?.click();
    return document.querySelectorAll('#uploadedImageList .uploaded-image').length === 0;
  });
  await bridge.emit(page, 'file-drop', { paths: ['/drop/notes.txt', ...paths.slice(0, 10)] });
  await page.waitForFunction(() => document.querySelectorAll('#uploadedImageList .uploaded-image').length === 10);
  assert.equal(dialogs.length, 1);
  await context.close();
});

test('the bare-room check comes before the save-folder check', async () => {
  const bridge = new BridgeStub();
  bridge.handle('select_save_directory', () => '');
  const { context, page } = await openWorkspace({ bridge, savePath: '' });
  await mode(page, '毛胚图渲染');
  await page.click('#generateButton');
  await page.waitForFunction(() => document.getElementById('generationMessage').textContent.includes('房间位置'));
  assert.equal(await page.textContent('#generationMessage'), '请填写房间位置，例如客厅、主卧或厨房。');
  assert.equal(bridge.callsTo('select_save_directory').length, 0);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'roughRoomLocation');
  await context.close();
});

// The chooser as a user meets it: open until the test answers, the page waiting on its answer.
function heldChooser(bridge) {
  const answers = [];
  bridge.handle('select_save_directory', () => new Promise((resolve) => answers.push(resolve)));
  // Called once the page has asked (after waitForCalls).
  return { answer: (value) => answers.shift()(value) };
}

// What each drawn frame showed, from the page's own animation frames.
const recordFrames = (page) => page.evaluate(() => {
  window.__frames = [];
  const step = () => {
    window.__frames.push({ line: document.getElementById('generationMessage').textContent, path: document.getElementById('savePathInput').value });
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  // How many frames had been drawn when the page asked for the chooser.
  const invoke = window.__corvaneStubInvoke;
  window.__corvaneStubInvoke = (cmd, args) => {
    if (cmd === 'select_save_directory') window.__framesAtChooser = window.__frames.length;
    return invoke(cmd, args);
  };
});

test('the first Generate without a folder asks in the message line before the chooser opens; a choice ends the line in the frame the folder shows', async () => {
  const bridge = new BridgeStub();
  const chooser = heldChooser(bridge);
  bridge.handle('resolve_generated_image_output', () => ({ directory: '/out/chosen', root: '/out', folder: 'chosen' }));
  let release;
  bridge.handle('client_generate_image', () => new Promise((resolve) => { release = resolve; }));
  const { context, page } = await openWorkspace({ bridge, savePath: '' });
  await page.fill('#promptInput', '现代客厅');
  await recordFrames(page);
  await page.click('#generateButton');
  await bridge.waitForCalls('select_save_directory');
  // Asked for only once a frame with the line was drawn.
  const before = await page.evaluate(() => window.__frames.slice(0, window.__framesAtChooser));
  assert.ok(before.some((f) => f.line === '请先选择生成文件保存路径，再开始生成。'), JSON.stringify(before.slice(-3)));
  assert.equal(await page.getAttribute('#generationMessage', 'class'), 'message generation-message error');
  await chooser.answer('/out/chosen');
  await page.waitForFunction(() => document.getElementById('savePathInput').value === '/out/chosen');
  await bridge.waitForCalls('client_generate_image');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const frames = await page.evaluate(() => window.__frames.slice());
  const asking = frames.findIndex((f) => f.line.includes('请先选择'));
  // From the first frame that asked: every frame either asks with the field empty or shows the
  // chosen folder without asking, and none asks again once the folder showed.
  const shownAt = frames.findIndex((f) => f.path === '/out/chosen');
  assert.ok(asking >= 0 && shownAt > asking, JSON.stringify(frames));
  assert.deepEqual(frames.slice(asking, shownAt).filter((f) => f.path !== '' || !f.line.includes('请先选择')), []);
  assert.deepEqual(frames.slice(shownAt).filter((f) => f.path !== '/out/chosen' || f.line.includes('请先选择')), []);
  release({ images: [] });
  await context.close();
});

test('a cancelled chooser shows the cancel text and puts the focus in the folder field', async () => {
  const bridge = new BridgeStub();
  const chooser = heldChooser(bridge);
  const { context, page } = await openWorkspace({ bridge, savePath: '' });
  await page.fill('#promptInput', '现代客厅');
  await page.click('#generateButton');
  await bridge.waitForCalls('select_save_directory');
  await chooser.answer(null);
  await page.waitForFunction(() => document.getElementById('generationMessage').textContent.startsWith('未选择保存路径'));
  assert.equal(await page.textContent('#generationMessage'), '未选择保存路径，已取消生成。请在生成历史中选择保存路径。');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'savePathInput');
  assert.equal(bridge.callsTo('client_generate_image').length, 0);
  await context.close();
});

test('in a tool\'s mode the request shows under the folder field and goes with the chooser\'s answer', async () => {
  const bridge = new BridgeStub();
  const chooser = heldChooser(bridge);
  const { context, page } = await openWorkspace({ bridge, savePath: '' });
  await page.evaluate(() => import('/js/state.js').then(({ els }) => { els.workspaceGrid.hidden = true; }));
  const line = () => page.evaluate(() => {
    const el = document.getElementById('savePathMessage');
    return { shown: !el.hidden && el.getClientRects().length > 0, text: el.textContent };
  });
  for (const [answer, folder] of [[null, ''], ['/out/tool', '/out/tool']]) {
    const asked = page.evaluate(() => import('/js/areas/workspace-area.js')
      .then(({ ensureActiveProjectSavePath }) => ensureActiveProjectSavePath()).then((path) => ({ path }), (error) => ({ error: error.message })));
    await bridge.waitForCalls('select_save_directory', folder ? 2 : 1);
    assert.deepEqual(await line(), { shown: true, text: '请先选择生成文件保存路径，再开始生成。' });
    await chooser.answer(answer);
    const result = await asked;
    assert.deepEqual(result, folder ? { path: folder } : { error: '未选择保存路径，已取消生成。请在生成历史中选择保存路径。' });
    assert.deepEqual(await line(), { shown: false, text: '' });
    if (!folder) assert.equal(await page.evaluate(() => document.activeElement?.id), 'savePathInput');
  }
  await context.close();
});

test('a request that always fails retryably runs three times 3 s and 10 s apart; a manual retry runs once more', async () => {
  const bridge = new BridgeStub();
  bridge.handle('resolve_generated_image_output', () => ({ directory: '/out/p1', root: '/out', folder: 'p1' }));
  bridge.fail('client_generate_image', 'GENERATION_RETRYABLE:上游服务暂不可用 status=503');
  const { context, page } = await openWorkspace({ bridge, clock: true });
  await page.fill('#promptInput', '现代客厅');
  await page.click('#generateButton');
  const invokes = () => bridge.callsTo('client_generate_image').length;
  const waitInvokes = async (n) => {
    for (let i = 0; i < 200 && invokes() < n; i += 1) await page.waitForTimeout(10);
    assert.equal(invokes(), n);
  };
  await waitInvokes(1);
  await page.waitForSelector('.generation-task-card[data-status="retrying"]');
  assert.equal(await page.textContent('.generation-task-card .generation-task-title'), '等待重试');
  assert.match(await page.textContent('.generation-task-card .generation-task-detail'), /生成失败，正在重试（错误代码：503）/);
  await page.clock.runFor(2900);
  await page.waitForTimeout(50);
  assert.equal(invokes(), 1);
  await page.clock.runFor(100);
  await waitInvokes(2);
  await page.waitForSelector('.generation-task-card[data-status="retrying"]');
  await page.clock.runFor(9900);
  await page.waitForTimeout(50);
  assert.equal(invokes(), 2);
  await page.clock.runFor(100);
  await waitInvokes(3);
  await page.waitForSelector('.generation-task-card[data-status="failed"]');
  assert.equal(await page.textContent('.generation-task-card .generation-task-title'), '生成失败');
  assert.equal(await page.textContent('.generation-task-card .generation-task-detail'), '生成失败（错误代码：503）');
  assert.equal(await page.textContent('#generationMessage'), '生成失败（错误代码：503）');
  assert.match(await page.textContent('#generationDebugLog'), /上游服务暂不可用/);
  await page.clock.runFor(60000);
  await page.waitForTimeout(50);
  assert.equal(invokes(), 3);
  await page.click('[data-generation-task-retry]');
  await waitInvokes(4);
  await page.waitForSelector('.generation-task-card[data-status="failed"]');
  await page.clock.runFor(60000);
  await page.waitForTimeout(50);
  assert.equal(invokes(), 4);
  // The native request carries the mapped gateway model and a progress id.
  const request = bridge.callsTo('client_generate_image')[0].args.request;
  assert.equal(request.output_dir, '/out/p1');
  assert.ok(request.progress_id);
  await context.close();
});

test('an unknown outcome is never generated again', async () => {
  const bridge = new BridgeStub();
  bridge.handle('resolve_generated_image_output', () => ({ directory: '/out/p1', root: '/out', folder: 'p1' }));
  bridge.fail('client_generate_image', 'GENERATION_UNKNOWN:连接中断，结果未知');
  const { context, page } = await openWorkspace({ bridge, clock: true });
  await page.fill('#promptInput', '现代客厅');
  await page.click('#generateButton');
  await page.waitForSelector('.generation-task-card[data-status="unknown"]');
  assert.equal(await page.textContent('.generation-task-card .generation-task-title'), '生成结果待确认');
  assert.equal(await page.$$eval('.generation-task-card button', (b) => b.length), 0);
  await page.clock.runFor(120000);
  await page.waitForTimeout(50);
  assert.equal(bridge.callsTo('client_generate_image').length, 1);
  await context.close();
});

test('a failing second sidecar leaves the pending-index card; repair clears it', async () => {
  const bridge = new BridgeStub();
  bridge.handle('resolve_generated_image_output', () => ({ directory: '/out/p1', root: '/out', folder: 'p1' }));
  bridge.handle('client_generate_image', () => ({ generatedImages: [{ filePath: '/out/p1/1.png', fileName: '1.png' }, { filePath: '/out/p1/2.png', fileName: '2.png' }] }));
  let sidecars = 0;
  bridge.handle('persist_generation_history_metadata', (args) => {
    sidecars += 1;
    if (sidecars === 2) throw '写入生成历史详情失败 /out/p1/2.png: disk full';
    return { generation: { id: 'g', imagePath: args.imagePath } };
  });
  const { context, page } = await openWorkspace({ bridge });
  await page.fill('#promptInput', '现代客厅');
  await page.click('#generateButton');
  await page.waitForSelector('.generation-task-card[data-status="history_index_pending"]');
  assert.equal(await page.textContent('.generation-task-card .generation-task-title'), '图片已保存，历史记录待修复');
  assert.equal(await page.textContent('#generationMessage'), '图片已保存，历史记录待修复，可在生成历史中重建记录。');
  await page.click('[data-generation-task-repair]');
  await page.waitForFunction(() => !document.querySelector('.generation-task-card'));
  assert.equal(bridge.callsTo('client_generate_image').length, 1);
  await context.close();
});
