// Textured wall surfaces: the triangles of each wall surface whose material has maps, with
// texture coordinates in metres along the wall, so a material's repeat, rotation and offset show
// in the view as they will in an export. The catalogue's maps are uncompressed RGBA8 KTX2 files,
// read here without a transcoder.
import * as THREE from 'three';
import { buildWallSolid } from '../../geometry/wall-solid.js';
import { calculateLevelMiters } from '../../geometry/walls.js';
import { hasSurfaceMaps, surfaceMaterial, wallSlotDefault } from './wall-material.js';

const KTX2_ID = [0xab, 0x4b, 0x54, 0x58, 0x20, 0x32, 0x30, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a];
const VK_R8G8B8A8_UNORM = 37;
const VK_R8G8B8A8_SRGB = 43;

/** The first level of an uncompressed RGBA8 KTX2 file: {width, height, srgb, pixels}. */
export function readKtx2Rgba8(buffer) {
  const bytes = new Uint8Array(buffer);
  if (bytes.length < 104 || KTX2_ID.some((b, i) => bytes[i] !== b)) throw new Error('not a KTX2 file');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const format = view.getUint32(12, true);
  if (format !== VK_R8G8B8A8_UNORM && format !== VK_R8G8B8A8_SRGB) throw new Error(`KTX2 format ${format} is not RGBA8`);
  if (view.getUint32(44, true) !== 0) throw new Error('supercompressed KTX2');
  const width = view.getUint32(20, true);
  const height = view.getUint32(24, true);
  const offset = Number(view.getBigUint64(80, true));
  const length = Number(view.getBigUint64(88, true));
  if (!(width > 0 && height > 0) || length < width * height * 4 || offset + length > bytes.length) throw new Error('KTX2 level out of range');
  return { width, height, srgb: format === VK_R8G8B8A8_SRGB, pixels: bytes.slice(offset, offset + width * height * 4) };
}

/**
 * Plan and height coordinates of a wall solid's triangles: sides run along the wall and up, top
 * and bottom along and across, caps across and up; all in metres.
 */
export function wallSurfaceUvs(wall, positions, roles) {
  const dx = wall.end[0] - wall.start[0];
  const dz = wall.end[1] - wall.start[1];
  const L = Math.hypot(dx, dz) || 1;
  const t = [dx / L, dz / L];
  const n = [-t[1], t[0]];
  const uv = new Float32Array((positions.length / 3) * 2);
  for (let i = 0; i < positions.length / 3; i += 1) {
    const x = positions[i * 3] - wall.start[0];
    const y = positions[i * 3 + 1];
    const z = positions[i * 3 + 2] - wall.start[1];
    const along = x * t[0] + z * t[1];
    const across = x * n[0] + z * n[1];
    const role = roles[Math.floor(i / 3)];
    const [u, w] = role === 'topSurface' || role === 'bottomSurface' ? [along, across] : role === 'startCap' || role === 'endCap' ? [across, y] : [along, y];
    uv[i * 2] = u;
    uv[i * 2 + 1] = w;
  }
  return uv;
}

/**
 * The triangles of chosen wall surfaces as geometries with wall texture coordinates:
 * {key, wallId, role, geometry, value} for each (wall, role) where `choose` gives a value.
 * Walls with nothing chosen cost no solid.
 */
export function wallSurfaceGeometries(parts, choose) {
  const out = [];
  let miters = null;
  for (const part of parts) {
    const wall = part.wall;
    const slotRoles = [...new Set([...Object.keys(wall.slots ?? {}), 'interior', 'exterior', 'topSurface', 'bottomSurface', 'startCap', 'endCap'])];
    if (!slotRoles.some((role) => choose(wall, role))) continue;
    miters ??= new Map();
    const key = wall.parentId ?? '';
    if (!miters.has(key)) miters.set(key, calculateLevelMiters(parts.filter((p) => (p.wall.parentId ?? '') === key).map((p) => p.wall)));
    const solid = buildWallSolid(wall, miters.get(key), { openings: part.openings, height: part.height });
    const byRole = new Map();
    for (let tIndex = 0; tIndex < solid.roles.length; tIndex += 1) {
      const role = solid.roles[tIndex];
      if (!choose(wall, role)) continue;
      if (!byRole.has(role)) byRole.set(role, []);
      byRole.get(role).push(tIndex);
    }
    for (const [role, tris] of byRole) {
      const positions = new Float32Array(tris.length * 9);
      const normals = new Float32Array(tris.length * 9);
      tris.forEach((tIndex, k) => {
        positions.set(solid.positions.slice(tIndex * 9, tIndex * 9 + 9), k * 9);
        normals.set(solid.normals.slice(tIndex * 9, tIndex * 9 + 9), k * 9);
      });
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
      geometry.setAttribute('normal', new THREE.BufferAttribute(normals, 3));
      geometry.setAttribute('uv', new THREE.BufferAttribute(wallSurfaceUvs(wall, positions, tris.map(() => role)), 2));
      geometry.computeBoundingSphere();
      out.push({ key: `${wall.id}:${role}`, wallId: wall.id, role, geometry, value: choose(wall, role) });
    }
  }
  return out;
}

