// The viewpoint tool's channel to the main document: only the parent window at our own origin
// is the host. A request waits for its own named reply or "host:error"; the tool sets no time
// limit (the host's generation has its own).
import { createHostChannel, isFramed, isHostMessage, namedReply, postToHost } from '../../toolkit/host-channel.js';

export const REPLY_TYPES = Object.freeze({
  'viewpoint:resolve-history-image': 'host:viewpoint-source-result',
  'viewpoint:analyze-space': 'host:viewpoint-analysis-result',
  'viewpoint:generate': 'host:viewpoint-generation-result',
});

export { isFramed, isHostMessage, postToHost };

export function listenToHost({ onContext, win = window } = {}) {
  const handler = (event) => {
    if (!isHostMessage(event, win)) return;
    if (event.data?.type === 'host:viewpoint-context' && event.data.payload && typeof event.data.payload === 'object') onContext?.(event.data.payload);
  };
  win.addEventListener('message', handler);
  return () => win.removeEventListener('message', handler);
}

export function requestHost(type, payload, { win = window, requestId = win.crypto.randomUUID() } = {}) {
  return createHostChannel({ win, isReply: namedReply(REPLY_TYPES), failedMessage: '操作失败', readAnswer: (answer) => answer ?? {} })
    .request(type, payload, { requestId });
}

// A dropped history picture: its path only from our own drag type, never from plain text.
export const HISTORY_DRAG_TYPE = 'application/x-corvane-history-image';
export function historyDropPayload(dataTransfer) {
  let raw = '';
  try {
    raw = dataTransfer?.getData(HISTORY_DRAG_TYPE) || '';
  } catch {
    raw = '';
  }
  if (!raw) return undefined;
  try {
    const data = JSON.parse(raw);
    const filePath = typeof data?.filePath === 'string' ? data.filePath.trim() : '';
    if (!filePath) return undefined;
    return { filePath, fileName: typeof data.fileName === 'string' && data.fileName.trim() ? data.fileName.trim() : '顶视图.png' };
  } catch {
    return undefined;
  }
}
