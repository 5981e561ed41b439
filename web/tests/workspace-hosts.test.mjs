// The main document's workspace as the host of other parts: a retouch request from the retouch
// window runs one unqueued generation; the smart prompt and the style analysis reach the
// workspace's fields; the style reference zone takes files and history drops.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, useBrowserRig } from './lib/index.mjs';
import { PNG, PNG_URL, openWorkspace as openPage } from './support/workspace-page.mjs';

const rig = useBrowserRig();

const openWorkspace = (options) => openPage(rig.browser, rig.server, options);

const mode = (page, name) => page.click(`.mode-item[data-mode="${name}"]`);

async function until(check, what) {
  for (let i = 0; i < 300; i += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.fail(`timed out waiting for ${what}`);
}

describe('retouch requests from the retouch window', () => {
  const generation = (overrides = {}) => ({
    request: { requestId: 'req-1', imageId: 'img-1', name: 'a.png', filePath: '/out/p1/a.png', projectId: 'p1', projectName: 'P1', sessionUserId: '7' },
    source: { name: 'a.png', path: '/out/p1/a.png', size: 68, mime: 'image/png' },
    prompt: '把沙发换成皮质',
    effectivePrompt: '把沙发换成皮质',
    markedImageDataUrl: PNG_URL,
    referenceImages: [{ index: 1, alias: '@图片1', name: 'ref.png', size: 68, type: 'image/png', dataUrl: PNG_URL }],
    referenceIndexImage: { name: '辅助参考图索引.png', size: 68, type: 'image/png', dataUrl: PNG_URL },
    model: 'doubao-seedream-5-0-260128',
    aspectRatio: '1:1',
    resolution: '2k',
    ...overrides,
  });

  function retouchBridge() {
    const bridge = new BridgeStub();
    bridge.handle('resolve_generated_image_output', () => ({ directory: '/out/p1/图片精修', root: '/out/p1', folder: '图片精修' }));
    bridge.handle('read_local_image', ({ path }) => ({ name: 'a.png', path, size: 68, mime: 'image/png', data_url: `${PNG_URL}#source` }));
    bridge.handle('prepare_generation_history_references', ({ referenceImages }) => referenceImages.map((ref, n) => ({ id: `stored-${n}`, name: ref.name, path: `/out/p1/.history-assets/${n}.png` })));
    bridge.handle('client_generate_image', () => ({ generatedImages: [{ filePath: '/out/p1/图片精修/r1.png', fileName: 'r1.png' }] }));
    bridge.handle('persist_generation_history_metadata', ({ imagePath }) => ({ generation: { id: 'g', imagePath } }));
    return bridge;
  }

  test('one request makes one native generation and its count goes back to the window', async () => {
    const { context, page, bridge, errors } = await openWorkspace({ bridge: retouchBridge() });
    await page.waitForFunction(() => window.__corvaneStub.count('retouch-generate-request') > 0);
    await bridge.emit(page, 'retouch-generate-request', { requestId: 'req-1', jobId: 'job-1', generation: generation() }, 'retouch-editor');
    await until(() => bridge.emitted.some((e) => e.event === 'retouch-generate-result'), 'the result event');
    const [answer] = bridge.emitted.filter((e) => e.event === 'retouch-generate-result');
    assert.deepEqual(answer.payload, { requestId: 'req-1', jobId: 'job-1', generatedCount: 1 });
    assert.equal(answer.target, 'retouch-editor');

    const calls = bridge.callsTo('client_generate_image');
    assert.equal(calls.length, 1);
    const { request } = calls[0].args;
    assert.equal(request.output_dir, '/out/p1/图片精修');
    assert.equal(request.project_name, 'P1');
    assert.equal(request.verbatim_prompt, true);
    assert.equal(request.image_count, 1);
    assert.equal(request.aspect_ratio, '1:1');
    assert.equal(request.prompt, '把沙发换成皮质');
    assert.equal(request.history_metadata.mode, '图片精修');
    assert.deepEqual(request.images.map((row) => row.name), ['a.png', '辅助参考图索引.png', '@图片1-ref.png']);
    assert.equal(request.images[0].path, '/out/p1/a.png');
    assert.equal(request.body.prompt, '把沙发换成皮质');
    assert.ok(request.progress_id);
    // The source's history copy is read from its own file, the reference from its payload.
    const [prepare] = bridge.callsTo('prepare_generation_history_references');
    assert.deepEqual(prepare.args.referenceImages.map((ref) => [ref.name, ref.dataUrl]), [['a.png', `${PNG_URL}#source`], ['@图片1 · ref.png', PNG_URL]]);
    const [persist] = bridge.callsTo('persist_generation_history_metadata');
    assert.equal(persist.args.imagePath, '/out/p1/图片精修/r1.png');
    // Unqueued: no task card.
    assert.equal(await page.$$eval('.generation-task-card', (cards) => cards.length), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a failed generation answers its text; other senders and another user are refused', async () => {
    const bridge = retouchBridge();
    bridge.fail('client_generate_image', 'GENERATION_FATAL:模型拒绝了请求');
    const { context, page } = await openWorkspace({ bridge });
    await page.waitForFunction(() => window.__corvaneStub.count('retouch-generate-request') > 0);
    // Only the retouch window may start a generation.
    await bridge.emit(page, 'retouch-generate-request', { requestId: 'req-1', jobId: 'job-0', generation: generation() }, 'history');
    await bridge.emit(page, 'retouch-generate-request', { requestId: 'req-1', jobId: 'job-1', generation: generation() }, 'retouch-editor');
    await until(() => bridge.emitted.some((e) => e.event === 'retouch-generate-result'), 'the failure event');
    await bridge.emit(page, 'retouch-generate-request', {
      requestId: 'req-1', jobId: 'job-2', generation: generation({ request: { ...generation().request, sessionUserId: '8' } }),
    }, 'retouch-editor');
    await until(() => bridge.emitted.filter((e) => e.event === 'retouch-generate-result').length === 2, 'the second answer');
    const answers = bridge.emitted.filter((e) => e.event === 'retouch-generate-result').map((e) => e.payload);
    assert.deepEqual(answers, [
      { requestId: 'req-1', jobId: 'job-1', error: 'GENERATION_FATAL:模型拒绝了请求' },
      { requestId: 'req-1', jobId: 'job-2', error: '登录账号已变化，请关闭精修窗口并重新打开后再生成。' },
    ]);
    // Never retried.
    assert.equal(bridge.callsTo('client_generate_image').length, 1);
    await context.close();
  });
});

describe('workspace controls', () => {
  test('the model drop-down sets the selector; the special channel offers only "-A" models; drafts keep the choice', async () => {
    const { context, page, errors } = await openWorkspace();
    assert.equal(await page.isHidden('#generationModelSelect'), true);
    await page.click('.model-picker-button');
    await page.click('.model-picker-option[data-value="gpt-image-2"]');
    assert.equal(await page.inputValue('#generationModelSelect'), 'gpt-image-2');
    assert.equal(await page.isHidden('.model-picker-menu'), true);
    assert.equal(await page.getAttribute('.model-picker-button', 'data-model'), 'gpt-image-2');
    await mode(page, '室内鸟瞰图');
    await mode(page, '自由生成');
    assert.equal(await page.inputValue('#generationModelSelect'), 'gpt-image-2');
    await page.check('input[name="imageModelChannel"][value="special"]');
    const offered = await page.$$eval('#generationModelSelect option', (options) => options.map((o) => o.value));
    assert.ok(offered.length > 0 && offered.every((id) => id.endsWith('-A')), offered.join());
    assert.equal(await page.inputValue('#generationModelSelect'), 'gpt-image-2-A');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a saved custom prompt fills the prompt; the selector is hidden and reset in the top-view modes', async () => {
    const storage = { 'corvane.client.custom.prompts': [{ id: 'a', name: '客厅暖光', content: '现代客厅，暖色灯光', createdAt: '' }] };
    const { context, page } = await openWorkspace({ storage });
    const labels = await page.$$eval('#customPromptSelect option', (options) => options.map((o) => o.textContent));
    assert.deepEqual(labels, ['设置', '选择提示词', '客厅暖光']);
    await page.selectOption('#customPromptSelect', 'a');
    assert.equal(await page.inputValue('#promptInput'), '现代客厅，暖色灯光');
    for (const name of ['室内鸟瞰图', '毛胚图渲染']) {
      await mode(page, name);
      assert.equal(await page.isHidden('#customPromptField'), true, name);
      assert.equal(await page.inputValue('#customPromptSelect'), '', name);
    }
    await mode(page, '自由生成');
    assert.equal(await page.isHidden('#customPromptField'), false);
    assert.equal(await page.inputValue('#promptInput'), '现代客厅，暖色灯光');
    await context.close();
  });
});

// A history card's drag data, as the history views set it.
async function historyDrop(page, selector, item) {
  const transfer = await page.evaluateHandle((data) => {
    const dt = new DataTransfer();
    dt.setData('application/x-corvane-history-image', JSON.stringify(data));
    return dt;
  }, item);
  await page.dispatchEvent(selector, 'drop', { dataTransfer: transfer });
}

const REFERENCE_PATH = '/out/p1/ref.png';
function readsReference(bridge) {
  bridge.handle('read_local_images', ({ paths }) => (paths[0] === REFERENCE_PATH
    ? [{ name: 'stored-name.png', path: REFERENCE_PATH, size: 68, mime: 'image/png', data_url: PNG_URL }]
    : []));
  bridge.handle('clear_history_drag_payload', () => null);
}

describe('style references', () => {
  test('the zone takes at most five, says when the analysis is stale, and opens the picker from the keyboard', async () => {
    const { context, page, dialogs } = await openWorkspace();
    await mode(page, '室内鸟瞰图');
    assert.equal(await page.isHidden('#styleReferencePanel'), true);
    await page.check('#topViewStyleReference');
    assert.equal(await page.textContent('#styleReferenceMessage'), '请上传清晰的室内装修效果参考图，并选择模型分析风格。');
    assert.equal(await page.isDisabled('#topViewStyleSelect'), true);
    assert.equal(await page.textContent('#styleReferenceHint'), '上传装修风格参考图，最多 5 张');
    const files = Array.from({ length: 7 }, (_, i) => ({ name: `s${i + 1}.png`, mimeType: 'image/png', buffer: PNG }));
    await page.setInputFiles('#styleReferenceInput', files);
    await page.waitForFunction(() => document.querySelectorAll('#styleReferenceList .uploaded-image').length === 5);
    assert.deepEqual(dialogs, ['最多只能上传 5 张图片，已自动保留前 5 张。']);
    assert.equal(await page.textContent('#styleReferenceMessage'), '参考图已更新，请分析装修风格。');
    // Style references are not task images.
    assert.equal(await page.$$eval('#uploadedImageList .uploaded-image', (n) => n.length), 0);
    await page.click('#styleReferenceList [data-remove-style-reference]');
    assert.equal(await page.$$eval('#styleReferenceList .uploaded-image', (n) => n.length), 4);
    assert.equal(await page.textContent('#styleReferenceMessage'), '参考图已更新，请重新分析装修风格。');

    await page.dispatchEvent('#styleReferenceDropZone', 'dragenter');
    assert.equal(await page.$eval('#styleReferenceDropZone', (z) => z.classList.contains('dragover')), true);
    await page.dispatchEvent('#styleReferenceDropZone', 'dragleave');
    assert.equal(await page.$eval('#styleReferenceDropZone', (z) => z.classList.contains('dragover')), false);
    for (const key of ['Enter', ' ']) {
      const chooser = page.waitForEvent('filechooser');
      await page.focus('#styleReferenceDropZone');
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      assert.equal((await chooser).isMultiple(), true, key);
    }
    await context.close();
  });

  test('a history image dropped on the zone becomes a reference; an unreadable one goes to the style message', async () => {
    const bridge = new BridgeStub();
    readsReference(bridge);
    const { context, page } = await openWorkspace({ bridge });
    await mode(page, '室内鸟瞰图');
    await page.check('#topViewStyleReference');
    await historyDrop(page, '#styleReferenceDropZone', { filePath: REFERENCE_PATH, fileName: 'ref.png' });
    await page.waitForSelector('#styleReferenceList .uploaded-image');
    assert.equal(await page.textContent('#styleReferenceList figcaption'), 'ref.png');
    assert.deepEqual(bridge.callsTo('read_local_images').map((c) => c.args.paths), [[REFERENCE_PATH]]);
    assert.equal(bridge.callsTo('clear_history_drag_payload').length, 1);
    assert.equal(await page.$$eval('#uploadedImageList .uploaded-image', (n) => n.length), 0);
    // The same file again is not added twice.
    await historyDrop(page, '#styleReferenceDropZone', { filePath: REFERENCE_PATH, fileName: 'ref.png' });
    await historyDrop(page, '#styleReferenceDropZone', { filePath: '/gone/x.png', fileName: 'x.png' });
    await page.waitForFunction(() => document.getElementById('styleReferenceMessage').textContent.includes('x.png'));
    assert.equal(await page.textContent('#styleReferenceMessage'), '无法读取生成历史图片：x.png');
    assert.equal(await page.$$eval('#styleReferenceList .uploaded-image', (n) => n.length), 1);
    await context.close();
  });
});

describe('style analysis and smart prompt in the workspace', () => {
  function generationBridge() {
    const bridge = new BridgeStub();
    readsReference(bridge);
    bridge.handle('resolve_generated_image_output', () => ({ directory: '/out/p1/室内鸟瞰图', root: '/out/p1', folder: '室内鸟瞰图' }));
    bridge.handle('prepare_generation_history_references', ({ referenceImages }) => referenceImages.map((ref, n) => ({ id: `stored-${n}`, name: ref.name })));
    bridge.handle('client_generate_image', () => ({ generatedImages: [{ filePath: '/out/p1/室内鸟瞰图/1.png', fileName: '1.png' }] }));
    bridge.handle('persist_generation_history_metadata', ({ imagePath }) => ({ generation: { id: 'g', imagePath } }));
    return bridge;
  }

  // Bird's-eye mode on a non-Grok route, one plan, the style taken from one history reference.
  async function referenceStyleRequest(page) {
    await mode(page, '室内鸟瞰图');
    await page.evaluate(() => {
      const select = document.getElementById('generationModelSelect');
      select.value = 'seedream-5.0-pro';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.setInputFiles('#designFileInput', [{ name: 'plan.png', mimeType: 'image/png', buffer: PNG }]);
    await page.waitForSelector('#uploadedImageList .uploaded-image');
    await page.check('#topViewStyleReference');
    await historyDrop(page, '#styleReferenceDropZone', { filePath: REFERENCE_PATH, fileName: 'ref.png' });
    await page.waitForSelector('#styleReferenceList .uploaded-image');
  }

  test('a cached analysis is used without a call and its text goes into the request', async () => {
    const bridge = generationBridge();
    const storage = { 'corvane.client.style.analysis.cache': { [`render::智能文字::ref.png:68:${REFERENCE_PATH}`]: '奶白与浅木色的温润风格，哑光黄铜点缀。' } };
    const { context, page } = await openWorkspace({ bridge, storage });
    await referenceStyleRequest(page);
    await page.click('#generateButton');
    await until(() => bridge.callsTo('client_generate_image').length === 1, 'the generation');
    assert.equal(bridge.callsTo('client_analyze_style').length, 0);
    const { request } = bridge.callsTo('client_generate_image')[0].args;
    assert.ok(request.prompt.includes('奶白与浅木色的温润风格，哑光黄铜点缀。'));
    assert.equal(await page.inputValue('#topViewCustomStyle'), '奶白与浅木色的温润风格，哑光黄铜点缀。');
    assert.equal(await page.textContent('#styleReferenceMessage'), '已使用缓存的参考图风格分析。');
    await context.close();
  });

  test('an analysis runs once before the request; a failing one stops the request in the style line', async () => {
    const bridge = generationBridge();
    let answer = { choices: [{ message: { content: '浅灰与胡桃木的克制现代风格。' } }] };
    bridge.handle('client_analyze_style', () => {
      if (answer instanceof Error) throw answer.message;
      return answer;
    });
    const { context, page } = await openWorkspace({ bridge });
    await referenceStyleRequest(page);
    answer = new Error('GENERATION_FATAL:风格模型拒绝了请求');
    await page.click('#generateButton');
    await page.waitForFunction(() => document.getElementById('styleReferenceMessage').textContent.includes('拒绝'));
    assert.equal(await page.textContent('#styleReferenceMessage'), 'GENERATION_FATAL:风格模型拒绝了请求');
    assert.equal(bridge.callsTo('client_generate_image').length, 0);
    await page.waitForSelector('.generation-task-card[data-status="failed"]');

    answer = { choices: [{ message: { content: '浅灰与胡桃木的克制现代风格。' } }] };
    await page.click('[data-generation-task-retry]');
    await until(() => bridge.callsTo('client_generate_image').length === 1, 'the generation');
    const [analysis] = bridge.callsTo('client_analyze_style').slice(-1);
    assert.equal(analysis.args.request.model, '智能文字');
    assert.deepEqual(analysis.args.request.images.map((i) => i.name), ['ref.png']);
    assert.ok(bridge.callsTo('client_generate_image')[0].args.request.prompt.includes('浅灰与胡桃木的克制现代风格。'));
    // A second generation with the same references reuses the text.
    await page.click('#generateButton');
    await until(() => bridge.callsTo('client_generate_image').length === 2, 'the second generation');
    assert.equal(bridge.callsTo('client_analyze_style').length, 2);
    await context.close();
  });

  const EVIDENCE = JSON.stringify({
    cameraAndComposition: '正上方俯视，画面完整。', structureAndLayout: '两室一厅，走廊连接卧室。', spaceFunctions: '客厅、主卧、次卧、厨房。',
    furnitureAndFixtures: '沙发、双人床。', surfacesAndMaterials: '木地板，白墙。', lightingEvidence: '南向采光。', styleReferenceAnalysis: '', uncertainties: [],
  });
  const SECTIONS = ['空间结构与保留要求', '装修风格与色彩', '墙地顶材质', '家具与软装设计', '灯光与时间环境', '鸟瞰图生成要求', '禁止修改与偏差控制'];
  const SECTIONED = SECTIONS.map((s) => `【${s}】\n保持结构，完成本段要求。`).join('\n\n');

  test('a smart prompt replaces the prompt and the style choice and is sent unchanged; a failure changes nothing', async () => {
    const bridge = generationBridge();
    const answers = [new Error('GENERATION_RETRYABLE:上游繁忙 status=503'), EVIDENCE, SECTIONED];
    bridge.handle('tarvik_chat_completion', () => {
      const next = answers.shift();
      if (next instanceof Error) throw next.message;
      return { choices: [{ message: { content: next } }] };
    });
    const { context, page } = await openWorkspace({ bridge });
    await mode(page, '室内鸟瞰图');
    await page.setInputFiles('#designFileInput', [{ name: 'plan.png', mimeType: 'image/png', buffer: PNG }]);
    await page.waitForSelector('#uploadedImageList .uploaded-image');
    await page.fill('#promptInput', '客厅要大一点');
    await page.click('#openSmartPromptButton');
    await page.waitForSelector('[data-smart-prompt="backdrop"]:not([hidden])');
    await page.click('[data-smart-prompt="generate"]');
    await page.waitForFunction(() => document.querySelector('[data-smart-prompt="message"]').textContent.includes('503'));
    assert.equal(await page.textContent('[data-smart-prompt="message"]'), '生成失败（错误代码：503） 上游繁忙 status=503');
    assert.equal(await page.inputValue('#promptInput'), '客厅要大一点');
    assert.equal(await page.inputValue('#topViewStyleSelect'), 'preset:modern-minimal');

    await page.click('[data-smart-prompt="generate"]');
    await page.waitForSelector('[data-smart-prompt="backdrop"][hidden]', { state: 'attached' });
    const prompt = await page.inputValue('#promptInput');
    assert.ok(prompt.startsWith('【空间结构与保留要求】'), prompt);
    assert.equal(await page.inputValue('#topViewStyleSelect'), '__custom');
    assert.equal(await page.isChecked('#topViewStyleReference'), false);
    assert.equal(await page.textContent('#styleReferenceMessage'), '智能模式已整合用户要求和当前参数，并切换为自定义装修风格。');
    assert.equal(await page.textContent('#generationMessage'), '智能模式已生成分段专业提示词，可继续修改后开始生成。');
    await page.click('#generateButton');
    await until(() => bridge.callsTo('client_generate_image').length === 1, 'the generation');
    const { request } = bridge.callsTo('client_generate_image')[0].args;
    assert.equal(request.prompt, prompt);
    assert.equal(request.verbatim_prompt, true);
    await context.close();
  });
});

describe('bare-room annotation', () => {
  test('the first photo is annotated in the editor; the request sends marked image, legend card and photos 2 and 3', async () => {
    const bridge = new BridgeStub();
    bridge.handle('resolve_generated_image_output', () => ({ directory: '/out/p1/毛胚图渲染', root: '/out/p1', folder: '毛胚图渲染' }));
    bridge.handle('prepare_generation_history_references', ({ referenceImages }) => referenceImages.map((ref, n) => ({ id: `stored-${n}`, name: ref.name })));
    bridge.handle('client_generate_image', () => ({ generatedImages: [{ filePath: '/out/p1/毛胚图渲染/1.png', fileName: '1.png' }] }));
    bridge.handle('persist_generation_history_metadata', ({ imagePath }) => ({ generation: { id: 'g', imagePath } }));
    const { context, page, errors } = await openWorkspace({ bridge });
    const photo = Buffer.from(await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 200;
      canvas.height = 150;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#808080';
      ctx.fillRect(0, 0, 200, 150);
      return canvas.toDataURL('image/png').split(',')[1];
    }), 'base64');
    await mode(page, '毛胚图渲染');
    await page.evaluate(() => {
      const select = document.getElementById('generationModelSelect');
      select.value = 'seedream-5.0-pro';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.fill('#roughRoomLocation', '客厅');
    await page.setInputFiles('#designFileInput', ['p1.png', 'p2.png', 'p3.png'].map((name) => ({ name, mimeType: 'image/png', buffer: photo })));
    await page.waitForFunction(() => document.querySelectorAll('#uploadedImageList .uploaded-image').length === 3);
    assert.equal(await page.$$eval('[data-edit-annotation]', (b) => b.length), 1);
    await page.click('[data-edit-annotation]');
    await page.waitForFunction(() => document.querySelector('[data-a="size"]')?.textContent === '200 × 150');
    await page.click('[data-color-id="red"] button');
    const box = await page.locator('.paint-marks').boundingBox();
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.5);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.5, { steps: 4 });
    await page.mouse.up();
    await page.fill('[data-color-id="red"] input', '红色沙发');
    await page.click('[data-a="save"]');
    await page.waitForFunction(() => document.getElementById('generationMessage').textContent === '空间标注已保存：1项。');
    assert.equal(await page.textContent('[data-edit-annotation]'), '空间标注（1）');

    await page.click('#generateButton');
    await until(() => bridge.callsTo('client_generate_image').length === 1, 'the generation');
    const { request } = bridge.callsTo('client_generate_image')[0].args;
    assert.deepEqual(request.images.map((row) => row.name), ['毛胚原图-彩色区域标注.png', '毛胚原图-颜色标注说明.png', 'p2.png', 'p3.png']);
    assert.ok(request.prompt.includes('红色沙发'));
    // The history keeps the three photos, photo 1 from itself rather than from the marked image.
    const [prepare] = bridge.callsTo('prepare_generation_history_references');
    assert.deepEqual(prepare.args.referenceImages.map((ref) => ref.name), ['p1.png', 'p2.png', 'p3.png']);
    assert.equal(prepare.args.referenceImages[0].dataUrl, prepare.args.referenceImages[1].dataUrl);
    assert.notEqual(prepare.args.referenceImages[0].dataUrl, request.images[0].dataUrl);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
