// The main document's side of the viewpoint tool: its context, the history picture it imports,
// the space reading and the view generation with its optional accuracy review.
import { callHook, hasHook } from '../hooks.js';
import { invoke, isDesktopRuntime } from '../bridge.js';
import { newApiBaseUrl } from '../service.js';
import { registerToolFamily, TOOL_FRAMES } from '../tools.js';
import { imageModelAspectRatios, imageModelResolutions, normalizeImageModelAspectRatio, normalizeImageModelResolution } from '../models/image-model-capabilities.js';
import { generationModelRoute, providerGenerationParams } from '../models/generation-route.js';
import { ensureActiveProjectSavePath, sessionValues } from './workspace-area.js';
import { acceptedImageModels, acceptedTextModels, activeProject, failureDisplayText, nativeInput, projectContext } from './model-tools-common.js';

const MODE = '视角图生成';
const FRAME_ID = TOOL_FRAMES[MODE].frameId;
const MULTI_IMAGE_PROVIDERS = new Set(['google', 'openai', 'seedream', 'grok']);
const LOSSLESS_3072 = Object.freeze({ lossless: true, maxEdge: 3072 });

export function viewpointContext() {
  const imageModels = acceptedImageModels();
  return {
    ...projectContext(),
    desktop: isDesktopRuntime(),
    textModels: acceptedTextModels(),
    imageModels,
    imageModelCapabilities: Object.fromEntries(imageModels.map((m) => [m, { aspectRatios: imageModelAspectRatios(m), resolutions: imageModelResolutions(m) }])),
  };
}

function requireSession() {
  const session = sessionValues();
  if (!session.apiKey || !session.userId) throw new Error('当前账号模型调用凭据无效，请重新登录');
  return session;
}

const isImageDataUrl = (value) => typeof value === 'string' && /^data:image\//i.test(value);

function analyzeStyle(session, model, prompt, images) {
  return invoke('client_analyze_style', {
    request: {
      newapi_base_url: newApiBaseUrl() || '', access_token: session.apiKey, user_id: String(session.userId),
      model, prompt, images: images.map(({ name, dataUrl }) => ({ name, dataUrl })),
    },
  });
}

// Only an approved output folder's image is read: a dropped path names a history file or nothing.
export async function resolveViewpointHistoryImage(payload) {
  if (!isDesktopRuntime()) throw new Error('生成历史图片导入需要桌面客户端');
  let filePath = String(payload.filePath ?? '').trim();
  let fileName = String(payload.fileName ?? '').trim();
  if (!filePath) {
    const held = await invoke('get_history_drag_payload', {}).catch(() => null);
    filePath = String(held?.filePath ?? '').trim();
    if (!fileName) fileName = String(held?.fileName ?? '').trim();
  }
  if (!filePath) throw new Error('没有找到可导入的生成历史图片');
  const image = await invoke('read_output_image', { path: filePath });
  await invoke('clear_history_drag_payload', {}).catch(() => {});
  const dataUrl = image?.data_url ?? image?.dataUrl;
  if (!isImageDataUrl(dataUrl)) throw new Error('生成历史图片读取失败');
  return { dataUrl, filePath, name: fileName || image?.name || '顶视图.png' };
}

function requireSameProject(payload) {
  const project = activeProject();
  if (!project || String(payload.projectId ?? '') !== String(project.id)) throw new Error('当前项目已切换，请重新提交视角图任务');
  return project;
}

export async function requestViewpointSpaceAnalysis(payload) {
  if (!isDesktopRuntime()) throw new Error('空间解读需要桌面客户端');
  const model = String(payload.model ?? '');
  if (!acceptedTextModels().includes(model)) throw new Error('请联系管理员开通文字模型');
  const session = requireSession();
  const source = payload.source ?? {};
  if (!isImageDataUrl(source.dataUrl) || !isImageDataUrl(payload.annotatedImage)) throw new Error('缺少顶视图或摄影机标注图');
  try {
    const result = await analyzeStyle(session, model, String(payload.prompt ?? ''), [
      { name: source.name || '顶视3D图.png', dataUrl: source.dataUrl }, { name: '摄影机定位图.png', dataUrl: payload.annotatedImage },
    ]);
    return { result };
  } finally {
    callHook('refreshAccountStatus', { silent: true });
  }
}

