// Local-storage stores of the cost estimate: prices, item quotes and material names, each a
// global object overlaid by a project object, and the project's manual cost list.
import { PROJECT_RESTORED_EVENT, SCENE_RESET_EVENT } from '../window-events.js';

const isObject = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
function readObject(storage, key) {
  try {
    const v = JSON.parse(storage.getItem(key) ?? '{}');
    return isObject(v) ? v : {};
  } catch {
    return {};
  }
}

function overlayStore({ storage, globalKey, projectKey, clean, events }) {
  const subscribers = new Set();
  let cached = null;
  const notify = () => { cached = null; for (const fn of [...subscribers]) fn(); };
  const read = (key) => Object.fromEntries(Object.entries(readObject(storage, key)).flatMap(([k, v]) => {
    const c = clean(v);
    return c === undefined ? [] : [[k, c]];
  }));
  const store = {
    snapshot() {
      cached ??= { ...read(globalKey), ...read(projectKey) };
      return cached;
    },
    subscribe: (fn) => { subscribers.add(fn); return () => subscribers.delete(fn); },
    // Written where the key already lives in the project, else globally.
    set(key, value) {
      const target = Object.hasOwn(readObject(storage, projectKey), key) ? projectKey : globalKey;
      const next = { ...readObject(storage, target), [key]: value };
      storage.setItem(target, JSON.stringify(next));
      notify();
    },
  };
  events?.addEventListener(PROJECT_RESTORED_EVENT, notify);
  events?.addEventListener(SCENE_RESET_EVENT, () => { storage.removeItem(projectKey); notify(); });
  return store;
}

export function createCostStores({ storage, events, randomUUID = () => globalThis.crypto.randomUUID() }) {
  const prices = overlayStore({
    storage, events, globalKey: 'tarvik2.cost-prices.v1', projectKey: 'tarvik2.project-cost-prices.v1',
    clean: (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.round(v) : undefined),
  });
  const quotes = overlayStore({ storage, events, globalKey: 'tarvik2.item-quotes.v1', projectKey: 'tarvik2.project-item-quotes.v1', clean: (v) => (isObject(v) ? v : undefined) });
  const names = overlayStore({ storage, events, globalKey: 'tarvik2.material-names.v1', projectKey: 'tarvik2.project-material-names.v1', clean: (v) => (typeof v === 'string' ? v : undefined) });
  const manual = createManualCostList({ storage, events, randomUUID });
  return {
    prices, quotes, names, manual,
    // Prices typed in yuan: ×100, rounded; negative or unreadable prices are 0.
    setCostPriceMinor: (key, value) => prices.set(key, Math.max(0, Math.round(Number(value) || 0))),
    setCostPriceYuan: (key, text) => prices.set(key, Math.max(0, Math.round(100 * (Number(text) || 0)))),
    setItemQuoteProfile: (id, profile) => quotes.set(id, profile),
    setMaterialDisplayName(ref, name) {
      const trimmed = String(name ?? '').trim();
      if (!String(ref).startsWith('library:') || !trimmed) return false;
      names.set(ref, trimmed);
      return true;
    },
  };
}

export const MANUAL_COST_KEY = 'tarvik2.project-manual-cost.v1';
const UNITS = ['件', '套', 'm', 'm²', 'm³', 'kg'];
const cut = (s) => String(s ?? '').trim().slice(0, 200);
const idList = (list) => [...new Set((Array.isArray(list) ? list : []).map((x) => (typeof x === 'string' ? x.trim() : '')).filter(Boolean))];

export function cleanManualEntry(e) {
  if (!isObject(e) || typeof e.id !== 'string' || !e.id.startsWith('manual:')) return null;
  const kind = e.kind === 'item' ? 'item' : e.kind === 'boq' ? 'boq' : null;
  const name = cut(e.name);
  const quantity = Math.round(Number(e.quantity) * 1000) / 1000;
  const price = Number(e.unitPriceMinor);
  if (!kind || !name || !(quantity > 0) || !UNITS.includes(e.unit) || !Number.isInteger(price) || price < 0) return null;
  return {
    id: e.id, kind, name, quantity, unit: e.unit, unitPriceMinor: price,
    category: cut(e.category) || (kind === 'item' ? '物品设备' : '其他工程'),
    specification: cut(e.specification), materialName: cut(e.materialName) || '未设置',
    location: cut(e.location) || (kind === 'item' ? '模型物品' : '手动清单'),
  };
}

function createManualCostList({ storage, events, randomUUID }) {
  const subscribers = new Set();
  const read = () => {
    let v;
    try {
      v = JSON.parse(storage.getItem(MANUAL_COST_KEY) ?? '{}');
    } catch {
      v = {};
    }
    return {
      entries: (Array.isArray(v?.entries) ? v.entries : []).map(cleanManualEntry).filter(Boolean),
      excludedItemIds: idList(v?.excludedItemIds), excludedLineIds: idList(v?.excludedLineIds),
    };
  };
  const write = (list) => {
    storage.setItem(MANUAL_COST_KEY, JSON.stringify(list));
    for (const fn of [...subscribers]) fn();
  };
  events?.addEventListener(SCENE_RESET_EVENT, () => storage.removeItem(MANUAL_COST_KEY));
  return {
    getManualCostCatalogSnapshot: read,
    subscribeManualCostCatalog: (fn) => { subscribers.add(fn); return () => subscribers.delete(fn); },
    saveManualCostEntry(form) {
      if (!cut(form.name)) throw new Error('请填写项目名称');
      if (!(Number(form.quantity) > 0)) throw new Error('工程量必须大于 0');
      if (!(Number(form.unitPrice ?? 0) >= 0)) throw new Error('单价不能小于 0');
      const entry = cleanManualEntry({
        ...form, id: form.id ?? `manual:${randomUUID()}`, unitPriceMinor: Math.max(0, Math.round(100 * Number(form.unitPrice ?? 0))),
      });
      if (!entry) throw new Error('工程量必须大于 0');
      const list = read();
      const at = list.entries.findIndex((e) => e.id === entry.id);
      if (at >= 0) list.entries[at] = entry;
      else list.entries.push(entry);
      write(list);
      return entry;
    },
    deleteCostRow(kind, id) {
      const list = read();
      if (id.startsWith('manual:')) list.entries = list.entries.filter((e) => e.id !== id);
      else if (kind === 'item') list.excludedItemIds = idList([...list.excludedItemIds, id]);
      else list.excludedLineIds = idList([...list.excludedLineIds, id]);
      write(list);
    },
    restoreDeletedCostRows(kind) {
      const list = read();
      if (kind === 'item') list.excludedItemIds = [];
      else list.excludedLineIds = [];
      write(list);
    },
  };
}

// What the dialog shows: derived rows minus exclusions plus the manual entries.
export function shownCostRows(estimate, manualList) {
  const excludedItems = new Set(manualList.excludedItemIds);
  const excludedLines = new Set(manualList.excludedLineIds);
  const items = [
    ...estimate.items.filter((i) => !excludedItems.has(i.id)),
    ...manualList.entries.filter((e) => e.kind === 'item').map((e) => ({ ...e, manual: true, count: 1, amountMinor: Math.round(e.quantity * e.unitPriceMinor) })),
  ];
  const lines = [
    ...estimate.lines.filter((l) => !excludedLines.has(l.id) && !(l.id.startsWith('item-line:') && excludedItems.has(l.id.slice(10)))),
    ...manualList.entries.map((e) => ({ ...e, manual: true, amountMinor: Math.round(e.quantity * e.unitPriceMinor) })),
  ];
  return { items, lines };
}
