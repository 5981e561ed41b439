// The main document's export transport on its own: slices where the last one ended, the writer
// choice and its fallback, and the sessions it keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createModelExportTransport, NO_DESCRIPTOR, NO_SESSION, BAD_DATA, READ_FAILED, SLICE_BYTES, TOO_LARGE } from '../js/model-export-transport.js';

// A native side that keeps each session's bytes as they arrive by every route, in order.
function fakeNative() {
  const files = new Map();
  const calls = [];
  const check = (sessionId, offset) => {
    const file = files.get(sessionId);
    if (!file) throw NO_SESSION;
    if (offset !== file.length) throw '模型导出分块顺序错误';
    return file;
  };
  const add = (file, bytes) => {
    file.parts.push(Buffer.from(bytes));
    file.length += bytes.length;
    return { bytesWritten: file.length };
  };
  const written = new Map();
  const invoke = async (command, args) => {
    calls.push(command);
    if (command === 'note_model_export_written') {
      const file = check(args.sessionId, args.offset);
      return add(file, written.get(args.sessionId).subarray(args.offset, args.offset + args.length));
    }
    if (command === 'append_model_export_chunk') {
      const file = files.get(args.sessionId);
      if (!file) throw NO_SESSION;
      return add(file, Buffer.from(args.chunkBase64, 'base64'));
    }
    if (command === 'cancel_model_export_save') {
      files.delete(args.sessionId);
      return null;
    }
    throw `unknown ${command}`;
  };
  const uploadBytes = async (route, params, token, body) => {
    calls.push(`upload:${token}`);
    const file = check(params.session, Number(params.offset));
    assert.ok(body instanceof ArrayBuffer);
    return add(file, new Uint8Array(body));
  };
  // The extension: writes into a page-side copy the note then counts from.
  const extension = (sessionId, offset, view) => {
    const page = written.get(sessionId) ?? new Uint8Array(0);
    if (offset !== page.length) return 'bad offset';
    const grown = new Uint8Array(page.length + view.length);
    grown.set(page);
    grown.set(view, page.length);
    written.set(sessionId, grown);
    return '';
  };
  return { files, calls, invoke, uploadBytes, extension, open: (id) => files.set(id, { parts: [], length: 0 }), bytes: (id) => Buffer.concat(files.get(id).parts) };
}

const bytesOf = (size) => new Uint8Array(size).map((_, i) => (i * 13) % 256);

test('every writer and fallback lands the whole export in order, from a buffer or a blob', async () => {
  const size = SLICE_BYTES + 17;
  const writers = {
    extension: (n) => () => n.extension,
    'no extension': () => () => null,
    'descriptor lost at the second slice': (n) => () => (id, offset, view) => (offset > 0 ? NO_DESCRIPTOR : n.extension(id, offset, view)),
  };
  for (const [name, writer] of Object.entries(writers)) {
    for (const kind of ['buffer', 'blob', 'no token']) {
      const native = fakeNative();
      const transport = createModelExportTransport({ invoke: native.invoke, uploadBytes: native.uploadBytes, writer: writer(native) });
      native.open('s');
      const answer = transport.opened('s', { cancelled: false, sessionId: 's', ...(kind === 'no token' ? {} : { uploadToken: 't', directWrite: true }) });
      assert.deepEqual(answer, { cancelled: false, sessionId: 's', wholeBytes: true });
      const data = kind === 'blob' ? new Blob([bytesOf(size)]) : bytesOf(size).buffer;
      assert.deepEqual(await transport.write('s', data), { bytesWritten: size }, `${name}, ${kind}`);
      assert.ok(native.bytes('s').equals(Buffer.from(bytesOf(size))), `${name}, ${kind}`);
    }
  }
});

test('one export a session; an ended session takes no more, even part way', async () => {
  const native = fakeNative();
  const transport = createModelExportTransport({ invoke: native.invoke, uploadBytes: native.uploadBytes, writer: () => null });
  await assert.rejects(transport.write('nosuch', new ArrayBuffer(1)), { message: NO_SESSION });
  native.open('a');
  transport.opened('a', { cancelled: false, uploadToken: 't' });
  await assert.rejects(transport.write('a', [1, 2, 3]), { message: BAD_DATA });
  // Something that is no export spends nothing; the export that follows is the session's one.
  assert.deepEqual(await transport.write('a', new ArrayBuffer(1)), { bytesWritten: 1 });
  await assert.rejects(transport.write('a', new ArrayBuffer(1)), { message: BAD_DATA });

  // Ended between two slices (the editor's document went): the rest is not written.
  native.open('b');
  transport.opened('b', { cancelled: false, uploadToken: 't' });
  const slow = { __proto__: Blob.prototype, size: SLICE_BYTES + 1, slice: (from, to) => ({ arrayBuffer: async () => {
    if (from > 0) await transport.endAll();
    return new ArrayBuffer(to - from);
  } }) };
  await assert.rejects(transport.write('b', slow), { message: NO_SESSION });
  assert.equal(native.files.has('b'), false, 'cancelled natively');
  assert.deepEqual(transport.openSessions(), []);

  // A blob that cannot be read fails with the read message.
  native.open('c');
  transport.opened('c', { cancelled: false, uploadToken: 't' });
  const unreadable = { __proto__: Blob.prototype, size: 5, slice: () => ({ arrayBuffer: () => Promise.reject(new Error('gone')) }) };
  await assert.rejects(transport.write('c', unreadable), { message: READ_FAILED });
  // A dismissed dialog opens nothing.
  assert.deepEqual(transport.opened('d', { cancelled: true }), { cancelled: true });
  assert.deepEqual(transport.openSessions(), ['c']);
});

