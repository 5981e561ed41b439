// XWD (what `xwd` writes) to PNG, for screenshots on machines without an image converter.
// Handles the true-colour dumps Xvfb gives (24 or 32 bits a pixel, either byte order).
import zlib from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// rgb: width * height * 3 bytes, rows top to bottom.
export function encodePng(width, height, rgb) {
  const stride = width * 3;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y += 1) rgb.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // colour type: RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw, { level: 6 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const FIELDS = ['headerSize', 'version', 'format', 'depth', 'width', 'height', 'xoffset', 'byteOrder', 'bitmapUnit', 'bitmapBitOrder',
  'bitmapPad', 'bitsPerPixel', 'bytesPerLine', 'visualClass', 'redMask', 'greenMask', 'blueMask', 'bitsPerRgb', 'colormapEntries', 'ncolors'];

export function readXwdHeader(buffer) {
  if (buffer.length < 100) throw new Error('not an XWD file: too short');
  const header = Object.fromEntries(FIELDS.map((name, i) => [name, buffer.readUInt32BE(i * 4)]));
  if (header.version !== 7) throw new Error(`not an XWD file: version ${header.version}`);
  if (header.format !== 2) throw new Error('only ZPixmap dumps are read');
  if (header.bitsPerPixel !== 24 && header.bitsPerPixel !== 32) throw new Error(`unsupported ${header.bitsPerPixel} bits a pixel`);
  return header;
}

const shiftOf = (mask) => (mask ? 31 - Math.clz32(mask & -mask) : 0);

// The RGB pixels of an XWD dump; `crop` {x, y, width, height} takes a part of it.
export function xwdToRgb(buffer, crop = null) {
  const h = readXwdHeader(buffer);
  const start = h.headerSize + h.ncolors * 12;
  const bytes = h.bitsPerPixel / 8;
  const area = crop ?? { x: 0, y: 0, width: h.width, height: h.height };
  const x0 = Math.max(0, area.x);
  const y0 = Math.max(0, area.y);
  const width = Math.min(h.width - x0, area.width);
  const height = Math.min(h.height - y0, area.height);
  if (!(width > 0 && height > 0)) throw new Error('the crop lies outside the picture');
  if (buffer.length < start + h.bytesPerLine * (y0 + height)) throw new Error('XWD pixel data cut short');
  const channels = [h.redMask, h.greenMask, h.blueMask].map((mask) => ({ mask, shift: shiftOf(mask) }));
  const out = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y += 1) {
    const row = start + (y0 + y) * h.bytesPerLine;
    for (let x = 0; x < width; x += 1) {
      const at = row + (x0 + x) * bytes;
      let pixel = 0;
      for (let b = 0; b < bytes; b += 1) {
        // byteOrder 0: least significant byte first.
        const byte = buffer[at + (h.byteOrder === 0 ? b : bytes - 1 - b)];
        pixel += byte * 2 ** (8 * b);
      }
      const o = (y * width + x) * 3;
      for (let c = 0; c < 3; c += 1) out[o + c] = Math.floor(pixel / 2 ** channels[c].shift) & (channels[c].mask / 2 ** channels[c].shift);
    }
  }
  return { width, height, rgb: out };
}

export function xwdToPng(buffer, crop = null) {
  const { width, height, rgb } = xwdToRgb(buffer, crop);
  return encodePng(width, height, rgb);
}
