// The pictures of textured surfaces in a model file. The view draws them from the texture shelf
// (catalogue KTX2 files, uploads in the asset store); an export reads each picture once more into
// a canvas, so the writer can encode it (as PNG: core glTF carries no WebP, and every reader takes
// PNG) and combine metalness and roughness. In "reference" mode each map is a 1 × 1 white
// placeholder that keeps the address it stands for.
import * as THREE from 'three';
import { ASSET_PREFIX } from '../../project/asset-store.js';
import { isLoadableMap } from '../surfaces/wall-material.js';
import { readKtx2Rgba8 } from '../surfaces/wall-textures.js';
import { texturedPresets } from '../surfaces/surface-presets.js';
import { TEXTURE_REF_KEY } from '../surfaces/surface-maps.js';

export { TEXTURE_REF_KEY };

// Preset map → material slot; colour and emissive maps hold sRGB colours.
export const EXPORT_MAPS = Object.freeze([
  { map: 'albedoMap', slot: 'map', srgb: true },
  { map: 'normalMap', slot: 'normalMap', srgb: false },
  { map: 'roughnessMap', slot: 'roughnessMap', srgb: false },
  { map: 'metalnessMap', slot: 'metalnessMap', srgb: false },
  { map: 'aoMap', slot: 'aoMap', srgb: false },
  { map: 'emissiveMap', slot: 'emissiveMap', srgb: true },
  { map: 'alphaMap', slot: 'alphaMap', srgb: false },
  { map: 'lightMap', slot: 'lightMap', srgb: false },
  { map: 'displacementMap', slot: 'displacementMap', srgb: false },
  { map: 'bumpMap', slot: 'bumpMap', srgb: false },
]);
export const MATERIAL_MAP_SLOTS = Object.freeze(EXPORT_MAPS.map((m) => m.slot));

const WRAPS = { Repeat: THREE.RepeatWrapping, ClampToEdge: THREE.ClampToEdgeWrapping, MirroredRepeat: THREE.MirroredRepeatWrapping };

export const pictureKey = (url, flipY) => `${flipY ? 'flip' : 'keep'}|${url}`;

/** The maps of a preset an export carries: [{map, slot, srgb, url, flipY}]. */
export function presetMaps(preset) {
  const maps = preset?.maps ?? {};
  const flipY = preset?.mapProperties?.flipY ?? true;
  return EXPORT_MAPS.filter((m) => isLoadableMap(maps[m.map])).map((m) => ({ ...m, url: maps[m.map], flipY }));
}

// A node's material fields: the whole one and each surface's ("topMaterialPreset", "treadMaterial").
const REF_KEY = /^(m|.+M)aterialPreset$/;
const OWN_KEY = /^(m|.+M)aterial$/;

/**
 * Every picture the scene's textured surfaces need, [{url, flipY}] once each: the references in
 * the nodes' slots, whole and per-surface presets, and their own PBR materials.
 */
export function exportPictureList(nodes, { materials = {}, lookup } = {}) {
  const presetOf = texturedPresets(materials, lookup);
  const wanted = new Map();
  const add = (preset) => {
    for (const m of presetMaps(preset)) wanted.set(pictureKey(m.url, m.flipY), { url: m.url, flipY: m.flipY });
  };
  for (const node of Object.values(nodes ?? {})) {
    if (!node || typeof node !== 'object') continue;
    const refs = [...Object.values(node.slots ?? {}), ...Object.entries(node).filter(([k]) => REF_KEY.test(k)).map(([, v]) => v)];
    for (const ref of refs) if (typeof ref === 'string' && ref) add(presetOf({ materialPreset: ref }));
    for (const [k, v] of Object.entries(node)) if (OWN_KEY.test(k) && v?.pbr) add(presetOf({ material: v }));
  }
  return [...wanted.values()];
}

function canvasOf(width, height, doc) {
  if (doc?.createElement) {
    const canvas = doc.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    return canvas;
  }
  return new OffscreenCanvas(width, height);
}

function canvasFromPixels({ width, height, pixels }, doc) {
  const canvas = canvasOf(width, height, doc);
  const data = new ImageData(new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, width * height * 4), width, height);
  canvas.getContext('2d').putImageData(data, 0, 0);
  return canvas;
}

