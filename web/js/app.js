// The main document's module. Declarations first; the boot is the one block at the end.
import { state, els, refreshElements } from './state.js';
import { STORAGE_KEYS, MIN_HISTORY_THUMB_SIZE, DEFAULT_HISTORY_THUMB_SIZE, HISTORY_THUMB_STEP } from './client-params.js';
import { callHook, hasHook } from './hooks.js';
import {
  renderAppVersion,
  setMessage,
  setRegisterMessage,
  showLogin,
  showRegister,
  toggleFullscreen,
} from './ui.js';
import { bindNoticeLinks, loadClientConfig, updateDownloads } from './notice.js';
import { forgetSavedLogin, loadSavedLogin } from './remembered-login.js';
import { renderWorkspaceTitle, setActiveMode } from './mode-nav.js';
import { bindToolMessages, ensureToolFrame, syncToolRenderVisibility, TOOL_FRAMES, toolFrameUrl } from './tools.js';
import { warmToolsSoon } from './tool-warmup.js';
import { keepBackdropAroundToolFrames } from './frame-backdrop.js';
import { localizedModeDisplayName } from './modes.js';
import { isDesktopRuntime } from './bridge.js';
import { provideHooks } from './hooks.js';
import * as account from './account.js';
import * as session from './session.js';

// The sign-in and account areas.
provideHooks({
  loadLocalConfig: () => account.loadLocalConfig(),
  formatBalance: (record) => account.formatBalance(record?.balance),
  startLatencyRefresh: account.startLatencyRefresh,
  stopLatencyRefresh: account.stopLatencyRefresh,
  refreshAccountStatus: account.refreshAccountStatus,
  refreshLatencyButton: account.refreshLatencyButton,
  handleRegister: account.handleRegister,
  inviteCodeEdited: account.inviteCodeEdited,
  forgetValidatedInviteCode: account.forgetValidatedInviteCode,
  handleLogin: session.handleLogin,
  handleLogout: session.handleLogout,
  bindNativeSessionEvents: session.bindNativeSessionEvents,
  stopHeartbeat: session.stopHeartbeat,
  sendHeartbeat: session.sendHeartbeat,
});

// ---- small helpers ----------------------------------------------------------------------

function on(element, type, handler, options) {
  element?.addEventListener(type, handler, options);
}

function reportAsync(promise, label) {
  Promise.resolve(promise).catch((error) => console.warn(label, error));
}

export function isTypingTarget(target) {
  if (!target || target.nodeType !== 1) return false;
  if (target.isContentEditable) return true;
  const name = target.localName;
  if (name === 'textarea' || name === 'select') return true;
  if (name !== 'input') return false;
  return !['button', 'submit', 'reset', 'checkbox', 'radio', 'range', 'color', 'file', 'image'].includes(
    (target.type || '').toLowerCase(),
  );
}

// ---- dialogs owned by the shell ---------------------------------------------------------

const DIALOG_OVERLAYS = ['customPromptOverlay', 'modelSettingsOverlay', 'smartPromptOverlay'];

function syncModalClass() {
  const open = [...document.querySelectorAll('.modal-overlay')].some((overlay) => !overlay.hidden);
  document.body.classList.toggle('modal-open', open);
}

export function openOverlay(id) {
  const overlay = document.getElementById(id);
  if (!overlay) return;
  overlay.hidden = false;
  syncModalClass();
}

export function closeOverlay(id) {
  const overlay = document.getElementById(id);
  if (!overlay || overlay.hidden) return;
  overlay.hidden = true;
  syncModalClass();
  callHook('overlayClosed', id);
}

// ---- history layout defaults (the history area refines these) -----------------------------

export function parseHistoryWindowState(raw) {
  if (raw === null || raw === undefined) return { detached: false };
  try {
    const value = JSON.parse(raw);
    return { detached: Boolean(value && typeof value === 'object' && value.detached === true) };
  } catch {
    return { detached: false };
  }
}

export function parseThumbSize(raw) {
  const size = Number(raw);
  return Math.max(MIN_HISTORY_THUMB_SIZE, Number.isFinite(size) && size !== 0 ? size : DEFAULT_HISTORY_THUMB_SIZE);
}

