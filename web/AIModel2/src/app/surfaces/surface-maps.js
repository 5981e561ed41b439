// The maps a textured surface draws with (colour, normal, roughness, metalness) and the shelf
// they come from: one texture source per address and use, counted, so surfaces that share a
// map share its GPU upload while each keeps its own transform. Uploaded textures live in the
// asset store; their object URLs are held only while some surface uses them.
import * as THREE from 'three';
import { ASSET_PREFIX } from '../../project/asset-store.js';
import { loadPicture, textureFromPicture } from './wall-textures.js';

export { SURFACE_MAPS, surfaceMapList, hasSurfaceMaps } from './wall-material.js';

// The key under which a texture keeps the address it shows (model files in reference mode write it).
export const TEXTURE_REF_KEY = 'mostrelTextureRef';

// Pictures other than the catalogue's KTX2 files: decoded with the orientation the preset asks
// for (image bitmaps are not flipped on upload).
async function decodeImage(blob, flipY) {
  return createImageBitmap(blob, { imageOrientation: flipY ? 'flipY' : 'from-image', premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
}

function textureFromBitmap(bitmap, srgb) {
  const texture = new THREE.Texture(bitmap);
  texture.flipY = false;
  texture.colorSpace = srgb ? THREE.SRGBColorSpace : THREE.NoColorSpace;
  texture.magFilter = THREE.LinearFilter;
  texture.minFilter = THREE.LinearMipmapLinearFilter;
  texture.generateMipmaps = true;
  texture.needsUpdate = true;
  return texture;
}

/**
 * Shared map textures. `acquire({url, srgb, flipY})` → {ready, release}: `ready` resolves to the
 * caller's own copy of the shared texture, or fails when the map cannot be read; `release` lets
 * go of it (the last one out frees the source). `assets.acquire(address)` hands out object URLs
 * of uploads ({url, release}, or nothing when the address is not stored).
 */
export function createTextureShelf({
  assets,
  fetchBlob = (u) => fetch(u).then((r) => {
    if (!r.ok) throw new Error(`${u}: ${r.status}`);
    return r.blob();
  }),
  decode = decodeImage,
  ktx2 = loadPicture,
} = {}) {
  const entries = new Map();

  // Every texture keeps the address it shows: a model file in reference mode writes it.
  async function load(url, srgb, flipY) {
    const loaded = await read(url, srgb, flipY);
    loaded.texture.userData[TEXTURE_REF_KEY] = url;
    return loaded;
  }

  async function read(url, srgb, flipY) {
    if (url.endsWith('.ktx2') && !url.startsWith(ASSET_PREFIX)) {
      const picture = await ktx2(url);
      const texture = textureFromPicture(picture);
      // The catalogue's colour maps say sRGB in their format; data maps never are.
      if (!srgb) texture.colorSpace = THREE.NoColorSpace;
      return { texture, close: () => {} };
    }
    let handle = null;
    if (url.startsWith(ASSET_PREFIX)) {
      handle = await assets?.acquire(url);
      if (!handle) throw new Error(`${url} is not in the asset store`);
    }
    try {
      const bitmap = await decode(await fetchBlob(handle ? handle.url : url), flipY);
      return { texture: textureFromBitmap(bitmap, srgb), close: () => { bitmap.close?.(); handle?.release(); } };
    } catch (error) {
      handle?.release();
      throw error;
    }
  }

  function drop(key, entry) {
    if (entries.get(key) === entry) entries.delete(key);
    entry.loaded.then(({ texture, close }) => {
      texture.dispose();
      close();
    }, () => {});
  }

  return {
    acquire({ url, srgb = false, flipY = true }) {
      const key = `${srgb ? 'srgb' : 'data'}|${flipY ? 'flip' : 'keep'}|${url}`;
      let entry = entries.get(key);
      if (!entry) {
        entry = { users: 0, loaded: load(url, srgb, flipY) };
        entries.set(key, entry);
        // A failed read is tried again by the next surface that asks.
        entry.loaded.catch(() => { if (entries.get(key) === entry) entries.delete(key); });
      }
      entry.users += 1;
      const own = entry;
      let released = false;
      let copy = null;
      const ready = own.loaded.then(({ texture }) => {
        if (released) throw new Error('released');
        copy = texture.clone();
        return copy;
      });
      ready.catch(() => {});
      return {
        ready,
        release: () => {
          if (released) return;
          released = true;
          copy?.dispose();
          own.users -= 1;
          // A surface that swaps one map for another takes the ones it keeps again at once.
          if (own.users === 0) queueMicrotask(() => { if (own.users === 0) drop(key, own); });
        },
      };
    },
    size: () => entries.size,
  };
}