async function canvasFromBlob(blob, flipY, doc) {
  // Decoded as the view decodes it, so the file's picture lies on the surface as the view's does.
  const bitmap = await createImageBitmap(blob, { imageOrientation: flipY ? 'flipY' : 'from-image', premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  try {
    const canvas = canvasOf(bitmap.width, bitmap.height, doc);
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    return canvas;
  } finally {
    bitmap.close?.();
  }
}

const fetchResponse = async (url) => {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`${url}: ${r.status}`);
  return r;
};

/**
 * Reads the pictures of `list` into canvases: Map pictureKey → canvas. `readAsset(address)` gives
 * an upload's blob from the asset store. A picture that cannot be read is left out: its surface
 * keeps its colour.
 */
export async function loadExportPictures(list, { readAsset, doc = globalThis.document, load } = {}) {
  const read = load ?? (async ({ url, flipY }) => {
    if (url.startsWith(ASSET_PREFIX)) {
      const blob = await readAsset?.(url);
      if (!blob) throw new Error(`${url} is not in the asset store`);
      return canvasFromBlob(blob, flipY, doc);
    }
    const response = await fetchResponse(url);
    // The catalogue's maps are uncompressed KTX2, stored the way the view draws them.
    if (url.endsWith('.ktx2')) return canvasFromPixels(readKtx2Rgba8(await response.arrayBuffer()), doc);
    return canvasFromBlob(await response.blob(), flipY, doc);
  });
  const out = new Map();
  await Promise.all(list.map(async (entry) => {
    try {
      out.set(pictureKey(entry.url, entry.flipY), await read(entry));
    } catch {
      // Left out: the surface is written with its colour only.
    }
  }));
  return out;
}

/** A 1 × 1 white picture; each placeholder has one of its own, so each written image keeps its reference. */
export function placeholderPicture(doc = globalThis.document) {
  if (!doc?.createElement && typeof OffscreenCanvas === 'undefined') return { width: 1, height: 1, data: new Uint8ClampedArray([255, 255, 255, 255]) };
  const canvas = canvasOf(1, 1, doc);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, 1, 1);
  return canvas;
}

/**
 * The offset that, about the corner, gives the transform the view makes about `center`: glTF's
 * texture transform turns about the origin, the view's about the tile's centre.
 */
export function cornerOffset({ offset, repeat, rotation, center }) {
  const c = Math.cos(rotation);
  const s = Math.sin(rotation);
  return [
    offset[0] + center[0] - repeat[0] * (c * center[0] + s * center[1]),
    offset[1] + center[1] - repeat[1] * (-s * center[0] + c * center[1]),
  ];
}

/** A texture of `image` with the preset's sampling and transform, marked with the address it shows. */
export function exportTexture(image, { url, srgb }, props = {}) {
  const texture = new THREE.Texture(image);
  texture.flipY = false;
  texture.colorSpace = srgb ? THREE.SRGBColorSpace : THREE.NoColorSpace;
  texture.magFilter = THREE.LinearFilter;
  texture.minFilter = THREE.LinearMipmapLinearFilter;
  texture.wrapS = WRAPS[props.wrapS] ?? THREE.RepeatWrapping;
  texture.wrapT = WRAPS[props.wrapT] ?? THREE.RepeatWrapping;
  const repeat = [props.repeatX ?? 1, props.repeatY ?? 1];
  const rotation = props.rotation ?? 0;
  const [ox, oy] = cornerOffset({ offset: [props.offsetX ?? 0, props.offsetY ?? 0], repeat, rotation, center: [0.5, 0.5] });
  texture.repeat.set(repeat[0], repeat[1]);
  texture.rotation = rotation;
  texture.offset.set(Math.abs(ox) < 1e-12 ? 0 : ox, Math.abs(oy) < 1e-12 ? 0 : oy);
  texture.center.set(0, 0);
  texture.userData = { [TEXTURE_REF_KEY]: url };
  texture.needsUpdate = true;
  return texture;
}

const colourOr = (value, fallback) => {
  try {
    return new THREE.Color(typeof value === 'string' && value ? value : fallback);
  } catch {
    return new THREE.Color(fallback);
  }
};
const clamp01 = (x, fallback) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : fallback);

/**
 * A standard material of a textured preset: its values and every map it has a picture for.
 * `pictureOf(url, flipY)` → image or nothing.
 */
