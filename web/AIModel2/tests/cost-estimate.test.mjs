import { test } from 'node:test';
import assert from 'node:assert/strict';
import ExcelJS from 'exceljs';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deriveCostEstimate } from '../src/cost/estimate.js';
import { buildCostWorkbook, costWorkbookFileName, SHEETS, XLSX_MIME } from '../src/cost/workbook.js';

const level = { id: 'level_a', type: 'level', level: 0, height: 2.8, children: [] };
const nodesOf = (...list) => Object.fromEntries([level, ...list].map((n) => [n.id, n]));
const wall = (id, start, end, extra = {}) => ({ id, type: 'wall', parentId: 'level_a', start, end, thickness: 0.2, height: 2.8, children: [], ...extra });
const near = (a, b, eps = 1e-6) => Math.abs(a - b) < eps;

test('wall finishes subtract openings; duplicate walls are counted once', () => {
  const door = { id: 'door_a', type: 'door', parentId: 'wall_a', width: 0.9, height: 2.1, position: [2, 1.05, 0] };
  const est = deriveCostEstimate(nodesOf(wall('wall_a', [0, 0], [4, 0]), wall('wall_dup', [0, 0], [4, 0]), door),
    {}, { 'material:library:preset-white': 2550, 'structure:wall:m3': 60000 });
  const finish = est.lines.filter((l) => l.category === '墙面工程');
  assert.equal(finish.length, 1, 'both sides share the default material');
  assert.ok(near(finish[0].quantity, 2 * 9.31), 'each side: 4 × 2.8 − 0.9 × 2.1');
  assert.equal(finish[0].amountMinor, Math.round(18.62 * 2550));
  assert.ok(Number.isInteger(finish[0].amountMinor));
  const volume = est.lines.find((l) => l.priceKey === 'structure:wall:m3');
  assert.ok(near(volume.quantity, 4 * 0.2 * 2.8));
  assert.deepEqual(est.issues, ['已忽略 1 个完全重叠且尺寸相同的墙体，避免重复计量。']);
  assert.equal(est.lines.find((l) => l.id === 'opening:door_a').priceKey, 'opening:door:hinged');
  assert.equal(est.summary.totalMinor, est.lines.reduce((s, l) => s + l.amountMinor, 0));
});

test('walls meeting at a corner are not counted twice in the volume', () => {
  const est = deriveCostEstimate(nodesOf(wall('wall_a', [0, 0], [4, 0]), wall('wall_b', [0, 0], [0, 3])));
  const volume = est.lines.find((l) => l.priceKey === 'structure:wall:m3').quantity;
  assert.ok(near(volume, round3((4.1 * 0.2 + 3.1 * 0.2 - 0.04) * 2.8)), String(volume));
});
const round3 = (x) => Math.round(x * 1000) / 1000;

test('slabs, ceilings, roofs and prices', () => {
  const slab = { id: 'slab_a', type: 'slab', parentId: 'level_a', polygon: [[0, 0], [4, 0], [4, 5], [0, 5]], holes: [[[1, 1], [2, 1], [2, 2], [1, 2]]], elevation: 0.05, thickness: 0.12 };
  const overlap = { ...slab, id: 'slab_b', polygon: [[2, 0], [6, 0], [6, 5], [2, 5]], holes: [] };
  const roof = { id: 'rseg_a', type: 'roof-segment', parentId: 'level_a', roofType: 'gable', width: 8, depth: 6, pitch: 45, trim: {} };
  const est = deriveCostEstimate(nodesOf(slab, overlap, roof), {}, { 'structure:slab:m3': -5 });
  const floor = est.lines.find((l) => l.category === '地面工程');
  assert.ok(near(floor.quantity, 29), 'union of both outlines minus the hole');
  assert.equal(est.summary.floorArea, 29);
  const slabVolume = est.lines.find((l) => l.priceKey === 'structure:slab:m3');
  assert.equal(slabVolume.specification, '120 mm 厚');
  assert.equal(slabVolume.unitPriceMinor, 0, 'a negative price reads as 0');
  const roofLine = est.lines.find((l) => l.id === 'roof:rseg_a');
  assert.ok(near(roofLine.quantity, 67.882, 0.001));
  assert.equal(roofLine.confidence, 'review');
  assert.equal(est.issues.length, 1);
});

