// The active tool: the editor store's `mode` and `tool` say which tool takes the clicks and
// drags in the view. Whatever puts a tool down (another panel, Esc, the editor hidden by its
// host) comes here, so no drawing tool keeps acting, or keeps its card up, after the user has
// moved on.
import { TOOL_CANCEL_EVENT } from '../window-events.js';

// Modes in which a tool acts on the view (painting has its own panel and is left to it).
const TOOL_MODES = new Set(['build', 'terrain-sculpt']);
// Tools offered by the items panel rather than the build palette.
const ITEM_PANEL_TOOLS = new Set(['item', 'cabinet']);

/** Whether a tool is armed: clicks and drags in the view go to it. */
export function toolArmed(state) {
  if (!TOOL_MODES.has(state?.mode)) return false;
  return state.mode !== 'build' || state.tool != null;
}

/** The side panel that offers the armed tool, or null: opening that panel keeps the tool. */
export function panelOfTool(state) {
  if (!toolArmed(state)) return null;
  if (state.mode === 'terrain-sculpt') return 'site';
  return ITEM_PANEL_TOOLS.has(state.tool) ? 'items' : 'build';
}

/** Whether opening `panel` (a side tab id; null folds the side bar) puts the armed tool down. */
export function panelDisarms(panel, state) {
  if (panel == null || !toolArmed(state)) return false;
  return panelOfTool(state) !== panel;
}

/**
 * Whether a tool has a run in progress (points clicked, a chain of walls, a rectangle being
 * dragged). The editor store's `toolRun` holds, by tool input, what says whether that input has
 * one; each is asked now, as the run lives in the input and changes with every click.
 */
export function toolRunInProgress(state) {
  return Object.values(state?.toolRun ?? {}).some((running) => running());
}

/** Puts into the editor store what says whether the tool input `owner` has a run (null takes it out). */
export function setToolRun(editor, owner, running) {
  const next = { ...editor.getState().toolRun };
  if (running) next[owner] = running;
  else delete next[owner];
  editor.setState({ toolRun: next });
}

/**
 * Puts the armed tool down: its run ends, the editor goes back to selecting, and the tool's
 * card and messages go with it. Nothing happens when no tool is armed.
 */
export function putToolDown(editor, events = window) {
  const s = editor.getState();
  if (!toolArmed(s)) return false;
  events.dispatchEvent(new CustomEvent(TOOL_CANCEL_EVENT));
  editor.getState().setMode('select');
  editor.setState({ buildMessage: '', selectedItem: null, itemAngle: 0, terrainPreview: null });
  return true;
}

/** A side panel is being opened (`panel`; null when the side bar folds). */
export function panelOpening(editor, panel, events = window) {
  return panelDisarms(panel, editor.getState()) ? putToolDown(editor, events) : false;
}

/** Esc: ends the run in progress; with none, puts the tool down. */
export function escapeTool(editor, events = window) {
  if (!toolArmed(editor.getState())) return 'none';
  if (toolRunInProgress(editor.getState())) {
    events.dispatchEvent(new CustomEvent(TOOL_CANCEL_EVENT));
    return 'run-ended';
  }
  putToolDown(editor, events);
  return 'put-down';
}

const typingIn = (target) => Boolean(target && (/^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName ?? '') || target.isContentEditable));

/**
 * Esc for every tool of the editor, on the page's window. Dialogs that take Esc themselves stop
 * it before it gets here; Esc in a text field stays the field's.
 */
export function watchToolKeys(editor, events = window) {
  const onKey = (event) => {
    if (event.key !== 'Escape' || event.repeat || event.defaultPrevented || typingIn(event.target)) return;
    escapeTool(editor, events);
  };
  events.addEventListener('keydown', onKey);
  return () => events.removeEventListener('keydown', onKey);
}
