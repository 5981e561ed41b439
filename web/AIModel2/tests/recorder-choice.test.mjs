// Who films a quick walk-through: the engine's recorder only when a test recording came back as
// WebM bytes, else the page's own VP8 encoder; and the page's live encoding, frame by frame, in
// real time, ending on the route's end.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chooseFastEncoder, claimedWebmType, isWebmHead, recorderDeliversWebm, WEBM_RECORDER_TYPES,
} from '../src/app/capture/recorder-choice.js';
import { encodeLiveFrames, ENCODE_FAILED } from '../src/app/capture/recording.js';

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
    constructor(source, init) { this.picture = source.picture; this.timestamp = init.timestamp; this.duration = init.duration; }
    close() {}
  }
  class VideoEncoder {
    static isConfigSupported(config) { return Promise.resolve({ supported: config.codec === 'vp8', config }); }
    constructor({ output, error }) { this.output = output; this.error = error; this.state = 'unconfigured'; }
    get encodeQueueSize() { return queued(); }
    configure(config) { configs.push(config); this.state = 'configured'; }
    encode(frame, { keyFrame }) {
      if (frames.length === failAt) return this.error(new Error('encoder broke'));
      frames.push({ timestamp: frame.timestamp, keyFrame, picture: frame.picture });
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

// A clock that the frames move: each animation frame is `stepMs` later.
function liveRig({ stepMs = 10, durationMs = 1000, stopAfter = Infinity, codecs = fakeCodecs(), size = [321, 181], maxLongEdge } = {}) {
  let clock = 0;
  let n = 0;
  const poses = [];
  const source = { width: size[0], height: size[1], picture: null };
  const win = fakeWindow({ VideoEncoder: codecs.VideoEncoder, VideoFrame: codecs.VideoFrame });
  const run = encodeLiveFrames({
    source, durationMs, win, kind: 'webcodecs', maxLongEdge,
    place: (t) => poses.push(t),
    draw: () => { source.picture = poses.at(-1); },
    shouldStop: () => n > stopAfter,
    now: () => clock,
    nextFrame: async () => { n += 1; clock += stepMs; },
  });
  return { run, codecs, poses };
}

describe('the page films the live view itself', () => {
  test('frames at 30 a second at most, stamped with real time, the last one the route\'s end', async () => {
    const { run, codecs } = liveRig({ stepMs: 10, durationMs: 1000 });
    const out = await run;
    const stamps = codecs.frames.map((f) => f.timestamp);
    assert.equal(stamps[0], 0);
    assert.equal(stamps.at(-1), 1_000_000);
    assert.ok(stamps.every((s, i) => i === 0 || s > stamps[i - 1]), 'rising');
    // 30 a second, with the first and the last: never more than 32 for one second.
    assert.ok(stamps.length >= 28 && stamps.length <= 32, `${stamps.length} frames`);
    assert.ok(stamps.slice(1, -1).every((s, i) => s - stamps[i] >= 1e6 / 30 - 10_000), 'spaced a frame apart');
    // Each frame is the picture of the pose it was drawn for, and its progress matches its time.
    for (const f of codecs.frames) assert.ok(Math.abs(f.picture - f.timestamp / 1e6) < 1e-9, JSON.stringify(f));
    assert.equal(codecs.frames[0].keyFrame, true);
    assert.equal(codecs.frames[30]?.keyFrame ?? true, true);
    assert.equal(out.stoppedEarly, false);
    assert.equal(out.frames, stamps.length);
    assert.equal(out.blob.type, 'video/webm');
    assert.ok(isWebmHead(new Uint8Array(await out.blob.arrayBuffer())));
  });

  test('a slow machine gives fewer frames, not a shorter film; a busy encoder has frames left out', async () => {
    const slow = liveRig({ stepMs: 250, durationMs: 2000 });
    await slow.run;
    assert.deepEqual(slow.codecs.frames.map((f) => f.timestamp), [0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000].map((ms) => ms * 1000));

    let queue = 0;
    const busy = liveRig({ stepMs: 40, durationMs: 1000, codecs: fakeCodecs({ queued: () => queue }) });
    const stamps = () => busy.codecs.frames.map((f) => f.timestamp);
    // The encoder reports a long queue from the start: only the first and the last frame go in.
    queue = 9;
    await busy.run;
    assert.deepEqual(stamps(), [0, 1_000_000]);
    // The lens still walked the whole route meanwhile.
    assert.ok(busy.poses.length > 20);
  });

  test('stopped early: what was filmed is kept, without a jump to the end', async () => {
    const { run, codecs } = liveRig({ stepMs: 50, durationMs: 5000, stopAfter: 4 });
    const out = await run;
    assert.equal(out.stoppedEarly, true);
    assert.ok(codecs.frames.at(-1).timestamp < 1_000_000, JSON.stringify(codecs.frames.at(-1)));
  });

  test('an encoder failure is an encoding failure, not an empty recording', async () => {
    const { run } = liveRig({ codecs: fakeCodecs({ failAt: 3 }) });
    await assert.rejects(run, { message: ENCODE_FAILED });
  });

  test('the film\'s size: even sides, as VP8 wants, and no longer than the chosen resolution', async () => {
    const cases = [
      [[321, 181], undefined, [320, 180]],
      [[2100, 1350], 1334, [1334, 858]],
      [[1350, 2100], 1334, [858, 1334]],
      [[800, 600], 1334, [800, 600]],
    ];
    for (const [size, maxLongEdge, want] of cases) {
      const { run, codecs } = liveRig({ durationMs: 100, size, maxLongEdge });
      await run;
      assert.deepEqual(codecs.configs.map((c) => [c.codec, c.width, c.height, c.framerate]), [['vp8', ...want, 30]], JSON.stringify(size));
    }
  });
});
