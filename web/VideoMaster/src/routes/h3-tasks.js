// The H3 workspace's rules apart from its screen: modes, the mode check, the send order with
// the index image, roles, and how a query answer changes a snapshot.
import { failureText } from '../shell/models.js';
import { hasImageMention } from '../smart/planner.js';

export const H3_MODEL = 'MiniMax-H3';
export const INDEX_NAME = 'H3_REFERENCE_INDEX.png';
const ALL_RATIOS = ['16:9', '9:16', '1:1', '4:3', '3:4', '21:9', 'adaptive'];

export const H3_MODES = Object.freeze([
  { id: 'text', label: '文生视频', ratios: ALL_RATIOS.filter((r) => r !== 'adaptive') },
  { id: 'first_frame', label: '首帧', ratios: ['adaptive'] },
  { id: 'last_frame', label: '尾帧', ratios: ['adaptive'] },
  { id: 'first_last', label: '首尾帧', ratios: ['adaptive'] },
  { id: 'reference', label: '多参考图', ratios: ALL_RATIOS },
]);

export const modeOf = (id) => H3_MODES.find((m) => m.id === id) ?? H3_MODES[0];

export function ratioAfterModeChange(mode, ratio) {
  const { ratios } = modeOf(mode);
  return ratios.includes(ratio) ? ratio : ratios[0];
}

export function h3ReferenceOptions(mode) {
  const MIB = 1024 * 1024;
  const frames = { first_frame: 1, last_frame: 1, first_last: 2 };
  return {
    extensions: ['jpg', 'jpeg', 'png', 'webp', 'heic', 'heif', 'mp4', 'mov', 'wav', 'mp3'],
    sizeLimits: { image: 30 * MIB, video: 50 * MIB, audio: 15 * MIB },
    imageOnly: mode in frames,
    maxImages: frames[mode] ?? 8,
  };
}

export function h3ModeRefusal(mode, assets, prompt) {
  const images = assets.filter((a) => a.kind === 'image');
  if (mode === 'text' && assets.length) return '文生视频模式不需要参考素材，请切换到首帧或多参考图模式';
  if ((mode === 'first_frame' || mode === 'last_frame') && !(assets.length === 1 && images.length === 1)) {
    return mode === 'first_frame' ? '首帧模式需要且只能上传1张图片' : '尾帧模式需要且只能上传1张图片';
  }
  if (mode === 'first_last' && !(assets.length === 2 && images.length === 2)) return '首尾帧模式需要上传2张图片';
  if (mode === 'reference') {
    if (!assets.length) return '多参考图模式至少需要1个参考素材';
    if (images.length > 8) return '多参考图模式最多8张原始图片，另加1张索引图';
    if (images.length < 3 && hasImageMention(prompt)) return '1-2张图片不会上传索引图，请不要使用@图片编号';
  }
  return '';
}

export const needsIndexImage = (mode, assets) => mode === 'reference' && assets.filter((a) => a.kind === 'image').length >= 3;

// Send order: with an index image it goes first, then the images, then the rest.
export function h3SendOrder(mode, assets, indexAsset = null) {
  const images = assets.filter((a) => a.kind === 'image');
  const others = assets.filter((a) => a.kind !== 'image');
  if (indexAsset) return [indexAsset, ...images, ...others];
  if (mode === 'reference') return [...images, ...others];
  return assets;
}

export function h3Role(mode, asset, position, indexAsset) {
  if (mode === 'first_frame' || mode === 'last_frame') return mode;
  if (mode === 'first_last') return position === 0 ? 'first_frame' : 'last_frame';
  if (indexAsset && asset === indexAsset) return 'reference_index';
  return `reference_${asset.kind}`;
}

export function applyH3Answer(task, answer = {}) {
  const raw = String(answer.status ?? '').toLowerCase();
  const status = ['succeeded', 'success', 'completed'].includes(raw) ? 'success'
    : ['failed', 'cancelled', 'canceled'].includes(raw) ? 'failed'
      : ['running', 'processing', 'in_progress'].includes(raw) ? 'running' : 'queued';
  const next = { ...task, status, error: answer.error ? failureText(answer.error) : '' };
  if (answer.videoUrl) next.videoUrl = answer.videoUrl;
  if (answer.localFilePath) next.localFilePath = answer.localFilePath;
  return next;
}

export const h3TasksToPoll = (tasks) => tasks.filter((t) => t.taskId && ['queued', 'running', 'retrying'].includes(t.status));

export function loadedH3Tasks(list) {
  return (Array.isArray(list) ? list : []).filter((t) => t && t.taskId && t.provider === 'h3');
}
