// Walk-through recordings along a route of camera points: the route's poses, output sizes,
// the rendered recording with exact frame timing, and saving into the host's history in slices.
import { cancelTarvik2RoamVideo, finishTarvik2RoamVideo, hasTarvik2Host, startTarvik2RoamVideo, appendTarvik2RoamVideoChunk } from '../../host/bridge.js';
import { readSliceBase64, sendInSlices } from './exports.js';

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
 * Rendered recording: each frame is drawn by `drawFrame(i, canvas)` (as slow as it needs) and
 * encoded with its own timestamp i / fps, so the file plays at the intended rate however long
 * the rendering took. `shouldStop()` ends it early; what was encoded is kept.
 */
export async function encodeRenderedFrames(options) {
  if (typeof VideoEncoder !== 'function') return recordRenderedFrames(options);
  const { width, height, frames, drawFrame, shouldStop = () => false, onProgress = () => {}, fps = RENDER_FPS, doc = document } = options;
  // Asking the media layer first brings it up before the encoder needs it (WebKit's encoder
  // otherwise starts on a media back end that is not ready).
  doc.createElement('video').canPlayType('video/webm; codecs="vp8"');
  const config = { codec: 'vp8', width, height, framerate: fps, bitrate: Math.round(width * height * fps * 0.15) };
  const support = await VideoEncoder.isConfigSupported(config).catch(() => null);
  if (!support?.supported) return recordRenderedFrames(options);
  // The muxer comes with the first recording, not with the page.
  const { Muxer, ArrayBufferTarget } = await import('webm-muxer');
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const target = new ArrayBufferTarget();
  const muxer = new Muxer({ target, video: { codec: 'V_VP8', width, height, frameRate: fps } });
  let failure = null;
  const encoder = new VideoEncoder({
    output: (chunk, meta) => muxer.addVideoChunk(chunk, meta),
    error: (error) => { failure = error; },
  });
  encoder.configure(config);
  const frameUs = 1e6 / fps;
  let encoded = 0;
  let stoppedEarly = false;
  // A frame that could not be rendered says why; only the encoder's own failures are encoding ones.
  let drawFailure = null;
  try {
    ({ encoded, stoppedEarly } = await eachFrame(frames, shouldStop, onProgress, async (i) => {
      try {
        await drawFrame(i, canvas);
      } catch (error) {
        drawFailure = error;
        throw error;
      }
      const frame = new VideoFrame(canvas, { timestamp: Math.round(i * frameUs), duration: Math.round(frameUs) });
      encoder.encode(frame, { keyFrame: i % fps === 0 });
      frame.close();
      if (failure) throw failure;
    }));
    await encoder.flush();
  } catch {
    throw drawFailure ?? new Error(ENCODE_FAILED);
  } finally {
    if (encoder.state !== 'closed') encoder.close();
  }
  if (failure) throw new Error(ENCODE_FAILED);
  if (!encoded) throw new Error(EMPTY_RENDER);
  muxer.finalize();
  return { blob: new Blob([target.buffer], { type: 'video/webm' }), frames: encoded, stoppedEarly };
}

// Without an encoder of our own: the recorder runs only for one frame's time after each frame is
// drawn and is paused while the next one renders, so the paused time is not in the file.
async function recordRenderedFrames({ width, height, frames, drawFrame, shouldStop = () => false, onProgress = () => {}, fps = RENDER_FPS, doc = document }) {
  if (typeof MediaRecorder !== 'function') throw new Error(ENCODE_FAILED);
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.getContext('2d');
  const stream = canvas.captureStream(0);
  const [track] = stream.getVideoTracks();
  const type = ['video/webm;codecs=vp8', 'video/webm', 'video/mp4'].find((t) => MediaRecorder.isTypeSupported(t)) ?? '';
  const recorder = new MediaRecorder(stream, type ? { mimeType: type } : {});
  const parts = [];
  recorder.ondataavailable = (event) => { if (event.data.size) parts.push(event.data); };
  const stopped = new Promise((resolve) => { recorder.onstop = resolve; });
  const wait = (ms) => new Promise((resolve) => doc.defaultView.setTimeout(resolve, ms));
  let encoded = 0;
  let stoppedEarly = false;
  try {
    ({ encoded, stoppedEarly } = await eachFrame(frames, shouldStop, onProgress, async (i) => {
      await drawFrame(i, canvas);
      if (recorder.state === 'inactive') recorder.start();
      else recorder.resume();
      track.requestFrame?.();
      await wait(1000 / fps);
      recorder.pause();
    }));
  } finally {
    if (recorder.state !== 'inactive') recorder.stop();
    await stopped;
    track.stop();
  }
  const blob = new Blob(parts, { type: recorder.mimeType || 'video/webm' });
  if (!encoded || !blob.size) throw new Error(EMPTY_RENDER);
  return { blob, frames: encoded, stoppedEarly };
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
