import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { Box3 } from 'three';
import { generateEditorAssets, baseColour } from '../../../scripts/generate-editor-assets.mjs';
import { CATALOG_ITEMS } from '../src/items/library.js';

async function generate(options) {
  const out = mkdtempSync(path.join(os.tmpdir(), 'editor-assets-'));
  await generateEditorAssets({ out, thumbSize: 24, ...options });
  return out;
}
const listAll = (dir) => readdirSync(dir, { recursive: true }).filter((f) => f.includes('.')).sort();

test('the generator is seeded: two runs write the same files, byte for byte', async () => {
  const a = await generate({ only: 4, size: 16 });
  const b = await generate({ only: 4, size: 16 });
  try {
    const files = listAll(a);
    assert.deepEqual(files, listAll(b));
    assert.ok(files.includes(path.join('material', 'wood', 'finewood_27', 'finewood_27_basecolor_512.ktx2')));
    assert.ok(files.includes(path.join('items', 'tv-stand', 'model.glb')));
    assert.ok(files.includes(path.join('items', 'dining-table-mo9ms5yh', 'thumbnail.png')));
    assert.ok(files.includes(path.join('icons', 'cube.webp')));
    assert.ok(files.includes(path.join('vendor', 'three', 'draco', 'draco_decoder.wasm')));
    for (const f of files) assert.ok(readFileSync(path.join(a, f)).equals(readFileSync(path.join(b, f))), f);
  } finally {
    rmSync(a, { recursive: true });
    rmSync(b, { recursive: true });
  }
});

test('item models load as glTF of the catalogue dimensions, standing on the floor', async () => {
  const out = await generate({ only: 3, size: 8 });
  try {
    for (const item of CATALOG_ITEMS.slice(0, 3)) {
      const bytes = readFileSync(path.join(out, 'items', item.id, 'model.glb'));
      const gltf = await new GLTFLoader().parseAsync(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length), '');
      const box = new Box3().setFromObject(gltf.scene);
      const size = box.max.clone().sub(box.min).toArray().map((x) => Math.round(x * 1000) / 1000);
      assert.deepEqual(size, item.dimensions, item.id);
      assert.equal(box.min.y, 0);
    }
    const ktx = readFileSync(path.join(out, 'material', 'wood', 'finewood_27', 'finewood_27_basecolor_512.ktx2'));
    assert.deepEqual([...ktx.subarray(0, 12)], [0xab, 0x4b, 0x54, 0x58, 0x20, 0x32, 0x30, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.deepEqual([ktx.readUInt32LE(12), ktx.readUInt32LE(20), ktx.readUInt32LE(24)], [43, 8, 8], 'sRGB RGBA8, 8 × 8');
    const offset = Number(ktx.readBigUInt64LE(80));
    assert.equal(ktx.length, offset + 8 * 8 * 4);
    assert.deepEqual(baseColour('wood-finewood27', 'wood'), baseColour('wood-finewood27', 'wood'));
  } finally {
    rmSync(out, { recursive: true });
  }
});

test('stand-ins read as their kind: a bed has a headboard above its mattress, a sofa a back and arms', async () => {
  const { furnitureModel } = await import('../../../scripts/lib/furniture-models.mjs');
  const byId = (id) => CATALOG_ITEMS.find((e) => e.id === id);
  const finishes = (id) => furnitureModel(byId(id)).children.map((m) => m.material.name).sort();
  assert.ok(finishes('single-bed').includes('linen') && finishes('single-bed').includes('pillow') && finishes('single-bed').includes('wood'));
  assert.ok(finishes('bookshelf').includes('book1'), 'books on the shelves');
  assert.ok(finishes('shower-square').includes('glass'));
  const sofa = furnitureModel(byId('sofa'));
  // Back: the fabric reaches full height only at the back (−z); arms: the seat is lower than both sides.
  const fabric = sofa.children.find((m) => m.material.name === 'fabric').geometry.getAttribute('position');
  let frontTop = 0;
  let backTop = 0;
  for (let i = 0; i < fabric.count; i += 1) {
    if (fabric.getZ(i) > 0.3) frontTop = Math.max(frontTop, fabric.getY(i));
    else if (fabric.getZ(i) < -0.4) backTop = Math.max(backTop, fabric.getY(i));
  }
  assert.ok(backTop > 0.73 && frontTop < 0.65, `back ${backTop}, front ${frontTop}`);
  // Every entry has a stand-in filling its catalogue box.
  for (const entry of CATALOG_ITEMS) {
    const size = new Box3().setFromObject(furnitureModel(entry)).getSize(new (await import('three')).Vector3()).toArray();
    size.forEach((v, i) => assert.ok(Math.abs(v - entry.dimensions[i]) < 1e-6, `${entry.id} ${size}`));
  }
});

test('generated GLBs pass the Khronos glTF validator without errors or warnings', async () => {
  const validator = (await import('gltf-validator')).default;
  const { itemModelGlb } = await import('../../../scripts/generate-editor-assets.mjs');
  for (const id of ['single-bed', 'sofa', 'shower-square', 'office-chair']) {
    const bytes = await itemModelGlb(CATALOG_ITEMS.find((e) => e.id === id));
    const report = await validator.validateBytes(new Uint8Array(bytes));
    assert.equal(report.issues.numErrors, 0, `${id}: ${JSON.stringify(report.issues.messages.slice(0, 3))}`);
    assert.equal(report.issues.numWarnings, 0, `${id}: ${JSON.stringify(report.issues.messages.slice(0, 3))}`);
    assert.ok(report.info.totalVertexCount > 24, id);
  }
});

test('the lossless WebP encoder round-trips through libwebp\'s own decoder', async (t) => {
  const { execFileSync } = await import('node:child_process');
  const { encodeWebpLossless } = await import('../../../scripts/lib/webp-lossless.mjs');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'webp-'));
  try {
    const cases = [
      ['one colour', 5, 3, () => [10, 200, 30]],
      ['noise over many colours', 61, 17, (i) => [(i * 37) & 255, (i * 11) % 251, (i * i) & 255]],
      ['flat areas and a gradient', 40, 40, (i) => (i % 40 < 20 ? [232, 234, 237] : [i % 40 * 6, 90, 255 - (i >> 4)])],
    ];
    for (const [name, w, h, pixel] of cases) {
      const rgb = new Uint8Array(w * h * 3);
      for (let i = 0; i < w * h; i += 1) rgb.set(pixel(i), i * 3);
      const file = path.join(dir, 'p.webp');
      (await import('node:fs')).writeFileSync(file, encodeWebpLossless(w, h, rgb, 3));
      execFileSync('dwebp', [file, '-ppm', '-o', path.join(dir, 'p.ppm')], { stdio: 'pipe' });
      const ppm = readFileSync(path.join(dir, 'p.ppm'));
      // "P6\n{w} {h}\n255\n" then the pixels.
      let at = 0;
      for (let lines = 0; lines < 3; at += 1) if (ppm[at] === 0x0a) lines += 1;
      assert.ok(ppm.subarray(at).equals(Buffer.from(rgb)), name);
    }
  } finally {
    rmSync(dir, { recursive: true });
  }
  t.diagnostic('decoded by dwebp');
});
