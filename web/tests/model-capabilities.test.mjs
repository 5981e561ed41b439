import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  closestImageModelAspectRatio, grokImageEndpointType, grokImageOutputCount, imageContainLayoutForAspectRatio,
  imageModelAspectRatios, imageModelProvider, imageModelResolutions, isSupportedImageModel,
  normalizeImageModelAspectRatio, normalizeImageModelResolution, openaiImageSize, seedreamImageSize,
} from '../js/models/image-model-capabilities.js';
import { generationModelRoute, providerGenerationParams } from '../js/models/generation-route.js';
import {
  groupVideoModelCatalog, isSelectableVideoModel, isSupportedAnalysisModel, isSupportedTextModel,
  normalizeVideoModelCatalog, selectPreferredAnalysisModel,
} from '../shared/models/model-capabilities.js';
import { modelDisplayName } from '../shared/models/model-display.js';
import { generationModelDescription } from '../js/models/model-descriptions.js';

test('resolutions and ratios per model group', () => {
  const cases = [
    ['grok-imagine-image', ['2k'], 14],
    ['Zephra渲染', ['2k'], 14],
    ['seedream-5.0-pro', ['2k'], 11],
    ['doubao-seedream-5-0-260128', ['2k', '3k', '4k'], 11],
    ['SEEDREAM-5.0', ['2k', '3k', '4k'], 11],
    ['seedream-4.0', ['2k'], 11],
    ['gpt-image-2', ['2k', '4k'], 11],
  ];
  for (const [model, resolutions, ratioCount] of cases) {
    assert.deepEqual(imageModelResolutions(model), resolutions, model);
    assert.equal(imageModelAspectRatios(model).length, ratioCount, model);
  }
  assert.equal(normalizeImageModelAspectRatio('gpt-image-2', 'auto'), '1:1');
  assert.equal(normalizeImageModelAspectRatio('grok-imagine-image', 'auto'), 'auto');
  assert.equal(normalizeImageModelAspectRatio('gpt-image-2', '19.5:9', '16:9'), '16:9');
  assert.equal(normalizeImageModelResolution('grok-imagine-image', '4k', '4k'), '2k');
  assert.equal(normalizeImageModelResolution('seedream-5.0', '3K'), '3k');
});

test('workspace provider, route and support', () => {
  const cases = [
    ['Ormvel渲染模型-高级版', 'grok', 'image', false],
    ['seedream-5.0-pro', 'seedream', 'image', false],
    ['gpt-image-2.5-sunburst', 'openai', 'image', true],
    ['海报模型-春季', 'openai', 'image', true],
    ['逻辑模型-A', 'openai', 'text', false],
    ['nano-banana-2.1-A', 'google', 'image', false],
    ['全能模型X', 'google', 'image', false],
    ['something', 'auto', 'image', false],
  ];
  for (const [model, provider, endpointType, needsReasoning] of cases) {
    assert.deepEqual(generationModelRoute(model), { provider, endpointType, needsReasoning }, model);
  }
  assert.equal(imageModelProvider('grok-imagine-video-1.5'), 'auto');
  assert.equal(isSupportedImageModel('grok-imagine-video-1.5'), false);
  assert.equal(isSupportedImageModel('图片模型-x'), true);
  assert.equal(isSupportedImageModel('doubao-seedream-4-0'), true);
});

test('provider parameters per route', () => {
  assert.deepEqual(providerGenerationParams(generationModelRoute('grok-imagine-image'), 'auto', '2k'),
    { aspect_ratio: 'auto', resolution: '2k', response_format: 'url' });
  assert.deepEqual(providerGenerationParams(generationModelRoute('seedream-5.0'), '16:9', '2k'),
    { size: '2728x1536', response_format: 'url', watermark: false, sequential_image_generation: 'disabled' });
  assert.deepEqual(providerGenerationParams(generationModelRoute('gpt-image-2'), '4:3', '4k', 'high'),
    { size: '3264x2448', quality: 'high', output_format: 'png' });
  assert.equal(providerGenerationParams(generationModelRoute('gpt-image-2'), '4:3', '2k', '').quality, 'medium');
  assert.deepEqual(providerGenerationParams(generationModelRoute('逻辑模型'), '1:1', '2k', 'high'), {});
  assert.deepEqual(providerGenerationParams(generationModelRoute('gemini-3-pro-image-preview'), '1:1', '4k'),
    { aspect_ratio: '1:1', resolution: '4k' });
});

