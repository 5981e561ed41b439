// Item models for the 3D view: each model file is read and parsed once, and every item that uses
// it draws its own clone (geometry and materials shared).
import { itemSourceKind } from './item-transform.js';

export const REFUSED_SOURCE = 'Model address not allowed';
export const MISSING_ASSET = 'Model file not found in the asset store';
export const NO_MODEL = 'Model file has no scene';

// Marks every mesh with a slot name that stays the same for every clone: its own name, else its
// place among the model's meshes.
export function markSlots(root) {
  let n = 0;
  root.traverse((o) => {
    if (!o.isMesh) return;
    o.userData.itemSlot = o.name || `mesh-${n}`;
    n += 1;
  });
  return root;
}

/**
 * `load(url)` → the parsed root; `acquire(address)` → {url, release} or null for asset-store
 * addresses. A failed read is forgotten, so the next item asking tries again.
 */
export function createItemModelCache({ load, acquire }) {
  const parsed = new Map();
  async function read(src) {
    const kind = itemSourceKind(src);
    if (!kind) throw new Error(REFUSED_SOURCE);
    if (kind !== 'asset') return load(src);
    const lease = await acquire(src);
    if (!lease) throw new Error(MISSING_ASSET);
    try {
      return await load(lease.url);
    } finally {
      lease.release();
    }
  }
  return {
    /** A fresh clone of the model at `src`. */
    async instance(src) {
      let entry = parsed.get(src);
      if (!entry) {
        entry = read(src).then((root) => {
          if (!root) throw new Error(NO_MODEL);
          return markSlots(root);
        });
        parsed.set(src, entry);
        entry.catch(() => { if (parsed.get(src) === entry) parsed.delete(src); });
      }
      const root = await entry;
      // A clone leaves the clips behind; they are plain data, shared by every copy.
      const copy = root.clone(true);
      copy.animations = root.animations ?? [];
      return copy;
    },
    size: () => parsed.size,
  };
}
