// The main document's side of the building editor: its ready handshake, the F8 shortcut and
// the requests it makes for desktop work (drawings, photos, recordings, exports). The shared
// tool channel already checks that a message comes from the editor's frame at its address's
// origin; this area answers the editor's requests.
import { els, state } from '../state.js';
import { invoke, isDesktopRuntime } from '../bridge.js';
import { expectedToolOrigin, registerToolFamily, syncToolRenderVisibility, TOOL_FRAMES } from '../tools.js';
import { createModelExportTransport } from '../model-export-transport.js';
import { isSupportedAnalysisModel } from '../../shared/models/model-capabilities.js';
import { ensureActiveProjectSavePath, setGenerationMessage } from './workspace-area.js';
import { refreshAccountStatus } from '../account.js';
import { newApiBaseUrl } from '../service.js';
import { MANAGED_SESSION } from '../session.js';
import { STORAGE_KEYS } from '../client-params.js';
import { callHook, provideHooks } from '../hooks.js';
import { dialogLanguage } from '../history/native.js';

export const TARVIK2_DEFAULT_ANALYSIS_MODEL = 'OrmvelCAD-3D分析模型';
const MODE = 'AI建模2';
const FRAME_ID = TOOL_FRAMES[MODE].frameId;

function activeProject() {
  const projects = state.projects ?? [];
  return projects.find((p) => p.id === state.activeProjectId) ?? projects[0] ?? null;
}

export function tarvik2AnalysisModelCatalog(settings = state.modelSettings ?? {}) {
  const configured = Array.isArray(settings.analysisModels) && settings.analysisModels.length
    ? settings.analysisModels
    : [settings.analysisModel].filter(Boolean);
  const models = [...new Set(configured.filter((m) => typeof m === 'string' && isSupportedAnalysisModel(m)))];
  const selectedModel = models.includes(TARVIK2_DEFAULT_ANALYSIS_MODEL) ? TARVIK2_DEFAULT_ANALYSIS_MODEL
    : models.includes(settings.analysisModel) ? settings.analysisModel : models[0] ?? '';
  return { models, selectedModel };
}

// Requests that run a native command for the active project: [command, needs an output folder].
const NATIVE = {
  'tarvik2:pick-cad': ['tarvik_pick_cad', false],
  'tarvik2:analyze-cad': ['tarvik_analyze_cad', true],
  'tarvik2:load-cad-document': ['tarvik_load_cad_document', true],
  'tarvik2:video-start': ['start_roam_video_save', true],
  'tarvik2:video-chunk': ['append_roam_video_chunk', false],
  'tarvik2:video-finish': ['finish_roam_video_save', false],
  'tarvik2:video-cancel': ['cancel_roam_video_save', false],
  'tarvik2:model-export-start': ['start_model_export_save', true],
  'tarvik2:model-export-chunk': ['append_model_export_chunk', false],
  'tarvik2:model-export-finish': ['finish_model_export_save', false],
  'tarvik2:model-export-cancel': ['cancel_model_export_save', false],
};

const KNOWN = new Set([
  'tarvik2:list-analysis-models', 'tarvik2:save-capture', 'tarvik2:cad-wall-analysis', 'tarvik2:model-export-bytes',
  ...Object.keys(NATIVE),
]);

const WALL_CHECK_PROMPT = 'CAD墙体生成前置分析确认。请返回任意简短内容，本次返回内容不会用于生成墙体。';

function storedSession() {
  if (state.session) return state.session;
  try {
    return JSON.parse(localStorage.getItem(STORAGE_KEYS.session) || 'null');
  } catch {
    return null;
  }
}

// A short chat with the chosen model before walls are built from a drawing: it proves the
// account may call the model; the answer's text is not used.
export async function requestTarvik2CadWallAnalysis(model, { invokeCommand = invoke, desktop = isDesktopRuntime() } = {}) {
  if (!desktop) throw new Error('CAD墙体分析需要桌面版');
  const session = storedSession();
  if (session?.apiKey !== MANAGED_SESSION || !session?.userId) throw new Error('当前账号模型调用凭据无效，请重新登录');
  const { models, selectedModel } = tarvik2AnalysisModelCatalog();
  const wanted = typeof model === 'string' && model.trim() ? model.trim() : selectedModel;
  if (!wanted) throw new Error('请先在模型设置中配置分析模型');
  if (!models.includes(wanted)) throw new Error(`分析模型不可用：${wanted}`);
  const answer = await invokeCommand('tarvik_chat_completion', {
    request: {
      newapiBaseUrl: newApiBaseUrl(), accessToken: session.apiKey, userId: String(session.userId),
      body: { model: wanted, messages: [{ role: 'user', content: WALL_CHECK_PROMPT }], stream: false, temperature: 0 },
    },
  });
  refreshAccountStatus({ silent: true }).catch(() => {});
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) throw new Error('分析模型没有返回有效响应');
  return { ok: true, model: wanted };
}

// New rows go first in the project's history, which is stored and drawn again from the folder:
// the panel lists what is on disk, so a list drawn from its last reading would leave them out.
function prependHistory(project, rows) {
  const paths = new Set(rows.map((row) => row.filePath).filter(Boolean));
  project.images = [...rows, ...(project.images ?? []).filter((entry) => !paths.has(entry?.filePath))];
  callHook('saveProjects');
  callHook('renderProjectImages', { syncDisk: true });
}

