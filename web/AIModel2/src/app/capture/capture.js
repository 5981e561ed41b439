// Frame capture: renders the scene off screen at an exact pixel size and answers with a PNG
// and the camera it was taken from. One capture runs at a time; the renderer is free again as
// soon as the PNG exists, so a slow receiver (the host saving a photo) does not hold it.
import * as THREE from 'three';
import { renderSharp, renderThroughPipeline } from './post-pipeline.js';
import { THEME } from '../scene/scene-meshes.js';
import { captureSamples, captureTiles, sampleOffset } from './capture-samples.js';
import { AFTER_CAPTURE_EVENT, BEFORE_CAPTURE_EVENT } from '../../window-events.js';

export const BUSY_MESSAGE = '渲染器正在处理其他任务，请稍后重试';
export const NO_OUTPUT_MESSAGE = '当前页面没有可用的拍照输出通道';
export const FAILED_MESSAGE = '高清渲染失败';
export const STOPPED_MESSAGE = '高清渲染已停止';
// Between the renders of a tiled capture the view gets to draw and the page to answer.
export const RENDER_PAUSE_MS = 16;
export const DEFAULT_STANDARD_SIZE = Object.freeze({ w: 1920, h: 1080 });

export const AREA_MESSAGE = '截图区域无效';

/**
 * An area capture's crop (`cropRegion`, fractions of the view) in canvas pixels, kept inside the
 * canvas; throws when it is missing or holds no whole pixel.
 */
export function areaPixels(crop, canvas) {
  const [x, y, width, height] = [crop?.x, crop?.y, crop?.width, crop?.height].map(Number);
  if (![x, y, width, height].every(Number.isFinite) || width <= 0 || height <= 0) throw new Error(AREA_MESSAGE);
  const clamp = (v) => Math.min(1, Math.max(0, v));
  const left = Math.round(clamp(x) * canvas.width);
  const top = Math.round(clamp(y) * canvas.height);
  const w = Math.round(clamp(x + width) * canvas.width) - left;
  const h = Math.round(clamp(y + height) * canvas.height) - top;
  if (w < 1 || h < 1) throw new Error(AREA_MESSAGE);
  return { x: left, y: top, w, h };
}

// Output size and render scale of a request on a canvas of the given size; viewport and area
// captures also carry the part of the canvas they are (`crop`, pixels, top-down).
export function captureSize(request, canvas) {
  const mode = request.captureMode ?? 'standard';
  if (mode === 'viewport') {
    // The view as drawn, scaled to the size asked for when there is one (the drawing buffer
    // follows the preview quality, not what the user sees).
    const w = Math.round(Number(request.standardSize?.w));
    const h = Math.round(Number(request.standardSize?.h));
    const sized = w > 0 && h > 0 && Number.isFinite(w) && Number.isFinite(h);
    return { w: sized ? w : canvas.width, h: sized ? h : canvas.height, scale: 1, crop: { x: 0, y: 0, w: canvas.width, h: canvas.height } };
  }
  if (mode === 'area') {
    const crop = areaPixels(request.cropRegion, canvas);
    return { w: crop.w, h: crop.h, scale: 1, crop };
  }
  const w = Math.round(Number(request.standardSize?.w ?? DEFAULT_STANDARD_SIZE.w));
  const h = Math.round(Number(request.standardSize?.h ?? DEFAULT_STANDARD_SIZE.h));
  if (!(w > 0 && h > 0 && Number.isFinite(w) && Number.isFinite(h))) throw new Error('Invalid high-quality render dimensions');
  const scaleIn = Number(request.renderScale);
  const scale = request.highQuality ? 1 : Number.isFinite(scaleIn) ? Math.min(1.5, Math.max(1, scaleIn)) : 1;
  return { w, h, scale, crop: null };
}

/**
 * A standard capture's crop ({x, y, width, height}, fractions of the frame) as a view offset: the
 * output is the crop's part of a virtual frame V / width × U / height. None for no crop, a crop
 * of the whole frame or one that is not a positive finite region.
 */
