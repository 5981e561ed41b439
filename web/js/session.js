// The sign-in side of the main document: the web session record, sign-in, sign-out, the native
// session events and the heartbeat calls. Inside the client every credential stays native; the
// record then holds the placeholder "managed-session" where a credential would be.
import { els, state } from './state.js';
import { HEARTBEAT_INTERVAL_MS, STORAGE_KEYS, deviceNameFor } from './client-params.js';
import { hasEventApi, invoke, isDesktopRuntime, listen } from './bridge.js';
import { errorMessage } from './messages.js';
import { removeVideoMasterFrame, setMessage, setSessionConnectionMessage, showLogin, showWorkspace } from './ui.js';
import { apiUrl } from './service.js';
import { callHook } from './hooks.js';
import { clientUpdateRequired, loadClientConfig, updateLoginButtonState } from './notice.js';
import { saveLogin } from './remembered-login.js';

export const MANAGED_SESSION = 'managed-session';

function randomHex(length) {
  const bytes = new Uint8Array(Math.ceil(length / 2));
  globalThis.crypto?.getRandomValues?.(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('').slice(0, length);
}

export function deviceHash(storage = localStorage) {
  let hash = storage.getItem(STORAGE_KEYS.device);
  if (!hash) {
    const id = typeof globalThis.crypto?.randomUUID === 'function' ? globalThis.crypto.randomUUID() : `${Date.now()}-${randomHex(16)}`;
    hash = `device-${id}`;
    storage.setItem(STORAGE_KEYS.device, hash);
  }
  return hash;
}

function deviceFields() {
  const hash = deviceHash();
  return {
    app_id: state.appId,
    app_name: state.appName,
    platform: state.platform,
    app_version: state.appVersion,
    device_hash: hash,
    device_code: hash,
    device_name: deviceNameFor(state.appName, state.platform),
  };
}

export function loginRequestRecord(username, password) {
  const device = deviceFields();
  return {
    server_url: state.serverUrl,
    username,
    password,
    app_id: device.app_id,
    platform: device.platform,
    app_name: device.app_name,
    app_version: device.app_version,
    device_hash: device.device_hash,
    device_code: device.device_code,
    device_name: device.device_name,
  };
}

export function heartbeatRequestRecord(session) {
  const device = deviceFields();
  return {
    server_url: state.serverUrl,
    access_token: String(session.accessToken ?? ''),
    user_id: String(session.userId ?? ''),
    username: String(session.username ?? ''),
    ...device,
  };
}

async function readJson(response) {
  try {
    return (await response.json()) ?? {};
  } catch {
    return {};
  }
}

export async function requestClientLogin(username, password) {
  if (isDesktopRuntime()) return invoke('client_login', { request: loginRequestRecord(username, password) });
  const response = await fetch(apiUrl('/api/client/login'), {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json' },
    body: JSON.stringify({ username, password }),
  });
  const reply = await readJson(response);
  if (!response.ok || reply.success === false) throw new Error(reply.message || `登录失败: ${response.status}`);
  return { success: true, data: { login: reply } };
}

const isObject = (value) => value && typeof value === 'object' && !Array.isArray(value);
const present = (value) => value !== undefined && value !== null && value !== '';

export function extractLoginSession(result, typedUsername, { serverUrl = state.serverUrl, now = new Date() } = {}) {
  const data = isObject(result?.data) ? result.data : {};
  const nested = isObject(data.login) && isObject(data.login.data) ? data.login.data : null;
  const sources = nested ? [nested, data] : [data];
  const pick = (name) => {
    for (const source of sources) if (present(source[name])) return source[name];
    return undefined;
  };
  const user = isObject(pick('user')) ? pick('user') : {};
  const session = isObject(pick('session')) ? pick('session') : {};
  const accessToken = pick('accessToken');
  const apiKey = pick('apiKey');
  if (!present(user.id) || !present(accessToken)) throw new Error('登录成功但未获取到用户令牌，请重新登录。');
  if (!present(apiKey)) throw new Error('登录成功但未获取到模型调用 Key，请联系管理员检查模型服务权限。');
  const balanceFields = ['quotaAmount', 'quota_amount', 'balance', 'remain_quota', 'quota'];
  const balanceField = balanceFields.find((f) => present(user[f]));
  const number = (value, fallback) => {
    const n = Number(value);
    return value === undefined || value === null || !Number.isFinite(n) ? fallback : n;
  };
  return {
    userId: user.id,
    username: user.username || typedUsername,
    balance: balanceField === undefined ? undefined : user[balanceField],
    group: user.group || '',
    accessToken,
    apiKey,
    apiKeyLoaded: true,
    apiTokenId: pick('apiTokenId') ?? '',
    apiTokenName: pick('apiTokenName') ?? '',
    sessionId: session.id ?? '',
    serverUrl,
    sessionGeneration: number(session.generation, 0),
    onlineDevices: number(session.onlineDevices, 0),
    maxConcurrentDevices: number(session.maxConcurrentDevices ?? user.effectiveMaxConcurrentDevices, 1),
    loginAt: now.toISOString(),
  };
}

// The stored copy never carries a credential: only the placeholder is written.
export function storedSessionCopy(record) {
  const copy = { ...record };
  for (const field of ['accessToken', 'apiKey']) {
    if (copy[field] !== MANAGED_SESSION) delete copy[field];
  }
  return copy;
}

export function storeSession(record) {
  try {
    localStorage.setItem(STORAGE_KEYS.session, JSON.stringify(storedSessionCopy(record)));
  } catch (error) {
    console.warn('session record not stored', error);
  }
}

export function saveSession(record) {
  state.session = record;
  storeSession(record);
  const balance = callHook('formatBalance', record);
  if (els.accountBalance && balance !== undefined) els.accountBalance.textContent = balance;
}

export function clearSession() {
  localStorage.removeItem(STORAGE_KEYS.session);
  state.session = null;
}

function currentOrStoredSession() {
  if (state.session) return state.session;
  try {
    return JSON.parse(localStorage.getItem(STORAGE_KEYS.session) || 'null');
  } catch {
    return null;
  }
}

export async function requestClientStatus() {
  const session = currentOrStoredSession();
  if (!session?.accessToken || !present(session.userId)) throw new Error('当前账号未登录，无法刷新余额');
  if (isDesktopRuntime()) {
    return invoke('client_status', {
      request: {
        server_url: state.serverUrl,
        access_token: String(session.accessToken),
        user_id: String(session.userId),
        app_id: state.appId,
        platform: state.platform,
        app_version: state.appVersion,
      },
    });
  }
  const url = new URL(apiUrl('/api/client/status'));
  url.searchParams.set('app_id', state.appId);
  url.searchParams.set('platform', state.platform);
  url.searchParams.set('version', state.appVersion);
  url.searchParams.set('user_id', String(session.userId));
  const response = await fetch(url, {
    headers: { accept: 'application/json', authorization: `Bearer ${session.accessToken}`, 'x-new-api-user': String(session.userId) },
  });
  const reply = await readJson(response);
  if (!response.ok || reply.success === false) throw new Error(reply.message || `账号状态获取失败: ${response.status}`);
  return reply;
}

export async function sendHeartbeat() {
  const session = state.session;
  if (!session?.accessToken || !present(session.userId)) return null;
  const request = heartbeatRequestRecord(session);
  if (isDesktopRuntime()) return invoke('client_heartbeat', { request });
  const response = await fetch(apiUrl('/api/client/sessions/heartbeat'), {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${session.accessToken}` },
    body: JSON.stringify(request),
  });
  const reply = await readJson(response);
  if (!response.ok) throw new Error(reply.message || `心跳失败: ${response.status}`);
  return reply;
}

export function stopHeartbeat() {
  if (state.heartbeatTimer) clearInterval(state.heartbeatTimer);
  state.heartbeatTimer = null;
}

// Inside the client the native loop beats on its own; the browser setting beats from here.
export function startHeartbeat() {
  stopHeartbeat();
  if (isDesktopRuntime()) return;
  sendHeartbeat().catch(() => {});
  state.heartbeatTimer = setInterval(() => sendHeartbeat().catch(() => {}), HEARTBEAT_INTERVAL_MS);
}

export async function loginWithCredentials(username, password) {
  if (!username || !password) {
    setMessage('请输入账号和密码。', 'error');
    return;
  }
  if (!state.clientConfig) await loadClientConfig().catch(() => {});
  if (!state.clientConfig) {
    setMessage('版本检查失败，请稍后重试。', 'error');
    updateLoginButtonState();
    return;
  }
  if (clientUpdateRequired()) {
    setMessage('当前版本需要更新，请先下载新版客户端。', 'error');
    updateLoginButtonState();
    return;
  }
  state.loading = true;
  updateLoginButtonState();
  setMessage('正在校验账号信息...');
  try {
    await saveLogin(username, password);
    const result = await requestClientLogin(username, password);
    const record = extractLoginSession(result, username);
    saveSession(record);
    startHeartbeat();
    showWorkspace(record);
    setMessage(`登录成功：${record.username || username}`, 'ok');
  } catch (error) {
    setMessage(errorMessage(error, '登录失败。'), 'error');
  } finally {
    state.loading = false;
    updateLoginButtonState();
  }
}

export function handleLogin() {
  return loginWithCredentials((els.username?.value || '').trim(), els.password?.value || '');
}

export async function handleLogout() {
  removeVideoMasterFrame();
  stopHeartbeat();
  callHook('stopLatencyRefresh');
  if (isDesktopRuntime()) {
    try {
      await invoke('client_logout');
    } catch (error) {
      console.warn('client logout release failed', error);
    }
  }
  clearSession();
  showLogin();
  setMessage('已退出登录。');
}

export function handleSessionState(payload) {
  const session = state.session;
  if (!session || !payload || typeof payload !== 'object') return;
  if (payload.sessionId !== session.sessionId || Number(payload.generation) !== Number(session.sessionGeneration)) return;
  switch (payload.status) {
    case 'reconnecting':
      setSessionConnectionMessage('网络异常，正在重新连接');
      break;
    case 'connected':
      setSessionConnectionMessage('');
      break;
    case 'expired':
      stopHeartbeat();
      callHook('stopLatencyRefresh');
      callHook('saveModeDraft');
      clearSession();
      showLogin();
      setMessage('登录会话已失效，请重新登录。', 'error');
      break;
    default:
      break;
  }
}

// The document before this one went with its web process (a crash, a kill, the system short of
// memory): the client signed its session out and ended its unfinished saves.
export function handleWebProcessEnded(payload) {
  const savesEnded = Number(payload?.savesEnded) > 0;
  setMessage(
    savesEnded
      ? '窗口页面意外中断，已重新载入，未完成的导出已取消，请重新登录。'
      : '窗口页面意外中断，已重新载入，请重新登录。',
    'error',
  );
}

let sessionEventsBound = false;

export async function bindNativeSessionEvents() {
  if (sessionEventsBound || !isDesktopRuntime() || !hasEventApi()) return;
  sessionEventsBound = true;
  await listen('web-process-ended', (event) => handleWebProcessEnded(event?.payload));
  await listen('client-session-state', (event) => handleSessionState(event?.payload));
}