test("a write the extension refuses is the export's error, and nothing else writes that slice", async () => {
  const native = fakeNative();
  const transport = createModelExportTransport({ invoke: native.invoke, uploadBytes: native.uploadBytes, writer: () => () => 'save closed' });
  native.open('s');
  transport.opened('s', { cancelled: false, uploadToken: 't', directWrite: true });
  await assert.rejects(transport.write('s', new ArrayBuffer(10)), { message: '写入模型导出分块失败: save closed' });
  assert.deepEqual(native.calls, []);
});

// The cap on a whole export, on every route: an export known to be over it is refused before a
// byte is written; the extension's own refusal past it reads as the cap's words, unprefixed.
test('an export over the cap is refused before its first byte on every route, in the cap\'s words', async () => {
  for (const route of ['extension', 'upload', 'base64']) {
    const native = fakeNative();
    const transport = createModelExportTransport({
      invoke: native.invoke, uploadBytes: native.uploadBytes, writer: () => (route === 'extension' ? native.extension : null), totalLimit: 10,
    });
    native.open('s');
    for (const data of [new ArrayBuffer(11), new Blob([new Uint8Array(11)])]) {
      transport.opened('s', { cancelled: false, ...(route === 'base64' ? {} : { uploadToken: 't' }), directWrite: route === 'extension' });
      await assert.rejects(transport.write('s', data), { message: TOO_LARGE }, route);
    }
    assert.deepEqual(native.calls, [], route);
    assert.equal(native.bytes('s').length, 0);
    // Exactly the cap goes through.
    transport.opened('s', { cancelled: false, ...(route === 'base64' ? {} : { uploadToken: 't' }), directWrite: route === 'extension' });
    assert.deepEqual(await transport.write('s', bytesOf(10).buffer), { bytesWritten: 10 }, route);
  }
  const native = fakeNative();
  const transport = createModelExportTransport({ invoke: native.invoke, uploadBytes: native.uploadBytes, writer: () => () => TOO_LARGE });
  native.open('s');
  transport.opened('s', { cancelled: false, uploadToken: 't', directWrite: true });
  await assert.rejects(transport.write('s', new ArrayBuffer(10)), { message: TOO_LARGE });
  assert.deepEqual(native.calls, []);
});

test('the next slice is written while the last one is counted, and a refused count ends the export', async () => {
  for (const refuseAt of [null, SLICE_BYTES]) {
    const events = [];
    const invoke = (command, args) => {
      events.push(`note:${args.offset}`);
      return new Promise((resolve, reject) => setTimeout(() => {
        events.push(`counted:${args.offset}`);
        if (args.offset === refuseAt) reject(new Error('refused'));
        else resolve({ bytesWritten: args.offset + args.length });
      }, 0));
    };
    const writer = () => (id, offset) => {
      events.push(`write:${offset}`);
      return '';
    };
    const transport = createModelExportTransport({ invoke, uploadBytes: async () => assert.fail('no upload'), writer });
    transport.opened('s', { cancelled: false, uploadToken: 't', directWrite: true });
    const size = 3 * SLICE_BYTES + 5;
    const writing = transport.write('s', new ArrayBuffer(size));
    const [a, b, c] = [0, SLICE_BYTES, 2 * SLICE_BYTES];
    if (refuseAt === null) {
      assert.deepEqual(await writing, { bytesWritten: size });
      assert.deepEqual(events, [`write:${a}`, `note:${a}`, `write:${b}`, `counted:${a}`, `note:${b}`, `write:${c}`, `counted:${b}`,
        `note:${c}`, `write:${3 * SLICE_BYTES}`, `counted:${c}`, `note:${3 * SLICE_BYTES}`, `counted:${3 * SLICE_BYTES}`]);
    } else {
      await assert.rejects(writing, { message: 'refused' });
      assert.deepEqual(events, [`write:${a}`, `note:${a}`, `write:${b}`, `counted:${a}`, `note:${b}`, `write:${c}`, `counted:${b}`]);
    }
  }
});