test('OpenAI and Seedream sizes', () => {
  assert.equal(openaiImageSize('9:21', '4k'), '1632x3808');
  assert.equal(openaiImageSize('1:1', '1K'), '1024x1024');
  assert.equal(openaiImageSize('1:1', '3k'), '2048x1152');
  assert.equal(openaiImageSize('19.5:9', '2k'), '2048x1152');
  const sizes = [['16:9', '2k', '2728x1536'], ['4:3', '2k', '2368x1776'], ['1:1', '4k', '4096x4096'], ['16:9', '4k', '5464x3072'], ['1:1', '1k', '1024x1024']];
  for (const [ratio, level, size] of sizes) assert.equal(seedreamImageSize(ratio, level), size, `${ratio} ${level}`);
  const failures = [
    ['1:1', '8k', 'Seedream 不支持该分辨率：8k'],
    ['auto', '2k', '不支持的画面比例：auto'],
    ['1:-2', '2k', '不支持的画面比例：1:-2'],
    ['1:17', '2k', 'Seedream 画面比例超出范围：1:17'],
  ];
  for (const [ratio, level, message] of failures) assert.throws(() => seedreamImageSize(ratio, level), { message });
});

test('closest ratio on a log scale', () => {
  assert.equal(closestImageModelAspectRatio('gpt-image-2', 3000, 2000), '3:2');
  assert.equal(closestImageModelAspectRatio('grok-imagine-image', 3000, 2000), '3:2');
  assert.equal(closestImageModelAspectRatio('grok-imagine-image', 1, 5), '9:20');
  assert.equal(closestImageModelAspectRatio('gpt-image-2', 2045, 1000), '21:9');
  assert.equal(closestImageModelAspectRatio('gpt-image-2', 0, 10, '16:9'), '16:9');
  assert.equal(closestImageModelAspectRatio('gpt-image-2', NaN, 10, 'auto'), '1:1');
  // Halfway between 1:1 and 5:4 on the log scale: the earlier entry wins.
  assert.equal(closestImageModelAspectRatio('gpt-image-2', Math.sqrt(5 / 4) * 100, 100), '1:1');
});

test('contain layout pads to the target ratio within the edge', () => {
  assert.deepEqual(imageContainLayoutForAspectRatio(1000, 500, 'auto'),
    { canvasWidth: 1000, canvasHeight: 500, drawWidth: 1000, drawHeight: 500, offsetX: 0, offsetY: 0 });
  assert.deepEqual(imageContainLayoutForAspectRatio(1600, 900, '16:9'),
    { canvasWidth: 1600, canvasHeight: 900, drawWidth: 1600, drawHeight: 900, offsetX: 0, offsetY: 0 });
  assert.deepEqual(imageContainLayoutForAspectRatio(1000, 500, '1:1'),
    { canvasWidth: 1000, canvasHeight: 1000, drawWidth: 1000, drawHeight: 500, offsetX: 0, offsetY: 250 });
  assert.deepEqual(imageContainLayoutForAspectRatio(3000, 4000, '16:9', 100),
    { canvasWidth: 512, canvasHeight: 288, drawWidth: 216, drawHeight: 288, offsetX: 148, offsetY: 0 });
  assert.deepEqual(imageContainLayoutForAspectRatio(0.2, 0, '1:1').canvasWidth, 1);
});

test('Grok endpoint and output count', () => {
  assert.equal(grokImageEndpointType(1), 'image-edits');
  assert.equal(grokImageEndpointType(0), 'image-generation');
  assert.deepEqual([grokImageOutputCount(2, 4), grokImageOutputCount(0, 9), grokImageOutputCount(0, 0), grokImageOutputCount(0, 3)], [1, 4, 1, 3]);
});

