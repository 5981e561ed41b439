// Names shown to the user; presentation only, never sent as an id.
const DISPLAY_NAMES = Object.freeze({
  'grok-imagine-image': 'Zephra',
  'grok-imagine-image-2.0': 'ZephraPRO',
  'gpt-image-2.5-sunburst': 'ZephraG2.5PRO',
  'gpt-image-2': 'ZephraG2',
  'gemini-3-pro-image-preview': 'ZephraV3PRO',
  'nano-banana-2.1': 'ZephraV2.1',
  'qwen-image-3.0-pro': 'ZephraQW3',
});

const SEEDANCE_ID = 'doubao-seedance';

export function modelDisplayName(model) {
  const name = String(model ?? '').trim();
  const base = name.replace(/(?:-[1-4]k)+$/i, '').replace(/-A$/, '');
  if (Object.prototype.hasOwnProperty.call(DISPLAY_NAMES, base)) return DISPLAY_NAMES[base];
  return name.startsWith(SEEDANCE_ID) ? `Orvid-seedance${name.slice(SEEDANCE_ID.length)}` : name;
}
