// The tool's channel to the main document: every desktop operation is a request posted to the
// parent window; only the parent's messages at our own origin count.
import { createHostChannel, isFramed, isHostMessage } from '../../toolkit/host-channel.js';

export { isFramed, isHostMessage };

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

export function createTarvikHost({ win = window, timers = win, randomUUID = () => win.crypto.randomUUID() } = {}) {
  const channel = createHostChannel({
    win, timers, newRequestId: randomUUID, timeoutMs: timeoutFor,
    timeoutMessage: HOST_TIMEOUT_MESSAGE, failedMessage: HOST_FAILED_MESSAGE, notFramedMessage: NOT_FRAMED_MESSAGE,
  });
  const listeners = { context: [], visibility: [] };
  // The host's pushes: the tool's context and whether its mode is shown.
  const onPush = (event) => {
    if (!channel.isHostMessage(event)) return;
    const data = event.data;
    if (data?.type === 'host:context') for (const fn of listeners.context) fn(data.payload ?? {});
    else if (data?.type === 'host:tarvik-visibility' && typeof data.payload?.visible === 'boolean') for (const fn of listeners.visibility) fn(data.payload.visible);
  };
  win.addEventListener('message', onPush);

  return {
    framed: isFramed(win),
    request: (type, payload = {}) => channel.request(type, payload),
    ready: () => channel.post({ type: 'tarvik:ready' }),
    onContext: (fn) => listeners.context.push(fn),
    onVisibility: (fn) => listeners.visibility.push(fn),
    dispose() {
      channel.dispose();
      win.removeEventListener('message', onPush);
    },
  };
}
