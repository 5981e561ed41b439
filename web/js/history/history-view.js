// What the history panel and the history window share beyond the cards: collecting entries from
// disk and cache, deleting, the save folder, the thumbnail size and the in-page viewer.
import { attachLocalVideos } from '../../shared/media/local-video.js';
import { watchFirstPictures } from '../../shared/media/first-picture.js';
import { dialogLanguage, errorText } from './native.js';
import { SAVE_DIRECTORY_CHOSEN_ATTRIBUTE } from '../save-directory/policy.js';
import { bindHistoryRecovery } from './history-recovery.js';
import {
  DEFAULT_PROJECT_NAME, PROJECTS_KEY, activeProject, loadProjectsFromStorage, saveProjectsToStorage,
} from './project-cache.js';
import {
  historyImageViewerItem, listProjectImagesFromDisk, mergeHistoryImageMetadata, removeHistoryMediaRecord,
  sortByCreatedDesc,
} from './history-shared.js';
import {
  bindHistoryDragSources, bindImageContextMenu, createHistoryImageLoader, renderHistoryCards,
} from './history-cards.js';
import { bindHistoryImageComparisonControls, createViewerState } from './history-viewer.js';

export const HISTORY_THUMB_SIZE_KEY = 'corvane.client.history.thumbnail.size';
export const HISTORY_THUMB_MIN = 150;
export const HISTORY_THUMB_DEFAULT = 220;
export const HISTORY_THUMB_STEP = 30;
export const HISTORY_PER_PROJECT_LIMIT = 24;
export const HISTORY_TOTAL_LIMIT = 80;

const isPending = (entry) => Boolean(entry?.pendingSave || entry?.historyIndexPending);

function lastPathComponent(path) {
  return String(path ?? '').split(/[\\/]/).filter(Boolean).pop() ?? '';
}

export function cachedHistoryEntries(projects) {
  return (projects ?? []).flatMap((project) => (project.images ?? []).map((entry) => ({
    ...entry, projectId: project.id, projectName: project.name,
  })));
}

// Entries of every project: the disk listing (24 per project, 80 in all) merged with the cache.
// `listing` keeps the last disk listing: a render without `invoke` merges the cache with it, so
// files that only the disk knows stay in the list between listings.
export async function collectHistoryEntries(projects, invoke, { log, listing = null } = {}) {
  const cached = cachedHistoryEntries(projects);
  if (typeof invoke !== 'function' && !listing?.entries) return cached;
  try {
    const listed = typeof invoke === 'function'
      ? (await Promise.all((projects ?? []).map((project) =>
        listProjectImagesFromDisk(project, HISTORY_PER_PROJECT_LIMIT, invoke)))).flat().filter(Boolean)
      : listing.entries;
    if (listing) listing.entries = listed;
    const newest = sortByCreatedDesc(listed).slice(0, HISTORY_TOTAL_LIMIT);
    return mergeHistoryImageMetadata(newest, [...listed.filter(isPending), ...cached]);
  } catch (error) {
    log?.('生成历史读取文件夹失败', errorText(error));
    return cached;
  }
}

export function projectOfEntry(projects, entry, active) {
  return (projects ?? []).find((project) => entry?.projectId && project.id === entry.projectId)
    ?? (projects ?? []).find((project) => entry?.projectName && project.name === entry.projectName)
    ?? active ?? null;
}

// Deletes the entry's file through the native guard. Answers true when deleted.
export async function deleteHistoryEntry({ entry, projects, active, invoke, confirm, alert, sanitize = (text, fallback) => text || fallback }) {
  const filePath = String(entry?.filePath || entry?.path || '').trim();
  if (!filePath) {
    alert('该记录没有本地文件路径，无法删除本地文件。');
    return false;
  }
  const project = projectOfEntry(projects, entry, active);
  if (!project) {
    alert('无法确定该文件所属项目，请刷新生成历史后重试。');
    return false;
  }
  const shownName = entry.fileName || entry.name || lastPathComponent(filePath) || '该文件';
  if (!confirm(`确定永久删除本地文件「${shownName}」吗？\n\n删除后无法恢复。`)) return false;
  if (typeof invoke !== 'function') {
    alert('删除本地文件仅支持桌面版。');
    return false;
  }
  try {
    await invoke('delete_project_media', {
      filePath,
      outputDir: entry.historyOutputDir || project.savePath || null,
      projectName: entry.historyProjectName || project.name || DEFAULT_PROJECT_NAME,
    });
  } catch (error) {
    alert(sanitize(errorText(error), '删除本地文件失败。'));
    return false;
  }
  removeHistoryMediaRecord(projects, filePath);
  return true;
}

