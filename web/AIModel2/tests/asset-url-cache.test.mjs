import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAssetUrlCache } from '../src/project/asset-store.js';

test('blob URLs are shared per asset, released 30 s after the last user, trimmed past 64 entries', async () => {
  let clock = 0;
  const pending = new Map();
  let nextId = 1;
  const timers = { setTimeout: (fn, ms) => { pending.set(nextId, { at: clock + ms, fn }); return nextId++; }, clearTimeout: (id) => pending.delete(id) };
  const advance = (ms) => {
    clock += ms;
    for (const [id, t] of [...pending]) if (t.at <= clock) { pending.delete(id); t.fn(); }
  };
  const revoked = [];
  let made = 0;
  const cache = createAssetUrlCache({
    read: async (a) => (a === 'asset://missing' ? null : new Blob([new Uint8Array(a === 'asset://huge' ? 1 : 10)])),
    timers, now: () => clock, createUrl: () => `blob:${(made += 1)}`, revokeUrl: (u) => revoked.push(u),
  });
  const a = await cache.acquire('asset://a');
  const b = await cache.acquire('asset://a');
  assert.equal(a.url, b.url);
  assert.equal(await cache.acquire('asset://missing'), null);
  a.release();
  advance(30000);
  assert.deepEqual(revoked, [], 'still used');
  b.release();
  b.release();
  advance(29999);
  assert.deepEqual(revoked, []);
  advance(1);
  assert.deepEqual(revoked, ['blob:1']);

  for (let i = 0; i < 70; i += 1) (await cache.acquire(`asset://n${i}`)).release();
  assert.equal(cache.size(), 64, 'oldest unused entries go first');
  assert.equal(revoked.length, 7);
});

test('clearing revokes every address, in use or not, and leaves no timer behind', async () => {
  const pending = new Set();
  const timers = { setTimeout: (fn) => { const id = {}; pending.add(id); return id; }, clearTimeout: (id) => pending.delete(id) };
  const revoked = [];
  let made = 0;
  const cache = createAssetUrlCache({
    read: async () => new Blob([new Uint8Array(4)]), timers, createUrl: () => `blob:${(made += 1)}`, revokeUrl: (u) => revoked.push(u),
  });
  await cache.acquire('asset://kept');
  (await cache.acquire('asset://idle')).release();
  assert.equal(pending.size, 1);
  cache.clear();
  assert.deepEqual(revoked.sort(), ['blob:1', 'blob:2']);
  assert.equal(cache.size(), 0);
  assert.equal(pending.size, 0);
});
