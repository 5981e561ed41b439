// Who films a quick walk-through in the built editor: a recorder like the desktop web view's
// (WebM refused, MP4 claimed, nothing delivered) is never used and the page encodes a WebM of the
// walk's length itself, every frame of its 30 a second at the film's size (with WebCodecs or in
// WebAssembly); a recorder that claims WebM but delivers none is tried once per page;
// one that delivers WebM records. The saved films are read by ffprobe. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BridgeStub, useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab } from './editor-page.mjs';

const rig = useBrowserRig();
const FFPROBE = (() => {
  try {
    execFileSync('ffprobe', ['-version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();
// The bytes a recorder stand-in that "delivers" hands over: a WebM head and a mark.
const STAND_IN_WEBM = [0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01];

// Recorders of three kinds, counted in `__recorders`: "webkit" claims only MP4 and delivers
// nothing, as WebKitGTK on GStreamer 1.22 does; "silent" claims WebM and delivers nothing;
// "webm" claims WebM and delivers the stand-in's bytes.
function recorderStandIn({ kind, bytes, noCodecs }) {
  window.__recorders = [];
  // A web view without WebCodecs.
  if (noCodecs) {
    delete window.VideoEncoder;
    delete window.VideoFrame;
  }
  window.MediaRecorder = class {
    static isTypeSupported(type) { return kind === 'webkit' ? type.startsWith('video/mp4') : type.startsWith('video/webm'); }
    constructor(stream, options = {}) {
      this.mimeType = options.mimeType || (kind === 'webkit' ? 'video/mp4; codecs=avc1.4d002a' : 'video/webm');
      this.state = 'inactive';
      window.__recorders.push(this.mimeType);
    }
    start() { this.state = 'recording'; }
    stop() {
      this.state = 'inactive';
      setTimeout(() => {
        const data = kind === 'webm' ? new Blob([new Uint8Array(bytes)], { type: this.mimeType }) : new Blob([], { type: this.mimeType });
        this.ondataavailable?.({ data });
        this.onstop?.();
      }, 0);
    }
  };
}

function savingBridge() {
  const bridge = new BridgeStub();
  bridge.handle('start_roam_video_save', (args) => ({ sessionId: args.sessionId }));
  bridge.handle('append_roam_video_chunk', (args) => ({ bytesWritten: Buffer.from(args.chunkBase64, 'base64').length }));
  bridge.handle('finish_roam_video_save', (args) => ({ id: 'v1', file_name: 'v.webm', file_path: '/out/p1/v.webm', mime: 'video/webm', size: 1, metadata: args.metadata }));
  bridge.handle('cancel_roam_video_save', () => null);
  return bridge;
}

// The editor with `kind` of recorder, a 2-point route placed; answers the route's estimate (s).
async function editorWithRoute(kind, { noCodecs = false } = {}) {
  const bridge = savingBridge();
  const prepare = (c) => c.addInitScript(recorderStandIn, { kind, bytes: STAND_IN_WEBM, noCodecs });
  const opened = await openEditor(rig, { bridge, prepare });
  const { frame } = opened;
  await openTab(frame, 'roam');
  await frame.click('[data-part="video"]');
  await frame.click('[data-action="place-route"]');
  const canvas = await frame.locator('canvas').boundingBox();
  for (const x of [0.15, 0.3]) await frame.locator('canvas').click({ position: { x: canvas.width * x, y: canvas.height * 0.6 } });
  await frame.click('[data-action="place-route"]');
  const note = await frame.locator('[data-route-points]').textContent();
  const estimate = Number(/预计 ([\d.]+) 秒/.exec(note)[1]);
  return { ...opened, bridge, estimate };
}

// Records once in the quick mode and answers the status and the bytes the host was given.
async function recordQuick(frame, bridge) {
  const before = bridge.callsTo('append_roam_video_chunk').length;
  await frame.locator('canvas').press('F9');
  await frame.waitForFunction(() => document.querySelector('[data-action="record"]').dataset.phase === 'recording');
  // A loaded machine walks slower than the route's time (the film keeps every frame): the rig's ceiling only.
  await frame.waitForFunction(() => document.querySelector('[data-action="record"]').dataset.phase === 'idle');
  const status = await frame.locator('[data-panel="roam"] .dock-status').textContent();
  const chunks = bridge.callsTo('append_roam_video_chunk').slice(before).map((c) => Buffer.from(c.args.chunkBase64, 'base64'));
  return { status, bytes: Buffer.concat(chunks) };
}

// A page-encoded quick film: VP8 in WebM at the 750p size, with every frame of its 30 a second on
// rising timestamps, as long as the walk's estimate.
function assertWholeFilm(info, estimate) {
  assert.match(info.format.format_name, /webm/);
  const [video] = info.streams;
  assert.deepEqual([video.codec_name, video.width, video.height, video.r_frame_rate], ['vp8', 1334, 750, '30/1']);
  const duration = Number(info.format.duration);
  assert.ok(Math.abs(duration - Math.max(1, estimate)) <= 0.2 * Math.max(1, estimate), `${duration} s for an estimate of ${estimate} s`);
  assert.ok(Number(video.nb_read_frames) >= 0.9 * 30 * duration, `${video.nb_read_frames} frames in ${duration} s`);
  assert.ok(info.times.every((t, i) => i === 0 || t > info.times[i - 1]), 'rising timestamps');
}

function probe(bytes) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'roam-'));
  try {
    const file = path.join(dir, 'walk.webm');
    writeFileSync(file, bytes);
    const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'format=format_name,duration:stream=codec_name,width,height,r_frame_rate,nb_read_frames', '-of', 'json', file]);
    const times = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', file]);
    return { ...JSON.parse(out.toString()), times: times.toString().trim().split('\n').map(Number) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('quick walk-through recorder choice', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a recorder like the desktop web view\'s is never used: the page encodes a WebM of the walk\'s length', { skip: !FFPROBE && 'no ffprobe' }, async () => {
    const { context, frame, bridge, estimate, errors } = await editorWithRoute('webkit');
    const { status, bytes } = await recordQuick(frame, bridge);
    assert.match(status, /^录像已保存：漫游录像-/);
    // It claims no WebM, so it is not even asked for a test recording.
    assert.deepEqual(await frame.evaluate(() => window.__recorders), []);
    const [start] = bridge.callsTo('start_roam_video_save');
    assert.equal(start.args.mime, 'video/webm');
    assertWholeFilm(probe(bytes), estimate);
    assert.equal(bridge.callsTo('finish_roam_video_save')[0].args.metadata.mode, 'fast');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('without WebCodecs either, the page encodes in WebAssembly', { skip: !FFPROBE && 'no ffprobe' }, async () => {
    const { context, frame, bridge, estimate, errors } = await editorWithRoute('webkit', { noCodecs: true });
    assert.equal(await frame.evaluate(() => typeof window.VideoEncoder), 'undefined');
    const { status, bytes } = await recordQuick(frame, bridge);
    assert.match(status, /^录像已保存：漫游录像-/);
    assertWholeFilm(probe(bytes), estimate);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a recorder that claims WebM and delivers nothing is tried once per page, then the page encodes', { skip: !FFPROBE && 'no ffprobe' }, async () => {
    const { context, frame, bridge } = await editorWithRoute('silent');
    for (let run = 0; run < 2; run += 1) {
      const { status, bytes } = await recordQuick(frame, bridge);
      assert.match(status, /^录像已保存：漫游录像-/, `run ${run}`);
      assert.doesNotMatch(status, /录像时间太短/);
      assert.equal(probe(bytes).streams[0].codec_name, 'vp8');
    }
    // One test recording, of the first WebM type it claims; never the recording itself.
    assert.deepEqual(await frame.evaluate(() => window.__recorders), ['video/webm;codecs=vp9']);
    await context.close();
  });

  test('a recorder seen to deliver WebM records the walk itself', async () => {
    const { context, frame, bridge } = await editorWithRoute('webm');
    const { status, bytes } = await recordQuick(frame, bridge);
    assert.match(status, /^录像已保存：漫游录像-/);
    // The test recording and the walk's, both of the first WebM type it claims.
    assert.deepEqual(await frame.evaluate(() => window.__recorders), ['video/webm;codecs=vp9', 'video/webm;codecs=vp9']);
    assert.deepEqual([...bytes], STAND_IN_WEBM);
    assert.equal(bridge.callsTo('start_roam_video_save')[0].args.mime, 'video/webm;codecs=vp9');
    await context.close();
  });
});
