// Where a walk starts: the first spawn point, else the ground under the camera or the world's
// centre, else the camera itself.
import * as THREE from 'three';
import { groundBelow } from './collision-world.js';

export const EYE_HEIGHT = 1.65;
export const BODY_BELOW_EYE = 0.85;
const RAY_START_ABOVE = 25;

// Heading is the turn about the vertical; 0 looks along −z as three.js cameras do.
export const headingOfDirection = (dir) => Math.atan2(-dir.x, -dir.z);

// `baseOf(node)`: the height of the level a node stands on, so a spawn upstairs starts upstairs.
export function walkStartPose({ nodes, camera, world, baseOf = () => 0 }) {
  const spawn = Object.values(nodes).filter((n) => n?.type === 'spawn').sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))[0];
  const direction = new THREE.Vector3();
  camera.getWorldDirection(direction);
  if (spawn) {
    const [x, y, z] = spawn.position ?? [0, 0, 0];
    return { eye: [x, y + baseOf(spawn) + EYE_HEIGHT, z], heading: spawn.rotation ?? 0, fromSpawn: true };
  }
  const heading = headingOfDirection(direction);
  if (world) {
    const from = Math.max(world.box.max.y, camera.position.y) + RAY_START_ABOVE;
    const centre = world.box.getCenter(new THREE.Vector3());
    for (const [x, z] of [[camera.position.x, camera.position.z], [centre.x, centre.z]]) {
      const hit = groundBelow(world, x, z, from);
      if (hit) return { eye: [hit.x, hit.y + EYE_HEIGHT, hit.z], heading, fromSpawn: false };
    }
  }
  const p = camera.position;
  return { eye: [p.x, Math.max(p.y, EYE_HEIGHT), p.z], heading, fromSpawn: false };
}
