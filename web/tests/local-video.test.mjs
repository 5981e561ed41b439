import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  LOCAL_VIDEO_TOO_LARGE, heldLocalVideoCount, holdLocalVideo, releaseLocalVideo,
} from '../shared/media/local-video.js';

// A stand-in of the asset scheme and of URL's blob registry.
function rig({ size = 8, declared = null } = {}) {
  const reads = [];
  const revoked = [];
  let made = 0;
  const urls = { createObjectURL: () => `blob:test/${(made += 1)}`, revokeObjectURL: (u) => revoked.push(u) };
  let finish;
  const gate = new Promise((resolve) => { finish = resolve; });
  const fetchImpl = async (url) => {
    reads.push(url);
    await gate;
    return {
      ok: true,
      headers: { get: (name) => (name === 'content-length' && declared !== null ? String(declared) : null) },
      blob: async () => ({ size }),
    };
  };
  return { reads, revoked, urls, fetchImpl, finish, made: () => made };
}

describe('saved videos played from blob URLs', () => {
  test('holders of one file share one read and one blob, freed when the last lets go', async () => {
    const r = rig();
    const url = 'asset://localhost/%2Fp%2Fa.mp4';
    const first = holdLocalVideo(url, r);
    const second = holdLocalVideo(url, r);
    r.finish();
    assert.equal(await first, 'blob:test/1');
    assert.equal(await second, 'blob:test/1');
    assert.deepEqual(r.reads, [url]);
    releaseLocalVideo(url, r);
    assert.deepEqual(r.revoked, []);
    releaseLocalVideo(url, r);
    assert.deepEqual(r.revoked, ['blob:test/1']);
    assert.equal(heldLocalVideoCount(), 0);
  });

  test('a file let go while it is read makes no blob', async () => {
    const r = rig();
    const url = 'asset://localhost/%2Fp%2Fb.mp4';
    const held = holdLocalVideo(url, r);
    releaseLocalVideo(url, r);
    r.finish();
    assert.equal(await held, '');
    assert.equal(r.made(), 0);
    assert.equal(heldLocalVideoCount(), 0);
  });

  test('a file over the limit, declared or read, is refused and not kept', async () => {
    for (const [what, options] of [['declared', { declared: 11, size: 1 }], ['read', { size: 11 }]]) {
      const r = rig(options);
      r.finish();
      const url = `asset://localhost/%2Fp%2F${what}.mp4`;
      await assert.rejects(holdLocalVideo(url, { ...r, limit: 10 }), new Error(LOCAL_VIDEO_TOO_LARGE), what);
      await new Promise((resolve) => setImmediate(resolve));
      assert.equal(heldLocalVideoCount(), 0, what);
      assert.equal(r.made(), 0, what);
    }
  });

  test('a declared size over the limit is refused before the body is read, and the body is cancelled', async () => {
    let pulled = 0;
    let cancelled = 0;
    let blobs = 0;
    const body = new ReadableStream({
      pull(controller) { pulled += 1; controller.enqueue(new Uint8Array(4)); },
      cancel() { cancelled += 1; },
    }, { highWaterMark: 0 });
    const fetchImpl = async () => ({
      ok: true, body, headers: { get: (name) => (name === 'content-length' ? '11' : null) }, blob: async () => { blobs += 1; return { size: 11 }; },
    });
    await assert.rejects(holdLocalVideo('asset://localhost/%2Fp%2Fbig.mp4', { fetchImpl, limit: 10 }), new Error(LOCAL_VIDEO_TOO_LARGE));
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(pulled, 0, 'nothing of the body was read');
    assert.equal(blobs, 0);
    assert.equal(cancelled, 1, 'the body was cancelled');
    assert.equal(heldLocalVideoCount(), 0);
  });

  test('without a declared size the read stops and cancels once it passes the limit', async () => {
    const seen = { pulled: 0, cancelled: 0 };
    const streamOf = (chunks) => new ReadableStream({
      pull(controller) {
        seen.pulled += 1;
        if (seen.pulled > chunks) controller.close();
        else controller.enqueue(new Uint8Array(4));
      },
      cancel() { seen.cancelled += 1; },
    }, { highWaterMark: 0 });
    const answer = (chunks) => async () => ({ ok: true, body: streamOf(chunks), headers: { get: (n) => (n === 'content-type' ? 'video/mp4' : null) } });
    await assert.rejects(holdLocalVideo('asset://localhost/%2Fp%2Fendless.mp4', { fetchImpl: answer(1e6), limit: 10 }), new Error(LOCAL_VIDEO_TOO_LARGE));
    assert.equal(seen.pulled, 3, 'read only until past the limit');
    assert.equal(seen.cancelled, 1);
    seen.pulled = 0;
    let made = null;
    const urls = { createObjectURL: (blob) => { made = blob; return 'blob:test/small'; }, revokeObjectURL: () => {} };
    const url = 'asset://localhost/%2Fp%2Fsmall.mp4';
    assert.equal(await holdLocalVideo(url, { fetchImpl: answer(2), limit: 10, urls }), 'blob:test/small');
    assert.equal(made.size, 8);
    assert.equal(made.type, 'video/mp4');
    releaseLocalVideo(url, { urls });
  });

  test('other sources play as they are, without a read', async () => {
    const r = rig();
    for (const url of ['blob:corvane://localhost/x', 'https://cdn.example/v.mp4', '']) assert.equal(await holdLocalVideo(url, r), url);
    assert.deepEqual(r.reads, []);
  });
});
