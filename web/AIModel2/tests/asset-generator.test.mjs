import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { Box3 } from 'three';
import { generateEditorAssets, baseColour } from '../../../scripts/generate-editor-assets.mjs';
import { CATALOG_ITEMS } from '../src/items/library.js';

function generate(options) {
  const out = mkdtempSync(path.join(os.tmpdir(), 'editor-assets-'));
  generateEditorAssets({ out, ...options });
  return out;
}
const listAll = (dir) => readdirSync(dir, { recursive: true }).filter((f) => f.includes('.')).sort();

test('the generator is seeded: two runs write the same files, byte for byte', () => {
  const a = generate({ only: 4, size: 16 });
  const b = generate({ only: 4, size: 16 });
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

test('item models load as glTF boxes of the catalogue dimensions, standing on the floor', async () => {
  const out = generate({ only: 3, size: 8 });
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
