// Exports and recordings handed to the host: slices within the chunk limit, one at a time, the
// cancel after a failure, the download fallback; and the walk-through route's arithmetic.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { SLICE_BYTES, EXPORT_TIMEOUT_MS, EXPORT_TIMEOUT_MESSAGE, modelFileName, packageFileName, saveExportBlob, saveModelExportWithDesktopHost } from '../src/app/capture/exports.js';
import {
  fastDurationMs, photoSize, renderedFrameCount, routeLength, routePose, saveRecording, SHORT_ROUTE, checkRoute, videoFileName, videoSize, ZERO_ROUTE,
} from '../src/app/capture/recording.js';

const framed = { parent: {}, crypto: { randomUUID: () => 'sess-1' } };
const alone = (() => { const w = {}; w.parent = w; return w; })();
const readBase64 = async (slice) => Buffer.from(await slice.arrayBuffer()).toString('base64');

// A host that records each request and answers per type; `fail` maps a type to an error text.
function fakeHost({ fail = {}, cancelled = false, whole = false } = {}) {
  const calls = [];
  let inFlight = 0;
  let most = 0;
  const request = async (type, payload, options) => {
    inFlight += 1;
    most = Math.max(most, inFlight);
    calls.push({ type, payload, options });
    await new Promise((resolve) => setImmediate(resolve));
    inFlight -= 1;
    if (fail[type]) throw new Error(fail[type]);
    if (type.endsWith('-start')) {
      if (cancelled) return { cancelled: true };
      return { cancelled: false, sessionId: payload.sessionId, ...(whole ? { wholeBytes: true } : {}) };
    }
    if (type.endsWith('-finish')) return { fileName: 'a.glb', filePath: '/x/a.glb', size: 1, format: 'glb' };
    return null;
  };
  return { calls, request, most: () => most, types: () => calls.map((c) => c.type) };
}

