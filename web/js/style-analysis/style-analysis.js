// Style analysis of the top-view modes: reference photos -> a transferable style text,
// through the native `client_analyze_style`. DOM-free: the workspace hands in its hooks.

import { invoke as bridgeInvoke, isDesktopRuntime } from '../bridge.js';
import { styleAnalysisPromptFor } from './interior-style-prompts.js';

export const STYLE_ANALYSIS_CACHE_KEY = 'corvane.client.style.analysis.cache';

// The first choice's message content (also under `data`); a list of parts is joined by
// their `text` or `content`. A plain text answer is taken as it is.
export function extractAnalysisText(payload) {
  if (typeof payload === 'string') return payload.trim();
  const root = payload && typeof payload === 'object' ? payload : {};
  const choices = Array.isArray(root.choices) ? root.choices : Array.isArray(root.data?.choices) ? root.data.choices : [];
  const content = choices[0]?.message?.content;
  if (typeof content === 'string') return content.trim();
  if (Array.isArray(content)) {
    return content
      .map((part) => (typeof part === 'string' ? part : typeof part?.text === 'string' ? part.text : typeof part?.content === 'string' ? part.content : ''))
      .join('')
      .trim();
  }
  return '';
}

export function styleReferenceFingerprint(image) {
  const ref = image || {};
  const where = ref.path || ref.lastModified || ref.file?.lastModified || '';
  return `${ref.name ?? ''}:${ref.size ?? ref.file?.size ?? ''}:${where}`;
}

export function styleAnalysisCacheKey(type, model, references) {
  return `${type}::${model}::${(references || []).map(styleReferenceFingerprint).join('|')}`;
}

export function readStyleAnalysisCache(storage = globalThis.localStorage) {
  try {
    const value = JSON.parse(storage?.getItem(STYLE_ANALYSIS_CACHE_KEY) || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function writeStyleAnalysisCache(cache, storage = globalThis.localStorage) {
  try {
    storage?.setItem(STYLE_ANALYSIS_CACHE_KEY, JSON.stringify(cache));
    return true;
  } catch {
    return false;
  }
}

const INSUFFICIENT = ['有效室内设计信息不足', '无法形成可靠的装修风格提示词'];

// ctx: {
//   type: 'render' | 'rough' | 'model', model, references: [{ name, size, path, lastModified, dataUrl, ... }],
//   session: { apiKey, userId }, newApiBaseUrl,
//   prepareImages(references) -> Promise<[{ name, dataUrl, ... }]>   (standard preprocessing)
//   setStyleText(text), refreshRoute(), showMessage(text), invoke?, isDesktop?, storage?
// }
// Resolves with the style text; throws the message the style line shows.
export async function analyzeTopViewStyle(ctx, { silent = false } = {}) {
  const references = ctx.references || [];
  if (!references.length) throw new Error('请先在右侧上传装修风格参考图。');
  if (!ctx.model) throw new Error('请先选择风格分析模型。');
  const type = ctx.type === 'rough' || ctx.type === 'model' ? ctx.type : 'render';
  const storage = ctx.storage ?? globalThis.localStorage;
  const key = styleAnalysisCacheKey(type, ctx.model, references);
  const cache = readStyleAnalysisCache(storage);
  const say = (text) => ctx.showMessage?.(text);
  if (typeof cache[key] === 'string' && cache[key]) {
    ctx.setStyleText?.(cache[key]);
    ctx.refreshRoute?.();
    if (!silent) say('已使用缓存的参考图风格分析。');
    return cache[key];
  }
  if (!ctx.session?.apiKey || !ctx.session?.userId) throw new Error('当前账号模型调用 Key 无效，请重新登录。');
  const images = await ctx.prepareImages(references);
  const desktop = ctx.isDesktop ? ctx.isDesktop() : isDesktopRuntime();
  if (!desktop) throw new Error('风格分析需要在桌面客户端中运行。');
  if (!silent) say('正在分析参考图风格...');
  const invoke = ctx.invoke || bridgeInvoke;
  let payload;
  try {
    payload = await invoke('client_analyze_style', {
      request: {
        newapi_base_url: ctx.newApiBaseUrl || '',
        access_token: ctx.session.apiKey,
        user_id: String(ctx.session.userId),
        model: ctx.model,
        prompt: styleAnalysisPromptFor(type),
        images: images.map((image) => ({ name: image.name, dataUrl: image.dataUrl })),
      },
    });
  } catch (error) {
    throw new Error(typeof error === 'string' ? error : String(error?.message || error));
  }
  const text = extractAnalysisText(payload);
  if (!text) throw new Error('风格分析模型没有返回有效提示词。');
  if (INSUFFICIENT.some((mark) => text.includes(mark))) {
    throw new Error('参考图中的有效装修风格信息不足，请更换清晰的室内效果参考图。');
  }
  const next = readStyleAnalysisCache(storage);
  next[key] = text;
  writeStyleAnalysisCache(next, storage);
  ctx.setStyleText?.(text);
  ctx.refreshRoute?.();
  say('参考图风格解析完成，将自动用于图片生成。');
  return text;
}
