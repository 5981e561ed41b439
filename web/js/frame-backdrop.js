// The page's backdrop (the root's background and the glows) kept from under a shown tool frame
// where the window is painted without composited layers (WebKitGTK without its DMA-BUF renderer).
// There every picture a tool draws repaints its rectangle of the whole window from the root down
// on the page's thread, and the backdrop's gradients and glows under the frame cost a third of
// each WebGL frame. The frame's own background is opaque, so nothing under it shows: the glows'
// fixed layer takes over the root's background and leaves the frame's rectangle out. Where layers
// are composited the cut would cost a mask on every composite, so it stays off there.

export const CUT_CLASS = 'backdrop-around-frame';

// The root's background longhands, copied onto the glows' layer: the theme decides the backdrop.
const BACKGROUND = ['image', 'position', 'size', 'repeat', 'origin', 'clip', 'color'].map((p) => `background-${p}`);

export function paintsWithoutLayers(win = window) {
  return win.__corvaneShellTraits?.composited === false;
}

// Whole device pixels inside the frame's box: its background is snapped to them, and a cut
// through a pixel it does not cover would show the root's plain colour at the edge.
export function cutRect(rect, ratio = 1) {
  const inward = (v, round) => round(v * ratio) / ratio;
  return {
    left: inward(rect.left, Math.ceil),
    top: inward(rect.top, Math.ceil),
    right: inward(rect.right, Math.floor),
    bottom: inward(rect.bottom, Math.floor),
  };
}

function shownFrame(doc) {
  for (const frame of doc.querySelectorAll('.tool-frame')) {
    const r = frame.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) return r;
  }
  return null;
}

let watching = null;

// A frame made after the start (tools.js makes each on its first use).
export function watchToolFrame(frame) {
  watching?.(frame);
}

export function keepBackdropAroundToolFrames(doc = document) {
  const win = doc.defaultView;
  const root = doc.documentElement;
  const glows = doc.querySelector('.atmosphere');
  if (!glows || !paintsWithoutLayers(win) || !win.ResizeObserver) return false;

  const off = () => {
    if (!root.classList.contains(CUT_CLASS)) return;
    root.classList.remove(CUT_CLASS);
    for (const p of BACKGROUND) glows.style.removeProperty(p);
  };
  const update = () => {
    const rect = shownFrame(doc);
    // A page that scrolls moves the root's background with it; the glows' layer stays put.
    const scrolls = root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth;
    if (!rect || scrolls) return off();
    if (!root.classList.contains(CUT_CLASS)) {
      const backdrop = win.getComputedStyle(doc.body);
      for (const p of BACKGROUND) glows.style.setProperty(p, backdrop.getPropertyValue(p));
      root.classList.add(CUT_CLASS);
    }
    const cut = cutRect(rect, win.devicePixelRatio || 1);
    for (const [side, v] of Object.entries(cut)) glows.style.setProperty(`--frame-cut-${side}`, `${v}px`);
  };
  // Observers report after layout and before paint, so the cut moves in the frame that moves it.
  const observer = new win.ResizeObserver(update);
  observer.observe(root);
  watching = (frame) => observer.observe(frame);
  for (const frame of doc.querySelectorAll('.tool-frame')) watching(frame);
  return true;
}
