// The editor's own state beside the scene: mode and tool, snapping, view toolbar choices and
// walk mode. The scene document lives in the scene store; nothing here is saved with it.
import { createStore } from 'zustand/vanilla';
import { normalizePanorama, PANORAMA_DEFAULTS } from './image-upload.js';

export const PREVIEW_PIXEL_RATIOS = { smooth: 1.5, high: 2.5, ultra: 3.5 };
export const LIGHTING_PRESETS = {
  早上: { intensity: 0.75, color: '#ffd2a1', azimuth: -55, elevation: 22 },
  中午: { intensity: 1.15, color: '#fff7e8', azimuth: 0, elevation: 72 },
  下午: { intensity: 0.9, color: '#ffc47a', azimuth: 55, elevation: 28 },
  晚上: { intensity: 0.28, color: '#8aa8ff', azimuth: 120, elevation: 18 },
};
export const GRID_STEPS_CM = [1, 2, 5, 10, 25, 50];
const SNAP_CYCLE = ['grid', 'lines', 'angles', 'off'];
const LEVEL_CYCLE = { stacked: 'exploded', exploded: 'solo', solo: 'stacked', manual: 'stacked' };
const WALL_CYCLE = { cutaway: 'up', up: 'down', down: 'translucent', translucent: 'cutaway' };

// "auto": the highest ratio the device's largest texture allows for the window.
export function pixelRatioFor(quality, { maxTexture = 8192, width = 1, height = 1 } = {}) {
  if (quality !== 'auto') return PREVIEW_PIXEL_RATIOS[quality] ?? PREVIEW_PIXEL_RATIOS.smooth;
  return Math.max(1.5, Math.min(4.5, Math.min(0.75 * maxTexture, 12000) / Math.max(1, width, height)));
}

export function createEditorStore({ levelId = null, mode = 'select', tool = null, selectedIds = [] } = {}) {
  return createStore((set, get) => ({
    levelId, mode, tool, viewMode: '3d',
    snapping: 'grid', continuation: 'room', gridStep: 0.5,
    levelMode: 'stacked', manualLevelOffsets: {}, wallMode: 'cutaway', previewQuality: 'smooth',
    sceneLighting: { intensity: 1, color: '#ffffff', azimuth: 45, elevation: 55 },
    scenePanorama: { ...PANORAMA_DEFAULTS },
    // Off: every surface is clay, textured materials included.
    textures: true,
    brush: { radius: 2, strength: 0.6, falloff: 0.6, shape: 'round' }, terrainVerb: 'flatten', flattenTarget: null,
    wallMaterialEditing: false, materialTarget: null,
    activePaintMaterial: null, activePaintTarget: 'wall', paintScope: 'single', paintEraser: false, paintHover: null,
    selectedIds: [...selectedIds],
    firstPerson: false, rememberedViewMode: null,
    // Snapshot mode: the view mode to go back to, the snapshot request on its way and its outcome.
    snapshotMode: false, snapshotViewMode: null, snapshotPending: null, snapshotStatus: '',
    // Item id → why its model could not be drawn; while exporting, editor-only meshes are hidden.
    itemLoadFailures: {}, isExporting: false,
    setExporting: (on) => set({ isExporting: Boolean(on) }),
    setItemLoadFailure: (id, message) => {
      const failures = get().itemLoadFailures;
      if (message == null) {
        if (!(id in failures)) return;
        const { [id]: gone, ...rest } = failures;
        set({ itemLoadFailures: rest });
      } else if (failures[id] !== message) set({ itemLoadFailures: { ...failures, [id]: String(message) } });
    },
    // Leaving paint mode ends any hover preview.
    setMode: (next, nextTool = null) => set({ mode: next, tool: nextTool, wallMaterialEditing: false, ...(next === 'material-paint' ? {} : { paintHover: null }) }),
    // A single selected node with a paint target makes it the target that painting follows.
    select: (ids, target = null) => set(target ? { selectedIds: [...ids], activePaintTarget: target } : { selectedIds: [...ids] }),
    cycleSnapping: () => set({ snapping: SNAP_CYCLE[(SNAP_CYCLE.indexOf(get().snapping) + 1) % SNAP_CYCLE.length] }),
    toggleContinuation: () => set({ continuation: get().continuation === 'room' ? 'single' : 'room' }),
    cycleLevelMode: () => set({ levelMode: LEVEL_CYCLE[get().levelMode] ?? 'stacked' }),
    setLevelMode: (levelMode) => set({ levelMode: LEVEL_CYCLE[levelMode] ? levelMode : 'stacked' }),
    // A level moved by hand puts the view in the manual arrangement.
    setManualLevelOffset: (id, y) => set({ levelMode: 'manual', manualLevelOffsets: { ...get().manualLevelOffsets, [id]: y } }),
    // Moves one level by `dy` from where it is shown; coming from another mode, every level first
    // stays where that mode showed it (`shown`: level id → y), so only the one moved moves.
    moveLevel: (id, dy, shown = {}) => {
      const base = get().levelMode === 'manual' ? get().manualLevelOffsets : shown;
      const from = Number.isFinite(base[id]) ? base[id] : shown[id] ?? 0;
      const y = Math.round((from + dy) * 1000) / 1000;
      set({ levelMode: 'manual', manualLevelOffsets: { ...base, [id]: y } });
    },
    cycleWallMode: () => set({ wallMode: WALL_CYCLE[get().wallMode] ?? 'cutaway' }),
    // null clears the backdrop; a patch is merged into the current one.
    setPanorama: (patch) => set({ scenePanorama: normalizePanorama(patch === null ? {} : { ...get().scenePanorama, ...patch }) }),
    setLighting: (patch) => set({ sceneLighting: { ...get().sceneLighting, ...patch } }),
    // Snapshots are taken of the 3D view; leaving gives back the view that was shown.
    setSnapshotMode: (on) => {
      if (on === get().snapshotMode || (on && get().firstPerson)) return;
      if (on) set({ snapshotMode: true, snapshotViewMode: get().viewMode, viewMode: '3d', snapshotStatus: '' });
      else set({ snapshotMode: false, viewMode: get().snapshotViewMode ?? get().viewMode, snapshotViewMode: null, snapshotStatus: '' });
    },
    setTextures: (on) => set({ textures: Boolean(on) }),
    setFirstPersonMode: (on) => {
      if (on === get().firstPerson) return;
      // The walk ends snapshot mode; leaving the walk gives back the view from before either.
      const shown = get().snapshotMode ? get().snapshotViewMode ?? get().viewMode : get().viewMode;
      if (on) set({ firstPerson: true, rememberedViewMode: shown, viewMode: '3d', mode: 'select', tool: null, snapshotMode: false, snapshotViewMode: null, snapshotStatus: '' });
      else set({ firstPerson: false, viewMode: get().rememberedViewMode ?? '3d', rememberedViewMode: null });
    },
  }));
}
