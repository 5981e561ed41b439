// Walk-through recordings along a route of camera points: the route's poses, output sizes, the
// page's own VP8-in-WebM encoding (rendered frames with exact timing, or a quick film at its rate
// in real time), and saving into the host's history in slices.
import { cancelTarvik2RoamVideo, finishTarvik2RoamVideo, hasTarvik2Host, startTarvik2RoamVideo, appendTarvik2RoamVideoChunk } from '../../host/bridge.js';
import { readSliceBase64, sendInSlices } from './exports.js';
import { pageEncodesVp8 } from './recorder-choice.js';

export const RENDER_FPS = 24;
export const FAST_FPS = 30;
export const EYE_HEIGHT = 1.6;
export const LOOK_AHEAD = 0.8;
export const MIN_SEGMENT = 0.0001;
export const SHORT_ROUTE = '至少需要 2 个漫游线路点';
export const ZERO_ROUTE = '漫游线路总长度必须大于 0';
export const READ_FAILED = '录像数据读取失败';
export const SAVE_FAILED = '录像失败，请降低分辨率或改用快速模式';
export const EMPTY_RENDER = '录像停止过早，没有生成可保存的视频帧';
export const ENCODE_FAILED = '录像编码失败';

const ASPECTS = { '16:9': [16, 9], '4:3': [4, 3], '1:1': [1, 1], '3:4': [3, 4], '9:16': [9, 16] };
export const VIDEO_LONG_EDGE = { '750p': 1334, '1080p': 1920 };
export const PHOTO_LONG_EDGE = { '1080p': 1920, '2k': 2560 };

export function outputSize(aspect, longEdge) {
  const [r, q] = ASPECTS[aspect] ?? ASPECTS['16:9'];
  return r >= q ? { w: longEdge, h: Math.round((longEdge * q) / r) } : { w: Math.round((longEdge * r) / q), h: longEdge };
}

export const videoSize = (aspect, resolution) => outputSize(aspect, VIDEO_LONG_EDGE[resolution] ?? VIDEO_LONG_EDGE['1080p']);
export const photoSize = (aspect, resolution) => outputSize(aspect, PHOTO_LONG_EDGE[resolution] ?? PHOTO_LONG_EDGE['2k']);

const timeStamp = (now) => now.toISOString().replace(/[:.]/g, '-');
export const videoFileName = (now = new Date()) => `漫游录像-${timeStamp(now)}.webm`;
export const photoFileName = (now = new Date()) => `漫游视角-${timeStamp(now)}.png`;

function segments(points) {
  const out = [];
  for (let i = 1; i < points.length; i += 1) {
    const a = points[i - 1];
    const b = points[i];
    const length = Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
    if (length >= MIN_SEGMENT) out.push({ a, b, length });
  }
  return out;
}

export const routeLength = (points) => segments(points).reduce((n, s) => n + s.length, 0);

export function checkRoute(points) {
  if (points.length < 2) throw new Error(SHORT_ROUTE);
  if (!(routeLength(points) > MIN_SEGMENT)) throw new Error(ZERO_ROUTE);
}

function pointAt(parts, distance) {
  let left = Math.max(0, distance);
  for (const [i, s] of parts.entries()) {
    if (left <= s.length || i === parts.length - 1) {
      const k = Math.min(1, left / s.length);
      return { point: s.a.map((v, j) => v + (s.b[j] - v) * k), direction: s.b.map((v, j) => (v - s.a[j]) / s.length) };
    }
    left -= s.length;
  }
  return null;
}

// Eye 1.6 m above the route at t of its length, looking 0.8 m further on (or straight on at the end).
export function routePose(points, t) {
  const parts = segments(points);
  const total = parts.reduce((n, s) => n + s.length, 0);
  const here = pointAt(parts, total * Math.min(1, Math.max(0, t)));
  const along = total * Math.min(1, Math.max(0, t)) + LOOK_AHEAD;
  const ahead = along <= total ? pointAt(parts, along).point : here.point.map((v, j) => v + here.direction[j] * LOOK_AHEAD);
  const lift = (p) => [p[0], p[1] + EYE_HEIGHT, p[2]];
  return { position: lift(here.point), target: lift(ahead), fov: 60 };
}

export const renderedFrameCount = (length, speed) => Math.max(1, Math.ceil(RENDER_FPS * Math.max(1, length / speed)));
export const fastDurationMs = (length, speed) => Math.max(1000, (length / speed) * 1000);

// Runs `step(i)` for each frame until done or stopped; what was done is kept.
async function eachFrame(frames, shouldStop, onProgress, step) {
  let encoded = 0;
  while (encoded < frames) {
    if (shouldStop()) return { encoded, stoppedEarly: true };
    await step(encoded);
    encoded += 1;
    onProgress(encoded, frames);
  }
  return { encoded, stoppedEarly: false };
}

/**
 * A VP8 encoder of the page's own feeding a WebM muxer: the browser's WebCodecs (`kind`
 * "webcodecs"), or a WebAssembly build of the same encoder where the web view has none ("wasm").
 * `add(canvas or RGBA pixels, timestampUs, keyFrame)` takes a frame; `finish()` answers the WebM
 * blob. `latencyMode` "realtime" asks for an encoder that keeps up with a live picture.
 */
