// Descriptions shown beside the image models in the picker.
import { originalImageModelName } from '../../shared/models/model-routing.js';

const DESCRIPTIONS = Object.freeze({
  'grok-imagine-image': '生成速度快、风格表现灵活，适合家装概念草图和前期方案探索。',
  'grok-imagine-image-2.0': '强调写实材质和高完成度空间表现，适合制作家装方案展示图。',
  'grok-imagine-image-quality': '兼顾空间理解、画面质量与生成效率，适合常规家装效果图制作。',
  'gpt-image-2.5-flare': '更加注重材质、灯光与空间真实感，适合输出完成度一般的家装展示效果图，精细度一般。',
  'gpt-image-2.5-sunburst': '更多细节展示，对灯光与空间的更加切合展示，适合输出完成度很高的家装展示效果图，精细度较高。',
  'gpt-image-2': '结构遵循与局部修改较稳定，适合根据户型图或原始空间快速生成家装效果方案。',
  'gemini-3-pro-image-preview': '擅长理解多张参考图并融合设计风格，适合家装概念探索和多方案创意生成。',
  'nano-banana-2.1': '用于家装场景图片创作，支持按所选分辨率提交生成请求。',
  'seedream-5.0-pro': '兼顾空间表现与高品质写实效果，适合生成细节丰富的家装方案展示图。',
  'qwen-image-3.0-pro': '用于家装场景图片生成，实际表现以生成结果为准。',
});

export function generationModelDescription(model) {
  let id = originalImageModelName(model).replace(/-A$/, '');
  if (id === 'seedream-5-0-pro') id = 'seedream-5.0-pro';
  return Object.prototype.hasOwnProperty.call(DESCRIPTIONS, id) ? DESCRIPTIONS[id] : '';
}
