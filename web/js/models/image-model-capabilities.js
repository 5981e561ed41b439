// What each image model offers (ratios, resolutions), the sizes sent to providers and the
// geometry used to fit reference images to a ratio.
import { originalImageModelName, originalImageModelProvider, stripImageResolutionSuffix } from '../../shared/models/model-routing.js';

export const IMAGE_ASPECT_RATIOS = Object.freeze(['1:1', '4:5', '5:4', '4:3', '3:4', '16:9', '9:16', '3:2', '2:3', '21:9', '9:21']);
export const GROK_IMAGE_ASPECT_RATIOS = Object.freeze([
  '1:1', '3:4', '4:3', '9:16', '16:9', '2:3', '3:2', '9:19.5', '19.5:9', '9:20', '20:9', '1:2', '2:1', 'auto',
]);
export const DEFAULT_IMAGE_RESOLUTIONS = Object.freeze(['2k', '4k']);
export const SEEDREAM_MAX_REFERENCE_IMAGES = 10;
export const SEEDREAM_5_PRO_MODEL = 'doubao-seedream-5-0-pro-260628';
export const SEEDREAM_5_LITE_MODEL = 'doubao-seedream-5-0-260128';

export const RESOLUTION_LABELS = Object.freeze({ '2k': '2K 高清', '3k': '3K 超清', '4k': '4K 超清' });
export const ASPECT_RATIO_LABELS = Object.freeze({
  '1:1': '1:1 方图', '4:5': '4:5 竖版', '5:4': '5:4 横版', '4:3': '4:3 标准', '3:4': '3:4 竖版',
  '16:9': '16:9 横图', '9:16': '9:16 竖图', '3:2': '3:2 横图', '2:3': '2:3 竖图', '21:9': '21:9 超宽',
  '9:21': '9:21 超长竖版', '19.5:9': '19.5:9 超宽', '9:19.5': '9:19.5 超长竖版', '20:9': '20:9 超宽',
  '9:20': '9:20 超长竖版', '2:1': '2:1 横图', '1:2': '1:2 竖图', auto: '自动（单图跟随原图）',
});

const SEEDREAM_PRO = Object.freeze({ resolutions: Object.freeze(['2k']), aspectRatios: IMAGE_ASPECT_RATIOS, maxReferenceImages: SEEDREAM_MAX_REFERENCE_IMAGES });
const SEEDREAM_5 = Object.freeze({ resolutions: Object.freeze(['2k', '3k', '4k']), aspectRatios: IMAGE_ASPECT_RATIOS, maxReferenceImages: SEEDREAM_MAX_REFERENCE_IMAGES });
const SEEDREAM_OTHER = SEEDREAM_PRO;

function lowerName(model) {
  return stripImageResolutionSuffix(model).toLowerCase();
}

export function seedreamModelCapability(model) {
  const name = lowerName(model);
  if (name === 'seedream-5-0-pro' || name === 'seedream-5.0-pro' || /^doubao-seedream-5-0-pro-\d{6}$/.test(name)) return SEEDREAM_PRO;
  if (name === 'seedream-5-0' || name === 'seedream-5.0' || /^doubao-seedream-5-0-\d{6}$/.test(name)) return SEEDREAM_5;
  if (name.startsWith('seedream-')) return SEEDREAM_OTHER;
  return null;
}

export function isSeedreamModel(model) {
  return seedreamModelCapability(model) !== null;
}

export function isGrokImageModel(model) {
  const name = String(model ?? '').trim();
  if (name.startsWith('Ormvel渲染模型') || name.startsWith('Zephra渲染')) return true;
  const lower = name.toLowerCase();
  return (lower === 'grok-imagine' || lower.startsWith('grok-imagine-')) && !lower.startsWith('grok-imagine-video');
}

export function isOpenAIImageModel(model) {
  const name = String(model ?? '').trim();
  return originalImageModelProvider(originalImageModelName(name)) === 'openai' || name.startsWith('ZephraG') || name.includes('海报模型');
}

export function isGeminiImageModel(model) {
  const name = String(model ?? '').trim();
  return originalImageModelProvider(originalImageModelName(name)) === 'google' || name.startsWith('ZephraV') || name.includes('全能模型');
}