describe('model export through the host', () => {
  test('a blob goes in slices of 4 MiB: one byte over makes a second chunk', async () => {
    for (const [size, chunks] of [[SLICE_BYTES, 1], [SLICE_BYTES + 1, 2], [1, 1], [0, 0]]) {
      const host = fakeHost();
      const blob = new Blob([new Uint8Array(size).fill(7)]);
      const answer = await saveModelExportWithDesktopHost(blob, 'glb', 'model.glb', { win: framed, request: host.request, readBase64 });
      assert.deepEqual(answer, { fileName: 'a.glb', filePath: '/x/a.glb', size: 1, format: 'glb', handled: true, cancelled: false });
      const sent = host.calls.filter((c) => c.type === 'tarvik2:model-export-chunk').map((c) => Buffer.from(c.payload.chunkBase64, 'base64').length);
      assert.equal(sent.length, chunks, `size ${size}`);
      assert.equal(sent.reduce((a, b) => a + b, 0), size);
      assert.ok(sent.every((n) => n <= SLICE_BYTES));
      assert.equal(host.most(), 1);
      // The size goes with the start, so the host refuses an export over its cap before its dialog.
      assert.deepEqual(host.calls[0].payload, { sessionId: 'sess-1', format: 'glb', suggestedName: 'model.glb', size });
      assert.deepEqual(host.calls[0].options.timeoutMs, EXPORT_TIMEOUT_MS);
      assert.deepEqual(host.calls[0].options.timeoutMessage, EXPORT_TIMEOUT_MESSAGE);
      assert.equal(host.types().at(-1), 'tarvik2:model-export-finish');
    }
  });

  test('outcomes: dismissed dialog, failed chunk, a host without desktop saves, no host', async () => {
    const blob = new Blob([new Uint8Array(10)]);
    const cases = [
      [{ cancelled: true }, framed, { handled: true, cancelled: true }, ['start']],
      [{ fail: { 'tarvik2:model-export-chunk': '磁盘已满' } }, framed, '磁盘已满', ['start', 'chunk', 'cancel']],
      [{ fail: { 'tarvik2:model-export-start': 'CAD导入需要桌面版' } }, framed, { handled: false, cancelled: false }, ['start']],
      [{ fail: { 'tarvik2:model-export-finish': '生成的GLB文件头、版本或长度无效', 'tarvik2:model-export-cancel': 'x' } }, framed, '生成的GLB文件头、版本或长度无效', ['start', 'chunk', 'finish', 'cancel']],
      [{}, alone, { handled: false, cancelled: false }, []],
    ];
    for (const [options, win, expected, types] of cases) {
      const host = fakeHost(options);
      const run = saveModelExportWithDesktopHost(blob, 'glb', 'm.glb', { win, request: host.request, readBase64 });
      if (typeof expected === 'string') await assert.rejects(run, { message: expected });
      else assert.deepEqual(await run, expected);
      assert.deepEqual(host.types(), types.map((t) => `tarvik2:model-export-${t}`));
    }
  });

  test("a host that takes whole exports gets the exporter's buffer transferred, or the blob, once", async () => {
    const size = SLICE_BYTES * 2 + 3;
    const buffer = new ArrayBuffer(size);
    const larger = new Uint8Array(size + 10);
    const blob = new Blob([new Uint8Array(size).fill(9)]);
    const cases = [
      ['a buffer', buffer, (bytes) => bytes === buffer, true],
      ['a view of a whole buffer', new Uint8Array(buffer), (bytes) => bytes === buffer, true],
      ['a blob', blob, (bytes) => bytes === blob, false],
      // A view of part of a larger buffer is not handed over: its bytes go as a blob of their own.
      ['a view of part of a buffer', larger.subarray(5, 5 + size), (bytes) => bytes instanceof Blob && bytes.size === size, false],
    ];
    for (const [what, data, handedIs, transferred] of cases) {
      const host = fakeHost({ whole: true });
      const answer = await saveModelExportWithDesktopHost(data, 'glb', 'model.glb', {
        win: framed, request: host.request, readBase64: () => assert.fail('no base64 here'),
      });
      assert.equal(answer.handled, true, what);
      assert.deepEqual(host.types(), ['start', 'bytes', 'finish'].map((t) => `tarvik2:model-export-${t}`), what);
      const handed = host.calls[1];
      assert.ok(handedIs(handed.payload.bytes), what);
      assert.deepEqual(handed.options.transfer, transferred ? [handed.payload.bytes] : undefined, what);
    }
    assert.equal(larger.byteLength, size + 10);
    // Nothing to hand over: straight to the finish.
    const empty = fakeHost({ whole: true });
    await saveModelExportWithDesktopHost(new ArrayBuffer(0), 'glb', 'm.glb', { win: framed, request: empty.request });
    assert.deepEqual(empty.types(), ['start', 'finish'].map((t) => `tarvik2:model-export-${t}`));
    // Without the offer the same bytes go as base64, one slice in flight, none as a buffer.
    const bytes = new Uint8Array(size).map((_, i) => i % 251);
    const host = fakeHost();
    await saveModelExportWithDesktopHost(bytes, 'glb', 'model.glb', { win: framed, request: host.request, readBase64 });
    const chunks = host.calls.filter((c) => c.type === 'tarvik2:model-export-chunk');
    assert.equal(chunks.length, 3);
    assert.ok(chunks.every((c) => typeof c.payload.chunkBase64 === 'string' && !c.options.transfer));
    assert.ok(Buffer.concat(chunks.map((c) => Buffer.from(c.payload.chunkBase64, 'base64'))).equals(Buffer.from(bytes)));
    assert.equal(host.most(), 1);
  });

  test('a refused handover cancels; bytes handed over are never downloaded, a blob still is', async () => {
    const refusing = { whole: true, fail: { 'tarvik2:model-export-bytes': 'CAD导入需要桌面版' } };
    const host = fakeHost(refusing);
    await assert.rejects(saveModelExportWithDesktopHost(new ArrayBuffer(SLICE_BYTES * 3), 'glb', 'm.glb', { win: framed, request: host.request }),
      { message: 'CAD导入需要桌面版' });
    assert.deepEqual(host.types(), ['start', 'bytes', 'cancel'].map((t) => `tarvik2:model-export-${t}`));
    const again = fakeHost(refusing);
    assert.deepEqual(await saveModelExportWithDesktopHost(new Blob([new Uint8Array(10)]), 'glb', 'm.glb', { win: framed, request: again.request }),
      { handled: false, cancelled: false });
    const failing = fakeHost({ whole: true, fail: { 'tarvik2:model-export-bytes': '写入模型导出分块失败: 磁盘已满' } });
    await assert.rejects(saveModelExportWithDesktopHost(new Blob([new Uint8Array(10)]), 'glb', 'm.glb', { win: framed, request: failing.request }),
      { message: '写入模型导出分块失败: 磁盘已满' });
    assert.equal(failing.types().at(-1), 'tarvik2:model-export-cancel');
  });

  test("without a host the exporter's bytes are downloaded as a blob of the format's type", async () => {
    const downloads = [];
    const events = [];
    const win = { document: {}, dispatchEvent: (e) => events.push(e.detail) };
    const bytes = new Uint8Array([1, 2, 3]);
    const detail = await saveExportBlob(bytes.buffer, 'glb', 'm.glb', {
      win, save: async () => ({ handled: false, cancelled: false }), download: (blob, name) => downloads.push({ blob, name }),
    });
    assert.deepEqual(detail, { cancelled: false, format: 'glb', fileName: 'm.glb' });
    assert.equal(downloads[0].blob.type, 'model/gltf-binary');
    assert.deepEqual([...new Uint8Array(await downloads[0].blob.arrayBuffer())], [1, 2, 3]);
    assert.deepEqual(events, [detail]);
  });

  test('file names carry the local date', () => {
    const day = new Date(2026, 0, 5, 23, 30);
    assert.deepEqual([modelFileName('stl', day), packageFileName(day)], ['model_2026-01-05.stl', '工程_2026-01-05.ormvel']);
  });
});

