// The detached history window: lists every project's newest media from disk and keeps in step
// with the main document through local storage.
import { assetUrlFunction, commandFunction, errorText, listenNative, nativeAccess } from './history/native.js';
import { HISTORY_WINDOW_STATE_KEY } from './history/project-cache.js';
import {
  applyResolvedHistoryReferences, historyImageViewerItem, persistHistoryMetadataSidecar, resolveHistoryReferenceRecords,
} from './history/history-shared.js';
import { createHistoryImageLoader, historyCardName } from './history/history-cards.js';
import { historyImageComparisonState, newViewerId } from './history/history-viewer.js';
import {
  HISTORY_THUMB_SIZE_KEY, HISTORY_THUMB_STEP, PROJECTS_KEY, activeProject, applyHistoryThumbSize, collectHistoryEntries,
  createInPageViewer, deleteHistoryEntry, isThumbKey, loadHistoryThumbSize, openViewer, pickSaveDirectory, readProjects,
  renderHistoryList, showSavePath, writeProjects,
} from './history/history-view.js';
import { isTypingTarget } from './history/history-viewer.js';
import { DEFAULT_MODEL_SETTINGS, MODEL_SETTINGS_STORAGE_KEY } from './models/default-model-settings.js';

const RETOUCH_REQUEST_KEY = 'corvane.client.retouch.request';
const SESSION_KEY = 'corvane.client.session';
const FALLBACK_RETOUCH_MODELS = ['图片模型-全能模型-V3-PRO', '图片模型-全能模型-快速版-V3.1', '图片模型-海报模型-G2'];

const $ = (id) => document.getElementById(id);
const native = nativeAccess();
const invoke = commandFunction(native);
const assetUrl = assetUrlFunction(native);
const storage = window.localStorage;
const els = {
  list: $('historyWindowList'), scroll: $('historyWindowScroll'), summary: $('historyWindowSummary'),
  savePath: $('historySavePathInput'), minus: $('historyThumbSmaller'), plus: $('historyThumbLarger'),
};
const view = { projects: [], activeProjectId: '', entries: [], thumbSize: loadHistoryThumbSize(storage), renderId: 0 };
const loader = createHistoryImageLoader({ invoke, assetUrl });
const inPage = createInPageViewer(document, { invoke });
const alertText = (text) => window.alert(text);

function loadProjects() {
  const { projects, activeProjectId } = readProjects(storage);
  view.projects = projects;
  view.activeProjectId = activeProjectId;
}

function save() {
  return writeProjects(storage, view.projects, view.activeProjectId);
}

function applyThumbSize() {
  view.thumbSize = applyHistoryThumbSize({ doc: document, container: document.body, list: els.list, size: view.thumbSize, minus: els.minus, plus: els.plus });
}

function changeThumbSize(delta) {
  view.thumbSize += delta * HISTORY_THUMB_STEP;
  applyThumbSize();
  storage.setItem(HISTORY_THUMB_SIZE_KEY, String(view.thumbSize));
}

export async function renderHistory() {
  const id = ++view.renderId;
  const entries = await collectHistoryEntries(view.projects, invoke, { log: (...args) => console.warn(...args) });
  if (id !== view.renderId) return;
  view.entries = entries;
  els.summary.textContent = `${entries.length} 项内容`;
  if (!entries.length) {
    loader.reset();
    const empty = document.createElement('div');
    empty.className = 'history-empty';
    const title = document.createElement('strong');
    title.textContent = '暂无生成内容';
    const hint = document.createElement('span');
    hint.textContent = '生成的图片、视频和模型会显示在这里';
    empty.append(title, hint);
    els.list.replaceChildren(empty);
    return;
  }
  renderHistoryList({
    list: els.list, scrollRoot: els.scroll, entries, cardClass: 'history-window-item', invoke, assetUrl, loader,
    projects: view.projects, save, refresh: renderHistory,
    onPreview: (entry) => openImageViewer({ title: '查看原图', kicker: historyCardName(entry) || '生成图片', items: [historyImageViewerItem(entry, assetUrl)].filter(Boolean) }),
    onCompare: (entry) => openComparison(entry),
    onRetouch: (entry) => openHistoryRetouch(entry),
    onDelete: (entry) => deleteHistoryMedia(entry),
    onError: (error) => alertText(errorText(error) || '图片操作失败。'),
  });
}

export async function refreshHistory() {
  loadProjects();
  showSavePath(els.savePath, activeProject(view.projects, view.activeProjectId)?.savePath ?? '');
  await renderHistory();
}

export function openImageViewer(request) {
  return openViewer({ request, invoke, inPage, alert: alertText, sanitize: (text, fallback) => text || fallback, newId: () => newViewerId() });
}

async function openComparison(entry) {
  try {
    const references = await resolveHistoryReferenceRecords(entry, invoke);
    if (applyResolvedHistoryReferences(view.projects, entry, references)) save();
    persistHistoryMetadataSidecar(entry, invoke)?.catch?.(() => {});
  } catch {
    alertText('恢复参考图失败');
    return;
  }
  const compare = historyImageComparisonState(entry, assetUrl);
  if (!compare) {
    alertText('当前图片没有记录参考图。');
    return;
  }
  openImageViewer({ title: '图片对比', kicker: historyCardName(entry) || '生成图片', ...compare });
}

