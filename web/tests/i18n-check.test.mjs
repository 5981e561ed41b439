import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { dialogFaults, runCheck, globToRegExp } from '../../scripts/i18n-check.mjs';
import { cppTexts, markupTexts, scriptLiterals, scriptTexts } from '../../scripts/lib/extract-texts.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

test('every shipped Chinese text has English', async () => {
  const { files, missing } = await runCheck();
  assert.ok(files.includes('web/index.html') && files.includes('web/js/app.js'));
  // The tools' own sources are read too, through their own tables.
  for (const file of ['web/QuickModel/src/app/main.js', 'web/Viewpoint/src/app/main.js', 'web/AIModel/src/main.js', 'web/tarvik/host-ai-repair.js',
    'web/AIModel/src/panels/wall-panel.js', 'web/AIModel2/src/scene/design-check.js', 'web/AIModel2/src/cost/estimate.js', 'web/AIModel2/src/app/panels/panel-texts.js']) {
    assert.ok(files.includes(file), file);
  }
  assert.deepEqual(missing, []);
});

test('a tool text is English through the tool\'s own table, and missing when neither table has it', async () => {
  const dir = mkdtempSync(path.join(root, 'web/tests/.tmp-i18n-'));
  try {
    const rel = path.relative(root, dir);
    writeFileSync(path.join(dir, 'texts.js'), "export const makeTranslator = (language) => (text) => (language === 'en' && text === '自有文字' ? 'Own text' : text);\n");
    writeFileSync(path.join(dir, 'tool.js'), "export const a = '自有文字';\nexport const b = '操作失败。';\nexport const c = '两边都没有';\n");
    const config = path.join(dir, 'config.json');
    writeFileSync(config, JSON.stringify({ files: [], tools: [{ files: [`${rel}/tool.js`], translator: `${rel}/texts.js` }] }));
    const { missing } = await runCheck({ configPath: config });
    assert.deepEqual(missing.map((m) => [m.line, m.text]), [[3, '两边都没有']]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a tool translating through a function of text and language, with a table kept in both languages', async () => {
  const dir = mkdtempSync(path.join(root, 'web/tests/.tmp-i18n-'));
  try {
    const rel = path.relative(root, dir);
    writeFileSync(path.join(dir, 'page.js'), "export const translateText = (text, language) => (language === 'en' && text === '墙体' ? 'Wall' : text);\n");
    writeFileSync(path.join(dir, 'texts.js'), [
      'const T = {',
      "  plain: { zh: '保存', en: 'Save' },",
      "  counted: { zh: (n) => `已生成 ${n} 面`, en: (n) => `${n} walls` },",
      "  lacking: { zh: '缺少英文', en: '' },",
      "  still: { zh: '仍是中文', en: '中文' },",
      '};',
      "export const texts = (language) => Object.fromEntries(Object.entries(T).map(([k, v]) => [k, v[language === 'en' ? 'en' : 'zh']]));",
      '',
    ].join('\n'));
    writeFileSync(path.join(dir, 'tool.js'), "export const a = '墙体';\nexport const b = '门窗';\n");
    const config = path.join(dir, 'config.json');
    writeFileSync(config, JSON.stringify({ files: [], tools: [{ files: [`${rel}/tool.js`, `${rel}/texts.js`], translator: `${rel}/page.js`, translate: 'translateText', pairs: [`${rel}/texts.js#texts`] }] }));
    const { missing } = await runCheck({ configPath: config });
    assert.deepEqual(missing.map((m) => [path.basename(m.file), m.line, m.text]), [
      ['texts.js', 0, 'texts.lacking has no English'],
      ['texts.js', 0, 'texts.still has no English'],
      ['tool.js', 2, '门窗'],
    ]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('native file dialogs: every one is titled and has its buttons in the page\'s language', async () => {
  const cases = [
    ['titled in both languages', 'shell::DialogOptions opts;\nopts.title = english ? "Open" : "打开";\nopts.english = english;\napp.pick_file(opts);', []],
    ['no title', 'void f() {\n  shell::DialogOptions opts;\n  opts.english = english;\n  return app.save_file(opts);\n}', [[2, 'file dialog "opts" sets no title']]],
    ['neither', 'DialogOptions o{};\nauto p = app.pick_folder(o);', [[1, 'file dialog "o" sets no title and no english']]],
    ['set after it is shown', 'DialogOptions d;\napp.pick_file(d);\nd.title = "x"; d.english = true;', [[1, 'file dialog "d" sets no title and no english']]],
  ];
  for (const [name, source, want] of cases) assert.deepEqual(dialogFaults(source).map((f) => [f.line, f.text]), want, name);
  // The client's own dialogs pass, and the check reads them.
  const { files, missing } = await runCheck();
  for (const file of ['client/src/tarvik_cad/cad_jobs.cpp', 'client/src/tarvik_cad/documents.cpp', 'client/src/lib/building_editor/model_export.cpp', 'client/src/lib/history_media/manage.cpp', 'client/src/shell/gtk/gtk_shell.cpp']) {
    assert.ok(files.includes(file), file);
  }
  assert.deepEqual(missing.filter((m) => m.text.startsWith('file dialog')), []);
});

test('a new Chinese text without English fails the check', async () => {
  const dir = mkdtempSync(path.join(root, 'web/tests/.tmp-i18n-'));
  try {
    const rel = path.relative(root, dir);
    writeFileSync(path.join(dir, 'a.js'), "export const x = '这句没有英文';\nexport const y = '操作失败。';\n");
    const config = path.join(dir, 'config.json');
    writeFileSync(config, JSON.stringify({ files: [`${rel}/*.js`], excludeFiles: [], ignore: ['re:^忽略'] }));
    const { missing } = await runCheck({ configPath: config });
    assert.deepEqual(missing.map((m) => [m.line, m.text]), [[1, '这句没有英文']]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('script scanner: literals only, comments and expressions skipped, slots filled', () => {
  const source = [
    '// 注释里的中文',
    '/* 块注释 中文 */',
    "const a = '单引号' + \"双引号\";",
    'const re = /中文正则/g; const b = x / 2 / 3;',
    'const t = `模板 ${name ? `内层` : "内串"} 结尾`;',
    "const e = '\\u4e2d\\u6587';",
    'const plain = "english";',
  ].join('\n');
  assert.deepEqual(scriptLiterals(source).map((l) => l.text), ['单引号', '双引号', '内层', '内串', '模板 1 结尾', '中文']);
});

test('markup scanner: texts and translated attributes outside skipped and keyed elements', () => {
  const html = `<div title="标题" data-i18n-title="k">x</div><p>段落</p><span data-i18n="k">键</span>
    <div data-i18n-skip><b>跳过</b></div><input placeholder="占位"><textarea>文本框</textarea><!-- 注释 --><i alt="替代">&amp;字</i>`;
  assert.deepEqual(markupTexts(html).map((t) => t.text), ['段落', '占位', '替代', '&字']);
});

test('a script literal that is markup is read as markup, each text on its own line', () => {
  const source = [
    "const hint = '上传图片';",
    'const panel = `',
    '  <div class="a" title="标题">',
    '    <span>模型</span><b data-i18n-skip>${name}用户内容</b>',
    '  </div>`;',
    "const cell = `<td>${count} 项</td>`;",
    "const text = `共 ${n} 张 <b>不是标记</b>`;",
  ].join('\n');
  assert.deepEqual(scriptTexts(source).map((t) => [t.line, t.text]), [
    [1, '上传图片'], [3, '标题'], [4, '模型'], [6, '1 项'], [7, '共 1 张 <b>不是标记</b>'],
  ]);
});

test('globs', () => {
  assert.ok(globToRegExp('web/js/*.js').test('web/js/app.js'));
  assert.ok(!globToRegExp('web/js/*.js').test('web/js/models/a.js'));
  assert.ok(globToRegExp('web/**/*.js').test('web/a/b/c.js'));
  assert.ok(globToRegExp('web/**/*.js').test('web/c.js'));
});

test('native sources are scanned and a removed English text fails the check', async () => {
  const { readLocaleSources } = await import('../../scripts/build-locales.mjs');
  const { files } = await runCheck();
  assert.ok(files.includes('client/src/lib/windows/helper_windows.cpp'));
  assert.ok(files.includes('client/src/session_runtime/native_session.h'));
  const cases = [
    ['phrase of a whole native message', (s) => delete s.phrases['只允许打开 http/https 下载地址'], '只允许打开 http/https 下载地址'],
    ['subject of a generic failure rule', (s) => delete s.phrases['打开生成历史窗口'], '打开生成历史窗口失败: 1'],
    ['pattern of a message with a count', (s) => (s.patterns = s.patterns.filter((r) => !r[0].startsWith('^第 (\\d+) 张3D截图不是'))), '第 1 张3D截图不是有效图片'],
  ];
  for (const [name, drop, text] of cases) {
    const sources = readLocaleSources();
    drop(sources);
    const { missing } = await runCheck({ sources });
    assert.deepEqual(missing.filter((m) => m.file.startsWith('client/')).map((m) => m.text), [text], name);
  }
});

test('C++ scanner: joined literals, fmt and "+" slots, raw strings; comments and characters skipped', () => {
  const source = [
    '#include "路径.h"',
    '// 注释',
    'auto a = fmt::format("创建目录失败 {}: {}", p, e);',
    'auto b = std::string("下载地址无效: ") + curl_url_strerror(rc);',
    'auto c = fail("服务端暂不可用（HTTP " + code + "），请检查");',
    'const char* d = "前半" "后半{:>3}"; char q = \'"\';',
    'auto e = R"x(原样 "文本")x"; auto f = u8"前缀";',
    'const std::string label = "登录请求失败: ";',
    'auto g = label + "响应为空";',
  ].join('\n');
  assert.deepEqual(cppTexts(source).map((t) => [t.line, t.text]), [
    [3, '创建目录失败 1: 1'], [4, '下载地址无效: 1'], [5, '服务端暂不可用（HTTP 1），请检查'], [6, '前半后半1'],
    [7, '原样 "文本"'], [7, '前缀'], [8, '登录请求失败: 1'], [9, '1响应为空'],
  ]);
});

test('keyed tables: every namespace with its number of keys, and the telling rows', async () => {
  const { readLocaleSources } = await import('../../scripts/build-locales.mjs');
  const { messages } = readLocaleSources();
  const counts = {};
  for (const key of Object.keys(messages['zh-CN'])) counts[key.split('.')[0]] = (counts[key.split('.')[0]] ?? 0) + 1;
  assert.deepEqual(counts, {
    app: 35, login: 27, register: 14, tarvik: 1, tarvik2: 2, videoMaster: 2, viewpoint: 1, quickModeling: 1, inputPanel: 59,
    customPrompt: 10, retouchEditor: 42, historyDetail: 3, historyImageViewer: 7, modelSettings: 11, roughAnnotation: 18,
    styleSettings: 10, smartPrompt: 9, language: 3, window: 4,
    // The page a mode shows while its tool is not built yet.
    toolUnavailable: 2,
  });
  const rows = [
    ['roughAnnotation.bareRoomRender', '毛胚图渲染', ['Bare-Room Render', 'Unfinished (bare) room rendering']],
    ['app.viewpointGen', '视角图生成', ['Viewpoint Gen.', 'Viewpoint image generation']],
    ['window.history', '生成历史', 'History'],
    ['window.imageViewer', '图片查看', 'Image Viewer'],
    ['window.retouch', '图片精修', 'Retouch'],
    ['language.title', '界面语言', 'Language'],
    ['language.switching', '正在切换界面语言…', 'Switching the interface language…'],
  ];
  for (const [key, zh, en] of rows) assert.deepEqual([messages['zh-CN'][key], messages.en[key]], [zh, en], key);
});
