// The built-in model catalogue; stored settings can only select among these entries.
import { originalVideoModelName } from '../../shared/models/model-routing.js';

export const MODEL_SETTINGS_STORAGE_KEY = 'corvane.client.model.settings';
export const MODEL_SETTINGS_BACKUP_STORAGE_KEY = 'corvane.client.model.settings.before-original-models';
export const TARVIK_DEFAULT_ANALYSIS_MODEL = 'OrmvelCAD分析模型';
export const TARVIK2_DEFAULT_ANALYSIS_MODEL = 'OrmvelCAD-3D分析模型';

export const DEFAULT_MODEL_SETTINGS = Object.freeze({
  image: Object.freeze([
    'grok-imagine-image', 'grok-imagine-image-2.0', 'gpt-image-2.5-sunburst', 'gpt-image-2',
    'gemini-3-pro-image-preview', 'nano-banana-2.1', 'seedream-5.0-pro', 'qwen-image-3.0-pro',
  ]),
  text: Object.freeze(['智能文字']),
  analysis: Object.freeze(['OrmvelCAD-3D分析模型', 'OrmvelCAD分析模型']),
  video: Object.freeze(['doubao-seedance-2.0', 'doubao-seedance-2.0-mini', 'doubao-seedance-2.5', 'doubao-seedance-2.0-fast']),
});

// Kind -> [list key, selection key] in the stored settings object.
export const MODEL_SETTING_KEYS = Object.freeze({
  image: Object.freeze(['imageModels', 'imageModel']),
  text: Object.freeze(['textModels', 'textModel']),
  analysis: Object.freeze(['analysisModels', 'analysisModel']),
  video: Object.freeze(['videoModels', 'videoModel']),
});

export function loadStoredModelSettings(storage) {
  try {
    const parsed = JSON.parse(storage?.getItem(MODEL_SETTINGS_STORAGE_KEY) ?? 'null');
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function defaultModelSettingsForSelection(stored = {}) {
  const settings = {};
  for (const [kind, [listKey, selectionKey]] of Object.entries(MODEL_SETTING_KEYS)) {
    const list = [...DEFAULT_MODEL_SETTINGS[kind]];
    let wanted = typeof stored?.[selectionKey] === 'string' ? stored[selectionKey].trim() : '';
    if (kind === 'video') wanted = originalVideoModelName(wanted);
    settings[listKey] = list;
    settings[selectionKey] = list.includes(wanted) ? wanted : list[0];
  }
  return settings;
}
