// A small lossless WebP (VP8L) encoder for generated pictures: no transforms, a colour cache and
// one set of length-limited prefix codes. Flat-shaded renders are mostly repeated colours, which
// the cache turns into one short code each.

class BitWriter {
  constructor() {
    this.bytes = [];
    this.acc = 0;
    this.n = 0;
  }
  put(value, count) {
    for (let i = 0; i < count; i += 1) {
      this.acc |= ((value >>> i) & 1) << this.n;
      this.n += 1;
      if (this.n === 8) {
        this.bytes.push(this.acc);
        this.acc = 0;
        this.n = 0;
      }
    }
  }
  // Prefix codes are read bit by bit from their first (most significant) bit.
  putCode(code, length) {
    for (let i = length - 1; i >= 0; i -= 1) this.put((code >>> i) & 1, 1);
  }
  finish() {
    if (this.n) this.bytes.push(this.acc);
    return Uint8Array.from(this.bytes);
  }
}

// Huffman code lengths of `counts`, none longer than `limit`; counts are flattened until they fit.
export function codeLengths(counts, limit) {
  let work = counts.slice();
  for (;;) {
    const lengths = huffmanLengths(work);
    if (Math.max(0, ...lengths) <= limit) return lengths;
    work = work.map((c) => (c ? Math.ceil(c / 2) : 0));
  }
}

function huffmanLengths(counts) {
  const lengths = new Array(counts.length).fill(0);
  let nodes = counts.map((c, symbol) => ({ c, symbol })).filter((n) => n.c > 0);
  if (nodes.length === 1) lengths[nodes[0].symbol] = 1;
  if (nodes.length < 2) return lengths;
  // Ties broken by insertion order, so the result is the same on every run.
  let order = 0;
  nodes = nodes.map((n) => ({ ...n, order: order++, kids: null }));
  while (nodes.length > 1) {
    nodes.sort((a, b) => a.c - b.c || a.order - b.order);
    const [a, b] = nodes.splice(0, 2);
    nodes.push({ c: a.c + b.c, order: order++, kids: [a, b] });
  }
  const walk = (node, depth) => {
    if (node.kids) node.kids.forEach((k) => walk(k, depth + 1));
    else lengths[node.symbol] = depth;
  };
  walk(nodes[0], 0);
  return lengths;
}

// Canonical codes for the lengths (shorter first, then by symbol).
export function canonicalCodes(lengths) {
  const codes = new Array(lengths.length).fill(0);
  const maxLen = Math.max(0, ...lengths);
  const perLength = new Array(maxLen + 1).fill(0);
  for (const l of lengths) if (l) perLength[l] += 1;
  const next = new Array(maxLen + 2).fill(0);
  let code = 0;
  for (let l = 1; l <= maxLen; l += 1) {
    code = (code + perLength[l - 1]) << 1;
    next[l] = code;
  }
  lengths.forEach((l, symbol) => {
    if (l) codes[symbol] = next[l]++;
  });
  return codes;
}

const CODE_LENGTH_ORDER = [17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15];

