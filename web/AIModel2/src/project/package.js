// The project package: "ORMVEL01", a little-endian header length, the JSON header, then the
// asset blobs back to back. Writer and importer share the limits and the library filter.
import { validateBuildJson } from '../scene/validate.js';
import { parseSceneMaterial } from '../scene/schema.js';
import { PROJECT_RESTORED_EVENT } from '../window-events.js';

export const MAGIC = 'ORMVEL01';
export const PACKAGE_MIME = 'application/x-ormvel-project';
export const MAX_ASSET_BYTES = 268435456;
export const MAX_HEADER_BYTES = 67108864;
export const MAX_FILE_BYTES = 1073741824;
// Far beyond any building drawn by hand or from a drawing; past it validation and the first render
// would hold the page for minutes and hundreds of megabytes.
export const MAX_PACKAGE_NODES = 50000;
export const TOO_MANY_NODES = `工程场景节点超过 ${MAX_PACKAGE_NODES} 个上限，无法导入`;

export const KEYS = {
  userMaterials: 'tarvik2:user-material-library:v1',
  archivedMaterials: 'tarvik2:user-material-library:archived:v1',
  prices: 'tarvik2.cost-prices.v1',
  quotes: 'tarvik2.item-quotes.v1',
  names: 'tarvik2.material-names.v1',
  projectMaterials: 'tarvik2:project-material-library:v1',
  projectPrices: 'tarvik2.project-cost-prices.v1',
  projectQuotes: 'tarvik2.project-item-quotes.v1',
  projectNames: 'tarvik2.project-material-names.v1',
  projectManualCost: 'tarvik2.project-manual-cost.v1',
};
const PROJECT_KEYS = [KEYS.projectMaterials, KEYS.projectPrices, KEYS.projectQuotes, KEYS.projectNames, KEYS.projectManualCost];
const EMPTY_MANUAL = { entries: [], excludedItemIds: [], excludedLineIds: [] };

export class PackageError extends Error {}
const fail = (message) => { throw new PackageError(message); };

/**
 * What the user reads when an import fails: the package's own refusal, else the general text in the
 * page's language (a browser's error, a full storage say, is English whatever the page shows).
 */
export function importFailureMessage(error, fallback) {
  if (error instanceof PackageError && error.message) return error.message;
  if (error) console.warn('[project-import]', error?.message ?? error);
  return fallback;
}

const isObject = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
function readJson(text, check) {
  try {
    const value = JSON.parse(text ?? 'null');
    return check(value) ? value : null;
  } catch {
    return null;
  }
}
const readObject = (text) => readJson(text, isObject) ?? {};
const readArray = (text) => readJson(text, Array.isArray) ?? [];