function setHistoryDetached(detached, options) {
  if (hasHook('setHistoryDetached')) return callHook('setHistoryDetached', detached, options);
  state.historyDetached = Boolean(detached);
  els.appShell?.classList.toggle('history-detached', state.historyDetached);
}

function applyHistoryThumbSize() {
  if (hasHook('applyHistoryThumbSize')) return callHook('applyHistoryThumbSize');
  document.documentElement.style.setProperty('--history-thumb-size', `${state.historyThumbSize}px`);
}

function changeHistoryThumbSize(delta) {
  if (hasHook('changeHistoryThumbSize')) return callHook('changeHistoryThumbSize', delta);
  state.historyThumbSize = Math.max(MIN_HISTORY_THUMB_SIZE, state.historyThumbSize + delta);
  applyHistoryThumbSize();
}

function changeImageViewerZoom(delta) {
  if (hasHook('changeImageViewerZoom')) return callHook('changeImageViewerZoom', delta);
  const viewer = state.historyImageViewer;
  viewer.zoom = Math.max(0.25, Math.round((viewer.zoom + delta) * 100) / 100);
}

// ---- keyboard -----------------------------------------------------------------------------

const ZOOM_IN_KEYS = new Set(['+', '=', 'Add']);
const ZOOM_OUT_KEYS = new Set(['-', '_', 'Subtract']);

export function handleKeydown(event) {
  const isF8 = event.key === 'F8' || event.code === 'F8' || event.keyCode === 119;
  if (isF8 && !event.repeat && state.activeMode === 'AI建模2' && els.tarvik2Frame) {
    callHook('forwardBuildingEditorKey', event, els.tarvik2Frame);
    event.preventDefault();
    event.stopPropagation();
    return;
  }
  if (event.key === 'F11') {
    event.preventDefault();
    reportAsync(toggleFullscreen(), 'toggle fullscreen failed');
  }
  const zoom = ZOOM_IN_KEYS.has(event.key) || event.code === 'NumpadAdd' ? 1 : ZOOM_OUT_KEYS.has(event.key) || event.code === 'NumpadSubtract' ? -1 : 0;
  if (zoom && !event.ctrlKey && !event.altKey && !event.metaKey && !isTypingTarget(event.target)) {
    event.preventDefault();
    if (els.historyImageViewerOverlay && !els.historyImageViewerOverlay.hidden) changeImageViewerZoom(0.25 * zoom);
    else changeHistoryThumbSize(HISTORY_THUMB_STEP * zoom);
    return;
  }
  if (event.key === 'Escape') {
    for (const id of DIALOG_OVERLAYS) closeOverlay(id);
  }
}

// ---- other windows ------------------------------------------------------------------------

// Ordered: the first listener whose key matches handles the change.
export const STORAGE_LISTENERS = [
  {
    key: STORAGE_KEYS.retouchRequest,
    handle(event) {
      if (event.newValue === null) return;
      callHook('handleRetouchRequest', event.newValue);
      localStorage.removeItem(STORAGE_KEYS.retouchRequest);
    },
  },
  {
    key: STORAGE_KEYS.projects,
    handle() {
      callHook('loadProjects');
      callHook('renderProjects');
    },
  },
  {
    key: STORAGE_KEYS.historyWindow,
    handle(event) {
      setHistoryDetached(parseHistoryWindowState(event.newValue ?? '{}').detached, { sync: false });
    },
  },
  {
    key: STORAGE_KEYS.historyThumbSize,
    handle(event) {
      state.historyThumbSize = parseThumbSize(event.newValue);
      applyHistoryThumbSize();
    },
  },
];

export function handleStorage(event) {
  const listener = STORAGE_LISTENERS.find((entry) => entry.key === event.key);
  if (!listener) return;
  try {
    listener.handle(event);
  } catch (error) {
    console.warn('storage change handling failed', event.key, error);
  }
}

// ---- visibility and language ------------------------------------------------------------

export function handleVisibilityChange() {
  syncToolRenderVisibility();
  if (document.visibilityState === 'visible' && isDesktopRuntime() && state.session) {
    reportAsync(callHook('sendHeartbeat'), 'heartbeat on visibility failed');
  }
}