export async function pickSaveDirectory(invoke, current, prompt) {
  if (typeof invoke === 'function') return String((await invoke('select_save_directory', { language: dialogLanguage() })) ?? '').trim();
  return String(prompt('请输入生成文件保存路径', current ?? '') ?? '').trim();
}

// The read-only path field: value and tooltip, invalid when empty. `chosen` marks a path the
// user has just picked in this document: only such a path may raise the desktop-folder alert,
// so a path another window chose and this one merely shows raises none.
export function showSavePath(input, path, { chosen = false } = {}) {
  if (!input) return;
  const value = path ?? '';
  if (chosen) input.setAttribute(SAVE_DIRECTORY_CHOSEN_ATTRIBUTE, '');
  input.value = value;
  input.setAttribute('value', value);
  input.title = value || '尚未选择生成文件保存路径';
  input.readOnly = true;
  if (value) input.removeAttribute('aria-invalid');
  else input.setAttribute('aria-invalid', 'true');
}

export function loadHistoryThumbSize(storage) {
  const value = Number(storage?.getItem(HISTORY_THUMB_SIZE_KEY));
  if (!Number.isFinite(value) || value === 0) return HISTORY_THUMB_DEFAULT;
  return Math.max(HISTORY_THUMB_MIN, value);
}

export function largestThumbSize({ listWidth, containerWidth, windowWidth }) {
  const base = listWidth > 0 ? listWidth - 2 : containerWidth > 0 ? containerWidth - 2 : windowWidth - 48;
  return Math.max(HISTORY_THUMB_MIN, base);
}

export function clampThumbSize(size, largest) {
  return Math.min(Math.max(HISTORY_THUMB_MIN, Number(size) || HISTORY_THUMB_DEFAULT), Math.max(HISTORY_THUMB_MIN, largest));
}

export function applyHistoryThumbSize({ doc, container, list, size, minus, plus }) {
  const win = doc.defaultView;
  const largest = largestThumbSize({
    listWidth: list?.clientWidth ?? 0, containerWidth: container?.clientWidth ?? 0, windowWidth: win.innerWidth,
  });
  const applied = clampThumbSize(size, largest);
  doc.documentElement.style.setProperty('--history-thumb-size', `${applied}px`);
  container?.style.setProperty('--history-thumb-size', `${applied}px`);
  if (minus) minus.disabled = applied <= HISTORY_THUMB_MIN;
  if (plus) plus.disabled = applied >= largest;
  return applied;
}

export function isThumbKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return 0;
  if (event.key === '+' || event.key === '=' || event.code === 'NumpadAdd') return 1;
  if (event.key === '-' || event.key === '_' || event.code === 'NumpadSubtract') return -1;
  return 0;
}

export function readProjects(storage) {
  return loadProjectsFromStorage(storage);
}

export function writeProjects(storage, projects, activeProjectId) {
  return saveProjectsToStorage(storage, { projects, activeProjectId });
}

export { PROJECTS_KEY, activeProject };

const VIDEO_TILES = 'video.history-video-preview';

