// Image upload: a plain picture becomes a guide image on the level, a 360° picture the scene's
// panorama backdrop. The checks and records here are pure; the panel does the storing.
export const IMAGE_ACCEPT = 'image/jpeg,image/png,image/webp';
export const MAX_IMAGE_BYTES = 209715200;
export const IMAGE_TEXTS = {
  notImage: '请选择 JPG、PNG 或 WebP 图片。',
  tooLarge: '图片不能超过 200 MB。',
  panoramaFailed: '全景图上传失败。',
  modelFailed: '普通图片上传失败。',
  noLevel: '请先选择一个楼层后再上传普通图片。',
};
const IMAGE_TYPES = new Set(IMAGE_ACCEPT.split(','));
const IMAGE_NAME = /\.(jpe?g|png|webp)$/i;

/** Why a chosen file cannot be uploaded, or null. The type is checked before the size. */
export function imageFileProblem(file) {
  if (!file) return IMAGE_TEXTS.notImage;
  const typed = file.type ? IMAGE_TYPES.has(String(file.type).toLowerCase()) : IMAGE_NAME.test(String(file.name ?? ''));
  if (!typed) return IMAGE_TEXTS.notImage;
  if (!(file.size <= MAX_IMAGE_BYTES)) return IMAGE_TEXTS.tooLarge;
  return null;
}

// The panorama record follows the view's own rules, so an upload and a restored session agree.
export { DEFAULT_PANORAMA as PANORAMA_DEFAULTS, normalisePanorama as normalizePanorama } from '../view/view-normalise.js';

export const GUIDE_RANGES = { height: [0, 20], scale: [0.2, 5], opacity: [0, 100] };
export const GUIDE_DEFAULTS = { height: 1, scale: 1, opacity: 70 };
const clampTo = ([min, max], n, fallback) => (Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : fallback);

/** The fields of the guide node an uploaded picture makes. */
export function imageGuideFields({ fileName, url, height, scale, opacity }) {
  const name = String(fileName ?? '').replace(/\.[^./\\]*$/, '').trim() || 'Guide image';
  return {
    type: 'guide', name, url,
    position: [0, clampTo(GUIDE_RANGES.height, height, GUIDE_DEFAULTS.height), 0],
    scale: clampTo(GUIDE_RANGES.scale, scale, GUIDE_DEFAULTS.scale),
    opacity: clampTo(GUIDE_RANGES.opacity, opacity, GUIDE_DEFAULTS.opacity),
    metadata: { displayMode: 'image-model' },
  };
}
