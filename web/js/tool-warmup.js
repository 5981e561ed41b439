// The 3D tools' first start pays for what a later one finds ready: the software GL driver
// compiling the first frame's programs (Mesa keeps them in its disk cache), and the tool's
// module loaded and compiled by the page. Once the workspace has shown and the page is idle,
// each 3D tool not yet opened is started once in a hidden frame, out of sight and out of reach
// of input, until it has drawn its first frame, and then removed; the user's click then starts
// the tool from there. A click on a tool (or any tool frame made), or input in the workspace,
// ends the warm-up.

// The modes, in turn, and how each tells that its first frame is drawn.
export const WARM_TOOLS = Object.freeze([
  { mode: 'AI建模2', drawn: (doc) => Boolean(doc.documentElement?.dataset.firstFrameAt) },
  { mode: '快速建模', drawn: (doc) => doc.documentElement?.dataset.viewReady === 'true' },
]);

export const WARM_AFTER_MS = 300;
// Past this a tool gives up its warm-up (a loaded machine, a tool that never draws).
export const WARM_LIMIT_MS = 15000;
const POLL_MS = 50;
// After the first frame: the frames that follow it compile nothing new.
const SETTLE_MS = 150;

function idle(win, fn) {
  if (typeof win.requestIdleCallback === 'function') return win.requestIdleCallback(fn, { timeout: 2000 });
  return win.setTimeout(fn, 0);
}

/**
 * Starts the warm-up; `urlFor(mode)` gives a tool's address ('' leaves it out) and `opened(mode)`
 * tells whether its frame exists already. Returns { stop, done }: done resolves with the modes warmed.
 */
export function startToolWarmup({ doc = document, urlFor, opened, tools = WARM_TOOLS, afterMs = WARM_AFTER_MS, limitMs = WARM_LIMIT_MS } = {}) {
  const win = doc.defaultView;
  let stopped = false;
  let frame = null;
  let wake = null;
  const warmed = [];
  const sleep = (ms) => new Promise((resolve) => {
    const timer = win.setTimeout(() => { wake = null; resolve(); }, ms);
    wake = () => { win.clearTimeout(timer); wake = null; resolve(); };
  });
  const removeFrame = () => {
    frame?.remove();
    frame = null;
  };
  const warm = async (tool) => {
    const url = urlFor(tool.mode);
    if (!url || opened(tool.mode)) return;
    frame = doc.createElement('iframe');
    frame.className = 'tool-warmup-frame';
    frame.dataset.warmup = tool.mode;
    frame.setAttribute('aria-hidden', 'true');
    frame.setAttribute('tabindex', '-1');
    frame.inert = true;
    // Laid out at a workspace's size (what the tool draws depends on it), but unseen.
    frame.style.cssText = 'position:fixed;left:0;top:0;width:960px;height:640px;border:0;opacity:0;pointer-events:none;z-index:-1;';
    frame.src = url;
    doc.body.append(frame);
    const until = win.performance.now() + limitMs;
    while (!stopped && win.performance.now() < until) {
      await sleep(POLL_MS);
      let drawn = false;
      try {
        drawn = Boolean(frame?.contentDocument && tool.drawn(frame.contentDocument));
      } catch {
        drawn = false;
      }
      if (drawn) {
        await sleep(SETTLE_MS);
        if (!stopped) warmed.push(tool.mode);
        break;
      }
    }
    removeFrame();
  };
  const done = (async () => {
    await sleep(afterMs);
    await new Promise((resolve) => idle(win, resolve));
    for (const tool of tools) {
      if (stopped || doc.hidden) break;
      await warm(tool);
      if (!stopped) await new Promise((resolve) => idle(win, resolve));
    }
    return warmed;
  })();
  return {
    done,
    stop() {
      stopped = true;
      removeFrame();
      wake?.();
    },
  };
}

// What lasts is the driver's disk cache; the page keeps about 90 MB more after a warm-up (the
// tools' heaps until they are collected). So it runs once for each client version, until every
// tool has been warmed, in the first sessions only: later ones start the tools with the cached
// programs anyway.
export const WARMED_KEY = 'corvane.client.tools.warmed';

function alreadyWarmed(storage, version) {
  try {
    return storage?.getItem(WARMED_KEY) === version;
  } catch {
    return false;
  }
}

function noteWarmed(storage, version) {
  try {
    storage?.setItem(WARMED_KEY, version);
  } catch {
    // Without storage the next session warms again.
  }
}

// Once per page, the first time the workspace shows (sign-in, or a session restored).
let current = null;
export function warmToolsWhenShown(shell, { version = '', storage = globalThis.localStorage, ...options } = {}) {
  if (!shell || current || alreadyWarmed(storage, version)) return;
  const doc = options.doc ?? document;
  const tools = options.tools ?? WARM_TOOLS;
  const begin = () => {
    if (current || shell.hidden) return false;
    current = startToolWarmup(options);
    current.done.then((warmed) => {
      if (warmed.length === tools.length) noteWarmed(storage, version);
    });
    // Input in the workspace means the user is at work there: what is left of the warm-up waits
    // for no one, and its long steps would hold up that input.
    const busy = () => stopToolWarmup();
    for (const type of ['keydown', 'pointerdown']) doc.addEventListener(type, busy, { capture: true, once: true });
    current.done.finally(() => {
      for (const type of ['keydown', 'pointerdown']) doc.removeEventListener(type, busy, { capture: true });
    });
    return true;
  };
  if (begin()) return;
  const watch = new MutationObserver(() => {
    if (begin()) watch.disconnect();
  });
  watch.observe(shell, { attributes: true, attributeFilter: ['hidden'] });
}

export function stopToolWarmup() {
  current?.stop();
}
