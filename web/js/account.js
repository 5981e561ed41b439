// Account features beside sign-in: the stored parameter override, registration, the balance and
// the latency figure of the workspace's top bar.
import { els, state } from './state.js';
import {
  DEFAULT_APP_ID,
  DEFAULT_PLATFORM,
  DEFAULT_SERVER_URL,
  LATENCY_REFRESH_INTERVAL_MS,
  STORAGE_KEYS,
} from './client-params.js';
import { invoke, isDesktopRuntime } from './bridge.js';
import { errorMessage, normalizeErrorMessage } from './messages.js';
import { setMessage, setRegisterMessage, showLogin, showRegisterFields } from './ui.js';
import { apiUrl } from './service.js';
import { saveLogin } from './remembered-login.js';
import { requestClientStatus, storeSession } from './session.js';

export { LATENCY_REFRESH_INTERVAL_MS };

const stripSlashes = (text) => String(text).replace(/\/+$/, '');

export function loadLocalConfig(storage = localStorage) {
  const raw = storage.getItem(STORAGE_KEYS.config);
  let record = {};
  if (raw !== null) {
    try {
      const parsed = JSON.parse(raw);
      record = parsed && typeof parsed === 'object' ? parsed : {};
    } catch {
      state.serverUrl = stripSlashes(DEFAULT_SERVER_URL);
      return;
    }
  }
  state.serverUrl = stripSlashes(record.serverUrl ? record.serverUrl : DEFAULT_SERVER_URL);
  state.appId = record.appId || DEFAULT_APP_ID;
  state.platform = record.platform || DEFAULT_PLATFORM;
}

const BALANCE_FIELDS = ['quotaAmount', 'quota_amount', 'balance', 'remain_quota', 'quota'];

export function userBalance(record) {
  if (!record || typeof record !== 'object') return undefined;
  for (const field of BALANCE_FIELDS) {
    const value = record[field];
    if (value !== undefined && value !== null && value !== '') return value;
  }
  return undefined;
}

// Made on first use: the first Intl object loads the locale data, which start-up does not need.
let balanceFormat = null;

export function formatBalance(value) {
  const number = Number(value);
  if (!Number.isFinite(number)) return '-- 积分';
  balanceFormat ??= new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 2 });
  return `${balanceFormat.format(number)} 积分`;
}

export function mergeSessionAccount(account = {}) {
  const current = state.session || {};
  const balance = userBalance(account);
  const next = {
    ...current,
    username: account.username || current.username,
    group: account.group || '',
  };
  if (balance !== undefined) next.balance = balance;
  state.session = next;
  storeSession(next);
  if (balance !== undefined && els.accountBalance) {
    els.accountBalance.textContent = formatBalance(balance);
    els.accountBalance.removeAttribute('aria-busy');
  }
  return next;
}

const BALANCE_LOADING = '正在读取积分…';
let balanceReads = 0;

export async function refreshAccountStatus({ silent = false } = {}) {
  const sessionId = state.session?.sessionId;
  const button = els.refreshBalanceButton;
  if (!silent && button) {
    button.disabled = true;
    button.textContent = '刷新中';
  }
  // A workspace shown before its first balance says that it is reading it, not "--".
  const box = els.accountBalance;
  const reading = Boolean(box) && !Number.isFinite(Number(userBalance(state.session)));
  const read = ++balanceReads;
  if (reading) {
    box.textContent = BALANCE_LOADING;
    box.setAttribute('aria-busy', 'true');
  }
  try {
    const reply = await requestClientStatus();
    // A reply for an earlier session is dropped.
    if (!state.session || state.session.sessionId !== sessionId) return null;
    const next = mergeSessionAccount(reply?.data?.account || {});
    if (!silent) setMessage('余额已刷新。', 'ok');
    return next;
  } catch (error) {
    if (!silent) setMessage(errorMessage(error, '刷新余额失败。'), 'error');
    throw error;
  } finally {
    if (!silent && button) {
      button.disabled = false;
      button.textContent = '刷新';
    }
    if (reading && read === balanceReads && box.getAttribute('aria-busy') === 'true') {
      box.removeAttribute('aria-busy');
      box.textContent = formatBalance(userBalance(state.session));
    }
  }
}

// ---- latency ------------------------------------------------------------------------------

export async function measureLatencyOnce() {
  if (isDesktopRuntime()) {
    const reply = await invoke('client_latency');
    const latency = Number(reply?.data?.latencyMs);
    if (!Number.isFinite(latency)) throw new Error('延时响应无效');
    return latency;
  }
  const base = state.serverUrl || location.origin;
  const url = new URL('/api/health', new URL(base, location.origin).origin);
  url.searchParams.set('t', String(Date.now()));
  const started = performance.now();
  const response = await fetch(url, { cache: 'no-store' });
  await response.arrayBuffer();
  const elapsed = performance.now() - started;
  if (!response.ok) throw new Error(`延时测试失败: ${response.status}`);
  return elapsed;
}

const LATENCY_OK_TITLE = '模型服务实时延时，点击立即刷新';
const LATENCY_FAILED_TITLE = '模型服务延时检测失败，点击重试';

// Writes only what changed: each new figure is a repaint (the button's own box, see the
// stylesheet), every 3 s on an idle workspace.
function showLatency(button, text, title) {
  if (button.textContent !== text) button.textContent = text;
  if (button.title !== title) button.title = title;
}

