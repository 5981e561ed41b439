// Views of the main document, the status-line helpers and the full-screen toggle.
import { els, state } from './state.js';
import { sanitizePublicServiceMessage } from './messages.js';
import { invoke, isDesktopRuntime } from './bridge.js';
import { callHook } from './hooks.js';

export function show(element, visible = true) {
  if (element) element.hidden = !visible;
}

function setLine(element, text, kind, base) {
  if (!element) return;
  element.textContent = sanitizePublicServiceMessage(text);
  element.className = `${base} ${String(kind ?? '')}`.trim();
}

export function setMessage(text, kind = '') {
  setLine(els.loginMessage, text, kind, 'message');
}

export function setRegisterMessage(text, kind = '') {
  setLine(els.registerMessage, text, kind, 'message');
}

export function setGenerationMessage(text, kind = '') {
  setLine(els.generationMessage, text, kind, 'message generation-message');
}

export function renderAppVersion(doc = document) {
  for (const element of doc.querySelectorAll('[data-app-version]')) {
    element.textContent = element.dataset.appVersion === 'prefixed' ? `v${state.appVersion}` : state.appVersion;
  }
}

function focusSoon(element) {
  // Next turn of the event loop, so the form is visible when it takes the focus.
  setTimeout(() => element?.focus(), 0);
}

export function showWorkspace(session = state.session || {}) {
  show(els.loginShell, false);
  show(els.appShell, true);
  const balance = callHook('formatBalance', session);
  if (els.accountBalance && balance !== undefined) els.accountBalance.textContent = balance;
  callHook('renderProjects');
  callHook('startLatencyRefresh');
  Promise.resolve()
    .then(() => callHook('refreshAccountStatus', { silent: true }))
    .catch(() => {});
}

export function showLogin() {
  removeVideoMasterFrame();
  callHook('hideModelTooltip');
  callHook('stopLatencyRefresh');
  setSessionConnectionMessage('');
  show(els.appShell, false);
  show(els.loginShell, true);
  show(els.loginForm, true);
  show(els.registerForm, false);
}

export function showRegister() {
  show(els.loginForm, false);
  show(els.registerForm, true);
  setRegisterMessage('请输入邀请码后继续注册。');
  focusSoon(els.inviteCode);
}

export function showRegisterFields() {
  show(els.registerFields, true);
  if (els.registerButton) els.registerButton.textContent = '注册并登录';
  setRegisterMessage('邀请码正确，请填写账号信息。', 'ok');
  focusSoon(els.registerUsername);
}

export function setSessionConnectionMessage(text) {
  const element = els.sessionConnectionMessage;
  if (!element) return;
  const value = String(text ?? '');
  element.textContent = value;
  element.hidden = value === '';
}

// The video workspace is the one tool that does not outlive sign-out.
export function removeVideoMasterFrame() {
  const frame = els.videoMasterFrame || document.getElementById('videoMasterFrame');
  frame?.remove();
  els.videoMasterFrame = undefined;
  callHook('videoMasterFrameRemoved');
}

export async function getFullscreenState() {
  if (isDesktopRuntime()) return Boolean(await invoke('get_window_fullscreen', {}));
  return Boolean(document.fullscreenElement);
}

export async function setFullscreenState(fullscreen) {
  if (isDesktopRuntime()) return Boolean(await invoke('set_window_fullscreen', { fullscreen: Boolean(fullscreen) }));
  if (fullscreen) {
    if (!document.fullscreenElement) await document.documentElement.requestFullscreen();
    return true;
  }
  if (document.fullscreenElement) await document.exitFullscreen();
  return false;
}

let fullscreenKnown = false;

export async function toggleFullscreen() {
  try {
    const current = await getFullscreenState();
    fullscreenKnown = await setFullscreenState(!current);
  } catch (error) {
    console.warn('toggle fullscreen failed', error);
    fullscreenKnown = false;
  }
  return fullscreenKnown;
}