export async function sha256Hex(blob) {
  const digest = await globalThis.crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// A value appears in the scene when the scene text holds it as a JSON string, quotes included.
const appears = (sceneText, value) => sceneText.includes(JSON.stringify(String(value)));

function mergeById(lists) {
  const out = [];
  const at = new Map();
  for (const entry of lists.flat()) {
    if (!isObject(entry) || typeof entry.id !== 'string') continue;
    if (at.has(entry.id)) out[at.get(entry.id)] = entry;
    else {
      at.set(entry.id, out.length);
      out.push(entry);
    }
  }
  return out;
}

const overlay = (globalText, projectText) => ({ ...readObject(globalText), ...readObject(projectText) });
const keepKeys = (object, keep) => Object.fromEntries(Object.entries(object).filter(([k]) => keep(k)));

// The project's share of the local libraries: what the scene text refers to.
export function filterLibraryData(values, sceneText) {
  const materials = mergeById([readArray(values[KEYS.userMaterials]), readArray(values[KEYS.archivedMaterials]), readArray(values[KEYS.projectMaterials])])
    .filter((m) => appears(sceneText, `library:${m.id}`));
  const prices = keepKeys(overlay(values[KEYS.prices], values[KEYS.projectPrices]), (key) => {
    const m = /^(material|item):(.*)$/s.exec(key);
    return m ? appears(sceneText, m[2]) : true;
  });
  const quotes = keepKeys(overlay(values[KEYS.quotes], values[KEYS.projectQuotes]), (k) => appears(sceneText, k));
  const names = keepKeys(overlay(values[KEYS.names], values[KEYS.projectNames]), (k) => appears(sceneText, k));
  const manual = readJson(values[KEYS.projectManualCost], isObject) ?? EMPTY_MANUAL;
  return { materials, prices, quotes, names, manual };
}

const readKeys = (storage, keys) => Object.fromEntries(keys.map((k) => [k, storage.getItem(k)]));

const sceneDocument = (doc) => ({
  collections: doc.collections ?? {}, installedPlugins: doc.installedPlugins ?? [], materials: doc.materials ?? {},
  nodes: doc.nodes ?? {}, rootNodeIds: doc.rootNodeIds ?? [],
});

function prefix(headerLength) {
  const bytes = new Uint8Array(12);
  bytes.set(new TextEncoder().encode(MAGIC), 0);
  new DataView(bytes.buffer).setUint32(8, headerLength, true);
  return bytes;
}

/**
 * Writes the package of the current project. `env`: { store, storage, assets: { read(url) },
 * viewer: () => viewer settings, now: () => Date }.
 */
export async function createOrmvelProjectBlob(env) {
  const doc = sceneDocument(env.store.document());
  const sceneText = JSON.stringify(doc);
  const library = filterLibraryData(readKeys(env.storage, Object.values(KEYS)), sceneText);
  const viewer = env.viewer?.() ?? {};
  const header = {
    createdAt: (env.now?.() ?? new Date()).toISOString(),
    format: 'ormvel-project',
    localStorage: {
      [KEYS.userMaterials]: JSON.stringify(library.materials),
      [KEYS.prices]: JSON.stringify(library.prices),
      [KEYS.quotes]: JSON.stringify(library.quotes),
      [KEYS.names]: JSON.stringify(library.names),
      [KEYS.projectManualCost]: JSON.stringify(library.manual),
    },
    scene: doc,
    viewer: {
      sceneLighting: viewer.sceneLighting ?? {}, scenePanorama: viewer.scenePanorama ?? {}, sceneTheme: viewer.sceneTheme ?? 'default',
      shadows: viewer.shadows ?? true, textures: viewer.textures ?? true,
    },
    version: 2,
  };
  const urls = [...new Set(JSON.stringify(header).match(/asset:\/\/[A-Za-z0-9_-]+/g) ?? [])];
  const assets = [];
  const blobs = [];
  let total = 0;
  let missing = 0;
  for (const url of urls) {
    const blob = await env.assets.read(url);
    if (!blob) {
      missing += 1;
      continue;
    }
    if (blob.size > MAX_ASSET_BYTES) fail('工程包含超过256MB的单个资源，已停止导出');
    if (total + blob.size > MAX_FILE_BYTES) fail('工程文件超过1GB安全上限');
    assets.push({
      mime: blob.type || 'application/octet-stream',
      ...(typeof blob.name === 'string' && blob.name ? { name: blob.name } : {}),
      offset: total, sha256: await sha256Hex(blob), size: blob.size, url,
    });
    blobs.push(blob);
    total += blob.size;
  }
  if (missing) fail(`工程中有 ${missing} 个本地资源缺失，无法完整导出`);
  const headerBytes = new TextEncoder().encode(JSON.stringify({ ...header, assets }));
  if (headerBytes.length > MAX_HEADER_BYTES) fail('工程场景数据超过64MB安全上限');
  if (12 + headerBytes.length + total > MAX_FILE_BYTES) fail('工程文件超过1GB安全上限');
  return new Blob([prefix(headerBytes.length), headerBytes, ...blobs], { type: PACKAGE_MIME });
}

export async function readOrmvelHeader(file) {
  if (file.size > MAX_FILE_BYTES) fail('工程文件超过1GB安全上限');
  if (file.size < 12) fail('不是有效的 .ormvel 工程文件');
  const head = new Uint8Array(await file.slice(0, 12).arrayBuffer());
  if (new TextDecoder().decode(head.subarray(0, 8)) !== MAGIC) fail('工程文件标识无效或版本不受支持');
  const length = new DataView(head.buffer).getUint32(8, true);
  if (length === 0 || length > MAX_HEADER_BYTES) fail('工程文件头长度无效');
  if (12 + length > file.size) fail('工程文件数据不完整');
  let header;
  try {
    header = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(await file.slice(12, 12 + length).arrayBuffer()));
  } catch {
    fail('工程文件头无法解析');
  }
  if (!isObject(header) || header.format !== 'ormvel-project' || (header.version !== 1 && header.version !== 2)
    || !isObject(header.scene) || !Array.isArray(header.assets) || !isObject(header.localStorage)) {
    fail('工程文件结构无效或版本不受支持');
  }
  return { header, length };
}

const isCount = (x) => Number.isInteger(x) && x >= 0;

function checkAssetIndex(header, length, fileSize) {
  const used = new Set();
  for (const a of header.assets) {
    const ok = isObject(a) && typeof a.url === 'string' && a.url.startsWith('asset://') && isCount(a.offset) && isCount(a.size)
      && a.size <= MAX_ASSET_BYTES && 12 + length + a.offset + a.size <= fileSize
      && (header.version === 1 || (typeof a.sha256 === 'string' && /^[0-9a-f]{64}$/.test(a.sha256))) && !used.has(a.url);
    if (!ok) fail('工程文件包含无效的资源索引');
    used.add(a.url);
  }
  const sorted = [...header.assets].sort((x, y) => x.offset - y.offset);
  for (let i = 1; i < sorted.length; i += 1) {
    if (sorted[i].offset < sorted[i - 1].offset + sorted[i - 1].size) fail('工程文件包含重叠的资源数据');
  }
}

