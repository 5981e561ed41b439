// The main document's history panel: layout (width, collapse, detached), the list, deletion, the
// save folder and the viewer. The main document passes its elements and state; this module keeps
// no globals so it can be wired into any shell markup.
import { assetUrlFunction, commandFunction, errorText, listenNative, nativeAccess } from './native.js';
import {
  HISTORY_WINDOW_STATE_KEY, PROJECTS_KEY, activeProject, loadProjectsFromStorage, readHistoryWindowDetached,
  saveHistoryWindowState, saveProjectsToStorage,
} from './project-cache.js';
import {
  applyResolvedHistoryReferences, historyImageViewerItem, resolveHistoryReferenceRecords, sanitizePublicServiceMessage,
} from './history-shared.js';
import { createHistoryImageLoader, historyCardName } from './history-cards.js';
import { historyImageComparisonState, isTypingTarget, newViewerId } from './history-viewer.js';
import {
  HISTORY_THUMB_SIZE_KEY, HISTORY_THUMB_STEP, applyHistoryThumbSize, collectHistoryEntries, createInPageViewer,
  deleteHistoryEntry, isThumbKey, loadHistoryThumbSize, openViewer, pickSaveDirectory, renderHistoryList, showSavePath,
} from './history-view.js';

export const WORKSPACE_LAYOUT_KEY = 'corvane.client.workspace.layout';
export const HISTORY_MIN_WIDTH = 360;
export const HISTORY_DEFAULT_WIDTH = 560;
export const WORKSPACE_MIN_WIDTH = 560;
const RESIZE_MIN_WINDOW = 1280;
const DRAG_CLEAR_DELAY_MS = 750;

const px = (value, fallback = 0) => {
  const number = parseFloat(value);
  return Number.isFinite(number) ? number : fallback;
};

// Largest panel width beside a workspace of at least 560 px.
export function largestHistoryWidth({ shellWidth, columns = [], paddingLeft = 0, paddingRight = 0, columnGap = 0, windowWidth }) {
  if (!(shellWidth > 0)) return Math.max(900, windowWidth - 520);
  const sidebar = columns[0] > 0 ? columns[0] : 240;
  const handle = columns[2] > 0 ? columns[2] : 18;
  return Math.max(HISTORY_MIN_WIDTH, shellWidth - (sidebar + handle + WORKSPACE_MIN_WIDTH + paddingLeft + paddingRight + 3 * columnGap));
}

export function clampHistoryWidth(width, largest) {
  return Math.min(Math.max(HISTORY_MIN_WIDTH, Number(width) || HISTORY_DEFAULT_WIDTH), Math.max(HISTORY_MIN_WIDTH, largest));
}