// Renders cards into `list` and binds their actions. Returns the thumbnail loader.
export function renderHistoryList({
  list, scrollRoot, entries, cardClass, invoke, assetUrl, loader, clearDragDelayMs = 0, projects, save, refresh,
  onPreview, onCompare, onRetouch, onDelete, onError,
}) {
  list.innerHTML = renderHistoryCards(entries, { cardClass, assetUrl });
  list.onclick = (event) => {
    const target = event.target.closest('[data-history-preview], [data-history-compare], [data-history-retouch], [data-history-delete]');
    if (!target || !list.contains(target)) return;
    for (const [attribute, handler] of [['data-history-preview', onPreview], ['data-history-compare', onCompare], ['data-history-retouch', onRetouch], ['data-history-delete', onDelete]]) {
      if (target.hasAttribute(attribute)) {
        const index = Number(target.getAttribute(attribute));
        handler?.(entries[index], index);
        return;
      }
    }
  };
  bindHistoryDragSources(list, entries, { invoke, clearDelayMs: clearDragDelayMs });
  const images = loader ?? createHistoryImageLoader({ invoke, assetUrl });
  images.setup(list, scrollRoot);
  attachLocalVideos(list, { scrollRoot: scrollRoot ?? null });
  watchFirstPictures(list, VIDEO_TILES);
  bindImageContextMenu(list, {
    invoke,
    resolveItem: (event) => {
      const button = event.target.closest('[data-history-preview]');
      return button ? historyImageViewerItem(entries[Number(button.getAttribute('data-history-preview'))], assetUrl) : null;
    },
    onRefresh: refresh,
    onError,
  });
  bindHistoryRecovery(list, { images: entries, projects, save, refresh, onError, invoke });
  return images;
}

// The in-page viewer dialog of the history views outside the desktop client.
// `overlay`: the main document's own overlay (hidden attribute, a section inside); without one
// the viewer brings its own <dialog>.
export function createInPageViewer(doc, { invoke = null, overlay = null } = {}) {
  const MARKUP = '<header class="history-viewer-header"><div><h2 class="history-viewer-title"></h2><p class="history-viewer-kicker"></p></div>'
    + '<button type="button" class="history-viewer-close" aria-label="关闭">×</button></header><div class="history-viewer-body"></div>';
  let dialog;
  let isOpen;
  let open;
  let close;
  if (overlay) {
    dialog = overlay.querySelector('section') ?? overlay;
    dialog.classList.add('history-viewer-dialog');
    isOpen = () => !overlay.hidden;
    open = () => { overlay.hidden = false; };
    close = () => { overlay.hidden = true; };
  } else {
    dialog = doc.createElement('dialog');
    dialog.className = 'history-viewer-dialog';
    doc.body.append(dialog);
    isOpen = () => dialog.open;
    open = () => { if (!dialog.open) dialog.showModal(); };
    close = () => { if (dialog.open) dialog.close(); };
    dialog.addEventListener('close', () => { controls?.destroy(); controls = null; });
  }
  dialog.innerHTML = MARKUP;
  let controls = null;
  const hide = () => {
    controls?.destroy();
    controls = null;
    dialog.querySelector('.history-viewer-body').innerHTML = '';
    close();
  };
  dialog.querySelector('.history-viewer-close').addEventListener('click', hide);
  (overlay ?? dialog).addEventListener('click', (event) => { if (event.target === (overlay ?? dialog)) hide(); });
  return {
    dialog,
    isOpen,
    show(state) {
      const title = dialog.querySelector('.history-viewer-title');
      const kicker = dialog.querySelector('.history-viewer-kicker');
      title.textContent = state.title || '查看原图';
      kicker.textContent = state.kicker || '';
      if (state.kicker && state.kicker !== '生成图片') kicker.setAttribute('data-i18n-skip', '');
      else kicker.removeAttribute('data-i18n-skip');
      controls?.destroy();
      controls = bindHistoryImageComparisonControls(dialog.querySelector('.history-viewer-body'), state, { invoke });
      open();
      return controls;
    },
    zoomBy: (delta) => controls?.zoomBy(delta),
    hide,
  };
}

// Opens a viewer: the shared viewer window inside the desktop client, else the in-page dialog.
export async function openViewer({ request, invoke, inPage, alert, sanitize = (text, fallback) => text || fallback, newId }) {
  const state = createViewerState(request);
  if (!state) {
    alert('没有可查看的原图。');
    return null;
  }
  if (typeof invoke === 'function') {
    try {
      const viewerId = newId();
      await invoke('open_image_viewer_window', { viewerId, state: { ...state, hideMeta: true } });
    } catch (error) {
      alert(sanitize(errorText(error), '打开图片查看窗口失败'));
    }
    return state;
  }
  inPage.show(state);
  return state;
}
