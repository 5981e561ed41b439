// When the view draws. Frames are drawn on demand: a change asks for one frame, animations ask
// again every frame, and the view draws at most 50 frames a second. The rate is an allowance
// that refills at 50 a second and holds two frames, not a minimum gap: frames come at animation
// frames, and on a 60 Hz display a 20 ms gap would wait for every second one (30 a second).
// The pixel ratio of a moving camera is the motion governor's (motion-governor.js).
export const MIN_FRAME_MS = 20;
export const FRAME_ALLOWANCE = 2;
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
