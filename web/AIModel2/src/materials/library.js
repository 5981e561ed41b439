// The material library: the fixed catalogue merged with the user's own textures, and the
// material references that nodes store ("library:{id}", "scene:{id}").
import * as v from 'valibot';
import { MATERIAL_CATEGORIES, pbrPreset } from '../scene/schema.js';
import { COLOUR_PRESETS, FURTHER_FINISHES, TEXTURED_FINISHES } from './catalogue-data.js';
import { baseName } from './safe-image.js';
import { baseColour, hexColour } from './base-colour.js';

export { MATERIAL_CATEGORIES };
export const LIBRARY_MATERIAL_REF_PREFIX = 'library:';
export const SCENE_MATERIAL_REF_PREFIX = 'scene:';
export const USER_MATERIAL_STORAGE_KEY = 'tarvik2:user-material-library:v1';
export const ARCHIVED_MATERIAL_STORAGE_KEY = 'tarvik2:user-material-library:archived:v1';
export const PROJECT_MATERIAL_STORAGE_KEY = 'tarvik2:project-material-library:v1';
export const UPLOAD_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
export const MAX_UPLOAD_BYTES = 31457280;
export const UPLOAD_FAILED = '贴图上传失败';

const MAP_KINDS = { basecolor: 'albedoMap', normal: 'normalMap', roughness: 'roughnessMap', ao: 'aoMap', metallic: 'metalnessMap' };
const parsePreset = (preset) => v.parse(pbrPreset, preset);

export const textureFileStem = (folder) => folder.split('/').pop();
export const textureMapPath = (folder, kind) => `/AIModel2/material/${folder}/${textureFileStem(folder)}_${kind}_512.ktx2`;
export const textureThumbPath = (folder) => `/AIModel2/material/${folder}/${textureFileStem(folder)}_thumb.webp`;

function texturedEntry(row) {
  return {
    id: row.id, label: row.label, category: row.category, surfaces: row.surfaces, description: `${row.label} texture`,
    previewThumbnailUrl: textureThumbPath(row.folder), previewColor: hexColour(baseColour(row.id, row.category)),
    preset: parsePreset({
      maps: Object.fromEntries(row.maps.map((k) => [MAP_KINDS[k], textureMapPath(row.folder, k)])),
      mapProperties: { color: '#ffffff', roughness: row.roughness, metalness: row.metalness, repeatX: row.repeat[0], repeatY: row.repeat[1], displacementScale: 0, flipY: false },
    }),
  };
}

const flat = (id, label, category, previewColor, props, description) => ({
  id, label, category, description, previewColor, preset: parsePreset({ maps: {}, mapProperties: props }),
});

export const CATALOG_MATERIALS = Object.freeze([
  ...TEXTURED_FINISHES.map(texturedEntry),
  ...COLOUR_PRESETS.map((c) => flat(c.id, c.label, 'colors', c.color,
    { color: c.color, roughness: 0.9, metalness: 0, displacementScale: 0.02, flipY: true }, `${c.label} painted finish`)),
  flat('preset-metal', 'Metal', 'metal', '#c0c0c0', { color: '#c7ccd2', roughness: 0.26, metalness: 0.82, displacementScale: 0.02, flipY: true }, 'Metal finish'),
  flat('preset-glass', 'Glass', 'glass', '#87ceeb', { color: '#87ceeb', roughness: 0.1, metalness: 0.1, transparent: true, opacity: 0.3, displacementScale: 0.02, flipY: true }, 'Glass'),
  ...FURTHER_FINISHES.map(texturedEntry),
  flat('metal-brass', 'Brass', 'metal', '#b08d57', { color: '#b08d57', roughness: 0.35, metalness: 0.9, displacementScale: 0, flipY: false }, 'Polished brass (flat metal, no maps)'),
  flat('metal-chrome', 'Chrome', 'metal', '#c8ccce', { color: '#c8ccce', roughness: 0.2, metalness: 0.6, displacementScale: 0, flipY: false }, 'Chrome (flat metal, no maps)'),
]);
const BUILT_IN = new Map(CATALOG_MATERIALS.map((m) => [m.id, m]));

export function parseMaterialRef(ref) {
  if (typeof ref !== 'string') return null;
  if (ref.startsWith(LIBRARY_MATERIAL_REF_PREFIX) && ref.length > 8) return { kind: 'library', id: ref.slice(8) };
  if (ref.startsWith(SCENE_MATERIAL_REF_PREFIX) && ref.length > 6) return { kind: 'scene', id: ref.slice(6) };
  return null;
}
export const toLibraryMaterialRef = (id) => LIBRARY_MATERIAL_REF_PREFIX + id;
export const toSceneMaterialRef = (id) => SCENE_MATERIAL_REF_PREFIX + id;
export const getLibraryMaterialIdFromRef = (ref) => (parseMaterialRef(ref)?.kind === 'library' ? parseMaterialRef(ref).id : null);
export const getSceneMaterialIdFromRef = (ref) => (parseMaterialRef(ref)?.kind === 'scene' ? parseMaterialRef(ref).id : null);

