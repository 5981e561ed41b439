import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, loginReply as loginRecord, seedLocalStorage, useBrowserRig } from './lib/index.mjs';

const rig = useBrowserRig();

function loginReply({ id = 42, sessionId = 's-1', generation = 3, balance = 1234.567, username = 'alice' } = {}) {
  return loginRecord({
    user: { id, username, quota: balance, group: 'vip' },
    session: { id: sessionId, generation, onlineDevices: 1, maxConcurrentDevices: 2 },
  });
}

function standardBridge() {
  const bridge = new BridgeStub();
  bridge.handle('client_config', { success: true, data: { config: {} } });
  bridge.handle('client_login', () => loginReply());
  bridge.handle('client_status', () => ({ success: true, data: { account: { username: 'alice', quota: 1234.567, group: 'vip' } } }));
  bridge.handle('client_latency', () => ({ success: true, data: { latencyMs: 12.5 } }));
  bridge.handle('client_logout', () => ({ success: true }));
  bridge.handle('client_heartbeat', () => ({ status: 'ok' }));
  bridge.handle('save_login_password', () => null);
  bridge.handle('load_login_password', () => null);
  bridge.handle('delete_login_password', () => null);
  return bridge;
}

async function openMain({ bridge = standardBridge(), storage, clock = false, console: consoleLines } = {}) {
  const context = await rig.browser.newContext({ viewport: { width: 1440, height: 900 } });
  await bridge.install(context);
  if (storage) await seedLocalStorage(context, storage);
  const page = await context.newPage();
  if (consoleLines) page.on('console', (message) => consoleLines.push([message.type(), message.text()]));
  if (clock) await page.clock.install();
  await page.goto(rig.server.url('/index.html'));
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent !== '正在获取公告');
  return { context, page, bridge };
}

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).hidden, id);
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) || 'null'), key);

async function signIn(page, { username = 'alice', password = 'pw123456', remember = false } = {}) {
  await page.fill('#username', username);
  await page.fill('#password', password);
  if (remember) await page.check('#remember');
  await page.click('#loginButton');
}

test('sign-in shows the workspace, the balance and the latency; no credential is stored', async () => {
  const { context, page, bridge } = await openMain();
  await signIn(page, { remember: true });
  await page.waitForFunction(() => !document.getElementById('appShell').hidden);
  assert.equal(await shown(page, 'loginShell'), false);
  assert.equal(await text(page, 'loginMessage'), '登录成功：alice');
  const request = bridge.callsTo('client_login')[0].args.request;
  assert.equal(request.username, 'alice');
  assert.equal(request.password, 'pw123456');
  assert.equal(request.app_id, 'wodige-ohm09820516');
  assert.equal(request.app_name, 'Ormvel数字科技-MAC客户端');
  assert.equal(request.device_name, 'Ormvel数字科技-MAC客户端 Mac 客户端');
  assert.match(request.device_hash, /^device-[0-9a-f-]{36}$/);
  assert.equal(request.device_code, request.device_hash);
  assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.device')), request.device_hash);

  const session = await stored(page, 'corvane.client.session');
  assert.equal(session.accessToken, 'managed-session');
  assert.equal(session.apiKey, 'managed-session');
  assert.equal(session.sessionGeneration, 3);
  const all = await page.evaluate(() => JSON.stringify({ ...localStorage }));
  assert.ok(!all.includes('pw123456'), 'the password never reaches local storage');
  const remembered = await stored(page, 'corvane.client.login');
  assert.deepEqual(Object.keys(remembered), ['username', 'remember', 'savedAt']);
  assert.deepEqual(bridge.callsTo('save_login_password').map((c) => c.args), [{ username: 'alice', password: 'pw123456' }]);

  await page.waitForFunction(() => document.getElementById('networkTestButton').textContent === '13 ms');
  assert.equal(await page.getAttribute('#networkTestButton', 'title'), '模型服务实时延时，点击立即刷新');
  assert.equal(await text(page, 'accountBalance'), '1,234.57 积分');
  assert.ok(bridge.callsTo('client_status').length >= 1, 'silent account refresh after showing the workspace');
  assert.equal(bridge.callsTo('client_heartbeat').length, 0, 'the native loop beats inside the client');

  await page.click('#modelSettingsButton');
  await page.click('#modelSettingsLogoutButton');
  await page.waitForFunction(() => !document.getElementById('loginShell').hidden);
  assert.equal(await text(page, 'loginMessage'), '已退出登录。');
  assert.equal(await stored(page, 'corvane.client.session'), null);
  assert.equal(bridge.callsTo('client_logout').length, 1);
  assert.equal(await text(page, 'networkTestButton'), '-- ms');
  await context.close();
});

