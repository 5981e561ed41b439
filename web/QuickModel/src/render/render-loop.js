// On-demand drawing: requests ask for a number of frames (the largest pending wins), each frame
// draws, and 2.5 s after the last frame the view goes to sleep (a still picture in place of the
// renderer) unless something is still being dragged or rebuilt. Timers and frames are injected,
// so tests run it on a fake clock.
export const SLEEP_AFTER_MS = 2500;
export const FRAMES = Object.freeze({ orbitStart: 90, change: 2, end: 12 });

export function createRenderLoop({ draw, sleep, wake, canDraw = () => true, busy = () => false, timers = globalThis, frame = (fn) => globalThis.requestAnimationFrame(fn) }) {
  let frames = 0;
  let scheduled = false;
  let sleepTimer = null;
  let sleeping = false;

  const cancelSleep = () => {
    if (sleepTimer !== null) timers.clearTimeout(sleepTimer);
    sleepTimer = null;
  };
  const armSleep = () => {
    cancelSleep();
    sleepTimer = timers.setTimeout(() => {
      sleepTimer = null;
      if (sleeping) return;
      if (busy()) {
        armSleep();
        return;
      }
      sleeping = true;
      sleep();
    }, SLEEP_AFTER_MS);
  };
  const tick = () => {
    scheduled = false;
    if (!canDraw() || sleeping) {
      frames = 0;
      return;
    }
    draw();
    frames -= 1;
    if (frames > 0) schedule();
    else armSleep();
  };
  function schedule() {
    if (scheduled) return;
    scheduled = true;
    frame(tick);
  }

  return {
    request(n = FRAMES.change) {
      if (!canDraw()) return;
      if (sleeping) {
        sleeping = false;
        wake();
      }
      cancelSleep();
      frames = Math.max(frames, n);
      schedule();
    },
    // Sleep at once (hidden, stopped); the next request wakes.
    forceSleep() {
      cancelSleep();
      frames = 0;
      if (!sleeping) {
        sleeping = true;
        sleep();
      }
    },
    get sleeping() { return sleeping; },
    get pendingFrames() { return frames; },
  };
}

// Picture sizes of the walk-around capture by ratio.
export const CAPTURE_SIZES = Object.freeze({ '4:3': [2048, 1536], '1:1': [1536, 1536], '3:4': [1536, 2048] });
export const captureSize = (ratio) => CAPTURE_SIZES[ratio] ?? CAPTURE_SIZES['4:3'];
