// Model names, failure wording and storage helpers shared by the route workspaces. Model names
// follow the main document's alias tables, so a model picked in the settings is sent the same
// way from here.
import { originalTextModelName, originalVideoModelName } from '../../../shared/models/model-routing.js';
import { isSupportedTextModel } from '../../../shared/models/model-capabilities.js';

const text = (value) => (value == null ? '' : String(value).trim());

export const textModelAlias = (name) => originalTextModelName(text(name));

export function normalizeTextModelList(list) {
  const names = (Array.isArray(list) ? list : []).map(textModelAlias).filter((name) => name && isSupportedTextModel(name));
  return [...new Set(names)];
}

export const normalizedVideoModel = (name) => originalVideoModelName(text(name));

const ORIGINAL_ID = /^(?:(?:doubao-)?seedance-[a-z0-9.-]+|grok-imagine-video(?:-[a-z0-9.-]+)?|minimax-h3)$/i;

export function originalVideoModelId(name) {
  const id = normalizedVideoModel(name);
  if (!ORIGINAL_ID.test(id)) {
    throw new Error(`MODEL_ORIGINAL_ID_REQUIRED:模型“${text(name) || '未选择'}”尚未配置原始模型ID，请在模型设置中选择原始模型。`);
  }
  return id.toLowerCase() === 'minimax-h3' ? 'MiniMax-H3' : id;
}

const SUFFIXES = /(?:-(?:480p|720p|1080p|4k|\d+s))+$/i;

export function videoModelFamily(name) {
  let family = normalizedVideoModel(name).toLowerCase().replace(SUFFIXES, '');
  if (family.startsWith('seedance-')) family = `doubao-${family}`;
  return normalizedVideoModel(family).toLowerCase();
}

export const FAMILY_RESOLUTIONS = Object.freeze({
  'doubao-seedance-2.0': ['480p', '720p', '1080p', '4k'],
  'doubao-seedance-2.0-mini': ['480p', '720p'],
  'doubao-seedance-2.0-fast': ['480p', '720p'],
  'doubao-seedance-2.5': ['480p', '720p', '1080p'],
});

export function familyResolutions(name) {
  return FAMILY_RESOLUTIONS[videoModelFamily(name)] ?? ['480p', '720p', '1080p'];
}

// The model of a create request as the gateway names it: a Seedance family with its resolution.
export function normalizeCreateRequest(request) {
  const id = originalVideoModelId(request?.model);
  const family = videoModelFamily(id);
  const list = FAMILY_RESOLUTIONS[family];
  if (!list) return { ...request, model: id };
  const resolution = text(request.resolution).toLowerCase();
  if (!list.includes(resolution)) throw new Error(`MODEL_RESOLUTION_INVALID:当前视频模型只支持${list.join('、')}。`);
  return { ...request, model: `${family}-${resolution}` };
}

// --- failure wording --------------------------------------------------------------------------

function failureCode(error) {
  for (const value of [error?.status, error?.statusCode]) {
    const n = Number(value);
    if (Number.isInteger(n) && n >= 400 && n <= 599) return String(n);
  }
  const message = String(error?.message ?? error ?? '');
  const status = message.match(/status\s*(?:=|\s)\s*([45]\d\d)\b/i) ?? message.match(/status\s*code\s*[:=]\s*([45]\d\d)\b/i);
  if (status) return status[1];
  if (/too many requests|rate limit/i.test(message)) return '429';
  const code = message.match(/"code"\s*:\s*"([A-Za-z0-9_.-]+)"/);
  if (code) return code[1].toUpperCase();
  if (/timeout|timed out|超时/i.test(message)) return 'TIMEOUT';
  if (/failed to fetch|fetch failed|network|连接.*(?:失败|中断)/i.test(message)) return 'NETWORK_ERROR';
  return 'GENERATION_ERROR';
}

export function failureText(error, retrying = false) {
  const code = failureCode(error);
  return retrying ? `生成失败，正在重试（错误代码：${code}）` : `生成失败（错误代码：${code}）`;
}

export function isSessionError(error) {
  const message = String(error?.message ?? error ?? '');
  return /SESSION_(?:CANCELLED|EXPIRED|REVOKED|PROOF_INVALID)/.test(message)
    || /ACCOUNT_DISABLED|登录会话|重新登录/.test(message);
}

// --- storage ---------------------------------------------------------------------------------

export const STORAGE_PREFIX = 'corvane.video-master.';

export function storageRead(key, storage = globalThis.localStorage) {
  try {
    return storage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

export function storageWrite(key, value, storage = globalThis.localStorage) {
  try {
    if (value === '') storage.removeItem(key);
    else storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function listWrite(key, list, storage = globalThis.localStorage) {
  try {
    return storageWrite(key, JSON.stringify((Array.isArray(list) ? list : []).slice(0, 100)), storage);
  } catch {
    return false;
  }
}

export function readList(key, storage = globalThis.localStorage) {
  try {
    const list = JSON.parse(storageRead(key, storage) || '[]');
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export function scopedKey(prefix, storage = globalThis.localStorage) {
  try {
    const record = JSON.parse(storage.getItem('corvane.client.session') || 'null');
    if (!record || typeof record !== 'object') throw new Error('no record');
    return `${prefix}.${encodeURIComponent(JSON.stringify([record.serverUrl, record.userId]))}`;
  } catch {
    return `${prefix}.signed-out`;
  }
}

export function referenceKind(file) {
  const mime = String(file?.type ?? file?.mime ?? '').toLowerCase();
  const name = String(file?.name ?? '').toLowerCase();
  if (mime.startsWith('video/') || /\.(mp4|webm|mov)$/.test(name)) return 'video';
  if (mime.startsWith('audio/') || /\.(mp3|wav|ogg|flac|m4a)$/.test(name)) return 'audio';
  return 'image';
}