export function handleLanguageChange() {
  renderWorkspaceTitle();
  if (els.tarvik2Frame) els.tarvik2Frame.title = localizedModeDisplayName('AI建模2');
  if (els.viewpointFrame) els.viewpointFrame.title = localizedModeDisplayName('视角图生成');
  // A loaded editor switches itself in place (it is told as every tool frame is); one still
  // loading may not listen yet, so it loads in the new language from the start.
  const frame = els.tarvik2Frame;
  if (frame?.isConnected && frame.dataset.loaded !== 'true') {
    const next = toolFrameUrl('AI建模2');
    if (next && next !== frame.src) frame.src = next;
  }
}

// ---- event wiring -----------------------------------------------------------------------

function resetRegistration() {
  els.registerForm?.reset();
  if (els.registerFields) els.registerFields.hidden = true;
  callHook('forgetValidatedInviteCode');
  if (els.registerButton) els.registerButton.textContent = '验证邀请码';
  setRegisterMessage('');
}

// Each area binds its own events; areas owned elsewhere bind through their hook.
export const EVENT_AREAS = [
  ['upload diagnostics', () => callHook('bindUploadDiagnostics')],
  [
    'notice and update panel',
    () => {
      on(els.refreshNotice, 'click', () => loadClientConfig());
      on(els.downloadUpdate, 'click', () => updateDownloads.choose('primary'));
      on(els.downloadBackupUpdate, 'click', () => updateDownloads.choose('backup'));
      on(els.cancelUpdateDownload, 'click', () => updateDownloads.cancel());
      on(els.installDownloadedUpdate, 'click', () => callHook('installDownloadedUpdate'));
      bindNoticeLinks();
    },
  ],
  [
    'sign-in and registration',
    () => {
      on(els.loginForm, 'submit', (event) => {
        event.preventDefault();
        reportAsync(callHook('handleLogin', event), 'sign-in failed');
      });
      on(els.registerForm, 'submit', (event) => {
        event.preventDefault();
        reportAsync(callHook('handleRegister', event), 'registration failed');
      });
      on(els.inviteCode, 'input', () => callHook('inviteCodeEdited'));
      on(els.showRegisterButton, 'click', () => showRegister());
      on(els.backToLoginButton, 'click', () => {
        resetRegistration();
        showLogin();
      });
      on(els.clearSaved, 'click', () => {
        reportAsync(forgetSavedLogin(els.username?.value), 'clear saved login failed');
        if (els.username) els.username.value = '';
        if (els.password) els.password.value = '';
        if (els.remember) els.remember.checked = false;
        setMessage('已清除本地保存的账号密码。');
      });
    },
  ],
  [
    'account bar',
    () => {
      on(els.refreshBalanceButton, 'click', () => reportAsync(callHook('refreshAccountStatus'), 'account refresh failed'));
      on(els.networkTestButton, 'click', () => reportAsync(callHook('refreshLatencyButton'), 'latency test failed'));
      on(els.billingButton, 'click', () => window.alert('账单查询后续会接入服务端个人账单接口。'));
    },
  ],
  [
    'generation workspace',
    () => {
      callHook('bindGenerationWorkspaceEvents');
      on(els.modelSettingsButton, 'click', () => {
        openOverlay('modelSettingsOverlay');
        callHook('modelSettingsOpened');
      });
      on(els.closeModelSettings, 'click', () => closeOverlay('modelSettingsOverlay'));
      on(els.modelSettingsOverlay, 'click', (event) => {
        if (event.target === els.modelSettingsOverlay) closeOverlay('modelSettingsOverlay');
      });
      on(els.modelSettingsLogoutButton, 'click', () => {
        closeOverlay('modelSettingsOverlay');
        reportAsync(callHook('handleLogout'), 'sign-out failed');
      });
    },
  ],
  ['history panel', () => callHook('bindHistoryPanelEvents')],
  ['keyboard', () => document.addEventListener('keydown', handleKeydown)],
  [
    'mode navigation',
    () => {
      for (const button of document.querySelectorAll('.mode-item')) on(button, 'click', () => setActiveMode(button));
    },
  ],
  [
    'embedded tools',
    () => {
      bindToolMessages();
      keepBackdropAroundToolFrames();
      document.addEventListener('visibilitychange', handleVisibilityChange);
      // Only where the tools draw with WebGL in this page's process (the client).
      if (isDesktopRuntime()) {
        warmToolsSoon({
          shell: els.appShell,
          form: els.loginShell,
          urlFor: (mode) => toolFrameUrl(mode),
          opened: (mode) => Boolean(document.getElementById(TOOL_FRAMES[mode]?.frameId)),
        });
      }
    },
  ],
  ['other windows', () => window.addEventListener('storage', handleStorage)],
  ['image uploads', () => callHook('bindImageUploadEvents')],
  [
    'whole document',
    () => {
      // The web view would otherwise open a file dropped outside a drop zone in place of the app.
      const carriesFiles = (event) => [...(event.dataTransfer?.types || [])].includes('Files');
      for (const type of ['dragover', 'drop']) {
        document.addEventListener(type, (event) => {
          if (carriesFiles(event)) event.preventDefault();
        });
      }
    },
  ],
  [
    'native events',
    () => {
      Promise.resolve(callHook('bindNativeDropEvents'))
        .catch((error) => callHook('uploadDebug', 'native-drop:bind-error', { message: String(error?.message ?? error) }));
      reportAsync(callHook('bindHistoryWindowEvents'), 'bind history window events failed');
      reportAsync(callHook('bindRetouchWindowEvents'), 'bind retouch window events failed');
    },
  ],
];

