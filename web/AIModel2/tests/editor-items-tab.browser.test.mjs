// The items tab of the built editor: the built-in catalogue by category, placing a chosen model
// with the item tool (floor, wall face; R turns, Esc ends), and the custom model library (upload,
// search, categories, deletion). Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT as built, openEditor, pagePoint } from './editor-page.mjs';
import { CATALOG_ITEMS, USER_MODEL_LIBRARY_KEY } from '../src/items/library.js';
import { PREFERENCES_KEY } from '../src/project/editor-state.js';

const rig = useBrowserRig();
const LEVEL = 'level_0000000000000001';
const WALL = 'wall_0000000000000001';
const probe = (frame, name, ...args) => frame.evaluate(([n, a]) => window.__editorProbe[n](...a), [name, args]);
const items = async (frame) => Object.values(await probe(frame, 'nodes')).filter((n) => n.type === 'item');
const tiles = (frame) => frame.evaluate(() => [...document.querySelectorAll('[data-panel="items"] [data-item]')].map((t) => t.dataset.item));
// Moves the pointer over a world point of the view; answers the page point.
async function hover(page, opened, point) {
  const p = await pagePoint(page, opened.frameId, opened.frame, point);
  await page.mouse.move(p.x, p.y);
  return p;
}

async function openItemsTab(rig2, options) {
  const opened = await openEditor(rig2, options);
  await opened.frame.click('[data-tab="items"]');
  await opened.frame.locator('[data-panel="items"]').waitFor();
  return opened;
}

// A square pyramid as OBJ text, 2400 mm across: imported at 0.001.
const OBJ = ['v 0 0 0', 'v 2400 0 0', 'v 2400 0 2400', 'v 0 0 2400', 'v 1200 1200 1200', 'f 1 2 5', 'f 2 3 5', 'f 3 4 5', 'f 4 1 5', 'f 1 3 2', 'f 1 4 3'].join('\n');

