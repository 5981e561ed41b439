// The editor's scene in local storage, and the automatic save with its guard against a scene
// that suddenly lost nearly all of its nodes.
import { PROJECT_RESTORED_EVENT, SCENE_RESET_EVENT } from '../window-events.js';

export const SCENE_KEY = 'mostrel-editor-scene';
export const SAVE_DELAY_MS = 1000;
const GUARD_FLOOR = 4;

export function loadSceneFromLocalStorage(storage) {
  try {
    const scene = JSON.parse(storage.getItem(SCENE_KEY) ?? 'null');
    return scene && typeof scene === 'object' && !Array.isArray(scene) ? scene : null;
  } catch {
    return null;
  }
}

// Write errors (a full quota) surface to the caller: a save that did not land must stay dirty.
export function saveSceneToLocalStorage(storage, scene) {
  storage.setItem(SCENE_KEY, JSON.stringify(scene));
}

/**
 * "Clear the scene" on the user's word: a fresh site, no undo back into the old one, and the
 * reset announced after the scene shrank, so the automatic save takes the small scene as meant.
 */
export function resetEditorScene(store, events) {
  store.getState().clearScene();
  store.history.clear();
  events?.dispatchEvent(new Event(SCENE_RESET_EVENT));
}

const sceneOf = (state) => ({
  nodes: state.nodes, rootNodeIds: state.rootNodeIds, collections: state.collections, materials: state.materials,
  installedPlugins: state.installedPlugins,
});

/**
 * Saves the scene 1,000 ms after the last change. `timers` is { setTimeout, clearTimeout } (an
 * injectable clock in tests); `onSave(scene, { keepalive })` may return a promise.
 */
export function createAutoSave({
  store, onSave, storage, onDirty = () => {}, onStatus = () => {}, timers = globalThis, logger = console,
  isLoading = () => false, isPreview = () => false,
}) {
  const save = onSave ?? ((scene) => saveSceneToLocalStorage(storage, scene));
  const count = () => Object.keys(store.getState().nodes).length;
  let snapshot = null;
  let baseline = count();
  let dirty = false;
  let saving = false;
  let again = false;
  let timer = null;
  let deferred = false;

  const take = (state) => ({ nodes: JSON.stringify(state.nodes), tables: [state.collections, state.materials, state.installedPlugins] });
  snapshot = take(store.getState());

  function schedule() {
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      run();
    }, SAVE_DELAY_MS);
  }

  function guardRefuses(message) {
    const now = count();
    if (baseline > GUARD_FLOOR && now <= GUARD_FLOOR) {
      logger.warn?.(`[autosave] ${message}: scene dropped from ${baseline} to ${now} nodes. Likely accidental deletion.`);
      return true;
    }
    return false;
  }

  async function run() {
    if (isLoading() || isPreview()) {
      deferred = true;
      onStatus('paused');
      return;
    }
    if (!dirty) return;
    if (guardRefuses('Blocked')) {
      onStatus('error');
      return;
    }
    baseline = count();
    saving = true;
    again = false;
    onStatus('saving');
    try {
      await save(sceneOf(store.getState()), { keepalive: false });
      if (!again) dirty = false;
      onStatus(again ? 'pending' : 'saved');
    } catch (error) {
      logger.error?.('[autosave] save failed', error);
      onStatus('error');
    } finally {
      saving = false;
    }
    if (again) schedule();
  }

  function onChange(state) {
    const next = take(state);
    const changed = next.nodes !== snapshot.nodes || next.tables.some((t, i) => t !== snapshot.tables[i]);
    snapshot = next;
    if (isLoading()) {
      baseline = count();
      return;
    }
    if (isPreview()) {
      onStatus('paused');
      return;
    }
    if (!changed) return;
    dirty = true;
    onDirty();
    onStatus('pending');
    if (saving) again = true;
    else schedule();
  }

  const unsubscribe = store.subscribe(onChange);
  const api = {
    isDirty: () => dirty,
    baseline: () => baseline,
    // After an explicit reset or a package import the smaller scene is what the user asked for.
    resetBaseline() {
      baseline = count();
    },
    listenTo(target) {
      const reset = () => api.resetBaseline();
      const flush = () => api.flush();
      target.addEventListener(PROJECT_RESTORED_EVENT, reset);
      target.addEventListener(SCENE_RESET_EVENT, reset);
      target.addEventListener('beforeunload', flush);
      target.addEventListener('pagehide', flush);
      return () => {
        for (const [name, fn] of [[PROJECT_RESTORED_EVENT, reset], [SCENE_RESET_EVENT, reset], ['beforeunload', flush], ['pagehide', flush]]) {
          target.removeEventListener(name, fn);
        }
      };
    },
    // Unload and close: the page will not wait, so the write starts at once (a page saver is told
    // to keep the request alive). A preview or a half-loaded scene is never what the user keeps.
    flush() {
      if (!dirty || isLoading() || isPreview()) return;
      if (guardRefuses('Blocked unload flush')) {
        onStatus('error');
        return;
      }
      const failed = (error) => {
        dirty = true;
        logger.error?.('[autosave] unload save failed', error);
        onStatus('error');
      };
      try {
        const result = save(sceneOf(store.getState()), { keepalive: true });
        dirty = false;
        baseline = count();
        Promise.resolve(result).then(() => !dirty && onStatus('saved'), failed);
      } catch (error) {
        failed(error);
      }
    },
    leavePreview() {
      if (dirty || deferred) schedule();
      else onStatus('saved');
      deferred = false;
    },
    dispose() {
      unsubscribe();
      if (timer !== null) timers.clearTimeout(timer);
      api.flush();
    },
  };
  return api;
}
