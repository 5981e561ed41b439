// Rewrites stored settings of earlier builds (display aliases) to gateway ids, once per load.
import {
  MODEL_SETTINGS_BACKUP_STORAGE_KEY, MODEL_SETTINGS_STORAGE_KEY, MODEL_SETTING_KEYS,
} from './default-model-settings.js';
import { originalImageModelName, originalTextModelName, originalVideoModelName } from '../../shared/models/model-routing.js';

const MIGRATED_KINDS = Object.freeze([
  ['image', originalImageModelName],
  ['video', originalVideoModelName],
  ['text', originalTextModelName],
]);

function entries(value) {
  if (Array.isArray(value)) return value;
  if (typeof value === 'string') return value.split(/[，,\r\n]+/);
  return [];
}

export function migrateModelSettingsValue(stored) {
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) {
    throw new TypeError('stored model settings are not an object');
  }
  const result = { ...stored };
  for (const [kind, toId] of MIGRATED_KINDS) {
    const [listKey, selectionKey] = MODEL_SETTING_KEYS[kind];
    if (!(listKey in stored) && !(selectionKey in stored)) continue;
    const source = Array.isArray(stored[listKey]) || typeof stored[listKey] === 'string' ? stored[listKey] : stored[selectionKey];
    const list = [];
    for (const entry of entries(source)) {
      const id = typeof entry === 'string' ? toId(entry) : '';
      if (id && !list.includes(id)) list.push(id);
    }
    const selected = typeof stored[selectionKey] === 'string' ? toId(stored[selectionKey]) : '';
    const at = selected ? list.indexOf(selected) : -1;
    if (at > 0) list.unshift(...list.splice(at, 1));
    result[listKey] = list;
    result[selectionKey] = list[0] ?? '';
  }
  return result;
}

export function migrateStoredModelSettings(storage, log = console) {
  try {
    const raw = storage.getItem(MODEL_SETTINGS_STORAGE_KEY);
    if (raw === null) return false;
    const next = JSON.stringify(migrateModelSettingsValue(JSON.parse(raw)));
    if (next === raw) return false;
    if (!storage.getItem(MODEL_SETTINGS_BACKUP_STORAGE_KEY)) storage.setItem(MODEL_SETTINGS_BACKUP_STORAGE_KEY, raw);
    storage.setItem(MODEL_SETTINGS_STORAGE_KEY, next);
    return true;
  } catch (error) {
    log.warn?.('MODEL_SETTINGS_MIGRATION_PENDING', error);
    return false;
  }
}