describe('building editor items tab', { skip: !built && 'the editor is not built' }, () => {
  test('the built-in side shows each category\'s tiles, with icons, and filters by name', async () => {
    const { context, frame, errors } = await openItemsTab(rig);
    const want = (category) => CATALOG_ITEMS.filter((e) => e.category === category).map((e) => e.id);
    assert.deepEqual(await tiles(frame), want('furniture'));
    const icons = await frame.evaluate(() => [...document.querySelectorAll('[data-category] img')].map((i) => [i.closest('[data-category]').dataset.category, new URL(i.src).pathname, i.naturalWidth > 0]));
    assert.deepEqual(icons.map(([c, p]) => [c, p]), [['furniture', '/AIModel2/icons/couch.webp'], ['appliance', '/AIModel2/icons/appliance.webp'],
      ['kitchen', '/AIModel2/icons/kitchen.webp'], ['bathroom', '/AIModel2/icons/bathroom.webp'], ['outdoor', '/AIModel2/icons/tree.webp']]);
    await frame.waitForFunction(() => [...document.querySelectorAll('[data-category] img')].every((i) => i.complete && i.naturalWidth > 0));
    for (const category of ['kitchen', 'outdoor', 'bathroom']) {
      await frame.click(`[data-category="${category}"]`);
      assert.deepEqual(await tiles(frame), want(category), category);
    }
    // Choosing a category selects the item tool in build mode.
    assert.equal((await probe(frame, 'editor')).mode, 'build');
    await frame.click('[data-category="furniture"]');
    await frame.fill('[data-panel="items"] input[type="search"]', 'TABLE');
    assert.deepEqual(await tiles(frame), ['dining-table-mo9ms5yh', 'pool-table', 'bedside-table', 'office-table', 'dining-table', 'coffee-table']);
    const sofa = await frame.evaluate(() => document.querySelector('[data-panel="items"] [data-item]').textContent);
    // Its name in the page language, and no price yet: the cost estimate's "to price".
    assert.match(sofa, /餐桌待定价/);
    // Its price: a wrong unit price is refused; a right one is kept under the item's price key and shown.
    await frame.click('[data-item="dining-table-mo9ms5yh"] [data-action="set-price"]');
    const price = frame.locator('[data-dialog="built-in-price"]');
    await price.locator('input[name="unitPrice"]').fill('abc');
    await price.locator('[data-action="save-price"]').click();
    await price.getByText('请输入正确的单价').waitFor();
    await price.locator('input[name="unitPrice"]').fill('1200');
    await price.locator('input[name="unitPrice"]').press('Enter');
    await price.waitFor({ state: 'detached' });
    assert.match(await frame.textContent('[data-item="dining-table-mo9ms5yh"]'), /¥1200\.00\/个/);
    const stored = await frame.evaluate(() => [JSON.parse(localStorage.getItem('tarvik2.cost-prices.v1')), JSON.parse(localStorage.getItem('tarvik2.item-quotes.v1'))]);
    assert.equal(stored[0]['item:dining-table-mo9ms5yh'], 120000);
    assert.deepEqual([stored[1]['dining-table-mo9ms5yh'].billingUnit, stored[1]['dining-table-mo9ms5yh'].version], ['piece', 2]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a floor item follows the pointer snapped to the grid, R turns it, a click places it, Esc ends placing', async () => {
    const opened = await openItemsTab(rig);
    const { context, page, frame, errors } = opened;
    await probe(frame, 'setCamera', [1.5, 18, 0.01], [1.5, 0, 0]);
    await frame.click('[data-item="sofa"]');
    assert.deepEqual({ mode: (await probe(frame, 'editor')).mode, selected: (await probe(frame, 'editor')).selectedIds }, { mode: 'build', selected: [] });
    // Left of the middle: the dock covers the view's right.
    await hover(page, opened, [-1.3, 0, 0.7]);
    await frame.waitForFunction(() => window.__editorProbe.itemGhost?.()?.position?.[0] === -1.5);
    assert.deepEqual(await probe(frame, 'itemGhost'), { parentId: LEVEL, position: [-1.5, 0, 0.5], rotation: [0, 0, 0], side: null });
    await page.keyboard.press('r');
    await frame.waitForFunction(() => window.__editorProbe.itemGhost().rotation[1] > 1);
    const steps = await probe(frame, 'undoSteps');
    const at = await hover(page, opened, [-1.3, 0, 0.7]);
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'item'));
    const [placed] = await items(frame);
    assert.equal(placed.parentId, LEVEL);
    assert.deepEqual(placed.position, [-1.5, 0, 0.5]);
    assert.ok(Math.abs(placed.rotation[1] - Math.PI / 2) < 1e-9);
    assert.equal(placed.name, 'Sofa');
    assert.deepEqual(placed.asset, CATALOG_ITEMS.find((e) => e.id === 'sofa'));
    assert.ok((await probe(frame, 'nodes'))[LEVEL].children.includes(placed.id));
    assert.equal(await probe(frame, 'undoSteps'), steps + 1, 'one undo step');
    // Drawn: its model is in the view, turned so it runs 2.06 m along x.
    await frame.waitForFunction((id) => window.__editorProbe.items()[id]?.meshes > 0, placed.id);
    assert.match(await frame.textContent('[data-panel="items"] [data-status="builtin"]'), /已放置：沙发/);
    // Esc ends placing: no preview, and a click adds nothing.
    await page.keyboard.press('Escape');
    await frame.waitForFunction(() => window.__editorProbe.itemGhost() === null && window.__editorProbe.editor().mode === 'select');
    await page.mouse.click(at.x - 40, at.y);
    assert.equal((await items(frame)).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('opening the tab puts the wall tool down: a click in the view afterwards draws no wall', async () => {
    const opened = await openEditor(rig, { storage: { [PREFERENCES_KEY]: JSON.stringify({ phase: 'structure', mode: 'build', structureLayer: 'elements', tool: 'wall' }) } });
    const { context, page, frame, errors } = opened;
    await probe(frame, 'setCamera', [1.5, 18, 0.01], [1.5, 0, 0]);
    assert.deepEqual([(await probe(frame, 'tool')).mode, (await probe(frame, 'tool')).tool], ['build', 'wall']);
    await frame.click('[data-tab="items"]');
    await frame.locator('[data-panel="items"]').waitFor();
    assert.equal((await probe(frame, 'tool')).mode, 'select');
    const walls = Object.values(await probe(frame, 'nodes')).filter((n) => n.type === 'wall').length;
    const empty = await pagePoint(page, opened.frameId, frame, [-1, 0, 1]);
    await page.mouse.click(empty.x, empty.y);
    await page.mouse.click(empty.x - 60, empty.y);
    assert.equal(Object.values(await probe(frame, 'nodes')).filter((n) => n.type === 'wall').length, walls);
    assert.equal(await probe(frame, 'wallDrafting'), false);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a wall item goes on the face of the wall under the pointer; the cabinet starts the cabinet tool', async () => {
    const opened = await openItemsTab(rig);
    const { context, page, frame, errors } = opened;
    // Inside the room, facing the first wall (along x at z = −3, 0.3 m thick): its room face is z = −2.85.
    await probe(frame, 'setCamera', [0, 1.5, 2], [0, 1.5, -3]);
    await frame.click('[data-item="picture"]');
    // The floor does not take a wall item: nothing follows the pointer there.
    const floor = await hover(page, opened, [-1.2, 0, 1]);
    await frame.waitForFunction(() => window.__editorProbe.itemGhost() === null);
    await page.mouse.click(floor.x, floor.y);
    assert.equal((await items(frame)).length, 0);
    const at = await hover(page, opened, [-1.2, 1.6, -2.85]);
    await frame.waitForFunction(() => window.__editorProbe.itemGhost()?.parentId === 'wall_0000000000000001');
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'item'));
    const [picture] = await items(frame);
    assert.deepEqual({ parentId: picture.parentId, wallId: picture.wallId, side: picture.side, position: picture.position },
      { parentId: WALL, wallId: WALL, side: 'front', position: [3, 1, 0.18] });
    assert.ok((await probe(frame, 'nodes'))[WALL].children.includes(picture.id));
    await frame.waitForFunction((id) => window.__editorProbe.items()[id]?.meshes > 0, picture.id);
    // Drawn on the wall: from 1 m up to 1.82 m.
    await frame.waitForFunction((id) => {
      const drawn = window.__editorProbe.placed(`item:${id}`);
      return drawn && Math.abs(drawn.minY - 1) < 1e-3 && Math.abs(drawn.maxY - 1.82) < 1e-3;
    }, picture.id);
    assert.equal(await probe(frame, 'hitAt', [-1, 1.4, -2.83]).then((h) => h?.nodeId), picture.id);

    // A ceiling lamp hangs under the room's ceiling (found from its walls) as its child, its top
    // against it, wherever the floor point is.
    const ceiling = Object.values(await probe(frame, 'nodes')).find((n) => n.type === 'ceiling' && n.parentId === LEVEL);
    const height = ceiling.height ?? 2.5;
    await frame.click('[data-item="ceiling-lamp"]');
    const under = await hover(page, opened, [-0.6, 0, -1.5]);
    await frame.waitForFunction((id) => window.__editorProbe.itemGhost()?.parentId === id, ceiling.id);
    await page.mouse.click(under.x, under.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'item').length === 2);
    const lamp = (await items(frame)).find((n) => n.asset.id === 'ceiling-lamp');
    assert.equal(lamp.parentId, ceiling.id);
    assert.ok((await probe(frame, 'nodes'))[ceiling.id].children.includes(lamp.id));
    assert.ok(Math.abs(lamp.position[1] - (height - 0.86)) < 1e-9, String(lamp.position));
    await frame.waitForFunction((id) => window.__editorProbe.items()[id]?.meshes > 0, lamp.id);
    assert.ok(Math.abs((await probe(frame, 'placed', `item:${lamp.id}`)).maxY - height) < 1e-3);

    await frame.click('[data-item="cabinet"]');
    assert.match(await frame.textContent('[data-status="builtin"]'), /柜体工具：/);
    await frame.waitForFunction(() => document.querySelector('[data-build-hint="cabinet"]'));
    assert.deepEqual(await probe(frame, 'itemGhost').then((g) => g?.parentId ?? null), null);
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('custom side: an uploaded OBJ appears in the grid, search filters it, category rules give their messages, a used model stays', async () => {
    const opened = await openItemsTab(rig);
    const { context, page, frame, errors } = opened;
    await frame.click('[data-source="custom"]');
    await frame.getByText('暂无自定义模型').waitFor();
    await frame.click('[data-action="upload-model"]');
    const dialog = frame.locator('[data-dialog="model"]');
    await dialog.locator('[data-action="save-model"]').click();
    await dialog.getByText('请输入模型名称').waitFor();
    await dialog.locator('[data-input="model-files"]').setInputFiles({ name: 'Stool.obj', mimeType: 'model/obj', buffer: Buffer.from(OBJ) });
    await dialog.getByText('已选择 1 个文件').waitFor();
    assert.equal(await dialog.locator('input[name="name"]').inputValue(), 'Stool');
    await dialog.locator('input[name="sku"]').fill('SK-42');
    await dialog.locator('input[name="materialName"]').fill('实木');
    await dialog.locator('input[name="unitPrice"]').fill('128.5');
    await dialog.locator('[data-action="save-model"]').click();
    await frame.locator('.items-status').getByText('模型已保存到自定义模型库').waitFor();
    const stored = JSON.parse(await frame.evaluate((key) => localStorage.getItem(key), USER_MODEL_LIBRARY_KEY));
    assert.equal(stored.models.length, 1);
    const model = stored.models[0];
    assert.equal(model.name, 'Stool');
    assert.match(model.src, /^asset:\/\//);
    assert.deepEqual(model.dimensions.map((d) => Math.round(d * 1000) / 1000), [2.4, 1.2, 2.4]);
    assert.equal(model.quote.unitPriceMinor, 12850);
    const tile = frame.locator(`[data-model="${model.id}"]`);
    assert.match(await tile.textContent(), /Stool.*实木 · ¥128\.50\/个.*家具/);

    const search = frame.locator('[data-panel="items"] input[type="search"]');
    for (const [query, shown] of [['sk-42', 1], ['实木', 1], ['stool', 1], ['sofa', 0], ['', 1]]) {
      await search.fill(query);
      assert.equal(await frame.locator('[data-panel="items"] [data-model]').count(), shown, `search "${query}"`);
    }
    await frame.click('[data-chip="kitchen"]');
    assert.equal(await frame.locator('[data-panel="items"] [data-model]').count(), 0, 'kitchen chip');
    await frame.click('[data-chip=""]');

    // Categories: empty and repeated names fail; a category holding a model cannot go.
    await frame.click('[data-action="manage-categories"]');
    const cats = frame.locator('[data-dialog="categories"]');
    const create = async (name) => {
      await cats.locator('input[name="category-name"]').fill(name);
      await cats.locator('[data-action="create-category"]').click();
    };
    await create('  ');
    await cats.getByText('请输入分类名称').waitFor();
    await create('家具');
    await cats.getByText('已经存在同名分类').waitFor();
    await create('Lamps');
    await cats.locator('[data-category-row^="custom-"]').waitFor();
    const lampsId = await cats.locator('[data-category-row^="custom-"]').getAttribute('data-category-row');
    await cats.getByRole('button', { name: '完成' }).click();
    // Moving the model there goes through the edit dialog.
    await tile.hover();
    await tile.locator('[data-action="edit-model"]').click();
    await dialog.locator('select[name="category"]').selectOption(lampsId);
    await dialog.locator('[data-action="save-model"]').click();
    await frame.locator('.items-status').getByText('模型信息已更新').waitFor();
    await frame.click('[data-action="manage-categories"]');
    await cats.locator(`[data-category-row="${lampsId}"] [data-action="delete-category"]`).click();
    await cats.getByText('该分类中还有模型，请先移动或删除模型').waitFor();
    await cats.getByRole('button', { name: '完成' }).click();

    // Placed in the scene, the model cannot be removed from the library.
    await probe(frame, 'setCamera', [0, 18, 0.01], [0, 0, 0]);
    await tile.locator('.items-pick').click();
    const at = await hover(page, opened, [-1, 0, -1]);
    await frame.waitForFunction(() => window.__editorProbe.itemGhost() !== null);
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'item'));
    const [placed] = await items(frame);
    assert.equal(placed.asset.id, model.id);
    assert.equal(placed.asset.src, model.src);
    await page.keyboard.press('Escape');
    await tile.hover();
    await tile.locator('[data-action="delete-model"]').click();
    await frame.locator('.items-status').getByText('该模型正在场景中使用 1 次，请先删除场景中的模型实例').waitFor();
    // Once the item is gone it can: it moves to the archive.
    await probe(frame, 'undo');
    await frame.waitForFunction(() => !Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'item'));
    await tile.hover();
    await tile.locator('[data-action="delete-model"]').click();
    await frame.locator('[data-dialog="delete-model"]').getByText('确定删除“Stool”吗？模型文件和缩略图会从本机资源库中移除，此操作不可撤销。').waitFor();
    await frame.click('[data-action="confirm-delete"]');
    await frame.locator('.items-status').getByText('已删除：Stool').waitFor();
    const after = JSON.parse(await frame.evaluate((key) => localStorage.getItem(key), USER_MODEL_LIBRARY_KEY));
    assert.deepEqual([after.models.length, after.archivedModels.map((a) => a.model.id)], [0, [model.id]]);
    await frame.getByText('暂无自定义模型').waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });
});
