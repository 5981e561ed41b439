// When the view draws: frames on request, never closer than 20 ms, on a clock the test moves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFramePacer, MIN_FRAME_MS } from '../src/app/view/frame-pacing.js';

function clock() {
  let now = 0;
  const timers = [];
  return {
    now: () => now,
    setTimer: (fn, ms) => { const t = { at: now + ms, fn }; timers.push(t); return t; },
    clearTimer: (t) => { const i = timers.indexOf(t); if (i >= 0) timers.splice(i, 1); },
    advance(ms) {
      now += ms;
      for (const t of timers.filter((x) => x.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.fn();
      }
    },
    get pending() { return timers.length; },
  };
}

test('frames come on request, requests while one waits folded into one', () => {
  const c = clock();
  const pacer = createFramePacer(c);
  let drawn = 0;
  pacer.request();
  assert.equal(drawn, 0, 'nothing draws before the view attaches');
  pacer.attach(() => { drawn += 1; pacer.frameDrawn(); });
  pacer.request();
  assert.equal(drawn, 1, 'the first request draws at once');
  pacer.request();
  assert.equal(drawn, 2, 'the allowance holds a second frame');
  pacer.request();
  pacer.request();
  assert.equal(drawn, 2);
  assert.equal(c.pending, 1, 'one timer for both requests');
  c.advance(MIN_FRAME_MS - 1);
  assert.equal(drawn, 2);
  c.advance(1);
  assert.equal(drawn, 3, 'drawn once the allowance has refilled one frame');
  c.advance(1000);
  pacer.request();
  assert.equal(drawn, 4, 'after a pause a request draws at once');
  pacer.request();
  pacer.dispose();
  c.advance(50);
  assert.equal(drawn, 5, 'a disposed pacer draws nothing more');
});

test('an animation asking every animation frame draws at most 50 frames a second', () => {
  // Animation frames of displays of 60, 75 and 144 Hz, each asking for the next frame as it draws.
  for (const [hz, fps] of [[60, 50], [75, 50], [144, 50]]) {
    const c = clock();
    const pacer = createFramePacer(c);
    let asked = false;
    let frames = 0;
    pacer.attach(() => { asked = true; });
    pacer.request();
    const tick = 1000 / hz;
    for (let t = 0; t < 10_000; t += tick) {
      c.advance(tick);
      if (!asked) continue;
      asked = false;
      frames += 1;
      pacer.frameDrawn(c.now());
      pacer.request();
    }
    const rate = frames / 10;
    assert.ok(rate <= fps + 0.2 && rate >= fps * 0.95, `${hz} Hz: ${rate} frames a second`);
  }
});

test('frames drawn outside the pacer leave no debt beyond one frame', () => {
  const c = clock();
  const pacer = createFramePacer(c);
  let drawn = 0;
  pacer.attach(() => { drawn += 1; });
  for (let i = 0; i < 50; i += 1) {
    c.advance(2);
    pacer.frameDrawn(c.now());
  }
  pacer.request();
  c.advance(MIN_FRAME_MS);
  assert.equal(drawn, 1);
});
