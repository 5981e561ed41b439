// The motion governor: the pixel ratio of a moving camera, chosen by the rate the view actually
// presents. The page sees that rate in the intervals of its animation frames, which come only
// as fast as the window takes pictures; whether a frame is slow because of its pixels, its
// script or the window's own compositing cannot be told apart in advance. So a lower ratio is
// tried as an experiment: it is kept only when it raised the presented rate measurably, and the
// step above is tried again from time to time, so the ratio comes back once lowering no longer
// buys anything. At rest the view always draws at the full ratio.
//
// Steps are few and far apart: every change of ratio reallocates the canvas and its targets,
// which costs a frame or two of its own, so a ratio that moved every frame was slower than any.

import { MIN_FRAME_MS } from './frame-pacing.js';

/** Scales of the base ratio, largest first; each step draws about 0.64 times the pixels of the one above. */
export const RATIO_STEPS = Object.freeze([1, 0.8, 0.64, 0.5, 0.4]);
export const MIN_MOTION_SCALE = RATIO_STEPS[RATIO_STEPS.length - 1];
/** The view draws at most 50 frames a second: at 45 and more there is nothing to gain. */
export const TARGET_RATE = 0.9 * (1000 / MIN_FRAME_MS);
/** A lower step must present at least this much more (15 %) to be kept, and this many standard errors. */
export const MEASURABLE_GAIN = 0.15;
export const NOISE_MARGIN = 3;
/** A change of what limits the view: half as fast again, or more, at the same step. */
export const CHANGE_GAIN = 0.5;
/** Frames after a change of ratio that are not measured: the reallocation and its first picture. */
export const SETTLE_FRAMES = 2;
/** A measurement takes at least this many frames and this long; a trial takes two. */
export const WINDOW_FRAMES = 6;
export const WINDOW_MS = 250;
export const TRIAL_WINDOWS = 2;
/** How long a lowered step is kept before the step above is tried again (doubling while it keeps failing). */
export const PROBE_AFTER_MS = 1500;
/** After a step down that bought nothing, how long before it is tried again (doubling likewise). */
export const RETRY_AFTER_MS = 4000;
export const MAX_BACKOFF_MS = 32_000;
/** The motion has stopped this long: back to the full ratio. */
export const REST_AFTER_MS = 200;
/** A longer gap between frames is a pause (a busy page, a stalled window), not a rate. */
export const PAUSE_MS = 1000;

/**
 * A window of frame intervals (ms) with its largest and smallest left out, so one stall or one
 * doubled frame does not decide: their count, sum and sum of squares.
 */
export function windowStats(intervals) {
  const sorted = [...intervals].sort((a, b) => a - b);
  const kept = sorted.length >= 5 ? sorted.slice(1, -1) : sorted;
  return { n: kept.length, sum: kept.reduce((a, v) => a + v, 0), squares: kept.reduce((a, v) => a + v * v, 0) };
}

/** Frames a second over windows, and the relative standard error of that figure. */
export function rateOf(windows) {
  let n = 0;
  let sum = 0;
  let squares = 0;
  for (const w of windows) {
    n += w.n;
    sum += w.sum;
    squares += w.squares;
  }
  if (!n || sum <= 0) return { rate: Infinity, error: 0 };
  const mean = sum / n;
  const variance = n > 1 ? Math.max(0, (squares - n * mean * mean) / (n - 1)) : 0;
  return { rate: 1000 / mean, error: Math.sqrt(variance / n) / mean };
}

/** Whether `faster` presents measurably more than `slower`: by the least gain, and well beyond the noise of both. */
export function measurablyFaster(faster, slower, gain = MEASURABLE_GAIN, noise = NOISE_MARGIN) {
  const needed = Math.max(gain, noise * Math.hypot(faster.error, slower.error));
  return faster.rate >= slower.rate * (1 + needed);
}

/**
 * `frame(at, moving)` after each drawn frame (its time in ms, and whether the camera moves)
 * answers the scale of the base pixel ratio for the next frame; `rest()` forgets everything
 * (a new base ratio). `steps` and the timing constants can be given for tests.
 */
