import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runCheck, globToRegExp } from '../../scripts/i18n-check.mjs';
import { markupTexts, scriptLiterals, scriptTexts } from '../../scripts/lib/extract-texts.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

test('every shipped Chinese text has English', () => {
  const { files, missing } = runCheck();
  assert.ok(files.includes('web/index.html') && files.includes('web/js/app.js'));
  assert.deepEqual(missing, []);
});

test('a new Chinese text without English fails the check', () => {
  const dir = mkdtempSync(path.join(root, 'web/tests/.tmp-i18n-'));
  try {
    const rel = path.relative(root, dir);
    writeFileSync(path.join(dir, 'a.js'), "export const x = '这句没有英文';\nexport const y = '操作失败。';\n");
    const config = path.join(dir, 'config.json');
    writeFileSync(config, JSON.stringify({ files: [`${rel}/*.js`], excludeFiles: [], ignore: ['re:^忽略'] }));
    const { missing } = runCheck({ configPath: config });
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
