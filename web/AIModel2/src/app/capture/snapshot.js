// Snapshot mode: the frame, view or dragged area a snapshot takes, the capture request it sends
// (without a request id: the page hands such a capture to the user) and where the picture goes.
import { hasTarvik2Host, saveTarvik2Capture } from '../../host/bridge.js';
import { downloadBlob } from './exports.js';
import { framingRect } from '../roam/roam-settings.js';

export const SNAPSHOT_MODES = ['standard', 'viewport', 'area'];
export const STANDARD_SIZE = Object.freeze({ w: 1920, h: 1080 });
// The standard frame leaves a margin of the view around it, so it reads as a frame.
export const STANDARD_FRAME_SCALE = 90;
export const MAX_VIEWPORT_RATIO = 1.5;
export const MIN_AREA_PX = 4;

export const SNAPSHOT_TAKING = '正在拍摄快照...';
export const SNAPSHOT_SAVE_FAILED = '快照保存失败';
export const SNAPSHOT_READ_FAILED = '截图数据读取失败';
export const snapshotSaved = (count) => (Number.isFinite(count) ? `快照已保存到生成历史（${count} 张）` : '快照已保存到生成历史');
export const snapshotDownloaded = (fileName) => `快照已下载：${fileName}`;

/** The centred 16:9 frame of a standard snapshot on a view of that size (CSS pixels). */
export const standardFrame = (width, height) => framingRect(width, height, '16:9', STANDARD_FRAME_SCALE);

/** A viewport snapshot's size: the view at the display's pixel ratio, at most 1.5. */
export function viewportSize(width, height, devicePixelRatio = 1) {
  const dpr = Number(devicePixelRatio);
  const r = Math.min(dpr > 0 ? dpr : 1, MAX_VIEWPORT_RATIO);
  return { w: Math.max(1, Math.round(width * r)), h: Math.max(1, Math.round(height * r)) };
}

const clampTo = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/** The rectangle between two points, kept inside the view; null below 4 px either way. */
export function areaFromDrag(from, to, view) {
  const [x0, x1] = [clampTo(from.x, 0, view.width), clampTo(to.x, 0, view.width)].sort((a, b) => a - b);
  const [y0, y1] = [clampTo(from.y, 0, view.height), clampTo(to.y, 0, view.height)].sort((a, b) => a - b);
  if (x1 - x0 < MIN_AREA_PX || y1 - y0 < MIN_AREA_PX) return null;
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

const CORNERS = { nw: [0, 0], ne: [1, 0], sw: [0, 1], se: [1, 1] };
export const AREA_HANDLES = Object.keys(CORNERS);

/**
 * The area with one corner ("nw", "ne", "sw", "se") moved to a point: the opposite corner stays,
 * the corner may cross over it, and the area keeps at least 4 px each way inside the view.
 */
export function resizeArea(area, corner, point, view) {
  const [cx, cy] = CORNERS[corner] ?? CORNERS.se;
  const fixed = { x: cx ? area.x : area.x + area.w, y: cy ? area.y : area.y + area.h };
  const px = clampTo(point.x, 0, view.width);
  const py = clampTo(point.y, 0, view.height);
  // Short of the minimum the moving side stops at it, on the side the pointer is.
  const side = (p, f, max) => {
    const towards = p >= f ? 1 : -1;
    const far = Math.abs(p - f) >= MIN_AREA_PX ? p : f + towards * MIN_AREA_PX;
    return far > max || far < 0 ? f - towards * MIN_AREA_PX : far;
  };
  const x = side(px, fixed.x, view.width);
  const y = side(py, fixed.y, view.height);
  return { x: Math.min(x, fixed.x), y: Math.min(y, fixed.y), w: Math.abs(x - fixed.x), h: Math.abs(y - fixed.y) };
}

const fractions = (r, view) => ({ x: r.x / view.width, y: r.y / view.height, width: r.w / view.width, height: r.h / view.height });

/**
 * The capture request of a snapshot on a view of that size (CSS pixels): the standard frame's part
 * of the view at 1920 × 1080, the view at its snapshot size, or the area as fractions of the view.
 * Null when the view has no size or an area snapshot has no area.
 */
export function snapshotRequest({ mode, view, devicePixelRatio = 1, area = null }) {
  if (!(view?.width > 0 && view?.height > 0)) return null;
  const base = { projectId: 'local-editor', renderScale: 1, sharpRender: false, highQuality: false, transparent: false };
  if (mode === 'viewport') return { ...base, captureMode: 'viewport', standardSize: viewportSize(view.width, view.height, devicePixelRatio) };
  if (mode === 'area') return area ? { ...base, captureMode: 'area', cropRegion: fractions(area, view) } : null;
  return { ...base, captureMode: 'standard', standardSize: { ...STANDARD_SIZE }, standardCropRegion: fractions(standardFrame(view.width, view.height), view) };
}

const timeStamp = (now) => now.toISOString().replace(/[:.]/g, '-');
export const snapshotFileName = (now = new Date()) => `3D截图-${timeStamp(now)}.png`;

const blobToDataUrl = (blob) => new Promise((resolve, reject) => {
  const reader = new FileReader();
  reader.onload = () => resolve(reader.result);
  reader.onerror = () => reject(reader.error);
  reader.readAsDataURL(blob);
});

/**
 * Hands a snapshot to the user: into the project's generation history through the host, as the
 * walk-through photos go, or as a PNG download without one. Answers {ok, message, fileName}.
 */
export async function deliverSnapshot(blob, cameraData, {
  hasHost = () => hasTarvik2Host(), save = saveTarvik2Capture, download = downloadBlob, toDataUrl = blobToDataUrl, now = new Date(),
} = {}) {
  const fileName = snapshotFileName(now);
  if (!hasHost()) {
    download(blob, fileName);
    return { ok: true, fileName, message: snapshotDownloaded(fileName) };
  }
  try {
    let dataUrl;
    try {
      dataUrl = await toDataUrl(blob);
    } catch {
      throw new Error(SNAPSHOT_READ_FAILED);
    }
    const saved = await save({ dataUrl, fileName, cameraData });
    return { ok: true, fileName, message: snapshotSaved(saved?.count) };
  } catch (error) {
    return { ok: false, fileName, message: error?.message || SNAPSHOT_SAVE_FAILED };
  }
}
