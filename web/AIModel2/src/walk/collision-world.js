// The walk mode's collision world: every mesh marked as solid, merged into one geometry with a
// bounding-volume tree for ray casts and capsule sweeps.
import * as THREE from 'three';
import { MeshBVH } from 'three-mesh-bvh';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';

export const MAX_LEAF_TRIANGLES = 12;
const UP = new THREE.Vector3(0, 1, 0);
// Meshes that only cut or stand in for others.
const NOT_SOLID_NAMES = new Set(['cutout', 'collision-mesh']);

const positionsOnly = (geometry) => {
  const source = geometry.index ? geometry.toNonIndexed() : geometry;
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', source.getAttribute('position').clone());
  return g;
};

/** A world from world-space geometries (positions only), or none without any triangles. */
export function worldFromGeometries(geometries) {
  const parts = geometries.filter((g) => g?.getAttribute('position')?.count >= 3).map(positionsOnly);
  if (!parts.length) return null;
  const geometry = parts.length === 1 ? parts[0] : mergeGeometries(parts, false);
  const bvh = new MeshBVH(geometry, { maxLeafSize: MAX_LEAF_TRIANGLES });
  const box = new THREE.Box3();
  bvh.getBoundingBox(box);
  return { bvh, geometry, box };
}

/**
 * Builds the world from the solid, visible meshes under `root` (userData.solid) and the extra
 * world-space geometries (ground plates, terrain), or none without any.
 */
export function buildCollisionWorld(root, extra = []) {
  root?.updateMatrixWorld(true);
  const parts = [];
  root?.traverse((object) => {
    if (!object.isMesh || !object.userData.solid || NOT_SOLID_NAMES.has(object.name) || !object.geometry?.attributes?.position) return;
    for (let o = object; o; o = o.parent) if (!o.visible) return;
    const geometry = positionsOnly(object.geometry);
    geometry.applyMatrix4(object.matrixWorld);
    parts.push(geometry);
  });
  return worldFromGeometries([...parts, ...extra]);
}

/** First hit of a ray down through (x, from, z) whose face points up, in any of the worlds. */
export function groundBelow(worlds, x, z, from) {
  const ray = new THREE.Ray(new THREE.Vector3(x, from, z), new THREE.Vector3(0, -1, 0));
  let best = null;
  for (const world of [].concat(worlds)) {
    if (!world) continue;
    const hits = world.bvh.raycast(ray, THREE.DoubleSide);
    hits.sort((a, b) => a.distance - b.distance);
    const hit = hits.find((h) => h.face?.normal && h.face.normal.dot(UP) > 0.2);
    if (hit && (!best || hit.distance < best.distance)) best = hit;
  }
  return best ? best.point : null;
}
