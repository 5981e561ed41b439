// What the items tab prints and starts its forms from: catalogue filtering, prices and unit
// labels, and the edit form read back from a model's quote.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { baseName, blankModelForm, CATALOG_TABS, filterCatalogue, modelFormOf, tilePriceMinor, unitLabelOf, yuan } from '../src/app/items/item-panel-texts.js';
import { CATALOG_CATEGORIES, CATALOG_ITEMS } from '../src/items/library.js';
import { quoteFromForm } from '../src/items/custom-models.js';

test('the built-in tabs follow the catalogue categories, and search keeps to the category', () => {
  assert.deepEqual(CATALOG_TABS.map((t) => t.id), CATALOG_CATEGORIES);
  const cases = [
    ['furniture', '', 34], ['appliance', '', 14], ['kitchen', '', 9], ['bathroom', '', 7], ['outdoor', '', 8],
    ['furniture', '  CHAIR ', 3], ['kitchen', 'chair', 0], ['bathroom', 'shower', 3], ['outdoor', 'tree', 1],
  ];
  for (const [category, query, n] of cases) assert.equal(filterCatalogue(CATALOG_ITEMS, category, query).length, n, `${category} "${query}"`);
});

test('prices in yuan and unit labels', () => {
  for (const [minor, text] of [[0, '0.00'], [12850, '128.50'], [5, '0.05'], [-3, '0.00'], [undefined, '0.00']]) assert.equal(yuan(minor), text);
  for (const [quote, label] of [[undefined, '件'], [{ billingUnit: 'piece' }, '个'], [{ billingUnit: 'square-meter' }, '平方米'], [{ billingUnit: 'odd' }, '件']]) {
    assert.equal(unitLabelOf(quote), label);
  }
  // A tile's price: the catalogue's entry, else the quote's; none at all (or 0) is still to price.
  const cases = [
    [{ 'item:sofa': 12850 }, undefined, 12850], [{}, { unitPriceMinor: 9900 }, 9900], [{ 'item:sofa': 500 }, { unitPriceMinor: 9900 }, 500],
    [{ 'item:sofa': 0 }, { unitPriceMinor: 9900 }, null], [{}, undefined, null], [undefined, { unitPriceMinor: 0 }, null], [{ 'item:sofa': 0.4 }, undefined, null],
  ];
  for (const [prices, quote, minor] of cases) assert.equal(tilePriceMinor('item:sofa', prices, quote), minor, JSON.stringify([prices, quote]));
  for (const [name, base] of [['Chair.GLB', 'Chair'], ['folder/sub\\lamp.v2.obj', 'lamp.v2'], ['noext', 'noext']]) assert.equal(baseName(name), base);
});

test('the edit form reads the quote back so saving it unchanged keeps the quote', () => {
  const form = { ...blankModelForm('kitchen'), name: 'Bar', sku: 'B-1', materialName: '岩板', unitPrice: '88.8', billingUnit: 'kilogram', quantityRule: 'weight', unitWeightKg: '12', specMm: { width: '1200', height: '', depth: '600' } };
  const quote = quoteFromForm(form, [1.5, 1.1, 0.7]);
  const again = modelFormOf({ name: 'Bar', category: 'kitchen', quote });
  assert.deepEqual({ ...again, specMm: again.specMm }, { ...form, unitPrice: '88.80', specMm: { width: '1200', height: '1100', depth: '600' }, modelUnit: 'auto' });
  assert.deepEqual(quoteFromForm(again, [1.5, 1.1, 0.7]), quote);
  assert.equal(modelFormOf({ name: 'Off', category: 'x', quote: { ...quote, enabled: false } }).quoteEnabled, false);
});
