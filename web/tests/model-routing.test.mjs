import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  originalImageModelName, originalImageModelProvider, originalTextModelName, originalVideoModelName,
  prepareNativeImageRequest, resolveImageModel, stripImageResolutionSuffix,
} from '../shared/models/model-routing.js';

test('image names map to gateway ids and providers', () => {
  const cases = [
    // name, gateway id, provider
    ['Zephra渲染-PRO', 'grok-imagine-image-quality', 'grok'],
    ['grok-imagine-image-2.0-2k', 'grok-imagine-image-2.0', 'grok'],
    ['  ZephraG2快速 ', 'gpt-image-2', 'openai'],
    ['ZephraV3稳定-PRO', 'gemini-3-pro-image-preview', 'google'],
    ['gpt-image-2-A-4k-2K', 'gpt-image-2-A', 'openai'],
    ['nano-banana-2.1-A', 'nano-banana-2.1-A', 'google'],
    ['qwen-image-3.0-pro', 'qwen-image-3.0-pro', 'openai'],
    ['doubao-seedream-5-0-pro-260628', 'doubao-seedream-5-0-pro-260628', 'seedream'],
    ['grok-imagine', 'grok-imagine', 'grok'],
    ['grok-imagine-video-1.5', 'grok-imagine-video-1.5', 'auto'],
    ['gemini-2.5-flash', 'gemini-2.5-flash', 'auto'],
    ['智能文字', '智能文字', 'auto'],
  ];
  for (const [name, id, provider] of cases) {
    assert.equal(originalImageModelName(name), id, name);
    assert.equal(originalImageModelProvider(originalImageModelName(name)), provider, name);
  }
  assert.equal(stripImageResolutionSuffix(' x-4K-1k '), 'x');
});

test('resolveImageModel adds the level only for OpenAI and Google models', () => {
  const ok = [
    ['gpt-image-2-A', '4k', 'openai', 'gpt-image-2-A-4K'],
    ['grok-imagine-image', '2k', 'grok', 'grok-imagine-image'],
    ['Zephra渲染-PRO', '2k', 'grok', 'grok-imagine-image-quality'],
    ['grok-imagine-image', ' 1k ', 'grok', 'grok-imagine-image'],
    ['gemini-3-pro-image-preview', '4k', 'google', 'gemini-3-pro-image-preview-4K'],
    ['qwen-image-3.0-pro', '4k', 'openai', 'qwen-image-3.0-pro'],
    ['seedream-5.0-pro', '3k', 'seedream', 'seedream-5.0-pro'],
    ['ZephraG2稳定', undefined, 'openai', 'gpt-image-2-2K'],
  ];
  for (const [model, resolution, provider, sent] of ok) {
    assert.deepEqual(resolveImageModel(model, resolution), { provider, model: sent }, `${model} ${resolution}`);
  }
  const failures = [
    ['Zephra渲染-PRO', '4k', 'MODEL_RESOLUTION_INVALID:当前图片模型只支持1K或2K。'],
    ['gemini-3-pro-image-preview', '3k', 'MODEL_RESOLUTION_INVALID:当前图片模型不支持3K。'],
    ['gpt-image-2', '8k', 'MODEL_RESOLUTION_INVALID:图片分辨率无效。'],
    ['智能文字', '2k', 'MODEL_ORIGINAL_ID_REQUIRED:模型“智能文字”尚未配置原始模型ID，请在模型设置中选择原始模型。'],
    ['', '2k', 'MODEL_ORIGINAL_ID_REQUIRED:模型“未选择”尚未配置原始模型ID，请在模型设置中选择原始模型。'],
  ];
  for (const [model, resolution, message] of failures) {
    assert.throws(() => resolveImageModel(model, resolution), { message }, `${model} ${resolution}`);
  }
});

test('prepareNativeImageRequest routes the request and its body', () => {
  const prepared = prepareNativeImageRequest({ resolution: '4k', body: { model: 'ZephraG2快速', prompt: 'p' }, mode: 'render' });
  assert.deepEqual(prepared, {
    resolution: '4k', mode: 'render', provider: 'openai', model: 'gpt-image-2-4K',
    display_model_name: 'ZephraG2快速', body: { model: 'gpt-image-2-4K', prompt: 'p' },
  });
  const kept = prepareNativeImageRequest({ model: 'grok-imagine-image', display_model_name: 'Zephra', body: 'raw' });
  assert.equal(kept.display_model_name, 'Zephra');
  assert.equal(kept.body, 'raw');
});

test('text and video aliases map to gateway ids', () => {
  assert.equal(originalTextModelName(' Doravudi-推理快速5.5 '), 'gpt-5.5');
  assert.equal(originalTextModelName('gpt-5.6'), 'gpt-5.6');
  const videos = [
    ['vevozev-VIDEO-1.5', 'grok-imagine-video-1.5'],
    ['Doruzurod2.5-720p-10s', 'seedance-2.5-10s'],
    ['Doruzurod2.0-mini-720p', 'seedance-2.0-mini-720p'],
    ['doubao-seedance-2-0', 'doubao-seedance-2.0'],
    ['doubao-seedance-2-0-fast-720p-5s', 'doubao-seedance-2.0-fast-720p-5s'],
    ['doubao-seedance-2-5', 'doubao-seedance-2.5'],
    ['doubao-seedance-2-0-mini', 'doubao-seedance-2.0-mini'],
    ['MINIMAX-h3', 'MiniMax-H3'],
    ['doubao-seedance-2-0x', 'doubao-seedance-2-0x'],
  ];
  for (const [name, id] of videos) assert.equal(originalVideoModelName(name), id, name);
});
