// The image viewer window: shows the state the history views handed over, with zoom, pan and
// the comparison split; reloads on "image-viewer-refresh" and on changes of its storage key.
import { assetUrlFunction, commandFunction, listenNative, nativeAccess } from './history/native.js';
import {
  bindHistoryImageComparisonControls, clampPosition, historyViewerContextItemFromEvent, hydrateHistoryViewerItems,
  imageViewerStorageKey, isTypingTarget, isZoomInKey, isZoomOutKey, VIEWER_ZOOM_STEP,
} from './history/history-viewer.js';
import { bindImageContextMenu } from './history/history-cards.js';
import { isPlainRecord, plainCopy } from './history/plain-json.js';

const native = nativeAccess();
const invoke = commandFunction(native);
const assetUrl = assetUrlFunction(native);
const viewerId = new URLSearchParams(window.location.search).get('viewer_id') || 'default';
const storageKey = imageViewerStorageKey(viewerId);
const root = document.getElementById('imageViewerRoot');
const nameLine = document.getElementById('imageViewerName');
let controls = null;
let loadId = 0;

async function readState() {
  let saved = null;
  if (invoke) {
    try {
      saved = await invoke('get_image_viewer_state', { viewerId });
    } catch {
      saved = null;
    }
  }
  if (!isPlainRecord(saved)) saved = JSON.parse(window.localStorage.getItem(storageKey) ?? 'null');
  if (!isPlainRecord(saved)) return { items: [], index: 0 };
  saved = plainCopy(saved);
  const items = await hydrateHistoryViewerItems((Array.isArray(saved.items) ? saved.items : []).filter((item) => item?.src || item?.path), invoke, assetUrl);
  const [comparisonItem] = saved.comparisonItem ? await hydrateHistoryViewerItems([saved.comparisonItem], invoke, assetUrl) : [null];
  return {
    ...saved,
    items,
    comparisonItem: comparisonItem ?? null,
    index: Math.min(Math.max(0, Math.trunc(Number(saved.index) || 0)), Math.max(0, items.length - 1)),
    zoom: 1,
    x: 0,
    y: 0,
    comparePosition: clampPosition(saved.comparePosition),
    mode: saved.mode === 'compare' ? 'compare' : 'view',
  };
}

// The window has no line under the image, so the header names what the stage shows: the
// generated image while comparing, else the active item. Users' own names stay untranslated.
export function shownItem(state) {
  if (!state) return null;
  if (state.mode === 'compare' && state.comparisonItem?.src) return state.comparisonItem;
  const items = state.items ?? [];
  return items[Math.min(Math.max(0, Math.trunc(Number(state.index) || 0)), items.length - 1)] ?? null;
}

function showName() {
  const item = shownItem(controls?.state);
  nameLine.textContent = item ? String(item.name || item.path?.split(/[\\/]/).pop() || '') : '';
  nameLine.title = item?.path ? String(item.path) : '';
}

export async function loadViewer() {
  const id = ++loadId;
  let state;
  try {
    state = await readState();
  } catch {
    state = { items: [], index: 0 };
  }
  if (id !== loadId) return;
  controls?.destroy();
  controls = bindHistoryImageComparisonControls(root, state, { invoke });
  window.imageViewer.state = state;
  showName();
}

async function closeViewer() {
  window.localStorage.removeItem(storageKey);
  if (!invoke) {
    window.close();
    return;
  }
  try {
    await invoke('close_image_viewer_window', { viewerId });
  } catch (error) {
    console.warn('close_image_viewer_window', error);
  }
}

document.getElementById('imageViewerClose').addEventListener('click', closeViewer);
window.addEventListener('keydown', (event) => {
  if (isTypingTarget(event.target) || event.ctrlKey || event.altKey || event.metaKey || !controls) return;
  if (isZoomInKey(event)) controls.zoomBy(VIEWER_ZOOM_STEP);
  else if (isZoomOutKey(event)) controls.zoomBy(-VIEWER_ZOOM_STEP);
  else return;
  event.preventDefault();
});
window.addEventListener('storage', (event) => {
  if (event.key === storageKey) loadViewer();
});
window.addEventListener('pagehide', () => window.localStorage.removeItem(storageKey));
listenNative(native, 'image-viewer-refresh', () => loadViewer());
bindImageContextMenu(root, {
  invoke,
  resolveItem: (event) => (controls ? historyViewerContextItemFromEvent(controls.state, event) : null),
  onRefresh: () => loadViewer(),
});

// Choosing another item re-renders the stage; the name follows.
new MutationObserver(showName).observe(root, { childList: true });

window.imageViewer = { loadViewer, viewerId, state: null };
loadViewer();
