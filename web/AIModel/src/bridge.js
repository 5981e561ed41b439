// The tool's channel to the main document: every desktop operation is a request posted to the
// parent window; only the parent's messages at our own origin count.
export const NOT_FRAMED_MESSAGE = '该操作需要在桌面客户端的AI建模页面中执行';
export const HOST_FAILED_MESSAGE = '宿主操作失败';
export const HOST_TIMEOUT_MESSAGE = '宿主操作超时，请重试';

const TIMEOUTS_MS = {
  'tarvik:save-project': 30_000,
  'tarvik:pick-glb-export-path': 30_000,
  'tarvik:ai-correct-structure': 120_000,
  'tarvik:material-render': 180_000,
};
export const DEFAULT_TIMEOUT_MS = 130_000;
export const timeoutFor = (type) => TIMEOUTS_MS[type] ?? DEFAULT_TIMEOUT_MS;

export function isFramed(win = window) {
  try {
    return win.parent !== win;
  } catch {
    return true;
  }
}

export const isHostMessage = (event, win = window) => isFramed(win) && event.source === win.parent && event.origin === win.location.origin;

export function createTarvikHost({ win = window, timers = win, randomUUID = () => win.crypto.randomUUID() } = {}) {
  const pending = new Map();
  const listeners = { context: [], visibility: [] };
  const onMessage = (event) => {
    if (!isHostMessage(event, win)) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || typeof data.type !== 'string') return;
    if (data.type === 'host:context') {
      for (const fn of listeners.context) fn(data.payload ?? {});
      return;
    }
    if (data.type === 'host:tarvik-visibility') {
      if (typeof data.payload?.visible === 'boolean') for (const fn of listeners.visibility) fn(data.payload.visible);
      return;
    }
    const entry = pending.get(data.requestId);
    if (!entry) return;
    if (data.type === `${entry.type}:result`) {
      entry.finish();
      entry.resolve(data.payload);
    } else if (data.type === 'host:error') {
      entry.finish();
      const message = data.payload?.message;
      entry.reject(new Error(typeof message === 'string' && message ? message : HOST_FAILED_MESSAGE));
    }
  };
  win.addEventListener('message', onMessage);

  function request(type, payload = {}) {
    if (!isFramed(win)) return Promise.reject(new Error(NOT_FRAMED_MESSAGE));
    const requestId = randomUUID();
    return new Promise((resolve, reject) => {
      // A late reply finds no entry and is dropped.
      const timer = timers.setTimeout(() => {
        pending.delete(requestId);
        reject(new Error(HOST_TIMEOUT_MESSAGE));
      }, timeoutFor(type));
      const finish = () => {
        timers.clearTimeout(timer);
        pending.delete(requestId);
      };
      pending.set(requestId, { type, resolve, reject, finish });
      win.parent.postMessage({ type, requestId, payload }, win.location.origin);
    });
  }

  return {
    framed: isFramed(win),
    request,
    ready() {
      if (isFramed(win)) win.parent.postMessage({ type: 'tarvik:ready' }, win.location.origin);
    },
    onContext: (fn) => listeners.context.push(fn),
    onVisibility: (fn) => listeners.visibility.push(fn),
    dispose: () => win.removeEventListener('message', onMessage),
  };
}
