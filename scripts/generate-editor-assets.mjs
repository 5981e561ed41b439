// Makes the building editor's catalogue assets from the catalogue rows alone: each material's
// texture maps (KTX2) and thumbnail (WebP), each item's model (GLB, a low-poly stand-in shaped
// by its kind within its dimensions), its rendered thumbnail and its floor-plan picture. Output
// is seeded by the ids, so every run writes the same bytes. The files land in web/AIModel2/public/, which the tool's build copies as they are.
// Run: node scripts/generate-editor-assets.mjs [--out DIR] [--size N] [--only N]
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { deflateSync } from 'node:zlib';
import { TEXTURED_FINISHES, FURTHER_FINISHES } from '../web/AIModel2/src/materials/catalogue-data.js';
import { CATALOG_ITEMS } from '../web/AIModel2/src/items/library.js';
import { textureFileStem } from '../web/AIModel2/src/materials/library.js';
import { baseColour, seeded } from '../web/AIModel2/src/materials/base-colour.js';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';
import { furnitureModel } from './lib/furniture-models.mjs';
import { renderPicture } from './lib/soft-render.mjs';
import { encodeWebpLossless } from './lib/webp-lossless.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export { seeded, baseColour };

// --- KTX2: one uncompressed RGBA8 level, with its data format descriptor --------------------------
const KTX2_ID = [0xab, 0x4b, 0x54, 0x58, 0x20, 0x32, 0x30, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a];
export function ktx2Rgba8(width, height, pixels, srgb) {
  const dfd = new DataView(new ArrayBuffer(4 + 24 + 16 * 4));
  dfd.setUint32(0, dfd.byteLength, true);
  dfd.setUint16(4 + 4, 2, true); // descriptor version; type 0, vendor 0 before it
  dfd.setUint16(4 + 6, 24 + 16 * 4, true);
  dfd.setUint8(4 + 8, 1); // colour model RGBSDA
  dfd.setUint8(4 + 9, 1); // primaries BT.709
  dfd.setUint8(4 + 10, srgb ? 2 : 1); // transfer sRGB or linear
  dfd.setUint8(4 + 11, 0);
  dfd.setUint8(4 + 16, 4); // bytes per texel plane 0
  for (let c = 0; c < 4; c += 1) {
    const at = 4 + 24 + c * 16;
    dfd.setUint16(at, c * 8, true);
    dfd.setUint8(at + 2, 7);
    // Alpha stays linear in an sRGB format.
    dfd.setUint8(at + 3, c === 3 ? 15 | (srgb ? 0x10 : 0) : c);
    dfd.setUint32(at + 8, 0, true);
    dfd.setUint32(at + 12, 255, true);
  }
  const headerSize = 80 + 24;
  const dfdOffset = headerSize;
  const dataOffset = Math.ceil((dfdOffset + dfd.byteLength) / 16) * 16;
  const out = new Uint8Array(dataOffset + pixels.length);
  const view = new DataView(out.buffer);
  out.set(KTX2_ID, 0);
  view.setUint32(12, srgb ? 43 : 37, true); // VK_FORMAT_R8G8B8A8_SRGB / _UNORM
  view.setUint32(16, 1, true); // type size
  view.setUint32(20, width, true);
  view.setUint32(24, height, true);
  view.setUint32(28, 0, true);
  view.setUint32(32, 0, true);
  view.setUint32(36, 1, true); // faces
  view.setUint32(40, 1, true); // levels
  view.setUint32(44, 0, true); // no supercompression
  view.setUint32(48, dfdOffset, true);
  view.setUint32(52, dfd.byteLength, true);
  view.setUint32(56, 0, true);
  view.setUint32(60, 0, true);
  view.setBigUint64(64, 0n, true);
  view.setBigUint64(72, 0n, true);
  view.setBigUint64(80, BigInt(dataOffset), true);
  view.setBigUint64(88, BigInt(pixels.length), true);
  view.setBigUint64(96, BigInt(pixels.length), true);
  out.set(new Uint8Array(dfd.buffer), dfdOffset);
  out.set(pixels, dataOffset);
  return out;
}

