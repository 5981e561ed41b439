// One wall surface's material as the wall material editor sees it: where it comes from, the
// controls' values, and how an edit lands in the scene (in place, or as the surface's own copy).
import * as v from 'valibot';
import { isSitePath, pbrPreset } from '../../scene/schema.js';
import { CATALOG_MATERIALS, getLibraryMaterialIdFromRef, getSceneMaterialIdFromRef, toSceneMaterialRef } from '../../materials/library.js';
import { ASSET_PREFIX } from '../../project/asset-store.js';

export const SURFACE_LABELS = Object.freeze({
  interior: '内墙面', exterior: '外墙面', topSurface: '墙顶面', bottomSurface: '墙底面', startCap: '起点端面', endCap: '终点端面',
  lowerInterior: '内墙下段', middleInterior: '内墙中段', upperInterior: '内墙上段', topInterior: '内墙顶段',
  lowerExterior: '外墙下段', middleExterior: '外墙中段', upperExterior: '外墙上段', topExterior: '外墙顶段',
  skirtingInterior: '内侧踢脚线', skirtingExterior: '外侧踢脚线', crownInterior: '内侧顶角线', crownExterior: '外侧顶角线',
  chairRailInterior: '内侧墙裙压条', chairRailExterior: '外侧墙裙压条',
});
export const DEFAULT_MATERIAL_NAME = '默认墙面材质';
export const SIZE_MM = Object.freeze({ min: 10, max: 5000, step: 10 });

const LIBRARY = new Map(CATALOG_MATERIALS.map((m) => [m.id, m]));
const parsePreset = (preset) => v.parse(pbrPreset, preset ?? {});
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

/** A wall slot's reference when it has none of its own. */
export function wallSlotDefault(role) {
  if (/^skirting/.test(role)) return 'library:preset-softwhite';
  if (/^chairRail/.test(role)) return 'library:preset-cream';
  return 'library:preset-white';
}

/** Every wall surface slot with its default reference. */
export const WALL_SURFACE_SLOT_DEFAULTS = Object.freeze(Object.fromEntries(Object.keys(SURFACE_LABELS).map((role) => [role, wallSlotDefault(role)])));

// A scene material's preset: its own PBR preset, else one made from its plain properties.
function scenePreset(record) {
  const m = record?.material ?? {};
  if (m.pbr) return parsePreset(m.pbr);
  const p = m.properties ?? {};
  const props = Object.fromEntries(['color', 'roughness', 'metalness', 'opacity', 'transparent'].filter((k) => p[k] !== undefined).map((k) => [k, p[k]]));
  return parsePreset({ maps: {}, mapProperties: props });
}

/**
 * The surface's current material: reference, scene material id (when it is one), a copy of its
 * preset, its name and the base library material it came from.
 */
export function surfaceMaterial({ wall, role, materials = {}, lookup = (id) => LIBRARY.get(id) }) {
  const ref = wall?.slots?.[role] ?? wallSlotDefault(role);
  const sceneId = getSceneMaterialIdFromRef(ref);
  if (sceneId && materials[sceneId]) {
    const record = materials[sceneId];
    return { ref, sceneId, preset: scenePreset(record), name: record.name, baseRef: record.material?.baseMaterialRef ?? null };
  }
  const entry = lookup(getLibraryMaterialIdFromRef(ref));
  if (entry) return { ref, sceneId: null, preset: parsePreset(structuredClone(entry.preset)), name: entry.label, baseRef: ref };
  return { ref, sceneId: null, preset: parsePreset({}), name: DEFAULT_MATERIAL_NAME, baseRef: null };
}

export const hasTextureMaps = (preset) => Object.values(preset?.maps ?? {}).some((url) => typeof url === 'string' && url);

// Preset map → material slot; only the colour map holds sRGB colours.
export const SURFACE_MAPS = Object.freeze([
  { map: 'albedoMap', slot: 'map', srgb: true },
  { map: 'normalMap', slot: 'normalMap', srgb: false },
  { map: 'roughnessMap', slot: 'roughnessMap', srgb: false },
  { map: 'metalnessMap', slot: 'metalnessMap', srgb: false },
  // Read through the first texture coordinates, as the others are.
  { map: 'aoMap', slot: 'aoMap', srgb: false },
]);

// The addresses a surface may load: the catalogue's files, uploads in the asset store, and
// images already in the page.
const LOADABLE = /^(blob:|data:image\/)/;
export const isLoadableMap = (url) => typeof url === 'string' && (LOADABLE.test(url) || isSitePath(url) || (url.startsWith(ASSET_PREFIX) && url.length > ASSET_PREFIX.length));

/** The maps of a preset the view draws: [{map, slot, url, srgb, flipY}]. */
export function surfaceMapList(preset) {
  const maps = preset?.maps ?? {};
  const flipY = preset?.mapProperties?.flipY ?? true;
  return SURFACE_MAPS.filter((m) => isLoadableMap(maps[m.map])).map((m) => ({ ...m, url: maps[m.map], flipY }));
}

/** Whether a preset has anything the textured view draws. */
export const hasSurfaceMaps = (preset) => surfaceMapList(preset).length > 0;