export async function refreshLatencyButton() {
  const button = els.networkTestButton;
  if (state.latencyLoading || !button || !els.appShell || els.appShell.hidden) return;
  state.latencyLoading = true;
  try {
    const latency = await measureLatencyOnce();
    showLatency(button, `${Math.round(latency)} ms`, LATENCY_OK_TITLE);
  } catch {
    showLatency(button, '-- ms', LATENCY_FAILED_TITLE);
  } finally {
    state.latencyLoading = false;
  }
}

export function stopLatencyRefresh() {
  if (state.latencyTimer) clearInterval(state.latencyTimer);
  state.latencyTimer = null;
  state.latencyLoading = false;
  if (els.networkTestButton) {
    els.networkTestButton.textContent = '-- ms';
    els.networkTestButton.title = LATENCY_OK_TITLE;
  }
}

export function startLatencyRefresh() {
  if (state.latencyTimer) clearInterval(state.latencyTimer);
  state.latencyTimer = null;
  refreshLatencyButton();
  // A tick while a probe still runs is skipped by refreshLatencyButton itself.
  state.latencyTimer = setInterval(() => refreshLatencyButton(), LATENCY_REFRESH_INTERVAL_MS);
}

// ---- registration ---------------------------------------------------------------------------

async function postJson(path, body, statusFailure) {
  const response = await fetch(apiUrl(path), {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json' },
    body: JSON.stringify(body),
  });
  let reply = {};
  try {
    reply = (await response.json()) ?? {};
  } catch {
    reply = {};
  }
  if (!response.ok || reply.success === false) throw new Error(reply.message || statusFailure(response.status));
  return reply;
}

export function requestClientInviteValidation(inviteCode) {
  if (isDesktopRuntime()) {
    return invoke('client_validate_invite', { request: { server_url: state.serverUrl, invite_code: inviteCode } });
  }
  return postJson('/api/client/invitations/validate', { inviteCode }, (status) => `邀请码验证失败: ${status}`);
}

export function requestClientRegister(fields) {
  if (isDesktopRuntime()) {
    return invoke('client_register', {
      request: {
        server_url: state.serverUrl,
        invite_code: fields.inviteCode,
        username: fields.username,
        email: fields.email,
        password: fields.password,
        confirm_password: fields.confirmPassword,
      },
    });
  }
  return postJson('/api/client/register', fields, (status) => `注册失败: ${status}`);
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function registrationProblem({ username, email, password, confirmPassword }) {
  if (!username || !email || !password || !confirmPassword) return '请完整填写账号、邮箱和密码。';
  if (!EMAIL.test(email)) return '邮箱账号格式不正确。';
  if (password.length < 8) return '密码需要至少 8 位。';
  if (password !== confirmPassword) return '两次输入的密码不一致。';
  return '';
}

const fieldsShown = () => Boolean(els.registerFields && !els.registerFields.hidden);

export function forgetValidatedInviteCode() {
  if (els.inviteCode) els.inviteCode.validatedCode = undefined;
}

function resetRegistrationForm() {
  els.registerForm?.reset();
  if (els.registerFields) els.registerFields.hidden = true;
  forgetValidatedInviteCode();
  if (els.registerButton) els.registerButton.textContent = '验证邀请码';
  setRegisterMessage('');
}

export function inviteCodeEdited() {
  if (!fieldsShown() || !els.inviteCode) return;
  if (els.inviteCode.value.trim() === els.inviteCode.validatedCode) return;
  els.registerFields.hidden = true;
  forgetValidatedInviteCode();
  if (els.registerButton) els.registerButton.textContent = '验证邀请码';
  setRegisterMessage('邀请码已修改，请重新验证。');
}

export async function handleRegister() {
  const button = els.registerButton;
  const inviteCode = (els.inviteCode?.value || '').trim();
  if (!inviteCode) {
    setRegisterMessage('请输入邀请码。', 'error');
    return;
  }
  if (!fieldsShown()) {
    if (button) {
      button.disabled = true;
      button.textContent = '正在验证';
    }
    setRegisterMessage('正在验证邀请码...');
    try {
      await requestClientInviteValidation(inviteCode);
      els.inviteCode.validatedCode = inviteCode;
      showRegisterFields();
    } catch (error) {
      setRegisterMessage(normalizeErrorMessage(error, '邀请码不正确或已停用。'), 'error');
    } finally {
      if (button) {
        button.disabled = false;
        if (!fieldsShown()) button.textContent = '验证邀请码';
      }
    }
    return;
  }
  const fields = {
    inviteCode,
    username: (els.registerUsername?.value || '').trim(),
    email: (els.registerEmail?.value || '').trim(),
    password: els.registerPassword?.value || '',
    confirmPassword: els.registerConfirmPassword?.value || '',
  };
  const problem = registrationProblem(fields);
  if (problem) {
    setRegisterMessage(problem, 'error');
    return;
  }
  if (button) {
    button.disabled = true;
    button.textContent = '正在注册';
  }
  setRegisterMessage('正在创建账号...');
  try {
    await requestClientRegister(fields);
    if (els.username) els.username.value = fields.username;
    if (els.password) els.password.value = fields.password;
    if (els.remember) els.remember.checked = true;
    await saveLogin(fields.username, fields.password);
    resetRegistrationForm();
    showLogin();
    setMessage('注册成功，已填写账号密码，请点击登录。', 'ok');
    setTimeout(() => els.loginButton?.focus(), 0);
  } catch (error) {
    setRegisterMessage(normalizeErrorMessage(error, '注册失败，请检查账号是否已存在或稍后重试。'), 'error');
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = fieldsShown() ? '注册并登录' : '验证邀请码';
    }
  }
}
