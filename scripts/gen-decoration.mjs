#!/usr/bin/env node
// Pre-renders the sign-in screen's blurred glows and the panels' shadows: each is the radial gradient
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

// The workspace panels' outer shadows and 1 px edge, drawn as 9-slice border images
// (the stylesheet's `border-image`): a live blur of this size costs the software
// renderer most of every full repaint, a language switch's included.
// [file, corner radius, edge rgba, outer shadows [x, y, blur, rgba]] as in the old `box-shadow`s.
const SHADOWS = [
  ['web/assets/decoration/panel-deep-20.png', 20, [139, 217, 255, 0.13],
    [[0, 34, 78, [0, 0, 0, 0.5]], [0, 16, 34, [10, 145, 178, 0.10]]]],
  ['web/assets/decoration/panel-deep-22.png', 22, [139, 217, 255, 0.13],
    [[0, 34, 78, [0, 0, 0, 0.5]], [0, 16, 34, [10, 145, 178, 0.10]]]],
  ['web/assets/decoration/panel-18.png', 18, [157, 219, 255, 0.16],
    [[0, 26, 64, [0, 0, 0, 0.42]], [0, 12, 34, [8, 145, 178, 0.075]]]],
  // The sign-in screen's two large cards (--shadow-strong): their blur was most of the first frame.
  ['web/assets/decoration/panel-strong-28.png', 28, [157, 219, 255, 0.16],
    [[0, 48, 130, [0, 0, 0, 0.62]], [0, 22, 58, [6, 182, 212, 0.10]]]],
];

// Coverage of a rounded rectangle at a pixel centre, from its signed distance.
function roundedCoverage(px, py, x0, y0, x1, y1, r) {
  const cx = Math.min(Math.max(px, x0 + r), x1 - r), cy = Math.min(Math.max(py, y0 + r), y1 - r);
  const inCorner = (px < x0 + r || px > x1 - r) && (py < y0 + r || py > y1 - r);
  const d = inCorner ? Math.hypot(px - cx, py - cy) - r : Math.max(x0 - px, px - x1, y0 - py, py - y1);
  return Math.min(1, Math.max(0, 0.5 - d));
}

function blurRect(src, w, h, sigma) {
  const r = Math.ceil(3 * sigma);
  const k = [];
  let sum = 0;
  for (let i = -r; i <= r; i += 1) { const v = Math.exp(-(i * i) / (2 * sigma * sigma)); k.push(v); sum += v; }
  for (let i = 0; i < k.length; i += 1) k[i] /= sum;
  const tmp = new Float64Array(w * h), out = new Float64Array(w * h);
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) {
    let acc = 0;
    for (let i = Math.max(-r, -x); i <= Math.min(r, w - 1 - x); i += 1) acc += src[y * w + x + i] * k[i + r];
    tmp[y * w + x] = acc;
  }
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) {
    let acc = 0;
    for (let i = Math.max(-r, -y); i <= Math.min(r, h - 1 - y); i += 1) acc += tmp[(y + i) * w + x] * k[i + r];
    out[y * w + x] = acc;
  }
  return out;
}

// Returns the image and its slices: the outset on each side and the inner part
// (the corner radius and the edge), as the stylesheet's border-image needs them.
function drawShadow(radius, edge, shadows) {
  const reach = Math.max(...shadows.map(([, , b]) => Math.ceil(1.5 * b)));
  const out = {
    top: Math.max(...shadows.map(([, y, b]) => Math.ceil(1.5 * b) - y)),
    bottom: Math.max(...shadows.map(([, y, b]) => Math.ceil(1.5 * b) + y)),
    side: reach,
  };
  const inner = radius + 1;
  // A box large enough that each corner sees the shadow of a large panel.
  const box = 2 * (inner + 2 * reach);
  const w = out.side * 2 + box, h = out.top + out.bottom + box;
  const x0 = out.side, y0 = out.top, x1 = x0 + box, y1 = y0 + box;
  const inside = new Float64Array(w * h);
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) inside[y * w + x] = roundedCoverage(x + 0.5, y + 0.5, x0, y0, x1, y1, radius);
  // Premultiplied colour, painted from the last shadow up as CSS does.
  const rgba = new Float64Array(w * h * 4);
  const over = (i, c, a) => {
    for (let ch = 0; ch < 3; ch += 1) rgba[i * 4 + ch] = c[ch] * a + rgba[i * 4 + ch] * (1 - a);
    rgba[i * 4 + 3] = a + rgba[i * 4 + 3] * (1 - a);
  };
  for (const [sx, sy, b, c] of [...shadows].reverse()) {
    const shape = new Float64Array(w * h);
    for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) shape[y * w + x] = roundedCoverage(x + 0.5, y + 0.5, x0 + sx, y0 + sy, x1 + sx, y1 + sy, radius);
    const blurred = blurRect(shape, w, h, b / 2);
    for (let i = 0; i < w * h; i += 1) over(i, c, c[3] * blurred[i] * (1 - inside[i]));
  }
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) {
    const i = y * w + x;
    const ring = inside[i] - roundedCoverage(x + 0.5, y + 0.5, x0 + 1, y0 + 1, x1 - 1, y1 - 1, radius - 1);
    if (ring > 0) over(i, edge, edge[3] * ring);
  }
  // Keep the corners and one middle row and column.
  const cols = [], rows = [];
  for (let x = 0; x < x0 + inner; x += 1) cols.push(x);
  cols.push(x0 + box / 2);
  for (let x = x1 - inner; x < w; x += 1) cols.push(x);
  for (let y = 0; y < y0 + inner; y += 1) rows.push(y);
  rows.push(y0 + box / 2);
  for (let y = y1 - inner; y < h; y += 1) rows.push(y);
  const bytes = Buffer.alloc(cols.length * rows.length * 4);
  rows.forEach((y, j) => cols.forEach((x, i) => {
    const s = (y * w + x) * 4, d = (j * cols.length + i) * 4, a = rgba[s + 3];
    for (let ch = 0; ch < 3; ch += 1) bytes[d + ch] = a > 0 ? Math.round(Math.min(255, rgba[s + ch] / a)) : 0;
    bytes[d + 3] = Math.round(Math.min(1, a) * 255);
  }));
  return { png: png(cols.length, rows.length, bytes), out, inner };
}

const check = process.argv.includes('--check');
let stale = false;
const drawings = [
  ...GLOWS.map(([file, sizeVw, rgb, alpha]) => [file, () => draw(sizeVw, rgb, alpha)]),
  ...SHADOWS.map(([file, radius, edge, shadows]) => [file, () => {
    const { png: bytes, out, inner } = drawShadow(radius, edge, shadows);
    if (!check) {
      const slice = [out.top + inner, out.side + inner, out.bottom + inner, out.side + inner];
      console.log(`${file}: border-image: url(...) ${slice.join(' ')} / ${slice.map((v) => `${v}px`).join(' ')} / ` +
        `${[out.top, out.side, out.bottom, out.side].map((v) => `${v}px`).join(' ')} stretch`);
    }
    return bytes;
  }]),
];
for (const [file, make] of drawings) {
  const bytes = make();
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
