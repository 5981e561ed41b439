// On-demand drawing and sleep on a fake clock: frames are drawn only when asked, and the view
// sleeps 2.5 s after the last one unless something is still moving.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { captureSize, createRenderLoop, SLEEP_AFTER_MS } from '../src/render/render-loop.js';

function fakeClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  const frames = [];
  return {
    timers: {
      setTimeout: (fn, ms) => { seq += 1; timers.set(seq, { fn, at: now + ms }); return seq; },
      clearTimeout: (id) => timers.delete(id),
    },
    frame: (fn) => frames.push(fn),
    runFrames() { let n = 0; while (frames.length) { frames.shift()(); n += 1; } return n; },
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = until;
    },
  };
}

describe('render loop', () => {
  test('draws the frames asked for, then sleeps 2.5 s later; a request wakes it', () => {
    const clock = fakeClock();
    const log = [];
    const loop = createRenderLoop({ draw: () => log.push('draw'), sleep: () => log.push('sleep'), wake: () => log.push('wake'), timers: clock.timers, frame: clock.frame });
    loop.request(12);
    loop.request(2);
    assert.equal(clock.runFrames(), 12);
    clock.advance(SLEEP_AFTER_MS - 1);
    assert.equal(loop.sleeping, false);
    clock.advance(1);
    assert.equal(loop.sleeping, true);
    assert.deepEqual(log.filter((e) => e !== 'draw'), ['sleep']);
    loop.request(2);
    assert.equal(clock.runFrames(), 2);
    assert.deepEqual(log.slice(-3), ['wake', 'draw', 'draw']);
  });

  test('does not sleep while busy, and draws nothing while it may not', () => {
    const clock = fakeClock();
    let busy = true;
    let allowed = true;
    let draws = 0;
    const loop = createRenderLoop({ draw: () => { draws += 1; }, sleep: () => {}, wake: () => {}, busy: () => busy, canDraw: () => allowed, timers: clock.timers, frame: clock.frame });
    loop.request(1);
    clock.runFrames();
    clock.advance(SLEEP_AFTER_MS * 3);
    assert.equal(loop.sleeping, false);
    busy = false;
    clock.advance(SLEEP_AFTER_MS);
    assert.equal(loop.sleeping, true);
    allowed = false;
    loop.request(5);
    clock.runFrames();
    assert.equal(draws, 1);
  });

  test('capture sizes by ratio', () => {
    assert.deepEqual([captureSize('4:3'), captureSize('1:1'), captureSize('3:4'), captureSize('x')], [[2048, 1536], [1536, 1536], [1536, 2048], [2048, 1536]]);
  });
});
