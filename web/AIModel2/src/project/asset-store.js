// Binary assets of the editor (textures, models, thumbnails) in the web view's IndexedDB, under
// "asset://" addresses, and the blob URLs the 3D view borrows for them.
export const DB_NAME = 'keyval-store';
export const STORE_NAME = 'keyval';
export const ASSET_PREFIX = 'asset://';
const KEY_PREFIX = 'asset_data:';
export const INVALID_ADDRESS = '工程文件包含无效的本地资源地址';

const request = (req) => new Promise((resolve, reject) => {
  req.onsuccess = () => resolve(req.result);
  req.onerror = () => reject(req.error);
});

export function createAssetStore({ indexedDB = globalThis.indexedDB, randomUUID = () => globalThis.crypto.randomUUID() } = {}) {
  let opened = null;
  const db = () => {
    opened ??= new Promise((resolve, reject) => {
      const open = indexedDB.open(DB_NAME);
      open.onupgradeneeded = () => open.result.createObjectStore(STORE_NAME);
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    return opened;
  };
  async function run(mode, fn) {
    const tx = (await db()).transaction(STORE_NAME, mode);
    const done = new Promise((resolve, reject) => {
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
    });
    const result = await request(fn(tx.objectStore(STORE_NAME)));
    await done;
    return result;
  }
  const keyOf = (url) => KEY_PREFIX + url.slice(ASSET_PREFIX.length);
  const isAddress = (url) => typeof url === 'string' && url.startsWith(ASSET_PREFIX) && url.length > ASSET_PREFIX.length;

  const store = {
    async saveAsset(blob) {
      const url = ASSET_PREFIX + randomUUID();
      await run('readwrite', (s) => s.put(blob, keyOf(url)));
      return url;
    },
    async readStoredAsset(url) {
      if (!isAddress(url)) return null;
      return (await run('readonly', (s) => s.get(keyOf(url)))) ?? null;
    },
    async restoreStoredAsset(url, blob) {
      if (!isAddress(url)) throw new Error(INVALID_ADDRESS);
      await run('readwrite', (s) => s.put(blob, keyOf(url)));
    },
    async deleteAsset(url) {
      if (isAddress(url)) await run('readwrite', (s) => s.delete(keyOf(url)));
    },
  };
  // The names the project package uses.
  return Object.assign(store, { read: store.readStoredAsset, restore: store.restoreStoredAsset, remove: store.deleteAsset });
}

/**
 * Blob URLs handed to the 3D view, counted per asset. An unused entry is released 30 s after
 * its last user lets go; unused entries are trimmed, oldest use first, past 64 or 256 MiB.
 */
export function createAssetUrlCache({ read, timers = globalThis, createUrl = (b) => URL.createObjectURL(b), revokeUrl = (u) => URL.revokeObjectURL(u), now = () => Date.now() }) {
  const LIMIT_COUNT = 64;
  const LIMIT_BYTES = 268435456;
  const IDLE_MS = 30000;
  const entries = new Map();

  function trim() {
    const unused = [...entries.values()].filter((e) => e.users === 0).sort((a, b) => a.lastUsed - b.lastUsed);
    let bytes = [...entries.values()].reduce((s, e) => s + e.size, 0);
    while (unused.length && (entries.size > LIMIT_COUNT || bytes > LIMIT_BYTES)) {
      const e = unused.shift();
      bytes -= e.size;
      drop(e);
    }
  }
  function drop(e) {
    if (e.timer !== null) timers.clearTimeout(e.timer);
    revokeUrl(e.url);
    entries.delete(e.address);
  }

  return {
    async acquire(address) {
      let e = entries.get(address);
      if (!e) {
        const blob = await read(address);
        if (!blob) return null;
        e = entries.get(address) ?? { address, url: createUrl(blob), size: blob.size, users: 0, lastUsed: now(), timer: null };
        entries.set(address, e);
      }
      e.users += 1;
      e.lastUsed = now();
      if (e.timer !== null) {
        timers.clearTimeout(e.timer);
        e.timer = null;
      }
      let released = false;
      return {
        url: e.url,
        release: () => {
          if (released) return;
          released = true;
          e.users -= 1;
          e.lastUsed = now();
          if (e.users === 0) e.timer = timers.setTimeout(() => entries.get(address) === e && e.users === 0 && drop(e), IDLE_MS);
          trim();
        },
      };
    },
    size: () => entries.size,
    // Every address goes, in use or not: for a page that is leaving.
    clear() {
      for (const e of [...entries.values()]) drop(e);
    },
  };
}
