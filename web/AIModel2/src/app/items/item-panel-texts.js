// What the items tab shows beside its tiles: category tabs of the built-in side, unit and rule
// labels of quote profiles, and prices as the tiles print them.
export const CATALOG_TABS = [
  ['furniture', 'Furniture', 'couch.webp'], ['appliance', 'Appliance', 'appliance.webp'], ['kitchen', 'Kitchen', 'kitchen.webp'],
  ['bathroom', 'Bathroom', 'bathroom.webp'], ['outdoor', 'Outdoor', 'tree.webp'],
].map(([id, label, icon]) => ({ id, label, icon: `/AIModel2/icons/${icon}` }));

export const BILLING_UNIT_LABELS = {
  piece: '个', item: '件', set: '套', sheet: '张', 'linear-meter': '延米', 'square-meter': '平方米', 'cubic-meter': '立方米', kilogram: '千克',
};

export const QUANTITY_RULE_LABELS = {
  count: '按场景数量', 'length-width': '按宽度计算长度', 'length-height': '按高度计算长度', 'length-depth': '按深度计算长度',
  'area-width-height': '宽 × 高', 'area-width-depth': '宽 × 深', 'area-height-depth': '高 × 深', volume: '宽 × 高 × 深',
  weight: '按重量', manual: '手动数量',
};

export const MODEL_UNITS = [['auto', '自动识别'], ['millimeter', '毫米'], ['centimeter', '厘米'], ['meter', '米']];

/** Yuan with two decimals from minor units. */
export const yuan = (minor) => (Math.max(0, Number(minor) || 0) / 100).toFixed(2);

/**
 * A built-in tile's price in minor units, as the cost estimate prices the item: the catalogue's
 * entry under its price key, else its quote's price; null when neither gives one above 0
 * (the estimate counts such an item as still to price).
 */
export function tilePriceMinor(priceKey, prices, quote) {
  const stored = prices?.[priceKey];
  const minor = Number.isFinite(stored) ? stored : quote?.unitPriceMinor;
  return Number.isFinite(minor) && Math.round(minor) > 0 ? Math.round(minor) : null;
}

/** A quote's unit label; "件" without a quote. */
export const unitLabelOf = (quote) => (quote ? BILLING_UNIT_LABELS[quote.billingUnit] ?? '件' : '件');

/** Built-in entries of a category whose name holds the query, case-insensitively. */
export function filterCatalogue(entries, category, query) {
  const q = String(query ?? '').trim().toLowerCase();
  return entries.filter((e) => e.category === category && (!q || e.name.toLowerCase().includes(q)));
}

/** The upload form's first fields; `category` is the chip the user is looking at. */
export function blankModelForm(category = 'furniture') {
  return {
    name: '', category, sku: '', materialName: '', quoteEnabled: true, specMm: { width: '', height: '', depth: '' },
    dimensionSource: 'specification', billingUnit: 'piece', unitPrice: '0', quantityRule: 'count', unitWeightKg: '', manualQuantity: '',
    description: '', modelUnit: 'auto',
  };
}

/** The edit form of a library model, from its quote. */
export function modelFormOf(model) {
  const q = model.quote ?? {};
  const mm = q.specDimensionsMm ?? {};
  const text = (x) => (Number.isFinite(x) && x > 0 ? String(x) : '');
  return {
    ...blankModelForm(model.category), name: model.name ?? '', sku: q.sku ?? '', materialName: q.materialName ?? '',
    quoteEnabled: q.enabled !== false, specMm: { width: text(mm.width), height: text(mm.height), depth: text(mm.depth) },
    dimensionSource: q.dimensionSource === 'instance' ? 'instance' : 'specification', billingUnit: q.billingUnit ?? 'piece',
    unitPrice: yuan(q.unitPriceMinor ?? 0), quantityRule: q.quantityRule ?? 'count',
    unitWeightKg: Number.isFinite(q.unitWeightKg) ? String(q.unitWeightKg) : '',
    manualQuantity: Number.isFinite(q.manualQuantity) ? String(q.manualQuantity) : '', description: q.description ?? '',
  };
}

/** A file name without its folder and extension. */
export const baseName = (name) => String(name ?? '').split(/[\\/]/).pop().replace(/\.[^.]*$/, '');
