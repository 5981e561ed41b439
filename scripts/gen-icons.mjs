#!/usr/bin/env node
// Draws the application icon (a rounded tile with a house-and-plan mark) and
// writes the PNGs the client ships: client/icons/{32x32,128x128,128x128@2x}.png
// for the windows and web/assets/app-icon.png for the documents.
// `--check` exits non-zero when a committed file differs from what it draws.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync, inflateSync } from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const TARGETS = [
  ['client/icons/32x32.png', 32],
  ['client/icons/128x128.png', 128],
  ['client/icons/128x128@2x.png', 256],
  ['web/assets/app-icon.png', 64],
];

// ---- geometry in unit coordinates (0..1, y down) ----

const clamp01 = (v) => Math.min(1, Math.max(0, v));

function roundedRectDistance(x, y, cx, cy, hw, hh, r) {
  const qx = Math.abs(x - cx) - hw + r;
  const qy = Math.abs(y - cy) - hh + r;
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0));
  return outside + Math.min(Math.max(qx, qy), 0) - r;
}

function segmentDistance(x, y, [ax, ay], [bx, by]) {
  const dx = bx - ax, dy = by - ay;
  const t = clamp01(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy));
  return Math.hypot(x - (ax + t * dx), y - (ay + t * dy));
}

function polylineDistance(x, y, points) {
  let d = Infinity;
  for (let i = 1; i < points.length; i += 1) d = Math.min(d, segmentDistance(x, y, points[i - 1], points[i]));
  return d;
}

const ROOF = [[0.2, 0.49], [0.5, 0.235], [0.8, 0.49]];
// Walls of the plan, open where the door is.
const WALLS = [[0.42, 0.77], [0.3, 0.77], [0.3, 0.47]];
const WALLS_RIGHT = [[0.58, 0.77], [0.7, 0.77], [0.7, 0.47]];
const STROKE = 0.068;

const TOP = [33, 128, 145];     // teal
const BOTTOM = [17, 58, 88];    // deep blue
const MARK = [255, 255, 255];
const ACCENT = [242, 177, 74];  // the lit door

// Coverage from a signed distance, one pixel of soft edge.
const cover = (distance, pixel) => clamp01(0.5 - distance / pixel);

function over(dst, rgb, alpha) {
  const a = alpha + dst[3] * (1 - alpha);
  if (a === 0) return [0, 0, 0, 0];
  const mix = (i) => (rgb[i] * alpha + dst[i] * dst[3] * (1 - alpha)) / a;
  return [mix(0), mix(1), mix(2), a];
}

export function drawIcon(size) {
  const pixel = 1 / size;
  const rgba = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py += 1) {
    for (let px = 0; px < size; px += 1) {
      const x = (px + 0.5) * pixel, y = (py + 0.5) * pixel;
      const t = y;
      const tile = TOP.map((c, i) => c + (BOTTOM[i] - c) * t);
      let c = over([0, 0, 0, 0], tile, cover(roundedRectDistance(x, y, 0.5, 0.5, 0.46, 0.46, 0.11), pixel));
      const mark = Math.min(polylineDistance(x, y, ROOF), polylineDistance(x, y, WALLS), polylineDistance(x, y, WALLS_RIGHT));
      c = over(c, MARK, cover(mark - STROKE / 2, pixel));
      c = over(c, ACCENT, cover(roundedRectDistance(x, y, 0.5, 0.665, 0.05, 0.105, 0.012), pixel));
      const at = (py * size + px) * 4;
      rgba[at] = Math.round(c[0]);
      rgba[at + 1] = Math.round(c[1]);
      rgba[at + 2] = Math.round(c[2]);
      rgba[at + 3] = Math.round(c[3] * 255);
    }
  }
  return rgba;
}

// ---- PNG ----

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;  // bit depth
  header[9] = 6;  // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y += 1) {
    rows[y * (size * 4 + 1)] = 0;  // no filter
    rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The RGBA pixels of a PNG this script wrote (8-bit RGBA, unfiltered rows);
// null for anything else. Pixels, not bytes, are compared: deflate output may
// differ between zlib versions.
function decodeOwnPng(png, size) {
  if (png.length < 33 || png.readUInt32BE(16) !== size || png.readUInt32BE(20) !== size) return null;
  if (png[24] !== 8 || png[25] !== 6) return null;
  const data = [];
  for (let at = 8; at + 8 <= png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('ascii', at + 4, at + 8) === 'IDAT') data.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(data));
  const stride = size * 4 + 1;
  if (rows.length !== size * stride) return null;
  const rgba = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y += 1) {
    if (rows[y * stride] !== 0) return null;
    rows.copy(rgba, y * size * 4, y * stride + 1, (y + 1) * stride);
  }
  return rgba;
}

const check = process.argv.includes('--check');
let stale = 0;
for (const [file, size] of TARGETS) {
  const pixels = drawIcon(size);
  const target = path.join(root, file);
  if (check) {
    let current = null;
    try { current = decodeOwnPng(readFileSync(target), size); } catch { /* missing or unreadable */ }
    if (!current || !current.equals(pixels)) {
      console.error(`${file} is out of date; run node scripts/gen-icons.mjs`);
      stale += 1;
    }
    continue;
  }
  mkdirSync(path.dirname(target), { recursive: true });
  writeFileSync(target, encodePng(size, pixels));
}
process.exit(stale ? 1 : 0);
