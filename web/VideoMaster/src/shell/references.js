// The rules of a workspace's reference list: which files may join it and how many of each kind.
import { referenceKind } from './models.js';

const MIB = 1024 * 1024;
export const DEFAULT_EXTENSIONS = Object.freeze(['jpg', 'jpeg', 'png', 'webp', 'bmp', 'gif', 'mp4', 'webm', 'mov', 'mp3', 'wav', 'ogg', 'flac', 'm4a']);
export const KIND_LIMITS = Object.freeze({ video: 3, audio: 3 });
export const TOTAL_LIMIT = 15;

export function referenceOptions(options = {}) {
  return {
    imageOnly: false,
    maxImages: 9,
    extensions: DEFAULT_EXTENSIONS,
    sizeLimits: { image: 50 * MIB, video: 50 * MIB, audio: 50 * MIB },
    ...options,
  };
}

export const referenceMaximum = (options) => (options.imageOnly ? options.maxImages : TOTAL_LIMIT);

const extensionOf = (name) => {
  const dot = String(name).lastIndexOf('.');
  return dot < 0 ? '' : String(name).slice(dot + 1).toLowerCase();
};

// Refusal of one more entry of `kind`, or "" when it may join.
export function countRefusal(assets, kind, options) {
  if (options.imageOnly && kind !== 'image') return '当前参考模式仅支持图片';
  if (assets.length >= referenceMaximum(options)) return `参考素材最多${referenceMaximum(options)}个`;
  const ofKind = assets.filter((a) => a.kind === kind).length;
  if (kind === 'image' && ofKind >= options.maxImages) return '图片参考已达到上限';
  if (kind === 'video' && ofKind >= KIND_LIMITS.video) return '视频参考已达到上限';
  if (kind === 'audio' && ofKind >= KIND_LIMITS.audio) return '音频参考已达到上限';
  return '';
}

export function fileRefusal(file, options) {
  const kind = referenceKind(file);
  if (!file.size) return `${file.name} 文件为空`;
  if (!options.extensions.includes(extensionOf(file.name))) return `不支持的文件：${file.name}`;
  if (options.imageOnly && kind !== 'image') return `当前参考模式不支持该文件：${file.name}`;
  const limit = options.sizeLimits[kind];
  if (limit && file.size > limit) return `${file.name} 超过${Math.round(limit / MIB)}MB限制`;
  return '';
}

/** Adds picked files: { assets, added, message }. `makeUrl` makes a preview of a file. */
export function addLocalFiles(assets, files, options, { makeUrl = (f) => URL.createObjectURL(f), uuid = () => crypto.randomUUID() } = {}) {
  const next = [...assets];
  let message = '';
  let added = 0;
  for (const file of files) {
    const refusal = fileRefusal(file, options) || countRefusal(next, referenceKind(file), options);
    if (refusal) {
      message = refusal;
      continue;
    }
    next.push({
      id: uuid(), kind: referenceKind(file), name: file.name, previewUrl: makeUrl(file), state: 'ready',
      size: file.size, source: 'local', file, relayProvider: 'pictshare', relayUrl: '',
    });
    added += 1;
  }
  if (added && !message) message = `已导入${added}个本地素材；任务提交时将通过原有 OSS 中转`;
  return { assets: next, added, message };
}

// Card labels count within a kind: 图片1, 视频1, 图片2 ...
export function referenceLabels(assets) {
  const counts = { image: 0, video: 0, audio: 0 };
  const words = { image: '图片', video: '视频', audio: '音频' };
  return assets.map((a) => `${words[a.kind] ?? '图片'}${(counts[a.kind] = (counts[a.kind] ?? 0) + 1)}`);
}

export function insertMention(prompt, label) {
  const text = String(prompt ?? '');
  return `${text}${text === '' || /\s$/.test(text) ? '' : ' '}@${label} `;
}

// A history item dragged out of the history panel, or null.
export function historyDragItem(dataTransfer) {
  const raw = dataTransfer.getData('application/x-corvane-history-image') || dataTransfer.getData('text/plain');
  if (!raw) return null;
  try {
    const item = JSON.parse(raw);
    if (!item || typeof item !== 'object' || !item.filePath) return null;
    const size = Number(item.size);
    return {
      filePath: String(item.filePath), fileName: String(item.fileName || '生成素材'), mime: String(item.mime || ''),
      kind: item.kind === 'video' ? 'video' : 'image', url: String(item.url || ''), size: Number.isFinite(size) ? size : 0,
    };
  } catch {
    return null;
  }
}