export function createMotionGovernor({
  steps = RATIO_STEPS, target = TARGET_RATE, gain = MEASURABLE_GAIN, settleFrames = SETTLE_FRAMES,
  noise = NOISE_MARGIN, windowFrames = WINDOW_FRAMES, windowMs = WINDOW_MS, trialWindows = TRIAL_WINDOWS, probeAfter = PROBE_AFTER_MS, retryAfter = RETRY_AFTER_MS,
  maxBackoff = MAX_BACKOFF_MS, restAfter = REST_AFTER_MS, pauseMs = PAUSE_MS,
} = {}) {
  const last = steps.length - 1;
  let step = 0;
  let previous = null;
  let previousMoving = false;
  let lastMotion = -Infinity;
  let settle = 0;
  let window = [];
  let windowTime = 0;
  // The rates of the last windows at each step (of its latest visit), and the experiment under
  // way: the step it left and how many windows it has measured.
  let recent = steps.map(() => []);
  let trialFrom = null;
  let trialWindowsSeen = 0;
  let probeAt = Infinity;
  let probeBackoff = probeAfter;
  // Kept over rests: a step down that bought nothing is not tried again at every drag.
  let retryAt = steps.map(() => -Infinity);
  let retryBackoff = steps.map(() => retryAfter);

  const faster = (a, b) => measurablyFaster(a, b, gain, noise);
  const clearWindow = () => {
    window = [];
    windowTime = 0;
  };
  const move = (to) => {
    step = to;
    settle = settleFrames;
    recent[to] = [];
    clearWindow();
  };
  const noGainBelow = (from, at) => {
    retryAt[from] = at + retryBackoff[from];
    retryBackoff[from] = Math.min(maxBackoff, retryBackoff[from] * 2);
  };
  const toFull = (at) => {
    // A lower ratio whose trial the rest cut short bought nothing that was seen.
    if (trialFrom !== null && trialFrom < step) noGainBelow(trialFrom, at);
    if (step !== 0) move(0);
    trialFrom = null;
    recent = steps.map(() => []);
    probeAt = Infinity;
    probeBackoff = probeAfter;
  };
  const trial = (to) => {
    trialFrom = step;
    trialWindowsSeen = 0;
    move(to);
  };

  const decide = (measured, at) => {
    // A window that differs measurably from the ones before it at this step: what limits the
    // view has changed, and the older windows no longer say anything.
    const seen = recent[step].length ? rateOf(recent[step]) : null;
    const now = rateOf([measured]);
    const changed = seen && (measurablyFaster(now, seen, CHANGE_GAIN, noise) || measurablyFaster(seen, now, CHANGE_GAIN, noise));
    if (changed) recent[step] = [];
    recent[step].push(measured);
    if (recent[step].length > 3) recent[step].shift();
    if (changed && trialFrom === null) {
      // A lowered ratio is put to the test again at once; a view grown slower may gain from one.
      if (step > 0) {
        probeBackoff = probeAfter;
        probeAt = Math.min(probeAt, at);
      }
      if (now.rate < seen.rate) {
        retryAt[step] = -Infinity;
        retryBackoff[step] = retryAfter;
      }
    }
    if (trialFrom !== null) {
      trialWindowsSeen += 1;
      if (trialWindowsSeen < trialWindows) return;
      const from = trialFrom;
      const kept = recent[from];
      const before = rateOf(kept);
      const now = rateOf(recent[step]);
      trialFrom = null;
      if (from < step) {
        // A lower ratio was tried: kept only when it presented measurably more.
        if (faster(now, before)) {
          retryBackoff[from] = retryAfter;
          probeBackoff = probeAfter;
          probeAt = at + probeBackoff;
        } else {
          noGainBelow(from, at);
          move(from);
          recent[from] = kept;
          probeAt = from > 0 ? at + probeBackoff : Infinity;
        }
      } else if (faster(before, now)) {
        // The step above was tried and the lower one is still measurably quicker: back down.
        move(from);
        recent[from] = kept;
        probeBackoff = Math.min(maxBackoff, probeBackoff * 2);
        probeAt = at + probeBackoff;
      } else {
        // The lower ratio no longer buys anything: the ratio stays given back. When the higher
        // one was no slower at all, the step above it is tried at once (what stopped helping
        // here seldom helps there).
        noGainBelow(step, at);
        probeBackoff = probeAfter;
        probeAt = step > 0 ? at + probeBackoff : Infinity;
        if (step > 0 && now.rate >= before.rate) trial(step - 1);
      }
      return;
    }
    if (step > 0 && at >= probeAt) trial(step - 1);
    // A step down is compared with two windows at least, like the trial itself.
    else if (rateOf(recent[step]).rate < target && step < last && at >= retryAt[step] && recent[step].length >= trialWindows) trial(step + 1);
  };

  return {
    get scale() {
      return steps[step];
    },
    frame(at, moving) {
      const interval = previous === null || !previousMoving ? null : at - previous;
      previous = at;
      previousMoving = moving;
      if (!moving) {
        if (at - lastMotion >= restAfter) toFull(at);
        return steps[step];
      }
      lastMotion = at;
      // The first frame of a motion follows a pause; a frame after a long gap likewise.
      if (interval === null || interval > pauseMs) {
        clearWindow();
        return steps[step];
      }
      if (settle > 0) {
        settle -= 1;
        return steps[step];
      }
      window.push(interval);
      windowTime += interval;
      if (window.length >= windowFrames && windowTime >= windowMs) {
        const measured = windowStats(window);
        clearWindow();
        decide(measured, at);
      }
      return steps[step];
    },
    rest() {
      trialFrom = null;
      toFull(0);
      settle = 0;
      previous = null;
      previousMoving = false;
      lastMotion = -Infinity;
      retryAt = steps.map(() => -Infinity);
      retryBackoff = steps.map(() => retryAfter);
    },
  };
}
