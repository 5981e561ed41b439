// The XWD to PNG converter of the screenshot script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { readXwdHeader, xwdToPng, xwdToRgb } from '../../client/tests/tools/xwd-png.mjs';

// A true-colour ZPixmap dump as Xvfb writes it: 32 bits a pixel, least significant byte first,
// rows padded to `pad` bytes, with a window name in the header and `ncolors` colour entries.
function xwd(pixels, { width, height, byteOrder = 0, pad = 0, ncolors = 2, name = 'shot\0' }) {
  const headerSize = 100 + name.length;
  const bytesPerLine = width * 4 + pad;
  const header = Buffer.alloc(headerSize);
  const fields = [headerSize, 7, 2, 24, width, height, 0, byteOrder, 32, byteOrder, 32, 32, bytesPerLine, 4,
    0xff0000, 0x00ff00, 0x0000ff, 8, 256, ncolors, width, height, 0, 0, 0];
  fields.forEach((v, i) => header.writeUInt32BE(v, i * 4));
  header.write(name, 100, 'latin1');
  const data = Buffer.alloc(bytesPerLine * height);
  pixels.forEach(([r, g, b], i) => {
    const at = Math.floor(i / width) * bytesPerLine + (i % width) * 4;
    const value = (r << 16) | (g << 8) | b;
    if (byteOrder === 0) data.writeUInt32LE(value, at);
    else data.writeUInt32BE(value, at);
  });
  return Buffer.concat([header, Buffer.alloc(ncolors * 12), data]);
}

const PIXELS = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [10, 20, 30], [40, 50, 60], [70, 80, 90]];

test('pixels come out in RGB order for either byte order, padded rows and a colour table', () => {
  for (const options of [{ byteOrder: 0 }, { byteOrder: 1 }, { pad: 8, ncolors: 0 }]) {
    const { width, height, rgb } = xwdToRgb(xwd(PIXELS, { width: 3, height: 2, ...options }));
    assert.deepEqual([width, height], [3, 2]);
    assert.deepEqual([...rgb], PIXELS.flat(), JSON.stringify(options));
  }
  const part = xwdToRgb(xwd(PIXELS, { width: 3, height: 2 }), { x: 1, y: 1, width: 5, height: 5 });
  assert.deepEqual([part.width, part.height, ...part.rgb], [2, 1, 40, 50, 60, 70, 80, 90], 'a crop is clamped to the picture');
});

test('the PNG holds the same pixels, one unfiltered row each', () => {
  const png = xwdToPng(xwd(PIXELS, { width: 3, height: 2 }));
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.toString('latin1', 12, 16), 'IHDR');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [3, 2, 8, 2]);
  const idat = png.indexOf('IDAT', 0, 'latin1');
  const raw = zlib.inflateSync(png.subarray(idat + 4, idat + 4 + png.readUInt32BE(idat - 4)));
  assert.deepEqual([...raw], [0, ...PIXELS.slice(0, 3).flat(), 0, ...PIXELS.slice(3).flat()]);
});

test('other files are refused with a reason', () => {
  const bad = xwd(PIXELS, { width: 3, height: 2 });
  bad.writeUInt32BE(6, 4);
  assert.throws(() => readXwdHeader(bad), /version 6/);
  assert.throws(() => readXwdHeader(Buffer.alloc(20)), /too short/);
  const cut = xwd(PIXELS, { width: 3, height: 2 }).subarray(0, 130);
  assert.throws(() => xwdToRgb(cut), /cut short/);
});