export function createMaterialLibrary() {
  const registered = new Map();
  const archived = new Set();
  const subscribers = new Set();
  let version = 0;
  const bump = () => {
    version += 1;
    for (const fn of [...subscribers]) fn(version);
  };
  const library = {
    getCatalogMaterialById: (id) => BUILT_IN.get(id) ?? registered.get(id) ?? null,
    getMaterialsForCategory: (category) => [
      ...CATALOG_MATERIALS.filter((m) => m.category === category),
      ...[...registered.values()].filter((m) => m.category === category && !archived.has(m.id) && !BUILT_IN.has(m.id)),
    ],
    getDynamicLibraryMaterials: () => [...registered.values()].filter((m) => !archived.has(m.id)),
    getLibraryMaterialsVersion: () => version,
    subscribeLibraryMaterials: (fn) => { subscribers.add(fn); return () => subscribers.delete(fn); },
    registerLibraryMaterials(list) {
      if (!list?.length) return;
      for (const m of list) {
        registered.set(m.id, m);
        archived.delete(m.id);
      }
      bump();
    },
    archiveLibraryMaterials(ids) {
      const fresh = ids.filter((id) => registered.has(id) && !archived.has(id));
      if (!fresh.length) return;
      for (const id of fresh) archived.add(id);
      bump();
    },
    unregisterLibraryMaterials(ids) {
      const present = ids.filter((id) => registered.has(id));
      if (!present.length) return;
      for (const id of present) {
        registered.delete(id);
        archived.delete(id);
      }
      bump();
    },
    getMaterialPresetByRef(ref) {
      const id = getLibraryMaterialIdFromRef(ref);
      return id ? library.getCatalogMaterialById(id)?.preset ?? null : null;
    },
  };
  return library;
}

// Stored user textures: entries failing any rule are skipped, unreadable lists read as empty.
export function readUserMaterialList(storage, key) {
  let list;
  try {
    list = JSON.parse(storage.getItem(key) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const e of list) {
    if (!e || typeof e.id !== 'string' || typeof e.label !== 'string' || e.source !== 'mine') continue;
    if (!MATERIAL_CATEGORIES.includes(e.category) || typeof e.previewThumbnailUrl !== 'string' || !e.previewThumbnailUrl.startsWith('asset://')) continue;
    const preset = v.safeParse(pbrPreset, e.preset);
    if (preset.success) out.push({ ...e, preset: preset.output });
  }
  return out;
}

export function userTextureMaterial(address, fileName, category, randomUUID) {
  return {
    id: `user-material-${randomUUID()}`, label: baseName(fileName).trim() || '自定义贴图', category, source: 'mine',
    previewThumbnailUrl: address,
    preset: parsePreset({
      maps: { albedoMap: address },
      mapProperties: { color: '#ffffff', roughness: 0.55, metalness: 0, repeatX: 1, repeatY: 1, rotation: 0, offsetX: 0, offsetY: 0 },
    }),
  };
}

/** User textures kept in local storage, their files in the asset store. */
export function createUserTextures({ library, storage, assets, prepare = async (f) => f, randomUUID = () => globalThis.crypto.randomUUID() }) {
  let projectOnly = [];
  const write = (key, list) => storage.setItem(key, JSON.stringify(list));
  return {
    initializePersistentUserMaterials() {
      const user = readUserMaterialList(storage, USER_MATERIAL_STORAGE_KEY);
      const gone = readUserMaterialList(storage, ARCHIVED_MATERIAL_STORAGE_KEY);
      const project = readUserMaterialList(storage, PROJECT_MATERIAL_STORAGE_KEY);
      library.unregisterLibraryMaterials(projectOnly);
      library.registerLibraryMaterials([...project, ...user, ...gone]);
      library.archiveLibraryMaterials(gone.map((m) => m.id));
      const mine = new Set(user.map((m) => m.id));
      projectOnly = project.map((m) => m.id).filter((id) => !mine.has(id));
      return user;
    },
    // A cleared scene leaves no project: its textures go, the user's own stay.
    resetProjectMaterials() {
      storage.removeItem(PROJECT_MATERIAL_STORAGE_KEY);
      return this.initializePersistentUserMaterials();
    },
    async uploadPersistentUserMaterial(file, category) {
      if (!UPLOAD_TYPES.includes(file.type)) throw new Error('仅支持 JPG、PNG、WebP 图片');
      if (file.size > MAX_UPLOAD_BYTES) throw new Error('贴图文件不能超过 30 MB');
      // A picture the engine cannot read fails as the upload; the engine's words mean nothing here.
      const prepared = await prepare(file).catch(() => { throw new Error(UPLOAD_FAILED); });
      let address;
      try {
        address = await assets.saveAsset(prepared);
      } catch (error) {
        throw new Error(error?.message || UPLOAD_FAILED);
      }
      const material = userTextureMaterial(address, prepared.name ?? file.name, category, randomUUID);
      write(USER_MATERIAL_STORAGE_KEY, [...readUserMaterialList(storage, USER_MATERIAL_STORAGE_KEY), material]);
      library.registerLibraryMaterials([material]);
      return material;
    },
    // Among the user's current textures (a restored project's own are not theirs to remove).
    isUserMaterial: (id) => readUserMaterialList(storage, USER_MATERIAL_STORAGE_KEY).some((m) => m.id === id),
    removePersistentUserMaterial(id) {
      const user = readUserMaterialList(storage, USER_MATERIAL_STORAGE_KEY);
      const entry = user.find((m) => m.id === id);
      if (!entry) return null;
      const gone = readUserMaterialList(storage, ARCHIVED_MATERIAL_STORAGE_KEY).filter((m) => m.id !== id);
      write(USER_MATERIAL_STORAGE_KEY, user.filter((m) => m.id !== id));
      write(ARCHIVED_MATERIAL_STORAGE_KEY, [...gone, entry]);
      library.archiveLibraryMaterials([id]);
      return entry;
    },
  };
}
