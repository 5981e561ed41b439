// The page's backdrop (the root's background and the glows) kept from under a shown tool frame
// where the window is painted without composited layers (WebKitGTK without its DMA-BUF renderer).
// There every picture a tool draws repaints its rectangle of the whole window from the root down
// on the page's thread, and the backdrop's gradients and glows under the frame cost about a
// quarter of each WebGL frame. The frame's own background is opaque, so nothing under it shows:
// the backdrop is painted in four bands around the frame instead, each a copy of the glows' layer
// over the root's background, clipped to its band. Plain rectangle clips keep every pixel as it
// was (a clip path with a hole changes the glows' blending in the last bit).
// Where layers are composited nothing is repainted under the frame, but the glows' fixed layer
// spans the window and is blended under the frame on every frame the tool draws. While the page
// does not scroll, fixed and absolute place the glows alike, and absolute paints them into the
// root's layer once.

export const CUT_CLASS = 'backdrop-around-frame';
export const GLOWS_IN_ROOT_CLASS = 'glows-in-root';

// The root's background longhands, copied onto the bands: the theme decides the backdrop.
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

// The four bands of a `width` x `height` window around `cut`: above, below, left and right of it.
export function bandsAround(cut, width, height) {
  const side = Math.max(0, cut.bottom - cut.top);
  return [
    { left: 0, top: 0, width, height: Math.max(0, cut.top) },
    { left: 0, top: cut.bottom, width, height: Math.max(0, height - cut.bottom) },
    { left: 0, top: cut.top, width: Math.max(0, cut.left), height: side },
    { left: cut.right, top: cut.top, width: Math.max(0, width - cut.right), height: side },
  ];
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
  if (!glows || !win.ResizeObserver) return false;
  const layered = !paintsWithoutLayers(win);

  let bands = null;
  const makeBands = () => {
    const backdrop = win.getComputedStyle(doc.body);
    bands = [0, 1, 2, 3].map(() => {
      const band = doc.createElement('div');
      band.className = 'backdrop-band';
      band.setAttribute('aria-hidden', 'true');
      const copy = glows.cloneNode(true);
      for (const p of BACKGROUND) copy.style.setProperty(p, backdrop.getPropertyValue(p));
      band.append(copy);
      glows.before(band);
      return band;
    });
  };
  const update = () => {
    const rect = shownFrame(doc);
    // A page that scrolls moves the root's background with it; the bands stay put.
    const scrolls = root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth;
    if (!rect || scrolls) {
      root.classList.remove(CUT_CLASS, GLOWS_IN_ROOT_CLASS);
      return;
    }
    if (layered) {
      root.classList.add(GLOWS_IN_ROOT_CLASS);
      return;
    }
    if (!bands) makeBands();
    const [width, height] = [root.clientWidth, root.clientHeight];
    bandsAround(cutRect(rect, win.devicePixelRatio || 1), width, height).forEach((b, i) => {
      const band = bands[i];
      Object.assign(band.style, { left: `${b.left}px`, top: `${b.top}px`, width: `${b.width}px`, height: `${b.height}px` });
      // The copy spans the whole window, so each band shows its part of the same picture.
      Object.assign(band.firstChild.style, { left: `${-b.left}px`, top: `${-b.top}px`, width: `${width}px`, height: `${height}px` });
    });
    root.classList.add(CUT_CLASS);
  };
  // Observers report after layout and before paint, so the bands move in the frame that moves them.
  const observer = new win.ResizeObserver(update);
  observer.observe(root);
  watching = (frame) => observer.observe(frame);
  for (const frame of doc.querySelectorAll('.tool-frame')) watching(frame);
  return true;
}