// Writes one prefix code and gives back the writer of its symbols.
function writePrefixCode(bits, counts) {
  const used = [];
  counts.forEach((c, s) => { if (c > 0) used.push(s); });
  if (used.length <= 1 && (used[0] ?? 0) < 256) {
    // A simple code of one eight-bit symbol: its symbols then take no bits at all.
    bits.put(1, 1);
    bits.put(0, 1);
    bits.put(1, 1);
    bits.put(used[0] ?? 0, 8);
    return () => {};
  }
  const lengths = codeLengths(counts, 15);
  // The lengths themselves, zero runs as repeat codes.
  const tokens = [];
  for (let i = 0; i < lengths.length;) {
    if (lengths[i] === 0) {
      let run = 1;
      while (i + run < lengths.length && lengths[i + run] === 0 && run < 138) run += 1;
      if (run >= 11) tokens.push([18, run - 11, 7]);
      else if (run >= 3) tokens.push([17, run - 3, 3]);
      else for (let k = 0; k < run; k += 1) tokens.push([0]);
      i += run;
    } else {
      tokens.push([lengths[i]]);
      i += 1;
    }
  }
  const lengthCounts = new Array(19).fill(0);
  for (const [s] of tokens) lengthCounts[s] += 1;
  // The code-length code needs two symbols at least to be a full tree.
  if (lengthCounts.filter(Boolean).length === 1) lengthCounts[lengthCounts.findIndex((c) => c === 0)] = 1;
  const lengthLengths = codeLengths(lengthCounts, 7);
  const lengthCodes = canonicalCodes(lengthLengths);
  let count = 19;
  while (count > 4 && lengthLengths[CODE_LENGTH_ORDER[count - 1]] === 0) count -= 1;
  bits.put(0, 1); // normal code
  bits.put(count - 4, 4);
  for (let i = 0; i < count; i += 1) bits.put(lengthLengths[CODE_LENGTH_ORDER[i]], 3);
  bits.put(0, 1); // every symbol's length follows
  for (const [s, extra, extraBits] of tokens) {
    bits.putCode(lengthCodes[s], lengthLengths[s]);
    if (extraBits) bits.put(extra, extraBits);
  }
  const codes = canonicalCodes(lengths);
  // A code of one symbol reads no bits.
  if (used.length === 1) return () => {};
  return (symbol) => bits.putCode(codes[symbol], lengths[symbol]);
}

const CACHE_BITS = 10;
const cacheIndex = (argb) => (Math.imul(0x1e35a7bd, argb) >>> (32 - CACHE_BITS));

/** Lossless WebP of an RGBA (or RGB with `channels` 3) picture; alpha is written opaque. */
export function encodeWebpLossless(width, height, pixels, channels = 4) {
  if (width < 1 || height < 1 || width > 16384 || height > 16384) throw new RangeError('picture size out of range');
  const n = width * height;
  const cache = new Int32Array(1 << CACHE_BITS).fill(-1);
  const symbols = []; // per pixel: [green or cache symbol, red, blue] or [cache symbol]
  const green = new Array(256 + 24 + (1 << CACHE_BITS)).fill(0);
  const red = new Array(256).fill(0);
  const blue = new Array(256).fill(0);
  const alpha = new Array(256).fill(0);
  for (let p = 0; p < n; p += 1) {
    const r = pixels[p * channels];
    const g = pixels[p * channels + 1];
    const b = pixels[p * channels + 2];
    const argb = ((0xff << 24) | (r << 16) | (g << 8) | b) | 0;
    const key = cacheIndex(argb);
    if (cache[key] === argb) {
      const s = 256 + 24 + key;
      green[s] += 1;
      symbols.push(s);
    } else {
      cache[key] = argb;
      green[g] += 1;
      red[r] += 1;
      blue[b] += 1;
      alpha[255] += 1;
      symbols.push(g, r, b);
    }
  }
  const bits = new BitWriter();
  bits.put(0x2f, 8);
  bits.put(width - 1, 14);
  bits.put(height - 1, 14);
  bits.put(0, 1); // alpha not used
  bits.put(0, 3); // version
  bits.put(0, 1); // no transforms
  bits.put(1, 1); // colour cache
  bits.put(CACHE_BITS, 4);
  bits.put(0, 1); // no meta prefix codes
  const putGreen = writePrefixCode(bits, green);
  const putRed = writePrefixCode(bits, red);
  const putBlue = writePrefixCode(bits, blue);
  const putAlpha = writePrefixCode(bits, alpha);
  writePrefixCode(bits, new Array(40).fill(0)); // distances: none
  for (let i = 0; i < symbols.length;) {
    const s = symbols[i];
    putGreen(s);
    if (s >= 256) {
      i += 1;
    } else {
      putRed(symbols[i + 1]);
      putBlue(symbols[i + 2]);
      putAlpha(255);
      i += 3;
    }
  }
  const data = bits.finish();
  const chunk = data.length + (data.length & 1);
  const out = new Uint8Array(20 + chunk);
  const view = new DataView(out.buffer);
  out.set(new TextEncoder().encode('RIFF'), 0);
  view.setUint32(4, out.length - 8, true);
  out.set(new TextEncoder().encode('WEBPVP8L'), 8);
  view.setUint32(16, data.length, true);
  out.set(data, 20);
  return out;
}
