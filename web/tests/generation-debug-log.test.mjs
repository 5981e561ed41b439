import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cleanDebugValue, createDebugLog, debugLogText } from '../js/generation/debug-log.js';

test('debug rows hide image data and secrets and cut long texts', () => {
  const image = `data:image/png;base64,${'A'.repeat(12345)}`;
  const cleaned = cleanDebugValue({
    url: image, access_token: 'abc', apiKey: 'k', 'x-api-key': 'k', password: '', nested: { Authorization: 'Bearer x' },
    long: 'y'.repeat(6010), deep: { a: { b: { c: { d: { e: { f: { g: { h: { i: 1 } } } } } } } } },
  });
  assert.equal(cleaned.url, '[image/png base64 已隐藏, 12,367 字符]');
  assert.equal(cleaned.access_token, '[已隐藏]');
  assert.equal(cleaned.apiKey, '[已隐藏]');
  assert.equal(cleaned['x-api-key'], '[已隐藏]');
  assert.equal(cleaned.password, '');
  assert.equal(cleaned.nested.Authorization, '[已隐藏]');
  assert.equal(cleaned.long, `${'y'.repeat(6000)}\n...[已截断 10 字符]`);
  assert.equal(cleaned.deep.a.b.c.d.e.f.g, '[省略: 嵌套过深]');
});

test('the log keeps the 200 newest rows', () => {
  const log = createDebugLog();
  const original = console.debug;
  console.debug = () => {};
  try {
    for (let i = 0; i < 205; i += 1) log.push(`row ${i}`, { i });
  } finally {
    console.debug = original;
  }
  assert.equal(log.rows.length, 200);
  assert.equal(log.rows[0].stage, 'row 5');
  log.clear();
  assert.equal(log.text(), '主窗口生成调试等待开始...');
});

test('an empty log shows its own line, where the page language applies, and the log only with rows', () => {
  const element = { textContent: 'old', scrollTop: 0, scrollHeight: 10 };
  const emptyElement = { hidden: true };
  const log = createDebugLog({ element, emptyElement });
  assert.deepEqual([element.textContent, emptyElement.hidden], ['', false]);
  const original = console.debug;
  console.debug = () => {};
  try {
    log.push('生成前校验', { ok: 1 });
  } finally {
    console.debug = original;
  }
  assert.equal(emptyElement.hidden, true);
  assert.match(element.textContent, /生成前校验/);
  log.clear();
  assert.deepEqual([element.textContent, emptyElement.hidden], ['', false]);
});

test('on an English page the rows read in English: stage names and the markers, not what a row carries', () => {
  const rows = [{
    time: '10:00:00', stage: '生成前校验',
    data: cleanDebugValue({ prompt: '客厅', url: `data:image/png;base64,${'A'.repeat(10)}`, token: 'x', long: 'y'.repeat(6003), deep: { a: { b: { c: { d: { e: { f: { g: { h: 1 } } } } } } } } }),
  }];
  const phrases = { 生成前校验: 'Checks before generating' };
  const english = debugLogText(rows, { language: 'en', translate: (text) => phrases[text] ?? text });
  assert.match(english, /^\[10:00:00\] Checks before generating\n/);
  assert.match(english, /"prompt": "客厅"/);
  assert.match(english, /\[image\/png base64 hidden, 32 characters\]/);
  assert.match(english, /"token": "\[hidden\]"/);
  assert.match(english, /\.\.\.\[cut 3 characters\]/);
  assert.match(english, /\[left out: nested too deep\]/);
  assert.doesNotMatch(english.replace('客厅', ''), /[\u4e00-\u9fff]/);
  assert.equal(debugLogText(rows, { language: 'zh-CN', translate: () => 'wrong' }).split('\n')[0], '[10:00:00] 生成前校验');

  // The log asks the page's language each time it writes.
  let language = 'zh-CN';
  const element = { textContent: '', scrollTop: 0, scrollHeight: 10 };
  const log = createDebugLog({ element, i18n: () => ({ getLanguage: () => language, tr: (text) => phrases[text] ?? text }) });
  const original = console.debug;
  console.debug = () => {};
  try {
    log.push('生成前校验', null);
    assert.match(element.textContent, /生成前校验/);
    language = 'en';
    log.push('生成前校验', null);
  } finally {
    console.debug = original;
  }
  assert.doesNotMatch(element.textContent, /生成前校验/);
  assert.match(log.text(), /Checks before generating/);
});