async function saveCapture(payload, project) {
  const capture = payload.capture;
  const captures = (capture ? [capture] : [])
    .filter((c) => typeof c?.dataUrl === 'string' && c.dataUrl.startsWith('data:image/'))
    .map((c, n) => ({ dataUrl: c.dataUrl, fileName: c.fileName || c.name || `3D截图-${n + 1}.png`, cameraData: c.cameraData ?? null }));
  if (!captures.length) {
    setGenerationMessage('漫游视角未返回照片。');
    return { count: 0 };
  }
  if (!project) throw new Error('当前项目不存在。');
  if (!isDesktopRuntime()) throw new Error('3D截图未能保存到当前项目路径。');
  await ensureActiveProjectSavePath(project);
  const projectName = project.name || '默认项目';
  const saved = await invoke('save_3d_captures_to_history', {
    captures, outputDir: String(project.savePath ?? '').trim() || null, projectName,
  });
  if (!Array.isArray(saved) || !saved.length) throw new Error('3D截图未能保存到当前项目路径。');
  const createdAt = new Date().toISOString();
  prependHistory(project, saved.map((row, n) => ({
    ...row, name: captures[n]?.fileName || row.name, source: '3d-view-capture', model: '3D视图截图',
    prompt: '3D视图相机截图', projectName, cameraData: captures[n]?.cameraData ?? null, createdAt,
  })));
  setGenerationMessage('漫游视角照片已保存到生成历史。');
  return { count: saved.length };
}

// The saved video as a history row, first in the project's history.
function recordVideo(answer, project) {
  const filePath = answer?.file_path || '';
  const row = {
    ...(answer?.metadata && typeof answer.metadata === 'object' ? answer.metadata : {}),
    id: answer?.id || filePath,
    name: answer?.name || '漫游录像.webm',
    fileName: answer?.file_name || '漫游录像.webm',
    filePath, path: filePath,
    mime: answer?.mime || 'video/webm',
    size: answer?.size || 0,
    source: 'roam-video-capture',
    projectName: project.name || '默认项目',
    createdAt: new Date().toISOString(),
  };
  prependHistory(project, [row]);
  setGenerationMessage('漫游录像已保存到生成历史。');
  return row;
}

function nativeArguments(type, payload, project, requestId) {
  const outputDir = String(project.savePath ?? '').trim() || null;
  const projectName = project.name || '默认项目';
  // The CAD commands take their fields as one `request` record.
  if (type === 'tarvik2:analyze-cad') {
    return { request: { path: payload.path, outputDir, projectName, jobId: requestId, options: payload.options ?? {} } };
  }
  if (type === 'tarvik2:load-cad-document') return { request: { outputDir, projectName, documentRef: payload.documentRef } };
  if (type === 'tarvik2:video-finish') {
    return { ...payload, metadata: { ...(payload.metadata ?? {}), projectId: project.id, projectName } };
  }
  // Native dialogs are drawn outside the document: their texts follow the language named here.
  if (type === 'tarvik2:pick-cad' || type === 'tarvik2:model-export-start') return { ...payload, outputDir, projectName, language: dialogLanguage() };
  return { ...payload, outputDir, projectName };
}

// The bytes of the editor's exports: handed over whole, sliced and written by the transport.
const exportTransport = createModelExportTransport();

// A new document in the editor's frame (a reload, a language switch) cannot go on with the last
// one's exports: they end then, so the native sessions and their temporaries do not wait to expire.
globalThis.document?.addEventListener('load', (event) => {
  if (event.target?.id === FRAME_ID) exportTransport.endAll();
}, true);

async function handleTarvik2Request(type, payload, ctx) {
  if (type === 'tarvik2:save-capture') {
    try {
      return await saveCapture(payload, activeProject());
    } catch (error) {
      throw new Error(error?.message || '漫游视角照片保存失败');
    }
  }
  if (type === 'tarvik2:list-analysis-models') return tarvik2AnalysisModelCatalog();
  if (!isDesktopRuntime()) throw new Error('CAD导入需要桌面版');
  const project = activeProject();
  if (!project) throw new Error('当前项目不存在');
  if (type === 'tarvik2:cad-wall-analysis') return requestTarvik2CadWallAnalysis(payload.model);
  if (type === 'tarvik2:model-export-bytes') return exportTransport.write(payload.sessionId, payload.bytes);
  const [command, needsFolder] = NATIVE[type] ?? [];
  if (!command) throw new Error('CAD导入失败');
  if (type === 'tarvik2:model-export-finish' || type === 'tarvik2:model-export-cancel') exportTransport.ended(payload.sessionId);
  if (needsFolder) await ensureActiveProjectSavePath(project);
  const answer = await invoke(command, nativeArguments(type, payload, project, ctx.requestId));
  if (type === 'tarvik2:model-export-start') return exportTransport.opened(payload.sessionId, answer);
  return type === 'tarvik2:video-finish' ? recordVideo(answer, project) : answer;
}

export function forwardTarvik2Shortcut(key, frame = els.tarvik2Frame) {
  if (key !== 'F8' || !frame?.contentWindow) return false;
  const origin = expectedToolOrigin({ origin: 'frame-address' }, frame);
  if (!origin || origin === 'null') return false;
  frame.contentWindow.postMessage({ type: 'host:tarvik2-shortcut', payload: { key: 'F8' } }, origin);
  return true;
}

registerToolFamily({
  name: 'building editor',
  prefix: 'tarvik2:',
  frameId: FRAME_ID,
  origin: 'frame-address',
  readyType: 'tarvik2:ready',
  accepts: (type) => KNOWN.has(type),
  onReady({ frame }) {
    frame.dataset.ready = 'true';
    if (els.tarvik2Loading) els.tarvik2Loading.hidden = true;
    syncToolRenderVisibility();
  },
  handle: handleTarvik2Request,
});

provideHooks({
  forwardBuildingEditorKey: (event, frame) => forwardTarvik2Shortcut('F8', frame),
});