export function cropViewOffset(crop, V, U) {
  if (!crop) return null;
  const [x, y, width, height] = [crop.x, crop.y, crop.width, crop.height].map(Number);
  if (![x, y, width, height].every(Number.isFinite) || width <= 0 || height <= 0) return null;
  const w = Math.min(1, width);
  const h = Math.min(1, height);
  if (w >= 1 && h >= 1) return null;
  const fullWidth = V / w;
  const fullHeight = U / h;
  const left = Math.max(0, Math.min(1 - w, x));
  const top = Math.max(0, Math.min(1 - h, y));
  return { fullWidth, fullHeight, x: left * fullWidth, y: top * fullHeight, width: V, height: U };
}

// Storeys at their true heights for a capture, whatever the view's level mode; undone after.
// The shadow map is drawn again for either arrangement, or one would cast the other's shadows.
export function snapLevelsForCapture(scene, renderer = null) {
  const moved = [];
  scene.traverse((o) => {
    if (!o.userData.levelId || !Number.isFinite(o.userData.levelBase)) return;
    moved.push([o, o.position.y, o.visible]);
    o.position.y = o.userData.levelBase;
    o.visible = true;
  });
  scene.updateMatrixWorld(true);
  const changed = moved.some(([o, y, visible]) => o.position.y !== y || o.visible !== visible);
  if (changed && renderer?.shadowMap) renderer.shadowMap.needsUpdate = true;
  return () => {
    for (const [o, y, visible] of moved) {
      o.position.y = y;
      o.visible = visible;
    }
    scene.updateMatrixWorld(true);
    if (changed && renderer?.shadowMap) renderer.shadowMap.needsUpdate = true;
  };
}

// WebGL rows run bottom-up.
function pixelsToCanvas(pixels, w, h, doc) {
  const canvas = doc.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  const image = ctx.createImageData(w, h);
  const row = w * 4;
  for (let y = 0; y < h; y += 1) image.data.set(pixels.subarray((h - 1 - y) * row, (h - y) * row), y * row);
  ctx.putImageData(image, 0, 0);
  return canvas;
}

function scaledTo(source, w, h, doc) {
  if (source.width === w && source.height === h) return source;
  const canvas = doc.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(source, 0, 0, w, h);
  return canvas;
}

