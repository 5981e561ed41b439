// When the view draws: frames on request, never closer than 20 ms, and the pixel-ratio scale
// of a moving camera, on a clock the test moves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFramePacer, createMotionGovernor, MIN_FRAME_MS, MIN_MOTION_SCALE, MOTION_BUDGET_MS, REST_AFTER_MS } from '../src/app/view/frame-pacing.js';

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

test('frames come on request, at most one per 20 ms, requests in between folded into one', () => {
  const c = clock();
  const pacer = createFramePacer(c);
  let drawn = 0;
  pacer.request();
  assert.equal(drawn, 0, 'nothing draws before the view attaches');
  pacer.attach(() => { drawn += 1; pacer.frameDrawn(); });
  pacer.request();
  assert.equal(drawn, 1, 'the first request draws at once');
  c.advance(5);
  pacer.request();
  pacer.request();
  assert.equal(drawn, 1);
  assert.equal(c.pending, 1, 'one timer for both requests');
  c.advance(MIN_FRAME_MS - 6);
  assert.equal(drawn, 1);
  c.advance(1);
  assert.equal(drawn, 2, 'drawn 20 ms after the previous frame');
  c.advance(100);
  pacer.request();
  assert.equal(drawn, 3, 'after a pause a request draws at once');
  c.advance(1);
  pacer.request();
  pacer.dispose();
  c.advance(50);
  assert.equal(drawn, 3, 'a disposed pacer draws nothing');
});

test('the motion governor lowers the ratio for slow frames, raises it for quick ones, and rests at 1', () => {
  const run = (governor, from, interval, count, moving = true) => {
    let at = from;
    let scale = governor.scale;
    for (let i = 0; i < count; i += 1) {
      at += interval;
      scale = governor.frame(at, moving);
    }
    return { at, scale };
  };
  const cases = [
    ['frames within the budget keep the full ratio', MOTION_BUDGET_MS * 0.9, (s) => s === 1],
    ['frames twice the budget shrink it to about 1/√2 or less', MOTION_BUDGET_MS * 2, (s) => s < 0.75 && s >= MIN_MOTION_SCALE],
    ['very slow frames stop at the floor', MOTION_BUDGET_MS * 3.5, (s) => s === MIN_MOTION_SCALE],
  ];
  for (const [name, interval, ok] of cases) {
    const g = createMotionGovernor();
    const { scale } = run(g, 0, interval, 30);
    assert.ok(ok(scale), `${name}: ${scale}`);
  }
  const g = createMotionGovernor();
  let { at, scale } = run(g, 0, MOTION_BUDGET_MS * 3, 20);
  assert.ok(scale < 1);
  ({ at, scale } = run(g, at, MOTION_BUDGET_MS * 0.5, 60));
  assert.equal(scale, 1, 'quick frames give the ratio back');
  ({ at, scale } = run(g, at, MOTION_BUDGET_MS * 3, 20));
  assert.ok(scale < 1);
  assert.ok(g.frame(at + 50, false) < 1, 'just after the motion the ratio holds');
  assert.equal(g.frame(at + REST_AFTER_MS, false), 1, 'at rest the full ratio returns');
  // The first frame after a rest is not measured: the pause is not a slow frame.
  assert.equal(g.frame(at + REST_AFTER_MS + 5000, true), 1);
});
