// Textured floors, ceilings and roofs: the triangles of each plate or roof surface whose material
// has maps, with texture coordinates in metres projected along the face's main axis (plan x and z
// on floors and ceilings), so a material's repeat reads as tiles per metre there as on walls.
import * as THREE from 'three';
import { buildRoofSegmentSolid } from '../../geometry/roof-solid.js';
import { plateSurfaceGeometry } from '../scene/merged-scene.js';
import { ROOF_ROLES } from './paint-capability.js';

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
        const tris = [];
        solid.roles.forEach((r, t) => { if (r === role) tris.push(t); });
        if (!tris.length) continue;
        const positions = new Float32Array(tris.length * 9);
        const normals = new Float32Array(tris.length * 9);
        tris.forEach((t, k) => {
          positions.set(solid.positions.subarray(t * 9, t * 9 + 9), k * 9);
          normals.set(solid.normals.subarray(t * 9, t * 9 + 9), k * 9);
        });
        out.push({ key: `${segment.id}:${role}`, geometry: surfaceGeometry(positions, normals), preset });
      }
    }
  }
  return out;
}
