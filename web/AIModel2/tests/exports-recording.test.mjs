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
function fakeHost({ fail = {}, cancelled = false, binary = false, whole = false } = {}) {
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
      return { cancelled: false, sessionId: payload.sessionId, ...(binary || whole ? { binaryChunks: true } : {}), ...(whole ? { wholeBytes: true } : {}) };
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
      assert.deepEqual(host.calls[0].payload, { sessionId: 'sess-1', format: 'glb', suggestedName: 'model.glb' });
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

  test('a host that offers binary chunks gets each slice as a transferred buffer at its offset', async () => {
    const bytes = new Uint8Array(SLICE_BYTES * 2 + 3).map((_, i) => i % 251);
    for (const data of [new Blob([bytes]), bytes.buffer, bytes]) {
      const host = fakeHost({ binary: true });
      const answer = await saveModelExportWithDesktopHost(data, 'glb', 'model.glb', {
        win: framed, request: host.request, readBase64: () => assert.fail('no base64 on the binary path'),
      });
      assert.equal(answer.handled, true);
      const chunks = host.calls.filter((c) => c.type === 'tarvik2:model-export-chunk');
      assert.deepEqual(chunks.map((c) => c.payload.offset), [0, SLICE_BYTES, SLICE_BYTES * 2]);
      for (const c of chunks) {
        assert.ok(c.payload.chunk instanceof ArrayBuffer);
        assert.equal('chunkBase64' in c.payload, false);
        // The buffer sent is the one handed over, and it is a slice of its own.
        assert.deepEqual(c.options.transfer, [c.payload.chunk]);
        assert.notEqual(c.payload.chunk, bytes.buffer);
      }
      const sent = Buffer.concat(chunks.map((c) => Buffer.from(c.payload.chunk)));
      assert.ok(sent.equals(Buffer.from(bytes)), data.constructor.name);
      assert.equal(host.most(), 1);
    }
    // Without the offer the same bytes go as base64, none as a buffer.
    const host = fakeHost();
    await saveModelExportWithDesktopHost(bytes, 'glb', 'model.glb', { win: framed, request: host.request, readBase64 });
    const chunks = host.calls.filter((c) => c.type === 'tarvik2:model-export-chunk');
    assert.ok(chunks.every((c) => typeof c.payload.chunkBase64 === 'string' && !('chunk' in c.payload) && !c.options.transfer));
    assert.ok(Buffer.concat(chunks.map((c) => Buffer.from(c.payload.chunkBase64, 'base64'))).equals(Buffer.from(bytes)));
    // A slice that cannot be read fails with the read message and cancels.
    const failing = fakeHost({ binary: true });
    const unreadable = { __proto__: Blob.prototype, size: 5, slice: () => ({ arrayBuffer: () => Promise.reject(new Error('gone')) }) };
    await assert.rejects(saveModelExportWithDesktopHost(unreadable, 'glb', 'm.glb', { win: framed, request: failing.request }), { message: '读取模型导出数据失败' });
    assert.equal(failing.types().at(-1), 'tarvik2:model-export-cancel');
  });

  test("a host that takes whole bytes gets the exporter's buffer once, then each slice's offset and length", async () => {
    const size = SLICE_BYTES * 2 + 3;
    for (const wrap of [(b) => b, (b) => new Uint8Array(b)]) {
      const buffer = new ArrayBuffer(size);
      const host = fakeHost({ whole: true });
      const answer = await saveModelExportWithDesktopHost(wrap(buffer), 'glb', 'model.glb', {
        win: framed, request: host.request, readBase64: () => assert.fail('no base64 here'),
      });
      assert.equal(answer.handled, true);
      assert.deepEqual(host.types(), ['start', 'bytes', 'chunk', 'chunk', 'chunk', 'finish'].map((t) => `tarvik2:model-export-${t}`));
      const [, handed, ...chunks] = host.calls;
      // The exporter's own buffer, handed over rather than copied.
      assert.equal(handed.payload.bytes, buffer);
      assert.deepEqual(handed.options.transfer, [buffer]);
      assert.deepEqual(chunks.slice(0, 3).map((c) => c.payload), [
        { sessionId: 'sess-1', offset: 0, length: SLICE_BYTES },
        { sessionId: 'sess-1', offset: SLICE_BYTES, length: SLICE_BYTES },
        { sessionId: 'sess-1', offset: SLICE_BYTES * 2, length: 3 },
      ]);
      assert.ok(chunks.every((c) => !c.options.transfer));
      // Each slice is answered before the next is asked for.
      assert.equal(host.most(), 1);
    }
    // A view of part of a larger buffer, and a blob, are not handed over: slices of their own.
    const larger = new Uint8Array(size + 10);
    for (const data of [larger.subarray(5, 5 + size), new Blob([new Uint8Array(size)])]) {
      const host = fakeHost({ whole: true });
      await saveModelExportWithDesktopHost(data, 'glb', 'model.glb', { win: framed, request: host.request });
      assert.equal(host.types().includes('tarvik2:model-export-bytes'), false);
      const chunks = host.calls.filter((c) => c.type === 'tarvik2:model-export-chunk');
      assert.ok(chunks.every((c) => c.payload.chunk instanceof ArrayBuffer && c.payload.chunk !== larger.buffer));
      assert.equal(host.most(), 1);
    }
    assert.equal(larger.byteLength, size + 10);
  });

  test('a refused slice of handed-over bytes cancels once the sent slices are answered, and is never downloaded', async () => {
    const host = fakeHost({ whole: true, fail: { 'tarvik2:model-export-chunk': 'CAD导入需要桌面版' } });
    await assert.rejects(saveModelExportWithDesktopHost(new ArrayBuffer(SLICE_BYTES * 3), 'glb', 'm.glb', { win: framed, request: host.request }),
      { message: 'CAD导入需要桌面版' });
    assert.deepEqual(host.types(), ['start', 'bytes', 'chunk', 'cancel'].map((t) => `tarvik2:model-export-${t}`));
    // With two allowed in flight, the one sent meanwhile is answered before the cancel.
    const pair = fakeHost({ whole: true, fail: { 'tarvik2:model-export-chunk': 'CAD导入需要桌面版' } });
    await assert.rejects(saveModelExportWithDesktopHost(new ArrayBuffer(SLICE_BYTES * 3), 'glb', 'm.glb', { win: framed, request: pair.request, slicesInFlight: 2 }),
      { message: 'CAD导入需要桌面版' });
    assert.deepEqual(pair.types(), ['start', 'bytes', 'chunk', 'chunk', 'cancel'].map((t) => `tarvik2:model-export-${t}`));
    assert.equal(pair.most(), 2);
  });

  test("a buffer the host hands back carries the next full slice of the exporter's bytes", async () => {
    const bytes = new Uint8Array(SLICE_BYTES * 3 + 5).map((_, i) => (i * 7) % 253);
    const sent = [];
    const request = async (type, payload) => {
      if (type.endsWith('-start')) return { cancelled: false, sessionId: payload.sessionId, binaryChunks: true };
      if (type.endsWith('-finish')) return { fileName: 'a.glb', filePath: '/x/a.glb', size: bytes.length, format: 'glb' };
      if (type.endsWith('-chunk')) {
        sent.push({ buffer: payload.chunk, bytes: Buffer.from(new Uint8Array(payload.chunk)) });
        return { bytesWritten: payload.offset + payload.chunk.byteLength, chunk: payload.chunk };
      }
      return null;
    };
    await saveModelExportWithDesktopHost(bytes, 'glb', 'model.glb', { win: framed, request, randomUUID: () => 's' });
    assert.ok(Buffer.concat(sent.map((s) => s.bytes)).equals(Buffer.from(bytes)));
    // The three full slices share one buffer; the short last one is a buffer of its own length.
    assert.equal(sent[1].buffer, sent[0].buffer);
    assert.equal(sent[2].buffer, sent[0].buffer);
    assert.notEqual(sent[3].buffer, sent[0].buffer);
    assert.equal(sent[3].buffer.byteLength, 5);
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
