import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { loadRuntime } from '../../scripts/lib/i18n-vm.mjs';
import { duplicateTopLevelKeys, readLocaleSources, renderBundle, validateSources } from '../../scripts/build-locales.mjs';

const en = loadRuntime({ language: 'en' });

test('language values normalise to en or zh-CN', () => {
  const cases = [
    ['en', 'en'], ['EN', 'en'], [' en-US ', 'en'], ['English', 'en'], ['en_US', 'zh-CN'],
    ['zh-CN', 'zh-CN'], ['', 'zh-CN'], [null, 'zh-CN'], [undefined, 'zh-CN'], ['fr', 'zh-CN'], ['eng', 'zh-CN'],
  ];
  for (const [value, expected] of cases) assert.equal(en.normalize(value), expected, String(value));
  assert.equal(loadRuntime({ language: 'EN-gb' }).getLanguage(), 'en');
  assert.equal(loadRuntime({ language: 'de' }).getLanguage(), 'zh-CN');
});

test('keyed lookup: current table, Chinese fallback, the key itself, pairs and slots', () => {
  const bundle = {
    messages: {
      'zh-CN': { 'a.only': '只有中文', 'a.pair': '鸟瞰', 'a.slot': '共 {n} 张 {missing}' },
      en: { 'a.pair': ['Bird', 'Bird view'], 'a.slot': '{n} of {missing}' },
    },
    phrases: { $tokens: {} },
    patterns: [],
  };
  const rt = loadRuntime({ bundle, language: 'en' });
  assert.equal(rt.t('a.only'), '只有中文');
  assert.equal(rt.t('a.pair'), 'Bird');
  assert.equal(rt.t('a.pair', null, 'zh-CN'), '鸟瞰');
  assert.equal(rt.t('nowhere.key'), 'nowhere.key');
  assert.equal(rt.t('a.slot', { n: 3 }), '3 of {missing}');
  assert.equal(rt.t('a.slot', Object.create({ n: 1 })), '{n} of {missing}', 'only own fields fill slots');
  assert.equal(rt.tr('鸟瞰'), 'Bird', 'keyed Chinese texts become phrases');
});

test('a verbatim capture keeps the user\'s own text; the rest of the rule must still translate', () => {
  const bundle = {
    messages: { 'zh-CN': {}, en: {} },
    phrases: { $tokens: {}, 项目: 'Project' },
    patterns: [['^(.+?)已保存到「(.+)」$', '{1} saved to “{=2}”']],
  };
  const rt = loadRuntime({ bundle, language: 'en' });
  const cases = [
    ['项目已保存到「我的项目」', 'Project saved to “我的项目”'],
    ['项目已保存到「Room A」', 'Project saved to “Room A”'],
    // The translated part has no English: the rule is a miss, the text stays whole.
    ['图纸已保存到「我的项目」', '图纸已保存到「我的项目」'],
  ];
  for (const [source, expected] of cases) assert.equal(rt.tr(source), expected, source);
});

test('the examples translate exactly', () => {
  const cases = [
    ['生成成功：3 张图片已保存到「Project A」。', 'Done: 3 image(s) saved to “Project A”.'],
    ['生成成功：3 张图片已保存到「默认项目」。', 'Done: 3 image(s) saved to “Default project”.'],
    // The user's own project name is kept as typed, in whatever language.
    ['生成成功：3 张图片已保存到「我的项目」。', 'Done: 3 image(s) saved to “我的项目”.'],
    ['生成成功：1 张图片已保存到「客厅 2」。', 'Done: 1 image(s) saved to “客厅 2”.'],
    ['登录失败: timeout', 'Sign-in failed: timeout'],
    ['登录失败: 超时', '登录失败: 超时'],
    ['12 张任务图片', '12 task image(s)'],
    ['1,234.5 积分', '1,234.5 pts'],
    ['-- 积分', '-- pts'],
    ['MODEL_RESOLUTION_INVALID:图片分辨率无效。', 'Invalid image resolution.'],
    ['SESSION_NETWORK: 操作失败。', 'Action failed.'],
    ['CAD_SIDECAR_MISSING: 操作失败。', 'Action failed.'],
    ['GLB_PATH_NOT_APPROVED: 完全未知的说明', 'GLB_PATH_NOT_APPROVED: 完全未知的说明'],
    ['图片模型-全能模型-快速版-V3.1', 'Image model-All-round-Fast-V3.1'],
    ['渲染模型加渲染', '渲染模型加渲染'],
    ['渲染模型渲染', 'render modelRender'],
    ['Zephra图片模型', 'Zephra Image model'],
    ['Zephra-图片模型', 'Zephra-Image model'],
    ['最长边缩放到 2048', 'Longest edge scaled to 2048'],
    ['最长边缩放到 2048并保持PNG无损', 'Longest edge scaled to 2048, lossless PNG kept'],
    ['模型服务。请求可能已被中转处理，为避免重复扣费不会自动重试，请稍后手动重试。', 'Model service. The request may already have been processed by the relay; to avoid double charging it will not retry automatically. Please retry manually later.'],
    ['默认项目JSON无效: bad', 'Invalid Default project JSON: bad'],
    ['默认项目请求失败: 502', 'Default project request failed: 502'],
    ['Ormvel数字科技 Mac 客户端', 'Ormvel数字科技 Mac 客户端'],
    ['默认项目 Mac 客户端', '默认项目 Mac 客户端'],
    ['Ormvel Windows 客户端', 'Ormvel Windows client'],
    ['已是最新版本。需要更新！', 'Up to date. Update required!'],
    ['已是最新版本，需要更新', 'Up to date, Update required'],
    ['操作失败。看不懂的话', '操作失败。看不懂的话'],
    ['  模型服务  ', '  Model service  '],
    ['no chinese at all', 'no chinese at all'],
    ['现代简约', 'Minimalist'],
    ['UPDATE_FAILED: 请先下载安装包', 'Please download the installer first'],
  ];
  for (const [source, expected] of cases) assert.equal(en.tr(source), expected, source);
  assert.equal(en.translateDetailed('现代简约').title, 'Modern minimalist');
  assert.equal(en.tr('现代简约', 'zh-CN'), '现代简约');
  assert.equal(loadRuntime({ language: 'zh-CN' }).tr('现代简约'), '现代简约');
});

