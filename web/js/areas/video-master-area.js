// The main document's side of the video workspace. The workspace never calls native commands:
// it posts "video-master:" requests here, and this area adds what only the main document knows
// (project folders, the session's placeholders, the gateway address, the model catalogues),
// runs the command and posts the answer back. The shared tool channel checks the frame's window
// and our own origin; this area checks that the sign-in a request was made under is still the
// one in force, so a reply never reaches the workspace of an earlier session.
import { state } from '../state.js';
import { callHook, provideHooks } from '../hooks.js';
import { assetUrl, invoke, isDesktopRuntime } from '../bridge.js';
import { registerToolFamily, TOOL_FRAMES } from '../tools.js';
import { newApiBaseUrl, newApiVideoBaseUrl } from '../service.js';
import { originalTextModelName } from '../../shared/models/model-routing.js';
import {
  groupVideoModelCatalog, isH3VideoModel, isSupportedTextModel, normalizeVideoModelCatalog,
} from '../../shared/models/model-capabilities.js';
import { extractAnalysisText } from '../style-analysis/style-analysis.js';
import { ensureActiveProjectSavePath } from './workspace-area.js';

const MODE = 'AIzivo';
const FRAME_ID = TOOL_FRAMES[MODE].frameId;
export const SESSION_CHANGED = 'SESSION_CANCELLED: 登录会话已更换';
const CREDENTIALS_INVALID = '当前账号模型调用凭据无效，请重新登录';

const text = (value) => (value == null ? '' : String(value).trim());

function projects() {
  return Array.isArray(state.projects) ? state.projects : [];
}

function activeProject() {
  return projects().find((p) => p.id === state.activeProjectId) ?? projects()[0] ?? null;
}

export function videoMasterOutputContext(project = activeProject()) {
  return {
    outputDir: text(project?.savePath),
    projectId: text(project?.id),
    projectName: text(project?.name) || '默认项目',
  };
}

async function ensuredFolder() {
  const project = activeProject();
  await ensureActiveProjectSavePath(project ?? undefined);
  return text(project?.savePath);
}

// Folder names compared the way the shell's file system treats them.
export function normalizedVideoOutputPath(value) {
  return text(value).replace(/[/\\]+$/, '').replaceAll('/', '\\').toLowerCase();
}

// A stored folder must still be one of the user's projects; without one the active project's.
export async function h3VideoOutputDir(requested, list = projects()) {
  const wanted = normalizedVideoOutputPath(requested);
  if (!wanted) return ensuredFolder();
  const match = list.find((p) => text(p.savePath) && normalizedVideoOutputPath(p.savePath) === wanted);
  if (!match) throw new Error('H3 原任务保存路径已不属于现有项目，请切换到原项目后重新创建任务');
  return match.savePath;
}

// --- history media -----------------------------------------------------------------------

