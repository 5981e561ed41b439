// Who films a quick walk-through: the engine's recorder only when a test recording came back as
// WebM bytes, else the page's own VP8 encoder; and the page's own film, every frame of its rate
// on the frame grid, in real time where the machine keeps up, ending on the route's end.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chooseFastEncoder, claimedWebmType, isWebmHead, recorderDeliversWebm, WEBM_RECORDER_TYPES,
} from '../src/app/capture/recorder-choice.js';
import { filmFrameCount, filmRoute, ENCODE_FAILED, FILM_PREVIEW_BEHIND_MS, FILM_PREVIEW_MS } from '../src/app/capture/recording.js';

const EBML = [0x1a, 0x45, 0xdf, 0xa3];
const MP4 = [0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70];

// A canvas whose "picture" is what was last drawn into it.
function fakeCanvas(width = 64, height = 64) {
  const canvas = {
    width, height, picture: null,
    getContext: () => ({ fillRect() {}, drawImage: (source) => { canvas.picture = source.picture; } }),
    captureStream: () => ({ getTracks: () => [{ stop() {} }] }),
  };
  return canvas;
}

// A window of fakes: frames come at once, timers are real (the limit case needs one).
function fakeWindow(extra = {}) {
  return {
    document: { createElement: (tag) => (tag === 'video' ? { canPlayType: () => '' } : fakeCanvas()) },
    requestAnimationFrame: (f) => setImmediate(f),
    setTimeout: (f, ms) => setTimeout(f, ms),
    clearTimeout: (t) => clearTimeout(t),
    ...extra,
  };
}

// A recorder class that takes `types`, and on stop hands over `bytes` (nothing when null); `mode`
// "silent" never stops, "error" reports an error, "throws" refuses to be made.
function fakeRecorder({ types = WEBM_RECORDER_TYPES, bytes = EBML, mode = 'ok' } = {}) {
  return class {
    static made = [];
    static isTypeSupported(t) { return types.includes(t); }
    constructor(stream, options) {
      if (mode === 'throws') throw new Error('NotSupportedError');
      this.options = options;
      this.state = 'inactive';
      this.constructor.made.push(this);
    }
    start() { this.state = 'recording'; }
    stop() {
      this.state = 'inactive';
      if (mode === 'silent') return;
      setImmediate(() => {
        if (mode === 'error') return this.onerror?.(new Error('encoder'));
        if (bytes) this.ondataavailable?.({ data: new Blob([new Uint8Array([...bytes, 1, 2, 3])]) });
        this.onstop?.();
      });
    }
  };
}

describe('the recorder is trusted by its bytes', () => {
  test('the WebM magic and nothing else', () => {
    const cases = [[EBML, true], [[...EBML, 0x9f], true], [MP4, false], [[0x1a, 0x45, 0xdf], false], [[], false]];
    for (const [bytes, want] of cases) assert.equal(isWebmHead(Uint8Array.from(bytes)), want, JSON.stringify(bytes));
  });

  test('the first WebM type the recorder claims, or none', () => {
    const cases = [
      [undefined, null],
      [fakeRecorder({ types: [] }), null],
      // WebKitGTK on GStreamer 1.22: only MP4 is claimed.
      [fakeRecorder({ types: ['video/mp4'] }), null],
      [fakeRecorder({ types: ['video/webm;codecs=vp8', 'video/webm'] }), 'video/webm;codecs=vp8'],
      [fakeRecorder(), 'video/webm;codecs=vp9'],
      [class { static isTypeSupported() { throw new Error('no'); } }, null],
    ];
    for (const [Recorder, want] of cases) assert.equal(claimedWebmType(Recorder), want);
  });

  test('a test recording counts only when WebM bytes came out', async () => {
    const cases = [
      ['WebM bytes', fakeRecorder(), true],
      ['MP4 bytes', fakeRecorder({ bytes: MP4 }), false],
      ['no bytes at all', fakeRecorder({ bytes: null }), false],
      ['never stops', fakeRecorder({ mode: 'silent' }), false],
      ['an encoder error', fakeRecorder({ mode: 'error' }), false],
      ['refused type', fakeRecorder({ mode: 'throws' }), false],
    ];
    for (const [name, Recorder, want] of cases) {
      // Only the silent one waits out its (short) limit.
      const limitMs = name === 'never stops' ? 50 : 60_000;
      const answer = await recorderDeliversWebm('video/webm;codecs=vp8', { win: fakeWindow(), Recorder, limitMs });
      assert.equal(answer, want, name);
    }
    const Recorder = fakeRecorder();
    await recorderDeliversWebm('video/webm;codecs=vp8', { win: fakeWindow(), Recorder });
    assert.equal(Recorder.made[0].options.mimeType, 'video/webm;codecs=vp8');
  });

  test('recorder, else the page\'s WebCodecs, else WebAssembly', async () => {
    const cases = [
      ['a recorder that delivers', fakeRecorder(), true, true, { kind: 'recorder', type: 'video/webm;codecs=vp9' }],
      ['a recorder that delivers, no WebCodecs', fakeRecorder(), true, false, { kind: 'recorder', type: 'video/webm;codecs=vp9' }],
      ['claims WebM, delivers nothing', fakeRecorder(), false, true, { kind: 'webcodecs' }],
      ['claims no WebM (the desktop web view)', fakeRecorder({ types: ['video/mp4'] }), true, true, { kind: 'webcodecs' }],
      ['no recorder', undefined, true, true, { kind: 'webcodecs' }],
      ['nothing but WebAssembly', fakeRecorder({ types: [] }), false, false, { kind: 'wasm' }],
    ];
    for (const [name, Recorder, delivers, vp8, want] of cases) {
      const probed = [];
      const choice = await chooseFastEncoder({
        win: fakeWindow(), Recorder,
        deliversWebm: async (type) => { probed.push(type); return delivers; },
        encodesVp8: async () => vp8,
      });
      assert.deepEqual(choice, want, name);
      // A recorder that claims no WebM is not asked to record at all.
      assert.equal(probed.length, claimedWebmType(Recorder) ? 1 : 0, name);
    }
  });
});

