// The editor's side of its channel to the main document: every desktop operation is a request
// posted to the parent window and answered there. Only messages from the parent window at the
// host's origin count; everything else is ignored.
export const NOT_FRAMED_MESSAGE = '此功能需要从桌面客户端打开 AI建模2';
export const HOST_FAILED_MESSAGE = '桌面端操作失败';
export const HOST_TIMEOUT_MESSAGE = '桌面端服务响应超时';
export const REQUEST_TIMEOUT_MS = 130000;
export const READY_DELAYS_MS = [0, 100, 500, 1500, 3000];

const usableOrigin = (origin) => typeof origin === 'string' && origin !== '' && origin !== 'null';

export function hasTarvik2Host(win = window) {
  try {
    return win.parent !== win;
  } catch {
    return true;
  }
}

// The parent's origin when readable, else the referrer's, else our own.
export function tarvik2HostOrigin(win = window) {
  try {
    const origin = win.parent.location.origin;
    if (usableOrigin(origin)) return origin;
  } catch {
    // A parent of another origin cannot be read.
  }
  try {
    const origin = win.document.referrer ? new URL(win.document.referrer).origin : '';
    if (usableOrigin(origin)) return origin;
  } catch {
    // An unparsable referrer gives no origin.
  }
  return win.location.origin;
}

export function isTarvik2HostMessage(event, win = window) {
  return hasTarvik2Host(win) && event.source === win.parent && event.origin === tarvik2HostOrigin(win);
}

// `transfer`: buffers handed over to the host rather than copied (they are empty here afterwards).
function postToHost(message, win, transfer = []) {
  win.parent.postMessage(message, tarvik2HostOrigin(win), transfer);
}

// Announces the editor at fixed moments after start and again on each probe of the host.
export function startTarvik2ReadyHandshake({ win = window, timers = win } = {}) {
  if (!hasTarvik2Host(win)) return () => {};
  const announce = () => postToHost({ type: 'tarvik2:ready' }, win);
  const handles = READY_DELAYS_MS.map((delay) => timers.setTimeout(announce, delay));
  const onMessage = (event) => {
    if (event.data?.type === 'host:tarvik2-ready-probe' && isTarvik2HostMessage(event, win)) announce();
  };
  win.addEventListener('message', onMessage);
  return () => {
    for (const handle of handles) timers.clearTimeout(handle);
    win.removeEventListener('message', onMessage);
  };
}

/**
 * Posts { type, requestId, payload } to the host and settles with the first host message of that
 * request: `${type}:result` resolves with its payload, "host:error" rejects with its message.
 */
export function requestTarvik2Host(type, payload = {}, {
  win = window, timers = win, timeoutMs = REQUEST_TIMEOUT_MS, randomUUID = () => win.crypto.randomUUID(),
  timeoutMessage = HOST_TIMEOUT_MESSAGE, failedMessage = HOST_FAILED_MESSAGE, transfer = [],
} = {}) {
  if (!hasTarvik2Host(win)) return Promise.reject(new Error(NOT_FRAMED_MESSAGE));
  const requestId = randomUUID();
  return new Promise((resolve, reject) => {
    let timer = 0;
    const finish = () => {
      timers.clearTimeout(timer);
      win.removeEventListener('message', onMessage);
    };
    const onMessage = (event) => {
      const data = event.data;
      if (!data || typeof data !== 'object' || data.requestId !== requestId || !isTarvik2HostMessage(event, win)) return;
      if (data.type === `${type}:result`) {
        finish();
        resolve(data.payload);
      } else if (data.type === 'host:error') {
        finish();
        const message = data.payload?.message;
        reject(new Error(typeof message === 'string' && message ? message : failedMessage));
      }
    };
    win.addEventListener('message', onMessage);
    timer = timers.setTimeout(() => {
      finish();
      reject(new Error(timeoutMessage));
    }, timeoutMs);
    postToHost({ type, requestId, payload }, win, transfer);
  });
}

// The host's pushes besides the handshake: visibility and the forwarded F8.
export function listenToTarvik2Host({ onVisibility, onShortcut, win = window } = {}) {
  const onMessage = (event) => {
    if (!isTarvik2HostMessage(event, win)) return;
    const data = event.data;
    if (data?.type === 'host:tarvik2-visibility' && typeof data.payload?.visible === 'boolean') onVisibility?.(data.payload.visible);
    if (data?.type === 'host:tarvik2-shortcut' && data.payload?.key === 'F8') onShortcut?.('F8');
  };
  win.addEventListener('message', onMessage);
  return () => win.removeEventListener('message', onMessage);
}

export const pickCadFile = (options) => requestTarvik2Host('tarvik2:pick-cad', {}, options);

export async function analyzeCadFile(path, analysisOptions = {}, options) {
  const answer = await requestTarvik2Host('tarvik2:analyze-cad', { path, options: analysisOptions }, options);
  const document = await requestTarvik2Host('tarvik2:load-cad-document', { documentRef: answer?.documentRef }, options);
  return { ...answer, document };
}

export const listTarvik2AnalysisModels = (options) => requestTarvik2Host('tarvik2:list-analysis-models', {}, options);
export const runTarvik2CadWallAnalysis = (model, options) => requestTarvik2Host('tarvik2:cad-wall-analysis', { model }, options);
export const saveTarvik2Capture = (capture, options) => requestTarvik2Host('tarvik2:save-capture', { capture }, options);
export const startTarvik2RoamVideo = (payload, options) => requestTarvik2Host('tarvik2:video-start', payload, options);
export const appendTarvik2RoamVideoChunk = (payload, options) => requestTarvik2Host('tarvik2:video-chunk', payload, options);
export const finishTarvik2RoamVideo = (payload, options) => requestTarvik2Host('tarvik2:video-finish', payload, options);
export const cancelTarvik2RoamVideo = (sessionId, options) => requestTarvik2Host('tarvik2:video-cancel', { sessionId }, options);
