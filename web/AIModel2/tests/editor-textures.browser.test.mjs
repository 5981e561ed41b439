// The user's own textures in the paint panel's material picker: uploaded through the "上传贴图"
// tile, listed under "我的资源", painted onto a wall and stored as WebP bytes; refused uploads
// store nothing; removal asks first and leaves painted walls as they are. One page serves the
// Chinese cases, reset between them; English has its own. Needs `npm run build`.
import { after, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab, pagePoint, visibleTexts, walledScene } from './editor-page.mjs';
import { pngRgb } from '../../../scripts/generate-editor-assets.mjs';

const rig = useBrowserRig();
const HAN = /[\u3400-\u9fff]/;
const WALL = 'wall_0000000000000001';
const TEXTURE = `wall-texture:${WALL}:interior`;
const USER_KEY = 'tarvik2:user-material-library:v1';
const ARCHIVED_KEY = 'tarvik2:user-material-library:archived:v1';

// A purple RGB picture of `w` × `h` with a faint horizontal ramp.
const purplePng = (w, h) => pngRgb(w, h, (x) => [190, Math.round((x / w) * 40), 200]);
const SMALL_PNG = purplePng(8, 8);

const probe = (frame, name, ...args) => frame.evaluate(([n, a]) => window.__editorProbe[n](...a), [name, args]);
const picker = (frame) => frame.locator('[data-panel="material-picker"]');
const stored = (frame, key) => frame.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '[]'), key);
const statusOf = (frame) => frame.locator('[data-picker-status]').textContent();

// The paint panel opened on a category's own textures.
async function openMine(frame, category) {
  await openTab(frame, 'material-paint');
  await picker(frame).locator(`[data-category="${category}"]`).click();
  await picker(frame).locator('[data-source="mine"]').click();
}

// A file chosen through the tile, as a user picks it in the chooser.
async function uploadThroughTile(page, frame, file) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), picker(frame).locator('[data-action="upload-texture"]').click()]);
  assert.equal(await chooser.element().getAttribute('accept'), 'image/jpeg,image/png,image/webp');
  await chooser.setFiles(file);
}

// A file too big to carry over the test channel, made in the page and handed to the input.
const chooseInPage = (frame, { name, type, size }) => frame.evaluate(([n, t, s]) => {
  const input = document.querySelector('[data-input="texture-upload"]');
  const files = new DataTransfer();
  files.items.add(new File([new Uint8Array(s)], n, { type: t }));
  input.files = files.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
}, [name, type, size]);