test('items group by their quote and price in fen', () => {
  const asset = { id: 'chair', category: 'seating', name: 'Chair', thumbnail: '', src: 'asset://c', dimensions: [0.5, 0.9, 0.5] };
  const item = (id, extra = {}) => ({ id, type: 'item', parentId: 'level_a', asset, scale: [1, 1, 1], ...extra });
  const quotes = { chair: { enabled: true, sku: 'CH-1', billingUnit: 'piece', quantityRule: 'count', dimensionSource: 'specification', specDimensionsMm: { width: 500, height: 900, depth: 500 }, unitPriceMinor: 19999 } };
  const est = deriveCostEstimate(nodesOf(item('item_a'), item('item_b')), {}, {}, {}, [], quotes);
  assert.equal(est.items.length, 1);
  assert.deepEqual([est.items[0].count, est.items[0].quantity, est.items[0].amountMinor, est.items[0].priceKey], [2, 2, 39998, 'item:CH-1']);
  assert.equal(est.summary.itemCount, 2);
  const disabled = deriveCostEstimate(nodesOf(item('item_a')), {}, {}, {}, [], { chair: { ...quotes.chair, enabled: false } });
  assert.equal(disabled.items.length, 0);
});

test('a cabinet run is costed as the catalogue cabinet of its size, by the tile\'s price and quote', () => {
  const run = (id, length) => ({ id, type: 'cabinet', parentId: 'level_a', runTier: 'base', length, height: 0.87, depth: 0.6, children: [`${id}_m`] });
  const module = (id) => ({ id: `${id}_m`, type: 'cabinet-module', parentId: id, offset: 0, width: 0.6 });
  const nodes = nodesOf(run('cabinet_a', 2.4), module('cabinet_a'), run('cabinet_b', 1.2), module('cabinet_b'));
  const perMetre = { cabinet: { enabled: true, billingUnit: 'linear-meter', quantityRule: 'length-width', dimensionSource: 'instance', unitPriceMinor: 0 } };
  const cases = [
    ['no quote: one a run, at the tile price', {}, { 'item:cabinet': 150000 }, [[1, 1, 150000], [1, 1, 150000]]],
    ['per metre of run', perMetre, { 'item:cabinet': 100000 }, [[1, 1.2, 120000], [1, 2.4, 240000]]],
  ];
  for (const [name, quotes, catalogue, want] of cases) {
    const est = deriveCostEstimate(nodes, {}, catalogue, {}, [], quotes);
    const got = est.items.map((i) => [i.count, i.quantity, i.amountMinor]).sort((a, b) => a[1] - b[1]);
    assert.deepEqual(got, want, name);
    assert.ok(est.items.every((i) => i.priceKey === 'item:cabinet' && i.name === 'Modular Cabinet'), name);
    assert.equal(est.summary.itemCount, 2, `${name}: modules are not counted apart`);
    assert.deepEqual(est.items.flatMap((i) => i.sourceIds).sort(), ['cabinet_a', 'cabinet_b'], name);
  }
});

