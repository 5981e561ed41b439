import { test } from 'node:test';
import assert from 'node:assert/strict';
import { imageModelForChannel, imageModelsForChannel } from '../js/models/image-model-channels.js';
import {
  DEFAULT_MODEL_SETTINGS, MODEL_SETTINGS_BACKUP_STORAGE_KEY, MODEL_SETTINGS_STORAGE_KEY,
  defaultModelSettingsForSelection, loadStoredModelSettings,
} from '../js/models/default-model-settings.js';
import { migrateStoredModelSettings } from '../js/models/model-settings-migration.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
    map,
  };
}

test('channels map the catalogue', () => {
  const cases = [
    ['grok-imagine-image', 'special', 'grok-imagine-image-A'],
    ['gpt-image-2-A', 'stable', 'gpt-image-2'],
    ['ZephraG2快速', 'special', 'gpt-image-2-A'],
    ['seedream-5.0-pro', 'special', 'seedream-5.0-pro'],
    ['nano-banana-2.1-A-2k', 'special', 'nano-banana-2.1-A'],
    ['grok-imagine-image', 'bogus', 'grok-imagine-image'],
  ];
  for (const [name, channel, id] of cases) assert.equal(imageModelForChannel(name, channel), id, `${name} ${channel}`);
  assert.deepEqual(imageModelsForChannel(DEFAULT_MODEL_SETTINGS.image, 'special'), [
    'grok-imagine-image-A', 'gpt-image-2-A', 'gemini-3-pro-image-preview-A', 'gpt-image-2.5-sunburst-A', 'nano-banana-2.1-A',
  ]);
  assert.deepEqual(imageModelsForChannel(['Zephra渲染', 'grok-imagine-image', 'gpt-image-2-A'], 'stable'), ['grok-imagine-image', 'gpt-image-2']);
  assert.deepEqual(imageModelsForChannel(['seedream-5.0-pro', 'gpt-image-2'], 'special'), ['gpt-image-2-A']);
});

test('page settings select only among built-in entries', () => {
  const settings = defaultModelSettingsForSelection({
    imageModel: 'gpt-image-2', textModel: 'gpt-9', videoModel: 'doubao-seedance-2-0', analysisModel: 'OrmvelCAD分析模型',
    imageModels: ['mine'],
  });
  assert.deepEqual(settings.imageModels, DEFAULT_MODEL_SETTINGS.image);
  assert.equal(settings.imageModel, 'gpt-image-2');
  assert.equal(settings.textModel, '智能文字');
  assert.equal(settings.videoModel, 'doubao-seedance-2.0');
  assert.equal(settings.analysisModel, 'OrmvelCAD分析模型');
  assert.equal(defaultModelSettingsForSelection({}).imageModel, 'grok-imagine-image');
  assert.deepEqual(loadStoredModelSettings(memoryStorage({ [MODEL_SETTINGS_STORAGE_KEY]: '{oops' })), {});
  assert.deepEqual(loadStoredModelSettings(memoryStorage({ [MODEL_SETTINGS_STORAGE_KEY]: '[1]' })), {});
});

test('stored settings migrate aliases to gateway ids once', () => {
  const stored = JSON.stringify({
    imageModel: 'ZephraG2快速', imageModels: ['Zephra渲染', 'ZephraG2稳定', 'ZephraG2快速', ' '],
    videoModel: 'Doruzurod2.5，Vevozev-video-1.5\nx', textModel: 'Doravudi-推理快速5.5', theme: 'dark',
  });
  const storage = memoryStorage({ [MODEL_SETTINGS_STORAGE_KEY]: stored });
  assert.equal(migrateStoredModelSettings(storage), true);
  assert.deepEqual(JSON.parse(storage.getItem(MODEL_SETTINGS_STORAGE_KEY)), {
    imageModel: 'gpt-image-2', imageModels: ['gpt-image-2', 'grok-imagine-image'],
    videoModel: 'seedance-2.5', videoModels: ['seedance-2.5', 'grok-imagine-video-1.5', 'x'],
    textModel: 'gpt-5.5', textModels: ['gpt-5.5'], theme: 'dark',
  });
  assert.equal(storage.getItem(MODEL_SETTINGS_BACKUP_STORAGE_KEY), stored);

  // A second run finds nothing to change and keeps the first backup.
  const migrated = storage.getItem(MODEL_SETTINGS_STORAGE_KEY);
  assert.equal(migrateStoredModelSettings(storage), false);
  assert.equal(storage.getItem(MODEL_SETTINGS_STORAGE_KEY), migrated);
  storage.setItem(MODEL_SETTINGS_STORAGE_KEY, JSON.stringify({ imageModel: 'Zephra渲染' }));
  migrateStoredModelSettings(storage);
  assert.equal(storage.getItem(MODEL_SETTINGS_BACKUP_STORAGE_KEY), stored);
});

test('migration leaves missing kinds and damaged values alone', () => {
  const untouched = memoryStorage({ [MODEL_SETTINGS_STORAGE_KEY]: '{"theme":"x"}' });
  assert.equal(migrateStoredModelSettings(untouched), false);
  assert.equal(untouched.getItem(MODEL_SETTINGS_BACKUP_STORAGE_KEY), null);
  assert.equal(migrateStoredModelSettings(memoryStorage()), false);

  const warnings = [];
  const damaged = memoryStorage({ [MODEL_SETTINGS_STORAGE_KEY]: '{broken' });
  assert.equal(migrateStoredModelSettings(damaged, { warn: (...args) => warnings.push(args) }), false);
  assert.equal(warnings[0][0], 'MODEL_SETTINGS_MIGRATION_PENDING');
  assert.equal(damaged.getItem(MODEL_SETTINGS_STORAGE_KEY), '{broken');
  assert.equal(damaged.map.size, 1);
});