// The part of a drawn canvas, copied at its own pixel size.
function cropOf(source, crop, doc) {
  const canvas = doc.createElement('canvas');
  canvas.width = crop.w;
  canvas.height = crop.h;
  canvas.getContext('2d').drawImage(source, crop.x, crop.y, crop.w, crop.h, 0, 0, crop.w, crop.h);
  return canvas;
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function createFrameCapture({ doc = document, sleep = wait } = {}) {
  let running = false;
  // The running request: its id and whether it was withdrawn.
  let current = null;
  return {
    get running() {
      return running;
    },
    /** Withdraws the running capture of that request id; any other id is ignored. */
    cancel(requestId) {
      if (current && current.requestId === (requestId ?? null)) current.cancelled = true;
    },
    /**
     * `drawFrame` draws the view's frame now (viewport and area captures on the sharp path copy
     * it from the canvas); `requestFrame` asks for a frame once the editing aids are back.
     * `transparent`: the view has no background, so no capture gets one either.
     */
    async capture({ renderer, scene, camera, target, request = {}, onCapture, drawFrame, requestFrame, theme = THEME, transparent = false }) {
      if (running) throw new Error(BUSY_MESSAGE);
      if (typeof onCapture !== 'function') throw new Error(NO_OUTPUT_MESSAGE);
      running = true;
      const mine = { requestId: request.requestId ?? null, cancelled: false };
      current = mine;
      const stopIfCancelled = () => {
        if (mine.cancelled) throw new Error(STOPPED_MESSAGE);
      };
      let shot = null;
      let unsnap = null;
      // A failed render still gives the editing aids back.
      let announced = false;
      // What a render sees and the live view must not (storeys at their true heights, editing
      // aids hidden) holds only around renders: the view may draw in a tiled capture's pauses.
      const enter = () => {
        if (request.snapLevels) unsnap = snapLevelsForCapture(scene, renderer);
        doc.defaultView.dispatchEvent(new CustomEvent(BEFORE_CAPTURE_EVENT));
        announced = true;
      };
      const leave = () => {
        if (announced) doc.defaultView.dispatchEvent(new CustomEvent(AFTER_CAPTURE_EVENT));
        announced = false;
        unsnap?.();
        unsnap = null;
      };
      // A frame drawn for the copy lacks the aids; the view draws again once they are back.
      let drew = false;
      try {
        const mode = request.captureMode ?? 'standard';
        const { w, h, scale, crop } = captureSize(request, renderer.domElement);
        // Viewport and area captures render the whole view and keep their part of it.
        const V = crop ? renderer.domElement.width : Math.round(w * scale);
        const U = crop ? renderer.domElement.height : Math.round(h * scale);
        const pose = request.cameraPose;
        // A given pose is a perspective eye (walk-through photos); otherwise the photo sees
        // through the view's own kind of lens.
        const orthographic = !pose?.position && Boolean(camera.isOrthographicCamera);
        const cam = orthographic ? new THREE.OrthographicCamera() : new THREE.PerspectiveCamera(60, V / U, 0.1, 1000);
        if (pose?.position) {
          cam.position.fromArray(pose.position);
          if (pose.quaternion) cam.quaternion.fromArray(pose.quaternion);
          if (Number.isFinite(pose.fov)) cam.fov = pose.fov;
        } else {
          cam.position.copy(camera.position);
          cam.quaternion.copy(camera.quaternion);
          // The photo frames what the view shows, so it sees through the view's lens.
          if (camera.isPerspectiveCamera) cam.fov = camera.fov;
        }
        cam.near = camera.near;
        cam.far = camera.far;
        const offset = mode === 'standard' ? cropViewOffset(request.standardCropRegion, V, U) : null;
        const aspect = offset ? offset.fullWidth / offset.fullHeight : V / U;
        if (orthographic) {
          // As tall as the view's frustum at the view's zoom; as wide as the frame asks.
          const half = (camera.top - camera.bottom) / 2;
          Object.assign(cam, { top: half, bottom: -half, left: -half * aspect, right: half * aspect, zoom: camera.zoom });
        } else cam.aspect = aspect;
        if (offset) cam.setViewOffset(offset.fullWidth, offset.fullHeight, offset.x, offset.y, offset.width, offset.height);
        cam.updateProjectionMatrix();
        cam.updateMatrixWorld();
        enter();
        stopIfCancelled();
        let out = null;
        let pixels = request.sharpRender ? null
          : renderThroughPipeline({ renderer, scene, camera: cam, width: V, height: U, transparent: Boolean(request.transparent || transparent), sky: theme.sky, background: theme.background, doc });
        if (!pixels && crop) {
          if (typeof drawFrame !== 'function') throw new Error(FAILED_MESSAGE);
          // The canvas is read in the task that drew it: without a preserved drawing buffer it
          // is cleared once the frame is shown.
          drew = true;
          drawFrame();
          out = cropOf(renderer.domElement, crop, doc);
        } else if (!pixels) {
          const tiled = request.highQuality && mode === 'standard';
          const samples = tiled ? captureSamples(request) : 1;
          let renders = 0;
          pixels = await renderSharp({
            renderer, scene, camera: cam, width: V, height: U, frame: offset, samples,
            tiles: tiled ? captureTiles(V, U) : undefined,
            offsetOf: (k) => sampleOffset(k, samples),
            beforeRender: async () => {
              if (renders > 0) {
                leave();
                await sleep(RENDER_PAUSE_MS);
                // Nothing draws between here and the render: only promise jobs run until then.
                enter();
              }
              stopIfCancelled();
              renders += 1;
            },
          });
        }
        stopIfCancelled();
        leave();
        if (!out) {
          const rendered = pixelsToCanvas(pixels, V, U, doc);
          out = crop ? cropOf(rendered, crop, doc) : rendered;
        }
        out = scaledTo(out, w, h, doc);
        const blob = await new Promise((resolve, reject) => out.toBlob((b) => (b ? resolve(b) : reject(new Error(FAILED_MESSAGE))), 'image/png'));
        const cameraData = {
          requestId: request.requestId ?? null,
          position: cam.position.toArray(),
          target: pose ? null : target?.toArray?.() ?? null,
          type: orthographic ? 'orthographic' : 'perspective',
          ...(orthographic ? { zoom: cam.zoom } : {}),
          ...(scale > 1 ? { renderScale: scale } : {}),
          captureMode: mode,
          resolution: { w, h },
        };
        shot = { blob, cameraData };
      } finally {
        leave();
        if (drew) requestFrame?.();
        running = false;
        current = null;
      }
      await onCapture(shot.blob, shot.cameraData);
      return shot.cameraData;
    },
  };
}
