// How a high-quality sharp capture is cut and sampled: tiles small enough for one off-screen
// target, and the sub-pixel offset of each sample, so edges are averaged over the pixel.

export const MAX_TILE = 1920;
export const MAX_SAMPLES = 64;

/** Samples of a request: high quality takes `renderSamples` rounded into 1…64, else 1. */
export function captureSamples(request) {
  if (!request?.highQuality) return 1;
  const n = Math.round(Number(request.renderSamples));
  return Number.isFinite(n) ? Math.min(MAX_SAMPLES, Math.max(1, n)) : 1;
}

// Base-2 radical inverse: the bits of i mirrored behind the binary point.
export function radicalInverse2(i) {
  let result = 0;
  let f = 0.5;
  for (let n = Math.floor(i); n > 0; n = Math.floor(n / 2)) {
    result += (n % 2) * f;
    f /= 2;
  }
  return result;
}

/**
 * Offset in pixels of sample k of n, or null for none. Pairs of samples sit mirrored about the
 * pixel centre; an odd count keeps one sample at the centre.
 */
export function sampleOffset(k, n) {
  if (n <= 1) return null;
  const m = Math.max(2, n);
  const odd = m % 2 === 1;
  if (odd && k % m === 0) return null;
  const q = (k % m) - (odd ? 1 : 0);
  const a = Math.floor(q / 2) + 1;
  const s = q % 2 === 0 ? 1 : -1;
  // `|| 0` keeps a mirrored zero from reading as −0.
  return { x: ((a - 0.5) / (2 * Math.floor(m / 2))) * s || 0, y: (radicalInverse2(a) - 0.5) * s || 0 };
}

// Cuts `length` into `count` runs as even as whole pixels allow.
function cuts(length, count) {
  const runs = [];
  for (let i = 0; i < count; i += 1) {
    const from = Math.round((i * length) / count);
    runs.push([from, Math.round(((i + 1) * length) / count) - from]);
  }
  return runs;
}

/** Tiles {x, y, w, h} (top-down) of at most `max` px each way covering width × height. */
export function captureTiles(width, height, max = MAX_TILE) {
  const tiles = [];
  for (const [y, h] of cuts(height, Math.ceil(height / max))) {
    for (const [x, w] of cuts(width, Math.ceil(width / max))) tiles.push({ x, y, w, h });
  }
  return tiles;
}
