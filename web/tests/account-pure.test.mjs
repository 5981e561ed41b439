import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatBalance, registrationProblem, userBalance } from '../js/account.js';
import { extractLoginSession, storedSessionCopy } from '../js/session.js';
import { loginReply } from './lib/replies.mjs';

test('balance formatting and the balance field order', () => {
  const cases = [
    [undefined, '-- 积分'],
    [null, '0 积分'],
    ['', '0 积分'],
    [1234.567, '1,234.57 积分'],
    ['1234567', '1,234,567 积分'],
    [12, '12 积分'],
    ['abc', '-- 积分'],
    [Infinity, '-- 积分'],
    [-3.5, '-3.5 积分'],
  ];
  for (const [value, expected] of cases) assert.equal(formatBalance(value), expected, String(value));
  assert.equal(userBalance({ quotaAmount: '', balance: 0, quota: 5 }), 0);
  assert.equal(userBalance({ quota_amount: null, remain_quota: 7, quota: 5 }), 7);
  assert.equal(userBalance({}), undefined);
  assert.equal(userBalance(null), undefined);
});

test('registration field checks, in order', () => {
  const ok = { username: 'a', email: 'a@b.co', password: '12345678', confirmPassword: '12345678' };
  const cases = [
    [{}, '请完整填写账号、邮箱和密码。'],
    [{ username: '' }, '请完整填写账号、邮箱和密码。'],
    [{ email: 'a@bco' }, '邮箱账号格式不正确。'],
    [{ email: 'a b@c.d' }, '邮箱账号格式不正确。'],
    [{ email: 'a@b@c.d' }, '邮箱账号格式不正确。'],
    [{ email: 'a@sub.b.co' }, ''],
    [{ password: '1234567', confirmPassword: 'x' }, '密码需要至少 8 位。'],
    [{ confirmPassword: '12345679' }, '两次输入的密码不一致。'],
    [{}, ''],
  ];
  cases[0][0] = { username: '', email: '', password: '', confirmPassword: '' };
  for (const [change, expected] of cases) {
    assert.equal(registrationProblem({ ...ok, ...change }), expected, JSON.stringify(change));
  }
});

test('login result becomes the session record; credentials never stored unless placeholders', () => {
  const desktop = loginReply({
    apiTokenId: 9,
    user: { id: 42, username: 'alice', quota: 1234.5, effectiveMaxConcurrentDevices: 3 },
    session: { id: 's-1', generation: '7', onlineDevices: 2 },
  });
  const record = extractLoginSession(desktop, 'typed', { serverUrl: 'http://x', now: new Date('2026-01-02T03:04:05Z') });
  assert.deepEqual(record, {
    userId: 42,
    username: 'alice',
    balance: 1234.5,
    group: '',
    accessToken: 'managed-session',
    apiKey: 'managed-session',
    apiKeyLoaded: true,
    apiTokenId: 9,
    apiTokenName: '',
    sessionId: 's-1',
    serverUrl: 'http://x',
    sessionGeneration: 7,
    onlineDevices: 2,
    maxConcurrentDevices: 3,
    loginAt: '2026-01-02T03:04:05.000Z',
  });
  assert.deepEqual(storedSessionCopy(record), record);

  const browser = { success: true, data: { accessToken: 'tok', apiKey: 'sk-1', user: { id: 1 } } };
  const plain = extractLoginSession(browser, 'bob');
  assert.equal(plain.username, 'bob');
  assert.equal(plain.maxConcurrentDevices, 1);
  const stored = storedSessionCopy(plain);
  assert.equal('accessToken' in stored || 'apiKey' in stored, false);
  assert.equal(plain.accessToken, 'tok', 'kept in memory');

  assert.throws(() => extractLoginSession({ data: { accessToken: 'x', apiKey: 'k', user: {} } }, 'u'), /未获取到用户令牌/);
  assert.throws(() => extractLoginSession({ data: { apiKey: 'k', user: { id: 1 } } }, 'u'), /未获取到用户令牌/);
  assert.throws(
    () => extractLoginSession({ data: { accessToken: 'x', user: { id: 1 } } }, 'u'),
    { message: '登录成功但未获取到模型调用 Key，请联系管理员检查模型服务权限。' },
  );
});
