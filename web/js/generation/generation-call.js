// One web-side generation: checks, output folder, input shrinking, reference copies, provider
// body, the native call with its progress events, and the history records afterwards. The page
// passes its bridge, session and image functions in, so the rules run under node as well.
import { imageContainLayoutForAspectRatio } from '../models/image-model-capabilities.js';
import { prepareNativeImageRequest } from '../../shared/models/model-routing.js';
import { modelDisplayName } from '../../shared/models/model-display.js';
import { buildHistoryReferencePayloads } from '../history/history-shared.js';
import { GENERATION_PROGRESS_LABELS } from './task-cards.js';
import { filterGatewayName } from './failure-policy.js';

export const GENERATION_IMAGE_MAX_EDGE = 2048;
export const GENERATION_IMAGE_COMPRESS_THRESHOLD_CHARS = 3_500_000;
export const GENERATION_IMAGE_JPEG_QUALITY = 0.88;
// The native side keeps the first 10 images of a request.
export const MAX_GENERATION_INPUT_IMAGES = 10;
export const GROK_MAX_REFERENCE_IMAGES = 3;
export const DEFAULT_GENERATION_PROMPT = '根据输入图片生成高质量家装效果图';
const TOP_VIEW_REQUIRED = Object.freeze({ rough: '毛胚房实景照片', model: '3D白模、灰模或无材质模型截图', render: '户型图或平面图' });
const DATA_IMAGE = /^data:image\//i;

const text = (value) => (value === undefined || value === null ? '' : String(value).trim());
const clampCount = (value) => Math.min(4, Math.max(1, Math.round(Number(value) || 1)));

