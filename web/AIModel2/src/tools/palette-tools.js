// Structure tools that node kinds bring to the build palette (those of plug-ins), which of them
// the floor-plan mode offers, and the one-click placement they use unless they bring their own.
import { generateId } from '../scene/ids.js';

export const FLOORPLAN_MODES = ['basic', 'expert'];
export const DEFAULT_FLOORPLAN_MODE = 'basic';
export const EXPERT_NOTICE = '该工具仅在专家模式下可用，请在设置中切换到专家模式';
export const PLACE_REFUSED = '无法在这里放置该工具的节点';
// The structural grid and the walk's start point are set up elsewhere, never drawn from the palette.
const NOT_IN_PALETTE = new Set(['structural-grid', 'spawn']);
// The build input takes clicks in the 3D view only: a tool asking for the bare plan gets the split view.
const VIEWS = { '3d': '3d', split: 'split', '2d': 'split' };

export const floorplanModeOf = (value) => (FLOORPLAN_MODES.includes(value) ? value : DEFAULT_FLOORPLAN_MODE);

/**
 * The modes a tool is offered in. Expert mode offers everything basic mode does, so a tool
 * listing only "expert" is the one kind that basic mode keeps back; no list means every mode.
 */
function offeredModes(list) {
  const known = Array.isArray(list) ? list.filter((m) => FLOORPLAN_MODES.includes(m)) : [];
  return known.length && !known.includes('basic') ? ['expert'] : [...FLOORPLAN_MODES];
}

/** A kind's palette tool as the palette uses it, or null when the kind declares none. */
export function structureToolOf(definition) {
  const t = definition?.structureTool;
  if (!t || typeof t !== 'object' || NOT_IN_PALETTE.has(definition.kind)) return null;
  return {
    id: definition.kind,
    kind: definition.kind,
    label: typeof t.label === 'string' && t.label.trim() ? t.label.trim() : definition.kind,
    paletteOrder: Number.isFinite(t.paletteOrder) ? t.paletteOrder : Number.MAX_SAFE_INTEGER,
    modes: offeredModes(t.floorplanModes),
    preferredView: VIEWS[t.preferredView] ?? null,
    place: typeof t.place === 'function' ? t.place : null,
  };
}

// The plug-in list a kind is checked against: none (all enabled) until the scene names one, as the store does.
export const enabledPluginList = (scene) => (scene?.hasExplicitPluginInstallState ? scene.installedPlugins : undefined);

/**
 * The palette cells after the built-in tools: every tool of an enabled kind that either mode
 * offers, by palette order then label, each marked with whether the current mode offers it.
 */
export function paletteTools(registry, { installedPlugins, floorplanMode, builtIn = [] } = {}) {
  const mode = floorplanModeOf(floorplanMode);
  const taken = new Set(builtIn);
  return registry.kinds()
    .filter((kind) => !taken.has(kind) && registry.isNodeKindEnabled(kind, installedPlugins))
    .map((kind) => structureToolOf(registry.get(kind)))
    .filter(Boolean)
    .sort((a, b) => a.paletteOrder - b.paletteOrder || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0) || (a.kind < b.kind ? -1 : 1))
    .map((tool) => ({ ...tool, offered: tool.modes.includes(mode) }));
}

/** The palette tool of this id (offered or not), or null when the id names none. */
export function paletteToolById(registry, id, options = {}) {
  if (typeof id !== 'string' || !id) return null;
  return paletteTools(registry, options).find((t) => t.id === id) ?? null;
}

/**
 * What becomes of a build-mode state under the current mode: null when it may stay, else the
 * notice to show in place of the tool (a plug-in tool the floor-plan mode does not offer).
 */
export function toolRefusal(registry, { mode, tool }, options) {
  if (mode !== 'build') return null;
  const found = paletteToolById(registry, tool, options);
  return found && !found.offered ? EXPERT_NOTICE : null;
}

/**
 * One click, one node of the tool's kind on the level at a plan point: the tool's own handler
 * when it has one, else a node standing there checked against the kind's schema.
 */
export function placePaletteNode(store, levelId, tool, point, { makeId = generateId } = {}) {
  const { nodes } = store.getState();
  if (!nodes[levelId]) return { error: '请先选择楼层' };
  const at = [point[0], point[1]];
  if (tool.place) return tool.place({ store, levelId, point: at, makeId }) ?? {};
  const draft = {
    object: 'node', id: makeId(tool.kind), type: tool.kind, parentId: levelId, visible: true, metadata: {},
    position: [at[0], 0, at[1]], rotation: [0, 0, 0],
  };
  let node = draft;
  if (store.registry?.get(tool.kind)?.schema) {
    const parsed = store.registry.parse(draft);
    if (!parsed.success) return { error: PLACE_REFUSED };
    node = parsed.output;
  }
  store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, levelId));
  return { node: store.getState().nodes[node.id] ?? null };
}
