// Pure parts of the smart prompt and style analysis under node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fnv1a32, smartPromptEvidenceCacheKey, parseSmartPromptEvidence, normalizeSmartPromptOutput,
  smartPromptSections, smartPromptModeTitle, buildSmartPromptVisionContent, buildSmartPromptEvidenceSystemPrompt,
  buildSmartPromptSynthesisSystemPrompt, isSmartPromptConflict, smartPromptPrecheck, storeEvidence, readEvidenceCache,
  SMART_PROMPT_EVIDENCE_CACHE_KEY,
} from '../js/smart-prompt/smart-prompt.js';
import { extractAnalysisText, styleAnalysisCacheKey, readStyleAnalysisCache, analyzeTopViewStyle } from '../js/style-analysis/style-analysis.js';
import { STYLE_ANALYSIS_PROMPT, ROUGH_INTERIOR_STYLE_ANALYSIS_PROMPT, MODEL_RENDER_STYLE_ANALYSIS_PROMPT, STYLE_ANALYSIS_FALLBACK } from '../js/style-analysis/interior-style-prompts.js';

function memoryStorage(seed = {}) {
  const data = new Map(Object.entries(seed));
  return { getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)), data };
}

test('FNV-1a over UTF-16 code units', () => {
  for (const [text, hash] of [['', '811c9dc5'], ['a', 'e40c292c'], ['foobar', 'bf9cf968']]) assert.equal(fnv1a32(text), hash, text);
  // A character outside the BMP counts as two code units.
  assert.notEqual(fnv1a32('😀'), fnv1a32('\uD83D'));
});

test('evidence cache key follows type, model and every image', () => {
  const task = [{ name: 'a.png', size: 1, lastModified: 2, path: '/a', dataUrl: 'data:x' }];
  const base = smartPromptEvidenceCacheKey({ model: 'm', sourceImages: task });
  assert.match(base, /^smart-evidence-v1-[0-9a-f]{8}$/);
  assert.equal(base, smartPromptEvidenceCacheKey({ type: 'render', model: 'm', sourceImages: task, styleImages: [] }));
  const expected = fnv1a32(JSON.stringify({ version: 1, type: 'render', model: 'm', source: ['a.png:1:2:/a:6'], style: [] }));
  assert.equal(base, `smart-evidence-v1-${expected}`);
  assert.notEqual(base, smartPromptEvidenceCacheKey({ model: 'm', sourceImages: task, styleImages: [{ name: 's' }] }));
  assert.notEqual(base, smartPromptEvidenceCacheKey({ type: 'rough', model: 'm', sourceImages: task }));
});

test('evidence parsing: fences, trimming, limits and its failure texts', () => {
  const fields = { cameraAndComposition: ' 俯视 ', structureAndLayout: '两室一厅带走廊', spaceFunctions: '客厅卧室厨房', furnitureAndFixtures: '沙发', surfacesAndMaterials: '木地板', lightingEvidence: '南向', styleReferenceAnalysis: 7 };
  const parsed = parseSmartPromptEvidence('```json\n' + JSON.stringify({ ...fields, uncertainties: [...Array(14).keys()].map(String).concat(['', '  ']) }) + '\n```');
  assert.equal(parsed.cameraAndComposition, '俯视');
  assert.equal(parsed.styleReferenceAnalysis, '7');
  assert.equal(parsed.uncertainties.length, 12);
  const cases = [
    ['没有证据', /没有返回可解析的视觉证据/],
    ['{bad json}', /^智能分析返回的视觉证据格式错误：/],
    [JSON.stringify({ cameraAndComposition: '太短' }), /没有提取到足够的任务图片信息/],
  ];
  for (const [answer, message] of cases) assert.throws(() => parseSmartPromptEvidence(answer), { message }, answer);
});

test('output normalisation: order, layout, conflicts', () => {
  const sections = smartPromptSections('rough');
  const text = '```markdown\n  ' + sections.map((s) => `【${s}】\n\n\n\n内容`).join('') + '\n```';
  const out = normalizeSmartPromptOutput(text, 'rough');
  assert.equal(out, sections.map((s) => `【${s}】\n内容`).join('\n\n'));
  const swapped = sections.map((s) => `【${s}】内容`);
  [swapped[1], swapped[2]] = [swapped[2], swapped[1]];
  assert.throws(() => normalizeSmartPromptOutput(swapped.join('\n'), 'rough'), { message: `智能模式输出缺少“【${sections[2]}】”分段，请重新生成。` });
  assert.throws(() => normalizeSmartPromptOutput('```text\n```', 'rough'), { message: '智能模式没有返回有效的专业提示词。' });
  assert.equal(normalizeSmartPromptOutput('PARAMETER_CONFLICT ： x', 'rough'), 'PARAMETER_CONFLICT ： x');
  for (const [t, yes] of [['structure_conflict:x', true], ['PARAMETER_CONFLICT  ：', true], ['CONFLICT: x', false], ['说明 STRUCTURE_CONFLICT: x', false]]) {
    assert.equal(isSmartPromptConflict(t), yes, t);
  }
  assert.equal(smartPromptModeTitle('other'), '室内鸟瞰图智能模式');
  assert.match(buildSmartPromptSynthesisSystemPrompt('rough'), /床只能靠实墙/);
  assert.doesNotMatch(buildSmartPromptSynthesisSystemPrompt('model'), /床只能靠实墙/);
});