export function presetMaterial(name, preset, pictureOf) {
  const p = preset?.mapProperties ?? {};
  const opacity = clamp01(p.opacity, 1);
  const transparent = Boolean(p.transparent) || opacity < 1;
  const material = new THREE.MeshStandardMaterial({
    name,
    color: colourOr(p.color, '#ffffff'),
    roughness: clamp01(p.roughness, 1),
    metalness: clamp01(p.metalness, 0),
    opacity,
    transparent,
    depthWrite: !transparent,
    // A back face alone is drawn as a front face in a model file.
    side: p.side === 2 ? THREE.DoubleSide : THREE.FrontSide,
    emissive: colourOr(p.emissiveColor, '#000000'),
    emissiveIntensity: Number.isFinite(p.emissiveIntensity) ? p.emissiveIntensity : 1,
    aoMapIntensity: Number.isFinite(p.aoMapIntensity) ? Math.max(0, p.aoMapIntensity) : 1,
    lightMapIntensity: Number.isFinite(p.lightMapIntensity) ? p.lightMapIntensity : 1,
    displacementScale: Number.isFinite(p.displacementScale) ? p.displacementScale : 0,
    bumpScale: Number.isFinite(p.bumpScale) ? p.bumpScale : 1,
  });
  material.normalScale.set(p.normalScaleX ?? 1, p.normalScaleY ?? 1);
  for (const m of presetMaps(preset)) {
    const image = pictureOf(m.url, m.flipY);
    if (image) material[m.slot] = exportTexture(image, m, p);
  }
  return material;
}

/** Whether a material shows any picture. */
export const hasMaps = (material) => MATERIAL_MAP_SLOTS.some((slot) => material?.[slot]?.isTexture);

// The same texture turned about the corner: glTF's texture transform has no centre.
function aboutCorner(texture) {
  if (texture.center.x === 0 && texture.center.y === 0) return texture;
  const out = texture.clone();
  const [ox, oy] = cornerOffset({
    offset: texture.offset.toArray(), repeat: texture.repeat.toArray(), rotation: texture.rotation, center: texture.center.toArray(),
  });
  out.offset.set(Math.abs(ox) < 1e-12 ? 0 : ox, Math.abs(oy) < 1e-12 ? 0 : oy);
  out.center.set(0, 0);
  return out;
}

// A texture whose picture the writer can draw: the view's data textures (the catalogue's KTX2
// maps on painted items) become canvases; everything else is kept.
export function drawableTexture(texture, doc = globalThis.document) {
  const image = texture?.image;
  if (!texture?.isDataTexture || !image?.data || !(image.width > 0) || !(doc?.createElement || typeof OffscreenCanvas !== 'undefined')) return texture;
  const out = texture.clone();
  out.source = new THREE.Source(canvasFromPixels({ width: image.width, height: image.height, pixels: new Uint8Array(image.data.buffer, image.data.byteOffset, image.width * image.height * 4) }, doc));
  out.needsUpdate = true;
  return out;
}

// A placeholder in the texture's place: same sampling and transform, a white pixel, the reference.
function placeholderTexture(texture, ref, doc) {
  const out = texture.clone();
  out.source = new THREE.Source(placeholderPicture(doc));
  out.flipY = false;
  out.userData = { ...out.userData, [TEXTURE_REF_KEY]: ref };
  out.needsUpdate = true;
  return out;
}

/**
 * Makes the maps of every material under `root` fit for writing: drawable pictures in "embed"
 * mode; in "reference" mode 1 × 1 placeholders for the maps that carry a library reference.
 */
export function prepareExportTextures(root, { textures = 'embed', doc = globalThis.document } = {}) {
  const done = new Map();
  const convert = (texture) => {
    if (!texture?.isTexture) return texture;
    if (!done.has(texture)) {
      const ref = texture.userData?.[TEXTURE_REF_KEY];
      const ready = textures === 'reference' && typeof ref === 'string' && ref ? placeholderTexture(texture, ref, doc) : drawableTexture(texture, doc);
      done.set(texture, aboutCorner(ready));
    }
    return done.get(texture);
  };
  root.traverse((o) => {
    for (const m of Array.isArray(o.material) ? o.material : [o.material]) {
      if (!m?.isMaterial) continue;
      for (const slot of MATERIAL_MAP_SLOTS) if (m[slot]) m[slot] = convert(m[slot]);
    }
  });
}

/**
 * A writer extension that puts the reference of each placeholder texture, and of its image, in
 * their extras (reference mode only: an embedded picture carries itself).
 */