// The first bytes, size, type and picture size of an asset as the editor's database holds it.
const readAsset = (frame, address) => frame.evaluate(async (url) => {
  const db = await new Promise((ok, fail) => { const r = indexedDB.open('keyval-store'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
  const blob = await new Promise((ok, fail) => {
    const r = db.transaction('keyval').objectStore('keyval').get(`asset_data:${url.slice('asset://'.length)}`);
    r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error);
  });
  db.close();
  const bitmap = await createImageBitmap(blob);
  const head = new Uint8Array(await blob.slice(0, 12).arrayBuffer());
  return { type: blob.type, size: blob.size, name: blob.name, riff: String.fromCharCode(...head.subarray(0, 4)), webp: String.fromCharCode(...head.subarray(8, 12)),
    declared: new DataView(head.buffer).getUint32(4, true) + 8, width: bitmap.width, height: bitmap.height };
}, address);

describe('user textures in the material picker', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  let opened;
  before(async () => { opened = await openEditor(rig); });
  after(async () => { await opened?.context.close(); });
  // Each case starts from the walled room, no panel open and none of the user's textures listed.
  beforeEach(async () => {
    const { frame } = opened;
    await frame.evaluate(() => document.querySelector('[data-dialog="delete-texture"] button')?.click());
    await probe(frame, 'setMode', 'select');
    await probe(frame, 'setScene', walledScene());
    await frame.evaluate(([a, b]) => { localStorage.removeItem(a); localStorage.removeItem(b); }, [USER_KEY, ARCHIVED_KEY]);
  });

  test('a large upload through the tile is listed, stored as WebP, named and priced, and paints a wall', async () => {
    const { page, frame, frameId, errors } = opened;
    await probe(frame, 'setCamera', [0, 1.5, 0], [0, 1.5, -3]);
    await openMine(frame, 'wood');
    assert.deepEqual(await picker(frame).locator('[data-source]').allTextContents(), ['全部', '内置', '我的资源']);
    assert.equal(await picker(frame).locator('[data-tile]').count(), 0, 'no textures of the user yet');
    await uploadThroughTile(page, frame, { name: '橡木.png', mimeType: 'image/png', buffer: purplePng(4200, 600) });

    const tile = picker(frame).locator('[data-tile^="user-material-"]');
    await tile.waitFor();
    assert.equal(await tile.locator('.picker-name').textContent(), '橡木');
    assert.equal(await tile.locator('.picker-price').textContent(), '未设置单价');
    const [entry] = await stored(frame, USER_KEY);
    assert.equal(entry.category, 'wood');
    assert.equal(entry.source, 'mine');
    const ref = `library:${entry.id}`;
    assert.equal((await probe(frame, 'editor')).activePaintMaterial.materialPreset, ref, 'the new texture is the one to paint with');
    // Its thumbnail is the stored picture, drawn from the asset store.
    await frame.waitForFunction(() => document.querySelector('[data-tile^="user-material-"] img')?.naturalWidth === 4096);

    const asset = await readAsset(frame, entry.previewThumbnailUrl);
    assert.deepEqual({ riff: asset.riff, webp: asset.webp, type: asset.type, name: asset.name, w: asset.width, h: asset.height },
      { riff: 'RIFF', webp: 'WEBP', type: 'image/webp', name: '橡木.webp', w: 4096, h: 585 });
    assert.equal(asset.declared, asset.size, 'the RIFF size covers the whole file');

    // "全部" lists it after the built-in woods; "内置" does not.
    await picker(frame).locator('[data-source="all"]').click();
    const all = await picker(frame).locator('[data-material]').evaluateAll((els) => els.map((e) => e.dataset.material));
    assert.equal(all.at(-1), entry.id);
    assert.ok(all.length > 10);
    await picker(frame).locator('[data-source="builtin"]').click();
    assert.equal(await picker(frame).locator(`[data-material="${entry.id}"]`).count(), 0);

    // The details row names and prices it; the tile shows both.
    await picker(frame).locator('[data-source="mine"]').click();
    await picker(frame).locator('input[name="material-name"]').fill('  ');
    assert.equal(await picker(frame).locator('[data-action="save-material-details"]').isDisabled(), true, 'a blank name cannot be saved');
    await picker(frame).locator('input[name="material-name"]').fill('客厅橡木');
    await picker(frame).locator('input[name="unit-price"]').fill('12.5');
    await picker(frame).locator('[data-action="save-material-details"]').click();
    await tile.locator('.picker-price', { hasText: '¥12.50/㎡' }).waitFor();
    assert.equal(await tile.locator('.picker-name').textContent(), '客厅橡木');
    const prices = await frame.evaluate(() => JSON.parse(localStorage.getItem('tarvik2.cost-prices.v1')));
    assert.equal(prices[`material:${ref}`], 1250);

    // A click on the wall paints it with the texture, which the view draws.
    const before = await probe(frame, 'pixelAt', [0, 1.5, -2.85]);
    const at = await pagePoint(page, frameId, frame, [0, 1.5, -2.85]);
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction(([id, r]) => window.__editorProbe.nodes()[id].slots?.interior === r, [WALL, ref]);
    await frame.waitForFunction((name) => window.__editorProbe.texture(name)?.width === 4096, TEXTURE);
    const px = await probe(frame, 'pixelAt', [0, 1.5, -2.85]);
    assert.ok(px[0] > px[1] + 40 && px[2] > px[1] + 40, `the wall shows the purple texture: ${before} → ${px}`);
    assert.deepEqual(errors, []);
  });

  test('refused uploads say why and store nothing', async () => {
    const { page, frame } = opened;
    await openMine(frame, 'stone');
    const table = [
      [() => uploadThroughTile(page, frame, { name: 'anim.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') }), '仅支持 JPG、PNG、WebP 图片'],
      [() => chooseInPage(frame, { name: 'huge.png', type: 'image/png', size: 31457281 }), '贴图文件不能超过 30 MB'],
      [() => uploadThroughTile(page, frame, { name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') }), '贴图上传失败'],
    ];
    for (const [choose, message] of table) {
      await choose();
      await frame.waitForFunction((m) => document.querySelector('[data-picker-status]')?.textContent === m, message);
      await picker(frame).locator('[data-action="upload-texture"]:not([disabled])').waitFor();
      assert.deepEqual(await stored(frame, USER_KEY), [], message);
      assert.equal(await picker(frame).locator('[data-tile]').count(), 0, message);
    }
    // A file of exactly 30 MB is within the limit (it fails later, as a picture).
    await chooseInPage(frame, { name: 'edge.png', type: 'image/png', size: 31457280 });
    await frame.waitForFunction(() => document.querySelector('[data-picker-status]')?.textContent === '贴图上传失败');
    // A later good upload clears the message.
    await uploadThroughTile(page, frame, { name: '.png', mimeType: 'image/png', buffer: SMALL_PNG });
    await picker(frame).locator('[data-tile] .picker-name', { hasText: '自定义贴图' }).waitFor();
    assert.equal(await frame.locator('[data-picker-status]').count(), 0);
  });

  test('deleting a texture asks first; a wall painted with it keeps it, the picker no longer lists it', async () => {
    const { page, frame } = opened;
    await probe(frame, 'setCamera', [0, 1.5, 0], [0, 1.5, -3]);
    await openMine(frame, 'brick');
    await uploadThroughTile(page, frame, { name: '红砖.png', mimeType: 'image/png', buffer: SMALL_PNG });
    await picker(frame).locator('[data-tile^="user-material-"]').waitFor();
    const [entry] = await stored(frame, USER_KEY);
    const ref = `library:${entry.id}`;
    await probe(frame, 'setScene', walledScene((scene, ids) => { scene.nodes[ids[0]].slots = { interior: ref }; }));
    await frame.waitForFunction((name) => window.__editorProbe.texture(name)?.width === 8, TEXTURE);

    const deleteButton = picker(frame).locator(`[data-tile="${entry.id}"] [data-action="delete-texture"]`);
    assert.equal(await deleteButton.getAttribute('title'), '删除贴图');
    const dialog = frame.locator('[data-dialog="delete-texture"]');
    await deleteButton.click();
    assert.equal(await dialog.locator('h2').textContent(), '删除自定义贴图');
    assert.equal(await dialog.locator('[data-delete-note]').textContent(), '“红砖”将从“我的资源”中移除。已使用该贴图的场景仍会保留显示。');
    assert.deepEqual(await dialog.locator('button').allTextContents(), ['取消', '确认删除']);
    await dialog.locator('button', { hasText: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await stored(frame, USER_KEY)).length, 1, 'cancel keeps it');

    await deleteButton.click();
    await dialog.locator('[data-action="confirm-delete"]').click();
    await dialog.waitFor({ state: 'detached' });
    await picker(frame).locator(`[data-tile="${entry.id}"]`).waitFor({ state: 'detached' });
    assert.deepEqual(await stored(frame, USER_KEY), []);
    assert.deepEqual((await stored(frame, ARCHIVED_KEY)).map((m) => m.id), [entry.id]);
    await picker(frame).locator('[data-source="all"]').click();
    assert.equal(await picker(frame).locator(`[data-material="${entry.id}"]`).count(), 0);
    assert.equal((await probe(frame, 'nodes'))[WALL].slots.interior, ref);
    assert.equal((await probe(frame, 'texture', TEXTURE))?.width, 8, 'the wall still draws the removed texture');
  });
});

describe('user textures in English', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('the tile, the view, the details, a refusal and the dialog read in English', async () => {
    const { context, page, frame, errors } = await openEditor(rig, { language: 'en' });
    await openMine(frame, 'tile');
    await uploadThroughTile(page, frame, { name: 'anim.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') });
    await frame.locator('[data-picker-status]', { hasText: 'Only JPG, PNG and WebP pictures' }).waitFor();
    await uploadThroughTile(page, frame, { name: '.png', mimeType: 'image/png', buffer: SMALL_PNG });
    await picker(frame).locator('[data-tile] .picker-name', { hasText: 'Custom texture' }).waitFor();
    await picker(frame).locator('[data-action="delete-texture"]').click();
    const dialog = frame.locator('[data-dialog="delete-texture"]');
    await dialog.locator('[data-delete-note]', { hasText: '"Custom texture" will be removed from My assets.' }).waitFor();
    const texts = await visibleTexts(frame);
    for (const t of ['All', 'Built-in', 'My assets', 'Upload texture', 'No unit price', 'Material name', 'CNY/m²', 'Save material name and unit price',
      'Delete texture', 'Delete custom texture', 'Cancel', 'Delete']) assert.ok(texts.includes(t), `shows "${t}"`);
    assert.deepEqual(texts.filter((t) => HAN.test(t)), []);
    await dialog.locator('[data-action="confirm-delete"]').click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await context.close();
  });
});
