// The item catalogue, the user's own model library in local storage, and the file rules of a
// model import (which file is the model, how companions are found, what unit it is in).
import { CATALOG_ITEM_ROWS } from './catalogue-data.js';

export const USER_MODEL_LIBRARY_KEY = 'tarvik2:user-model-library:v2';
export const OLD_USER_MODEL_LIBRARY_KEY = 'tarvik2:user-model-library:v1';
export const SUPPORTED_LOCAL_MODEL_EXTENSIONS = ['glb', 'obj', 'stl', 'fbx'];
export const CATALOG_CATEGORIES = ['furniture', 'appliance', 'kitchen', 'bathroom', 'outdoor'];
const GENERATED_THUMB_PNG = /-mo[0-9a-z]{6}$/;

export const BUILT_IN_MODEL_CATEGORIES = [
  ['furniture', '家具'], ['appliance', '电器'], ['kitchen', '厨房'], ['bathroom', '卫浴'], ['lighting', '灯具'],
  ['decoration', '装饰'], ['outdoor', '户外'],
].map(([id, name]) => ({ id, name, builtIn: true }));

export const itemFilesFolder = (id) => `/AIModel2/items/${id === 'cabinet' ? 'kitchen-cabinet' : id}`;

// Lamps: an on/off toggle and an intensity dial driving a white light placed from the model;
// the fan's toggle plays its clip.
const POWER = (on) => ({ kind: 'toggle', label: 'Power', default: on });
const lamp = (offset) => ({
  controls: [POWER(true), { kind: 'slider', label: 'Intensity', min: 0, max: 100, default: 100, unit: '%' }],
  effects: [{ kind: 'light', color: '#ffffff', intensityRange: [0, 2], offset }],
});
const INTERACTIVE = {
  'recessed-light': lamp([0, -0.1, 0]), 'ceiling-lamp': lamp([0, -0.3, 0]), 'floor-lamp': lamp([0, 1.4, 0]),
  'ceiling-fan': { controls: [POWER(false)], effects: [{ kind: 'animation', clips: { on: 'On' } }] },
};

export const CATALOG_ITEMS = Object.freeze(CATALOG_ITEM_ROWS.map((row) => {
  const folder = itemFilesFolder(row.id);
  return {
    ...row, source: 'library', src: `${folder}/model.glb`,
    thumbnail: `${folder}/${GENERATED_THUMB_PNG.test(row.id) ? 'thumbnail.png' : 'thumbnail.webp'}`,
    floorPlanUrl: `${folder}/floor-plan.png`, offset: [0, 0, 0], rotation: row.rotation ?? [0, 0, 0], scale: [1, 1, 1],
    ...(row.id === 'cabinet' ? { tool: 'cabinet' } : {}),
    ...(INTERACTIVE[row.id] ? { interactive: INTERACTIVE[row.id] } : {}),
  };
}));

// --- quote profiles ------------------------------------------------------------------------------
export const BILLING_UNITS = ['piece', 'item', 'set', 'sheet', 'linear-meter', 'square-meter', 'cubic-meter', 'kilogram'];
export const QUANTITY_RULES = ['count', 'length-width', 'length-height', 'length-depth', 'area-width-height', 'area-width-depth', 'area-height-depth', 'volume', 'weight', 'manual'];
const UNIT_RULE = { 'linear-meter': 'length-width', 'square-meter': 'area-width-height', 'cubic-meter': 'volume', kilogram: 'weight' };
export const defaultQuantityRuleForUnit = (unit) => UNIT_RULE[unit] ?? 'count';

export function createItemQuoteProfile({ dimensions = [0, 0, 0], billingUnit = 'piece', quantityRule, sku = '', materialName = '', description = '', unitPriceMinor = 0, ...rest } = {}) {
  const mm = (m) => Math.max(0, Math.round((Number(m) || 0) * 1000));
  const unit = BILLING_UNITS.includes(billingUnit) ? billingUnit : 'piece';
  return {
    enabled: true, dimensionSource: 'specification', currency: 'CNY', version: 1, ...rest,
    sku: String(sku).trim(), materialName: String(materialName).trim(), description: String(description).trim(),
    specDimensionsMm: { width: mm(dimensions[0]), height: mm(dimensions[1]), depth: mm(dimensions[2]) },
    billingUnit: unit, quantityRule: QUANTITY_RULES.includes(quantityRule) ? quantityRule : defaultQuantityRuleForUnit(unit),
    unitPriceMinor: Math.max(0, Math.round(Number(unitPriceMinor) || 0)),
  };
}

