// When the view draws. Frames are drawn on demand: a change asks for one frame, animations ask
// again every frame, and the view draws at most 50 frames a second. The rate is an allowance
// that refills at 50 a second and holds two frames, not a minimum gap: frames come at animation
// frames, and on a 60 Hz display a 20 ms gap would wait for every second one (30 a second).
// While the camera moves, a governor lowers the pixel ratio when frames run slower than the
// budget and gives the full ratio back, with one sharp frame, once the camera rests.
export const MIN_FRAME_MS = 20;
export const FRAME_ALLOWANCE = 2;
export const MOTION_BUDGET_MS = MIN_FRAME_MS;
export const REST_AFTER_MS = 200;
export const MIN_MOTION_SCALE = 0.35;
export const MIN_PIXEL_RATIO = 0.5;

export function createFramePacer({ now = () => performance.now(), setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  let invalidate = null;
  let lastFrame = -Infinity;
  let credit = FRAME_ALLOWANCE;
  let timer = null;
  const creditAt = (at) => Math.min(FRAME_ALLOWANCE, credit + (at - lastFrame) / MIN_FRAME_MS);
  return {
    attach(fn) {
      invalidate = fn;
    },
    frameDrawn(at = now()) {
      // Frames drawn outside the pacer (a resize draws at once) leave no debt beyond one frame.
      credit = Math.max(0, creditAt(at) - 1);
      lastFrame = at;
    },
    request() {
      if (!invalidate || timer !== null) return;
      const wait = (1 - creditAt(now())) * MIN_FRAME_MS;
      if (wait <= 0) {
        invalidate();
        return;
      }
      timer = setTimer(() => {
        timer = null;
        invalidate?.();
      }, wait);
    },
    dispose() {
      if (timer !== null) clearTimer(timer);
      timer = null;
      invalidate = null;
    },
  };
}

/**
 * The motion governor: `frame(at, moving)` after each drawn frame answers the pixel-ratio scale
 * for the next one (1 at rest). Slow frames shrink the scale by their overrun, quick ones grow it
 * back; a frame that follows a pause (rest, or the first of a motion) is not measured.
 */
export function createMotionGovernor({ budget = MOTION_BUDGET_MS, minScale = MIN_MOTION_SCALE, restAfter = REST_AFTER_MS } = {}) {
  let scale = 1;
  let previous = null;
  let lastMotion = -Infinity;
  let average = null;
  return {
    get scale() {
      return scale;
    },
    frame(at, moving) {
      if (moving) lastMotion = at;
      const interval = previous === null ? null : at - previous;
      previous = at;
      if (!moving) {
        if (at - lastMotion >= restAfter) {
          scale = 1;
          average = null;
        }
        return scale;
      }
      if (interval === null || interval > 4 * budget + restAfter) return scale;
      average = average === null ? interval : average * 0.6 + interval * 0.4;
      // Pixels cost in proportion to the area: the ratio follows the square root of the overrun.
      if (average > budget * 1.1) scale = Math.max(minScale, scale * Math.max(0.7, Math.sqrt(budget / average)));
      else if (average < budget * 0.75) scale = Math.min(1, scale * 1.08);
      return scale;
    },
    rest() {
      scale = 1;
      average = null;
      previous = null;
      lastMotion = -Infinity;
    },
  };
}
