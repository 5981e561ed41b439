// The view choices kept across sessions in local storage. Other fields of the stored record are
// kept as they are; each value read back is checked and falls back to its default.
import { sceneThemeId } from '../scene/scene-themes.js';
import { CAMERA_MODES, COLOR_PRESETS, EDGE_STYLES, LEVEL_MODES, METRIC_NOTATIONS, PROJECT_SHOW_FLAGS, RENDER_CONTEXTS, SHADINGS, UNITS, WALL_MODES } from './editor-store.js';
import { DEFAULT_LIGHTING, DEFAULT_PANORAMA, normaliseLighting, normalisePanorama } from './view-normalise.js';

export const VIEW_PREFERENCES_KEY = 'viewer-preferences';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isBoolean = (v) => typeof v === 'boolean';
const choice = (allowed, fallback) => ({ fallback, read: (v) => (allowed.includes(v) ? v : fallback), fits: (v) => allowed.includes(v) });

function readShadingByContext(value) {
  if (!isObject(value)) return {};
  return Object.fromEntries(RENDER_CONTEXTS.filter((c) => SHADINGS.includes(value[c])).map((c) => [c, value[c]]));
}

// Only the show flags, and only as true or false, survive for each project.
function readProjectPreferences(value) {
  if (!isObject(value)) return {};
  const out = {};
  for (const [id, flags] of Object.entries(value)) {
    if (!isObject(flags)) continue;
    const kept = Object.fromEntries(PROJECT_SHOW_FLAGS.filter((f) => isBoolean(flags[f])).map((f) => [f, flags[f]]));
    if (Object.keys(kept).length) out[id] = kept;
  }
  return out;
}

const FIELDS = {
  cameraMode: choice(CAMERA_MODES, 'perspective'),
  sceneTheme: { fallback: 'studio', read: sceneThemeId, fits: (v) => sceneThemeId(v) === v },
  sceneLighting: { fallback: { ...DEFAULT_LIGHTING }, read: normaliseLighting, fits: isObject },
  scenePanorama: { fallback: { ...DEFAULT_PANORAMA }, read: normalisePanorama, fits: isObject },
  shadingByContext: { fallback: {}, read: readShadingByContext, fits: isObject },
  textures: { fallback: true, read: (v) => (isBoolean(v) ? v : true), fits: isBoolean },
  colorPreset: choice(COLOR_PRESETS, 'clay'),
  edges: choice(EDGE_STYLES, 'soft'),
  shadows: { fallback: true, read: (v) => (isBoolean(v) ? v : true), fits: isBoolean },
  metricNotation: choice(METRIC_NOTATIONS, 'meters'),
  levelMode: choice(LEVEL_MODES, 'stacked'),
  wallMode: choice(WALL_MODES, 'cutaway'),
  projectPreferences: { fallback: {}, read: readProjectPreferences, fits: isObject },
};
const WATCHED = [...Object.keys(FIELDS), 'unit', 'unitExplicit'];

function readRecord(storage) {
  try {
    const value = JSON.parse(storage.getItem(VIEW_PREFERENCES_KEY) ?? 'null');
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
}

/**
 * The stored view preferences the editor holds, each a fitting value or its default. The unit
 * comes back only when one was chosen; otherwise the first session's guess stands.
 */
export function readViewPreferences(storage) {
  const stored = readRecord(storage);
  const out = {};
  for (const [name, { read }] of Object.entries(FIELDS)) out[name] = read(stored[name]);
  if (UNITS.includes(stored.unit)) Object.assign(out, { unit: stored.unit, unitExplicit: true });
  return out;
}

export function writeViewPreferences(storage, state, { skip = [] } = {}) {
  const record = readRecord(storage);
  for (const name of Object.keys(FIELDS)) if (!skip.includes(name) && FIELDS[name].fits(state[name])) record[name] = state[name];
  if (state.unitExplicit && UNITS.includes(state.unit)) record.unit = state.unit;
  try {
    storage.setItem(VIEW_PREFERENCES_KEY, JSON.stringify(record));
  } catch {
    // A full or refused storage only loses the choice for the next session.
  }
}

/**
 * Applies the stored preferences to the editor store and saves them whenever one changes.
 * `forced` values win over the stored ones for this page and are not written back, so another
 * page keeps its own.
 */
export function persistViewPreferences(editor, storage, { forced = {} } = {}) {
  const loaded = readViewPreferences(storage);
  const context = editor.getState().renderContext ?? 'editor';
  editor.setState({ ...loaded, shading: loaded.shadingByContext[context] ?? 'rendered', ...forced });
  const skip = Object.keys(forced);
  return editor.subscribe((s, prev) => {
    if (WATCHED.some((name) => s[name] !== prev[name])) writeViewPreferences(storage, s, { skip });
  });
}
