// The pixel ratio of a moving camera against models of what limits the presented rate, on a
// scripted clock: each model answers the interval to the next presented frame for the scale
// drawn, and the governor sees only those intervals, as the page sees its animation frames.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seeded } from '../src/materials/base-colour.js';
import { createMotionGovernor, measurablyFaster, MIN_MOTION_SCALE, rateOf as measuredRate, REST_AFTER_MS, windowStats } from '../src/app/view/motion-governor.js';

const VSYNC = 1000 / 60;
// Milliseconds to the next presented frame at ratio scale `s`, `t` ms into the drag.
const renderBound = (s) => 8 + 92 * s * s; // the pixels are the frame: 10 fps at full, 44 at 0.4
const compositorBound = () => 140; // the window's compositing: 7 fps at any ratio
const littleGain = (s) => 62 + 8 * s * s; // a step buys under 5 %
const vsynced = (s) => Math.ceil((4 + 60 * s * s) / VSYNC) * VSYNC; // frames wait for the display
const quick = () => VSYNC;
const noisy = (model, seed, spread = 0.25) => {
  const next = seeded(`frame noise ${seed}`);
  return (s, t) => model(s, t) * (1 + spread * (2 * next() - 1));
};
const turnsAt = (switchAt, before, after) => (s, t) => (t < switchAt ? before(s, t) : after(s, t));

// Drags the camera for `seconds` under `model` and answers every frame's time, scale and interval.
function drag(governor, model, seconds, from = 0) {
  const frames = [];
  let at = from;
  let scale = governor.scale;
  while (at - from < seconds * 1000) {
    const interval = model(scale, at - from);
    at += interval;
    scale = governor.frame(at, true);
    frames.push({ at, scale, interval });
  }
  return frames;
}
const rateOf = (frames) => (1000 * frames.length) / frames.reduce((sum, f) => sum + f.interval, 0);
const shareAtFull = (frames) => frames.filter((f) => f.scale === 1).length / frames.length;
const changes = (frames) => frames.filter((f, i) => i > 0 && f.scale !== frames[i - 1].scale).length;
const after = (frames, ms) => frames.filter((f) => f.at >= frames[0].at + ms);

test('a window leaves out one stall and one doubled frame, and a gain must stand out of the noise', () => {
  const rate = (...intervals) => Math.round(measuredRate([windowStats(intervals)]).rate);
  assert.equal(rate(20, 20, 20, 20, 20, 500), 50);
  assert.equal(rate(20, 20, 20, 20, 20, 1), 50);
  assert.equal(rate(100, 100, 100), 10);
  const steady = (ms) => measuredRate([windowStats([ms, ms, ms, ms, ms, ms])]);
  const shaky = (ms) => measuredRate([windowStats([ms * 0.6, ms * 0.7, ms, ms * 1.3, ms * 1.4, ms])]);
  // [faster, slower, measurably]
  for (const [a, b, yes] of [
    [steady(80), steady(100), true], // 25 % more
    [steady(90), steady(100), false], // 11 %: under the least gain
    [shaky(80), shaky(100), false], // 25 %, but within the noise of six frames each
    [steady(50), shaky(100), true],
  ]) assert.equal(measurablyFaster(a, b), yes, `${a.rate} against ${b.rate}`);
});

