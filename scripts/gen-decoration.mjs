#!/usr/bin/env node
// Pre-renders the sign-in screen's blurred glows: each is the radial gradient
// of an `.atmosphere span` (a circle, colour to transparent at 70 %) under the
// stylesheet's old `filter: blur(90px)`, drawn once here instead of blurred by
// the web view's software renderer on every start. Sizes are for a 1680 px
// wide window; the stylesheet scales the images with the window (vw).
// `--check` exits non-zero when a committed file differs from what it draws.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const REFERENCE_WIDTH = 1680;
const BLUR_PX = 90;                    // the standard deviation of CSS blur()
const MARGIN_VW = (3 * BLUR_PX * 100) / REFERENCE_WIDTH;  // the blur's reach, in vw
const SCALE = 0.25;                    // pixels drawn per CSS pixel: the glow is smooth

// [file, circle size in vw, rgb, alpha at the centre]
const GLOWS = [
  ['web/assets/decoration/glow-cyan.png', 46, [34, 211, 238], 0.5],
  ['web/assets/decoration/glow-green.png', 46, [52, 211, 153], 0.4],
  ['web/assets/decoration/glow-cyan-small.png', 30, [34, 211, 238], 0.5],
];

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let n = 0; n < buf.length; n += 1) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function png(width, height, rgba) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0); ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    raw[y * (width * 4 + 1)] = 0;
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

// Separable Gaussian blur of one channel, edges treated as transparent.
function blur(src, n, sigma) {
  const r = Math.ceil(3 * sigma);
  const k = [];
  let sum = 0;
  for (let i = -r; i <= r; i += 1) { const v = Math.exp(-(i * i) / (2 * sigma * sigma)); k.push(v); sum += v; }
  for (let i = 0; i < k.length; i += 1) k[i] /= sum;
  const pass = (input, horizontal) => {
    const out = new Float64Array(n * n);
    for (let y = 0; y < n; y += 1) {
      for (let x = 0; x < n; x += 1) {
        let acc = 0;
        for (let i = -r; i <= r; i += 1) {
          const xx = horizontal ? x + i : x, yy = horizontal ? y : y + i;
          if (xx >= 0 && xx < n && yy >= 0 && yy < n) acc += input[yy * n + xx] * k[i + r];
        }
        out[y * n + x] = acc;
      }
    }
    return out;
  };
  return pass(pass(src, true), false);
}

function draw(sizeVw, rgb, alpha) {
  const size = (sizeVw / 100) * REFERENCE_WIDTH * SCALE;      // the circle, in drawn pixels
  const margin = (MARGIN_VW / 100) * REFERENCE_WIDTH * SCALE;
  const n = Math.round(size + 2 * margin);
  const centre = n / 2;
  const stop = 0.7 * (size / Math.SQRT2);                    // 70 % of the farthest-corner radius
  const a = new Float64Array(n * n);
  for (let y = 0; y < n; y += 1) {
    for (let x = 0; x < n; x += 1) {
      const d = Math.hypot(x + 0.5 - centre, y + 0.5 - centre);
      if (d <= size / 2) a[y * n + x] = alpha * Math.max(0, 1 - d / stop);
    }
  }
  const blurred = blur(a, n, BLUR_PX * SCALE);
  const out = Buffer.alloc(n * n * 4);
  for (let i = 0; i < n * n; i += 1) {
    out[i * 4] = rgb[0]; out[i * 4 + 1] = rgb[1]; out[i * 4 + 2] = rgb[2];
    out[i * 4 + 3] = Math.round(Math.min(1, blurred[i]) * 255);
  }
  return png(n, n, out);
}

const check = process.argv.includes('--check');
let stale = false;
for (const [file, sizeVw, rgb, alpha] of GLOWS) {
  const bytes = draw(sizeVw, rgb, alpha);
  const target = path.join(root, file);
  if (check) {
    let current = null;
    try { current = readFileSync(target); } catch { /* missing */ }
    if (!current || !current.equals(bytes)) { console.error(`${file} differs from what this script draws`); stale = true; }
  } else {
    writeFileSync(target, bytes);
    console.log(`${file}: ${bytes.length} bytes`);
  }
}
console.log(`blur margin: ${MARGIN_VW.toFixed(3)}vw`);
process.exit(stale ? 1 : 0);