test('a workspace shown before its first balance says it is reading it, from its first frame, then shows it or "--"', async () => {
  for (const [outcome, shownAfter] of [['reply', '88 积分'], ['failure', '-- 积分']]) {
    const bridge = standardBridge();
    bridge.handle('client_login', () => loginRecord({ user: { id: 42, username: 'alice' }, session: { id: 's-1', generation: 3 } }));
    let answer;
    bridge.handle('client_status', () => new Promise((resolve, reject) => {
      answer = () => (outcome === 'reply' ? resolve({ success: true, data: { account: { quota: 88 } } }) : reject('账号状态获取失败'));
    }));
    const { context, page } = await openMain({ bridge });
    // What the balance shows at each animation frame once the workspace is shown.
    await page.evaluate(() => {
      window.__balance = [];
      const step = () => {
        const box = document.getElementById('accountBalance');
        if (!document.getElementById('appShell').hidden) window.__balance.push([box.textContent, box.getAttribute('aria-busy')]);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    await signIn(page);
    await page.waitForFunction(() => window.__balance.length > 2);
    await bridge.waitForCalls('client_status');
    answer();
    await page.waitForFunction((text) => window.__balance.at(-1)?.[0] === text, shownAfter);
    const seen = await page.evaluate(() => window.__balance);
    const first = seen.findIndex(([text]) => text !== '正在读取积分…');
    assert.ok(first > 0, `the first frames say the balance is being read: ${JSON.stringify(seen.slice(0, 5))}`);
    assert.ok(seen.slice(0, first).every(([, busy]) => busy === 'true'));
    assert.deepEqual(seen.slice(first).map(([text, busy]) => [text, busy]).filter(([text]) => text !== shownAfter), [], outcome);
    assert.equal(await page.getAttribute('#accountBalance', 'aria-busy'), null);
    await context.close();
  }
});

test('sign-in refusals: empty fields, missing configuration, update required, service failure', async () => {
  let r = await openMain();
  await r.page.click('#loginButton');
  assert.equal(await text(r.page, 'loginMessage'), '请输入账号和密码。');
  await r.context.close();

  const noConfig = standardBridge().fail('client_config', 'SESSION_NETWORK: x');
  r = await openMain({ bridge: noConfig });
  await signIn(r.page);
  await r.page.waitForFunction(() => document.getElementById('loginMessage').textContent !== '');
  assert.equal(await text(r.page, 'loginMessage'), '版本检查失败，请稍后重试。');
  assert.equal(noConfig.callsTo('client_config').length, 2, 'the sign-in loads the configuration once more');
  assert.equal(noConfig.callsTo('client_login').length, 0);
  await r.context.close();

  const gated = standardBridge().handle('client_config', { success: true, data: { config: { update: { minimumVersion: '9.0' } } } });
  r = await openMain({ bridge: gated });
  await r.page.evaluate(async () => (await import('/js/session.js')).loginWithCredentials('a', 'b'));
  assert.equal(await text(r.page, 'loginMessage'), '当前版本需要更新，请先下载新版客户端。');
  assert.equal(gated.callsTo('client_login').length, 0);
  await r.context.close();

  const failing = standardBridge().fail('client_login', '账号或密码错误');
  r = await openMain({ bridge: failing, storage: { 'corvane.client.login': { username: 'old', remember: true } } });
  await r.page.fill('#username', 'alice');
  await r.page.fill('#password', 'bad');
  await r.page.uncheck('#remember');
  await r.page.click('#loginButton');
  await r.page.waitForFunction(() => document.getElementById('loginMessage').className === 'message error');
  assert.equal(await text(r.page, 'loginMessage'), '账号或密码错误');
  assert.equal(await shown(r.page, 'appShell'), false);
  assert.equal(await r.page.evaluate(() => document.getElementById('loginButton').disabled), false);
  assert.equal(await text(r.page, 'loginButton'), '登录');
  assert.equal(await stored(r.page, 'corvane.client.login'), null, 'unticked remember forgets even when sign-in fails');
  assert.deepEqual(failing.callsTo('delete_login_password').map((c) => c.args.username).sort(), ['alice', 'old']);
  await r.context.close();
});

test('session events: reconnecting, connected, older generations and expiry', async () => {
  const { context, page, bridge } = await openMain();
  await signIn(page);
  await page.waitForFunction(() => !document.getElementById('appShell').hidden);
  const line = () => page.evaluate(() => [document.getElementById('sessionConnectionMessage').hidden, document.getElementById('sessionConnectionMessage').textContent]);
  await page.waitForFunction(() => true);
  assert.equal(await bridge.listeners(page, 'client-session-state'), 1);

  await bridge.emit(page, 'client-session-state', { status: 'reconnecting', sessionId: 's-1', generation: 3, failures: 1 });
  assert.deepEqual(await line(), [false, '网络异常，正在重新连接']);
  await bridge.emit(page, 'client-session-state', { status: 'connected', sessionId: 's-1', generation: 3, failures: 0 });
  assert.deepEqual(await line(), [true, '']);

  // Older generation, other session, odd status: nothing changes.
  await bridge.emit(page, 'client-session-state', { status: 'expired', sessionId: 's-1', generation: 2 });
  await bridge.emit(page, 'client-session-state', { status: 'expired', sessionId: 's-0', generation: 3 });
  await bridge.emit(page, 'client-session-state', { status: 'weird', sessionId: 's-1', generation: 3 });
  assert.equal(await shown(page, 'appShell'), true);
  assert.notEqual(await stored(page, 'corvane.client.session'), null);

  await bridge.emit(page, 'client-session-state', { status: 'expired', sessionId: 's-1', generation: '3', failures: 5 });
  assert.equal(await shown(page, 'appShell'), false);
  assert.equal(await shown(page, 'loginForm'), true);
  assert.equal(await text(page, 'loginMessage'), '登录会话已失效，请重新登录。');
  assert.equal(await stored(page, 'corvane.client.session'), null);
  await context.close();
});

test('an expired session saves the draft and hides the model tooltip before the sign-in form returns', async () => {
  const consoleLines = [];
  const { context, page, bridge } = await openMain({ console: consoleLines });
  // The upload diagnostics open with their init entry.
  assert.ok(consoleLines.some(([type, line]) => type === 'debug' && line.startsWith('[upload] init')), JSON.stringify(consoleLines));
  await signIn(page);
  await page.waitForFunction(() => !document.getElementById('appShell').hidden);
  await page.click('#generationModelPicker button');
  await page.hover('.model-picker-option');
  await page.waitForFunction(() => !document.querySelector('.model-picker-tooltip').hidden);
  // Typed but not yet saved: no input event has reached the workspace.
  await page.evaluate(() => { document.getElementById('promptInput').value = '客厅，暖色灯光'; });
  await bridge.emit(page, 'client-session-state', { status: 'expired', sessionId: 's-1', generation: 3 });
  assert.equal(await shown(page, 'loginForm'), true);
  const draft = await page.evaluate(async () => (await import('/js/state.js')).state.generationModeDrafts?.['自由生成']?.prompt);
  assert.equal(draft, '客厅，暖色灯光');
  assert.equal(await page.evaluate(() => document.querySelector('.model-picker-tooltip').hidden), true);
  await context.close();
});

test('visibility sends one heartbeat with the session record inside the client', async () => {
  const { context, page, bridge } = await openMain();
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  assert.equal(bridge.callsTo('client_heartbeat').length, 0, 'no session, no heartbeat');
  await signIn(page);
  await page.waitForFunction(() => !document.getElementById('appShell').hidden);
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await page.waitForFunction(() => true);
  const calls = bridge.callsTo('client_heartbeat');
  assert.equal(calls.length, 1);
  assert.equal(calls[0].args.request.access_token, 'managed-session');
  assert.equal(calls[0].args.request.user_id, '42');
  await context.close();
});

test('latency: failures, one probe at a time, every 3 s', async () => {
  const bridge = standardBridge();
  let release = null;
  let mode = 'hang';
  bridge.handle('client_latency', () => {
    if (mode === 'fail') return Promise.reject('SESSION_NETWORK: down');
    if (mode === 'bad') return { success: true, data: { latencyMs: 'x' } };
    return new Promise((resolve) => (release = () => resolve({ success: true, data: { latencyMs: 40.4 } })));
  });
  const { context, page } = await openMain({ bridge, clock: true });
  await signIn(page);
  await page.waitForFunction(() => !document.getElementById('appShell').hidden);
  await page.clock.runFor(10000);
  assert.equal(bridge.callsTo('client_latency').length, 1, 'ticks while a probe runs are skipped');
  release();
  await page.waitForFunction(() => document.getElementById('networkTestButton').textContent === '40 ms');
  await page.clock.runFor(3000);
  assert.equal(bridge.callsTo('client_latency').length, 2);
  release();
  mode = 'fail';
  await page.clock.runFor(3000);
  await page.waitForFunction(() => document.getElementById('networkTestButton').textContent === '-- ms');
  assert.equal(await page.getAttribute('#networkTestButton', 'title'), '模型服务延时检测失败，点击重试');
  mode = 'bad';
  await page.click('#networkTestButton');
  await page.waitForFunction(() => document.getElementById('networkTestButton').title === '模型服务延时检测失败，点击重试');
  await context.close();
});

test('a status reply for an earlier session is dropped', async () => {
  const bridge = standardBridge();
  const pending = [];
  bridge.handle('client_status', () => new Promise((resolve) => pending.push(resolve)));
  let n = 0;
  bridge.handle('client_login', () => {
    n += 1;
    return loginReply({ sessionId: `s-${n}`, balance: n * 100 });
  });
  const { context, page } = await openMain({ bridge });
  await signIn(page);
  await page.waitForFunction(() => !document.getElementById('appShell').hidden);
  await page.click('#refreshBalanceButton');
  assert.equal(await text(page, 'refreshBalanceButton'), '刷新中');
  await page.evaluate(async () => {
    const s = await import('/js/session.js');
    await s.handleLogout();
    await s.loginWithCredentials('alice', 'pw');
  });
  assert.equal(await text(page, 'accountBalance'), '200 积分');
  // Two requests were made for the first session (silent and the button), one for the current.
  assert.equal(pending.length, 3);
  const [first, second, current] = pending;
  first({ success: true, data: { account: { quota: 999999 } } });
  second({ success: true, data: { account: { quota: 999999 } } });
  await page.waitForFunction(() => document.getElementById('refreshBalanceButton').textContent === '刷新');
  assert.equal(await text(page, 'accountBalance'), '200 积分');
  current({ success: true, data: { account: { quota: 321 } } });
  await page.waitForFunction(() => document.getElementById('accountBalance').textContent === '321 积分');
  await context.close();
});

test('registration: invitation step, field checks, success fills the sign-in form', async () => {
  const bridge = standardBridge();
  bridge.handle('client_validate_invite', ({ request }) => {
    if (request.invite_code !== 'GOOD') throw '邀请码无效';
    return { success: true };
  });
  let registerFails = true;
  bridge.handle('client_register', () => {
    if (registerFails) throw '注册失败';
    return { success: true };
  });
  const { context, page } = await openMain({ bridge });
  const message = () => page.evaluate(() => [document.getElementById('registerMessage').textContent, document.getElementById('registerMessage').className]);
  await page.click('#showRegisterButton');
  await page.click('#registerButton');
  assert.deepEqual(await message(), ['请输入邀请码。', 'message error']);
  await page.fill('#inviteCode', 'BAD');
  await page.click('#registerButton');
  await page.waitForFunction(() => document.getElementById('registerMessage').className === 'message error' && document.getElementById('registerMessage').textContent !== '请输入邀请码。');
  assert.deepEqual(await message(), ['邀请码无效', 'message error']);
  assert.equal(await text(page, 'registerButton'), '验证邀请码');

  await page.fill('#inviteCode', ' GOOD ');
  await page.click('#registerButton');
  await page.waitForFunction(() => !document.getElementById('registerFields').hidden);
  assert.deepEqual(bridge.callsTo('client_validate_invite').at(-1).args, { request: { server_url: 'http://127.0.0.1:3001', invite_code: 'GOOD' } });
  assert.deepEqual(await message(), ['邀请码正确，请填写账号信息。', 'message ok']);
  assert.equal(await text(page, 'registerButton'), '注册并登录');

  const fill = async (u, e, p, c) => {
    await page.fill('#registerUsername', u);
    await page.fill('#registerEmail', e);
    await page.fill('#registerPassword', p);
    await page.fill('#registerConfirmPassword', c);
    await page.click('#registerButton');
  };
  const checks = [
    [['bob', '', '12345678', '12345678'], '请完整填写账号、邮箱和密码。'],
    [['bob', 'bob@mail', '12345678', '12345678'], '邮箱账号格式不正确。'],
    [['bob', 'bob@mail.com', '1234567', 'zzz'], '密码需要至少 8 位。'],
    [['bob', 'bob@mail.com', '12345678', '12345679'], '两次输入的密码不一致。'],
  ];
  for (const [values, expected] of checks) {
    await fill(...values);
    assert.deepEqual(await message(), [expected, 'message error'], expected);
  }
  assert.equal(bridge.callsTo('client_register').length, 0, 'nothing sent while a check fails');

  await fill(' bob ', ' bob@mail.com ', 'pass word1', 'pass word1');
  await page.waitForFunction(() => document.getElementById('registerButton').textContent === '注册并登录' && !document.getElementById('registerButton').disabled);
  assert.deepEqual(await message(), ['注册失败，请检查账号是否已存在或稍后重试。', 'message error']);

  registerFails = false;
  await page.click('#registerButton');
  await page.waitForFunction(() => !document.getElementById('loginForm').hidden);
  assert.deepEqual(bridge.callsTo('client_register').at(-1).args.request, {
    server_url: 'http://127.0.0.1:3001',
    invite_code: 'GOOD',
    username: 'bob',
    email: 'bob@mail.com',
    password: 'pass word1',
    confirm_password: 'pass word1',
  });
  assert.equal(await page.inputValue('#username'), 'bob');
  assert.equal(await page.inputValue('#password'), 'pass word1');
  assert.equal(await page.isChecked('#remember'), true);
  assert.equal(await text(page, 'loginMessage'), '注册成功，已填写账号密码，请点击登录。');
  assert.equal(bridge.callsTo('client_login').length, 0, 'not signed in automatically');
  assert.equal((await stored(page, 'corvane.client.login')).username, 'bob');
  await page.waitForFunction(() => document.activeElement?.id === 'loginButton');

  // Editing a validated code hides the account fields again.
  await page.click('#showRegisterButton');
  await page.fill('#inviteCode', 'GOOD');
  await page.click('#registerButton');
  await page.waitForFunction(() => !document.getElementById('registerFields').hidden);
  await page.fill('#inviteCode', 'GOOD2');
  assert.equal(await shown(page, 'registerFields'), false);
  assert.deepEqual(await message(), ['邀请码已修改，请重新验证。', 'message']);
  await context.close();
});

test('stored parameter override', async () => {
  const bridge = standardBridge();
  let r = await openMain({ bridge, storage: { 'corvane.client.config': { serverUrl: 'https://svc.example///', appId: 'other', platform: 'windows' } } });
  assert.deepEqual(bridge.callsTo('client_config')[0].args.request, { server_url: 'https://svc.example', app_id: 'other', platform: 'windows', version: '1.0.9' });
  await r.context.close();
  const again = standardBridge();
  r = await openMain({ bridge: again, storage: { 'corvane.client.config': '{oops' } });
  assert.deepEqual(again.callsTo('client_config')[0].args.request, { server_url: 'http://127.0.0.1:3001', app_id: 'wodige-ohm09820516', platform: 'macos', version: '1.0.9' });
  await r.context.close();
});

test('plain browser: sign-in and status go to the page origin, credentials stay in memory', async () => {
  rig.server.route('GET /api/client/config', () => ({ success: true, data: { config: {} } }));
  rig.server.route('POST /api/client/login', (req, res, url, body) => {
    const { username } = JSON.parse(body);
    return { success: true, data: { accessToken: 'tok-1', apiKey: 'sk-1', user: { id: 5, username, quota: 7 }, session: { id: 'b-1' } } };
  });
  rig.server.route('GET /api/client/status', (req) => ({ success: true, data: { account: { quota: req.headers.authorization === 'Bearer tok-1' ? 8 : 0 } } }));
  rig.server.route('GET /api/health', () => ({ ok: true }));
  rig.server.route('POST /api/client/sessions/heartbeat', () => ({ success: true }));
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  await page.goto(rig.server.url('/index.html'));
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent !== '正在获取公告');
  await signIn(page);
  await page.waitForFunction(() => !document.getElementById('appShell').hidden);
  await page.waitForFunction(() => document.getElementById('accountBalance').textContent === '8 积分');
  const session = await stored(page, 'corvane.client.session');
  assert.equal('accessToken' in session || 'apiKey' in session, false);
  const status = rig.server.requests.filter((q) => q.path === '/api/client/status').at(-1);
  assert.equal(status.headers['x-new-api-user'], '5');
  assert.match(status.search, /user_id=5/);
  assert.ok(rig.server.requests.some((q) => q.path === '/api/client/sessions/heartbeat'), 'browser setting beats itself');
  await context.close();
  for (const key of ['GET /api/client/config', 'POST /api/client/login', 'GET /api/client/status', 'GET /api/health', 'POST /api/client/sessions/heartbeat']) rig.server.unroute(key);
});