export async function openWebmEncoder({ width, height, fps, kind = 'webcodecs', win = window, latencyMode = 'quality' }) {
  const codecs = kind === 'wasm' ? await wasmCodecs() : { VideoEncoder: win.VideoEncoder, VideoFrame: win.VideoFrame };
  if (typeof codecs?.VideoEncoder !== 'function' || typeof codecs.VideoFrame !== 'function') throw new Error(ENCODE_FAILED);
  // Asking the media layer first brings it up before the encoder needs it (WebKit's encoder
  // otherwise starts on a media back end that is not ready).
  win.document.createElement('video').canPlayType('video/webm; codecs="vp8"');
  const config = { codec: 'vp8', width, height, framerate: fps, bitrate: Math.round(width * height * fps * 0.15), latencyMode };
  const support = await codecs.VideoEncoder.isConfigSupported(config).catch(() => null);
  if (!support?.supported) throw new Error(ENCODE_FAILED);
  // The muxer comes with the first recording, not with the page.
  const { Muxer, ArrayBufferTarget } = await import('webm-muxer');
  const target = new ArrayBufferTarget();
  const muxer = new Muxer({ target, video: { codec: 'V_VP8', width, height, frameRate: fps } });
  let failure = null;
  const encoder = new codecs.VideoEncoder({
    // By its bytes: a WebAssembly encoder's chunks are not the browser's own chunk class.
    output: (chunk, meta) => {
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      muxer.addVideoChunkRaw(data, chunk.type, chunk.timestamp, meta);
    },
    error: (error) => { failure = error; },
  });
  encoder.configure(config);
  const frameUs = Math.round(1e6 / fps);
  let frames = 0;
  const close = () => { if (encoder.state !== 'closed') encoder.close(); };
  return {
    get frames() { return frames; },
    get queued() { return encoder.encodeQueueSize ?? 0; },
    // A canvas, or RGBA pixels of the encoder's size with rows top-down.
    add(source, timestampUs, keyFrame) {
      if (failure) throw failure;
      const init = { timestamp: Math.round(timestampUs), duration: frameUs };
      // The layout said outright: the WebAssembly encoder's frames cannot copy themselves without it.
      const pixels = ArrayBuffer.isView(source) ? { format: 'RGBA', codedWidth: width, codedHeight: height, layout: [{ offset: 0, stride: width * 4 }] } : null;
      const frame = new codecs.VideoFrame(source, pixels ? { ...init, ...pixels } : init);
      try {
        encoder.encode(frame, { keyFrame });
      } finally {
        frame.close();
      }
      frames += 1;
    },
    async finish() {
      try {
        await encoder.flush();
      } finally {
        close();
      }
      if (failure) throw failure;
      muxer.finalize();
      return new Blob([target.buffer], { type: 'video/webm' });
    },
    close,
  };
}

// The WebAssembly encoder loads only where a web view lacks WebCodecs.
let wasmLoad = null;
function wasmCodecs() {
  wasmLoad ??= import('./wasm-codecs.js').then((m) => m.loadWasmCodecs()).catch(() => null);
  return wasmLoad;
}

/** The encoder a page can use for its own recordings: WebCodecs when it takes VP8, else WebAssembly. */
export async function pageEncoderKind(win = window) {
  return (await pageEncodesVp8({ win })) ? 'webcodecs' : 'wasm';
}

/**
 * Rendered recording: each frame is drawn by `drawFrame(i, canvas)` (as slow as it needs) and
 * encoded with its own timestamp i / fps, so the file plays at the intended rate however long
 * the rendering took. `shouldStop()` ends it early; what was encoded is kept.
 */
export async function encodeRenderedFrames(options) {
  const { width, height, frames, drawFrame, shouldStop = () => false, onProgress = () => {}, fps = RENDER_FPS, doc = document } = options;
  const win = doc.defaultView ?? window;
  const kind = options.kind ?? await pageEncoderKind(win);
  const encoder = await openWebmEncoder({ width, height, fps, kind, win });
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const frameUs = 1e6 / fps;
  let encoded = 0;
  let stoppedEarly = false;
  // A frame that could not be rendered says why; only the encoder's own failures are encoding ones.
  let drawFailure = null;
  let blob;
  try {
    ({ encoded, stoppedEarly } = await eachFrame(frames, shouldStop, onProgress, async (i) => {
      try {
        await drawFrame(i, canvas);
      } catch (error) {
        drawFailure = error;
        throw error;
      }
      encoder.add(canvas, i * frameUs, i % fps === 0);
    }));
    if (!encoded) throw new Error(EMPTY_RENDER);
    blob = await encoder.finish();
  } catch (error) {
    if (error?.message === EMPTY_RENDER) throw error;
    throw drawFailure ?? new Error(ENCODE_FAILED);
  } finally {
    encoder.close();
  }
  return { blob, frames: encoded, stoppedEarly };
}

