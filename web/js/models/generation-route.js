// The workspace's route for a picked model and the provider parameters it sends.
import {
  imageModelProvider, isGrokImageModel, isSeedreamModel, isOpenAIImageModel, isGeminiImageModel,
  openaiImageSize, seedreamImageSize,
} from './image-model-capabilities.js';

export function generationModelRoute(model) {
  const name = String(model ?? '').trim();
  if (isGrokImageModel(name)) return { provider: 'grok', endpointType: 'image', needsReasoning: false };
  if (isSeedreamModel(name)) return { provider: 'seedream', endpointType: 'image', needsReasoning: false };
  if (isOpenAIImageModel(name)) return { provider: 'openai', endpointType: 'image', needsReasoning: true };
  if (name.includes('逻辑模型')) return { provider: 'openai', endpointType: 'text', needsReasoning: false };
  if (isGeminiImageModel(name)) return { provider: 'google', endpointType: 'image', needsReasoning: false };
  return { provider: imageModelProvider(name), endpointType: 'image', needsReasoning: false };
}

export function providerGenerationParams(route, ratio, resolution, reasoningStrength) {
  const strength = String(reasoningStrength ?? '').trim();
  switch (route?.provider) {
    case 'grok':
      return { aspect_ratio: ratio, resolution, response_format: 'url' };
    case 'seedream':
      return {
        size: seedreamImageSize(ratio, resolution), response_format: 'url', watermark: false,
        sequential_image_generation: 'disabled',
      };
    case 'openai':
      if (route.endpointType === 'text') return route.needsReasoning && strength ? { reasoning_effort: strength } : {};
      return {
        size: openaiImageSize(ratio, resolution),
        quality: route.needsReasoning ? strength || 'medium' : 'low',
        output_format: 'png',
      };
    default:
      return { aspect_ratio: ratio, resolution };
  }
}