// --- the user's model library ------------------------------------------------------------------
const validModel = (m) => m && typeof m === 'object' && typeof m.id === 'string' && typeof m.src === 'string' && m.src.startsWith('asset://');

export function readUserModelLibrary(storage) {
  let raw = storage.getItem(USER_MODEL_LIBRARY_KEY);
  if (raw === null) raw = storage.getItem(OLD_USER_MODEL_LIBRARY_KEY);
  let value = null;
  try {
    value = JSON.parse(raw ?? 'null');
  } catch {
    value = null;
  }
  const categories = [...BUILT_IN_MODEL_CATEGORIES];
  const seen = new Set(categories.map((c) => c.id));
  for (const c of Array.isArray(value?.categories) ? value.categories : []) {
    if (!c || typeof c.id !== 'string' || typeof c.name !== 'string' || c.builtIn || seen.has(c.id)) continue;
    seen.add(c.id);
    categories.push({ id: c.id, name: c.name });
  }
  const models = (Array.isArray(value?.models) ? value.models : []).filter((m) => validModel(m) && m.source === 'mine');
  const archivedModels = (Array.isArray(value?.archivedModels) ? value.archivedModels : [])
    .filter((a) => a && typeof a.archivedAt === 'string' && validModel(a.model) && a.model.source === 'mine');
  return { categories, models, archivedModels };
}

const fail = (message) => { throw new Error(message); };

export function createUserModelLibrary({ storage, randomUUID = () => globalThis.crypto.randomUUID(), now = () => new Date() }) {
  const subscribers = new Set();
  let cache = null;
  const snapshot = () => {
    const raw = `${storage.getItem(USER_MODEL_LIBRARY_KEY)}|${storage.getItem(OLD_USER_MODEL_LIBRARY_KEY)}`;
    if (cache?.raw !== raw) cache = { raw, value: readUserModelLibrary(storage) };
    return cache.value;
  };
  const write = (library) => {
    storage.setItem(USER_MODEL_LIBRARY_KEY, JSON.stringify({ ...library, categories: library.categories.filter((c) => !c.builtIn) }));
    storage.removeItem(OLD_USER_MODEL_LIBRARY_KEY);
    for (const fn of [...subscribers]) fn();
    return snapshot();
  };
  const nameTaken = (library, name, except) => library.categories.some((c) => c.name === name && c.id !== except);
  return {
    getUserModelLibrarySnapshot: snapshot,
    loadUserModelLibrary: snapshot,
    subscribeUserModelLibrary: (fn) => { subscribers.add(fn); return () => subscribers.delete(fn); },
    notifyRestored: () => { cache = null; for (const fn of [...subscribers]) fn(); },
    addUserModel(asset) {
      const model = { ...asset, source: 'mine' };
      if (!validModel(model)) fail('模型保存失败');
      const lib = snapshot();
      return write({ ...lib, models: [...lib.models, model] });
    },
    updateUserModel(id, changes) {
      const lib = snapshot();
      const at = lib.models.findIndex((m) => m.id === id);
      if (at < 0) fail('没有找到需要修改的模型');
      const models = lib.models.slice();
      models[at] = { ...models[at], ...changes, id, source: 'mine' };
      return write({ ...lib, models });
    },
    removeUserModel(id) {
      const lib = snapshot();
      const model = lib.models.find((m) => m.id === id);
      if (!model) return lib;
      return write({ ...lib, models: lib.models.filter((m) => m.id !== id), archivedModels: [...lib.archivedModels, { archivedAt: now().toISOString(), model }] });
    },
    createUserModelCategory(name) {
      const lib = snapshot();
      const trimmed = String(name ?? '').trim();
      if (!trimmed) fail('请输入分类名称');
      if (nameTaken(lib, trimmed)) fail('已经存在同名分类');
      return write({ ...lib, categories: [...lib.categories, { id: `custom-${randomUUID()}`, name: trimmed }] });
    },
    renameUserModelCategory(id, name) {
      const lib = snapshot();
      const trimmed = String(name ?? '').trim();
      if (!trimmed) fail('请输入分类名称');
      const category = lib.categories.find((c) => c.id === id);
      if (!category) fail('没有找到需要修改的分类');
      if (category.builtIn) fail('内置分类不能重命名');
      if (nameTaken(lib, trimmed, id)) fail('已经存在同名分类');
      return write({ ...lib, categories: lib.categories.map((c) => (c.id === id ? { ...c, name: trimmed } : c)) });
    },
    removeUserModelCategory(id) {
      const lib = snapshot();
      const category = lib.categories.find((c) => c.id === id);
      if (!category) return lib;
      if (category.builtIn) fail('内置分类不能删除');
      if (lib.models.some((m) => m.category === id)) fail('该分类中还有模型，请先移动或删除模型');
      return write({ ...lib, categories: lib.categories.filter((c) => c.id !== id) });
    },
  };
}

