// Which encoder films a quick walk-through. A web view's MediaRecorder is trusted only when a short
// test recording comes back as WebM bytes: WebKitGTK on GStreamer older than 1.24.9 refuses every
// WebM type and its MP4 recorder needs an element GStreamer 1.22 lacks ("autovideoflip"), so it
// hands back nothing at all. Where the recorder cannot make WebM the page encodes itself.

export const WEBM_RECORDER_TYPES = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm'];
// The test recording: a few frames of a small canvas; a recorder that has said nothing by then
// is taken as one that cannot record.
export const PROBE_FRAMES = 6;
export const PROBE_LIMIT_MS = 4000;

/** True when the bytes begin with the EBML magic that every WebM (Matroska) file begins with. */
export function isWebmHead(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x1a && bytes[1] === 0x45 && bytes[2] === 0xdf && bytes[3] === 0xa3;
}

export async function isWebmBlob(blob) {
  if (!blob || blob.size < 4) return false;
  return isWebmHead(new Uint8Array(await blob.slice(0, 4).arrayBuffer()));
}

/** The first WebM type the recorder says it takes, or null (no recorder, or none taken). */
export function claimedWebmType(Recorder) {
  if (typeof Recorder !== 'function' || typeof Recorder.isTypeSupported !== 'function') return null;
  return WEBM_RECORDER_TYPES.find((t) => {
    try {
      return Recorder.isTypeSupported(t);
    } catch {
      return false;
    }
  }) ?? null;
}

/**
 * Records a few frames of a small canvas with `type` and answers whether WebM bytes came out.
 * Never throws: any failure, or silence past the limit, is a no.
 */
export async function recorderDeliversWebm(type, { win = window, Recorder = win.MediaRecorder, limitMs = PROBE_LIMIT_MS } = {}) {
  const doc = win.document;
  const canvas = doc.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext('2d');
  let stream;
  let timer;
  try {
    if (!ctx || typeof canvas.captureStream !== 'function') return false;
    const paint = (n) => {
      ctx.fillStyle = `hsl(${(n * 47) % 360}, 70%, 50%)`;
      ctx.fillRect(0, 0, 64, 64);
    };
    paint(0);
    stream = canvas.captureStream(30);
    const recorder = new Recorder(stream, { mimeType: type });
    const parts = [];
    recorder.ondataavailable = (event) => { if (event.data?.size) parts.push(event.data); };
    const stopped = new Promise((resolve) => {
      recorder.onstop = () => resolve(true);
      recorder.onerror = () => resolve(false);
    });
    const silent = new Promise((resolve) => { timer = win.setTimeout(() => resolve(false), limitMs); });
    recorder.start();
    const frames = (async () => {
      for (let n = 1; n <= PROBE_FRAMES; n += 1) {
        await new Promise((resolve) => win.requestAnimationFrame(resolve));
        paint(n);
      }
      if (recorder.state !== 'inactive') recorder.stop();
      return stopped;
    })();
    if (!(await Promise.race([frames, silent]))) return false;
    return await isWebmBlob(new Blob(parts));
  } catch {
    return false;
  } finally {
    win.clearTimeout(timer);
    stream?.getTracks().forEach((t) => t.stop());
  }
}

/** True when the page's own WebCodecs can encode VP8 at this size. */
export async function pageEncodesVp8({ win = window, width = 640, height = 360, fps = 30 } = {}) {
  if (typeof win.VideoEncoder !== 'function' || typeof win.VideoFrame !== 'function') return false;
  // Asking the media layer first brings it up before the encoder needs it (WebKit's encoder
  // otherwise starts on a media back end that is not ready).
  win.document.createElement('video').canPlayType('video/webm; codecs="vp8"');
  const support = await win.VideoEncoder.isConfigSupported({ codec: 'vp8', width, height, framerate: fps, bitrate: 1_000_000 }).catch(() => null);
  return Boolean(support?.supported);
}

/**
 * How a quick recording is made here: {kind: 'recorder', type} when the engine's recorder truly
 * delivers WebM, else {kind: 'webcodecs'} when the page's VideoEncoder takes VP8, else
 * {kind: 'wasm'} (a WebAssembly VP8 encoder of the page's own).
 */
export async function chooseFastEncoder({ win = window, Recorder = win.MediaRecorder, deliversWebm = recorderDeliversWebm, encodesVp8 = pageEncodesVp8 } = {}) {
  const type = claimedWebmType(Recorder);
  if (type && await deliversWebm(type, { win, Recorder })) return { kind: 'recorder', type };
  if (await encodesVp8({ win })) return { kind: 'webcodecs' };
  return { kind: 'wasm' };
}

// Found out once per page: the engine does not change under it.
let chosen = null;
export function fastEncoderChoice(options) {
  chosen ??= chooseFastEncoder(options);
  return chosen;
}

/** Tests only: forget the choice, or fix it. */
export function setFastEncoderChoiceForTests(value) {
  chosen = value === undefined ? null : Promise.resolve(value);
}
