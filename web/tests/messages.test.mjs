import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  escapeHtml,
  errorMessage,
  normalizeErrorMessage,
  publicHostReplyPayload,
  sanitizePublicServiceMessage,
} from '../js/messages.js';

test('public filter trims, falls back and renames the gateway product', () => {
  const cases = [
    ['  hello  ', '', 'hello'],
    ['', ' 备用 ', '备用'],
    [undefined, 'x', 'x'],
    [null, undefined, ''],
    ['NewApi 超时', '', '模型服务 超时'],
    ['new api / NEW_API / new-api / newapi', '', '模型服务 / 模型服务 / 模型服务 / 模型服务'],
    ['new  api stays', '', 'new  api stays'],
    [42, '', '42'],
  ];
  for (const [value, fallback, expected] of cases) {
    assert.equal(sanitizePublicServiceMessage(value, fallback), expected, String(value));
  }
});

test('error texts: bare strings, messages, blanks and the registration words', () => {
  assert.equal(errorMessage('SESSION_EXPIRED: 过期'), 'SESSION_EXPIRED: 过期');
  assert.equal(errorMessage(new Error('newapi down')), '模型服务 down');
  assert.equal(errorMessage(new Error('   ')), '操作失败。');
  assert.equal(errorMessage({}), '操作失败。');
  assert.equal(errorMessage(null, '自定义'), '自定义');
  assert.equal(normalizeErrorMessage('注册', '注册失败，请重试'), '注册失败，请重试');
  assert.equal(normalizeErrorMessage(new Error('注册失败')), '操作失败。');
  assert.equal(normalizeErrorMessage('注册码无效'), '注册码无效');
});

test('host error replies are filtered, other replies pass unchanged', () => {
  const payload = { message: 'New-API 失败', code: 7 };
  assert.deepEqual(publicHostReplyPayload('host:error', payload), { message: '模型服务 失败', code: 7 });
  assert.equal(payload.message, 'New-API 失败', 'the original payload is not changed');
  assert.deepEqual(publicHostReplyPayload('host:error', {}), { message: '操作失败。' });
  const other = { message: 'newapi' };
  assert.equal(publicHostReplyPayload('tarvik:x:result', other), other);
  assert.equal(publicHostReplyPayload('host:error', 'text'), 'text');
});

test('escapeHtml escapes the five characters, ampersand first', () => {
  assert.equal(escapeHtml(`<a href="x">Tom & 'Jerry'</a>`), '&lt;a href=&quot;x&quot;&gt;Tom &amp; &#039;Jerry&#039;&lt;/a&gt;');
  assert.equal(escapeHtml('&amp;'), '&amp;amp;');
  assert.equal(escapeHtml(undefined), '');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(0), '0');
});
