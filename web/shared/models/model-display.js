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

// The Seedance video family under the one name the locale tables give it ("Doruzurod" /
// "Orvid Seed"), as the video workspace's tab and task column say it.
export function seedanceFamilyName() {
  const name = globalThis.cvI18n?.t?.('videoMaster.seedanceFamily');
  return name && name !== 'videoMaster.seedanceFamily' ? name : 'Doruzurod';
}

export function seedanceDisplayName(model, family = seedanceFamilyName()) {
  const id = String(model ?? '');
  const rest = id.replace(/^(?:doubao-)?seedance(?=-|$)/i, '');
  return rest === id ? id : `${family} ${rest.replace(/^-/, '')}`.trim();
}

export function modelDisplayName(model) {
  const name = String(model ?? '').trim();
  const base = name.replace(/(?:-[1-4]k)+$/i, '').replace(/-A$/, '');
  if (Object.prototype.hasOwnProperty.call(DISPLAY_NAMES, base)) return DISPLAY_NAMES[base];
  return name.startsWith('doubao-seedance') ? seedanceDisplayName(name) : name;
}