// The workspace's provider for a picked name; the first match wins.
export function imageModelProvider(model) {
  if (isGrokImageModel(model)) return 'grok';
  if (isSeedreamModel(model)) return 'seedream';
  if (isOpenAIImageModel(model)) return 'openai';
  if (isGeminiImageModel(model)) return 'google';
  return 'auto';
}

export function isSupportedImageModel(model) {
  const name = String(model ?? '').trim();
  if (!name) return false;
  return name.startsWith('图片模型-') || name.startsWith('Zephra')
    || originalImageModelProvider(originalImageModelName(name)) !== 'auto'
    || isSeedreamModel(name) || isGrokImageModel(name);
}

export function grokImageEndpointType(referenceCount) {
  return Number(referenceCount) > 0 ? 'image-edits' : 'image-generation';
}

export function grokImageOutputCount(referenceCount, requested) {
  if (Number(referenceCount) > 0) return 1;
  const count = Math.trunc(Number(requested));
  return Number.isFinite(count) ? Math.min(4, Math.max(1, count)) : 1;
}

export function imageModelResolutions(model) {
  if (isGrokImageModel(model)) return ['2k'];
  const seedream = seedreamModelCapability(model);
  return [...(seedream ? seedream.resolutions : DEFAULT_IMAGE_RESOLUTIONS)];
}

export function imageModelAspectRatios(model) {
  return [...(isGrokImageModel(model) ? GROK_IMAGE_ASPECT_RATIOS : IMAGE_ASPECT_RATIOS)];
}

function normalizeAmong(options, value, fallback) {
  const wanted = String(value ?? '').trim();
  if (options.includes(wanted)) return wanted;
  if (options.includes(fallback)) return fallback;
  return options[0] ?? '';
}

export function normalizeImageModelAspectRatio(model, ratio, fallback = '1:1') {
  return normalizeAmong(imageModelAspectRatios(model), ratio, fallback);
}

export function normalizeImageModelResolution(model, resolution, fallback = '2k') {
  return normalizeAmong(imageModelResolutions(model), String(resolution ?? '').trim().toLowerCase(), fallback);
}

// "a:b" with decimal numbers, else NaN.
export function parseAspectRatio(ratio) {
  const match = /^\s*(\d+(?:\.\d+)?)\s*:\s*(\d+(?:\.\d+)?)\s*$/.exec(String(ratio ?? ''));
  if (!match) return NaN;
  const value = Number(match[1]) / Number(match[2]);
  return Number.isFinite(value) && value > 0 ? value : NaN;
}

function validSize(width, height) {
  const w = Number(width);
  const h = Number(height);
  return Number.isFinite(w) && Number.isFinite(h) && w > 0 && h > 0 ? w / h : NaN;
}

