// The main document's side of the AI modelling tool ("ZIda"): its context, its CAD and GLB
// requests run as native commands for the active project, the online wall cleanup (decided
// here, not by the model), the material plan and the structure image. The shared tool channel
// answers only the tool's own frame at the main document's origin; a paid generation and a job
// cancellation are therefore never run for any other frame.
import { state } from '../state.js';
import { invoke, isDesktopRuntime, listen } from '../bridge.js';
import { callHook } from '../hooks.js';
import { NO_REPLY, registerToolFamily, syncToolRenderVisibility, TOOL_FRAMES } from '../tools.js';
import { isSupportedAnalysisModel, isSupportedTextModel, selectPreferredAnalysisModel } from '../../shared/models/model-capabilities.js';
import { TARVIK_DEFAULT_ANALYSIS_MODEL } from '../models/default-model-settings.js';
import { generationModelRoute, providerGenerationParams } from '../models/generation-route.js';
import { normalizeImageModelAspectRatio } from '../models/image-model-capabilities.js';
import { extractGeneratedImages, requestNewApiImageGeneration } from '../generation/generation-call.js';
import { browserImageOps } from '../generation/image-ops.js';
import { newApiBaseUrl } from '../service.js';
import { ensureActiveProjectSavePath } from './workspace-area.js';
import { dialogLanguage } from '../history/native.js';
import { buildWallDeletionDecision } from '../../tarvik/host-ai-repair.js';
import {
  CANDIDATE_PREVIEW_LABEL, DIMENSION_READING_PROMPT, SOURCE_PREVIEW_LABEL, STRUCTURE_IMAGE_DEFAULT_PROMPT, wallCleanupPrompt,
} from '../prompts/modelling-prompts.js';
import {
  activeModellingProject, chatCompletion, DEFAULT_PROJECT_NAME, failureText, generatedImageDataUrl, isImageDataUrl,
  jsonBlock, nearestStructureRatio, onToolModeShown, projectCommandFields, requireCredentials, requireDesktop,
} from './modelling-host.js';

const MODE = 'ZIda';
const FRAME_ID = TOOL_FRAMES[MODE].frameId;
const CORRECTION_WALL_LIMIT = 600;

const list = (value) => (Array.isArray(value) ? value.filter((m) => typeof m === 'string' && m.trim()) : []);
const unique = (values) => [...new Set(values)];

export function tarvikHostContext(settings = state.modelSettings ?? {}) {
  const project = activeModellingProject();
  const analysisModels = unique(list(settings.analysisModels).filter(isSupportedAnalysisModel));
  return {
    projectId: project?.id || 'default',
    projectName: project?.name || DEFAULT_PROJECT_NAME,
    savePath: project?.savePath || '',
    desktop: isDesktopRuntime(),
    // Both keys carry the image models of the settings.
    models: list(settings.imageModels),
    imageModels: list(settings.imageModels),
    textModels: list(settings.textModels),
    analysisModels,
    analysisModel: selectPreferredAnalysisModel(analysisModels, TARVIK_DEFAULT_ANALYSIS_MODEL, settings.analysisModel),
    project: null,
  };
}

function postToFrame(type, payload) {
  const frame = document.getElementById(FRAME_ID);
  if (!frame?.contentWindow || frame.dataset.loaded !== 'true') return;
  frame.contentWindow.postMessage({ type, payload }, window.location.origin);
}

export function sendTarvikContext() {
  postToFrame('host:context', tarvikHostContext());
}