test('vision content and evidence prompt name the roles of each image', () => {
  const content = buildSmartPromptVisionContent('render', [{ dataUrl: 'd1' }, { dataUrl: 'd2' }], [{ dataUrl: 's1' }]);
  assert.deepEqual(content.map((p) => p.type), ['text', 'text', 'image_url', 'text', 'image_url', 'text', 'image_url']);
  assert.match(content[0].text, /^任务图片共2张，风格参考图共1张。/);
  assert.match(content[1].text, /^任务图片1（主图）：/);
  assert.match(content[3].text, /^任务图片2（辅助图）：/);
  assert.match(content[5].text, /^风格参考图1：/);
  assert.equal(content[6].image_url.url, 's1');
  assert.match(buildSmartPromptEvidenceSystemPrompt('render', false), /本次没有风格参考图，styleReferenceAnalysis必须返回空字符串。/);
  assert.match(buildSmartPromptEvidenceSystemPrompt('rough', true), /^当前任务是毛胚图渲染的视觉证据分析。$/m);
});

test('prechecks in order', () => {
  const ok = { type: 'render', taskImages: [{}], styleImages: [], model: 'gpt-5', session: { apiKey: 'k', userId: '1' }, isDesktop: () => true };
  const cases = [
    [{ type: 'free' }, '当前模式不支持智能提示词。'],
    [{ taskImages: [] }, '请先上传任务图片，智能模式必须结合图片生成专业提示词。'],
    [{ styleReferenceEnabled: true }, '已开启风格图参考，请先上传装修风格参考图。'],
    [{ model: 'seedream-4' }, '请选择支持图片理解的文字模型。'],
    [{ session: { apiKey: 'k' } }, '当前账号模型调用 Key 无效，请重新登录。'],
    [{ isDesktop: () => false }, '智能模式需要在桌面客户端中运行。'],
    [{}, ''],
  ];
  for (const [change, message] of cases) assert.equal(smartPromptPrecheck({ ...ok, ...change }), message, JSON.stringify(change));
});

test('evidence store keeps the twelve newest and survives a damaged value', () => {
  const storage = memoryStorage({ [SMART_PROMPT_EVIDENCE_CACHE_KEY]: '{broken' });
  assert.deepEqual(readEvidenceCache(storage), {});
  for (let i = 0; i < 13; i += 1) storeEvidence(`k${i}`, { i }, { storage, now: 100 - i });  // k12 is the oldest
  const keys = Object.keys(readEvidenceCache(storage));
  assert.equal(keys.length, 12);
  assert.ok(!keys.includes('k12'));
});

test('analysis answer text and style cache key', () => {
  const cases = [
    ['  纯文本 ', '纯文本'],
    [{ choices: [{ message: { content: ' 内容 ' } }] }, '内容'],
    [{ data: { choices: [{ message: { content: [{ text: 'a' }, { content: 'b' }, {}] } }] } }, 'ab'],
    [{ choices: [] }, ''],
    [null, ''],
  ];
  for (const [payload, text] of cases) assert.equal(extractAnalysisText(payload), text, JSON.stringify(payload));
  assert.equal(styleAnalysisCacheKey('rough', 'm', [{ name: 'a', size: 3, path: '/p' }, { name: 'b', size: 4, lastModified: 9 }]), 'rough::m::a:3:/p|b:4:9');
  assert.deepEqual(readStyleAnalysisCache(memoryStorage({ 'corvane.client.style.analysis.cache': '[1]' })), {});
});

test('analysis prompts end with the binding fallback sentence; one per type', async () => {
  for (const p of [STYLE_ANALYSIS_PROMPT, ROUGH_INTERIOR_STYLE_ANALYSIS_PROMPT, MODEL_RENDER_STYLE_ANALYSIS_PROMPT]) {
    assert.ok(p.endsWith(STYLE_ANALYSIS_FALLBACK));
    assert.equal(p.split('\n\n').length, 7);
  }
  assert.match(MODEL_RENDER_STYLE_ANALYSIS_PROMPT, /金属度/);
  const sent = [];
  const ctx = (type) => ({ type, model: 'm', references: [{ name: 'r', size: 1 }], session: { apiKey: 'k', userId: 7 }, storage: memoryStorage(),
    prepareImages: async (r) => r.map((i) => ({ name: i.name, dataUrl: 'data:image/png;base64,AA==' })), isDesktop: () => true,
    invoke: async (name, args) => { sent.push(args.request); return { choices: [{ message: { content: '风格' } }] }; } });
  for (const type of ['rough', 'model', 'other']) await analyzeTopViewStyle(ctx(type), { silent: true });
  assert.deepEqual(sent.map((r) => r.prompt), [ROUGH_INTERIOR_STYLE_ANALYSIS_PROMPT, MODEL_RENDER_STYLE_ANALYSIS_PROMPT, STYLE_ANALYSIS_PROMPT]);
  assert.equal(sent[0].user_id, '7');
  const failures = [
    [{ references: [] }, '请先在右侧上传装修风格参考图。'],
    [{ model: '' }, '请先选择风格分析模型。'],
    [{ session: {} }, '当前账号模型调用 Key 无效，请重新登录。'],
    [{ isDesktop: () => false }, '风格分析需要在桌面客户端中运行。'],
    [{ invoke: async () => ({ choices: [{ message: { content: '  ' } }] }) }, '风格分析模型没有返回有效提示词。'],
    [{ invoke: async () => { throw 'GENERATION_FATAL:x'; } }, 'GENERATION_FATAL:x'],
  ];
  for (const [change, message] of failures) {
    const c = { ...ctx('render'), ...change };
    await assert.rejects(analyzeTopViewStyle(c), { message }, message);
    assert.equal(c.storage.data.size, 0, message);
  }
});