function mapPixels(kind, size, colour, rand) {
  const px = new Uint8Array(size * size * 4);
  const stripes = 4 + Math.floor(rand() * 8);
  const phase = rand() * Math.PI * 2;
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size; x += 1) {
      const wave = Math.sin((x / size) * Math.PI * 2 * stripes + phase + Math.sin((y / size) * Math.PI * 2) * 0.8);
      const i = (y * size + x) * 4;
      if (kind === 'basecolor') {
        const k = 1 + wave * 0.08;
        for (let c = 0; c < 3; c += 1) px[i + c] = Math.max(0, Math.min(255, Math.round(colour[c] * k)));
      } else if (kind === 'normal') {
        px[i] = Math.round(128 + wave * 20);
        px[i + 1] = 128;
        px[i + 2] = 255;
      } else {
        const base = kind === 'metallic' ? 0 : kind === 'ao' ? 230 : 140;
        px[i] = px[i + 1] = px[i + 2] = Math.max(0, Math.min(255, Math.round(base + wave * 15)));
      }
      px[i + 3] = 255;
    }
  }
  return px;
}

// --- WebP: a lossless (VP8L) picture of one colour, every prefix code a single symbol --------------
export function solidWebp(width, height, [r, g, b]) {
  const bits = [];
  const put = (value, count) => { for (let i = 0; i < count; i += 1) bits.push((value >> i) & 1); };
  put(0x2f, 8);
  put(width - 1, 14);
  put(height - 1, 14);
  put(0, 1); // no alpha
  put(0, 3); // version
  put(0, 1); // no transforms
  put(0, 1); // no colour cache
  put(0, 1); // no meta prefix codes
  for (const symbol of [g, r, b, 255, 0]) {
    put(1, 1); // simple code
    put(0, 1); // one symbol
    put(1, 1); // eight-bit symbol
    put(symbol, 8);
  }
  const data = new Uint8Array(Math.ceil(bits.length / 8));
  bits.forEach((bit, i) => { data[i >> 3] |= bit << (i & 7); });
  const chunk = data.length + (data.length & 1);
  const out = new Uint8Array(12 + 8 + chunk);
  const view = new DataView(out.buffer);
  out.set(new TextEncoder().encode('RIFF'), 0);
  view.setUint32(4, out.length - 8, true);
  out.set(new TextEncoder().encode('WEBPVP8L'), 8);
  view.setUint32(16, data.length, true);
  out.set(data, 20);
  return out;
}

