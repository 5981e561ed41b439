// Wires the history panel into the main document through its hooks. The panel's own controls
// (collapse, detach, thumbnail size, refresh, save folder) are added to the panel header when the
// markup does not carry them yet.
import { callHook, provideHooks } from '../hooks.js';
import { els, state } from '../state.js';
import { createHistoryPanel } from '../history/history-panel.js';
import { bindSaveDirectoryWarning, resolveDesktopDirectory } from '../save-directory/warning.js';

const CONTROLS = `
  <div class="history-panel-tools">
    <button type="button" id="historyCollapseButton" class="history-tool"></button>
    <button type="button" id="historyDetachButton" class="history-tool"></button>
    <button type="button" id="historyThumbSmaller" class="history-tool" aria-label="缩小缩略图">-</button>
    <button type="button" id="historyThumbLarger" class="history-tool" aria-label="放大缩略图">+</button>
    <button type="button" id="historyRefreshButton" class="history-tool">刷新</button>
  </div>
  <div class="history-save-path">
    <label for="savePathInput">保存路径</label>
    <input id="savePathInput" type="text" readonly aria-label="生成文件保存路径" placeholder="尚未选择生成文件保存路径">
    <button type="button" id="chooseSavePathButton" class="history-tool">选择</button>
    <p id="savePathMessage" class="message save-path-message" role="status" hidden></p>
    <p class="save-directory-warning" role="status" data-save-directory-notice="savePathInput" hidden></p>
  </div>`;

function ensureControls(doc) {
  const header = els.historyPanel?.querySelector('.history-header');
  if (header && !doc.getElementById('savePathInput')) header.insertAdjacentHTML('beforeend', CONTROLS);
  const $ = (id) => doc.getElementById(id) ?? undefined;
  return {
    collapseButton: $('historyCollapseButton'), detachButton: $('historyDetachButton'), thumbMinus: $('historyThumbSmaller'),
    thumbPlus: $('historyThumbLarger'), refreshButton: $('historyRefreshButton'), savePathInput: $('savePathInput'),
    chooseSavePathButton: $('chooseSavePathButton'),
  };
}

let panel = null;
let warning = null;

function historyPanel() {
  if (panel) return panel;
  const controls = ensureControls(document);
  panel = createHistoryPanel({
    state,
    els: { shell: els.appShell, historyPanel: els.historyPanel, historyList: els.historyList, historyResizeHandle: els.historyResizeHandle, ...controls },
    viewerOverlay: els.historyImageViewerOverlay ?? null,
    // Owned by the generation workspace and the tool bridge; absent hooks are skipped.
    taskCardsHtml: () => callHook('generationTaskCardsHtml') ?? '',
    onRetouch: (entry, index) => callHook('openHistoryRetouch', entry, index),
    onOutputContext: (project) => callHook('sendToolOutputContext', project),
    notify: (text) => {
      if (els.generationMessage) els.generationMessage.textContent = text;
    },
  });
  return panel;
}

// Bound after the first path is shown, so the stored path does not alert at start; later
// choices announce.
function ensureSaveDirectoryWarning() {
  if (warning) return;
  const input = document.getElementById('savePathInput');
  const notice = document.querySelector('[data-save-directory-notice="savePathInput"]');
  warning = bindSaveDirectoryWarning({ input, notice, notify: (text) => window.alert(text) });
  if (warning) resolveDesktopDirectory().then((desktop) => warning.setDesktopDirectory(desktop));
}

provideHooks({
  loadProjects: () => historyPanel().loadProjects(),
  saveProjects: () => historyPanel().saveProjects(),
  renderProjects: () => {
    const rendered = historyPanel().renderProjects();
    ensureSaveDirectoryWarning();
    callHook('projectsRendered');
    return rendered;
  },
  renderProjectImages: (options) => historyPanel().renderProjectImages(options),
  loadHistoryThumbSize: () => historyPanel().loadHistoryThumbSize(),
  loadWorkspaceLayout: () => {
    historyPanel().loadWorkspaceLayout();
    historyPanel().applyWorkspaceLayout();
  },
  applyWorkspaceLayout: () => historyPanel().applyWorkspaceLayout(),
  setHistoryDetached: (detached, options) => historyPanel().setHistoryDetached(detached, options),
  applyHistoryThumbSize: () => historyPanel().applyHistoryThumbSize(),
  changeHistoryThumbSize: (delta) => historyPanel().changeHistoryThumbSize(delta),
  changeImageViewerZoom: (delta) => historyPanel().zoomInPageViewer(delta),
  bindHistoryPanelEvents: () => historyPanel().bindHistoryPanelEvents(),
  bindHistoryWindowEvents: () => historyPanel().bindHistoryWindowEvents(),
  chooseSavePath: () => historyPanel().chooseSavePath(),
  toggleHistoryPanel: () => historyPanel().toggleHistoryPanel(),
  openDetachedHistoryWindow: () => historyPanel().openDetachedHistoryWindow(),
  dockHistoryWindow: () => historyPanel().dockHistoryWindow(),
  deleteHistoryMedia: (position) => historyPanel().deleteHistoryMedia(position),
  openGeneratedImageViewer: (position) => historyPanel().openGeneratedImageViewer(position),
  openReferenceImageViewer: (position) => historyPanel().openReferenceImageViewer(position),
});
