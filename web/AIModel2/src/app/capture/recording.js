// Walk-through recordings along a route of camera points: the route's poses, output sizes, the
// page's own VP8-in-WebM encoding (rendered frames with exact timing, or the live view in real
// time), and saving into the host's history in slices.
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
 * `add(canvas, timestampUs, keyFrame)` takes a frame; `finish()` answers the WebM blob.
 */
export async function openWebmEncoder({ width, height, fps, kind = 'webcodecs', win = window }) {
  const codecs = kind === 'wasm' ? await wasmCodecs() : { VideoEncoder: win.VideoEncoder, VideoFrame: win.VideoFrame };
  if (typeof codecs?.VideoEncoder !== 'function' || typeof codecs.VideoFrame !== 'function') throw new Error(ENCODE_FAILED);
  // Asking the media layer first brings it up before the encoder needs it (WebKit's encoder
  // otherwise starts on a media back end that is not ready).
  win.document.createElement('video').canPlayType('video/webm; codecs="vp8"');
  const config = { codec: 'vp8', width, height, framerate: fps, bitrate: Math.round(width * height * fps * 0.15) };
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
    add(canvas, timestampUs, keyFrame) {
      if (failure) throw failure;
      const frame = new codecs.VideoFrame(canvas, { timestamp: Math.round(timestampUs), duration: frameUs });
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

/**
 * Quick recording by the page's own encoder: `place(t)` moves the lens to progress t (0 to 1) and
 * `draw()` paints the live `source` canvas now; the picture is copied at `fps` at most, each frame
 * stamped with the real time since the start, so the file lasts as long as the walk did; at most
 * `maxLongEdge` pixels on its longer side. A frame
 * is left out while the encoder still has several waiting, rather than falling behind. The last
 * frame is the route's end at `durationMs`.
 */
export async function encodeLiveFrames({
  source, durationMs, place, draw, shouldStop = () => false, onProgress = () => {}, fps = FAST_FPS, kind = 'webcodecs', maxLongEdge = Infinity,
  win = window, now = () => win.performance.now(), nextFrame = () => new Promise((resolve) => win.requestAnimationFrame(resolve)),
}) {
  // No larger than the chosen resolution (a software encoder would drop most frames of a large
  // view), and even sides for VP8.
  const k = Math.min(1, maxLongEdge / Math.max(source.width, source.height));
  const even = (n) => Math.max(2, Math.round(n * k) - (Math.round(n * k) % 2));
  const width = even(source.width);
  const height = even(source.height);
  const encoder = await openWebmEncoder({ width, height, fps, kind, win });
  const copy = win.document.createElement('canvas');
  copy.width = width;
  copy.height = height;
  const ctx = copy.getContext('2d');
  const frameUs = 1e6 / fps;
  let last = -1;
  // The picture is taken in the same task as it is drawn: a WebGL canvas keeps it no longer.
  const shoot = (t, timestampUs) => {
    place(t);
    draw();
    ctx.drawImage(source, 0, 0, width, height);
    encoder.add(copy, timestampUs, encoder.frames % fps === 0);
    last = timestampUs;
  };
  let stoppedEarly = false;
  try {
    shoot(0, 0);
    const started = now();
    let due = frameUs;
    for (;;) {
      await nextFrame();
      const elapsed = now() - started;
      stoppedEarly = shouldStop();
      if (stoppedEarly || elapsed >= durationMs) break;
      const t = elapsed / durationMs;
      const us = Math.round(elapsed * 1000);
      if (us >= due && encoder.queued <= 4) {
        shoot(t, us);
        due = (Math.floor(us / frameUs) + 1) * frameUs;
      } else {
        place(t);
        draw();
      }
      onProgress(t);
    }
    if (!stoppedEarly) shoot(1, Math.max(last + 1000, Math.round(durationMs * 1000)));
    const frames = encoder.frames;
    const blob = await encoder.finish();
    return { blob, frames, stoppedEarly };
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