// Nearest ratio on a log scale, so 2:1 and 1:2 are equally far from 1:1.
export function closestImageModelAspectRatio(model, width, height, fallback = '1:1') {
  const source = validSize(width, height);
  if (!Number.isFinite(source)) return normalizeImageModelAspectRatio(model, fallback, '1:1');
  let best = '';
  let bestDistance = Infinity;
  for (const candidate of imageModelAspectRatios(model)) {
    if (candidate === 'auto') continue;
    const distance = Math.abs(Math.log(parseAspectRatio(candidate) / source));
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

export function imageContainLayoutForAspectRatio(width, height, ratio, maxEdge) {
  const sourceWidth = Math.max(1, Math.round(Number(width) || 0));
  const sourceHeight = Math.max(1, Math.round(Number(height) || 0));
  const target = ratio === 'auto' ? NaN : parseAspectRatio(ratio);
  const unchanged = {
    canvasWidth: sourceWidth, canvasHeight: sourceHeight,
    drawWidth: sourceWidth, drawHeight: sourceHeight, offsetX: 0, offsetY: 0,
  };
  if (!Number.isFinite(target)) return unchanged;
  const sourceRatio = sourceWidth / sourceHeight;
  if (Math.abs(Math.log(sourceRatio / target)) < 0.001) return unchanged;
  let rawWidth = sourceWidth;
  let rawHeight = sourceHeight;
  if (sourceRatio > target) rawHeight = sourceWidth / target;
  else rawWidth = sourceHeight * target;
  const edge = Math.max(512, Number(maxEdge) || 2048);
  const scale = Math.min(1, edge / Math.max(rawWidth, rawHeight));
  const canvasWidth = Math.max(1, Math.round(rawWidth * scale));
  const canvasHeight = Math.max(1, Math.round(rawHeight * scale));
  const drawWidth = Math.max(1, Math.round(sourceWidth * scale));
  const drawHeight = Math.max(1, Math.round(sourceHeight * scale));
  return {
    canvasWidth, canvasHeight, drawWidth, drawHeight,
    offsetX: Math.max(0, Math.floor((canvasWidth - drawWidth) / 2)),
    offsetY: Math.max(0, Math.floor((canvasHeight - drawHeight) / 2)),
  };
}

const SEEDREAM_PIXELS = Object.freeze({ '1k': 1024 ** 2, '2k': 2048 ** 2, '3k': 3072 ** 2, '4k': 4096 ** 2 });

function roundTo8(value) {
  return Math.max(8, Math.round(value / 8) * 8);
}

export function seedreamImageSize(ratio, resolution) {
  const level = String(resolution ?? '').trim().toLowerCase();
  const pixels = Object.prototype.hasOwnProperty.call(SEEDREAM_PIXELS, level) ? SEEDREAM_PIXELS[level] : undefined;
  if (!pixels) throw new Error(`Seedream 不支持该分辨率：${resolution}`);
  const value = parseAspectRatio(ratio);
  if (!Number.isFinite(value)) throw new Error(`不支持的画面比例：${ratio}`);
  if (value < 1 / 16 || value > 16) throw new Error(`Seedream 画面比例超出范围：${ratio}`);
  const width = roundTo8(Math.sqrt(pixels * value));
  const height = roundTo8(Math.sqrt(pixels / value));
  const product = width * height;
  if (product < 1024 ** 2 * 0.98 || product > 4096 ** 2 * 1.02) {
    throw new Error(`Seedream 输出尺寸超出允许范围：${width}x${height}`);
  }
  return `${width}x${height}`;
}

const OPENAI_SIZES = Object.freeze({
  '1:1': ['1024x1024', '2048x2048', '2880x2880'],
  '4:5': ['1024x1280', '1600x2000', '2560x3200'],
  '5:4': ['1280x1024', '2000x1600', '3200x2560'],
  '3:4': ['768x1024', '1440x1920', '2448x3264'],
  '4:3': ['1024x768', '2048x1536', '3264x2448'],
  '2:3': ['1024x1536', '1344x2016', '2336x3504'],
  '3:2': ['1536x1024', '2016x1344', '3504x2336'],
  '9:16': ['720x1280', '1152x2048', '2160x3840'],
  '16:9': ['1280x720', '2048x1152', '3840x2160'],
  '21:9': ['1344x576', '2352x1008', '3696x1584'],
  '9:21': ['576x1344', '1008x2352', '1632x3808'],
});
const OPENAI_LEVELS = Object.freeze({ '1k': 0, '2k': 1, '4k': 2 });

export function openaiImageSize(ratio, resolution) {
  const row = Object.prototype.hasOwnProperty.call(OPENAI_SIZES, ratio) ? OPENAI_SIZES[ratio] : undefined;
  const level = String(resolution ?? '').trim().toLowerCase();
  const column = Object.prototype.hasOwnProperty.call(OPENAI_LEVELS, level) ? OPENAI_LEVELS[level] : undefined;
  return row && column !== undefined ? row[column] : '2048x1152';
}

function replaceOptions(select, values, labels, preferred) {
  const current = select.value;
  const doc = select.ownerDocument;
  select.replaceChildren(...values.map((value) => {
    const option = doc.createElement('option');
    option.value = value;
    option.textContent = labels[value] ?? value;
    return option;
  }));
  select.value = values.includes(current) ? current : values.includes(preferred) ? preferred : values[0] ?? '';
  return select.value;
}

export function replaceResolutionOptions(select, model, preferred = '2k') {
  return replaceOptions(select, imageModelResolutions(model), RESOLUTION_LABELS, preferred);
}

export function replaceAspectRatioOptions(select, model, preferred = '1:1') {
  return replaceOptions(select, imageModelAspectRatios(model), ASPECT_RATIO_LABELS, preferred);
}
