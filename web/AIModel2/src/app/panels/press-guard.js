// Presses of the toolbar's buttons. A slow answer invites a second press: the button shows
// itself pressed in the frame the click is handled in, and a press made while the action of an
// earlier press on the same button still runs (its promise, then the frame that shows what it
// did) is dropped, also when the busy page hands that press over only after the action ended.

const twoFrames = (fn) => requestAnimationFrame(() => requestAnimationFrame(fn));

function mark(button, on) {
  if (!button?.setAttribute) return;
  if (on) {
    button.setAttribute('data-pressing', '');
    button.setAttribute('aria-busy', 'true');
  } else {
    button.removeAttribute('data-pressing');
    button.removeAttribute('aria-busy');
  }
}

/**
 * `now` is the clock events are stamped with (their `timeStamp`); `afterFrames` runs a function
 * once what the action changed has been drawn.
 */
export function createPressGuard({ now = () => performance.now(), afterFrames = twoFrames } = {}) {
  const runs = new Map();
  return {
    /** Whether the action of `name` is running. */
    busy: (name) => runs.get(name)?.running === true,
    /**
     * Runs `action` for a press on `name` unless an earlier press's action still runs or ended
     * after this press was made; gives back what the action gave, or `undefined` when dropped.
     */
    press(name, event, action) {
      const made = Number.isFinite(event?.timeStamp) && event.timeStamp > 0 ? event.timeStamp : now();
      const last = runs.get(name);
      if (last && (last.running || made < last.endedAt)) return undefined;
      const button = event?.currentTarget ?? null;
      const run = { running: true, endedAt: Infinity };
      runs.set(name, run);
      mark(button, true);
      const end = () => afterFrames(() => {
        run.running = false;
        run.endedAt = now();
        mark(button, false);
      });
      let result;
      try {
        result = action();
      } catch (error) {
        end();
        throw error;
      }
      Promise.resolve(result).then(end, end);
      return result;
    },
  };
}

// The editor's toolbars share one guard: each button is its own name.
export const toolbarPresses = createPressGuard();

/** An onClick handler for a toolbar button named `name`. */
export const onPress = (name, action, guard = toolbarPresses) => (event) => {
  guard.press(name, event, action);
};
