// The workspace's one way to the desktop: requests posted to the main document and answered
// there. A reply counts only from the parent window at our own origin (the workspace is a
// same-origin frame), and only while the sign-in the workspace was loaded under is still the one
// in the main document's session record: a reply must never reach a workspace of another user.
import { anyHostReply, createHostChannel as createToolHostChannel } from '../../../toolkit/host-channel.js';
import { normalizeCreateRequest, textModelAlias, normalizeTextModelList } from '../shell/models.js';

export const SESSION_KEY = 'corvane.client.session';
export const SIGNED_OUT = 'SESSION_CANCELLED: 请重新登录';
export const SESSION_CHANGED = 'SESSION_CANCELLED: 登录会话已更换';
export const DEFAULT_LIMIT_MS = 60000;

// The sign-in a document belongs to, or "" when there is none.
export function sessionFingerprint(storage = globalThis.localStorage) {
  try {
    const record = JSON.parse(storage.getItem(SESSION_KEY) || 'null');
    if (!record || typeof record !== 'object' || !record.sessionId) return '';
    return JSON.stringify([record.userId, record.sessionId, record.sessionGeneration]);
  } catch {
    return '';
  }
}

export function isSignedIn(storage = globalThis.localStorage) {
  return sessionFingerprint(storage) !== '';
}

/**
 * One channel per document. `win` is the workspace window; `reload` is called when the sign-in
 * changes under it (the workspace then starts afresh).
 */
export function createHostChannel({ win = window, timers = win, storage = win.localStorage, reload, randomUUID } = {}) {
  const channel = createToolHostChannel({
    win, timers, isReply: anyHostReply, failedMessage: '生成历史素材读取失败',
    ...(randomUUID ? { newRequestId: randomUUID } : {}),
    signIn: {
      fingerprint: () => sessionFingerprint(storage), key: SESSION_KEY, signedOutMessage: SIGNED_OUT, changedMessage: SESSION_CHANGED,
      onChange: () => (reload ?? (() => win.location.reload()))(),
    },
  });
  return {
    request: (type, payload = {}, timeoutMessage = '', limitMs = DEFAULT_LIMIT_MS) =>
      channel.request(type, payload, { timeoutMs: limitMs, timeoutMessage: timeoutMessage || '请求超时' }),
    fingerprint: channel.fingerprint,
    pendingCount: channel.pendingCount,
    announceReady: () => channel.post({ type: 'video-master:ready' }),
    // Pushes from the main document that are not replies (the output folder).
    onPush(type, handler) {
      const listener = (event) => {
        if (!channel.isHostMessage(event) || event.data?.type !== type || event.data.requestId) return;
        handler(event.data.payload);
      };
      win.addEventListener('message', listener);
      return () => win.removeEventListener('message', listener);
    },
    dispose: channel.dispose,
  };
}

let shared = null;
export function hostChannel() {
  shared ??= createHostChannel();
  return shared;
}

const CREATE_TYPES = new Set(['video-master:create-h3-task', 'video-master:create-grok-task', 'video-master:create-divevezu-task']);

// Create requests carry the model as the gateway names it; a name that cannot be sent fails here.
function outgoing(type, payload) {
  if (CREATE_TYPES.has(type)) return normalizeCreateRequest(payload);
  if (type === 'video-master:analyze-prompt') return { ...payload, analysisModel: textModelAlias(payload?.analysisModel) };
  return payload;
}

export async function videoMasterHostRequest(type, payload, timeoutMessage, limitMs) {
  const channel = hostChannel();
  if (!channel.fingerprint || sessionFingerprint() !== channel.fingerprint) throw new Error(SIGNED_OUT);
  const answer = await channel.request(type, outgoing(type, payload), timeoutMessage, limitMs);
  if (type !== 'video-master:list-analysis-models') return answer;
  const models = normalizeTextModelList(answer?.models);
  const selected = textModelAlias(answer?.selectedModel);
  return { models, selectedModel: models.includes(selected) ? selected : models[0] ?? '' };
}

// [request type, time limit in ms (0: none), timeout message]
const S = 1000;
export const REQUESTS = Object.freeze({
  resolveHistoryMedia: ['video-master:resolve-history-media', 12 * S, '生成历史素材读取超时，请重新拖入'],
  outputContext: ['video-master:get-output-context', 60 * S, '读取生成历史保存路径超时'],
  localTasks: ['video-master:local-tasks', 240 * S, '本地视频任务操作超时，请勿重复提交'],
  uploadReference: ['video-master:upload-reference', 240 * S, '参考素材中转超时'],
  analysisModels: ['video-master:list-analysis-models', 12 * S, '读取智能分析模型超时'],
  videoModels: ['video-master:list-video-models', 12 * S, '读取视频模型超时'],
  h3Models: ['video-master:list-h3-models', 12 * S, '读取 H3 视频模型超时'],
  createH3: ['video-master:create-h3-task', 120 * S, 'H3 视频任务创建超时，请先查看任务中心，避免重复提交'],
  getH3: ['video-master:get-h3-task', 0, 'H3 视频任务查询失败'],
  createDivevezu: ['video-master:create-divevezu-task', 90 * S, 'divevezu 视频任务创建超时，请先查看任务列表，避免重复提交'],
  getDivevezu: ['video-master:get-divevezu-task', 0, 'divevezu 视频任务查询失败'],
  openVideoPath: ['video-master:open-divevezu-video-path', 12 * S, '打开本地视频失败'],
  loadCredentials: ['video-master:load-credentials', 60 * S, '读取 rirodiro 配置超时'],
  getArkTask: ['video-master:get-task', 0, '视频任务查询失败'],
  analyzePrompt: ['video-master:analyze-prompt', 330 * S, '智能提示词生成超时，请稍后重试'],
});

// The named requests of the route workspaces.
export function host(name, payload = {}) {
  const [type, limit, message] = REQUESTS[name];
  return videoMasterHostRequest(type, payload, message, limit);
}
