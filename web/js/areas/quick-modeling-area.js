// The main document's side of the quick modelling tool: its context, its render visibility and
// its one request, turning a walk-around capture into rendered interiors through the
// workspace's unqueued generation (results land in the project's history).
import { state } from '../state.js';
import { callHook, hasHook } from '../hooks.js';
import { isDesktopRuntime } from '../bridge.js';
import { registerToolFamily, syncToolRenderVisibility, TOOL_FRAMES } from '../tools.js';
import { BUILT_IN_INTERIOR_STYLES, MODEL_RENDER_SCOPES, TOP_VIEW_TIME_PRESETS, interiorStylePresetById, topViewTimePresetById } from '../prompts/interior-style-presets.js';
import { buildTopViewPromptFromTemplate } from '../prompts/top-view-prompts.js';
import { closestImageModelAspectRatio, normalizeImageModelAspectRatio } from '../models/image-model-capabilities.js';
import { generationModelRoute, providerGenerationParams } from '../models/generation-route.js';
import { ensureActiveProjectSavePath, setGenerationMessage } from './workspace-area.js';
import { acceptedImageModels, activeProject, failureDisplayText, nativeInput, projectContext } from './model-tools-common.js';

const MODE = '快速建模';
const FRAME_ID = TOOL_FRAMES[MODE].frameId;
export const QUICK_MODELING_RESULT = 'host:quick-modeling-generation-result';
const MAX_REFERENCES = 6;

export function quickModelingStyles(customStyles = state.customInteriorStyles ?? []) {
  return [
    ...BUILT_IN_INTERIOR_STYLES.map((s) => ({ id: `preset:${s.id}`, name: s.name, prompt: s.prompt })),
    ...(Array.isArray(customStyles) ? customStyles : []).filter((s) => s?.id).map((s) => ({ id: `custom:${s.id}`, name: `我的风格 · ${s.name ?? ''}`, prompt: s.prompt ?? '' })),
  ];
}

export function quickModelingContext() {
  return {
    ...projectContext(),
    desktop: isDesktopRuntime(),
    imageModels: acceptedImageModels(),
    styles: quickModelingStyles(),
    times: TOP_VIEW_TIME_PRESETS.map(({ id, name, prompt }) => ({ id, name, prompt })),
    renderScopes: MODEL_RENDER_SCOPES.map(({ id, name, prompt }) => ({ id, name, prompt })),
  };
}

function resolveStyle(payload) {
  const id = String(payload.style ?? '');
  const nameFallback = String(payload.styleName ?? '');
  const promptFallback = String(payload.stylePrompt ?? '');
  if (id.startsWith('preset:')) {
    const preset = interiorStylePresetById(id.slice(7));
    return { id, name: preset?.name || nameFallback || '现代简约', prompt: preset?.prompt || promptFallback };
  }
  if (id.startsWith('custom:')) {
    const custom = (state.customInteriorStyles ?? []).find((s) => s?.id === id.slice(7));
    return { id, name: custom?.name || nameFallback || '我的装修风格', prompt: custom?.prompt || promptFallback };
  }
  return { id: id || 'preset:modern-minimal', name: nameFallback || '现代简约', prompt: promptFallback };
}

function resolveScope(payload) {
  const known = MODEL_RENDER_SCOPES.find((s) => s.id === payload.renderScope);
  if (known) return known;
  return { id: String(payload.renderScope || 'material-only'), name: String(payload.renderScopeName || '仅材质化'), prompt: String(payload.renderScopePrompt || '') };
}

const isImageDataUrl = (value) => typeof value === 'string' && /^data:image\//i.test(value);

