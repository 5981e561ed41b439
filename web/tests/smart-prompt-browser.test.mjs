// Smart prompt and style analysis in the browser, over the bridge stand-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, seedLocalStorage, useBrowserRig } from './lib/index.mjs';
import { smartPromptSections } from '../js/smart-prompt/smart-prompt.js';

const rig = useBrowserRig();

const EVIDENCE = JSON.stringify({
  cameraAndComposition: '正上方俯视，画面完整。',
  structureAndLayout: '两室一厅，走廊连接卧室。',
  spaceFunctions: '客厅、主卧、次卧、厨房。',
  furnitureAndFixtures: '沙发、双人床。',
  surfacesAndMaterials: '木地板，白墙。',
  lightingEvidence: '南向采光。',
  styleReferenceAnalysis: '',
  uncertainties: ['阳台材质'],
});
const SECTIONED = smartPromptSections('render').map((s) => `【${s}】\n保持结构，完成本段要求。`).join('\n\n');

function chatScript(answers) {
  const queue = [...answers];
  return (args) => {
    const next = queue.shift();
    if (next instanceof Error) throw next.message;
    return { choices: [{ message: { role: 'assistant', content: next } }] };
  };
}

async function openPage({ bridge, config = {}, storage = {} }) {
  const context = await rig.browser.newContext();
  await bridge.install(context);
  await seedLocalStorage(context, storage);
  await context.addInitScript((c) => { window.__SMART_CONFIG__ = c; }, config);
  const page = await context.newPage();
  await page.goto(rig.server.url('/tests/pages/smart-prompt.html'));
  await page.waitForFunction(() => window.__pageReady === true);
  return { context, page };
}

async function runOnce(page) {
  await page.evaluate(() => window.smartPrompt.open());
  return page.evaluate(() => window.smartPrompt.generate());
}

test('a conflict answer is asked once more with four messages, then the prompt is replaced', async () => {
  const bridge = new BridgeStub();
  bridge.handle('tarvik_chat_completion', chatScript([EVIDENCE, 'parameter_conflict ：参数冲突', SECTIONED]));
  const { context, page } = await openPage({ bridge });
  const result = await runOnce(page);
  const calls = bridge.callsTo('tarvik_chat_completion');
  assert.equal(calls.length, 3);
  const [evidence, first, retry] = calls.map((c) => c.args.request.body);
  assert.equal(evidence.temperature, 0.1);
  assert.equal(evidence.stream, false);
  assert.equal(first.temperature, 0.3);
  assert.equal(first.messages.length, 2);
  assert.equal(retry.messages.length, 4);
  assert.deepEqual(retry.messages.map((m) => m.role), ['system', 'user', 'assistant', 'user']);
  assert.equal(retry.messages[2].content, 'parameter_conflict ：参数冲突');
  assert.ok(result.startsWith('【空间结构与保留要求】'));
  assert.equal(await page.inputValue('#prompt'), result);
  assert.deepEqual(await page.evaluate(() => window.__workspaceState), { origin: 'smart', styleReferenceEnabled: false, style: '__custom' });
  await context.close();
});

test('a repeat run with the same inputs uses the cached evidence and makes one call', async () => {
  const bridge = new BridgeStub();
  bridge.handle('tarvik_chat_completion', chatScript([EVIDENCE, SECTIONED, SECTIONED]));
  const { context, page } = await openPage({ bridge });
  await runOnce(page);
  assert.equal(bridge.callsTo('tarvik_chat_completion').length, 2);
  await runOnce(page);
  const calls = bridge.callsTo('tarvik_chat_completion');
  assert.equal(calls.length, 3);
  assert.equal(calls[2].args.request.body.temperature, 0.3);  // synthesis only
  const cache = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.smart.prompt.evidence.cache')));
  assert.equal(Object.keys(cache).length, 1);
  assert.match(Object.keys(cache)[0], /^smart-evidence-v1-[0-9a-f]{8}$/);
  await context.close();
});

