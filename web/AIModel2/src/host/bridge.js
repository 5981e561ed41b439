// The editor's side of its channel to the main document: every desktop operation is a request
// posted to the parent window and answered there. Only messages from the parent window at the
// host's origin count; everything else is ignored.
import {
  createHostChannel, hostOrigin, isFramed, isHostMessage, PARENT_ORIGIN, postToHost as postMessageToHost,
} from '../../../toolkit/host-channel.js';

export const NOT_FRAMED_MESSAGE = '此功能需要从桌面客户端打开 AI建模2';
export const HOST_FAILED_MESSAGE = '桌面端操作失败';
export const HOST_TIMEOUT_MESSAGE = '桌面端服务响应超时';
export const REQUEST_TIMEOUT_MS = 130000;
export const READY_DELAYS_MS = [0, 100, 500, 1500, 3000];

export const hasTarvik2Host = (win = window) => isFramed(win);

// The parent's origin when readable, else the referrer's, else our own.
export const tarvik2HostOrigin = (win = window) => hostOrigin(PARENT_ORIGIN, win);

export const isTarvik2HostMessage = (event, win = window) => isHostMessage(event, win, PARENT_ORIGIN);

const postToHost = (message, win) => postMessageToHost(message, win, { origin: PARENT_ORIGIN });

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
  return createHostChannel({ win, timers, origin: PARENT_ORIGIN, newRequestId: randomUUID, notFramedMessage: NOT_FRAMED_MESSAGE })
    .request(type, payload, { timeoutMs, timeoutMessage, failedMessage, transfer });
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
