// The retouch window: opens the request the shell hands it, and sends every generation to the
// main window by events, so all paid calls leave from there.
import { emit, hasEventApi, invoke, listen } from './bridge.js';
import { createRetouchEditor } from './retouch/retouch-editor.js';
import { readRetouchSource, retouchRequestMessage } from './retouch/retouch-source.js';
import { FALLBACK_RETOUCH_MODELS, RETOUCH_RESULT_TIMEOUT_MS } from './retouch/retouch-core.js';

// Only the shell ("") and the main window may open requests or answer them; any other window's
// events are someone else's and are dropped.
export const TRUSTED_RETOUCH_SOURCES = Object.freeze(['', 'main']);
const trusted = (event) => TRUSTED_RETOUCH_SOURCES.includes(event?.source ?? '');

function errorText(error) {
  return String((typeof error === 'string' ? error : error?.message) || '');
}

// Resolves with the generated count of the main window's answer for this job; rejects with its
// error text, or after ten minutes without one. Listener and timer go on every outcome.
export async function requestGeneration(requestId, generation, { timeoutMs = RETOUCH_RESULT_TIMEOUT_MS } = {}) {
  const message = retouchRequestMessage(requestId, generation);
  let settle;
  const outcome = new Promise((resolve, reject) => {
    settle = { resolve, reject };
  });
  const unlisten = await listen('retouch-generate-result', (event) => {
    if (!trusted(event)) return;
    const payload = event.payload ?? {};
    if (payload.requestId !== message.requestId || payload.jobId !== message.jobId) return;
    if (payload.error) settle.reject(new Error(String(payload.error)));
    else settle.resolve(Number(payload.generatedCount ?? 1) || 1);
  });
  const timer = setTimeout(() => settle.reject(new Error('精修任务等待超时，请检查主窗口和网络连接。')), timeoutMs);
  try {
    await emit('retouch-generate-request', message, 'main');
    return await outcome;
  } finally {
    clearTimeout(timer);
    unlisten();
  }
}

function fail(root, text) {
  document.body.innerHTML = '';
  const section = document.createElement('section');
  section.className = 'retouch-init-error';
  const heading = document.createElement('h1');
  heading.textContent = '无法初始化图片精修';
  const detail = document.createElement('p');
  detail.textContent = text;
  section.append(heading, detail);
  document.body.append(section);
}

export async function startRetouchWindow(root = document.getElementById('retouchEditor')) {
  if (!hasEventApi()) {
    fail(root, '当前环境不支持独立图片精修窗口。');
    return null;
  }
  let requestId = '';
  const editor = createRetouchEditor({
    root,
    onGenerate: (generation) => requestGeneration(requestId, generation),
    onClose: () => {
      invoke('close_retouch_window', { requestId }).catch((error) => console.warn('close_retouch_window', errorText(error)));
    },
  });
  async function openRequest(payload) {
    if (editor.isGenerating()) throw new Error('当前精修任务仍在生成，请等待完成后再打开其他图片。');
    editor.showLoading();
    try {
      await openPicture(payload);
    } catch (error) {
      editor.hideLoading();
      throw error;
    }
  }
  async function openPicture(payload) {
    if (!payload?.requestId) throw new Error('缺少精修请求编号。');
    const request = payload.request;
    if (!request?.requestId) throw new Error('精修请求已失效，请从生成历史重新打开。');
    requestId = String(payload.requestId);
    const models = Array.isArray(request.models) && request.models.length ? request.models : [...FALLBACK_RETOUCH_MODELS];
    const source = await readRetouchSource(request, { invoke });
    await editor.open(request, source, models, request.model || models[0], request.aspectRatio || '1:1', request.resolution || '2k');
  }
  // A window closed from its frame keeps its picture; the next opening must not show it as the
  // new one, so a hidden window goes back to its loading state (a running job keeps its picture).
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden' && !editor.isGenerating()) editor.showLoading();
  });
  await listen('retouch-window-open', (event) => {
    if (!trusted(event)) return;
    openRequest(event.payload).catch((error) => editor.showMessage(errorText(error) || '载入精修图片失败。'));
  });
  document.body.dataset.retouchReady = 'true';
  return editor;
}

if (document.getElementById('retouchEditor')) startRetouchWindow();