// --- PNG: plain RGB, one filter byte per row --------------------------------------------------------
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
export function pngRgb(width, height, pixel) {
  const raw = new Uint8Array((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) raw.set(pixel(x, y), y * (width * 3 + 1) + 1 + x * 3);
  }
  const chunk = (type, body) => {
    const out = new Uint8Array(12 + body.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, body.length);
    out.set(new TextEncoder().encode(type), 4);
    out.set(body, 8);
    view.setUint32(8 + body.length, crc32(out.subarray(4, 8 + body.length)));
    return out;
  };
  const ihdr = new Uint8Array(13);
  const hv = new DataView(ihdr.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', new Uint8Array())];
  return Buffer.concat(parts);
}

// The exporter reads its binary output through FileReader, which Node lacks.
class BlobReader {
  readAsArrayBuffer(blob) {
    blob.arrayBuffer().then((result) => {
      this.result = result;
      this.onloadend?.();
    });
  }
}
globalThis.FileReader ??= BlobReader;

/** The entry's stand-in model as GLB bytes. */
export async function itemModelGlb(entry) {
  const result = await new GLTFExporter().parseAsync(furnitureModel(entry), { binary: true });
  return Buffer.from(result);
}

const THUMB_SIZE = 160;
const PLAN_SIZE = 128;

export async function generateEditorAssets({ out = path.join(repo, 'web', 'AIModel2', 'public'), size = 128, only, thumbSize = THUMB_SIZE } = {}) {
  const write = (rel, bytes) => {
    const file = path.join(out, rel);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, bytes);
  };
  const materials = [...TEXTURED_FINISHES, ...FURTHER_FINISHES].slice(0, only);
  for (const row of materials) {
    const colour = baseColour(row.id, row.category);
    const stem = textureFileStem(row.folder);
    for (const kind of row.maps) {
      write(`material/${row.folder}/${stem}_${kind}_512.ktx2`, ktx2Rgba8(size, size, mapPixels(kind, size, colour, seeded(`${row.id}:${kind}`)), kind === 'basecolor'));
    }
    write(`material/${row.folder}/${stem}_thumb.webp`, solidWebp(64, 64, colour));
  }
  const folders = new Set();
  const items = CATALOG_ITEMS.slice(0, only);
  for (const item of items) {
    const folder = item.src.replace(/^\/AIModel2\//, '').replace(/\/model\.glb$/, '');
    if (folders.has(folder)) continue;
    folders.add(folder);
    const model = furnitureModel(item);
    write(`${folder}/model.glb`, await itemModelGlb(item));
    const picture = renderPicture(model, { size: thumbSize });
    write(item.thumbnail.replace(/^\/AIModel2\//, ''), item.thumbnail.endsWith('.png')
      ? pngRgb(thumbSize, thumbSize, (x, y) => picture.subarray((y * thumbSize + x) * 3, (y * thumbSize + x) * 3 + 3))
      : encodeWebpLossless(thumbSize, thumbSize, picture, 3));
    const plan = renderPicture(model, { size: PLAN_SIZE, view: 'plan', background: [255, 255, 255] });
    write(`${folder}/floor-plan.png`, pngRgb(PLAN_SIZE, PLAN_SIZE, (x, y) => plan.subarray((y * PLAN_SIZE + x) * 3, (y * PLAN_SIZE + x) * 3 + 3)));
  }
  // The picture an imported model shows when its own thumbnail could not be rendered.
  write('icons/cube.webp', solidWebp(64, 64, [174, 180, 189]));
  // The built-in catalogue's category tabs, one tint each.
  const tabIcons = { couch: [176, 132, 96], appliance: [96, 130, 176], kitchen: [200, 160, 80], bathroom: [110, 170, 190], tree: [96, 150, 96] };
  for (const [name, colour] of Object.entries(tabIcons)) write(`icons/${name}.webp`, solidWebp(64, 64, colour));
  // The glTF loader fetches the Draco decoder at run time from the tool's own address.
  const draco = path.join(repo, 'node_modules', 'three', 'examples', 'jsm', 'libs', 'draco', 'gltf');
  for (const file of ['draco_decoder.js', 'draco_decoder.wasm', 'draco_wasm_wrapper.js']) {
    write(`vendor/three/draco/${file}`, readFileSync(path.join(draco, file)));
  }
  // And the KTX2 transcoder for models whose textures are Basis compressed.
  const basis = path.join(repo, 'node_modules', 'three', 'examples', 'jsm', 'libs', 'basis');
  for (const file of ['basis_transcoder.js', 'basis_transcoder.wasm']) {
    write(`vendor/three/basis/${file}`, readFileSync(path.join(basis, file)));
  }
  return { materials: materials.length, items: folders.size, out };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({ options: { out: { type: 'string' }, size: { type: 'string' }, only: { type: 'string' } } });
  const result = await generateEditorAssets({
    ...(values.out ? { out: path.resolve(values.out) } : {}),
    ...(values.size ? { size: Number(values.size) } : {}),
    ...(values.only ? { only: Number(values.only) } : {}),
  });
  console.log(`editor assets: ${result.materials} materials, ${result.items} item models in ${path.relative(repo, result.out) || '.'}`);
}
