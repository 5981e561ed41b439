// The editor's own state beside the scene: mode and tool, selection, snapping, how the view is
// lit, shaded and measured, and walk mode. The scene document lives in the scene store; nothing here is saved with it.
import { createStore } from 'zustand/vanilla';
import { sceneThemeId } from '../scene/scene-themes.js';
import { DEFAULT_PANORAMA, normaliseLighting, normalisePanorama, systemUnit } from './view-normalise.js';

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

export const CAMERA_MODES = ['perspective', 'orthographic'];
export const RENDER_CONTEXTS = ['editor', 'viewer'];
export const SHADINGS = ['rendered', 'solid'];
export const COLOR_PRESETS = ['clay', 'white', 'mono', 'blueprint'];
export const EDGE_STYLES = ['off', 'soft', 'strong'];
export const UNITS = ['metric', 'imperial'];
export const METRIC_NOTATIONS = ['meters', 'millimeters'];
export const PREVIEW_QUALITIES = ['smooth', 'high', 'ultra', 'auto'];
export const LEVEL_MODES = ['stacked', 'exploded', 'solo', 'manual'];
export const WALL_MODES = ['up', 'cutaway', 'down', 'translucent'];
// Remembered per project, each on until the user turns it off there.
export const PROJECT_SHOW_FLAGS = ['showScans', 'showGuides', 'showGrid', 'showMeasurements'];
const HOVER_MODES = ['default', 'delete'];

/**
 * The selection after `partial` is applied: choosing a building, level or zone drops what lay
 * below it unless given with it.
 */
export function applySelection(current, partial = {}) {
  const next = { buildingId: current.buildingId ?? null, levelId: current.levelId ?? null, zoneId: current.zoneId ?? null, selectedIds: current.selectedIds ?? [] };
  const has = (key) => Object.prototype.hasOwnProperty.call(partial, key);
  if (has('buildingId')) Object.assign(next, { buildingId: partial.buildingId ?? null, levelId: null, zoneId: null, selectedIds: [] });
  if (has('levelId')) Object.assign(next, { levelId: partial.levelId ?? null, zoneId: null, selectedIds: [] });
  if (has('zoneId')) Object.assign(next, { zoneId: partial.zoneId ?? null, selectedIds: [] });
  if (has('selectedIds')) next.selectedIds = [...(partial.selectedIds ?? [])];
  return next;
}

/** The four show flags of a project: each true unless the project turned it off. */
export function projectShowFlags(projectPreferences, projectId) {
  const stored = (projectId != null && projectPreferences?.[projectId]) || {};
  return Object.fromEntries(PROJECT_SHOW_FLAGS.map((flag) => [flag, typeof stored[flag] === 'boolean' ? stored[flag] : true]));
}

const oneOf = (allowed, value, current) => (allowed.includes(value) ? value : current);
const capitalised = (name) => name[0].toUpperCase() + name.slice(1);