// The generation request for a capture; throws the text the tool shows.
export async function quickModelingRenderRequest(payload) {
  const active = activeProject();
  const project = payload.projectId && payload.projectId !== 'default' ? (state.projects ?? []).find((p) => p.id === payload.projectId) ?? null : active;
  if (!active) throw new Error('当前项目不存在');
  if (payload.projectId && payload.projectId !== 'default' && payload.projectId !== active.id) throw new Error('当前项目已切换，请重新提交快速建模渲染。');
  if (!project) throw new Error('当前项目不存在');
  const outputDir = await ensureActiveProjectSavePath(project);
  const model = String(payload.model ?? '');
  if (!acceptedImageModels().includes(model)) throw new Error('请联系管理员开通图片模型');
  const source = payload.source ?? {};
  if (!isImageDataUrl(source.dataUrl)) throw new Error('缺少快速建模漫游视角2K参考图。');
  const style = resolveStyle(payload);
  const time = topViewTimePresetById(payload.time || 'noon');
  const scope = resolveScope(payload);
  const ratio = normalizeImageModelAspectRatio(model, closestImageModelAspectRatio(model, Number(source.width) || 2048, Number(source.height) || 1152, '16:9'), '16:9');
  const resolution = '2k';
  const imageCount = Math.max(1, Math.min(4, Math.round(Number(payload.imageCount) || 1)));
  const userPrompt = String(payload.userRequirements ?? '').trim();
  const references = (Array.isArray(payload.referenceImages) ? payload.referenceImages : []).filter((r) => isImageDataUrl(r?.dataUrl)).slice(0, MAX_REFERENCES);
  let prompt = buildTopViewPromptFromTemplate('model', {
    type: 'model', userPrompt, styleName: style.name, stylePrompt: style.prompt, timeName: time.name, timePrompt: time.prompt,
    aspectRatio: ratio, modelRenderScope: scope,
  });
  if (references.length) {
    prompt += `\n\n参考图说明：除第一张快速建模实时预览图外，后续 ${references.length} 张图片仅作为装修风格、材质、色彩、灯光和氛围参考；必须保持第一张实时预览图的空间结构、相机视角、门窗位置和主要模型关系。`;
  }
  const sourceName = String(source.name || '') || '快速建模-漫游视角.png';
  const inputs = [
    nativeInput(sourceName, source.dataUrl),
    ...references.map((r, n) => nativeInput(String(r.name || '') || `快速建模参考图 ${n + 1}.png`, r.dataUrl)),
  ];
  const route = generationModelRoute(model);
  const reasoningStrength = route.needsReasoning ? 'medium' : '';
  const projectName = project.name || '默认项目';
  return {
    model, mode: '3D塑膜渲染',
    topViewType: 'model', topViewTypeLabel: '3D塑膜渲染',
    topViewStyle: style.id, topViewStyleLabel: style.name, topViewTime: time.id, topViewTimeLabel: time.name,
    modelRenderScope: scope.id, modelRenderScopeLabel: scope.name,
    projectId: project.id, projectName, outputProjectName: projectName, outputDir,
    images: inputs, inputImages: inputs,
    provider: route.provider, endpointType: route.endpointType,
    aspectRatio: ratio, resolution, imageCount, reasoningStrength,
    providerParams: providerGenerationParams(route, ratio, resolution, reasoningStrength),
    verbatimPrompt: false, userPrompt, prompt,
    historyReferenceImages: inputs.map((image, n) => ({ id: `reference-${n + 1}`, name: image.name, path: '', originalPath: '', thumbnailPath: '', size: image.size, mime: 'image/png', native: true })),
    historyReferencePayloads: inputs.map((image) => ({ name: image.name, dataUrl: image.dataUrl })),
    quickModeling: { sourceName, room: payload.room && typeof payload.room === 'object' ? payload.room : null, promptVersion: 1 },
  };
}

async function requestQuickModelingModelRender(payload) {
  const request = await quickModelingRenderRequest(payload);
  if (!hasHook('runUnqueuedGeneration')) throw new Error('3D塑膜渲染失败。');
  setGenerationMessage('正在生成中，请稍等');
  const outcome = await callHook('runUnqueuedGeneration', request);
  const generated = outcome?.generated ?? [];
  const results = generated.map((image, n) => ({
    id: image.id || image.filePath || `quick-modeling-${n + 1}`, name: `3D塑膜渲染 #${n + 1}`, url: image.url || '',
    dataUrl: image.dataUrl || '', filePath: image.filePath || '',
  }));
  callHook('refreshAccountStatus', { silent: true });
  setGenerationMessage(`生成成功：${results.length} 张图片已保存到「${request.projectName}」。`);
  return { results, failureCount: Math.max(0, request.imageCount - results.length) };
}

function sendContext(frame) {
  const origin = window.location.origin;
  frame?.contentWindow?.postMessage({ type: 'host:quick-modeling-context', payload: quickModelingContext() }, origin);
}

registerToolFamily({
  name: 'quick modelling',
  prefix: 'quick-modeling:',
  frameId: FRAME_ID,
  origin: 'own',
  readyType: 'quick-modeling:ready',
  accepts: (type) => type === 'quick-modeling:generate-model-render',
  onReady({ frame }) {
    frame.dataset.ready = 'true';
    sendContext(frame);
    syncToolRenderVisibility();
  },
  // A visible tool gets its context again: settings may have changed while it was hidden.
  onRenderVisible: (frame) => sendContext(frame),
  async handle(type, payload, ctx) {
    if (!ctx.requestId) throw new Error('快速建模请求缺少requestId');
    try {
      return { type: QUICK_MODELING_RESULT, payload: await requestQuickModelingModelRender(payload) };
    } catch (error) {
      callHook('addGenerationDebugRow', '快速建模生成失败', { message: String(error?.message ?? error) });
      throw new Error(failureDisplayText(error));
    }
  },
});
