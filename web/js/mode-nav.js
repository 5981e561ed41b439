// Switching the workspace mode.
import { els, state } from './state.js';
import { callHook } from './hooks.js';
import {
  DEFAULT_MODE,
  MODE_SHELL_CLASSES,
  MODES_WITHOUT_RESIZE_HANDLE,
  TOP_VIEW_EXAMPLE_PLACEHOLDER,
  isToolMode,
  isTopViewMode,
  localizedModeDisplayName,
  modeDefaults,
  modeInfo,
} from './modes.js';
import { TOOL_FRAMES, ensureToolFrame, notifyToolShown, syncToolRenderVisibility } from './tools.js';

const TOOL_SHOW_DELAY_MS = 250;

export function renderWorkspaceTitle() {
  if (els.workspaceTitle) els.workspaceTitle.textContent = localizedModeDisplayName(state.activeMode);
}

export function setActiveMode(button) {
  const mode = button?.dataset?.mode || DEFAULT_MODE;
  const previous = state.activeMode || DEFAULT_MODE;
  if (mode !== previous) callHook('saveModeDraft', previous);

  for (const item of document.querySelectorAll('.mode-item')) {
    item.classList.toggle('active', item === button);
  }
  state.activeMode = mode;
  renderWorkspaceTitle();

  const shell = els.appShell;
  const info = modeInfo(mode);
  if (shell) {
    for (const name of MODE_SHELL_CLASSES) shell.classList.toggle(name, info?.shellClass === name);
  }

  const tool = isToolMode(mode);
  if (els.workspaceGrid) els.workspaceGrid.hidden = tool;
  for (const [key, frameInfo] of Object.entries(TOOL_FRAMES)) {
    const section = document.getElementById(frameInfo.workspace);
    // Hiding never unloads a frame: a long analysis goes on while another mode is shown.
    if (section) section.hidden = key !== mode;
  }
  syncToolRenderVisibility();

  if (els.historyResizeHandle) els.historyResizeHandle.hidden = MODES_WITHOUT_RESIZE_HANDLE.includes(mode);

  const prompt = els.promptInput;
  if (prompt && Object.hasOwn(modeDefaults, mode)) prompt.placeholder = modeDefaults[mode];
  if (!state.preparingGeneration && els.generateButton) els.generateButton.textContent = '开始生成';

  if (Object.hasOwn(state.modeDrafts, mode)) callHook('restoreModeDraft', mode);

  if (prompt && isTopViewMode(mode) && !isTopViewMode(previous) && !prompt.value) {
    prompt.placeholder = TOP_VIEW_EXAMPLE_PLACEHOLDER;
  }

  callHook('refreshTopViewControls', mode);
  callHook('refreshModelRoute', mode);

  if (tool) {
    ensureToolFrame(mode);
    // Not cancelled by a quick second switch: the tool then gets the visibility of that moment.
    setTimeout(() => {
      if (mode !== 'AIzivo') syncToolRenderVisibility();
      notifyToolShown(mode);
      callHook('toolModeShown', mode);
    }, TOOL_SHOW_DELAY_MS);
  }
  return mode;
}
