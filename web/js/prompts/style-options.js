// Option lists of the style and time selectors, and what a selected value stands for.
import { BUILT_IN_INTERIOR_STYLES, DEFAULT_INTERIOR_STYLE_VALUE, TOP_VIEW_TIME_PRESETS, interiorStylePresetById } from './interior-style-presets.js';
import { customStyleLabel, customStyleValue } from './prompt-library.js';

export const CUSTOM_STYLE_VALUE = '__custom';
export const STYLE_SETTINGS_VALUE = '__settings';

export function topViewStyleOptions(customStyles = []) {
  return [
    ...BUILT_IN_INTERIOR_STYLES.map((style) => ({ value: `preset:${style.id}`, label: style.name })),
    { value: CUSTOM_STYLE_VALUE, label: '自定义装修风格' },
    { value: STYLE_SETTINGS_VALUE, label: '管理我的风格' },
    ...customStyles.map((style) => ({ value: customStyleValue(style), label: customStyleLabel(style), own: true })),
  ];
}

export function topViewTimeOptions() {
  return TOP_VIEW_TIME_PRESETS.map((preset) => ({ value: preset.id, label: preset.name }));
}

// The current value stays when still offered, else the default preset.
export function keptStyleValue(current, options) {
  return options.some((option) => option.value === current && option.value !== STYLE_SETTINGS_VALUE)
    ? current : DEFAULT_INTERIOR_STYLE_VALUE;
}

// {name, prompt} of a selector value; a typed custom style passes its own text.
export function resolveTopViewStyle(value, customStyles = [], customText = '') {
  const selected = String(value ?? '');
  if (selected.startsWith('preset:')) {
    const preset = interiorStylePresetById(selected.slice('preset:'.length));
    if (preset) return { name: preset.name, prompt: preset.prompt };
  }
  if (selected.startsWith('custom:')) {
    const style = customStyles.find((entry) => customStyleValue(entry) === selected);
    if (style) return { name: style.name, prompt: style.prompt };
  }
  if (selected === CUSTOM_STYLE_VALUE) return { name: '自定义装修风格', prompt: String(customText ?? '').trim() };
  return { name: '', prompt: '' };
}