export async function viewpointGenerationRequest(payload, project) {
  const outputDir = await ensureActiveProjectSavePath(project);
  const model = String(payload.model ?? '');
  if (!acceptedImageModels().includes(model)) throw new Error('请联系管理员开通图片模型');
  const source = payload.source ?? {};
  if (!isImageDataUrl(source.dataUrl) || !isImageDataUrl(payload.annotatedImage)) throw new Error('缺少顶视图或摄影机标注图');
  const route = generationModelRoute(model);
  if (!MULTI_IMAGE_PROVIDERS.has(route.provider) || route.endpointType !== 'image') throw new Error('当前图片模型未验证多图输入能力，请选择全能模型或海报模型');
  const ratio = normalizeImageModelAspectRatio(model, payload.aspectRatio, '16:9');
  const resolution = normalizeImageModelResolution(model, payload.resolution, '2k');
  const imageCount = Math.max(1, Math.min(4, Math.round(Number(payload.imageCount) || 1)));
  const reasoningStrength = route.needsReasoning ? 'medium' : '';
  const inputs = [
    nativeInput('IMAGE_1_CLEAN_SOURCE.png', source.dataUrl, { path: String(source.filePath ?? ''), preprocessOptions: LOSSLESS_3072 }),
    nativeInput('IMAGE_2_CAMERA_GUIDE.png', payload.annotatedImage, { preprocessOptions: LOSSLESS_3072 }),
  ];
  const camera = payload.camera ?? {};
  const projectName = project.name || '默认项目';
  return {
    model, mode: '视角图生成', projectId: project.id, projectName, outputProjectName: projectName, outputDir,
    images: inputs, inputImages: inputs, provider: route.provider, endpointType: route.endpointType,
    aspectRatio: ratio, resolution, imageCount, reasoningStrength,
    providerParams: providerGenerationParams(route, ratio, resolution, reasoningStrength),
    verbatimPrompt: true, prompt: String(payload.prompt ?? ''), userPrompt: String(payload.userRequirements ?? ''),
    historyReferenceImages: [{ id: 'reference-1', name: inputs[0].name, path: inputs[0].path, originalPath: inputs[0].path, thumbnailPath: inputs[0].path, size: inputs[0].size, mime: 'image/png', native: true }],
    historyReferencePayloads: [{ name: inputs[0].name, dataUrl: source.dataUrl }],
    historyReferenceInputIndices: [0, -1],
    viewpoint: {
      sourceName: source.name || '顶视3D图.png', analysisModel: String(payload.analysisModel ?? ''),
      sceneDescription: String(payload.sceneDescription ?? ''), userRequirements: String(payload.userRequirements ?? ''),
      camera: { x: camera.x, y: camera.y, angleDeg: camera.angleDeg, fovDeg: camera.fovDeg ?? 60, heightM: camera.heightM ?? 1.6 },
      promptVersion: 1,
    },
  };
}

async function requestViewpointQualityReview(payload, results) {
  if (!isDesktopRuntime()) throw new Error('精度复核需要桌面客户端');
  const model = String(payload.analysisModel ?? '');
  if (!acceptedTextModels().includes(model)) throw new Error('精度复核需要有效的文字模型');
  const session = requireSession();
  const candidates = results.map((r, n) => ({ name: `CANDIDATE_${n + 1}.png`, dataUrl: r.dataUrl || r.url })).filter((c) => c.dataUrl);
  return analyzeStyle(session, model, String(payload.reviewPrompt ?? ''), [
    { name: 'IMAGE_1_CLEAN_SOURCE.png', dataUrl: payload.source.dataUrl },
    { name: 'IMAGE_2_CAMERA_GUIDE.png', dataUrl: payload.annotatedImage },
    ...candidates,
  ]);
}

async function readAsDataUrl(image) {
  if (isImageDataUrl(image.dataUrl)) return image.dataUrl;
  if (image.filePath && isDesktopRuntime()) {
    try {
      const read = await invoke('read_output_image', { path: image.filePath });
      if (isImageDataUrl(read?.data_url)) return read.data_url;
    } catch {
      // the URL below stands in
    }
  }
  return image.url || '';
}

export async function requestViewpointGeneration(payload) {
  const project = requireSameProject(payload);
  const request = await viewpointGenerationRequest(payload, project);
  if (!hasHook('runUnqueuedGeneration')) throw new Error('视角图生成失败');
  const outcome = await callHook('runUnqueuedGeneration', request);
  const results = [];
  for (const [n, image] of (outcome?.generated ?? []).entries()) {
    results.push({ id: image.id || image.filePath || `viewpoint-${n + 1}`, name: `自定义视角 #${n + 1}`, url: image.url || '', dataUrl: await readAsDataUrl(image), filePath: image.filePath || '' });
  }
  let qualityReview = null;
  let reviewError = '';
  if (payload.accuracyReview && results.length) {
    try {
      qualityReview = await requestViewpointQualityReview(payload, results);
    } catch (error) {
      reviewError = `精度复核失败：${String(error?.message ?? error)}`;
    }
  }
  callHook('renderProjectImages', { syncDisk: true });
  callHook('refreshAccountStatus', { silent: true });
  return { results, failureCount: Math.max(0, request.imageCount - results.length), qualityReview, reviewError };
}

const REPLIES = {
  'viewpoint:resolve-history-image': ['host:viewpoint-source-result', resolveViewpointHistoryImage],
  'viewpoint:analyze-space': ['host:viewpoint-analysis-result', (payload) => { requireSameProject(payload); return requestViewpointSpaceAnalysis(payload); }],
  'viewpoint:generate': ['host:viewpoint-generation-result', requestViewpointGeneration],
};

function sendContext(frame) {
  frame?.contentWindow?.postMessage({ type: 'host:viewpoint-context', payload: viewpointContext() }, window.location.origin);
}

registerToolFamily({
  name: 'viewpoint',
  prefix: 'viewpoint:',
  frameId: FRAME_ID,
  origin: 'own',
  readyType: 'viewpoint:ready',
  accepts: (type) => Object.hasOwn(REPLIES, type),
  onReady({ frame }) {
    frame.dataset.ready = 'true';
    sendContext(frame);
  },
  onShown: (frame) => sendContext(frame),
  async handle(type, payload, ctx) {
    if (!ctx.requestId) throw new Error('视角图请求缺少requestId');
    const [replyType, run] = REPLIES[type];
    try {
      return { type: replyType, payload: await run(payload) };
    } catch (error) {
      callHook('addGenerationDebugRow', '视角图任务失败', { message: String(error?.message ?? error) });
      throw new Error(failureDisplayText(error));
    }
  },
});