const VIDEO_NAME = /\.(mp4|webm|mov)(?:[?#].*)?$/i;

export function videoMasterMediaKind(item = {}, drag = {}) {
  for (const source of [item, drag]) {
    const kind = text(source?.kind).toLowerCase();
    if (kind === 'video' || kind === 'image') return kind;
  }
  const mime = text(item.mime) || text(drag.mime);
  if (mime.toLowerCase().startsWith('video/')) return 'video';
  const where = text(item.filePath) || text(drag.filePath) || text(item.fileName) || text(drag.fileName);
  return VIDEO_NAME.test(where) ? 'video' : 'image';
}

// A path lies inside a folder only past a separator: "/out/p10" is not inside "/out/p1".
function insideFolder(file, folder) {
  const root = text(folder).replace(/[/\\]+$/, '');
  if (!root) return false;
  if (file.split(/[/\\]/).includes('..')) return false;
  return file.startsWith(`${root}/`) || file.startsWith(`${root}\\`);
}

async function heldDragPayload() {
  try {
    const held = await invoke('get_history_drag_payload', {});
    return held && typeof held === 'object' ? held : {};
  } catch {
    return {};
  }
}

// The frame names a file to read; it is read only when it is the file the user is dragging out
// of the history (the shell holds that payload) or a file inside one of the projects' folders.
export async function resolveVideoMasterHistoryMedia(payload = {}) {
  const held = await heldDragPayload();
  let filePath = text(payload.filePath);
  let fileName = text(payload.fileName);
  if (!filePath) {
    filePath = text(held.filePath);
    fileName = fileName || text(held.fileName);
  }
  if (!filePath) throw new Error('没有找到可导入的生成历史素材');
  const approved = filePath === text(held.filePath) || projects().some((p) => insideFolder(filePath, p.savePath));
  if (!approved) throw new Error('没有找到可导入的生成历史素材');
  const kind = videoMasterMediaKind(payload, held);
  let previewUrl = '';
  if (kind === 'image' && isDesktopRuntime()) {
    const image = await invoke('read_local_image', { path: filePath });
    previewUrl = text(image?.dataUrl ?? image);
  } else if (kind === 'video') {
    previewUrl = assetUrl(filePath);
  }
  previewUrl = previewUrl || text(payload.url);
  if (!previewUrl) throw new Error('生成历史素材只能在桌面客户端中导入');
  invoke('clear_history_drag_payload', {}).catch(() => {});
  const size = Number(payload.size);
  return {
    filePath,
    fileName: fileName || filePath.split(/[/\\]/).pop() || (kind === 'video' ? '生成视频.mp4' : '生成图片.png'),
    mime: text(payload.mime) || (kind === 'video' ? 'video/mp4' : 'image/png'),
    kind,
    previewUrl,
    size: Number.isFinite(size) ? size : 0,
    relayProvider: 'pictshare',
  };
}

// --- model catalogues ------------------------------------------------------------------------

function settingsList(settings, listKey, oneKey) {
  const list = Array.isArray(settings[listKey]) && settings[listKey].length ? settings[listKey] : [settings[oneKey]];
  return list.filter((m) => typeof m === 'string' && m.trim());
}

export function videoMasterAnalysisModelCatalog(settings = state.modelSettings ?? {}) {
  const models = [...new Set(settingsList(settings, 'textModels', 'textModel').filter(isSupportedTextModel))];
  const selectedModel = models.includes(settings.textModel) ? settings.textModel : models[0] ?? '';
  return { models, selectedModel };
}

export function videoMasterVideoModelCatalog(settings = state.modelSettings ?? {}) {
  const models = normalizeVideoModelCatalog(settingsList(settings, 'videoModels', 'videoModel'));
  const picked = normalizeVideoModelCatalog([settings.videoModel])[0];
  return { models, providers: groupVideoModelCatalog(models), selectedModel: models.includes(picked) ? picked : models[0] ?? '' };
}

export function videoMasterH3ModelCatalog(settings = state.modelSettings ?? {}) {
  const h3 = videoMasterVideoModelCatalog(settings).models.filter(isH3VideoModel);
  return { models: h3, providers: { seedance: [], grok: [], h3 }, selectedModel: h3[0] ?? '' };
}

// --- prompt analysis -------------------------------------------------------------------------

const IMAGE_DATA_URL = /^data:image\/[a-z0-9.+-]+;base64,/i;

export async function analyzeVideoMasterPrompt(payload = {}, session = state.session) {
  if (!isDesktopRuntime()) throw new Error('智能提示词生成需要桌面版');
  const prompt = text(payload.prompt);
  if (!prompt) throw new Error('智能提示词分析规则不能为空');
  const images = Array.isArray(payload.images) ? payload.images : [];
  if (images.length < 2) throw new Error('智能模式需要编号总览图和至少一张原始图片');
  if (images.length > 10) throw new Error('智能模式最多发送1张编号总览图和9张原始图片');
  if (!images.every((image) => IMAGE_DATA_URL.test(String(image?.dataUrl ?? '')))) {
    throw new Error('智能模式收到无法读取的图片，请重新导入素材');
  }
  if (!text(session?.apiKey) || !text(session?.userId)) throw new Error('当前账号缺少文字模型调用凭据，请重新登录');
  const catalogue = videoMasterAnalysisModelCatalog();
  const requested = originalTextModelName(payload.analysisModel);
  const offered = catalogue.models.map(originalTextModelName);
  if (requested && !offered.includes(requested) && !catalogue.models.includes(text(payload.analysisModel))) {
    throw new Error(`智能分析模型不可用：${text(payload.analysisModel)}`);
  }
  const model = requested || originalTextModelName(catalogue.selectedModel);
  if (!model) throw new Error('请先在模型设置中配置文字模型');
  const answer = await invoke('client_analyze_style', {
    request: {
      newapi_base_url: newApiBaseUrl(),
      access_token: session.apiKey,
      user_id: String(session.userId),
      model,
      prompt,
      images: images.map((image, n) => ({
        name: text(image.name) || (n === 0 ? 'REFERENCE_INDEX.png' : `IMG_${n}.jpg`),
        size: Number(image.size) || 0,
        dataUrl: image.dataUrl,
      })),
    },
  });
  const content = extractAnalysisText(answer);
  if (!content) throw new Error('文字模型没有返回智能视频提示词');
  return { content, model };
}

// --- requests --------------------------------------------------------------------------------

const NEEDS_DESKTOP = {
  'video-master:local-tasks': '本地视频任务管理需要桌面版',
  'video-master:create-task': '真实视频任务创建需要桌面版',
  'video-master:get-task': '视频任务查询和下载需要桌面版',
  'video-master:create-grok-task': 'Grok 视频任务创建需要桌面版',
  'video-master:get-grok-task': 'Grok 视频任务查询和下载需要桌面版',
  'video-master:create-divevezu-task': 'divevezu 视频任务创建需要桌面版',
  'video-master:get-divevezu-task': 'divevezu 视频任务查询和下载需要桌面版',
  'video-master:create-h3-task': 'H3 视频任务创建需要桌面版',
  'video-master:get-h3-task': 'H3 视频任务查询和下载需要桌面版',
  'video-master:open-divevezu-video-path': '打开本地视频需要桌面版',
  'video-master:upload-reference': 'PictShare 素材中转需要桌面版',
  'video-master:load-credentials': 'rirodiro 配置读取需要桌面版',
  'video-master:save-credentials': 'rirodiro 配置保存需要桌面版',
  'video-master:list-cloud-assets': 'rirodiro 云端素材读取需要桌面版',
};

// Requests that act for the signed-in account: run only while the request's session is current.
const FOR_SESSION = new Set([
  'video-master:local-tasks',
  'video-master:create-task', 'video-master:get-task',
  'video-master:create-grok-task', 'video-master:get-grok-task',
  'video-master:create-divevezu-task', 'video-master:get-divevezu-task',
  'video-master:create-h3-task', 'video-master:get-h3-task',
]);

function gatewayCredentials(session = state.session) {
  if (!text(session?.apiKey) || !text(session?.userId)) throw new Error(CREDENTIALS_INVALID);
  return { newapiBaseUrl: newApiVideoBaseUrl(), accessToken: session.apiKey, userId: String(session.userId) };
}

const number = (value, fallback = 0) => {
  const n = Number(value);
  return value === undefined || value === null || value === '' || !Number.isFinite(n) ? fallback : n;
};

async function queryFolder(payload) {
  const given = text(payload.outputDir);
  if (given) return given;
  try {
    return (await ensuredFolder()) || '';
  } catch {
    return '';
  }
}

function relistHistory(answer) {
  if (text(answer?.localFilePath)) return Promise.resolve(callHook('renderProjectImages')).catch(() => {});
  return Promise.resolve();
}

const HANDLERS = {
  'video-master:resolve-history-media': async (payload) => ['host:video-master-history-media', await resolveVideoMasterHistoryMedia(payload)],
  'video-master:get-output-context': async (payload) => {
    // A folder dialog the user cancels is no failure: the context then has no
    // folder, and the workspace asks for one in its own words.
    if (payload.requirePath) await ensuredFolder().catch(() => '');
    return ['host:video-master-output-context', videoMasterOutputContext()];
  },
  'video-master:local-tasks': async (payload) => ['host:video-master-local-tasks', await invoke('video_local_tasks', { request: payload })],
  'video-master:create-task': async (payload) => {
    const outputDir = await ensuredFolder();
    return ['host:video-master-task-created', await invoke('create_video_generation_task', { request: { ...payload, outputDir } })];
  },
  'video-master:get-task': async (payload) => ['host:video-master-task-status', await invoke('get_video_generation_task', { request: payload })],
  'video-master:upload-reference': async (payload) => ['host:video-master-reference-uploaded', await invoke('upload_video_reference_asset', { request: payload })],
  'video-master:load-credentials': async () => ['host:video-master-credentials-loaded', await invoke('load_video_master_credentials', {})],
  'video-master:save-credentials': async (payload) => ['host:video-master-credentials-saved', await invoke('save_video_master_credentials', { credentials: payload })],
  'video-master:list-cloud-assets': async (payload) => ['host:video-master-cloud-assets', await invoke('list_video_master_cloud_assets', { request: payload })],
  'video-master:list-analysis-models': async () => ['host:video-master-analysis-models', videoMasterAnalysisModelCatalog()],
  'video-master:list-video-models': async () => ['host:video-master-video-models', videoMasterVideoModelCatalog()],
  'video-master:list-h3-models': async () => ['host:video-master-h3-models', videoMasterH3ModelCatalog()],
  'video-master:create-h3-task': async (payload) => {
    const request = {
      model: text(payload.model),
      prompt: text(payload.prompt),
      mode: text(payload.mode) || 'text',
      ratio: text(payload.ratio) || '16:9',
      resolution: text(payload.resolution) || '768P',
      duration: number(payload.duration),
      assets: Array.isArray(payload.assets) ? payload.assets : [],
      outputDir: await h3VideoOutputDir(payload.outputDir),
    };
    return ['host:video-master-h3-task-created', await invoke('create_h3_video_generation_task', { request })];
  },
  'video-master:get-h3-task': async (payload) => {
    const request = { taskId: text(payload.taskId), outputDir: await h3VideoOutputDir(payload.outputDir) };
    const answer = await invoke('get_h3_video_generation_task', { request });
    const fixed = text(answer?.localFilePath) ? { ...answer, videoUrl: assetUrl(answer.localFilePath) } : answer;
    await relistHistory(answer);
    return ['host:video-master-h3-task-status', fixed];
  },
  'video-master:create-grok-task': async (payload) => {
    const request = {
      ...gatewayCredentials(),
      model: text(payload.model),
      prompt: text(payload.prompt),
      ratio: text(payload.ratio),
      resolution: text(payload.resolution),
      duration: number(payload.duration),
      referenceImages: Array.isArray(payload.referenceImages) ? payload.referenceImages : [],
    };
    return ['host:video-master-grok-task-created', await invoke('create_grok_video_generation_task', { request })];
  },
  'video-master:get-grok-task': async (payload) => {
    const request = { ...gatewayCredentials(), taskId: text(payload.taskId), outputDir: await queryFolder(payload) };
    const answer = await invoke('get_grok_video_generation_task', { request });
    await relistHistory(answer);
    return ['host:video-master-grok-task-status', answer];
  },
  'video-master:create-divevezu-task': async (payload) => {
    const credentials = gatewayCredentials();
    const outputDir = text(payload.outputDir) || text(activeProject()?.savePath);
    const seed = Number(payload.seed);
    const request = {
      ...credentials,
      model: text(payload.model),
      prompt: text(payload.prompt),
      ratio: text(payload.ratio),
      resolution: text(payload.resolution),
      duration: number(payload.duration),
      generateAudio: Boolean(payload.generateAudio),
      watermark: Boolean(payload.watermark),
      seed: Number.isFinite(seed) && payload.seed !== null && payload.seed !== '' ? seed : -1,
      assets: Array.isArray(payload.assets) ? payload.assets : [],
      localTask: { ...(payload.localTask && typeof payload.localTask === 'object' ? payload.localTask : {}), outputDir },
    };
    return ['host:video-master-divevezu-task-created', await invoke('submit_saved_seedance_task', { request })];
  },
  'video-master:get-divevezu-task': async (payload) => {
    const request = { ...gatewayCredentials(), taskId: text(payload.taskId), outputDir: await queryFolder(payload) };
    const answer = await invoke('get_divevezu_video_generation_task', { request });
    const fixed = text(answer?.localFilePath) && !text(answer?.videoUrl) ? { ...answer, videoUrl: assetUrl(answer.localFilePath) } : answer;
    await relistHistory(answer);
    return ['host:video-master-divevezu-task-status', fixed];
  },
  'video-master:open-divevezu-video-path': async (payload) => [
    'host:video-master-divevezu-video-path-opened',
    await invoke('open_local_video_path', { request: { path: text(payload.path), folder: Boolean(payload.folder) } }),
  ],
  'video-master:analyze-prompt': async (payload) => ['host:video-master-prompt-analyzed', await analyzeVideoMasterPrompt(payload)],
};

const sessionKey = (session = state.session) => (text(session?.sessionId)
  ? `${session.sessionId}#${session.sessionGeneration ?? ''}` : '');

async function handleVideoMasterRequest(type, payload, ctx) {
  if (!ctx.requestId) throw new Error('视频素材请求缺少 requestId');
  if (NEEDS_DESKTOP[type] && !isDesktopRuntime()) throw new Error(NEEDS_DESKTOP[type]);
  if (FOR_SESSION.has(type) && !ctx.current()) throw new Error(SESSION_CHANGED);
  const [replyType, answer] = await HANDLERS[type](payload);
  return { type: replyType, payload: answer ?? null };
}

function videoMasterFrame() {
  return document.getElementById(FRAME_ID);
}

export function postVideoMasterOutputContext(frame = videoMasterFrame()) {
  if (!frame?.contentWindow || frame.dataset.loaded !== 'true' || !sessionKey()) return false;
  frame.contentWindow.postMessage(
    { type: 'host:video-master-output-context', payload: videoMasterOutputContext() },
    window.location.origin,
  );
  return true;
}

registerToolFamily({
  name: 'video workspace',
  prefix: 'video-master:',
  frameId: FRAME_ID,
  origin: 'own',
  readyType: 'video-master:ready',
  requiresSession: true,
  sessionKey,
  accepts: (type) => Object.hasOwn(HANDLERS, type),
  onReady({ frame }) {
    frame.dataset.ready = 'true';
    postVideoMasterOutputContext(frame);
  },
  handle: handleVideoMasterRequest,
});

provideHooks({
  projectsRendered: () => postVideoMasterOutputContext(),
});