function uuid() {
  return globalThis.crypto?.randomUUID?.() || `id-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

function compact(record) {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined && value !== null && value !== ''));
}

export function isGrokRequest(request) {
  return text(request?.provider).toLowerCase() === 'grok';
}

// What preprocessing does to an image of this size and data-URL length.
export function preprocessPlan({ width, height, chars }, { maxEdge, preserveLossless = false } = {}) {
  const target = Math.max(512, Number(maxEdge) || GENERATION_IMAGE_MAX_EDGE);
  const longest = Math.max(width, height);
  const resize = longest > target;
  const reencode = preserveLossless ? resize : resize || chars > GENERATION_IMAGE_COMPRESS_THRESHOLD_CHARS;
  if (!reencode || !width || !height) return { reencode: false, target, reason: '无需压缩' };
  const scale = resize ? target / longest : 1;
  return {
    reencode: true,
    resize,
    target,
    outputWidth: Math.max(1, Math.round(width * scale)),
    outputHeight: Math.max(1, Math.round(height * scale)),
    mime: preserveLossless ? 'image/png' : 'image/jpeg',
    reason: resize ? `最长边缩放到 ${target}${preserveLossless ? '并保持PNG无损' : ''}` : '请求体过大压缩',
  };
}

function dataUrlMime(dataUrl) {
  const match = /^data:([^;,]+)/i.exec(dataUrl);
  return match ? match[1] : 'image/png';
}

export async function optimizeGenerationImage(dataUrl, name, options = {}, ops) {
  let decoded;
  try {
    decoded = await ops.decode(dataUrl);
  } catch {
    throw new Error('图片预处理失败，无法读取图片尺寸');
  }
  const { width, height } = decoded;
  const plan = preprocessPlan({ width, height, chars: dataUrl.length }, options);
  const base = { originalChars: dataUrl.length, width, height };
  if (!plan.reencode) {
    return { dataUrl, preprocess: { optimized: false, reason: plan.reason, mime: dataUrlMime(dataUrl), ...base, optimizedChars: dataUrl.length, outputWidth: width, outputHeight: height } };
  }
  const encoded = await ops.encode(decoded, {
    canvasWidth: plan.outputWidth, canvasHeight: plan.outputHeight, drawWidth: plan.outputWidth, drawHeight: plan.outputHeight,
    offsetX: 0, offsetY: 0, mime: plan.mime, quality: GENERATION_IMAGE_JPEG_QUALITY,
  });
  // Recompression alone must pay for itself; a resize always sends the resized image.
  if (!plan.resize && encoded.length >= dataUrl.length) {
    return { dataUrl, preprocess: { optimized: false, reason: '无需压缩', mime: dataUrlMime(dataUrl), ...base, optimizedChars: dataUrl.length, outputWidth: width, outputHeight: height } };
  }
  return {
    dataUrl: encoded,
    preprocess: { optimized: true, reason: plan.reason, mime: plan.mime, ...base, optimizedChars: encoded.length, outputWidth: plan.outputWidth, outputHeight: plan.outputHeight },
  };
}

export async function generationImagesForRequest(images, ops) {
  const rows = await Promise.all((images ?? []).map(async (image) => {
    let dataUrl = image?.native || DATA_IMAGE.test(text(image?.dataUrl)) ? text(image.dataUrl || image.url) : '';
    if (!dataUrl && image?.file) {
      try {
        dataUrl = await ops.readFile(image.file);
      } catch {
        throw new Error('读取上传图片失败');
      }
    }
    if (!dataUrl) return null;
    const { dataUrl: prepared, preprocess } = await optimizeGenerationImage(dataUrl, image.name, image.preprocessOptions, ops);
    return {
      name: text(image.name) || 'image',
      size: prepared.length || image.size || 0,
      originalSize: image.size || 0,
      path: image.path || '',
      dataUrl: prepared,
      preprocess,
    };
  }));
  return rows.filter(Boolean);
}

export async function adaptSingleGrokReferenceAspectRatio(row, ratio, ops) {
  const wanted = text(ratio);
  if (!wanted || wanted === 'auto') return row;
  const decoded = await ops.decode(row.dataUrl);
  const layout = imageContainLayoutForAspectRatio(decoded.width, decoded.height, wanted, GENERATION_IMAGE_MAX_EDGE);
  const unchanged = layout.canvasWidth === decoded.width && layout.canvasHeight === decoded.height && layout.offsetX === 0 && layout.offsetY === 0;
  if (unchanged) return { ...row, preprocess: { ...row.preprocess, aspectRatioAdapted: false, requestedAspectRatio: wanted } };
  let dataUrl;
  try {
    dataUrl = await ops.encode(decoded, { ...layout, mime: 'image/png' });
  } catch {
    throw new Error('Grok 单图比例适配失败，无法创建画布');
  }
  return {
    ...row,
    dataUrl,
    size: dataUrl.length,
    preprocess: {
      ...row.preprocess, aspectRatioAdapted: true, requestedAspectRatio: wanted, aspectSourceWidth: decoded.width,
      aspectSourceHeight: decoded.height, aspectFitMode: 'contain-white-padding', outputWidth: layout.canvasWidth, outputHeight: layout.canvasHeight,
    },
  };
}

export function buildImageGenerationBody(request, rows) {
  const prompt = text(request.prompt) || DEFAULT_GENERATION_PROMPT;
  const count = clampCount(request.imageCount);
  const params = request.providerParams && typeof request.providerParams === 'object' ? request.providerParams : {};
  const urls = rows.map((row) => row.dataUrl);
  const provider = text(request.provider).toLowerCase();
  if (provider === 'grok') {
    if (urls.length > GROK_MAX_REFERENCE_IMAGES) throw new Error('Grok 图片编辑最多支持 3 张参考图，请减少素材后重试。');
    const body = compact({ model: request.model, prompt, n: urls.length ? 1 : count, ...params });
    if (urls.length === 1) body.image = { type: 'image_url', url: urls[0] };
    else if (urls.length > 1) body.images = urls.map((url) => ({ type: 'image_url', url }));
    return body;
  }
  if (provider === 'seedream') {
    const body = compact({
      model: request.model, prompt, size: params.size, sequential_image_generation: 'disabled',
      response_format: params.response_format || 'url', watermark: params.watermark ?? false,
    });
    if (urls.length === 1) body.image = urls[0];
    else if (urls.length > 1) body.image = urls;
    return body;
  }
  const body = compact({ model: request.model, prompt, n: count, ...params });
  if (urls.length) Object.assign(body, { image: urls[0], images: urls, input_image: urls[0] });
  return body;
}

export function endpointTypeFor(request, rows) {
  if (isGrokRequest(request)) return rows.length ? 'image-edits' : 'image-generation';
  return request.endpointType || 'image-generation';
}

// ---- results ----------------------------------------------------------------------------

function candidateSource(candidate) {
  if (typeof candidate === 'string') return candidate;
  if (!candidate || typeof candidate !== 'object') return '';
  const url = candidate.url || candidate.image_url?.url || (typeof candidate.image_url === 'string' ? candidate.image_url : '') || (typeof candidate.image === 'string' ? candidate.image : '');
  if (url) return url;
  const inline = candidate.inline_data || candidate.inlineData;
  const base64 = candidate.b64_json || candidate.base64 || candidate.image_base64 || (typeof candidate.data === 'string' ? candidate.data : '') || inline?.data;
  if (!base64) return '';
  const mime = inline?.mime_type || inline?.mimeType || candidate.mime_type || 'image/png';
  return `data:${mime};base64,${String(base64).replace(/^data:[^,]*,/, '')}`;
}

export function extractGeneratedImages(payload) {
  const root = payload?.data?.data ?? payload?.data ?? payload;
  const saved = [payload?.generatedImages, payload?.data?.generatedImages, root?.generatedImages].find((list) => Array.isArray(list) && list.length);
  if (saved) {
    const seen = new Set();
    const out = [];
    saved.forEach((image, n) => {
      const filePath = image?.filePath || image?.path || '';
      const url = image?.url || image?.src || '';
      if (!filePath && !url) return;
      const key = filePath || `${image?.fileName}|${image?.size}|${image?.mime}`;
      if (seen.has(key)) return;
      seen.add(key);
      out.push({
        id: image.id || uuid(), name: image.name || image.fileName || `生成图片 ${n + 1}`, fileName: image.fileName || '',
        filePath, path: filePath, url, mime: image.mime || 'image/png', size: image.size, source: image.source,
        pendingSave: image.pendingSave, historyIndexPending: image.historyIndexPending, targetPath: image.targetPath,
        saveError: image.saveError, prompt: image.revised_prompt,
      });
    });
    return out;
  }
  const candidates = [];
  if (Array.isArray(root)) candidates.push(...root);
  for (const key of ['data', 'images', 'output']) if (Array.isArray(root?.[key])) candidates.push(...root[key]);
  for (const candidate of Array.isArray(root?.candidates) ? root.candidates : []) {
    const parts = candidate?.content?.parts ?? candidate?.parts;
    if (Array.isArray(parts)) candidates.push(...parts);
  }
  for (const choice of Array.isArray(root?.choices) ? root.choices : []) {
    const message = choice?.message ?? {};
    if (Array.isArray(message.images)) candidates.push(...message.images);
    if (Array.isArray(message.content)) candidates.push(...message.content);
    if (message.image_url) candidates.push({ image_url: message.image_url });
    if (message.image) candidates.push({ image: message.image });
    if (typeof message.content === 'string') candidates.push(...(message.content.match(/https?:\/\/[^\s)"'<>]+/g) ?? []));
  }
  if (root && !Array.isArray(root) && (root.url || root.b64_json || root.image_url || root.image)) candidates.push(root);
  return candidates
    .map((candidate) => ({ candidate, source: candidateSource(candidate) }))
    .filter(({ source }) => source)
    .map(({ candidate, source }, n) => ({ id: uuid(), name: `生成图片 ${n + 1}`, url: source, mime: 'image/png', prompt: candidate?.revised_prompt }));
}

// ---- the call ---------------------------------------------------------------------------

export async function invokeImageGenerationWithProgress(invoke, listen, request, onProgress) {
  const mapped = prepareNativeImageRequest(request);
  const progressId = uuid();
  let active = true;
  let stop = null;
  if (typeof listen === 'function' && typeof onProgress === 'function') {
    try {
      stop = await listen('image-generation-progress', (event) => {
        const payload = event?.payload ?? event;
        if (!active || payload?.progressId !== progressId) return;
        if (Object.hasOwn(GENERATION_PROGRESS_LABELS, payload?.stage)) onProgress(payload.stage);
      });
    } catch {
      stop = null;
    }
  }
  try {
    return await invoke('client_generate_image', { request: { ...mapped, progress_id: progressId } });
  } finally {
    active = false;
    try {
      stop?.();
    } catch {
      // already closed
    }
  }
}

export async function prepareImageOutput(request, invoke) {
  if (request.imageOutput?.schemaVersion === 1) return request.imageOutput;
  const displayModelName = text(request.displayModelName) || modelDisplayName(request.model) || '生成图片';
  const answer = await invoke('resolve_generated_image_output', {
    outputDir: text(request.outputDir) || null,
    projectName: text(request.outputProjectName) || text(request.projectName) || '默认项目',
    mode: text(request.mode) || '自由生成',
  });
  if (!answer?.directory || !answer?.root || !answer?.folder) throw new Error('无法确定图片保存目录，请重新选择生成历史保存路径。');
  const imageOutput = { schemaVersion: 1, root: answer.root, folder: answer.folder, directory: answer.directory, displayModelName };
  request.displayModelName = displayModelName;
  request.outputDir = answer.directory;
  request.imageOutput = imageOutput;
  return imageOutput;
}

export function checkGenerationInputs(request, { accessToken, apiKey, userId, baseUrl, desktop }) {
  if (!accessToken || !userId) throw new Error('当前账号未登录，请重新登录后再生成。');
  if (!apiKey || (apiKey !== 'managed-session' && apiKey.length < 32)) throw new Error('当前账号模型调用 Key 无效，请重新登录同步用户 Key。');
  if (!baseUrl) throw new Error(filterGatewayName('NewAPI 端点未配置，请先在后台客户端设置中配置。'));
  if (!text(request.model)) throw new Error('请先选择生成模型。');
  if (!desktop) throw new Error('图片生成需要在桌面客户端中通过本地原生通道运行。');
  const images = Array.isArray(request.images) ? request.images : [];
  if (request.topViewType && !images.length) throw new Error(`${request.mode}需要先上传${TOP_VIEW_REQUIRED[request.topViewType] || TOP_VIEW_REQUIRED.render}。`);
  if (request.mode === '图片精修' && !images.length) throw new Error('图片精修需要先上传原图或从生成历史选择图片。');
  if (!text(request.prompt) && !images.length) throw new Error('请上传图片或填写提示词。');
  // Refused before anything is sent: the native side would drop images beyond its limit.
  if (images.length > MAX_GENERATION_INPUT_IMAGES) throw new Error(`本次生成的输入图片共 ${images.length} 张，超过 ${MAX_GENERATION_INPUT_IMAGES} 张上限，请减少图片后重试。`);
  if (isGrokRequest(request) && images.length > GROK_MAX_REFERENCE_IMAGES) throw new Error('Grok 图片编辑最多支持 3 张参考图，请减少素材后重试。');
}

async function prepareGenerationHistoryReferences(request, rows, invoke, ops) {
  const references = Array.isArray(request.historyReferenceImages) ? request.historyReferenceImages : [];
  if (!references.length || request.historyReferencesPrepared) return;
  const explicit = await Promise.all((request.historyReferencePayloads ?? []).map(async (payload) => {
    if (!payload || DATA_IMAGE.test(text(payload.dataUrl)) || !payload.file) return payload;
    try {
      return { ...payload, dataUrl: await ops.readFile(payload.file), file: undefined };
    } catch {
      return payload;
    }
  }));
  const payloads = buildHistoryReferencePayloads({
    references, preparedImages: rows, explicitPayloads: explicit, inputIndices: request.historyReferenceInputIndices ?? [],
  });
  if (payloads.length < references.length) {
    throw new Error('参考原图未能完整读取，为避免生成后无法对比，本次生成已停止。请重新上传图片后再试。');
  }
  const generationId = request.historyGenerationId || uuid();
  const stored = await invoke('prepare_generation_history_references', {
    referenceImages: payloads, outputDir: request.outputDir, projectName: text(request.outputProjectName) || text(request.projectName) || '默认项目', generationId,
  });
  if (!Array.isArray(stored) || stored.length !== references.length) throw new Error('参考原图保存不完整，为避免生成后无法对比，本次生成已停止。');
  request.historyGenerationId = generationId;
  request.historyReferenceImages = stored;
  request.historyReferencesPrepared = true;
}

export function historyRecordFor(request, image = {}, { createdAt = new Date().toISOString(), stored = null } = {}) {
  const params = request.providerParams ?? {};
  const topView = {
    topViewType: request.topViewType || '', topViewStyle: request.topViewStyle || '', topViewStyleLabel: request.topViewStyleLabel || '',
    topViewTime: request.topViewTime || '', topViewTimeLabel: request.topViewTimeLabel || '', roughRoomLocation: request.roughRoomLocation || '',
    roughDimensionLabels: Boolean(request.roughDimensionLabels), modelRenderScope: request.modelRenderScope || '', modelRenderScopeLabel: request.modelRenderScopeLabel || '',
  };
  const references = stored?.referenceImages ?? request.historyReferenceImages ?? [];
  return {
    displayModelName: request.displayModelName || request.model || '',
    storage: { ...(request.imageOutput ?? {}), fileName: image.fileName || '', filePath: image.filePath || '', targetPath: image.targetPath || image.filePath || '', pendingSave: Boolean(image.pendingSave) },
    id: request.historyGenerationId || uuid(),
    createdAt,
    projectId: request.projectId || '',
    projectName: request.projectName || '默认项目',
    prompt: image.prompt || request.userPrompt || request.prompt || '',
    effectivePrompt: stored?.effectivePrompt || request.effectivePrompt || request.prompt || '',
    model: request.model || '',
    mode: request.mode || '自由生成',
    type: request.topViewTypeLabel || request.mode || '自由生成',
    provider: request.provider || '',
    endpointType: request.endpointType || '',
    ...topView,
    parameters: {
      aspectRatio: request.aspectRatio || '', resolution: request.resolution || '', imageCount: request.imageCount || 1,
      reasoningStrength: request.reasoningStrength || '', quality: params.quality || '', outputFormat: params.output_format || '',
      ...topView, promptOrigin: request.promptOrigin || 'manual',
    },
    referenceImages: references,
    inputImageCount: stored?.inputImageCount ?? (references.length || (request.images ?? []).length),
    retouchReferenceBindings: request.retouchReferenceBindings ?? [],
    viewpoint: stored?.viewpoint ?? request.viewpoint ?? null,
    // The quick-modelling context goes with the image like the viewpoint one; other records keep their shape.
    ...(stored?.quickModeling ?? request.quickModeling ? { quickModeling: stored?.quickModeling ?? request.quickModeling } : {}),
  };
}

// deps: invoke, listen, session {accessToken, apiKey, userId}, baseUrl, desktop, ops, debug.
export async function requestNewApiImageGeneration(request, onProgress, deps) {
  const { invoke, listen, session = {}, baseUrl = '', desktop = true, ops, debug = () => {} } = deps;
  const images = Array.isArray(request.images) ? request.images : [];
  debug('生成前校验', {
    hasAccessToken: Boolean(session.accessToken), hasApiKey: Boolean(session.apiKey), hasUserId: Boolean(session.userId),
    model: request.model, provider: request.provider, promptLength: text(request.prompt).length, imageCount: images.length,
  });
  checkGenerationInputs(request, { ...session, baseUrl, desktop });
  await prepareImageOutput(request, invoke);
  let rows = await generationImagesForRequest(images, ops);
  await prepareGenerationHistoryReferences(request, rows, invoke, ops);
  if (isGrokRequest(request) && rows.length === 1) rows = [await adaptSingleGrokReferenceAspectRatio(rows[0], request.aspectRatio, ops)];
  debug('素材图片读取完成', { count: rows.length, rows: rows.map((row) => ({ name: row.name, size: row.size, preprocess: row.preprocess })) });
  const body = buildImageGenerationBody(request, rows);
  const endpointType = endpointTypeFor(request, rows);
  debug('生成请求体', { endpointType, body });
  const displayName = request.displayModelName || request.model;
  const nativeRequest = {
    newapi_base_url: String(baseUrl).replace(/\/+$/, ''),
    access_token: session.apiKey,
    user_id: String(session.userId),
    provider: request.provider,
    endpoint_type: endpointType,
    model: request.model,
    display_model_name: displayName,
    history_metadata: {
      model: displayName, mode: request.mode || '自由生成', prompt: request.userPrompt || request.prompt || '',
      generation: historyRecordFor(request, {}),
    },
    prompt: text(request.prompt) || DEFAULT_GENERATION_PROMPT,
    aspect_ratio: request.aspectRatio,
    resolution: request.resolution,
    image_count: clampCount(request.imageCount),
    provider_params: request.providerParams ?? {},
    verbatim_prompt: Boolean(request.verbatimPrompt),
    output_dir: request.outputDir,
    project_name: text(request.outputProjectName) || text(request.projectName) || '默认项目',
    images: rows,
    body,
  };
  debug('调用本地生成命令', { model: request.model, endpointType });
  const result = await invokeImageGenerationWithProgress(invoke, listen, nativeRequest, onProgress);
  debug('本地生成命令返回', { ok: true });
  return result;
}