// While a quick film runs, the view shows the walk at most this often while the film is on time,
// and this often when it is behind: drawing the view for every frame held the film to the rate
// the window presents at, and a film that is behind still shows the user where it is.
export const FILM_PREVIEW_MS = 100;
export const FILM_PREVIEW_BEHIND_MS = 500;
// Frames the encoder may have waiting before the next is drawn, and how often it is asked again.
export const FILM_MAX_QUEUED = 2;
const QUEUE_POLL_MS = 4;

/** Frames of a quick film: one every 1 / fps s from the start, the last at or past the route's end. */
export function filmFrameCount(durationMs, fps = FAST_FPS) {
  return Math.ceil((durationMs * fps) / 1000 - 1e-9) + 1;
}

/**
 * Quick recording by the page's own encoder, every frame of the film's rate: frame k moves the
 * lens to the route's progress at k / fps s (`place(t)`) and hands `shoot()`'s RGBA pixels
 * (top-down, width × height) to the encoder stamped k / fps s; the last frame shows the route's
 * end. Frames fall due in real time and none is left out: where the machine or the encoder cannot
 * keep up, the walk goes slower than real time and the film still plays at the route's pace.
 * `show()` asks the view to draw the walk. `shouldStop()` ends it early; what was filmed is kept.
 * Answers the film and, for the record, how long the walk took (`wallMs`), how often it was shown,
 * how long the page spent drawing and handing over frames (`drawingMs`) and how long they waited for
 * the encoder (`encoderWaitMs`).
 */
export async function filmRoute({
  width, height, durationMs, place, shoot, show = () => {}, shouldStop = () => false, onProgress = () => {}, fps = FAST_FPS,
  kind = 'webcodecs', previewMs = FILM_PREVIEW_MS, behindPreviewMs = FILM_PREVIEW_BEHIND_MS, maxQueued = FILM_MAX_QUEUED,
  win = window, now = () => win.performance.now(), wait = (ms) => new Promise((resolve) => win.setTimeout(resolve, ms)),
}) {
  const encoder = await openWebmEncoder({ width, height, fps, kind, win, latencyMode: 'realtime' });
  const frames = filmFrameCount(durationMs, fps);
  const frameMs = 1000 / fps;
  let started = 0;
  let lastShown = -Infinity;
  let shown = 0;
  let encoderWaitMs = 0;
  let drawingMs = 0;
  let stoppedEarly = false;
  try {
    for (let k = 0; k < frames; k += 1) {
      if (k > 0) {
        // The page has its turn between frames either way (the stop, the progress, the view).
        await wait(Math.max(0, started + k * frameMs - now()));
        const queued = now();
        while (encoder.queued > maxQueued && !shouldStop()) await wait(QUEUE_POLL_MS);
        encoderWaitMs += now() - queued;
        if (shouldStop()) {
          stoppedEarly = true;
          break;
        }
      }
      const t = Math.min(1, (k * frameMs) / durationMs);
      place(t);
      const at = now();
      const behind = k > 0 && at - started > (k + 1) * frameMs;
      if (at - lastShown >= (behind ? behindPreviewMs : previewMs)) {
        lastShown = at;
        shown += 1;
        show();
      }
      encoder.add(shoot(), Math.round((k * 1e6) / fps), k % fps === 0);
      drawingMs += now() - at;
      // The clock starts once the first frame is in: it also sets up what every later one uses.
      if (k === 0) started = now();
      onProgress(t);
    }
    const filmed = encoder.frames;
    const wallMs = now() - started;
    const blob = await encoder.finish();
    return { blob, frames: filmed, stoppedEarly, wallMs, shown, encoderWaitMs, drawingMs };
  } catch {
    throw new Error(ENCODE_FAILED);
  } finally {
    encoder.close();
  }
}

/**
 * Saves a recording into the project's history through the host, in slices within its chunk
 * limit. Without a host, or after a failure, the recording stays downloadable (`kept`).
 */
export async function saveRecording(blob, { fileName, metadata }, {
  win = window, host = { start: startTarvik2RoamVideo, append: appendTarvik2RoamVideoChunk, finish: finishTarvik2RoamVideo, cancel: cancelTarvik2RoamVideo },
  readBase64 = (slice) => readSliceBase64(slice, READ_FAILED), randomUUID = () => win.crypto.randomUUID(),
} = {}) {
  if (!hasTarvik2Host(win)) return { saved: false, kept: blob };
  const sessionId = randomUUID();
  const options = { win };
  let started = false;
  try {
    await host.start({ sessionId, fileName, mime: blob.type || 'video/webm' }, options);
    started = true;
    await sendInSlices(blob, (chunkBase64) => host.append({ sessionId, chunkBase64 }, options), { readBase64 });
    const row = await host.finish({ sessionId, metadata }, options);
    return { saved: true, row };
  } catch (error) {
    if (started) await host.cancel(sessionId, options).catch(() => {});
    return { saved: false, kept: blob, error: new Error(error?.message || SAVE_FAILED) };
  }
}
