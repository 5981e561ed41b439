// The asset store and the texture resizing in Debian's chromium: IndexedDB, OffscreenCanvas, WebP.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { openSourcePage } from './source-page.mjs';

// The tool's sources served at its address, as a build would be.
const rig = useBrowserRig({ tools: { AIModel2: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..') } });

async function openPage(context) {
  const page = await (context ?? (await rig.browser.newContext())).newPage();
  await page.goto(rig.server.url('/tests/pages/blank.html'));
  return page;
}

test('assets are stored under asset:// addresses in IndexedDB and survive a reload', async () => {
  const context = await rig.browser.newContext();
  const page = await openPage(context);
  const saved = await page.evaluate(async () => {
    const { createAssetStore, INVALID_ADDRESS } = await import('/AIModel2/src/project/asset-store.js');
    const store = createAssetStore();
    const url = await store.saveAsset(new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' }));
    await store.restoreStoredAsset('asset://fixed-id', new File([new Uint8Array([4, 5])], 'tex.webp', { type: 'image/webp' }));
    let refused = null;
    await store.restoreStoredAsset('https://elsewhere/x', new Blob([])).catch((e) => { refused = e.message; });
    const keys = await new Promise((resolve) => {
      const open = indexedDB.open('keyval-store');
      open.onsuccess = () => {
        const req = open.result.transaction('keyval').objectStore('keyval').getAllKeys();
        req.onsuccess = () => resolve(req.result);
      };
    });
    return { url, refused, keys, invalid: INVALID_ADDRESS };
  });
  assert.match(saved.url, /^asset:\/\/[0-9a-f-]{36}$/);
  assert.equal(saved.refused, saved.invalid);
  assert.deepEqual(saved.keys.sort(), [`asset_data:${saved.url.slice(8)}`, 'asset_data:fixed-id'].sort());

  await page.reload();
  const read = await page.evaluate(async (url) => {
    const { createAssetStore } = await import('/AIModel2/src/project/asset-store.js');
    const store = createAssetStore();
    const first = await store.readStoredAsset(url);
    const second = await store.readStoredAsset('asset://fixed-id');
    await store.deleteAsset(url);
    return {
      first: [...new Uint8Array(await first.arrayBuffer())], type: first.type, name: second.name,
      gone: await store.readStoredAsset(url), other: await store.readStoredAsset('blob:nope'),
    };
  }, saved.url);
  assert.deepEqual(read, { first: [1, 2, 3], type: 'image/png', name: 'tex.webp', gone: null, other: null });
  await context.close();
});

// The sources import the WebP encoder by its package name; the build resolves it, here an import map does.
async function openMappedPage() {
  const { page } = await openSourcePage(rig, {
    imports: { '@jsquash/webp/': '/node_modules/@jsquash/webp/', 'wasm-feature-detect': '/node_modules/wasm-feature-detect/dist/esm/index.js' },
  });
  return page;
}

test('a texture wider than 4,096 px is stored as a 4,096 px WebP, by the engine or by the WebAssembly encoder', async () => {
  const page = await openMappedPage();
  for (const engine of ['native', 'without WebP']) {
    const result = await page.evaluate(async (forced) => {
      const { prepareSafeImageAssetFile, setEngineWebpForTests, engineEncodesWebp } = await import('/AIModel2/src/materials/safe-image.js');
      setEngineWebpForTests(forced ? false : undefined);
      // An engine that answers a WebP request with PNG bytes, as the desktop web view does.
      const convert = OffscreenCanvas.prototype.convertToBlob;
      if (forced) OffscreenCanvas.prototype.convertToBlob = function (options) { return convert.call(this, { ...options, type: 'image/png' }); };
      try {
        const png = async (w, h, name) => {
          const canvas = new OffscreenCanvas(w, h);
          const ctx = canvas.getContext('2d');
          ctx.fillStyle = '#8b4513';
          ctx.fillRect(0, 0, w, h);
          return new File([await convert.call(canvas, { type: 'image/png' })], name, { type: 'image/png' });
        };
        const big = await png(5000, 2000, 'floor.oak.png');
        const square = await png(4096, 4096, 'wall.png');
        const out = await prepareSafeImageAssetFile(big);
        const kept = await prepareSafeImageAssetFile(square);
        const head = new Uint8Array(await out.slice(0, 12).arrayBuffer());
        const bitmap = await createImageBitmap(out);
        const canvas = new OffscreenCanvas(1, 1);
        canvas.getContext('2d').drawImage(bitmap, 100, 100, 1, 1, 0, 0, 1, 1);
        return {
          name: out.name, type: out.type, size: [bitmap.width, bitmap.height], same: kept === square, native: await engineEncodesWebp(),
          magic: [String.fromCharCode(...head.subarray(0, 4)), String.fromCharCode(...head.subarray(8, 12))],
          colour: [...canvas.getContext('2d').getImageData(0, 0, 1, 1).data.slice(0, 3)],
        };
      } finally {
        OffscreenCanvas.prototype.convertToBlob = convert;
        setEngineWebpForTests(undefined);
      }
    }, engine !== 'native');
    const { colour, ...rest } = result;
    assert.deepEqual(rest, {
      name: 'floor.oak.webp', type: 'image/webp', size: [4096, 1638], same: true, native: engine === 'native', magic: ['RIFF', 'WEBP'],
    }, engine);
    assert.ok(colour.every((c, i) => Math.abs(c - [0x8b, 0x45, 0x13][i]) <= 6), `${engine}: ${colour}`);
  }
  await page.context().close();
});

test('generated thumbnails and floor plans decode in the browser with their seeded colours', async () => {
  const { mkdtempSync, readFileSync, rmSync } = await import('node:fs');
  const os = await import('node:os');
  const { generateEditorAssets, baseColour } = await import('../../../scripts/generate-editor-assets.mjs');
  const out = mkdtempSync(path.join(os.tmpdir(), 'editor-assets-'));
  try {
    await generateEditorAssets({ out, only: 2, size: 8, thumbSize: 16 });
    const pictures = [
      ['material/wood/finewood_27/finewood_27_thumb.webp', 'image/webp', baseColour('wood-finewood27', 'wood')],
      ['items/tv-stand/thumbnail.webp', 'image/webp', [0xe8, 0xea, 0xed]],
      ['items/tv-stand/floor-plan.png', 'image/png', [255, 255, 255]],
    ].map(([file, type, colour]) => ({ type, colour, bytes: [...readFileSync(path.join(out, file))] }));
    const page = await openPage();
    const decoded = await page.evaluate(async (list) => Promise.all(list.map(async ({ type, bytes }) => {
      const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return [...ctx.getImageData(1, 1, 1, 1).data.slice(0, 3)];
    })), pictures);
    assert.deepEqual(decoded, pictures.map((p) => p.colour));
    await page.context().close();
  } finally {
    rmSync(out, { recursive: true });
  }
});
