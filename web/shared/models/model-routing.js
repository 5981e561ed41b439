// Maps the names a user can pick to the gateway's model ids and providers.
// Pure functions: the workspace, the retouch window and the embedded tools share them.

export const IMAGE_MODEL_ALIASES = Object.freeze({
  'Zephra渲染': 'grok-imagine-image',
  'Zephra渲染-PRO': 'grok-imagine-image-quality',
  'Zephra渲染-PMX': 'grok-imagine-image-2.0',
  'Ormvel渲染模型-标准版': 'grok-imagine-image',
  'Ormvel渲染模型-高级版': 'grok-imagine-image-quality',
  'ZephraG2快速': 'gpt-image-2',
  'ZephraG2稳定': 'gpt-image-2',
  'ZephraG2.5-flare快速': 'gpt-image-2.5-flare',
  'ZephraG2.5-flare稳定': 'gpt-image-2.5-flare',
  'ZephraG2.5-sunburst快速': 'gpt-image-2.5-sunburst',
  'ZephraG2.5-sunburst稳定': 'gpt-image-2.5-sunburst',
  'ZephraV3快速-PRO': 'gemini-3-pro-image-preview',
  'ZephraV3稳定-PRO': 'gemini-3-pro-image-preview',
});

export const VIDEO_MODEL_ALIASES = Object.freeze({
  'Vevozev-video-1.5': 'grok-imagine-video-1.5',
  'Vevozev-video-1.5-pro': 'grok-imagine-video-1.5-preview',
  '视频2.5': 'seedance-2.5',
  'Doruzurod2.5': 'seedance-2.5',
  'Doruzurod2.5-480p': 'seedance-2.5',
  'Doruzurod2.5-720p': 'seedance-2.5',
  'Doruzurod2.0-2.0-1080p': 'doubao-seedance-2.0',
  'Doruzurod2.0-mini-480p': 'seedance-2.0-mini-480p',
  'Doruzurod2.0-mini-720p': 'seedance-2.0-mini-720p',
  'Doruzurod2.0-fast-480p': 'seedance-2.0-fast-480p',
  'Doruzurod2.0-fast-720p': 'seedance-2.0-fast-720p',
  'Doruzurod2.0-480p': 'seedance-2.0-480p',
  'Doruzurod2.0-720p': 'seedance-2.0-720p',
});

export const TEXT_MODEL_ALIASES = Object.freeze({
  'Doravudi-推理快速5.5': 'gpt-5.5',
  'Doravudi-推理质量5.6': 'gpt-5.6',
});

// Video aliases are matched without regard to case.
const VIDEO_ALIASES_LOWER = new Map(
  Object.entries(VIDEO_MODEL_ALIASES).map(([alias, id]) => [alias.toLowerCase(), id]),
);

const own = (table, key) => (Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined);

function text(value) {
  return typeof value === 'string' ? value.trim() : value == null ? '' : String(value).trim();
}

export function stripImageResolutionSuffix(name) {
  return text(name).replace(/(?:-[1-4]k)+$/i, '');
}

export function originalImageModelName(name) {
  const stripped = stripImageResolutionSuffix(name);
  return own(IMAGE_MODEL_ALIASES, stripped) ?? stripped;
}

export function originalTextModelName(name) {
  const trimmed = text(name);
  return own(TEXT_MODEL_ALIASES, trimmed) ?? trimmed;
}

const DURATION_SUFFIX = /(?:-(?:5|10|15)s)+$/i;
// Dashed version spellings of the Seedance ids, with any resolution or duration suffixes behind.
const DASHED_SEEDANCE = /^(doubao-seedance-)2-(?:(0)(-mini|-fast)?|(5))((?:-\d+(?:p|k|s))*)$/i;

export function originalVideoModelName(name) {
  const trimmed = text(name);
  const suffix = (trimmed.match(DURATION_SUFFIX) || [''])[0];
  const base = suffix ? trimmed.slice(0, -suffix.length) : trimmed;
  let mapped = (VIDEO_ALIASES_LOWER.get(base.toLowerCase()) ?? base) + suffix;
  mapped = mapped.replace(DASHED_SEEDANCE, (_, head, zero, variant, five, rest) =>
    `${head}2.${zero ?? five}${variant ?? ''}${rest}`);
  if (mapped.toLowerCase() === 'minimax-h3') mapped = 'MiniMax-H3';
  return mapped;
}

export function originalImageModelProvider(name) {
  const id = stripImageResolutionSuffix(name);
  const lower = id.toLowerCase();
  if (/^gpt-image-[a-z0-9.-]+$/i.test(id) || lower === 'qwen-image-3.0-pro') return 'openai';
  if ((lower.startsWith('gemini-') && lower.includes('image')) || /^nano-banana-2\.1(?:-a)?$/i.test(id)) return 'google';
  if (/^grok-imagine(?:-(?!video).*)?$/i.test(id)) return 'grok';
  if (lower.startsWith('seedream-') || lower.startsWith('doubao-seedream-')) return 'seedream';
  return 'auto';
}

const LEVELS = new Set(['1K', '2K', '3K', '4K']);

// Resolves a picked image model and resolution to the provider and the id sent to the gateway.
export function resolveImageModel(model, resolution) {
  const picked = text(model);
  const gatewayId = originalImageModelName(picked);
  const provider = originalImageModelProvider(gatewayId);
  if (provider === 'auto') {
    throw new Error(`MODEL_ORIGINAL_ID_REQUIRED:模型“${picked || '未选择'}”尚未配置原始模型ID，请在模型设置中选择原始模型。`);
  }
  const level = (text(resolution) || '2k').toUpperCase();
  if (!LEVELS.has(level)) throw new Error('MODEL_RESOLUTION_INVALID:图片分辨率无效。');
  if ((provider === 'openai' || provider === 'google') && level === '3K') {
    throw new Error('MODEL_RESOLUTION_INVALID:当前图片模型不支持3K。');
  }
  if (provider === 'grok' && level !== '1K' && level !== '2K') {
    throw new Error('MODEL_RESOLUTION_INVALID:当前图片模型只支持1K或2K。');
  }
  const levelled = (provider === 'openai' || provider === 'google') && gatewayId.toLowerCase() !== 'qwen-image-3.0-pro';
  return { provider, model: levelled ? `${gatewayId}-${level}` : gatewayId };
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Replaces the display model of a request with the routed provider and gateway id.
export function prepareNativeImageRequest(request) {
  const body = request?.body;
  const selected = text(request?.model) || (isPlainObject(body) ? text(body.model) : '');
  const { provider, model } = resolveImageModel(selected, request?.resolution);
  const prepared = {
    ...request,
    provider,
    model,
    display_model_name: text(request?.display_model_name) || selected,
  };
  if (isPlainObject(body)) prepared.body = { ...body, model };
  return prepared;
}
