import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createCostStores, shownCostRows, MANUAL_COST_KEY } from '../src/cost/stores.js';
import { summarize } from '../src/cost/estimate.js';
import { memoryStorage } from './scene-fixtures.mjs';


test('prices: project values override global ones, are written where they live, and are kept clean', () => {
  const storage = memoryStorage({
    'tarvik2.cost-prices.v1': JSON.stringify({ a: 100.4, b: -3, c: 'x', d: 5 }),
    'tarvik2.project-cost-prices.v1': JSON.stringify({ d: 7 }),
  });
  const events = new EventTarget();
  const stores = createCostStores({ storage, events });
  assert.deepEqual(stores.prices.snapshot(), { a: 100, d: 7 });
  stores.setCostPriceYuan('d', '-5');
  stores.setCostPriceYuan('e', '12.345');
  assert.deepEqual(JSON.parse(storage.getItem('tarvik2.project-cost-prices.v1')), { d: 0 }, 'a price of −5 is stored as 0, in the project');
  assert.equal(JSON.parse(storage.getItem('tarvik2.cost-prices.v1')).e, 1235);
  assert.equal(stores.setMaterialDisplayName('scene:x', 'Oak'), false);
  assert.equal(stores.setMaterialDisplayName('library:wood', '  Oak  '), true);
  assert.equal(stores.names.snapshot()['library:wood'], 'Oak');
  events.dispatchEvent(new Event('editor:scene-reset'));
  assert.equal(storage.getItem('tarvik2.project-cost-prices.v1'), null, 'a scene reset drops the project values');
  assert.equal(stores.prices.snapshot().d, 5);
});

test('manual lines: checks in order, exclusions and their restoring', () => {
  const storage = memoryStorage();
  let n = 0;
  const stores = createCostStores({ storage, randomUUID: () => `u${(n += 1)}` });
  const base = { kind: 'boq', name: '踢脚线', quantity: 12.5, unit: 'm', unitPrice: 8 };
  const refusals = [
    [{ ...base, name: ' ' }, '请填写项目名称'],
    [{ ...base, quantity: 0 }, '工程量必须大于 0'],
    [{ ...base, unitPrice: -1 }, '单价不能小于 0'],
  ];
  for (const [form, message] of refusals) assert.throws(() => stores.manual.saveManualCostEntry(form), { message });
  const entry = stores.manual.saveManualCostEntry(base);
  assert.deepEqual([entry.id, entry.unitPriceMinor, entry.category, entry.location, entry.materialName], ['manual:u1', 800, '其他工程', '手动清单', '未设置']);

  const estimate = { items: [{ id: 'item:1', count: 2, amountMinor: 10, unitPriceMinor: 5, quantity: 2, category: 'x' }],
    lines: [{ id: 'wall-volume', amountMinor: 300, unitPriceMinor: 100, quantity: 3, category: '墙体工程' }, { id: 'item-line:item:1', amountMinor: 10, unitPriceMinor: 5, quantity: 2, category: 'x' }] };
  stores.manual.deleteCostRow('line', 'wall-volume');
  stores.manual.deleteCostRow('item', 'item:1');
  let shown = shownCostRows(estimate, stores.manual.getManualCostCatalogSnapshot());
  assert.deepEqual(shown.lines.map((l) => l.id), ['manual:u1'], 'the excluded item drops its line too');
  assert.equal(summarize(shown.items, shown.lines).totalMinor, 10000);
  stores.manual.restoreDeletedCostRows('line');
  shown = shownCostRows(estimate, stores.manual.getManualCostCatalogSnapshot());
  assert.deepEqual(shown.lines.map((l) => l.id), ['wall-volume', 'manual:u1']);
  storage.setItem(MANUAL_COST_KEY, JSON.stringify({ entries: [{ id: 'manual:x', kind: 'boq', name: 'a', quantity: 0, unit: 'm', unitPriceMinor: 1 }, 'junk'], excludedLineIds: [' a ', 'a', ''] }));
  assert.deepEqual(stores.manual.getManualCostCatalogSnapshot(), { entries: [], excludedItemIds: [], excludedLineIds: ['a'] });
});
