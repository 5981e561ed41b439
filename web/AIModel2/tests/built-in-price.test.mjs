import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builtInPriceForm, saveBuiltInPrice, storeBuiltInPrice, unitPriceLabel } from '../src/items/built-in-price.js';
import { createCostStores } from '../src/cost/stores.js';
import { CATALOG_ITEMS, createItemQuoteProfile } from '../src/items/library.js';
import { memoryStorage } from './scene-fixtures.mjs';

const sofa = CATALOG_ITEMS.find((i) => i.id === 'sofa');

test('built-in price dialog: starting fields, checks, the saved profile and price', () => {
  const fresh = builtInPriceForm(sofa, { prices: { 'item:sofa': 129900 } });
  assert.deepEqual([fresh.pricing, fresh.sizeSource, fresh.sizesMm, fresh.areaRule, fresh.unitPrice, unitPriceLabel(fresh.pricing)],
    ['piece', 'specification', { width: 2060, height: 740, depth: 1010 }, 'area-width-depth', '1299.00', '单价（元/件）']);
  const stored = createItemQuoteProfile({ dimensions: sofa.dimensions, billingUnit: 'square-meter', quantityRule: 'area-width-height', unitPriceMinor: 500 });
  const area = builtInPriceForm(sofa, { quotes: { sofa: { ...stored, version: 3 } } });
  assert.deepEqual([area.pricing, area.areaRule, area.unitPrice, unitPriceLabel('volume')], ['area', 'area-width-height', '5.00', '单价（元/m³）']);

  const refusals = [
    [{ ...fresh, unitPrice: '' }, '请输入正确的单价'],
    [{ ...fresh, unitPrice: '-2' }, '请输入正确的单价'],
    [{ ...fresh, pricing: 'volume', sizesMm: { width: 2060, height: 0, depth: 1010 } }, '面积或体积计价需要正确的模型尺寸'],
  ];
  for (const [form, message] of refusals) assert.throws(() => saveBuiltInPrice(sofa, form), { message });

  const cases = [
    ['per piece', fresh, { billingUnit: 'piece', quantityRule: 'count', version: 2, unitPriceMinor: 129900 }],
    ['by area, face kept', { ...area, unitPrice: '88.5' }, { billingUnit: 'square-meter', quantityRule: 'area-width-height', version: 4, unitPriceMinor: 8850 }],
    ['by volume of the instance', { ...fresh, pricing: 'volume', sizeSource: 'instance', unitPrice: '10' },
      { billingUnit: 'cubic-meter', quantityRule: 'volume', version: 2, unitPriceMinor: 1000, dimensionSource: 'instance' }],
  ];
  for (const [name, form, expected] of cases) {
    const saved = saveBuiltInPrice(sofa, form);
    const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, saved.quote[k]]));
    assert.deepEqual(picked, expected, name);
    assert.equal(saved.quote.enabled, true, name);
    assert.deepEqual([saved.priceKey, saved.priceMinor], ['item:sofa', expected.unitPriceMinor], name);
  }

  const storage = memoryStorage();
  const stores = createCostStores({ storage });
  storeBuiltInPrice(stores, saveBuiltInPrice(sofa, { ...fresh, unitPrice: '1500' }));
  assert.equal(stores.prices.snapshot()['item:sofa'], 150000);
  assert.equal(stores.quotes.snapshot().sofa.version, 2);
  assert.equal(builtInPriceForm(sofa, { quotes: stores.quotes.snapshot(), prices: stores.prices.snapshot() }).unitPrice, '1500.00');
});
