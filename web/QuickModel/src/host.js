// The tool's side of its channel to the main document. The tool is a same-origin frame: only
// messages from the parent window at our own origin count, and every post goes to that origin.
import { createHostChannel, isFramed, isHostMessage, namedReply, postToHost } from '../../toolkit/host-channel.js';

const RENDER_REQUEST = 'quick-modeling:generate-model-render';
export const GENERATION_RESULT = 'host:quick-modeling-generation-result';
export const GENERATION_TIMEOUT_MS = 10 * 60 * 1000;

export { isFramed, isHostMessage, postToHost };

export const newRequestId = (now = Date.now(), random = Math.random) => `quick-modeling-${now}-${Math.floor(random() * 1e9).toString(16)}`;

// Host pushes: context and visibility.
export function listenToHost({ onContext, onVisibility, onMessage, win = window } = {}) {
  const handler = (event) => {
    if (!isHostMessage(event, win)) return;
    const data = event.data;
    if (!data || typeof data !== 'object') return;
    if (data.type === 'host:quick-modeling-context' && data.payload && typeof data.payload === 'object') onContext?.(data.payload);
    else if (data.type === 'host:quick-modeling-visibility' && typeof data.payload?.visible === 'boolean') onVisibility?.(data.payload.visible);
    else onMessage?.(data);
  };
  win.addEventListener('message', handler);
  return () => win.removeEventListener('message', handler);
}

/**
 * Sends one render request and settles with its answer: the result message resolves with its
 * payload, "host:error" rejects with its message; answers of other requests are ignored. The
 * wait ends after ten minutes.
 */
export function requestRender(payload, { win = window, timers = win, requestId = newRequestId() } = {}) {
  return createHostChannel({
    win, timers, isReply: namedReply({ [RENDER_REQUEST]: GENERATION_RESULT }), timeoutMs: GENERATION_TIMEOUT_MS,
    timeoutMessage: '3D塑膜渲染超时，请稍后重试。', failedMessage: '3D塑膜渲染失败。', readAnswer: (answer) => answer ?? {},
  }).request(RENDER_REQUEST, payload, { requestId });
}
