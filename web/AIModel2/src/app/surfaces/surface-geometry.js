// Textured floors, ceilings, roofs, parts and item surfaces: the triangles of each surface whose
// material has maps, with texture coordinates in metres projected along the face's main axis
// (plan x and z on floors and ceilings), so a material's repeat reads as tiles per metre there as
// on walls.
import * as THREE from 'three';
import { buildRoofSegmentSolid } from '../../geometry/roof-solid.js';
import { partSolid } from '../../geometry/part-solids.js';
import { plateSurfaceGeometry } from '../scene/merged-scene.js';
import { ROOF_ROLES } from './paint-capability.js';
import { partMaterial } from './part-colours.js';

/** Box-projected coordinates of triangles: each by the axis its face normal points along most. */
export function boxUvs(positions, normals) {
  const uv = new Float32Array((positions.length / 3) * 2);
  for (let t = 0; t < positions.length / 9; t += 1) {
    const nx = Math.abs(normals[t * 9]);
    const ny = Math.abs(normals[t * 9 + 1]);
    const nz = Math.abs(normals[t * 9 + 2]);
    for (let k = 0; k < 3; k += 1) {
      const i = t * 3 + k;
      const [x, y, z] = [positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]];
      const [u, w] = ny >= nx && ny >= nz ? [x, z] : nx >= nz ? [z, y] : [x, y];
      uv[i * 2] = u;
      uv[i * 2 + 1] = w;
    }
  }
  return uv;
}

// Each triangle's own normal on its three corners.
function faceNormals(positions) {
  const normals = new Float32Array(positions.length);
  const a = new THREE.Vector3();
  const b = new THREE.Vector3();
  const c = new THREE.Vector3();
  for (let t = 0; t + 9 <= positions.length; t += 9) {
    a.fromArray(positions, t);
    b.fromArray(positions, t + 3).sub(a);
    c.fromArray(positions, t + 6).sub(a);
    b.cross(c).normalize();
    for (let k = 0; k < 3; k += 1) b.toArray(normals, t + k * 3);
  }
  return normals;
}

/**
 * The local matrix of `object` and of its parents up to `stop` (not included), multiplied: where
 * the object's positions lie in the frame `stop` gives.
 */
export function matrixBelow(object, stop) {
  const m = new THREE.Matrix4();
  for (let o = object; o && o !== stop; o = o.parent) {
    if (o.matrixAutoUpdate) o.updateMatrix();
    m.premultiply(o.matrix);
  }
  return m;
}

/**
 * A painted model mesh's geometry with texture coordinates: its own when the model gives them,
 * else a copy with box-projected ones in metres of the frame `toMetres` takes its positions to
 * (the item's, scaled as the item is), so a picture lies on it at its material's scale as on a
 * wall. The view and the model files both draw painted items from this.
 */
export function geometryWithSurfaceUvs(geometry, toMetres) {
  const p = geometry?.getAttribute('position');
  if (!p || geometry.getAttribute('uv')) return geometry;
  const g = geometry.index ? geometry.toNonIndexed() : geometry.clone();
  const at = g.getAttribute('position');
  const positions = new Float32Array(at.count * 3);
  const v = new THREE.Vector3();
  for (let i = 0; i < at.count; i += 1) v.fromBufferAttribute(at, i).applyMatrix4(toMetres).toArray(positions, i * 3);
  g.setAttribute('uv', new THREE.BufferAttribute(boxUvs(positions, faceNormals(positions)), 2));
  return g;
}

/** The frame an item's painted pictures are laid out in: the item's own, scaled as the item is. */
export const itemPaintFrame = (scale, below) => new THREE.Matrix4()
  .makeScale(...(Array.isArray(scale) && scale.length === 3 && scale.every(Number.isFinite) ? scale : [1, 1, 1]))
  .multiply(below);

function surfaceGeometry(positions, normals) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('normal', new THREE.BufferAttribute(normals, 3));
  geometry.setAttribute('uv', new THREE.BufferAttribute(boxUvs(positions, normals), 2));
  geometry.computeBoundingSphere();
  return geometry;
}

