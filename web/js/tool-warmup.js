// The 3D tools' first start pays for what a later one finds ready: the software GL driver
// compiling the first frame's programs (Mesa keeps them in its disk cache). So in every session,
// as soon as the user is at work (a key, a press or an entry on the sign-in form, or the workspace
// shown), each 3D tool's first pictures are drawn once in a worker of its own, off the page's
// thread, one tool after the other; a tool whose worker could not draw (no WebGL in workers)
// starts once in a hidden frame instead, out of sight and out of reach of input, once the
// workspace shows, until it has drawn its first frame. The driver cannot tell the page whether its
// cache holds the programs (a driver update or a cleared cache empties it), and a worker costs the
// page nothing but a moment to start it, so the warm-up does not rely on an earlier session.
//
// WebKit lets WebGL contexts live on one thread at a time: while a worker holds one, a context
// made in the page fails, and the other way round. So the workers go first, one at a time, while
// the page has none. A tool opened meanwhile ends the warm-up: a tool with a worker of its own
// gets that worker now if its programs are not drawn yet (another tool's worker is cut off) and
// loads at once, asking for its context until the worker has let go; any other tool frame loads
// once the worker has gone (whenToolsMayDraw). Input in the workspace ends the hidden frame's
// start, whose long steps would hold it up; a worker holds up nothing and goes on.

// The modes, in turn, and how each tells that its first frame is drawn; `worker` is a script
// beside the tool's document that draws the tool's first pictures and answers { drawn }, and
// `stored` the keys of the main document's storage it is sent as it starts.
export const WARM_TOOLS = Object.freeze([
  { mode: '快速建模', drawn: (doc) => doc.documentElement?.dataset.viewReady === 'true', worker: 'shader-warmup.js' },
  // The editor's pictures depend on its stored scene: sent with the worker's start, before the
  // page may be busy loading a tool (the worker asks for it too, and takes whichever comes first).
  { mode: 'AI建模2', drawn: (doc) => Boolean(doc.documentElement?.dataset.firstFrameAt), worker: 'shader-warmup.js', stored: ['mostrel-editor-scene'] },
]);

export const WARM_AFTER_MS = 300;
// Past this a tool gives up its warm-up (a loaded machine, a tool that never draws).
export const WARM_LIMIT_MS = 15000;
const POLL_MS = 50;
// After the first frame: the frames that follow it compile nothing new.
const SETTLE_MS = 150;