// WebCodecs stand-ins: the encoder hands each frame on as a chunk of a few bytes; `queued` is
// what it reports as still waiting.
function fakeCodecs({ queued = () => 0, failAt = -1 } = {}) {
  const frames = [];
  const configs = [];
  class VideoFrame {
    constructor(source, init) { Object.assign(this, init, { picture: source.picture }); }
    close() {}
  }
  class VideoEncoder {
    static isConfigSupported(config) { return Promise.resolve({ supported: config.codec === 'vp8', config }); }
    constructor({ output, error }) { this.output = output; this.error = error; this.state = 'unconfigured'; }
    get encodeQueueSize() { return queued(); }
    configure(config) { configs.push(config); this.state = 'configured'; }
    encode(frame, { keyFrame }) {
      if (frames.length === failAt) return this.error(new Error('encoder broke'));
      frames.push({ timestamp: frame.timestamp, keyFrame, picture: frame.picture, format: frame.format, codedWidth: frame.codedWidth, codedHeight: frame.codedHeight });
      const bytes = Uint8Array.from([0x9d, 0x01, 0x2a, frames.length]);
      this.output({
        type: keyFrame ? 'key' : 'delta', timestamp: frame.timestamp, duration: frame.duration, byteLength: bytes.length,
        copyTo: (to) => to.set(bytes),
      }, frames.length === 1 ? { decoderConfig: { codec: 'vp8' } } : undefined);
    }
    flush() { return Promise.resolve(); }
    close() { this.state = 'closed'; }
  }
  return { VideoEncoder, VideoFrame, frames, configs };
}

// A film on a clock of its own: time passes only by the film's waits and by `costMs` a frame
// (what drawing and reading it back takes); `stopAfter` frames in, the user stops.
function filmRig({ durationMs = 1000, costMs = 0, stopAfter = Infinity, codecs = fakeCodecs(), size = [1334, 750] } = {}) {
  let clock = 0;
  let filmed = 0;
  const poses = [];
  const shown = [];
  const waits = [];
  const win = fakeWindow({ VideoEncoder: codecs.VideoEncoder, VideoFrame: codecs.VideoFrame });
  const run = filmRoute({
    width: size[0], height: size[1], durationMs, win, kind: 'webcodecs',
    place: (t) => poses.push(t),
    show: () => shown.push(clock),
    shoot: () => {
      clock += costMs;
      filmed += 1;
      // The picture is the pose it was drawn for.
      return Object.assign(new Uint8Array(4), { picture: poses.at(-1) });
    },
    shouldStop: () => filmed >= stopAfter,
    now: () => clock,
    wait: async (ms) => {
      waits.push(ms);
      clock += ms;
    },
  });
  return { run, codecs, poses, shown, waits, clock: () => clock };
}