test('display names and descriptions', () => {
  const names = [
    // The seven named image models, with resolution suffixes (repeated, any case) and the
    // special channel's "-A" removed first.
    ['grok-imagine-image', 'Zephra'], ['grok-imagine-image-2.0', 'ZephraPRO'], ['gpt-image-2.5-sunburst', 'ZephraG2.5PRO'],
    ['gpt-image-2', 'ZephraG2'], ['gemini-3-pro-image-preview', 'ZephraV3PRO'], ['nano-banana-2.1', 'ZephraV2.1'],
    ['qwen-image-3.0-pro', 'ZephraQW3'],
    ['gpt-image-2-A-4K', 'ZephraG2'], ['nano-banana-2.1-A', 'ZephraV2.1'], ['grok-imagine-image-2.0-2k', 'ZephraPRO'],
    ['gemini-3-pro-image-preview-1k-4K', 'ZephraV3PRO'], ['gpt-image-2.5-sunburst-A', 'ZephraG2.5PRO'],
    // Any other name as it is, but a leading "doubao-seedance".
    ['doubao-seedance-2.0-mini', 'Orvid-seedance-2.0-mini'], ['doubao-seedance-2.0', 'Orvid-seedance-2.0'],
    ['doubao-seedance-2.5', 'Orvid-seedance-2.5'], ['doubao-seedance-2.0-fast', 'Orvid-seedance-2.0-fast'],
    ['seedance-2.0-fast', 'seedance-2.0-fast'], ['seedance-2.0', 'seedance-2.0'], ['MiniMax-H3', 'MiniMax-H3'],
    ['grok-imagine-image-quality', 'grok-imagine-image-quality'], ['gpt-image-2.5-flare', 'gpt-image-2.5-flare'],
    ['seedream-5.0-pro', 'seedream-5.0-pro'], ['智能文字', '智能文字'], ['OrmvelCAD分析模型', 'OrmvelCAD分析模型'],
    ['', ''], [null, ''],
  ];
  for (const [id, shown] of names) assert.equal(modelDisplayName(id), shown, id);
  assert.match(generationModelDescription('seedream-5-0-pro'), /^兼顾空间表现/);
  assert.match(generationModelDescription('gpt-image-2-A'), /^结构遵循/);
  assert.equal(generationModelDescription('unknown'), '');
});

test('text, analysis and video acceptance', () => {
  const text = [['智能文字', true], ['文字模型-1', true], ['Doravudi-推理快速5.5', true], ['GPT-5.5-mini', true],
    ['gpt-image-2', false], ['grok-4', true], ['grok-composer', true], ['grok-imagine', false]];
  for (const [name, ok] of text) assert.equal(isSupportedTextModel(name), ok, name);
  assert.equal(isSupportedAnalysisModel('OrmvelCAD分析模型'), true);
  assert.equal(isSupportedAnalysisModel('智能文字'), false);
  assert.equal(selectPreferredAnalysisModel([' OrmvelCAD分析模型', 'x', 'OrmvelCAD-3D分析模型'], 'none', 'OrmvelCAD-3D分析模型'), 'OrmvelCAD-3D分析模型');
  assert.equal(selectPreferredAnalysisModel(['x'], 'a', 'b'), '');
  assert.equal(isSelectableVideoModel('doubao-seedance-2.0-5s'), false);
  assert.deepEqual(normalizeVideoModelCatalog([' Doruzurod2.5 ', 'seedance-2.5', 'grok-imagine-video', 'x', 'MiniMax-h3', 'doubao-seedance-2-0-10s']),
    ['grok-imagine-video', 'MiniMax-H3', 'seedance-2.5']);
  assert.deepEqual(groupVideoModelCatalog(['Vevozev-video-1.5', 'doubao-seedance-2-0', 'minimax-h3']),
    { seedance: ['doubao-seedance-2.0'], grok: ['grok-imagine-video-1.5'], h3: ['MiniMax-H3'] });
});
