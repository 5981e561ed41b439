// Photo and video settings of the walk-through tab (kept in local storage), the photo's render
// options and framing, the countdown before a recording, and the route's dashed markers.
export const PHOTO_SETTINGS_KEY = 'tarvik2-roam-photo-settings';
export const VIDEO_SETTINGS_KEY = 'tarvik2-roam-video-settings';
export const ASPECTS = ['16:9', '4:3', '1:1', '3:4', '9:16'];
export const PHOTO_RESOLUTIONS = ['1080p', '2k'];
export const VIDEO_RESOLUTIONS = ['750p', '1080p'];
export const RENDER_QUALITIES = { standard: 4, auto: 12, fine: 32, ultra: 64 };
const QUALITY_LIMIT_MS = { standard: 90000, auto: 150000, fine: 240000, ultra: 360000 };
export const FAST_PHOTO_LIMIT_MS = 90000;
export const COUNTDOWN_SECONDS = 3;
export const DASH_LENGTH = 0.34;
export const MAX_DASHES = 160;

const clamp = (v, lo, hi, fallback) => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Math.min(hi, Math.max(lo, Number(v))) : fallback);
const oneOf = (v, list, fallback) => (list.includes(v) ? v : fallback);

function read(storage, key) {
  try {
    const value = JSON.parse(storage?.getItem(key) ?? 'null');
    return value && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
}

export function normalizePhotoSettings(s = {}) {
  return {
    aspect: oneOf(s.aspect, ASPECTS, '16:9'),
    resolution: s.resolution === '1080p' ? '1080p' : '2k',
    renderMode: s.renderMode === 'render' ? 'render' : 'fast',
    renderQuality: oneOf(s.renderQuality, Object.keys(RENDER_QUALITIES), 'auto'),
    previewVisible: s.previewVisible === true,
    previewScale: clamp(s.previewScale, 40, 95, 82),
  };
}

export function normalizeVideoSettings(s = {}) {
  return {
    aspect: oneOf(s.aspect, ASPECTS, '16:9'),
    resolution: s.resolution === undefined || s.resolution === '750p' ? '750p' : '1080p',
    renderMode: s.renderMode === 'render' ? 'render' : 'fast',
    previewVisible: s.previewVisible === true,
    previewScale: Math.round(clamp(s.previewScale, 40, 95, 82) / 5) * 5,
    speedMetersPerSecond: clamp(s.speedMetersPerSecond, 0.2, 3, 1),
  };
}

const pickFields = (s, fields) => Object.fromEntries(fields.map((f) => [f, s[f]]));
export const readPhotoSettings = (storage) => normalizePhotoSettings(read(storage, PHOTO_SETTINGS_KEY));
export const readVideoSettings = (storage) => normalizeVideoSettings(read(storage, VIDEO_SETTINGS_KEY));
// Only the framing choices are remembered; the render mode starts fast on every page.
export function writePhotoSettings(storage, s) {
  storage?.setItem(PHOTO_SETTINGS_KEY, JSON.stringify(pickFields(normalizePhotoSettings(s), ['aspect', 'resolution', 'previewVisible', 'previewScale'])));
}
export function writeVideoSettings(storage, s) {
  storage?.setItem(VIDEO_SETTINGS_KEY, JSON.stringify(pickFields(normalizeVideoSettings(s), ['aspect', 'resolution', 'previewVisible', 'previewScale', 'speedMetersPerSecond'])));
}

/** Samples, sharpness and time limit of a photo. */
export function photoRenderOptions({ renderMode, renderQuality }) {
  if (renderMode !== 'render') return { samples: 1, sharpRender: false, highQuality: false, timeLimitMs: FAST_PHOTO_LIMIT_MS };
  const quality = oneOf(renderQuality, Object.keys(RENDER_QUALITIES), 'auto');
  return { samples: RENDER_QUALITIES[quality], sharpRender: true, highQuality: true, timeLimitMs: QUALITY_LIMIT_MS[quality] };
}

/**
 * The photo's framing on the 3D canvas: the shown framing rectangle relative to the canvas, or a
 * centred rectangle of the aspect at the preview scale.
 */
/**
 * The photo's crop as fractions of the 3D canvas ({x, y, width, height}): the framing rectangle
 * shown over it, else the centred rectangle of the aspect at the preview scale.
 */
export function photoCropRegion({ canvas, frame = null, aspect, previewScale }) {
  if (!(canvas.width > 0 && canvas.height > 0)) return null;
  const r = frame
    ? { x: frame.left - canvas.left, y: frame.top - canvas.top, w: frame.width, h: frame.height }
    : framingRect(canvas.width, canvas.height, aspect, previewScale);
  return { x: r.x / canvas.width, y: r.y / canvas.height, width: r.w / canvas.width, height: r.h / canvas.height };
}

export function framingRect(width, height, aspect, previewScale) {
  const [r, q] = (ASPECTS.includes(aspect) ? aspect : '16:9').split(':').map(Number);
  const k = clamp(previewScale, 40, 95, 82) / 100;
  let w = width * k;
  let h = (w * q) / r;
  if (h > height * k) {
    h = height * k;
    w = (h * r) / q;
  }
  return { x: (width - w) / 2, y: (height - h) / 2, w, h };
}

/** F8 or F9 by key, code or key code; anything else is null. */
export function functionKey(event) {
  for (const [name, code] of [['F8', 119], ['F9', 120]]) {
    if (event.key === name || event.code === name || event.keyCode === code) return name;
  }
  return null;
}

export const isTypingTarget = (target) => /^(INPUT|TEXTAREA|SELECT)$/.test(target?.tagName ?? '') || Boolean(target?.isContentEditable);

/**
 * The 3-second countdown: `onTick(n)` for 3, 2, 1, then `onDone()`; `cancel()` stops it.
 * Timers are injectable so tests move the clock.
 */
export function startCountdown({ seconds = COUNTDOWN_SECONDS, onTick, onDone, timers = globalThis }) {
  let left = seconds;
  let handle = null;
  let active = true;
  const step = () => {
    if (!active) return;
    if (left <= 0) {
      active = false;
      onDone();
      return;
    }
    onTick(left);
    left -= 1;
    handle = timers.setTimeout(step, 1000);
  };
  step();
  return {
    get active() { return active; },
    cancel() {
      if (!active) return false;
      active = false;
      timers.clearTimeout(handle);
      return true;
    },
  };
}

/** Dashes along each segment of a route: [[from, to], ...], at most 160 of 0.34 m a segment. */
export function routeDashes(points) {
  const out = [];
  for (let i = 1; i < points.length; i += 1) {
    const a = points[i - 1];
    const b = points[i];
    const length = Math.hypot(b[0] - a[0], b[2] - a[2]);
    if (!(length > 0)) continue;
    // A long segment spaces its dashes wider rather than drawing more of them.
    const spacing = Math.max(2 * DASH_LENGTH, length / MAX_DASHES);
    const at = (d) => a.map((v, j) => v + ((b[j] - v) * d) / length);
    for (let n = 0; n < MAX_DASHES; n += 1) {
      const d0 = n * spacing;
      if (d0 >= length) break;
      out.push([at(d0), at(Math.min(length, d0 + DASH_LENGTH))]);
    }
  }
  return out;
}

/** Moves a route point up or down the list, or deletes it. */
export function moveRoutePoint(points, index, delta) {
  const to = index + delta;
  if (index < 0 || index >= points.length || to < 0 || to >= points.length) return points;
  const next = [...points];
  [next[index], next[to]] = [next[to], next[index]];
  return next;
}
