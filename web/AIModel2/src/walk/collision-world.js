// The walk mode's collision world: every mesh marked as solid, merged into one geometry with a
// bounding-volume tree for ray casts and capsule sweeps.
import * as THREE from 'three';
import { MeshBVH } from 'three-mesh-bvh';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';

export const MAX_LEAF_TRIANGLES = 12;
const UP = new THREE.Vector3(0, 1, 0);

/** Builds the world from the solid meshes under `root` (userData.solid), or none without any. */
export function buildCollisionWorld(root) {
  root.updateMatrixWorld(true);
  const parts = [];
  root.traverse((object) => {
    if (!object.isMesh || !object.userData.solid || !object.visible || !object.geometry?.attributes?.position) return;
    const source = object.geometry.index ? object.geometry.toNonIndexed() : object.geometry.clone();
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', source.getAttribute('position'));
    geometry.applyMatrix4(object.matrixWorld);
    parts.push(geometry);
  });
  if (!parts.length) return null;
  const geometry = mergeGeometries(parts, false);
  const bvh = new MeshBVH(geometry, { maxLeafSize: MAX_LEAF_TRIANGLES });
  const box = new THREE.Box3();
  bvh.getBoundingBox(box);
  const mesh = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({ side: THREE.DoubleSide }));
  return { bvh, geometry, box, mesh };
}

/** First hit of a ray down through (x, from, z) whose face points up, or none. */
export function groundBelow(world, x, z, from) {
  const ray = new THREE.Ray(new THREE.Vector3(x, from, z), new THREE.Vector3(0, -1, 0));
  const hits = world.bvh.raycast(ray, THREE.DoubleSide);
  hits.sort((a, b) => a.distance - b.distance);
  for (const hit of hits) {
    const normal = hit.face?.normal;
    if (normal && normal.dot(UP) > 0.2) return hit.point;
  }
  return null;
}