export const repeatForMm = (mm) => 1000 / Math.max(SIZE_MM.min, mm);
export const mmForRepeat = (repeat) => Math.round(1000 / Math.max(0.01, repeat));
export const clampSizeMm = (mm) => clamp(Math.round((Number(mm) || SIZE_MM.min) / SIZE_MM.step) * SIZE_MM.step, SIZE_MM.min, SIZE_MM.max);

/** The editor's control values of a preset. */
export function controlValues(preset) {
  const p = preset.mapProperties;
  return {
    widthMm: mmForRepeat(p.repeatX), heightMm: mmForRepeat(p.repeatY),
    rotationDeg: Math.round((p.rotation * 180) / Math.PI),
    offsetXPct: Math.round((p.offsetX ?? 0) * 100), offsetYPct: Math.round((p.offsetY ?? 0) * 100),
    roughness: p.roughness, bump: p.normalScaleX, color: p.color,
  };
}

/**
 * A copy of the preset with one control changed. With the size linked, a width or a height sets
 * both; values outside a control's range are brought into it.
 */
export function presetWithControl(preset, control, value, { linked = true } = {}) {
  const next = structuredClone(preset);
  const p = next.mapProperties;
  switch (control) {
    case 'widthMm':
    case 'heightMm': {
      const repeat = repeatForMm(clampSizeMm(value));
      if (linked || control === 'widthMm') p.repeatX = repeat;
      if (linked || control === 'heightMm') p.repeatY = repeat;
      break;
    }
    case 'rotationDeg': p.rotation = (clamp(Number(value) || 0, -180, 180) * Math.PI) / 180; break;
    case 'offsetXPct': p.offsetX = clamp(Number(value) || 0, -100, 100) / 100; break;
    case 'offsetYPct': p.offsetY = clamp(Number(value) || 0, -100, 100) / 100; break;
    case 'roughness': p.roughness = clamp(Number(value) || 0, 0, 1); break;
    case 'bump': p.normalScaleX = p.normalScaleY = clamp(Number(value) || 0, 0, 4); break;
    case 'color': p.color = String(value); break;
    default: throw new Error(`unknown control ${control}`);
  }
  return next;
}

// The clay view colours a surface by its scene material's plain colour; keep it with the preset.
const plainProperties = (preset) => {
  const p = preset.mapProperties;
  return { color: p.color, roughness: clamp(p.roughness, 0, 1), metalness: clamp(p.metalness, 0, 1), opacity: clamp(p.opacity, 0, 1), transparent: p.transparent };
};

/** How many slots of the whole scene point at a reference. */
export function slotReferenceCount(nodes, ref) {
  let n = 0;
  for (const node of Object.values(nodes)) for (const r of Object.values(node?.slots ?? {})) if (r === ref) n += 1;
  return n;
}

/**
 * Puts a changed preset on the surface, as one undo step. A scene material used by this surface
 * alone is changed in place; anything shared (or from the library) becomes the surface's own
 * scene material, "{name} - {surface label}". Answers the reference the surface then has.
 */
export function commitSurfacePreset(store, { wall, role, current, preset }) {
  const state = store.getState();
  const material = { preset: 'custom', pbr: preset, properties: plainProperties(preset) };
  if (current.sceneId && slotReferenceCount(state.nodes, current.ref) <= 1 && state.materials[current.sceneId]) {
    const old = state.materials[current.sceneId];
    store.runAsSingleSceneHistoryStep(() => {
      state.updateSceneMaterial(current.sceneId, { material: { ...old.material, ...material } });
      if (wall.slots?.[role] !== current.ref) state.updateNode(wall.id, { slots: { ...(wall.slots ?? {}), [role]: current.ref } });
    });
    return current.ref;
  }
  const name = `${current.name} - ${SURFACE_LABELS[role] ?? '墙面'}`;
  let ref = null;
  store.runAsSingleSceneHistoryStep(() => {
    const id = state.addSceneMaterial({ name, material: { ...material, ...(current.baseRef ? { baseMaterialRef: current.baseRef } : {}) } });
    if (!id) return;
    ref = toSceneMaterialRef(id);
    state.updateNode(wall.id, { slots: { ...(store.getState().nodes[wall.id].slots ?? {}), [role]: ref } });
  });
  return ref;
}

/** The preset "restore" puts back: the base library material's, else the current one. */
export function originalPreset(current, lookup = (id) => LIBRARY.get(id)) {
  const base = lookup(getLibraryMaterialIdFromRef(current.baseRef));
  return base ? parsePreset(structuredClone(base.preset)) : structuredClone(current.preset);
}

/** "Copy and paint": a new scene material "{name} - 复制" with the current parameters; its reference. */
export function copySurfaceMaterial(store, current) {
  const id = store.getState().addSceneMaterial({
    name: `${current.name} - 复制`,
    material: { preset: 'custom', pbr: structuredClone(current.preset), properties: plainProperties(current.preset), ...(current.baseRef ? { baseMaterialRef: current.baseRef } : {}) },
  });
  return id ? toSceneMaterialRef(id) : null;
}