test('patterns: titles from raw captures, rejected rules and invalid expressions', () => {
  const warnings = [];
  const bundle = {
    messages: { 'zh-CN': {}, en: {} },
    phrases: { $tokens: {}, 苹果: 'Apple' },
    patterns: [['^(', 'broken'], ['^(.+)个(\\d+)$', '{1} x$2', 'count $2 of $1'], ['^第(.+)$', 'No. $1']],
  };
  const rt = loadRuntime({ bundle, language: 'en', warn: (...args) => warnings.push(args.join(' ')) });
  assert.match(warnings[0], /^\[i18n\] invalid pattern \^\(/);
  assert.deepEqual({ ...rt.translateDetailed('苹果个3') }, { text: 'Apple x3', title: 'count 3 of 苹果' });
  // A rule whose replacement has no Chinese but whose result does is refused.
  assert.equal(rt.tr('第一'), '第一');
  assert.equal(rt.tr('第9'), 'No. 9');
  assert.deepEqual(rt.misses(), ['第一']);
  assert.equal(rt.hasTranslation('苹果'), true);
  assert.equal(rt.hasTranslation('香蕉'), false);
});

test('misses are capped at 2000 distinct texts', () => {
  const rt = loadRuntime({ language: 'en' });
  for (let i = 0; i < 2100; i += 1) rt.tr(`未知文字${i}号`);
  rt.tr('未知文字1号');
  assert.equal(rt.misses().length, 2000);
});

test('the bundle reads back equal to its sources, keys in order', () => {
  const sources = readLocaleSources();
  assert.deepEqual(validateSources(sources), []);
  const text = readFileSync(new URL('../i18n/locales.generated.js', import.meta.url), 'utf8');
  assert.equal(text, renderBundle(sources), 'bundle is up to date (node scripts/build-locales.mjs)');
  const lines = text.split('\n');
  assert.equal(lines.length, 3);
  assert.match(lines[0], /^\/\/ .*generated.*do not edit/i);
  assert.ok(lines[1].endsWith(';'));
  const context = vm.createContext({ window: {} });
  vm.runInContext(text, context);
  const back = context.window.__CV_LOCALES__;
  assert.deepEqual(Object.keys(back), ['messages', 'phrases', 'patterns']);
  assert.deepEqual(Object.keys(back.messages), ['zh-CN', 'en']);
  assert.deepEqual(JSON.parse(JSON.stringify(back)), JSON.parse(JSON.stringify(sources)));
  assert.deepEqual(Object.keys(back.messages.en), Object.keys(sources.messages['zh-CN']));
  assert.deepEqual(Object.keys(back.phrases), Object.keys(sources.phrases));
});

test('source checks catch broken tables', () => {
  const problems = validateSources({
    messages: { 'zh-CN': { a: '一', b: '二' }, en: { b: 'two', a: ['one'] } },
    phrases: { x: 'y', $tokens: {} },
    patterns: [['(', 'x'], ['^ok$'], ['^ok$', 'ok']],
  });
  assert.equal(problems.length, 7, problems.join('\n'));
  assert.match(problems.join('\n'), /pattern 2: written twice/);
});

test('a key written twice in a table is found', () => {
  assert.deepEqual(duplicateTopLevelKeys('{\n  "$tokens": {\n    "a": "x"\n  },\n  "一": "One",\n  "二": "Two",\n  "一": "Uno"\n}\n'), ['一']);
  // Escaped quotes belong to the key; nested keys are not top-level.
  assert.deepEqual(duplicateTopLevelKeys('{\n  "a\\"b": "x",\n  "a\\"c": "y",\n  "n": {\n    "a\\"b": 1\n  }\n}'), []);
});