test('the thirteenth evidence entry evicts the oldest', async () => {
  const seeded = {};
  for (let i = 0; i < 12; i += 1) seeded[`smart-evidence-v1-old${i}`] = { evidence: {}, updatedAt: 1000 + i };
  const bridge = new BridgeStub();
  bridge.handle('tarvik_chat_completion', chatScript([EVIDENCE, SECTIONED]));
  const { context, page } = await openPage({ bridge, storage: { 'corvane.client.smart.prompt.evidence.cache': seeded } });
  await runOnce(page);
  const cache = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.smart.prompt.evidence.cache')));
  const keys = Object.keys(cache);
  assert.equal(keys.length, 12);
  assert.ok(!keys.includes('smart-evidence-v1-old0'));
  assert.ok(keys.includes('smart-evidence-v1-old1'));
  assert.ok(keys.some((k) => !k.includes('old')));
  await context.close();
});

test('failures leave the prompt field, the style settings and the cache unchanged', async () => {
  const cases = [
    ['gateway failure', [new Error('GENERATION_FATAL:NewAPI 生成失败: 401 Unauthorized；endpoint=/v1/chat/completions')], /GENERATION_FATAL/],
    ['sections out of order', [EVIDENCE, SECTIONED.replace('【装修风格与色彩】', '【X】') + '\n\n【装修风格与色彩】\n补充'], /缺少“【墙地顶材质】”|缺少“【装修风格与色彩】”/],
    ['conflict twice', [EVIDENCE, 'STRUCTURE_CONFLICT: 冲突', 'STRUCTURE_CONFLICT：又冲突'], /连续忽略用户最高优先级规则/],
    ['no evidence JSON', ['看不清'], /没有返回可解析的视觉证据/],
  ];
  for (const [what, answers, message] of cases) {
    const bridge = new BridgeStub();
    bridge.handle('tarvik_chat_completion', chatScript(answers));
    const { context, page } = await openPage({ bridge });
    const result = await runOnce(page);
    assert.equal(result, null, what);
    assert.equal(await page.inputValue('#prompt'), '原始提示词', what);
    assert.match(await page.evaluate(() => window.smartPrompt.message()), message, what);
    assert.deepEqual(await page.evaluate(() => window.__workspaceState), { origin: 'manual', styleReferenceEnabled: false, style: 'modern' }, what);
    if (what === 'gateway failure') {
      assert.equal(await page.textContent('#workspace-message'), '当前账号模型调用凭据可能已失效，请重新登录。');
      assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.smart.prompt.evidence.cache')), null);
    }
    await context.close();
  }
});

const STYLE_IMAGES = [{ name: 'ref.jpg', size: 2048, path: '/refs/ref.jpg', dataUrl: 'data:image/jpeg;base64,/9j/' }];

test('style analysis: a cache hit makes no call; a fresh answer is cached; the fallback sentence is refused', async () => {
  const key = 'render::gpt-5.1::ref.jpg:2048:/refs/ref.jpg';
  {
    const bridge = new BridgeStub();
    const { context, page } = await openPage({ bridge, config: { styleImages: STYLE_IMAGES }, storage: { 'corvane.client.style.analysis.cache': { [key]: '缓存的风格' } } });
    assert.deepEqual(await page.evaluate(() => window.smartPrompt.analyzeStyle(false)), { ok: true, text: '缓存的风格' });
    assert.equal(bridge.callsTo('client_analyze_style').length, 0);
    assert.equal(await page.textContent('#style-message'), '已使用缓存的参考图风格分析。');
    assert.equal(await page.inputValue('#style-text'), '缓存的风格');
    await context.close();
  }
  {
    const bridge = new BridgeStub();
    bridge.handle('client_analyze_style', () => ({ choices: [{ message: { content: [{ text: '  暖白原木，' }, { content: '哑光质感。 ' }] } }] }));
    const { context, page } = await openPage({ bridge, config: { styleImages: STYLE_IMAGES } });
    assert.deepEqual(await page.evaluate(() => window.smartPrompt.analyzeStyle(true)), { ok: true, text: '暖白原木，哑光质感。' });
    const [call] = bridge.callsTo('client_analyze_style');
    assert.equal(call.args.request.model, 'gpt-5.1');
    assert.deepEqual(call.args.request.images, [{ name: 'ref.jpg', dataUrl: STYLE_IMAGES[0].dataUrl }]);
    assert.match(call.args.request.prompt, /参考图片中的有效室内设计信息不足，无法形成可靠的装修风格提示词。/);
    const cache = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.style.analysis.cache')));
    assert.deepEqual(cache, { [key]: '暖白原木，哑光质感。' });
    await context.close();
  }
  {
    const bridge = new BridgeStub();
    bridge.handle('client_analyze_style', () => ({ choices: [{ message: { content: '参考图片中的有效室内设计信息不足，无法形成可靠的装修风格提示词。' } }] }));
    const { context, page } = await openPage({ bridge, config: { styleImages: STYLE_IMAGES } });
    assert.deepEqual(await page.evaluate(() => window.smartPrompt.analyzeStyle(false)),
      { ok: false, error: '参考图中的有效装修风格信息不足，请更换清晰的室内效果参考图。' });
    assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.style.analysis.cache')), null);
    await context.close();
  }
});

