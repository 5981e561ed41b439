// Image channels: the special channel routes a few models to their discounted "-A" ids.
import { originalImageModelName } from '../../shared/models/model-routing.js';

export const IMAGE_MODEL_CHANNELS = Object.freeze([
  Object.freeze({ id: 'stable', label: '稳定' }),
  Object.freeze({ id: 'special', label: '特惠' }),
]);
export const DEFAULT_IMAGE_MODEL_CHANNEL = 'stable';
export const SPECIAL_IMAGE_MODELS = Object.freeze([
  'grok-imagine-image', 'gpt-image-2', 'gemini-3-pro-image-preview', 'gpt-image-2.5-sunburst', 'nano-banana-2.1',
]);
const CHANNEL_SUFFIX = '-A';

function baseId(name) {
  const id = originalImageModelName(name);
  return id.endsWith(CHANNEL_SUFFIX) ? id.slice(0, -CHANNEL_SUFFIX.length) : id;
}

export function normalizeImageModelChannel(channel) {
  return channel === 'special' ? 'special' : DEFAULT_IMAGE_MODEL_CHANNEL;
}

export function imageModelForChannel(name, channel) {
  const id = baseId(name);
  return normalizeImageModelChannel(channel) === 'special' && SPECIAL_IMAGE_MODELS.includes(id) ? id + CHANNEL_SUFFIX : id;
}

export function imageModelsForChannel(models, channel) {
  const stable = [...new Set((models ?? []).map(baseId).filter(Boolean))];
  if (normalizeImageModelChannel(channel) !== 'special') return stable;
  return SPECIAL_IMAGE_MODELS.filter((id) => stable.includes(id)).map((id) => id + CHANNEL_SUFFIX);
}

// Reads the radio group `imageModelChannel` inside `root`.
export function selectedImageModelChannel(root) {
  const checked = root?.querySelector?.('input[name="imageModelChannel"]:checked');
  return normalizeImageModelChannel(checked?.value);
}

export function bindImageModelChannels(root, onChange) {
  const inputs = [...(root?.querySelectorAll?.('input[name="imageModelChannel"]') ?? [])];
  const handler = () => onChange(selectedImageModelChannel(root));
  for (const input of inputs) input.addEventListener('change', handler);
  return () => { for (const input of inputs) input.removeEventListener('change', handler); };
}