// The triangles of a non-indexed geometry that `keep(normalY)` accepts.
function pickTriangles(source, keep) {
  const g = source.index ? source.toNonIndexed() : source;
  const p = g.getAttribute('position').array;
  const n = g.getAttribute('normal').array;
  const tris = [];
  for (let t = 0; t < p.length / 9; t += 1) if (keep(n[t * 9 + 1])) tris.push(t);
  const positions = new Float32Array(tris.length * 9);
  const normals = new Float32Array(tris.length * 9);
  tris.forEach((t, k) => {
    positions.set(p.subarray(t * 9, t * 9 + 9), k * 9);
    normals.set(n.subarray(t * 9, t * 9 + 9), k * 9);
  });
  if (g !== source) g.dispose();
  return { positions, normals };
}

/**
 * Textured plates: {key, geometry, preset} for each plate whose `presetOf(node)` has maps. A floor
 * is textured on its top only (its edges and underside stay clay); a ceiling on its underside.
 */
export function texturedPlateSurfaces(nodes, kind, { heightOf, presetOf }) {
  const out = [];
  for (const n of nodes) {
    const preset = presetOf(n);
    if (!preset) continue;
    const plate = plateSurfaceGeometry(n, kind, heightOf);
    const { positions, normals } = pickTriangles(plate, kind === 'ceiling' ? () => true : (ny) => ny > 0.5);
    plate.dispose();
    if (positions.length) out.push({ key: `${n.id}:surface`, geometry: surfaceGeometry(positions, normals), preset });
  }
  return out;
}

// The triangles of a solid that belong to one surface.
function roleTriangles(solid, role) {
  const tris = [];
  solid.roles.forEach((r, t) => { if (r === role) tris.push(t); });
  const positions = new Float32Array(tris.length * 9);
  const normals = new Float32Array(tris.length * 9);
  tris.forEach((t, k) => {
    positions.set(solid.positions.subarray(t * 9, t * 9 + 9), k * 9);
    normals.set(solid.normals.subarray(t * 9, t * 9 + 9), k * 9);
  });
  return { positions, normals };
}

/** Textured roof surfaces: {key, geometry, preset} per roof segment and surface ("top", "edge", "wall"). */
export function texturedRoofSurfaces(roofs, presetOf) {
  const out = [];
  for (const { roof, segments } of roofs) {
    for (const segment of segments) {
      const byRole = new Map();
      let solid = null;
      for (const role of ROOF_ROLES) {
        const preset = presetOf(segment, role);
        if (preset) byRole.set(role, preset);
      }
      if (!byRole.size) continue;
      solid ??= buildRoofSegmentSolid(roof, segment);
      for (const [role, preset] of byRole) {
        const { positions, normals } = roleTriangles(solid, role);
        if (positions.length) out.push({ key: `${segment.id}:${role}`, geometry: surfaceGeometry(positions, normals), preset });
      }
    }
  }
  return out;
}

// Whether a node holds any material of its own: slots, a whole material or a surface pair.
const PAINT_KEY = /^(m|.+M)aterial(Preset)?$/;
export const hasPaint = (node) => Object.keys(node?.slots ?? {}).length > 0
  || Object.entries(node ?? {}).some(([k, v]) => PAINT_KEY.test(k) && v !== undefined && v !== null && v !== '');

/**
 * Textured parts (stairs, fences, columns, shelves, cabinets, roof items): {key, geometry, preset}
 * per part and surface whose `presetOf(value)` of the surface's material has maps.
 */
export function texturedPartSurfaces(parts, nodes, presetOf) {
  const out = [];
  for (const node of parts) {
    // Only a painted part is shaped again.
    if (!hasPaint(node)) continue;
    const solid = partSolid(node, nodes);
    for (const role of new Set(solid.roles)) {
      const preset = presetOf(partMaterial(node, role, nodes));
      if (!preset) continue;
      const { positions, normals } = roleTriangles(solid, role);
      if (positions.length) out.push({ key: `${node.id}:${role}`, geometry: surfaceGeometry(positions, normals), preset });
    }
  }
  return out;
}
