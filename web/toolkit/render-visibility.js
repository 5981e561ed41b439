// The receiving end of the main document's render visibility: a 3D tool draws only while its
// mode is shown. The main document posts { type: visibilityType, payload: { visible } } to the
// tool's frame; the loop also pauses while the document itself is hidden or its page is put
// away (pagehide), and looks again on pageshow. onPause and onResume run on each change
// between drawing and not drawing, so a tool can stop its clocks and resize on return.
export function createRenderLoop({ visibilityType, render, onPause, onResume, win = window }) {
  let shown = true;
  let running = false;
  let pageAway = false;
  let handle = 0;
  let frames = 0;
  let drawing = false;

  const active = () => running && shown && !pageAway && !win.document.hidden;
  const tick = (time) => {
    handle = 0;
    if (!active()) return;
    frames += 1;
    render(time);
    handle = win.requestAnimationFrame(tick);
  };
  const update = () => {
    const now = active();
    if (now && !handle) handle = win.requestAnimationFrame(tick);
    if (!now && handle) {
      win.cancelAnimationFrame(handle);
      handle = 0;
    }
    if (now === drawing) return;
    drawing = now;
    (now ? onResume : onPause)?.();
  };
  const onMessage = (event) => {
    // Only the main document, at the tool's own origin, says when the tool is shown.
    if (event.source !== win.parent || event.origin !== win.location.origin) return;
    const data = event.data;
    if (!data || data.type !== visibilityType || typeof data.payload?.visible !== 'boolean') return;
    shown = data.payload.visible;
    update();
  };
  const onPageHide = () => {
    pageAway = true;
    update();
  };
  const onPageShow = () => {
    pageAway = false;
    update();
  };
  win.addEventListener('message', onMessage);
  win.addEventListener('pagehide', onPageHide);
  win.addEventListener('pageshow', onPageShow);
  win.document.addEventListener('visibilitychange', update);

  return {
    start() {
      running = true;
      update();
    },
    stop() {
      running = false;
      update();
    },
    dispose() {
      running = false;
      update();
      win.removeEventListener('message', onMessage);
      win.removeEventListener('pagehide', onPageHide);
      win.removeEventListener('pageshow', onPageShow);
      win.document.removeEventListener('visibilitychange', update);
    },
    get visible() {
      return shown;
    },
    // Whether the loop may draw now (shown, started, page present and visible).
    get active() {
      return active();
    },
    get rendering() {
      return handle !== 0;
    },
    get frames() {
      return frames;
    },
  };
}