export function createHistoryPanel({
  doc = globalThis.document, win = globalThis.window, els, storage = win.localStorage, native = nativeAccess(),
  state = {}, viewerOverlay = null, taskCardsHtml = () => '', onOutputContext, onRetouch,
  notify = (text) => console.info(text), log = (...args) => console.warn(...args),
}) {
  const invoke = commandFunction(native);
  const assetUrl = assetUrlFunction(native);
  const alertText = (text) => win.alert(text);
  const loader = createHistoryImageLoader({ invoke, assetUrl });
  const inPage = createInPageViewer(doc, { invoke, overlay: viewerOverlay });
  const diskListing = { entries: null };
  // The main document's state record when given (the workspace reads projects from it).
  Object.assign(state, {
    projects: state.projects ?? [], activeProjectId: state.activeProjectId ?? '', historyImages: [], historyRenderNumber: 0,
    historyWidth: HISTORY_DEFAULT_WIDTH, historyCollapsed: false, historyDetached: false,
    historyThumbSize: loadHistoryThumbSize(storage), resizingHistory: false,
  });

  const measure = () => {
    const shell = els.shell;
    const rect = shell?.getBoundingClientRect?.();
    if (!rect || !(rect.width > 0)) return { shellWidth: 0, windowWidth: win.innerWidth };
    const style = win.getComputedStyle(shell);
    return {
      shellWidth: rect.width,
      columns: String(style.gridTemplateColumns || '').split(/\s+/).map((part) => px(part, 0)),
      paddingLeft: px(style.paddingLeft),
      paddingRight: px(style.paddingRight),
      columnGap: px(style.columnGap),
      windowWidth: win.innerWidth,
    };
  };
  const largest = () => largestHistoryWidth(measure());

  const panel = {
    state,
    loader,
    loadProjects() {
      const { projects, activeProjectId } = loadProjectsFromStorage(storage);
      state.projects = projects;
      state.activeProjectId = activeProjectId;
    },
    saveProjects() {
      return saveProjectsToStorage(storage, { projects: state.projects, activeProjectId: state.activeProjectId });
    },
    activeProject: () => activeProject(state.projects, state.activeProjectId),

    loadWorkspaceLayout() {
      let saved = {};
      try {
        saved = JSON.parse(storage.getItem(WORKSPACE_LAYOUT_KEY) ?? '{}') ?? {};
      } catch {
        saved = null;
      }
      if (saved === null || typeof saved !== 'object') {
        state.historyWidth = HISTORY_DEFAULT_WIDTH;
        state.historyCollapsed = false;
      } else {
        state.historyWidth = clampHistoryWidth(saved.historyWidth ?? state.historyWidth, largest());
        state.historyCollapsed = saved.historyCollapsed === true;
      }
      state.historyDetached = false;
    },
    saveWorkspaceLayout() {
      storage.setItem(WORKSPACE_LAYOUT_KEY, JSON.stringify({ historyWidth: state.historyWidth, historyCollapsed: state.historyCollapsed }));
    },
    applyWorkspaceLayout() {
      state.historyWidth = clampHistoryWidth(state.historyWidth, largest());
      const shell = els.shell;
      shell?.style.setProperty('--history-width', `${state.historyWidth}px`);
      shell?.classList.toggle('history-collapsed', state.historyCollapsed);
      shell?.classList.toggle('history-detached', state.historyDetached);
      if (els.collapseButton) {
        els.collapseButton.textContent = state.historyCollapsed ? '展开' : '折叠';
        els.collapseButton.setAttribute('aria-expanded', String(!state.historyCollapsed));
      }
      if (els.detachButton) {
        els.detachButton.textContent = state.historyDetached ? '合并' : '独立';
        els.detachButton.title = state.historyDetached ? '关闭独立窗口并磁吸回主界面右侧' : '打开可拖出主界面的独立生成历史窗口';
      }
      panel.applyHistoryThumbSize();
    },
    toggleHistoryPanel() {
      if (state.historyDetached) return;
      state.historyCollapsed = !state.historyCollapsed;
      panel.applyWorkspaceLayout();
      panel.saveWorkspaceLayout();
    },
    startHistoryResize(event) {
      if (state.historyDetached || state.historyCollapsed || win.innerWidth <= RESIZE_MIN_WINDOW) return false;
      state.resizingHistory = true;
      event?.target?.setPointerCapture?.(event.pointerId);
      event?.preventDefault?.();
      return true;
    },
    moveHistoryResize(event) {
      if (!state.resizingHistory) return;
      const rect = els.shell.getBoundingClientRect();
      const paddingRight = px(win.getComputedStyle(els.shell).paddingRight);
      state.historyWidth = clampHistoryWidth(rect.right - event.clientX - paddingRight, largest());
      panel.applyWorkspaceLayout();
    },
    stopHistoryResize() {
      if (!state.resizingHistory) return;
      state.resizingHistory = false;
      panel.saveWorkspaceLayout();
    },

    loadHistoryThumbSize() {
      state.historyThumbSize = loadHistoryThumbSize(storage);
    },
    applyHistoryThumbSize() {
      state.historyThumbSize = applyHistoryThumbSize({
        doc, container: els.historyPanel, list: els.historyList, size: state.historyThumbSize, minus: els.thumbMinus, plus: els.thumbPlus,
      });
    },
    changeHistoryThumbSize(delta) {
      state.historyThumbSize += delta;
      panel.applyHistoryThumbSize();
      storage.setItem(HISTORY_THUMB_SIZE_KEY, String(state.historyThumbSize));
    },

    async openDetachedHistoryWindow() {
      if (state.historyDetached) return panel.dockHistoryWindow();
      try {
        if (invoke) await invoke('open_history_window', {});
        else win.open('history.html', 'corvane-history', 'width=920,height=780');
        panel.setHistoryDetached(true);
      } catch (error) {
        alertText(sanitizePublicServiceMessage(errorText(error), '打开生成历史独立窗口失败。'));
      }
      return undefined;
    },
    setHistoryDetached(detached, { sync = true } = {}) {
      state.historyDetached = Boolean(detached);
      if (state.historyDetached) state.historyCollapsed = false;
      panel.applyWorkspaceLayout();
      if (state.historyDetached) loader.reset();
      else panel.renderProjectImages();
      panel.saveWorkspaceLayout();
      if (sync) saveHistoryWindowState(storage, state.historyDetached);
    },
    async dockHistoryWindow() {
      panel.setHistoryDetached(false);
      try {
        await invoke?.('close_history_window', {});
      } catch (error) {
        log('close_history_window', errorText(error));
      }
    },

    renderProjects({ chosen = false } = {}) {
      showSavePath(els.savePathInput, panel.activeProject()?.savePath ?? '', { chosen });
      const rendered = panel.renderProjectImages();
      onOutputContext?.(panel.activeProject());
      return rendered;
    },
    async renderProjectImages({ syncDisk = true } = {}) {
      const number = ++state.historyRenderNumber;
      const entries = await collectHistoryEntries(state.projects, syncDisk ? invoke : null, { log, listing: diskListing });
      if (number !== state.historyRenderNumber) return false;
      state.historyImages = entries;
      const tasks = taskCardsHtml() || '';
      if (!entries.length && !tasks) {
        loader.reset();
        els.historyList.innerHTML = '<div class="history-item history-waiting">等待</div>';
        return true;
      }
      renderHistoryList({
        list: els.historyList, scrollRoot: els.historyPanel, entries, cardClass: 'history-item', invoke, assetUrl, loader,
        clearDragDelayMs: DRAG_CLEAR_DELAY_MS, projects: state.projects, save: () => panel.saveProjects(),
        refresh: () => panel.renderProjectImages(),
        onPreview: (_entry, index) => panel.openGeneratedImageViewer(index),
        onCompare: (_entry, index) => panel.openReferenceImageViewer(index),
        onRetouch: (entry, index) => onRetouch?.(entry, index),
        onDelete: (_entry, index) => panel.deleteHistoryMedia(index),
        onError: (error) => alertText(sanitizePublicServiceMessage(errorText(error), '图片操作失败。')),
      });
      if (tasks) els.historyList.insertAdjacentHTML('afterbegin', tasks);
      return true;
    },
    async deleteHistoryMedia(position) {
      const entry = state.historyImages[position];
      const deleted = await deleteHistoryEntry({
        entry, projects: state.projects, active: panel.activeProject(), invoke,
        confirm: (text) => win.confirm(text), alert: alertText, sanitize: sanitizePublicServiceMessage,
      });
      if (!deleted) return false;
      panel.saveProjects();
      await panel.renderProjectImages();
      const path = String(entry.filePath || entry.path).trim();
      notify(`已删除本地文件：${entry.fileName || entry.name || path.split(/[\\/]/).pop() || '该文件'}`);
      return true;
    },
    async chooseSavePath() {
      const project = panel.activeProject();
      if (!project) return null;
      try {
        const path = await pickSaveDirectory(invoke, project.savePath, (text, value) => win.prompt(text, value));
        if (!path) return null;
        project.savePath = path;
        panel.saveProjects();
        panel.renderProjects({ chosen: true });
        return path;
      } catch (error) {
        alertText(sanitizePublicServiceMessage(errorText(error), '选择保存路径失败。'));
        return null;
      }
    },
    openHistoryImageViewer(request) {
      return openViewer({ request, invoke, inPage, alert: alertText, sanitize: sanitizePublicServiceMessage, newId: () => newViewerId() });
    },
    openGeneratedImageViewer(position) {
      const entry = state.historyImages[position];
      return panel.openHistoryImageViewer({
        title: '查看原图', kicker: historyCardName(entry) || '生成图片', items: [historyImageViewerItem(entry, assetUrl)].filter(Boolean),
      });
    },
    async openReferenceImageViewer(position) {
      const entry = state.historyImages[position];
      try {
        const references = await resolveHistoryReferenceRecords(entry, invoke);
        if (applyResolvedHistoryReferences(state.projects, entry, references)) panel.saveProjects();
      } catch {
        alertText('恢复参考图失败');
        return null;
      }
      const compare = historyImageComparisonState(entry, assetUrl);
      if (!compare) {
        alertText('当前图片没有记录参考图。');
        return null;
      }
      return panel.openHistoryImageViewer({ title: '图片对比', kicker: historyCardName(entry) || '生成图片', ...compare });
    },

    zoomInPageViewer(delta) {
      inPage.zoomBy(delta);
    },
    inPageViewerOpen: () => inPage.isOpen(),
    // Native window events: the main document follows the detached window.
    bindHistoryWindowEvents() {
      return Promise.all([
        listenNative(native, 'history-window-shown', () => panel.setHistoryDetached(true, { sync: false })),
        listenNative(native, 'history-window-hidden', () => panel.setHistoryDetached(false, { sync: false })),
      ]);
    },
    bindHistoryPanelEvents() {
      win.addEventListener('resize', () => panel.applyHistoryThumbSize());
      els.collapseButton?.addEventListener('click', () => panel.toggleHistoryPanel());
      els.detachButton?.addEventListener('click', () => panel.openDetachedHistoryWindow());
      els.thumbMinus?.addEventListener('click', () => panel.changeHistoryThumbSize(-HISTORY_THUMB_STEP));
      els.thumbPlus?.addEventListener('click', () => panel.changeHistoryThumbSize(HISTORY_THUMB_STEP));
      els.chooseSavePathButton?.addEventListener('click', () => panel.chooseSavePath());
      els.refreshButton?.addEventListener('click', () => panel.renderProjectImages());
      const handle = els.historyResizeHandle;
      handle?.addEventListener('pointerdown', (event) => panel.startHistoryResize(event));
      handle?.addEventListener('pointermove', (event) => panel.moveHistoryResize(event));
      handle?.addEventListener('pointerup', () => panel.stopHistoryResize());
      handle?.addEventListener('pointercancel', () => panel.stopHistoryResize());
    },
    // Storage changes of other windows and the size keys; the main document's shell has its
    // own listeners and calls the panel through its hooks instead.
    bindDocumentEvents() {
      win.addEventListener('storage', (event) => {
        if (event.storageArea && event.storageArea !== storage) return;
        if (event.key === HISTORY_WINDOW_STATE_KEY) panel.setHistoryDetached(readHistoryWindowDetached(event.newValue), { sync: false });
        else if (event.key === PROJECTS_KEY) {
          panel.loadProjects();
          panel.renderProjects();
        } else if (event.key === HISTORY_THUMB_SIZE_KEY) {
          panel.loadHistoryThumbSize();
          panel.applyHistoryThumbSize();
        }
      });
      win.addEventListener('keydown', (event) => {
        if (isTypingTarget(event.target)) return;
        const direction = isThumbKey(event);
        if (!direction) return;
        event.preventDefault();
        if (inPage.isOpen()) inPage.zoomBy(direction * 0.25);
        else panel.changeHistoryThumbSize(direction * HISTORY_THUMB_STEP);
      });
    },
    start() {
      panel.loadProjects();
      panel.loadWorkspaceLayout();
      panel.applyWorkspaceLayout();
      panel.bindHistoryPanelEvents();
      panel.bindHistoryWindowEvents();
      panel.bindDocumentEvents();
      return panel.renderProjects();
    },
  };
  return panel;
}
