// The building editor page: the stored scene, its automatic save, the 3D view with its tools
// and the host channel.
import { StrictMode, useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { createRoot } from 'react-dom/client';
import { useStore } from 'zustand';
import { createSceneStore } from '../scene/store.js';
import { createDefaultRegistry } from '../scene/registry.js';
import { BUILT_IN_PAINT_CAPABILITIES } from './surfaces/paint-capability.js';
import { initSpaceDetectionSync } from '../scene/space-sync.js';
import { applySceneGraphToEditor, persistEditorPreferences } from '../project/editor-state.js';
import { createAutoSave, loadSceneFromLocalStorage } from '../project/persistence.js';
import { listenToTarvik2Host, startTarvik2ReadyHandshake } from '../host/bridge.js';
import { chooseLanguage, watchLanguageSwitch } from '../i18n/language.js';
import { startPageLanguage } from '../i18n/page-language.js';
import { createFrameCapture, FAILED_MESSAGE } from './capture/capture.js';
import { deliverSnapshot } from './capture/snapshot.js';
import { SnapshotMode } from './capture/SnapshotMode.jsx';
import { createEditorStore } from './view/editor-store.js';
import { sceneThemeById } from './scene/scene-themes.js';
import { persistViewPreferences } from './view/view-preferences.js';
import { WallMaterialPanel } from './panels/WallMaterialPanel.jsx';
import { PaintPanel, TerrainPanel, ToolBar, ViewToolbar, WallToolPanel } from './panels/Toolbars.jsx';
import { View3D } from './view/View3D.jsx';
import { editorSounds } from './panels/sounds.js';
import { ActionBar, SideTabs } from './panels/SideTabs.jsx';
import { BuildToolPanel } from './palette/BuildTab.jsx';
import { guardPaletteTools, ToolNotice } from './palette/PaletteTools.jsx';
import { CabinetPanel } from './palette/CabinetTool.jsx';
import { PlanView } from './view/PlanView.jsx';
import { createAssetStore, createAssetUrlCache } from '../project/asset-store.js';
import { createMaterialLibrary, createUserTextures } from '../materials/library.js';
import { createTextureShelf } from './surfaces/surface-maps.js';
import { prepareSafeImageAssetFile } from '../materials/safe-image.js';
import { createCostStores } from '../cost/stores.js';
import { EditorNotice } from './panels/EditorNotice.jsx';
import { putToolDown, watchToolKeys } from '../tools/active-tool.js';
import { offerProbe } from '../probe.js';
import {
  PHOTO_EVENT, PROJECT_RESTORED_EVENT, SCENE_RESET_EVENT, THUMBNAIL_CANCEL_EVENT, THUMBNAIL_ERROR_EVENT, THUMBNAIL_READY_EVENT, THUMBNAIL_REQUEST_EVENT,
} from '../window-events.js';

export const PROJECT_ID = 'local-editor';
const SAVE_TEXTS = { pending: '待保存', saving: '正在保存', saved: '已保存', error: '保存失败', paused: '已暂停保存' };
// The editor shows itself once its view is ready, or after this long whatever the view does.
export const SHOW_ANYWAY_MS = 8000;
const LOADING_TEXT = '正在准备 3D 视图…';

// The language is the page's to switch in place: its layer rewrites what is shown, and the
// panels that carry texts of both languages render again.
const pageLanguage = (() => {
  let current = chooseLanguage(window.location, window.localStorage);
  let layer = null;
  const watchers = new Set();
  return {
    get: () => current,
    watch(fn) {
      watchers.add(fn);
      return () => watchers.delete(fn);
    },
    start() {
      layer = startPageLanguage(document, current);
      return () => {
        layer?.stop();
        layer = null;
      };
    },
    set(next) {
      current = next;
      layer?.setLanguage(next);
      for (const fn of watchers) fn();
    },
  };
})();
watchLanguageSwitch({ current: pageLanguage.get(), apply: (next) => pageLanguage.set(next) });

const store = createSceneStore({ registry: createDefaultRegistry({ paint: BUILT_IN_PAINT_CAPABILITIES }) });
const assets = createAssetStore();
const library = createMaterialLibrary();
// Uploads larger than a texture may be are redrawn (as WebP) before they are stored.
const userTextures = createUserTextures({ library, storage: window.localStorage, assets, prepare: (file) => prepareSafeImageAssetFile(file) });
const cost = createCostStores({ storage: window.localStorage, events: window });
// Maps of textured surfaces and picker thumbnails, shared per address, from the asset store.
const lookupMaterial = (id) => library.getCatalogMaterialById(id);
const assetUrls = createAssetUrlCache({ read: (url) => assets.readStoredAsset(url) });
const shelf = createTextureShelf({ assets: assetUrls });
const startUp = applySceneGraphToEditor(store, loadSceneFromLocalStorage(window.localStorage), {
  storage: window.localStorage, projectId: PROJECT_ID,
});
const firstLevel = Object.values(store.getState().nodes).find((n) => n?.type === 'level')?.id ?? null;
const editor = createEditorStore({
  levelId: startUp.selection.levelId ?? firstLevel, mode: startUp.editor.mode ?? 'select', tool: startUp.editor.tool ?? null,
  selectedIds: startUp.selection.selectedIds ?? [],
});
// The editor measures in millimetres whatever the viewer page keeps.
persistViewPreferences(editor, window.localStorage, { forced: { metricNotation: 'millimeters' } });
editor.getState().setProjectId(PROJECT_ID);
persistEditorPreferences(editor, window.localStorage);
editor.setState({ phase: startUp.editor.phase ?? 'site', structureLayer: startUp.editor.structureLayer ?? 'elements' });
guardPaletteTools(store, editor);
// Esc ends a tool's run, or puts the tool down.
watchToolKeys(editor);
const spaces = initSpaceDetectionSync(store);
// The audio is made when the first cue is asked for (see the sound bus), not at start-up.
editorSounds.start();
// Room-wide painting reads the detected rooms.
const getSpaces = () => spaces.editorStore.getState().spaces;
editor.setState({ getSpaces });
// A stored scene gets its rooms, floors and ceilings as it opens.
spaces.refreshAll();

function releasePage(handles) {
  const gl = handles?.gl;
  try {
    gl?.dispose();
    gl?.forceContextLoss();
  } catch (error) {
    console.warn('releasing the 3D view failed', error);
  }
  editorSounds.stop();
  assetUrls.clear();
}

function WalkOverlay() {
  const overlay = useStore(editor, (s) => s.walkOverlay);
  if (!overlay) return null;
  return (
    <>
      {/* The walker aims at doors and buttons with the screen centre. */}
      <div className="walk-crosshair" />
      <div className="walk-overlay">
        {overlay.place && <div className="place" data-no-translate="">{overlay.place}</div>}
        {overlay.target && <div className="target">{overlay.target}</div>}
        {overlay.hint && <div className="hint">{overlay.hint}</div>}
      </div>
    </>
  );
}

// Input made before the view was shown never reaches the tools: while the page starts, the
// web view holds the presses it cannot hand over yet and delivers them once the page is free,
// by then to the view, where a wall would appear across the room. Each event carries the time
// it was made; what is older than the moment the view showed is dropped.
const HELD_INPUT = ['pointerdown', 'pointerup', 'pointermove', 'mousedown', 'mouseup', 'click', 'dblclick', 'wheel', 'contextmenu', 'keydown', 'keyup'];
const shownAt = { value: Infinity };
function holdEarlyInput(event) {
  if (event.timeStamp >= shownAt.value) return;
  event.stopImmediatePropagation();
  if (event.cancelable) event.preventDefault();
}
for (const type of HELD_INPUT) window.addEventListener(type, holdEarlyInput, { capture: true, passive: false });
// The cover keeps its own state: taking it away re-renders the cover alone, not the whole
// editor, between the view's first frame and its showing.
const coverWatchers = new Set();
const watchCover = (fn) => {
  coverWatchers.add(fn);
  return () => coverWatchers.delete(fn);
};
const coverGone = () => shownAt.value !== Infinity;
const markShown = () => {
  if (shownAt.value !== Infinity) return;
  shownAt.value = performance.now();
  for (const fn of coverWatchers) fn();
};

function ViewLoading() {
  const gone = useSyncExternalStore(watchCover, coverGone);
  if (gone) return null;
  return (
    <div className="view-loading" data-view-loading="" role="status" aria-live="polite">
      <div className="view-loading-grid" aria-hidden="true" />
      <div className="view-loading-card"><span className="view-loading-spinner" aria-hidden="true" />{LOADING_TEXT}</div>
    </div>
  );
}

function Editor() {
  const userPaused = useStore(editor, (s) => s.renderPaused);
  const [hostVisible, setHostVisible] = useState(true);
  const [hidden, setHidden] = useState(document.hidden);
  const [status, setStatus] = useState('saved');
  const mode = useStore(editor, (s) => s.mode);
  const phase = useStore(editor, (s) => s.phase);
  const tool = useStore(editor, (s) => s.tool);
  const wallMaterialEditing = useStore(editor, (s) => s.wallMaterialEditing);
  const viewMode = useStore(editor, (s) => s.viewMode);
  const snapshotMode = useStore(editor, (s) => s.snapshotMode);
  const view = useRef(null);
  const capture = useRef(createFrameCapture());

  const language = useSyncExternalStore(pageLanguage.watch, pageLanguage.get);
  useEffect(() => pageLanguage.start(), []);
  // Input counts from the moment the cover is asked to go, not from when React has taken it
  // away: a click in between lands on the cover, which does nothing with it.
  const show = useCallback(() => markShown(), []);
  // Ready means painted: the host keeps its cover over the editor until the view's first frame
  // is on screen, or until the editor shows itself without one. Told once, without a render.
  const handshake = useRef(null);
  const announceReady = useCallback(() => {
    handshake.current ??= startTarvik2ReadyHandshake();
  }, []);
  useEffect(() => () => {
    handshake.current?.();
    handshake.current = null;
  }, []);
  useEffect(() => {
    // Without a first frame on screen by then (no view, or frames held back), ready anyway.
    const timer = setTimeout(() => {
      show();
      announceReady();
    }, SHOW_ANYWAY_MS);
    return () => clearTimeout(timer);
  }, [show, announceReady]);

  // The user's textures, and those a restored project brought; a reset scene drops the project's.
  useEffect(() => {
    const load = () => userTextures.initializePersistentUserMaterials();
    const reset = () => userTextures.resetProjectMaterials();
    load();
    window.addEventListener(PROJECT_RESTORED_EVENT, load);
    window.addEventListener(SCENE_RESET_EVENT, reset);
    return () => {
      window.removeEventListener(PROJECT_RESTORED_EVENT, load);
      window.removeEventListener(SCENE_RESET_EVENT, reset);
    };
  }, []);

  useEffect(() => {
    const autoSave = createAutoSave({ store, storage: window.localStorage, onStatus: setStatus });
    const stopListening = autoSave.listenTo(window);
    return () => {
      stopListening();
      autoSave.dispose();
    };
  }, []);

  useEffect(() => {
    const stopHost = listenToTarvik2Host({
      // Leaving the editor's mode puts its tool down: coming back, clicks select again.
      onVisibility: (visible) => {
        if (!visible) putToolDown(editor);
        setHostVisible(visible);
      },
      onShortcut: () => window.dispatchEvent(new CustomEvent(PHOTO_EVENT)),
    });
    const onVisibility = () => setHidden(document.hidden);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stopHost();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  // Whoever asked for a frame takes it from this event (the walk-through tab saves its photos).
  // The snapshot mode's capture (sent without a request id) goes to the user from here, so it
  // arrives even when the mode was closed meanwhile.
  const onCapture = useCallback(async (blob, cameraData, request) => {
    window.dispatchEvent(new CustomEvent(THUMBNAIL_READY_EVENT, { detail: { blob, cameraData } }));
    if (request.requestId != null || editor.getState().snapshotPending !== request) return;
    editor.setState({ snapshotPending: null });
    const result = await deliverSnapshot(blob, cameraData);
    editor.setState({ snapshotStatus: result.message });
  }, []);

  useEffect(() => {
    const onRequest = async (event) => {
      const request = event.detail ?? {};
      try {
        if (!view.current) throw new Error('3D viewer unavailable');
        const { gl, scene, camera, target, drawFrame, requestFrame } = view.current;
        await capture.current.capture({
          renderer: gl, scene, camera, target, request, drawFrame, requestFrame,
          theme: sceneThemeById(editor.getState().sceneTheme), transparent: editor.getState().transparentBackground,
          onCapture: (blob, cameraData) => onCapture(blob, cameraData, request),
        });
      } catch (error) {
        const message = error?.message || FAILED_MESSAGE;
        if (editor.getState().snapshotPending === request) editor.setState({ snapshotPending: null, snapshotStatus: message });
        window.dispatchEvent(new CustomEvent(THUMBNAIL_ERROR_EVENT, {
          detail: { requestId: request.requestId ?? null, message },
        }));
      }
    };
    const onCancel = (event) => capture.current.cancel(event.detail?.requestId);
    window.addEventListener(THUMBNAIL_REQUEST_EVENT, onRequest);
    window.addEventListener(THUMBNAIL_CANCEL_EVENT, onCancel);
    return () => {
      window.removeEventListener(THUMBNAIL_REQUEST_EVENT, onRequest);
      window.removeEventListener(THUMBNAIL_CANCEL_EVENT, onCancel);
    };
  }, [onCapture]);

  // A document that goes (the host loads another in the frame, or removes it) gives back its
  // drawing context, audio and blob addresses at once: left to the collector they outlive it
  // by seconds, a context with all its buffers. Last of the page's leave listeners, after the
  // save has been flushed.
  useEffect(() => {
    const leave = (event) => {
      if (!event.isTrusted || event.persisted) return;
      releasePage(view.current);
    };
    window.addEventListener('pagehide', leave);
    return () => window.removeEventListener('pagehide', leave);
  }, []);

  const onReady = useCallback((handles) => {
    view.current = handles;
    offerProbe('view', { handles, store, editor, spaces });
    document.documentElement.dataset.viewReady = 'true';
    show();
    // The first frame the user sees, for the start-up figure; the host is told the editor is
    // ready only once it is on screen.
    requestAnimationFrame(() => requestAnimationFrame(() => {
      document.documentElement.dataset.firstFrameAt = String(Math.round(performance.timeOrigin + performance.now()));
      announceReady();
    }));
  }, [show, announceReady]);

  const paused = userPaused || !hostVisible || hidden || viewMode === '2d';
  // The photo's promise (from the walk-through tab, which takes it) keeps the button busy until it is saved.
  const photo = () => {
    const detail = {};
    window.dispatchEvent(new CustomEvent(PHOTO_EVENT, { detail }));
    return detail.done;
  };
  return (
    <div className="editor" data-phase={phase} data-mode={mode} data-view={viewMode} data-snapshot={snapshotMode || undefined}>
      <ToolBar editor={editor} />
      <ViewToolbar store={store} editor={editor} paused={userPaused} onTogglePause={() => editor.getState().setRenderPaused(!editor.getState().renderPaused)} onPhoto={photo} />
      {mode === 'build' && tool === 'wall' && <WallToolPanel editor={editor} />}
      {mode === 'build' && <BuildToolPanel editor={editor} />}
      {mode === 'build' && tool === 'cabinet' && <CabinetPanel editor={editor} />}
      <ToolNotice editor={editor} />
      {mode === 'terrain-sculpt' && <TerrainPanel store={store} editor={editor} />}
      {mode === 'material-paint' && <PaintPanel editor={editor} store={store} library={library} assetUrls={assetUrls} textures={userTextures} cost={cost} />}
      {wallMaterialEditing && <WallMaterialPanel store={store} editor={editor} lookup={lookupMaterial} />}
      <View3D store={store} editor={editor} paused={paused} onReady={onReady} assets={assets} library={library} shelf={shelf} sounds={editorSounds} />
      {viewMode !== '3d' && <PlanView store={store} editor={editor} getSpaces={getSpaces} />}
      <SnapshotMode editor={editor} view={view} />
      <SideTabs language={language} store={store} editor={editor} view={view} assets={assets} lookupMaterial={lookupMaterial} />
      <ActionBar store={store} editor={editor} assets={assets} />
      <WalkOverlay />
      <EditorNotice editor={editor} />
      <div className="save-status" data-status={status}>{SAVE_TEXTS[status] ?? status}</div>
      <ViewLoading />
    </div>
  );
}

createRoot(document.getElementById('root')).render(<StrictMode><Editor /></StrictMode>);