test('the workbook has three named sheets with their widths, read back by an xlsx reader', async () => {
  const asset = { id: 'chair', category: '座椅', name: 'Chair', thumbnail: '', src: 'asset://c', dimensions: [0.5, 0.9, 0.5] };
  const est = deriveCostEstimate(nodesOf(wall('wall_a', [0, 0], [4, 0]), { id: 'item_a', type: 'item', parentId: 'level_a', asset, scale: [1, 1, 1] }),
    {}, { 'material:library:preset-white': 1234, 'item:chair': 5000 });
  const blob = await buildCostWorkbook(est.summary, est.items, est.lines);
  assert.equal(blob.type, XLSX_MIME);
  const book = new ExcelJS.Workbook();
  await book.xlsx.load(Buffer.from(await blob.arrayBuffer()));
  assert.deepEqual(book.worksheets.map((s) => s.name), ['汇总', '物品统计', '清单统计']);
  book.worksheets.forEach((sheet, i) => {
    assert.deepEqual(SHEETS[i].widths.map((_, c) => sheet.getColumn(c + 1).width), SHEETS[i].widths, sheet.name);
  });
  const summary = book.getWorksheet('汇总');
  assert.deepEqual(summary.getRow(2).values.slice(1), ['预估总价（元）', est.summary.totalMinor / 100]);
  const items = book.getWorksheet('物品统计');
  assert.deepEqual(items.getRow(2).values.slice(1), ['座椅', 'Chair', '500×900×500 mm', '未设置', 1, '件', 50, 50, '需复核']);
  const lines = book.getWorksheet('清单统计');
  assert.equal(lines.getRow(1).getCell(2).value, '清单项目');
  assert.equal(lines.rowCount, est.lines.length + 1);
  assert.equal(costWorkbookFileName(new Date('2026-12-15T23:30:00Z')), 'AI-zore-造价清单-2026-12-15.xlsx');
});

// Debian's python3-openpyxl is a reader no one here wrote; it refuses a malformed styles part.
function readWithOpenpyxl(path) {
  const script = `
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({s.title: [[c for c in row] for row in s.iter_rows(values_only=True)] for s in book.worksheets}, ensure_ascii=False))
`;
  const run = spawnSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

test('the workbook opens in openpyxl and names materials and categories, never their ids', async () => {
  const painted = wall('wall_a', [0, 0], [4, 0], { slots: { interior: 'library:preset-teal' } });
  const slab = { id: 'slab_a', type: 'slab', parentId: 'level_a', polygon: [[0, 0], [4, 0], [4, 3], [0, 3]], elevation: 0.05, thickness: 0.12 };
  const scenePainted = wall('wall_b', [0, 0], [0, 3], { slots: { interior: 'scene:mat_1', exterior: 'library:user-material-x' } });
  const chair = { id: 'item_a', type: 'item', parentId: 'level_a', scale: [1, 1, 1],
    asset: { id: 'dining-chair', category: 'furniture', name: 'Dining Chair', src: '/AIModel2/items/dining-chair/model.glb', dimensions: [0.47, 0.87, 0.5] } };
  const est = deriveCostEstimate(nodesOf(painted, scenePainted, slab, chair), { mat_1: { id: 'mat_1', name: '客厅乳胶漆' } }, {},
    { 'library:preset-white': '白色乳胶漆' }, [], {}, { lookup: (id) => (id === 'user-material-x' ? { label: '我的砖墙' } : null) });
  const dir = mkdtempSync(join(tmpdir(), 'cost-book-'));
  try {
    const path = join(dir, 'book.xlsx');
    writeFileSync(path, Buffer.from(await (await buildCostWorkbook(est.summary, est.items, est.lines)).arrayBuffer()));
    const book = readWithOpenpyxl(path);
    assert.deepEqual(Object.keys(book), ['汇总', '物品统计', '清单统计']);
    assert.equal(book['物品统计'][1][0], '家具');
    const materials = book['清单统计'].slice(1).map((row) => row[3]);
    for (const name of ['Teal', '白色乳胶漆', '客厅乳胶漆', '我的砖墙', '默认材质']) assert.ok(materials.includes(name), `${name} in ${materials}`);
    const categories = [...book['清单统计'], ...book['物品统计']].slice(1).map((row) => row[0]);
    for (const text of [...materials, ...categories]) assert.doesNotMatch(String(text), /^(library|scene|material|preset):|^[a-z-]+$/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
