import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { captureSamples, captureTiles, radicalInverse2, sampleOffset } from '../src/app/capture/capture-samples.js';

describe('capture samples', () => {
  test('the radical inverse mirrors the bits', () => {
    for (const [i, expected] of [[0, 0], [1, 0.5], [2, 0.25], [3, 0.75], [4, 0.125], [5, 0.625], [6, 0.375]]) {
      assert.equal(radicalInverse2(i), expected, `i = ${i}`);
    }
  });

  test('sample offsets', () => {
    const cases = [
      // n ≤ 1: no offset.
      [0, 0, null], [0, 1, null], [3, 1, null],
      // Two samples mirrored along x.
      [0, 2, { x: 0.25, y: 0 }], [1, 2, { x: -0.25, y: 0 }],
      // Odd counts keep the centre for k mod m = 0, then pair up from k − 1.
      [0, 3, null], [1, 3, { x: 0.25, y: 0 }], [2, 3, { x: -0.25, y: 0 }], [3, 3, null],
      [5, 5, null], [3, 5, { x: 0.375, y: -0.25 }], [4, 5, { x: -0.375, y: 0.25 }],
      // Eight samples: a runs 1…4, x = (a − 0.5) / 8, y from the radical inverse of a.
      [0, 8, { x: 0.0625, y: 0 }], [2, 8, { x: 0.1875, y: -0.25 }], [5, 8, { x: -0.3125, y: -0.25 }],
      [6, 8, { x: 0.4375, y: -0.375 }], [7, 8, { x: -0.4375, y: 0.375 }],
      // k beyond n wraps around m.
      [9, 8, { x: -0.0625, y: 0 }],
    ];
    for (const [k, n, expected] of cases) assert.deepEqual(sampleOffset(k, n), expected, `k = ${k}, n = ${n}`);
  });

  test('offsets stay inside the pixel and average to its centre', () => {
    for (const n of [2, 3, 4, 7, 8, 16, 64]) {
      let sx = 0;
      let sy = 0;
      for (let k = 0; k < n; k += 1) {
        const o = sampleOffset(k, n) ?? { x: 0, y: 0 };
        assert.ok(Math.abs(o.x) < 0.5 && Math.abs(o.y) < 0.5, `n = ${n}, k = ${k}`);
        sx += o.x;
        sy += o.y;
      }
      assert.ok(Math.abs(sx) < 1e-9 && Math.abs(sy) < 1e-9, `n = ${n}: mean (${sx / n}, ${sy / n})`);
    }
  });

  test('samples of a request', () => {
    for (const [request, expected] of [
      [{}, 1], [{ renderSamples: 8 }, 1], [{ highQuality: true }, 1], [{ highQuality: true, renderSamples: 8 }, 8],
      [{ highQuality: true, renderSamples: 2.6 }, 3], [{ highQuality: true, renderSamples: 0 }, 1],
      [{ highQuality: true, renderSamples: 500 }, 64], [{ highQuality: true, renderSamples: 'x' }, 1],
    ]) assert.equal(captureSamples(request), expected, JSON.stringify(request));
  });

  test('tiles of at most 1,920 px cover the output once', () => {
    for (const [w, h, count] of [[1920, 1080, 1], [3000, 2000, 4], [1440, 2560, 2], [3840, 2160, 4], [1921, 10, 2], [1, 1, 1]]) {
      const tiles = captureTiles(w, h);
      assert.equal(tiles.length, count, `${w} × ${h}`);
      let area = 0;
      for (const t of tiles) {
        assert.ok(t.w > 0 && t.h > 0 && t.w <= 1920 && t.h <= 1920, `${w} × ${h}: ${JSON.stringify(t)}`);
        assert.ok(t.x + t.w <= w && t.y + t.h <= h);
        area += t.w * t.h;
      }
      assert.equal(area, w * h, `${w} × ${h}`);
    }
    assert.deepEqual(captureTiles(3000, 2000), [
      { x: 0, y: 0, w: 1500, h: 1000 }, { x: 1500, y: 0, w: 1500, h: 1000 },
      { x: 0, y: 1000, w: 1500, h: 1000 }, { x: 1500, y: 1000, w: 1500, h: 1000 },
    ]);
  });
});
