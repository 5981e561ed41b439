import { test } from 'node:test';
import assert from 'node:assert/strict';
import { POSTER_FALLBACK_EDGE, posterSize } from '../js/media/video-poster.js';

test('a poster is the frame fitted into the shown box in device pixels, never above the frame', () => {
  const E = POSTER_FALLBACK_EDGE;
  for (const [frame, box, ratio, want] of [
    [[1280, 720], [254, 143], 1, { width: 254, height: 143 }],
    [[1280, 720], [254, 143], 2, { width: 508, height: 286 }],
    [[1920, 1080], [160, 160], 1, { width: 160, height: 90 }], // a square tile, letterboxed
    [[160, 90], [520, 300], 1, { width: 160, height: 90 }],
    [[1280, 720], [0, 0], 1, { width: E, height: Math.round(720 * (E / 1280)) }], // not laid out yet
    [[0, 0], [254, 143], 1, null],
  ]) assert.deepEqual(posterSize(...frame, ...box, ratio), want, `${frame} in ${box} at ${ratio}`);
});
