// How the workspace reacts to a failed generation: the code at the very head of the error text
// decides. DOM-free so the tables can be checked under node.

export const GENERATION_FAILURE_CODES = Object.freeze([
  'GENERATION_RETRYABLE',
  'GENERATION_FATAL',
  'GENERATION_UNKNOWN',
  'RESULT_RECEIVE_FAILED',
  'LOCAL_SAVE_FAILED',
]);

export const MAX_CONCURRENT_GENERATION_TASKS = 1;
export const MAX_AUTO_GENERATION_RETRIES = 2;
export const GENERATION_RETRY_DELAYS_MS = Object.freeze([3000, 10000]);
export const DEFAULT_GENERATION_ERROR = '生成图片失败，请重试。';
const MESSAGE_LIMIT = 500;

const GATEWAY_PRODUCT = /new[ _-]?api/gi;

export function filterGatewayName(text) {
  return String(text ?? '').replace(GATEWAY_PRODUCT, '模型服务');
}

function rawText(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) return error.message;
  if (error === undefined || error === null) return '';
  return String(typeof error === 'object' && 'message' in error ? error.message ?? '' : error);
}

export function generationFailurePolicy(error) {
  const raw = rawText(error).trim() || DEFAULT_GENERATION_ERROR;
  const head = GENERATION_FAILURE_CODES.find((code) => raw.startsWith(`${code}:`));
  const code = head || 'GENERATION_FATAL';
  const rest = head ? raw.slice(head.length + 1).trim() : raw;
  const message = [...(rest || DEFAULT_GENERATION_ERROR)].slice(0, MESSAGE_LIMIT).join('');
  return {
    code,
    message,
    retryable: code === 'GENERATION_RETRYABLE',
    unknown: code === 'GENERATION_UNKNOWN',
    receiveFailed: code === 'RESULT_RECEIVE_FAILED',
    localSaveFailed: code === 'LOCAL_SAVE_FAILED',
  };
}

const STATUS_IN_TEXT = /\bstatus(?:\s*=\s*|\s+code\s*[:=]\s*|\s+)([45]\d{2})(?!\d)/i;
const JSON_CODE = /"code"\s*:\s*"([A-Za-z0-9_.-]+)"/;

export function generationErrorCode(error) {
  for (const key of ['status', 'statusCode']) {
    const value = error && typeof error === 'object' ? error[key] : undefined;
    if (typeof value === 'number' && value >= 400 && value <= 599) return String(value);
  }
  const text = rawText(error);
  const status = text.match(STATUS_IN_TEXT);
  if (status) return status[1];
  if (/too many requests|rate limit/i.test(text)) return '429';
  const json = text.match(JSON_CODE);
  if (json) return json[1].toUpperCase();
  const named = GENERATION_FAILURE_CODES.find((code) => new RegExp(`(^|[^A-Za-z0-9_])${code}([^A-Za-z0-9_]|$)`).test(text));
  if (named) return named;
  if (/timeout|timed out/i.test(text) || text.includes('超时')) return 'TIMEOUT';
  if (/failed to fetch|fetch failed|network/i.test(text) || /连接.*(失败|中断)/.test(text)) return 'NETWORK_ERROR';
  return 'GENERATION_ERROR';
}

export function generationErrorDisplay(error, { retrying = false, unknown = false } = {}) {
  const prefix = unknown ? '生成结果待确认' : retrying ? '生成失败，正在重试' : '生成失败';
  return `${prefix}（错误代码：${generationErrorCode(error)}）`;
}

export function generationTaskErrorMessage(error) {
  return filterGatewayName(generationFailurePolicy(error).message);
}

// The wait before automatic retry number `retryCount` (1-based).
export function generationRetryDelay(retryCount) {
  return retryCount <= 1 ? GENERATION_RETRY_DELAYS_MS[0] : GENERATION_RETRY_DELAYS_MS[1];
}

export function removeFailedGenerationTask(tasks, taskId) {
  const list = Array.isArray(tasks) ? tasks : [];
  const task = list.find((entry) => entry?.id === taskId);
  if (!task || task.status !== 'failed') return list;
  return list.filter((entry) => entry !== task);
}

// The newest queued task that has its request; tasks are kept newest first.
export function nextRunnableGenerationTask(tasks) {
  return (tasks ?? []).find((task) => task?.status === 'queued' && task.request) ?? null;
}
