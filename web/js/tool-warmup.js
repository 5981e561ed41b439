// The 3D tools' first start pays for what a later one finds ready: the software GL driver
// compiling the first frame's programs (Mesa keeps them in its disk cache), and the tool's
// module loaded and compiled by the page. Once the workspace has shown and the page is idle,
// each 3D tool not yet opened is warmed once: a tool with a shader worker draws its first
// pictures in that worker, off the page's thread; any other (or one whose worker could not draw)
// starts once in a hidden frame, out of sight and out of reach of input, until it has drawn its
// first frame, and is then removed. A click on a tool (or any tool frame made), or input in the
// workspace, ends the warm-up.
//
// WebKit lets WebGL contexts live on one thread at a time: while a worker holds one, a context
// made in the page fails, and the other way round. So the workers go first, one at a time, while
// the page has none, and a tool frame made meanwhile loads only once the worker has let go
// (whenToolsMayDraw).

// The modes, in turn, and how each tells that its first frame is drawn; `worker` is a script
// beside the tool's document that draws the tool's first pictures and answers { drawn }. A tool
// with a worker, opened while that worker runs, loads at once and asks for its context again
// until the worker has let go; any other tool frame loads once the worker has gone.
export const WARM_TOOLS = Object.freeze([
  { mode: 'AI建模2', drawn: (doc) => Boolean(doc.documentElement?.dataset.firstFrameAt) },
  { mode: '快速建模', drawn: (doc) => doc.documentElement?.dataset.viewReady === 'true', worker: 'shader-warmup.js' },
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
  // The worker's tool, and how to end it: a click on that very tool lets it finish (what it
  // compiles is what the tool needs next), any other ends it at once.
  let worker = null;
  let holding = null;
  const inWorker = async (tool) => {
    const url = urlFor(tool.mode);
    if (!url || opened(tool.mode)) return true;
    let answer = null;
    const ended = new Promise((resolve) => {
      const end = (value) => {
        answer ??= value;
        resolve();
      };
      let running;
      try {
        running = new win.Worker(new URL(tool.worker, new URL(url, doc.baseURI)), { type: 'module' });
      } catch {
        end({ drawn: false });
        return;
      }
      let timer = null;
      const finish = (value) => {
        win.clearTimeout(timer);
        running.terminate();
        worker = null;
        end(value);
      };
      timer = win.setTimeout(() => finish({ drawn: false }), limitMs);
      running.addEventListener('message', (event) => finish(event.data ?? {}));
      running.addEventListener('error', () => finish({ drawn: false }));
      worker = { mode: tool.mode, cut: () => finish({ drawn: false }) };
    });
    holding = ended.then(() => glReleased(doc));
    await holding;
    holding = null;
    if (answer?.drawn) warmed.push(tool.mode);
    return Boolean(answer?.drawn);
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
    const inFrames = tools.filter((tool) => !tool.worker || !win.Worker);
    // A worker takes nothing from the page's thread: it need not wait for the page to settle.
    const showing = sleep(afterMs);
    for (const tool of tools.filter((t) => !inFrames.includes(t))) {
      await new Promise((resolve) => idle(win, resolve));
      if (stopped || doc.hidden) break;
      // One whose worker could not draw starts in a frame, after the others.
      if (!(await inWorker(tool)) && !stopped) inFrames.push(tool);
    }
    await showing;
    await new Promise((resolve) => idle(win, resolve));
    for (const tool of inFrames) {
      if (stopped || doc.hidden) break;
      await warm(tool);
      if (!stopped) await new Promise((resolve) => idle(win, resolve));
    }
    return warmed;
  })();
  return {
    done,
    // `keep`: the mode being opened (its own worker may finish), or true: any worker may.
    stop(keep = '') {
      stopped = true;
      if (worker && keep !== true && worker.mode !== keep) worker.cut();
      removeFrame();
      wake?.();
    },
    // Settles once no warm-up worker holds a WebGL context; null when none does now or when
    // the one that does warms `mode`.
    held: (mode) => (worker?.mode === mode ? null : holding),
  };
}

// A context made and let go at once tells that the page may make its own again (the worker's
// goes with its thread, a moment after it ends).
const RELEASE_POLL_MS = 20;
const RELEASE_LIMIT_MS = 5000;
async function glReleased(doc) {
  const win = doc.defaultView;
  const until = win.performance.now() + RELEASE_LIMIT_MS;
  while (win.performance.now() < until) {
    let gl = null;
    try {
      gl = doc.createElement('canvas').getContext('webgl2');
    } catch {
      gl = null;
    }
    if (gl) {
      gl.getExtension('WEBGL_lose_context')?.loseContext();
      return;
    }
    await new Promise((resolve) => win.setTimeout(resolve, RELEASE_POLL_MS));
  }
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
    // A tool opened as the workspace showed (in the same task) is at work already, and a shader
    // worker's WebGL would take the context it is making.
    if (doc.querySelector('iframe.tool-frame')) {
      current = { stop() {}, held: () => null, done: Promise.resolve([]) };
      return true;
    }
    current = startToolWarmup(options);
    current.done.then((warmed) => {
      if (warmed.length === tools.length) noteWarmed(storage, version);
    });
    // Input in the workspace means the user is at work there: what is left of the warm-up waits
    // for no one, and its long steps would hold up that input. A worker holds up nothing; it
    // goes on (a tool opened next ends it unless it warms that tool).
    const busy = () => stopToolWarmup(true);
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

// `keep`: the mode being opened (its own shader worker may finish), or true (any worker may).
export function stopToolWarmup(keep = '') {
  current?.stop(keep);
}

// Null when `mode`'s tool frame may load now; else settles once it may (see above).
export function whenToolsMayDraw(mode) {
  return current?.held(mode) ?? null;
}