test('the dialog shows the source summary, and holds its controls while running', async () => {
  const bridge = new BridgeStub();
  bridge.hang('tarvik_chat_completion');
  const { context, page } = await openPage({ bridge });
  await page.evaluate(() => window.smartPrompt.open());
  assert.equal(await page.textContent('[data-smart-prompt="title"]'), '室内鸟瞰图智能模式');
  assert.equal(await page.textContent('[data-smart-prompt="summary"]'), '室内鸟瞰图 · 1 张任务图片 · 0 张风格参考图 · 白天 · 4:3 · 2K');
  assert.equal(await page.inputValue('[data-smart-prompt="input"]'), '原始提示词');
  await page.evaluate(() => { window.smartPrompt.generate(); });
  await page.waitForFunction(() => document.querySelector('[data-smart-prompt="generate"]').textContent === '正在生成专业提示词...');
  assert.equal(await page.isDisabled('[data-smart-prompt="input"]'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('[data-smart-prompt="backdrop"]'), true);  // closing is refused while running
  await context.close();
});

test('in English the dialog reads in English while the prompt stays as the model wrote it', async () => {
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const answers = [gate.then(() => '看不清'), EVIDENCE, SECTIONED];
  const bridge = new BridgeStub();
  bridge.handle('tarvik_chat_completion', async () => ({ choices: [{ message: { role: 'assistant', content: await answers.shift() } }] }));
  const { context, page } = await openPage({ bridge, config: { timeName: '中午' }, storage: { cv_ui_language: 'en' } });
  const texts = () => page.evaluate(() => Object.fromEntries(['title', 'summary', 'cancel', 'close', 'generate', 'message']
    .map((name) => [name, document.querySelector(`[data-smart-prompt="${name}"]`).textContent])));
  await page.evaluate(() => window.smartPrompt.open());
  assert.deepEqual(await texts(), {
    title: "Smart mode: Bird's-Eye View",
    summary: "Bird's-Eye View · 1 task image(s) · 0 style reference(s) · Noon · 4:3 · 2K",
    cancel: 'Cancel',
    close: '×',
    generate: 'Generate prompt',
    message: '',
  });
  assert.equal(await page.getAttribute('[data-smart-prompt="close"]', 'aria-label'), 'Close smart mode');
  // One button says how to leave; the other is the header's ×.
  assert.deepEqual(await page.$$eval('.smart-prompt-actions button', (buttons) => buttons.map((b) => b.textContent)), ['Cancel', 'Generate prompt']);
  const failing = page.evaluate(() => window.smartPrompt.generate());
  await page.waitForFunction(() => document.querySelector('[data-smart-prompt="generate"]').textContent === 'Generating the prompt...');
  release();
  assert.equal(await failing, null);
  const failed = await texts();
  assert.equal(failed.message, 'The smart analysis returned no readable visual evidence.');
  assert.equal(failed.generate, 'Generate prompt');

  const prompt = await page.evaluate(() => window.smartPrompt.generate());
  assert.ok(prompt.startsWith('【空间结构与保留要求】'));
  assert.equal(await page.inputValue('#prompt'), prompt);
  assert.equal(await page.textContent('#workspace-message'), 'Smart mode wrote a sectioned prompt. Edit it if you like, then generate.');
  // What went to the model is the same in both languages.
  const [evidence] = bridge.callsTo('tarvik_chat_completion').map((c) => c.args.request.body);
  assert.match(evidence.messages[0].content, /^你是资深室内设计研究员/);
  await context.close();
});
