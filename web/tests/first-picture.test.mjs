import { test } from 'node:test';
import assert from 'node:assert/strict';
import { POSTER_FALLBACK_EDGE, createTurns, posterSize } from '../js/media/first-picture.js';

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

test('copies take turns: at most two at once, the rest in order, a dropped one never runs', () => {
  const turns = createTurns(2);
  const ran = [];
  const releases = {};
  const job = (name) => (release) => { ran.push(name); releases[name] = release; };
  turns.take(job('a'));
  turns.take(job('b'));
  const dropC = turns.take(job('c'));
  turns.take(job('d'));
  assert.deepEqual(ran, ['a', 'b']);
  assert.equal(turns.waiting, 2);
  dropC();
  releases.a();
  releases.a(); // a second release frees nothing more
  assert.deepEqual(ran, ['a', 'b', 'd']);
  assert.equal(turns.running, 2);
  releases.b();
  releases.d();
  assert.equal(turns.running, 0);
  assert.equal(turns.waiting, 0);
});