const labelOf = (entry) => entry.name || entry.url;

/**
 * Imports a picked package. `env`: { store, storage, assets: { read, restore, remove },
 * applyViewer(viewer), clearSelection(), dispatch(eventName) }.
 */
export async function importOrmvelProject(file, env) {
  if (!String(file.name ?? '').toLowerCase().endsWith('.ormvel')) fail('请选择 .ormvel 工程文件');
  const { header, length } = await readOrmvelHeader(file);
  const { scene } = header;
  if (isObject(scene.nodes) && Object.keys(scene.nodes).length > MAX_PACKAGE_NODES) fail(TOO_MANY_NODES);
  if (!isObject(scene.collections) || !isObject(scene.materials)) fail('工程文件的集合或材质数据无效');
  // Scene materials carry texture addresses too: they pass the same address rule as the nodes.
  if (Object.entries(scene.materials).some(([id, m]) => !parseSceneMaterial(m) || m.id !== id)) fail('工程文件的集合或材质数据无效');
  const checked = validateBuildJson(scene);
  if (!checked.ok) fail(checked.errors[0]?.message || '工程场景数据校验失败');
  checkAssetIndex(header, length, file.size);

  const queued = [];
  for (const entry of header.assets) {
    const start = 12 + length + entry.offset;
    const blob = file.slice(start, start + entry.size, entry.mime || 'application/octet-stream');
    if (header.version === 2 && (await sha256Hex(blob)) !== entry.sha256) fail(`工程资源校验失败：${labelOf(entry)}`);
    const existing = await env.assets.read(entry.url);
    if (existing) {
      if (header.version === 2 && (await sha256Hex(existing)) !== entry.sha256) fail(`本地存在同编号但内容不同的资源：${labelOf(entry)}`);
      continue;
    }
    const typed = new Blob([blob], { type: entry.mime || 'application/octet-stream' });
    queued.push({ url: entry.url, blob: entry.name && typeof File === 'function' ? new File([typed], entry.name, { type: typed.type }) : typed });
  }

  const sceneText = JSON.stringify(sceneDocument(scene));
  const library = filterLibraryData(header.localStorage, sceneText);
  const local = mergeById([readArray(env.storage.getItem(KEYS.userMaterials)), readArray(env.storage.getItem(KEYS.archivedMaterials))]);
  const localById = new Map(local.map((m) => [m.id, m]));
  const fresh = [];
  for (const m of library.materials) {
    const mine = localById.get(m.id);
    if (!mine) fresh.push(m);
    else if (JSON.stringify(mine) !== JSON.stringify(m)) fail(`本地已有同编号但内容不同的材质：${m.label || m.id}`);
  }
  const projectValues = {
    [KEYS.projectMaterials]: JSON.stringify(fresh),
    [KEYS.projectPrices]: JSON.stringify(library.prices),
    [KEYS.projectQuotes]: JSON.stringify(library.quotes),
    [KEYS.projectNames]: JSON.stringify(library.names),
    [KEYS.projectManualCost]: JSON.stringify(library.manual),
  };

  const previousKeys = readKeys(env.storage, PROJECT_KEYS);
  const previousScene = env.store.document();
  const restored = [];
  try {
    for (const { url, blob } of queued) {
      await env.assets.restore(url, blob);
      restored.push(url);
    }
    for (const [key, value] of Object.entries(projectValues)) env.storage.setItem(key, value);
    env.store.getState().setScene(checked.parsed.nodes, checked.parsed.rootNodeIds, {
      collections: scene.collections, materials: scene.materials, installedPlugins: checked.parsed.installedPlugins ?? [],
      hasExplicitPluginInstallState: true,
    });
  } catch (error) {
    for (const [key, value] of Object.entries(previousKeys)) {
      if (value === null) env.storage.removeItem(key);
      else env.storage.setItem(key, value);
    }
    for (const url of restored) await Promise.resolve(env.assets.remove(url)).catch(() => {});
    env.store.getState().setScene(previousScene.nodes, previousScene.rootNodeIds, previousScene);
    throw error;
  }
  env.store.history.clear();
  env.clearSelection?.();
  const viewer = isObject(header.viewer) ? header.viewer : {};
  env.applyViewer?.({
    ...(typeof viewer.sceneTheme === 'string' ? { sceneTheme: viewer.sceneTheme } : {}),
    ...(isObject(viewer.sceneLighting) ? { sceneLighting: viewer.sceneLighting } : {}),
    ...(isObject(viewer.scenePanorama) ? { scenePanorama: viewer.scenePanorama } : {}),
    ...(typeof viewer.shadows === 'boolean' ? { shadows: viewer.shadows } : {}),
    ...(typeof viewer.textures === 'boolean' ? { textures: viewer.textures } : {}),
  });
  env.dispatch?.(PROJECT_RESTORED_EVENT);
  return { assetCount: header.assets.length, nodeCount: Object.keys(checked.parsed.nodes).length };
}