test('the ratio is lowered only while that raises the presented rate', () => {
  // [name, model, seconds, what the last 10 s must show]
  const cases = [
    ['renderer-bound: lowered, and presenting far more than at the full ratio', renderBound, 30, (tail) => {
      assert.ok(tail.at(-1).scale <= 0.5, `scale ${tail.at(-1).scale}`);
      assert.ok(rateOf(tail) > 2.5 * (1000 / renderBound(1)), `rate ${rateOf(tail)}`);
    }],
    ['renderer-bound, frames held to the display: lowered likewise', vsynced, 30, (tail) => {
      assert.ok(tail.at(-1).scale <= 0.64, `scale ${tail.at(-1).scale}`);
      assert.ok(rateOf(tail) >= 1.8 * (1000 / vsynced(1)), `rate ${rateOf(tail)}`);
    }],
    ['compositor-bound: lowering buys nothing, the full ratio stays', compositorBound, 30, (tail) => {
      assert.equal(tail.at(-1).scale, 1);
      assert.ok(shareAtFull(tail) >= 0.9, `at full ${shareAtFull(tail)}`);
    }],
    ['a step buying too little to measure: the full ratio stays', littleGain, 30, (tail) => {
      assert.equal(tail.at(-1).scale, 1);
      assert.ok(shareAtFull(tail) >= 0.9, `at full ${shareAtFull(tail)}`);
    }],
    ['already at the rate the view draws: the full ratio stays', quick, 30, (tail) => {
      assert.equal(shareAtFull(tail), 1);
    }],
    ['renderer-bound, then the window becomes the limit: the ratio comes back', turnsAt(10_000, renderBound, compositorBound), 30, (tail) => {
      assert.equal(tail.at(-1).scale, 1);
      assert.ok(shareAtFull(tail) >= 0.75, `at full ${shareAtFull(tail)}`);
    }],
    ['compositor-bound, then the pixels become the limit: the ratio goes down', turnsAt(10_000, compositorBound, renderBound), 40, (tail) => {
      assert.ok(tail.at(-1).scale <= 0.5, `scale ${tail.at(-1).scale}`);
    }],
  ];
  for (const [name, model, seconds, check] of cases) {
    const frames = drag(createMotionGovernor(), model, seconds);
    const tail = after(frames, (seconds - 10) * 1000);
    try {
      check(tail);
    } catch (error) {
      error.message = `${name}: ${error.message}`;
      throw error;
    }
  }
});

test('noisy rates settle without swinging between ratios', () => {
  // [name, model, noise, the least median share of the full ratio over seeds, the least share of any seed]
  const cases = [
    ['compositor-bound', compositorBound, 0.25, 0.85, 0.6],
    ['compositor-bound', compositorBound, 0.35, 0.85, 0.6],
    ['a little gain', littleGain, 0.25, 0.85, 0.5],
    ['renderer-bound', renderBound, 0.35, 0, 0],
  ];
  for (const [name, model, spread, median, least] of cases) {
    const shares = [];
    for (let seed = 1; seed <= 10; seed += 1) {
      const frames = drag(createMotionGovernor(), noisy(model, seed, spread), 60);
      const tail = after(frames, 20_000);
      const what = `${name}, ±${spread * 100} % a frame (seed ${seed})`;
      shares.push(shareAtFull(tail));
      if (model === renderBound) assert.ok(tail.at(-1).scale <= 0.5 && shareAtFull(tail) === 0, `${what}: last ${tail.at(-1).scale}`);
      // A trial is two changes; trials and probes back off while they keep failing (a rare run
      // of false gains in the noise makes up to 13 changes in 40 s over 60 seeds).
      assert.ok(changes(tail) <= 14, `${what}: ${changes(tail)} changes in 40 s`);
    }
    shares.sort((x, y) => x - y);
    assert.ok(shares[5] >= median && shares[0] >= least, `${name}, ±${spread * 100} %: shares at full ${shares.map((v) => v.toFixed(2))}`);
  }
});

test('when the motion stops the full ratio returns, and the next drag starts from it', () => {
  const g = createMotionGovernor();
  const frames = drag(g, renderBound, 10);
  let at = frames.at(-1).at;
  assert.ok(g.scale < 1);
  assert.ok(g.frame(at + 50, false) < 1, 'just after the motion the ratio holds');
  assert.equal(g.frame(at + REST_AFTER_MS, false), 1, 'at rest the full ratio returns');
  at += REST_AFTER_MS + 5000;
  // The first frame of the next drag follows a pause: it is not a slow frame.
  assert.equal(g.frame(at, true), 1);
  const next = drag(g, renderBound, 10, at);
  assert.ok(next.at(-1).scale < 1, 'the next drag lowers it again where that helps');
  assert.ok(MIN_MOTION_SCALE <= Math.min(...next.map((f) => f.scale)));
  g.rest();
  assert.equal(g.scale, 1);
});

test('a compositor-bound drag tries a lower ratio once, not at every drag', () => {
  const g = createMotionGovernor();
  let at = 0;
  const tried = [];
  for (let i = 0; i < 6; i += 1) {
    const frames = drag(g, compositorBound, 1.5, at);
    tried.push(frames.some((f) => f.scale < 1));
    at = frames.at(-1).at;
    g.frame(at + REST_AFTER_MS, false);
    at += 1000;
  }
  assert.equal(tried.filter(Boolean).length <= 2, true, `tried in drags ${tried}`);
});
