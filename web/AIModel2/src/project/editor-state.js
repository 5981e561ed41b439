// What the editor remembers between runs besides the scene: the last selection (checked against
// the scene it is restored into) and the editor preferences, read back field by field.
import { FLOORPLAN_MODES, floorplanModeOf } from '../tools/palette-tools.js';

export const SELECTION_KEY = 'mostrel-editor-selection';
export const PREFERENCES_KEY = 'mostrel-editor-ui-preferences';
const GRID_STEPS = [0.5, 0.25, 0.1, 0.05, 0.02, 0.01];

function readJson(storage, key) {
  try {
    const v = JSON.parse(storage.getItem(key) ?? 'null');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

const levelOf = (nodes, node) => {
  for (let at = node, guard = 0; at && guard < 64; at = nodes[at.parentId], guard += 1) if (at.type === 'level') return at;
  return null;
};

export function validateSelection(stored, nodes) {
  if (!stored) return null;
  const storedLevel = nodes[stored.levelId]?.type === 'level' ? nodes[stored.levelId] : null;
  const building = nodes[storedLevel?.parentId]?.type === 'building' ? nodes[storedLevel.parentId]
    : nodes[stored.buildingId]?.type === 'building' ? nodes[stored.buildingId] : null;
  if (!building) return null;
  const levels = (building.children ?? []).map((id) => nodes[id]).filter((n) => n?.type === 'level');
  const level = storedLevel && storedLevel.parentId === building.id ? storedLevel : levels.find((l) => l.level === 0) ?? levels[0] ?? null;
  const zone = nodes[stored.zoneId];
  const zoneId = zone?.type === 'zone' && level && zone.parentId === level.id ? zone.id : null;
  const selectedIds = (Array.isArray(stored.selectedIds) ? stored.selectedIds : []).filter((id) => {
    const n = nodes[id];
    if (!n) return false;
    return (level && levelOf(nodes, n)?.id === level.id) || n.parentId === building.id;
  });
  return { buildingId: building.id, levelId: level?.id ?? null, zoneId, selectedIds };
}

export function readPersistedSelection(storage, nodes, projectId) {
  const stored = (projectId ? readJson(storage, `${SELECTION_KEY}:${projectId}`) : null) ?? readJson(storage, SELECTION_KEY);
  return validateSelection(stored, nodes);
}

export function writePersistedSelection(storage, selection, nodes, projectId) {
  const valid = validateSelection(selection, nodes);
  try {
    storage.setItem(projectId ? `${SELECTION_KEY}:${projectId}` : SELECTION_KEY, JSON.stringify(valid ?? {}));
  } catch {
    // A full storage only costs the restored selection.
  }
  return valid;
}

// The phase, layer and mode a restored selection puts the editor in.
export function deriveEditorState(selection, nodes) {
  if (!selection?.levelId) return { phase: 'site', mode: 'select' };
  if (selection.zoneId) return { phase: 'structure', structureLayer: 'zones', mode: 'select' };
  const selected = selection.selectedIds.map((id) => nodes[id]);
  if (selected.length && selected.every((n) => n.type === 'item' && !['door', 'window'].includes(n.asset?.category))) {
    return { phase: 'furnish', mode: 'select' };
  }
  return { phase: 'structure', structureLayer: 'elements', mode: 'select' };
}

const oneOf = (value, list, fallback) => (list.includes(value) ? value : fallback);
const clamp = (x, lo, hi, d) => (Number.isFinite(x) ? Math.max(lo, Math.min(hi, x)) : d);

export function readEditorPreferences(storage) {
  const p = readJson(storage, PREFERENCES_KEY) ?? {};
  const phase = oneOf(p.phase, ['site', 'structure', 'furnish'], 'site');
  const viewMode = oneOf(p.viewMode, ['2d', '3d', 'split'], p.isFloorplanOpen === true ? 'split' : '3d');
  let mode = phase === 'site' ? oneOf(p.mode, ['terrain-sculpt', 'select'], 'select') : oneOf(p.mode, ['build', 'delete', 'material-paint', 'select'], 'select');
  if (mode === 'terrain-sculpt' && viewMode === '2d') mode = 'select';
  let tool = null;
  let structureLayer = 'elements';
  let catalogCategory = null;
  if (phase === 'furnish' && mode === 'build') {
    tool = 'item';
    catalogCategory = typeof p.catalogCategory === 'string' && p.catalogCategory ? p.catalogCategory : 'furniture';
  } else if (phase === 'structure') {
    structureLayer = oneOf(p.structureLayer, ['zones', 'elements'], 'elements');
    if (mode === 'build') {
      tool = structureLayer === 'zones' ? 'zone' : typeof p.tool === 'string' && !['property-line', 'zone'].includes(p.tool) && p.tool ? p.tool : 'wall';
      if (tool === 'item' && typeof p.catalogCategory === 'string') catalogCategory = p.catalogCategory;
    }
  }
  const ctx = p.snappingModeByContext ?? {};
  const cont = p.continuationByContext ?? {};
  return {
    phase, mode, viewMode, isFloorplanOpen: viewMode !== '3d', tool, structureLayer, catalogCategory,
    activeSidebarPanel: typeof p.activeSidebarPanel === 'string' && p.activeSidebarPanel.trim() ? p.activeSidebarPanel : 'build',
    floorplanMode: floorplanModeOf(p.floorplanMode),
    floorplanPaneRatio: clamp(p.floorplanPaneRatio, 0.15, 0.85, 0.5),
    splitOrientation: oneOf(p.splitOrientation, ['horizontal', 'vertical'], 'horizontal'),
    floorplanSelectionTool: oneOf(p.floorplanSelectionTool, ['click', 'marquee'], 'click'),
    gridSnapStep: GRID_STEPS.includes(p.gridSnapStep) ? p.gridSnapStep : 0.5,
    magneticSnap: p.magneticSnap !== false,
    lastMeasurementKind: oneOf(p.lastMeasurementKind, ['distance', 'angle', 'area', 'perimeter', 'volume'], 'distance'),
    snappingModeByContext: {
      wall: oneOf(ctx.wall, ['grid', 'lines', 'angles', 'off'], 'grid'),
      item: oneOf(ctx.item, ['lines', 'grid', 'off'], 'grid'),
      polygon: oneOf(ctx.polygon, ['grid', 'lines', 'off'], 'grid'),
    },
    continuationByContext: {
      wall: oneOf(cont.wall ?? p.wallChainMode, ['room', 'single'], 'room'),
      fence: oneOf(cont.fence ?? p.fenceChainMode, ['single', 'continuous', 'curved'], 'continuous'),
      point: oneOf(cont.point, ['once', 'repeat'], 'once'),
      cabinet: oneOf(cont.cabinet, ['single', 'continuous'], 'single'),
    },
    showReferenceFloor: p.showReferenceFloor === true,
    referenceFloorOffset: Number.isInteger(p.referenceFloorOffset) && p.referenceFloorOffset >= 1 ? p.referenceFloorOffset : 1,
    referenceFloorOpacity: clamp(p.referenceFloorOpacity, 0.1, 0.8, 0.35),
  };
}

export function hasCustomPreferences(prefs) {
  return prefs.phase !== 'site' || prefs.mode !== 'select' || prefs.tool !== null || prefs.structureLayer !== 'elements'
    || prefs.catalogCategory !== null || prefs.isFloorplanOpen || prefs.viewMode !== '3d';
}

export const DEFAULT_PLUGINS = ['mostrel:core'];

/**
 * Loads a stored scene (or a fresh default one) into the store and works out where the user
 * picks up: the restored selection and editor state, or wall drawing on an empty first level.
 */
export function applySceneGraphToEditor(store, scene, { storage, projectId, preferences = readEditorPreferences(storage) } = {}) {
  const s = store.getState();
  if (scene?.nodes && Array.isArray(scene.rootNodeIds) && scene.rootNodeIds.length) {
    const explicit = Array.isArray(scene.installedPlugins) && scene.installedPlugins.length > 0;
    s.setScene(scene.nodes, scene.rootNodeIds, {
      collections: scene.collections ?? {}, materials: scene.materials ?? {},
      installedPlugins: explicit ? scene.installedPlugins : DEFAULT_PLUGINS, hasExplicitPluginInstallState: explicit,
    });
  } else {
    s.unloadScene();
    s.loadScene();
    store.setState({ installedPlugins: DEFAULT_PLUGINS, hasExplicitPluginInstallState: false });
  }
  store.history.clear();
  const { nodes, rootNodeIds } = store.getState();
  const restored = readPersistedSelection(storage, nodes, projectId);
  const root = nodes[rootNodeIds[0]];
  const building = root?.type === 'building' ? root : (root?.children ?? []).map((c) => nodes[typeof c === 'string' ? c : c?.id]).find((n) => n?.type === 'building');
  const level = (building?.children ?? []).map((id) => nodes[id]).find((n) => n?.type === 'level');
  const first = building && level ? { buildingId: building.id, levelId: level.id, zoneId: null, selectedIds: [] } : null;
  if (!first) return { selection: { buildingId: null, levelId: null, zoneId: null, selectedIds: [] }, editor: { phase: 'site', mode: 'select' } };
  if (!(level.children ?? []).length) {
    return { selection: first, editor: { phase: 'structure', structureLayer: 'elements', mode: 'build', tool: 'wall' } };
  }
  if (hasCustomPreferences(preferences)) {
    const selection = restored ?? (preferences.phase === 'site' ? { buildingId: null, levelId: null, zoneId: null, selectedIds: [] } : first);
    return { selection, editor: preferences.phase === 'site' && restored ? deriveEditorState(restored, nodes) : preferences };
  }
  return restored
    ? { selection: restored, editor: deriveEditorState(restored, nodes) }
    : { selection: first, editor: { phase: 'structure', structureLayer: 'elements', mode: 'select' } };
}

// The editor store's own names for the stored preference fields.
const EDITOR_FIELDS = ['phase', 'mode', 'tool', 'structureLayer', 'viewMode', 'gridStep', 'snapping', 'itemSnapping', 'continuation', 'fenceContinuation', 'cabinetContinuation',
  'activeSidebarPanel', 'floorplanMode'];

/** The stored preferences with the editor's current choices written over them. */
export function editorPreferencesOf(state, stored) {
  return {
    ...stored,
    phase: state.phase ?? stored.phase,
    mode: state.mode ?? stored.mode,
    tool: state.tool ?? null,
    structureLayer: state.structureLayer ?? stored.structureLayer,
    viewMode: state.viewMode ?? stored.viewMode,
    isFloorplanOpen: (state.viewMode ?? stored.viewMode) !== '3d',
    gridSnapStep: state.gridStep ?? stored.gridSnapStep,
    activeSidebarPanel: typeof state.activeSidebarPanel === 'string' && state.activeSidebarPanel.trim() ? state.activeSidebarPanel : stored.activeSidebarPanel,
    floorplanMode: FLOORPLAN_MODES.includes(state.floorplanMode) ? state.floorplanMode : stored.floorplanMode,
    snappingModeByContext: {
      ...stored.snappingModeByContext,
      wall: state.snapping ?? stored.snappingModeByContext.wall,
      item: state.itemSnapping ?? stored.snappingModeByContext.item,
    },
    continuationByContext: {
      ...stored.continuationByContext,
      wall: state.continuation ?? stored.continuationByContext.wall,
      fence: state.fenceContinuation ?? stored.continuationByContext.fence,
      cabinet: state.cabinetContinuation ?? stored.continuationByContext.cabinet,
    },
  };
}

/**
 * Puts the stored tool settings and view into the editor store and writes the preferences back
 * whenever one of them changes. Phase, mode and tool come back through the start-up rules.
 */
export function persistEditorPreferences(editor, storage) {
  const prefs = readEditorPreferences(storage);
  editor.setState({
    viewMode: prefs.viewMode, gridStep: prefs.gridSnapStep, snapping: prefs.snappingModeByContext.wall, itemSnapping: prefs.snappingModeByContext.item,
    continuation: prefs.continuationByContext.wall, fenceContinuation: prefs.continuationByContext.fence,
    cabinetContinuation: prefs.continuationByContext.cabinet,
    activeSidebarPanel: prefs.activeSidebarPanel, floorplanMode: prefs.floorplanMode,
  });
  return editor.subscribe((s, prev) => {
    if (!EDITOR_FIELDS.some((name) => s[name] !== prev[name])) return;
    try {
      storage.setItem(PREFERENCES_KEY, JSON.stringify(editorPreferencesOf(s, readEditorPreferences(storage))));
    } catch {
      // A full or refused storage only loses the choices for the next session.
    }
  });
}