export function createEditorStore({ levelId = null, mode = 'select', tool = null, selectedIds = [], unit = systemUnit(), metricNotation = 'meters' } = {}) {
  return createStore((set, get) => ({
    levelId, mode, tool, viewMode: '3d',
    buildingId: null, zoneId: null, previewSelectedIds: [], externalSelectedIds: [], hoveredId: null, hoverHighlightMode: 'default',
    cameraMode: 'perspective', sceneTheme: 'studio', scenePanorama: { ...DEFAULT_PANORAMA },
    renderContext: 'editor', shading: 'rendered', shadingByContext: {}, colorPreset: 'clay', edges: 'soft', shadows: true,
    unit: oneOf(UNITS, unit, 'metric'), metricNotation: oneOf(METRIC_NOTATIONS, metricNotation, 'meters'), unitExplicit: false,
    showScans: true, showGuides: true, showGrid: true, showMeasurements: true, projectPreferences: {},
    showZones: true, transparentBackground: false, projectId: null,
    renderPaused: false, geometryRevision: 0, exportScene: null,
    walkthroughMode: false, walkthroughSuspended: false, cameraDragging: false, inputDragging: false,
    webgpuMaxTextureDimension2D: null,
    snapping: 'grid', continuation: 'room', gridStep: 0.5,
    // How a dragged item snaps: "grid", "lines" (to nearby item edges and walls) or "off".
    itemSnapping: 'grid',
    // The build palette's state: phase and layer it puts the editor in, the fence run's continuation and a refusal to show.
    phase: 'site', structureLayer: 'elements', fenceContinuation: 'continuous', buildMessage: '',
    // By tool input, what says whether it has a run in progress (see tools/active-tool.js): Esc ends such a run first.
    toolRun: {},
    // Which plug-in tools the palette offers, the notice shown in place of one it does not, and
    // the side tab last opened (marked while the side bar is folded).
    floorplanMode: 'basic', toolNotice: '', activeSidebarPanel: 'build',
    levelMode: 'stacked', manualLevelOffsets: {}, wallMode: 'cutaway', previewQuality: 'smooth',
    sceneLighting: { intensity: 1, color: '#ffffff', azimuth: 45, elevation: 55 },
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
    // The item tool's chosen model (a catalogue entry or library model) and its turn about the vertical.
    selectedItem: null, itemAngle: 0,
    setExporting: (on) => set({ isExporting: Boolean(on) }),
    // The selection fields stay flat (`levelId`, `selectedIds`...) as the tools read them; a new
    // selection always ends the preview of one.
    setSelection: (partial) => {
      const s = get();
      set({ ...applySelection(s, partial), previewSelectedIds: [] });
    },
    resetSelection: () => set({ buildingId: null, levelId: null, zoneId: null, selectedIds: [], previewSelectedIds: [] }),
    setPreviewSelectedIds: (ids) => set({ previewSelectedIds: [...(ids ?? [])] }),
    setExternalSelectedIds: (ids) => set({ externalSelectedIds: [...(ids ?? [])] }),
    setHoveredId: (id) => set({ hoveredId: id ?? null }),
    setHoverHighlightMode: (value) => set({ hoverHighlightMode: oneOf(HOVER_MODES, value, 'default') }),
    setCameraMode: (value) => set({ cameraMode: oneOf(CAMERA_MODES, value, get().cameraMode) }),
    setSceneTheme: (id) => set({ sceneTheme: sceneThemeId(id) }),
    // null clears the backdrop; a patch is merged into the current one.
    setPanorama: (patch) => set({ scenePanorama: normalisePanorama(patch === null ? {} : { ...get().scenePanorama, ...patch }) }),
    // A context shows the shading it last had; one never set keeps the current shading.
    setRenderContext: (value) => {
      const renderContext = oneOf(RENDER_CONTEXTS, value, get().renderContext);
      set({ renderContext, shading: get().shadingByContext[renderContext] ?? get().shading });
    },
    setPreviewQuality: (value) => set({ previewQuality: oneOf(PREVIEW_QUALITIES, value, get().previewQuality) }),
    // Each context remembers its own last shading.
    setShading: (value) => {
      if (!SHADINGS.includes(value)) return;
      set({ shading: value, shadingByContext: { ...get().shadingByContext, [get().renderContext]: value } });
    },
    setColorPreset: (value) => set({ colorPreset: oneOf(COLOR_PRESETS, value, get().colorPreset) }),
    setEdges: (value) => set({ edges: oneOf(EDGE_STYLES, value, get().edges) }),
    setShadows: (on) => set({ shadows: Boolean(on) }),
    // A unit the user picked is kept over the one guessed from the time zone.
    setUnit: (value) => {
      if (UNITS.includes(value)) set({ unit: value, unitExplicit: true });
    },
    setMetricNotation: (value) => {
      if (METRIC_NOTATIONS.includes(value)) set({ metricNotation: value, unit: 'metric', unitExplicit: true });
    },
    setWallMode: (value) => set({ wallMode: oneOf(WALL_MODES, value, get().wallMode) }),
    setProjectId: (projectId) => set({ projectId: projectId ?? null, ...projectShowFlags(get().projectPreferences, projectId) }),
    ...Object.fromEntries(PROJECT_SHOW_FLAGS.map((flag) => [`set${capitalised(flag)}`, (on) => {
      const { projectId: id, projectPreferences: prefs } = get();
      const value = Boolean(on);
      set(id == null ? { [flag]: value } : { [flag]: value, projectPreferences: { ...prefs, [id]: { ...prefs[id], [flag]: value } } });
    }])),
    setShowZones: (on) => set({ showZones: Boolean(on) }),
    setTransparentBackground: (on) => set({ transparentBackground: Boolean(on) }),
    setRenderPaused: (on) => set({ renderPaused: Boolean(on) }),
    setWalkthroughMode: (on) => set({ walkthroughMode: Boolean(on), walkthroughSuspended: false }),
    setWalkthroughSuspended: (on) => set({ walkthroughSuspended: Boolean(on) }),
    setCameraDragging: (on) => set({ cameraDragging: Boolean(on) }),
    setInputDragging: (on) => set({ inputDragging: Boolean(on) }),
    setExportScene: (group) => set({ exportScene: group ?? null }),
    bumpGeometryRevision: () => set({ geometryRevision: get().geometryRevision + 1 }),
    setWebgpuMaxTextureDimension2D: (size) => set({ webgpuMaxTextureDimension2D: Number.isFinite(size) && size > 0 ? size : null }),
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
    setLighting: (patch) => set({ sceneLighting: normaliseLighting({ ...get().sceneLighting, ...patch }) }),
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