export function bindEvents() {
  for (const [area, bind] of EVENT_AREAS) {
    try {
      bind();
    } catch (error) {
      console.warn(`binding ${area} failed`, error);
    }
  }
}

// ---- boot ---------------------------------------------------------------------------------

function clearStoredSession() {
  localStorage.removeItem(STORAGE_KEYS.session);
  state.session = null;
}

// In order. Steps marked `started` are begun and not awaited; steps without a built-in body
// run the hook of the same name when its area has provided one.
export const BOOT_STEPS = [
  { name: 'loadLocalConfig' },
  { name: 'loadSavedLogin', run: () => reportAsync(loadSavedLogin(), 'load saved login failed') },
  { name: 'loadProjects' },
  { name: 'loadCustomPrompts' },
  { name: 'loadModelSettings' },
  { name: 'loadInteriorStyles' },
  { name: 'loadSmartPromptEvidenceCache' },
  { name: 'refreshGenerationModelOptions' },
  { name: 'bindGenerationModelPicker' },
  { name: 'renderTopViewStyleOptions' },
  { name: 'renderTopViewTimeOptions' },
  { name: 'renderStyleReferenceImages' },
  { name: 'restoreGenerationModeDraft', run: () => callHook('restoreModeDraft', state.activeMode) },
  { name: 'loadHistoryThumbSize' },
  { name: 'renderProjects' },
  { name: 'renderCustomPromptOptions' },
  { name: 'renderTopViewModeControls' },
  { name: 'loadWorkspaceLayout' },
  { name: 'renderAppVersion', run: () => renderAppVersion() },
  { name: 'bindEvents', run: () => bindEvents() },
  { name: 'subscribeLanguage', run: () => globalThis.cvI18n?.onChange?.(handleLanguageChange) },
  { name: 'bindNativeSessionEvents', started: true, warning: 'bind native session events failed' },
  { name: 'loadClientConfig', started: true, run: () => loadClientConfig() },
  { name: 'stopHeartbeat' },
  { name: 'clearStoredSession', run: () => clearStoredSession() },
  { name: 'showLogin', run: () => showLogin() },
];

export function boot() {
  refreshElements();
  for (const step of BOOT_STEPS) {
    const run = step.run || (() => callHook(step.name));
    try {
      if (step.started) reportAsync(run(), step.warning || `${step.name} failed`);
      else run();
    } catch (error) {
      // One area failing must not keep the document from reaching the sign-in form.
      console.warn(`boot step ${step.name} failed`, error);
    }
  }
}

export { ensureToolFrame };

boot();