describe('walk-through recordings', () => {
  function videoHost(failOn) {
    const calls = [];
    const step = (name) => async (payload) => {
      calls.push({ name, payload });
      if (name === failOn) throw new Error('单个录像分块超过 16MB 上限');
      return name === 'finish' ? { id: '/x/v.webm' } : null;
    };
    return { calls, host: { start: step('start'), append: step('append'), finish: step('finish'), cancel: step('cancel') } };
  }

  test('a recording is saved in slices within the chunk limit, not as one chunk', async () => {
    const { calls, host } = videoHost();
    const blob = new Blob([new Uint8Array(2 * SLICE_BYTES + 5)], { type: 'video/webm;codecs=vp8' });
    const saved = await saveRecording(blob, { fileName: 'v.webm', metadata: { mode: 'render' } }, { win: framed, host, readBase64 });
    assert.deepEqual(saved, { saved: true, row: { id: '/x/v.webm' } });
    assert.deepEqual(calls.map((c) => c.name), ['start', 'append', 'append', 'append', 'finish']);
    assert.deepEqual(calls[0].payload, { sessionId: 'sess-1', fileName: 'v.webm', mime: 'video/webm;codecs=vp8' });
    assert.deepEqual(calls.slice(1, 4).map((c) => Buffer.from(c.payload.chunkBase64, 'base64').length), [SLICE_BYTES, SLICE_BYTES, 5]);
  });

  test('after a failed save, or without a host, the recording stays downloadable', async () => {
    const blob = new Blob([new Uint8Array(100)], { type: 'video/webm' });
    const { calls, host } = videoHost('append');
    const failed = await saveRecording(blob, { fileName: 'v.webm', metadata: {} }, { win: framed, host, readBase64 });
    assert.equal(failed.saved, false);
    assert.equal(failed.kept, blob);
    assert.equal(failed.error.message, '单个录像分块超过 16MB 上限');
    assert.deepEqual(calls.map((c) => c.name), ['start', 'append', 'cancel']);
    assert.deepEqual(await saveRecording(blob, { fileName: 'v.webm' }, { win: alone, host, readBase64 }), { saved: false, kept: blob });
  });

  test('route poses, frame counts, durations and output sizes', () => {
    const route = [[0, 0, 0], [4, 0, 0], [4, 0, 3]];
    assert.equal(routeLength(route), 7);
    assert.deepEqual(routePose(route, 0), { position: [0, 1.6, 0], target: [0.8, 1.6, 0], fov: 60 });
    assert.deepEqual(routePose(route, 4 / 7).position.map((v) => Math.round(v * 1e6) / 1e6), [4, 1.6, 0]);
    const end = routePose(route, 1);
    assert.deepEqual([end.position, end.target.map((v) => Math.round(v * 1e6) / 1e6)], [[4, 1.6, 3], [4, 1.6, 3.8]]);
    // A rendered 0.5 m route at 1 m/s still lasts a second: 24 frames; 3 m/s over 1 m records 1 s.
    assert.deepEqual([renderedFrameCount(0.5, 1), renderedFrameCount(7, 1), fastDurationMs(1, 3), fastDurationMs(7, 1)], [24, 168, 1000, 7000]);
    assert.throws(() => checkRoute([[0, 0, 0]]), { message: SHORT_ROUTE });
    assert.throws(() => checkRoute([[0, 0, 0], [0, 0, 0.00001]]), { message: ZERO_ROUTE });
    const sizes = [
      [photoSize('9:16', '2k'), { w: 1440, h: 2560 }], [photoSize('16:9', '1080p'), { w: 1920, h: 1080 }],
      [photoSize('4:3', 'other'), { w: 2560, h: 1920 }], [videoSize('16:9', '750p'), { w: 1334, h: 750 }],
      [videoSize('1:1', 'x'), { w: 1920, h: 1920 }], [videoSize('3:4', '1080p'), { w: 1440, h: 1920 }],
    ];
    for (const [got, want] of sizes) assert.deepEqual(got, want);
    assert.equal(videoFileName(new Date('2026-12-15T10:20:30.456Z')), '漫游录像-2026-12-15T10-20-30-456Z.webm');
  });
});