// The list a native record takes: bytes from a buffer, a typed view's own range, or a list.
export function glbBytesBase64(bytes) {
  let view;
  if (bytes instanceof ArrayBuffer) view = new Uint8Array(bytes);
  else if (ArrayBuffer.isView(bytes)) view = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  else if (Array.isArray(bytes)) view = Uint8Array.from(bytes.map((b) => Number(b) & 255));
  else view = new Uint8Array(0);
  let binary = '';
  for (let i = 0; i < view.length; i += 0x8000) binary += String.fromCharCode(...view.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Said when the wall check's answer holds no readable list; the user can only try again.
const ASSISTANT_ANSWER_UNREADABLE = '辅助模型的回答无法识别，请重试或换一个辅助模型。';

const CAD_COMMANDS = {
  'tarvik:pick-cad': { command: 'tarvik_pick_cad', folder: false },
  'tarvik:analyze-cad': { command: 'tarvik_analyze_cad', folder: true },
  'tarvik:load-cad-document': { command: 'tarvik_load_cad_document', folder: true },
  'tarvik:cancel-cad-job': { command: 'tarvik_cancel_cad_job', folder: false },
  'tarvik:pick-glb-export-path': { command: 'tarvik_pick_glb_export_path', folder: true },
  'tarvik:export-glb': { command: 'tarvik_write_glb', folder: true },
};

function cadArguments(type, payload, project, requestId) {
  const fields = projectCommandFields(project);
  switch (type) {
    case 'tarvik:analyze-cad':
      return { request: { path: payload.path, ...fields, jobId: payload.jobId || requestId, options: payload.options ?? {} } };
    case 'tarvik:load-cad-document':
      return { request: { ...fields, documentRef: payload.documentRef } };
    case 'tarvik:cancel-cad-job':
      return { jobId: String(payload.jobId ?? '') };
    case 'tarvik:pick-glb-export-path':
      return { ...fields, language: dialogLanguage() };
    case 'tarvik:pick-cad':
      return { language: dialogLanguage() };
    case 'tarvik:export-glb':
      // Base64 text crosses the bridge at a quarter of the cost of a list of numbers.
      return { request: { ...fields, targetPath: payload.targetPath || '', bytes: glbBytesBase64(payload.bytes), stats: payload.stats ?? {} } };
    default:
      return {};
  }
}

async function runCadCommand(type, payload, requestId) {
  requireDesktop('CAD建模与GLB导出需要桌面版');
  const project = activeModellingProject();
  if (!project) throw new Error('当前项目不存在');
  const { command, folder } = CAD_COMMANDS[type];
  if (folder) await ensureActiveProjectSavePath(project);
  return invoke(command, cadArguments(type, payload, project, requestId));
}

export function correctionMessageParts({ walls, summary, sourcePreviewImage, candidatePreviewImage }) {
  const parts = [{
    type: 'text',
    text: wallCleanupPrompt({ summary, walls }),
  }];
  if (isImageDataUrl(sourcePreviewImage)) {
    parts.push({ type: 'text', text: SOURCE_PREVIEW_LABEL }, { type: 'image_url', image_url: { url: sourcePreviewImage } });
  }
  if (isImageDataUrl(candidatePreviewImage)) {
    parts.push({ type: 'text', text: CANDIDATE_PREVIEW_LABEL }, { type: 'image_url', image_url: { url: candidatePreviewImage } });
  }
  return parts;
}

async function correctStructure(payload) {
  requireDesktop('AI结构校正需要桌面版');
  const project = activeModellingProject();
  if (!project) throw new Error('当前项目不存在');
  const model = String(payload.model ?? '').trim();
  if (!model) throw new Error('请选择辅助模型');
  const walls = (Array.isArray(payload.walls) ? payload.walls : []).slice(0, CORRECTION_WALL_LIMIT);
  if (!walls.length) throw new Error('没有可校正的墙体候选');
  const summary = payload.summary ?? {};
  const content = correctionMessageParts({ ...payload, walls, summary });
  const { text } = await chatCompletion({ model, messages: [{ role: 'user', content }], stream: false, temperature: 0 });
  const block = jsonBlock(text);
  if (!block) throw new Error(ASSISTANT_ANSWER_UNREADABLE);
  let parsed;
  try {
    parsed = JSON.parse(block);
  } catch {
    throw new Error(ASSISTANT_ANSWER_UNREADABLE);
  }
  return buildWallDeletionDecision(walls, parsed, summary);
}

export function parseMaterialPlan(content) {
  if (content && typeof content === 'object') return content;
  let text = String(content ?? '');
  const fenced = /```(?:json)?\s*([\s\S]*?)```/i.exec(text);
  if (fenced) text = fenced[1];
  const block = jsonBlock(text);
  if (!block) throw new Error('文字模型未返回可解析的材质JSON');
  try {
    return JSON.parse(block);
  } catch (error) {
    throw new Error(`文字模型返回的材质JSON格式错误：${error.message}`);
  }
}

async function materialPlan(payload) {
  requireDesktop('模型材质渲染需要桌面版');
  const model = String(payload.model ?? '').trim();
  if (!isSupportedTextModel(model)) throw new Error('模型渲染必须选择文字模型');
  const prompt = String(payload.prompt ?? '').trim();
  if (!prompt) throw new Error('缺少3D材质规划提示词');
  const credentials = requireCredentials();
  const { answer, text } = await chatCompletion(
    { model, messages: [{ role: 'user', content: prompt }], stream: false, temperature: 0 }, { credentials },
  );
  const raw = answer?.choices?.[0]?.message?.content ?? answer?.data?.choices?.[0]?.message?.content;
  const plan = parseMaterialPlan(raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : text);
  Promise.resolve(callHook('refreshAccountStatus', { silent: true })).catch(() => {});
  return { plan };
}

async function structureImage(payload) {
  const project = activeModellingProject();
  if (!project) throw new Error('当前项目不存在');
  await ensureActiveProjectSavePath(project);
  const { apiKey, userId } = requireCredentials();
  const model = String(payload.model ?? '').trim();
  if (!model) throw new Error('请先选择在线图片模型');
  const source = payload.source;
  if (!source?.dataUrl) throw new Error('缺少参考图片');
  const route = generationModelRoute(model);
  const ratio = normalizeImageModelAspectRatio(model, nearestStructureRatio(source.width, source.height), '16:9');
  const fields = projectCommandFields(project);
  const prompt = String(payload.prompt ?? '').trim() || STRUCTURE_IMAGE_DEFAULT_PROMPT;
  const request = {
    mode: MODE, model, projectId: project.id, projectName: fields.projectName, outputProjectName: fields.projectName,
    outputDir: fields.outputDir, images: [{ name: source.name || '参考图.png', dataUrl: source.dataUrl, url: source.dataUrl, native: true }],
    provider: route.provider, endpointType: route.endpointType, aspectRatio: ratio, resolution: '2k', imageCount: 1,
    providerParams: providerGenerationParams(route, ratio, '2k', ''), userPrompt: prompt, prompt,
  };
  const result = await requestNewApiImageGeneration(request, null, {
    invoke, listen, session: { accessToken: state.session?.accessToken || '', apiKey, userId }, baseUrl: newApiBaseUrl(),
    desktop: isDesktopRuntime(), ops: browserImageOps(),
  });
  const [first] = extractGeneratedImages(result);
  if (!first) throw new Error('在线模型调用完成，但没有返回可用图片');
  const imageDataUrl = await generatedImageDataUrl(first);
  if (!imageDataUrl) throw new Error('生成图片无法载入编辑器');
  return { imageDataUrl, generated: first };
}

async function structureDimensions(payload) {
  if (!isDesktopRuntime() || !payload.source?.dataUrl || !payload.model) return null;
  try {
    const { text } = await chatCompletion({
      model: payload.model,
      messages: [{
        role: 'user',
        content: [
          { type: 'text', text: DIMENSION_READING_PROMPT },
          { type: 'image_url', image_url: { url: payload.source.dataUrl } },
        ],
      }],
      stream: false,
      temperature: 0,
    });
    return JSON.parse(jsonBlock(text));
  } catch {
    return null;
  }
}

async function generateStructure(payload) {
  const [image, dimensions] = await Promise.all([structureImage(payload), structureDimensions(payload)]);
  return { ...image, dimensions };
}

const FALLBACKS = {
  'tarvik:ai-correct-structure': 'CAD建模操作失败',
  'tarvik:material-render': '3D材质渲染失败',
  'tarvik:generate-structure': 'AI建模请求失败',
};

// Saving answers only when it can run; otherwise the tool's own time limit ends its wait.
async function saveProject(payload) {
  const project = activeModellingProject();
  if (!isDesktopRuntime() || !project || !payload.project) return NO_REPLY;
  await ensureActiveProjectSavePath(project);
  return invoke('tarvik_save_project', { request: { ...projectCommandFields(project), project: payload.project } });
}

const KNOWN = new Set([
  'tarvik:save-project', ...Object.keys(CAD_COMMANDS), 'tarvik:ai-correct-structure', 'tarvik:material-render', 'tarvik:generate-structure',
]);

export async function handleTarvikMessage(type, payload, ctx) {
  try {
    if (type === 'tarvik:save-project') {
      return await saveProject(payload);
    }
    if (CAD_COMMANDS[type]) return await runCadCommand(type, payload, ctx.requestId);
    if (type === 'tarvik:ai-correct-structure') return await correctStructure(payload);
    if (type === 'tarvik:material-render') return await materialPlan(payload);
    if (type === 'tarvik:generate-structure') return await generateStructure(payload);
  } catch (error) {
    throw new Error(failureText(error, FALLBACKS[type] ?? (type === 'tarvik:save-project' ? '操作失败。' : 'CAD建模操作失败')));
  }
  return null;
}

registerToolFamily({
  name: 'AI modelling',
  prefix: 'tarvik:',
  frameId: FRAME_ID,
  origin: 'own',
  readyType: 'tarvik:ready',
  accepts: (type) => KNOWN.has(type),
  onReady({ frame }) {
    frame.dataset.ready = 'true';
    sendTarvikContext();
    syncToolRenderVisibility();
  },
  handle: handleTarvikMessage,
});

onToolModeShown(MODE, () => sendTarvikContext());
