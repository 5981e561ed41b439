// The receiving end of the main document's render visibility: a 3D tool draws only while its
// mode is shown. The main document posts { type: visibilityType, payload: { visible } } to the
// tool's frame; the loop also pauses while the document itself is hidden.
export function createRenderLoop({ visibilityType, render, win = window }) {
  let shown = true;
  let running = false;
  let handle = 0;
  let frames = 0;

  const active = () => running && shown && !win.document.hidden;
  const tick = (time) => {
    handle = 0;
    if (!active()) return;
    frames += 1;
    render(time);
    handle = win.requestAnimationFrame(tick);
  };
  const update = () => {
    if (active() && !handle) handle = win.requestAnimationFrame(tick);
    if (!active() && handle) {
      win.cancelAnimationFrame(handle);
      handle = 0;
    }
  };
  const onMessage = (event) => {
    // Only the main document, at the tool's own origin, says when the tool is shown.
    if (event.source !== win.parent || event.origin !== win.location.origin) return;
    const data = event.data;
    if (!data || data.type !== visibilityType || typeof data.payload?.visible !== 'boolean') return;
    shown = data.payload.visible;
    update();
  };
  win.addEventListener('message', onMessage);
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
      win.document.removeEventListener('visibilitychange', update);
    },
    get visible() {
      return shown;
    },
    get rendering() {
      return handle !== 0;
    },
    get frames() {
      return frames;
    },
  };
}
