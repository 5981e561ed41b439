// What every panel of the tool shares: the tool's state, the undo history of wall edits, the
// host and the model library, the status line, and named change signals. A panel changes the
// state and says so through a signal; the panels that show that part listen. No panel reaches
// into another one.
import { DEFAULT_CATEGORY_ID } from './library.js';
import { createUndoHistory } from './project.js';

// What the canvas says until a drawing is analysed.
export const NO_DRAWING_MESSAGE = ['请先导入CAD图纸', '解析后可在画布中选择和校对墙体'];

// A named event of the tool: `add` a listener, `dispatch` to every listener in order.
export function createSignal() {
  const listeners = [];
  return {
    add: (fn) => listeners.push(fn),
    dispatch: (...args) => { for (const fn of [...listeners]) fn(...args); },
  };
}

const SIGNALS = [
  // Something the enabled state of the page's buttons reads changed.
  'controlsChanged',
  // The walls of the project changed or one was selected: the list, form and metrics follow.
  'wallsChanged',
  // A solution became the project: its surfaces and widths are shown.
  'projectLoaded',
  // The host pushed a new context (models on offer).
  'contextChanged',
  // Asks: go to a tab, show an inspector, leave the walk-through, open the model library, add a model.
  'tabRequested', 'inspectorRequested', 'travelLeaveRequested', 'libraryRequested', 'modelRequested',
  // The right-hand panel now shows this inspector (null: none).
  'inspectorShown',
  // The walk-through started, stopped or changed its mode: the scene toolbar follows.
  'sceneToolsChanged',
  // From the 3D scene: an asset was selected (id, by the user), changed or deleted; the walk-through's
  // start was placed or refused; the pointer lock was taken or released.
  'assetSelected', 'assetsChanged', 'travelStartChanged', 'travelStartFailed', 'travelLockChanged',
];

export function createToolContext({ host, library, doc = document }) {
  const $ = (id) => doc.getElementById(id);
  const state = {
    context: null, file: null, document: null, project: null, selectedWallId: null, tab: 'cad', dirty: false,
    solutions: { local: null, online: null, onlineState: 'idle', onlineStats: null, decision: null, model: '' },
    selected: null, analysing: false, exporting: false, library: { categories: [], models: [], selected: DEFAULT_CATEGORY_ID },
    selectedAssetId: null, travel: { placing: false, active: false, locked: false }, renderBusy: false,
    inspector: null, transformMode: 'translate', assetSnap: true, floorSnap: true, surfaceUpload: null,
  };
  const signals = Object.fromEntries(SIGNALS.map((name) => [name, createSignal()]));

  function status(text, word = '就绪') {
    $('statusText').textContent = text;
    $('statusState').textContent = word;
    $('statusState').dataset.state = word;
  }

  return {
    $, doc, host, library, state, signals, history: createUndoHistory(),
    // Set by the main module once the canvas and the scene exist.
    canvas: null, scene: null,
    status,
    fail: (error, fallback) => status(String(error?.message || error || fallback), '错误'),
    setStep(n) {
      for (const li of doc.querySelectorAll('#steps li')) li.classList.toggle('active', Number(li.dataset.step) === n);
      $('steps').dataset.step = String(n);
    },
    // The project differs from what was saved.
    markDirty() {
      if (!state.project) return;
      state.dirty = true;
      state.project.updatedAt = new Date().toISOString();
      signals.controlsChanged.dispatch();
    },
  };
}