export function searchUserModels(models, query, category) {
  const q = String(query ?? '').trim().toLowerCase();
  return models.filter((m) => {
    if (category && m.category !== category) return false;
    if (!q) return true;
    const texts = [m.name, m.quote?.sku, m.quote?.materialName, m.quote?.description, ...(m.tags ?? [])];
    return texts.some((t) => typeof t === 'string' && t.toLowerCase().includes(q));
  });
}

// --- import rules -------------------------------------------------------------------------------
export const extensionOf = (name) => (/\.([^./\\]+)$/.exec(name ?? '')?.[1] ?? '').toLowerCase();

export function getLocalModelUnitScale(extension, unit = 'auto', size = [0, 0, 0]) {
  if (unit === 'millimeter') return 0.001;
  if (unit === 'centimeter') return 0.01;
  if (unit === 'meter') return 1;
  const ext = String(extension).toLowerCase();
  if (ext === 'glb' || ext === 'fbx') return 1;
  const r = Math.max(...size.map((x) => Math.abs(x)));
  if (!Number.isFinite(r) || r === 0) return 0.001;
  let best = 1;
  for (const f of [1, 0.01, 0.001]) if (Math.abs(Math.log10(r * f)) < Math.abs(Math.log10(r * best))) best = f;
  return best;
}

const fileKey = (file) => String(file.webkitRelativePath || file.name).replace(/\\/g, '/').toLowerCase();
const lastPart = (key) => key.split('/').pop();

export function chooseModelFiles(files) {
  const keys = new Set();
  for (const f of files) {
    const key = fileKey(f);
    if (keys.has(key)) fail(`存在重复文件：${f.name}`);
    keys.add(key);
  }
  const primary = files.filter((f) => SUPPORTED_LOCAL_MODEL_EXTENSIONS.includes(extensionOf(f.name)));
  if (!primary.length) fail('请选择 GLB、OBJ、STL 或 FBX 模型文件');
  if (primary.length > 1) fail('每次只能导入一个主模型文件');
  return { primary: primary[0], companions: files.filter((f) => f !== primary[0]) };
}

/**
 * Answers the loader's requests for companion files from object URLs; `finish()` reports misses
 * and releases every URL.
 */
export function createCompanionResolver(companions, { createUrl = (f) => URL.createObjectURL(f), revokeUrl = (u) => URL.revokeObjectURL(u) } = {}) {
  const byKey = new Map();
  const byLast = new Map();
  const urls = [];
  try {
    for (const f of companions) {
      const key = fileKey(f);
      const last = lastPart(key);
      if (byLast.has(last) && byLast.get(last).file !== f) fail(`配套资源存在同名文件：${f.name}`);
      const url = createUrl(f);
      urls.push(url);
      const entry = { file: f, url };
      byKey.set(key, entry);
      byLast.set(last, entry);
    }
  } catch (error) {
    for (const u of urls) revokeUrl(u);
    throw error;
  }
  const misses = new Set();
  return {
    resolve(requested) {
      if (/^(blob|data):/.test(requested)) return requested;
      let key = requested;
      try {
        key = decodeURIComponent(requested);
      } catch {
        key = requested;
      }
      key = key.replace(/\\/g, '/').replace(/^\.\//, '').toLowerCase();
      const hit = byKey.get(key) ?? byLast.get(lastPart(key));
      if (hit) return hit.url;
      misses.add(lastPart(key));
      return 'data:,';
    },
    finish() {
      for (const u of urls) revokeUrl(u);
      if (misses.size) fail(`缺少模型配套资源：${[...misses].join('、')}`);
    },
  };
}