describe('the page films the route itself, every frame of its rate', () => {
  test('frames on the 1 / 30 s grid from the start to the route\'s end, each the picture of its time', async () => {
    const { run, codecs, waits } = filmRig({ durationMs: 1000 });
    const out = await run;
    const stamps = codecs.frames.map((f) => f.timestamp);
    assert.equal(stamps.length, 31);
    assert.deepEqual(stamps, Array.from({ length: 31 }, (_, k) => Math.round((k * 1e6) / 30)));
    assert.equal(stamps.at(-1), 1_000_000);
    codecs.frames.forEach((f, k) => assert.ok(Math.abs(f.picture - k / 30) < 1e-9, JSON.stringify(f)));
    // RGBA pixels of the film's size, keyed once a second, by an encoder asked to keep up live.
    assert.deepEqual(codecs.frames.map((f) => f.keyFrame).flatMap((key, k) => (key ? [k] : [])), [0, 30]);
    assert.deepEqual([codecs.frames[0].format, codecs.frames[0].codedWidth, codecs.frames[0].codedHeight], ['RGBA', 1334, 750]);
    assert.deepEqual(codecs.configs.map((c) => [c.codec, c.width, c.height, c.framerate, c.latencyMode]), [['vp8', 1334, 750, 30, 'realtime']]);
    // In real time: a frame never comes before its time.
    assert.ok(Math.abs(out.wallMs - 1000) < 1e-6, String(out.wallMs));
    assert.ok(waits.every((ms) => ms >= 0));
    assert.equal(out.stoppedEarly, false);
    assert.equal(out.frames, 31);
    assert.equal(out.blob.type, 'video/webm');
    assert.ok(isWebmHead(new Uint8Array(await out.blob.arrayBuffer())));
  });

  test('how many frames a route takes', () => {
    const cases = [[1000, 31], [1010, 32], [4000, 121], [5654.9, 171], [5666.6, 171], [5666.7, 172]];
    for (const [ms, want] of cases) assert.equal(filmFrameCount(ms), want, String(ms));
  });

  test('a slow machine or a busy encoder slows the walk, never the film: no frame is left out', async () => {
    // Each frame costs 100 ms, three times its share.
    const slow = filmRig({ durationMs: 1000, costMs: 100 });
    const out = await slow.run;
    assert.equal(out.frames, 31);
    assert.deepEqual(slow.codecs.frames.map((f) => f.timestamp), Array.from({ length: 31 }, (_, k) => Math.round((k * 1e6) / 30)));
    assert.ok(out.wallMs >= 3000, `${out.wallMs} ms`);
    // Behind its time the view is drawn less often, but still now and then.
    assert.ok(slow.shown.length >= 5 && slow.shown.length <= 8, JSON.stringify(slow.shown));
    assert.ok(slow.shown.slice(2).every((at, i) => at - slow.shown[i + 1] >= FILM_PREVIEW_BEHIND_MS), JSON.stringify(slow.shown));

    // The encoder has a long queue for a while: the next frame waits for it.
    let polls = 0;
    const busy = filmRig({ durationMs: 1000, codecs: fakeCodecs({ queued: () => (polls++ < 40 ? 5 : 0) }) });
    const late = await busy.run;
    assert.equal(late.frames, 31);
    assert.ok(late.wallMs > 1000, `${late.wallMs} ms`);
    assert.equal(late.encoderWaitMs, 40 * 4);
    assert.equal(out.drawingMs, 31 * 100);
  });

  test('the view is shown at most every 100 ms while the film is on time', async () => {
    const { run, shown } = filmRig({ durationMs: 2000 });
    await run;
    assert.ok(shown.length >= 15 && shown.length <= 21, `${shown.length} times`);
    assert.ok(shown.slice(1).every((at, i) => at - shown[i] >= FILM_PREVIEW_MS), JSON.stringify(shown));
  });

  test('stopped early: what was filmed is kept, without a jump to the end', async () => {
    const { run, codecs } = filmRig({ durationMs: 5000, stopAfter: 4 });
    const out = await run;
    assert.equal(out.stoppedEarly, true);
    assert.equal(out.frames, 4);
    assert.equal(codecs.frames.at(-1).timestamp, 100_000);
  });

  test('an encoder failure is an encoding failure, not an empty recording', async () => {
    const { run } = filmRig({ codecs: fakeCodecs({ failAt: 3 }) });
    await assert.rejects(run, { message: ENCODE_FAILED });
  });

  test('the film\'s size is the one asked for, odd sides too', async () => {
    for (const size of [[1334, 1001], [1001, 1334], [1920, 1080]]) {
      const { run, codecs } = filmRig({ durationMs: 100, size });
      await run;
      assert.deepEqual(codecs.configs.map((c) => [c.width, c.height]), [size]);
      assert.deepEqual([codecs.frames[0].codedWidth, codecs.frames[0].codedHeight], size);
    }
  });
});
