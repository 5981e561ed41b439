// Wires retouching into the main document: history "精修" opens the retouch window (or, outside
// the client, the editor in this page), and the window's requests run as unqueued generations
// through the workspace's `runUnqueuedGeneration` hook.
import { callHook, hasHook, provideHooks } from '../hooks.js';
import { els, state } from '../state.js';
import { STORAGE_KEYS } from '../client-params.js';
import { emit, hasEventApi, invoke, isDesktopRuntime, listen } from '../bridge.js';
import { createRetouchMainSide, createRetouchRequest, findRetouchProject } from '../retouch/retouch-main.js';
import { createRetouchEditor } from '../retouch/retouch-editor.js';
import { readRetouchSource } from '../retouch/retouch-source.js';
import { createRoughAnnotationEditor } from '../retouch/rough-annotation-editor.js';
import { FALLBACK_RETOUCH_MODELS } from '../retouch/retouch-core.js';

function errorText(error) {
  return String((typeof error === 'string' ? error : error?.message) || '');
}

function storedSession() {
  try {
    return JSON.parse(localStorage.getItem(STORAGE_KEYS.session) ?? 'null');
  } catch {
    return null;
  }
}

const currentUserId = () => (state.session ?? storedSession())?.userId ?? '';

function activeProject() {
  return state.projects.find((p) => p.id === state.activeProjectId) ?? state.projects[0] ?? null;
}

function imageModels() {
  const settings = state.modelSettings ?? {};
  const models = Array.isArray(settings.imageModels) && settings.imageModels.length ? settings.imageModels : [...FALLBACK_RETOUCH_MODELS];
  const wanted = settings.imageModel || callHook('currentImageModel');
  return { models, model: models.includes(wanted) ? wanted : models[0] };
}

// The window sends the source without its pixels; its history copy is read from its path, so
// the comparison shows the original rather than the marked image.
async function readSourceReference(request) {
  const payload = request.historyReferencePayloads?.[0];
  const path = String(request.historyReferenceImages?.[0]?.path ?? '');
  if (!payload || /^data:image\//i.test(String(payload.dataUrl ?? '')) || !path || !isDesktopRuntime()) return;
  try {
    const image = await invoke('read_local_image', { path });
    if (/^data:image\//i.test(String(image?.data_url ?? ''))) payload.dataUrl = image.data_url;
  } catch {
    // the marked image stands in as the reference copy
  }
}

const side = createRetouchMainSide({
  listen,
  emit,
  currentUserId,
  projects: () => state.projects,
  generate: async (request) => {
    if (!hasHook('runUnqueuedGeneration')) throw new Error('图片精修失败。');
    await readSourceReference(request);
    return callHook('runUnqueuedGeneration', request);
  },
  refreshAccount: () => callHook('refreshAccountStatus', { silent: true }),
  clearDebug: () => callHook('clearGenerationDebug'),
  debug: (text) => callHook('addGenerationDebugRow', text),
});

function completeRequest(request) {
  const options = callHook('currentGenerationOptions') ?? {};
  return {
    ...request,
    ...imageModels(),
    aspectRatio: options.aspectRatio || '1:1',
    resolution: options.resolution || '2k',
    sessionUserId: currentUserId(),
  };
}

let pageEditor = null;

function overlayRoot() {
  const overlay = els.retouchEditorOverlay ?? document.getElementById('retouchEditorOverlay');
  return overlay?.querySelector('.modal-dialog') ?? overlay;
}

// Outside the client the editor runs in this page and generates directly.
async function openInPage(request) {
  const overlay = els.retouchEditorOverlay ?? document.getElementById('retouchEditorOverlay');
  if (!overlay) return;
  if (!pageEditor) {
    pageEditor = createRetouchEditor({
      root: overlayRoot(),
      onGenerate: (generation) => side.handleRetouchEditorGenerate(generation),
      onClose: () => {
        overlay.hidden = true;
        document.body.classList.remove('modal-open');
      },
    });
  }
  if (pageEditor.isGenerating()) throw new Error('当前精修任务仍在生成，请等待完成后再打开其他图片。');
  const full = completeRequest(request);
  const source = await readRetouchSource(full, { invoke: isDesktopRuntime() ? invoke : null, fetchBlobs: true });
  overlay.hidden = false;
  document.body.classList.add('modal-open');
  await pageEditor.open(full, source, full.models, full.model, full.aspectRatio, full.resolution);
}

async function openHistoryRetouch(entry) {
  const request = createRetouchRequest(entry, activeProject());
  try {
    if (!isDesktopRuntime()) return await openInPage(request);
    const project = findRetouchProject(state.projects, request);
    if (!project) throw new Error('精修来源项目已不存在，请刷新生成历史后重试。');
    if (!String(project.savePath ?? '').trim()) throw new Error('请先在生成历史中选择保存路径。');
    const full = completeRequest({ ...request, projectId: project.id, projectName: project.name, savePath: project.savePath });
    await invoke('open_retouch_window', { requestId: full.requestId, request: full });
  } catch (error) {
    window.alert(errorText(error) || '载入精修图片失败。');
  }
}

async function handleRetouchRequest(raw) {
  let request;
  try {
    request = typeof raw === 'string' ? JSON.parse(raw) : raw;
    if (!request || typeof request !== 'object') throw new Error('invalid');
  } catch {
    window.alert('精修请求数据无效，请重新选择图片。');
    return;
  }
  try {
    await openInPage(request);
  } catch (error) {
    window.alert(errorText(error) || '载入精修图片失败。');
  }
}

let roughEditor = null;
let roughSave = null;

// For the bare-room mode: onSave(annotation, image) stores the annotation; a text it answers is
// shown in the editor instead of closing it.
async function openRoughAnnotationEditor(image, onSave) {
  const overlay = els.roughAnnotationOverlay ?? document.getElementById('roughAnnotationOverlay');
  if (!overlay) return;
  roughSave = onSave;
  roughEditor ??= createRoughAnnotationEditor({
    root: overlay.querySelector('.modal-dialog') ?? overlay,
    onSave: (annotation, target) => roughSave?.(annotation, target),
    onClose: () => {
      overlay.hidden = true;
      document.body.classList.remove('modal-open');
    },
  });
  overlay.hidden = false;
  document.body.classList.add('modal-open');
  try {
    await roughEditor.open(image);
  } catch (error) {
    roughEditor.close();
    window.alert(errorText(error) || '毛胚原图加载失败，无法打开标注编辑器。');
  }
}

provideHooks({
  openRoughAnnotationEditor: (image, onSave) => openRoughAnnotationEditor(image, onSave),
  bindRetouchWindowEvents: async () => {
    if (hasEventApi()) await side.bind();
    if (!isDesktopRuntime()) {
      const pending = localStorage.getItem(STORAGE_KEYS.retouchRequest);
      if (pending !== null) {
        localStorage.removeItem(STORAGE_KEYS.retouchRequest);
        await handleRetouchRequest(pending);
      }
    }
  },
  openHistoryRetouch: (entry) => openHistoryRetouch(entry),
  handleRetouchRequest: (raw) => handleRetouchRequest(raw),
  handleRetouchEditorGenerate: (generation) => side.handleRetouchEditorGenerate(generation),
});