export async function deleteHistoryMedia(entry) {
  const active = activeProject(view.projects, view.activeProjectId) ?? view.projects[0];
  const deleted = await deleteHistoryEntry({
    entry, projects: view.projects, active, invoke, confirm: (text) => window.confirm(text), alert: alertText,
  });
  if (!deleted) return;
  save();
  await renderHistory();
}

export async function chooseSavePath() {
  const project = activeProject(view.projects, view.activeProjectId);
  if (!project) {
    alertText('当前保存记录不存在，请刷新后重试。');
    return;
  }
  try {
    const path = await pickSaveDirectory(invoke, project.savePath, (text, value) => window.prompt(text, value));
    if (!path) return;
    project.savePath = path;
    save();
    showSavePath(els.savePath, path, { chosen: true });
  } catch (error) {
    alertText(errorText(error) || '选择保存路径失败。');
  }
}

function randomRequestId() {
  try {
    return crypto.randomUUID();
  } catch {
    return `retouch-${Date.now()}`;
  }
}

function storedJson(key) {
  try {
    return JSON.parse(storage.getItem(key) ?? 'null');
  } catch {
    return null;
  }
}

export async function openHistoryRetouch(entry) {
  const active = activeProject(view.projects, view.activeProjectId);
  const direct = String(entry?.url || entry?.src || '');
  const request = {
    requestId: randomRequestId(),
    imageId: entry?.id ?? '',
    name: entry?.fileName || entry?.name || '精修原图',
    filePath: entry?.filePath || entry?.path || '',
    src: /^(?:https?:|data:image\/)/i.test(direct) ? direct : '',
    projectId: entry?.projectId ?? '',
    projectName: entry?.projectName || '默认项目',
    savePath: active?.savePath ?? '',
    createdAt: new Date().toISOString(),
  };
  if (!invoke) {
    storage.setItem(RETOUCH_REQUEST_KEY, JSON.stringify(request));
    window.opener?.focus?.();
    return;
  }
  try {
    const { projects } = readProjects(storage);
    const project = projects.find((p) => p.id === request.projectId) ?? projects.find((p) => p.name === request.projectName);
    if (!project) throw new Error('精修来源项目已不存在，请刷新生成历史后重试。');
    if (!String(project.savePath ?? '').trim()) throw new Error('请先在生成历史中选择保存路径。');
    const settings = storedJson(MODEL_SETTINGS_STORAGE_KEY) ?? {};
    const models = Array.isArray(settings.imageModels) && settings.imageModels.length ? settings.imageModels : FALLBACK_RETOUCH_MODELS;
    const parameters = entry?.generation?.parameters ?? {};
    Object.assign(request, {
      models,
      model: models.includes(settings.imageModel) ? settings.imageModel : models[0],
      aspectRatio: entry?.aspectRatio || parameters.aspectRatio || '1:1',
      resolution: entry?.resolution || parameters.resolution || '2k',
      sessionUserId: storedJson(SESSION_KEY)?.userId ?? '',
    });
    await invoke('open_retouch_window', { requestId: request.requestId, request });
  } catch (error) {
    alertText(errorText(error) || '打开图片精修窗口失败。');
  }
}

export async function dockToMainWindow() {
  storage.setItem(HISTORY_WINDOW_STATE_KEY, JSON.stringify({ detached: false, updatedAt: new Date().toISOString() }));
  if (!invoke) {
    window.close();
    return;
  }
  try {
    await invoke('close_history_window', {});
  } catch (error) {
    console.warn('close_history_window', errorText(error));
  }
}

$('historyRefresh').addEventListener('click', () => refreshHistory());
$('historyDock').addEventListener('click', () => dockToMainWindow());
$('historyChooseSavePath').addEventListener('click', () => chooseSavePath());
els.minus.addEventListener('click', () => changeThumbSize(-1));
els.plus.addEventListener('click', () => changeThumbSize(1));
window.addEventListener('resize', applyThumbSize);
window.addEventListener('keydown', (event) => {
  if (isTypingTarget(event.target)) return;
  const direction = isThumbKey(event);
  if (!direction) return;
  event.preventDefault();
  if (inPage.isOpen()) inPage.zoomBy(direction * 0.25);
  else changeThumbSize(direction);
});
window.addEventListener('storage', (event) => {
  if (event.storageArea !== storage) return;
  if (event.key === PROJECTS_KEY) refreshHistory();
  if (event.key === HISTORY_THUMB_SIZE_KEY) {
    view.thumbSize = loadHistoryThumbSize(storage);
    applyThumbSize();
  }
});
window.addEventListener('pagehide', () => {
  storage.setItem(HISTORY_WINDOW_STATE_KEY, JSON.stringify({ detached: false, updatedAt: new Date().toISOString() }));
});

// The window is made hidden at start and only shown later: what it listed then is stale.
listenNative(native, 'history-window-shown', () => refreshHistory());

applyThumbSize();
window.historyWindow = { refreshHistory, renderHistory, view, loader };
refreshHistory();