export function textureReferencePlugin(mode) {
  return (writer) => ({
    name: 'mostrel_texture_refs',
    writeTexture(map, textureDef) {
      const ref = map.userData?.[TEXTURE_REF_KEY];
      if (mode !== 'reference' || typeof ref !== 'string' || !ref) return;
      textureDef.extras = { ...textureDef.extras, [TEXTURE_REF_KEY]: ref };
      const image = writer.json.images?.[textureDef.source];
      if (image) image.extras = { ...image.extras, [TEXTURE_REF_KEY]: ref };
    },
  });
}

/**
 * Vertex tangents for a geometry with positions, normals and texture coordinates: the direction
 * of growing u, and a sign that makes normal × tangent the direction of growing v. That is the
 * frame the view's normal maps are drawn in (it derives it per pixel), so a reader that takes the
 * file's tangents shows them alike.
 */
export function addTangents(geometry) {
  const p = geometry.getAttribute('position');
  const n = geometry.getAttribute('normal');
  const uv = geometry.getAttribute('uv');
  if (!p || !n || !uv || geometry.getAttribute('tangent')) return false;
  const count = p.count;
  const tan = new Float64Array(count * 3);
  const bit = new Float64Array(count * 3);
  const index = geometry.index;
  const corner = (k) => (index ? index.getX(k) : k);
  const corners = index ? index.count : count;
  for (let k = 0; k + 2 < corners; k += 3) {
    const [a, b, c] = [corner(k), corner(k + 1), corner(k + 2)];
    const e1 = [p.getX(b) - p.getX(a), p.getY(b) - p.getY(a), p.getZ(b) - p.getZ(a)];
    const e2 = [p.getX(c) - p.getX(a), p.getY(c) - p.getY(a), p.getZ(c) - p.getZ(a)];
    const du1 = uv.getX(b) - uv.getX(a);
    const dv1 = uv.getY(b) - uv.getY(a);
    const du2 = uv.getX(c) - uv.getX(a);
    const dv2 = uv.getY(c) - uv.getY(a);
    const det = du1 * dv2 - du2 * dv1;
    if (Math.abs(det) < 1e-12) continue;
    const r = 1 / det;
    for (const v of [a, b, c]) {
      for (let i = 0; i < 3; i += 1) {
        tan[v * 3 + i] += (e1[i] * dv2 - e2[i] * dv1) * r;
        bit[v * 3 + i] += (e2[i] * du1 - e1[i] * du2) * r;
      }
    }
  }
  const out = new Float32Array(count * 4);
  for (let v = 0; v < count; v += 1) {
    const nx = n.getX(v);
    const ny = n.getY(v);
    const nz = n.getZ(v);
    let [tx, ty, tz] = [tan[v * 3], tan[v * 3 + 1], tan[v * 3 + 2]];
    const d = nx * tx + ny * ty + nz * tz;
    tx -= nx * d;
    ty -= ny * d;
    tz -= nz * d;
    let length = Math.hypot(tx, ty, tz);
    if (length < 1e-9) {
      // No direction from the coordinates: any one across the normal.
      const [ax, ay] = Math.abs(nx) < 0.9 ? [1, 0] : [0, 1];
      const e = nx * ax + ny * ay;
      [tx, ty, tz] = [ax - nx * e, ay - ny * e, -nz * e];
      length = Math.hypot(tx, ty, tz) || 1;
    }
    tx /= length;
    ty /= length;
    tz /= length;
    const cx = ny * tz - nz * ty;
    const cy = nz * tx - nx * tz;
    const cz = nx * ty - ny * tx;
    const w = cx * bit[v * 3] + cy * bit[v * 3 + 1] + cz * bit[v * 3 + 2] < 0 ? -1 : 1;
    out.set([tx, ty, tz, w], v * 4);
  }
  geometry.setAttribute('tangent', new THREE.BufferAttribute(out, 4));
  return true;
}

/**
 * Tangents on every mesh under `root` that draws a normal map, on a copy of its geometry: a
 * clone of the view shares the view's geometries, which must not change.
 */
export function addNormalMapTangents(root) {
  const copies = new Map();
  root.traverse((o) => {
    if (!o.isMesh || o.geometry?.getAttribute('tangent')) return;
    const list = Array.isArray(o.material) ? o.material : [o.material];
    if (!list.some((m) => m?.normalMap?.isTexture) || !o.geometry.getAttribute('uv')) return;
    if (!copies.has(o.geometry)) {
      const copy = o.geometry.clone();
      addTangents(copy);
      copies.set(o.geometry, copy);
    }
    o.geometry = copies.get(o.geometry);
  });
}