/**
 * Every textured wall surface: {key, wallId, role, geometry, preset}. Walls without a textured
 * surface cost nothing beyond the material lookup. `lookup` finds library entries by id (the
 * catalogue's and the user's own).
 */
export function texturedWallSurfaces(parts, materials, lookup) {
  // Presets by reference for this call: most walls share a handful of materials.
  const byRef = new Map();
  const presetOf = (wall, role) => {
    const ref = wall.slots?.[role] ?? wallSlotDefault(role);
    if (!byRef.has(ref)) {
      const m = surfaceMaterial({ wall: { slots: { [role]: ref } }, role, materials, lookup });
      byRef.set(ref, hasSurfaceMaps(m.preset) ? m.preset : null);
    }
    return byRef.get(ref);
  };
  return wallSurfaceGeometries(parts, presetOf).map(({ value, ...s }) => ({ ...s, preset: value }));
}

/**
 * A paint preview's surfaces: each target (wall, role) with the preset of the reference it would
 * take ({ref, preset} as value).
 */
export function previewWallSurfaces(parts, previews, materials, lookup) {
  const wanted = new Map(previews.map((p) => [`${p.nodeId}:${p.role}`, p.ref]));
  if (!wanted.size) return [];
  const cache = new Map();
  return wallSurfaceGeometries(parts, (wall, role) => {
    const ref = wanted.get(`${wall.id}:${role}`);
    if (!ref) return null;
    if (!cache.has(ref)) cache.set(ref, { ref, preset: surfaceMaterial({ wall: { slots: { [role]: ref } }, role, materials, lookup }).preset });
    return cache.get(ref);
  });
}

const WRAPS = { Repeat: THREE.RepeatWrapping, ClampToEdge: THREE.ClampToEdgeWrapping, MirroredRepeat: THREE.MirroredRepeatWrapping };

/** A texture's transform from the preset's map properties (rotation about the tile's centre). */
export function applyTextureTransform(texture, props) {
  const wrapS = WRAPS[props.wrapS] ?? THREE.RepeatWrapping;
  const wrapT = WRAPS[props.wrapT] ?? THREE.RepeatWrapping;
  // Wrapping is a sampler setting: the renderer looks again only at a new texture version. Its
  // picture is shared and unchanged, so the source keeps its version and is not uploaded again.
  if (texture.wrapS !== wrapS || texture.wrapT !== wrapT) {
    texture.wrapS = wrapS;
    texture.wrapT = wrapT;
    texture.version += 1;
  }
  texture.repeat.set(props.repeatX ?? 1, props.repeatY ?? 1);
  texture.offset.set(props.offsetX ?? 0, props.offsetY ?? 0);
  texture.rotation = props.rotation ?? 0;
  texture.center.set(0.5, 0.5);
}

// One decoded picture per address for the page's life; each surface takes its own texture of it
// so that transforms differ per surface.
const pictures = new Map();

export function loadPicture(url, fetcher = (u) => fetch(u).then((r) => {
  if (!r.ok) throw new Error(`${u}: ${r.status}`);
  return r.arrayBuffer();
})) {
  if (!pictures.has(url)) {
    const promise = url.endsWith('.ktx2')
      ? fetcher(url).then(readKtx2Rgba8)
      : Promise.reject(new Error(`no decoder for ${url}`));
    promise.catch(() => pictures.delete(url));
    pictures.set(url, promise);
  }
  return pictures.get(url);
}

export function textureFromPicture(picture) {
  const texture = new THREE.DataTexture(picture.pixels, picture.width, picture.height, THREE.RGBAFormat);
  texture.colorSpace = picture.srgb ? THREE.SRGBColorSpace : THREE.NoColorSpace;
  texture.magFilter = THREE.LinearFilter;
  texture.minFilter = THREE.LinearMipmapLinearFilter;
  texture.generateMipmaps = true;
  texture.needsUpdate = true;
  return texture;
}
