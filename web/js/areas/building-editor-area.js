// The main document's side of the building editor: its ready handshake, the F8 shortcut and
// the requests it makes for desktop work (drawings, photos, recordings, exports). The shared
// tool channel already checks that a message comes from the editor's frame at its address's
// origin; this area answers the editor's requests.
import { els, state } from '../state.js';
import { provideHooks } from '../hooks.js';
import { invoke, isDesktopRuntime } from '../bridge.js';
import { expectedToolOrigin, registerToolFamily, syncToolRenderVisibility, TOOL_FRAMES } from '../tools.js';
import { isSupportedAnalysisModel } from '../models/model-capabilities.js';
import { ensureActiveProjectSavePath } from './workspace-area.js';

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

const KNOWN = new Set(['tarvik2:list-analysis-models', ...Object.keys(NATIVE)]);

function nativeArguments(type, payload, project, requestId) {
  const outputDir = String(project.savePath ?? '').trim() || null;
  const projectName = project.name || '默认项目';
  if (type === 'tarvik2:analyze-cad') {
    return { path: payload.path, outputDir, projectName, jobId: requestId, options: payload.options ?? {} };
  }
  if (type === 'tarvik2:load-cad-document') return { outputDir, projectName, documentRef: payload.documentRef };
  if (type === 'tarvik2:video-finish') {
    return { ...payload, metadata: { ...(payload.metadata ?? {}), projectId: project.id, projectName } };
  }
  return { ...payload, outputDir, projectName };
}

async function handleTarvik2Request(type, payload, ctx) {
  if (type === 'tarvik2:list-analysis-models') return tarvik2AnalysisModelCatalog();
  if (!isDesktopRuntime()) throw new Error('CAD导入需要桌面版');
  const project = activeProject();
  if (!project) throw new Error('当前项目不存在');
  const [command, needsFolder] = NATIVE[type] ?? [];
  if (!command) throw new Error('CAD导入失败');
  if (needsFolder) await ensureActiveProjectSavePath(project);
  return invoke(command, nativeArguments(type, payload, project, ctx.requestId));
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