function stored(win, key) {
  try {
    return win.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function idle(win, fn) {
  if (typeof win.requestIdleCallback === 'function') return win.requestIdleCallback(fn, { timeout: 2000 });
  return win.setTimeout(fn, 0);
}

/**
 * Starts the warm-up; `urlFor(mode)` gives a tool's address ('' leaves it out) and `opened(mode)`
 * tells whether its frame exists already. The workers start at once; a tool left to a hidden frame
 * waits for `framesAllowed` (a promise: the workspace shown). Returns { opening, stopInput, held,
 * done }: done resolves with the modes warmed.
 */
export function startToolWarmup({
  doc = document, urlFor, opened, tools = WARM_TOOLS, afterMs = WARM_AFTER_MS, limitMs = WARM_LIMIT_MS,
  framesAllowed = Promise.resolve(),
} = {}) {
  const win = doc.defaultView;
  const workers = typeof win.Worker === 'function';
  // Once a tool is opened nothing more starts, but the opened tool's own worker; input in the
  // workspace ends what is left to hidden frames.
  let stopped = false;
  let framesStopped = false;
  let first = '';
  const queue = tools.filter((t) => t.worker && workers);
  const inFrames = tools.filter((t) => !t.worker || !workers);
  const warmed = [];
  // Each worker's time from its start to its answer and its start (page ms), for the benches.
  const times = [];
  let frame = null;
  let wake = null;
  const sleep = (ms) => new Promise((resolve) => {
    const timer = win.setTimeout(() => { wake = null; resolve(); }, ms);
    wake = () => { win.clearTimeout(timer); wake = null; resolve(); };
  });
  const removeFrame = () => {
    frame?.remove();
    frame = null;
  };
  // The running worker's tool and how to cut it off; when the last one started has ended.
  let worker = null;
  let lastEnded = null;
  const inWorker = async (tool) => {
    const url = urlFor(tool.mode);
    let answer = null;
    const started = win.performance.now();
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
      running.addEventListener('message', (event) => {
        // A worker may ask for a stored value its tool's first pictures depend on.
        if (typeof event.data?.read === 'string') {
          running.postMessage({ stored: event.data.read, value: stored(win, event.data.read) });
          return;
        }
        finish(event.data ?? {});
      });
      running.addEventListener('error', () => finish({ drawn: false }));
      for (const key of tool.stored ?? []) running.postMessage({ stored: key, value: stored(win, key) });
      worker = { mode: tool.mode, cut: () => finish({ drawn: false }) };
    });
    lastEnded = ended;
    // The next worker asks for its context until this one's is let go.
    await ended;
    times.push(`${tool.mode} ${Math.round(win.performance.now() - started)}${answer?.drawn ? '' : ' not drawn'} from ${Math.round(started)}`);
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
    while (!stopped && !framesStopped && win.performance.now() < until) {
      await sleep(POLL_MS);
      let drawn = false;
      try {
        drawn = Boolean(frame?.contentDocument && tool.drawn(frame.contentDocument));
      } catch {
        drawn = false;
      }
      if (drawn) {
        await sleep(SETTLE_MS);
        if (!stopped && !framesStopped) warmed.push(tool.mode);
        break;
      }
    }
    removeFrame();
  };
  // The next worker: in turn, or once stopped only the opened tool's.
  const next = () => {
    const i = stopped ? queue.findIndex((t) => t.mode === first) : 0;
    return i < 0 ? null : queue.splice(i, 1)[0] ?? null;
  };
  const done = (async () => {
    // Where the warm-up stands, on the document: "running", then "done" with the modes warmed.
    const root = doc.documentElement;
    root.dataset.toolWarmup = 'running';
    try {
      return await run();
    } finally {
      root.dataset.toolWarmup = 'done';
      root.dataset.toolsWarmed = warmed.join(' ');
      root.dataset.toolWarmupTimes = times.join(', ');
    }
  })();
  async function run() {
    for (let tool = next(); tool; tool = next()) {
      if (doc.hidden && !stopped) break;
      if (!urlFor(tool.mode) || (opened(tool.mode) && tool.mode !== first)) continue;
      // One whose worker could not draw starts in a frame, after the others.
      if (!(await inWorker(tool)) && !stopped) inFrames.push(tool);
    }
    if (stopped || framesStopped || !inFrames.length) return warmed;
    await framesAllowed;
    await sleep(afterMs);
    await new Promise((resolve) => idle(win, resolve));
    for (const tool of inFrames) {
      if (stopped || framesStopped || doc.hidden) break;
      await warm(tool);
      if (!stopped && !framesStopped) await new Promise((resolve) => idle(win, resolve));
    }
    return warmed;
  }
  const selfWaiting = (mode) => tools.some((t) => t.mode === mode && t.worker && workers);
  return {
    done,
    // A tool frame is being made for `mode`: nothing more starts, another tool's worker is cut
    // off, and the tool's own worker runs next if its pictures are not drawn yet.
    opening(mode) {
      if (stopped) return;
      stopped = true;
      if (selfWaiting(mode) && !warmed.includes(mode)) first = mode;
      if (worker && worker.mode !== mode) worker.cut();
      removeFrame();
      wake?.();
    },
    // Input in the workspace: the hidden frame's start gives the page back; workers go on.
    stopInput() {
      framesStopped = true;
      removeFrame();
      wake?.();
    },
    // Settles once no warm-up worker holds a WebGL context (the page can make one); null when
    // none has run, or when `mode` is a tool that waits for its context itself.
    held: (mode) => (selfWaiting(mode) || !lastEnded ? null : lastEnded.then(() => glReleased(doc))),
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

const AT_WORK = ['keydown', 'pointerdown', 'input'];

// Once per page: from the user's first key, press or entry on the sign-in form, or the workspace
// shown (sign-in, or a session restored), whichever comes first.
let current = null;
export function warmToolsSoon({ shell, form = null, doc = document, ...options } = {}) {
  if (!shell || current) return;
  let shownNow = null;
  const shown = new Promise((resolve) => { shownNow = resolve; });
  const begin = () => {
    if (current) return;
    // A tool opened as the workspace showed (in the same task) is at work already, and a shader
    // worker's WebGL would take the context it is making.
    if (doc.querySelector('iframe.tool-frame')) {
      current = { opening() {}, stopInput() {}, held: () => null, done: Promise.resolve([]) };
      return;
    }
    current = startToolWarmup({ doc, ...options, framesAllowed: shown });
    // Input in the workspace means the user is at work there: a hidden frame's long steps would
    // hold up that input.
    const busy = () => current?.stopInput();
    for (const type of ['keydown', 'pointerdown']) shell.addEventListener(type, busy, { capture: true });
    current.done.finally(() => {
      for (const type of ['keydown', 'pointerdown']) shell.removeEventListener(type, busy, { capture: true });
    });
  };
  const onForm = () => {
    for (const type of AT_WORK) form?.removeEventListener(type, onForm, { capture: true });
    if (!doc.hidden) begin();
  };
  for (const type of AT_WORK) form?.addEventListener(type, onForm, { capture: true });
  const onShown = () => {
    if (shell.hidden) return false;
    shownNow();
    onForm();
    return true;
  };
  if (onShown()) return;
  const watch = new MutationObserver(() => {
    if (onShown()) watch.disconnect();
  });
  watch.observe(shell, { attributes: true, attributeFilter: ['hidden'] });
}

// A tool frame is being made for `mode` (see startToolWarmup's opening).
export function toolOpening(mode) {
  current?.opening(mode);
}

// Null when `mode`'s tool frame may load now; else settles once it may (see above).
export function whenToolsMayDraw(mode) {
  return current?.held(mode) ?? null;
}
