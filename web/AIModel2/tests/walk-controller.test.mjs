// The walk mode's start pose and capsule character against a small collision world.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { buildCollisionWorld } from '../src/walk/collision-world.js';
import { walkStartPose, EYE_HEIGHT } from '../src/walk/walk-pose.js';
import { createCapsuleController, STAND_CAPSULE } from '../src/walk/capsule-controller.js';

function solidBox(size, position) {
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(...size), new THREE.MeshBasicMaterial());
  mesh.position.set(...position);
  mesh.userData.solid = true;
  return mesh;
}

// A floor whose top is at y = 1, a wall across x = 3 and, when asked, a ceiling at 3.5 m.
function room({ withWall = true, withCeiling = false } = {}) {
  const root = new THREE.Group();
  if (withCeiling) {
    const ceiling = new THREE.Mesh(new THREE.PlaneGeometry(20, 20).rotateX(Math.PI / 2), new THREE.MeshBasicMaterial());
    ceiling.position.set(0, 3.5, 0);
    ceiling.userData.solid = true;
    root.add(ceiling);
  }
  root.add(solidBox([20, 0.2, 20], [0, 0.9, 0]));
  if (withWall) root.add(solidBox([0.2, 3, 20], [3, 2.5, 0]));
  const ignored = solidBox([1, 1, 1], [0, 10, 0]);
  ignored.userData.solid = false;
  root.add(ignored);
  return root;
}

const camera = (position, lookAt) => {
  const c = new THREE.PerspectiveCamera(60, 1, 0.1, 1000);
  c.position.set(...position);
  c.lookAt(...lookAt);
  c.updateMatrixWorld();
  return c;
};

test('the walk starts at the first spawn point, else on the ground under the camera, else at the camera', () => {
  const world = buildCollisionWorld(room());
  const spawns = {
    spawn_b: { id: 'spawn_b', type: 'spawn', position: [5, 0, 5], rotation: 1 },
    spawn_a: { id: 'spawn_a', type: 'spawn', position: [1, 0.5, 2], rotation: 0.5 },
  };
  const cases = [
    ['first spawn by id', spawns, world, camera([0, 20, 0], [0, 0, -1]), { eye: [1, 0.5 + EYE_HEIGHT, 2], heading: 0.5 }],
    ['ground under the camera', {}, world, camera([-2, 8, 1], [-2, 8, -5]), { eye: [-2, 1 + EYE_HEIGHT, 1], heading: 0 }],
    ['a face that looks down (a ceiling) is not ground', {}, buildCollisionWorld(room({ withCeiling: true })), camera([-2, 8, 1], [-2, 8, -5]), { eye: [-2, 1 + EYE_HEIGHT, 1], heading: 0 }],
    ['world centre when the camera is off the world', {}, world, camera([50, 3, 0], [50, 3, -1]), { eye: [0, 1 + EYE_HEIGHT, 0], heading: 0 }],
    ['no world: the camera, raised to eye height', {}, null, camera([4, 0.5, 4], [4, 0.5, 3]), { eye: [4, EYE_HEIGHT, 4], heading: 0 }],
  ];
  for (const [name, nodes, w, cam, expected] of cases) {
    const pose = walkStartPose({ nodes, camera: cam, world: w });
    pose.eye.forEach((v, i) => assert.ok(Math.abs(v - expected.eye[i]) < 1e-6, `${name}: eye ${pose.eye}`));
    assert.ok(Math.abs(pose.heading - expected.heading) < 1e-6, `${name}: heading ${pose.heading}`);
  }
});

const run = (body, seconds, input) => {
  for (let t = 0; t < seconds; t += 1 / 60) body.step(1 / 60, input);
};

test('the body settles on the ground at eye height and is stopped by a wall', () => {
  const world = buildCollisionWorld(room());
  const body = createCapsuleController(world, { eye: [0, 4, 0], heading: -Math.PI / 2 });
  run(body, 3, {});
  assert.ok(body.grounded);
  assert.ok(Math.abs(body.eye.y - (1 + EYE_HEIGHT)) < 0.03, `eye at ${body.eye.y}`);
  // Heading −π/2 looks along +x, towards the wall whose face is at x = 2.9.
  run(body, 4, { forward: 1 });
  const x = body.position.x;
  assert.ok(x <= 2.9 - STAND_CAPSULE.radius + 0.02 && x > 2, `stopped at ${x}`);
});

test('a key held for a time walks as far at a few frames a second as at sixty', () => {
  const walked = (fps) => {
    const body = createCapsuleController(buildCollisionWorld(room({ withWall: false })), { eye: [-8, 1 + EYE_HEIGHT, 0], heading: -Math.PI / 2 });
    run(body, 1, {});
    const from = body.position.x;
    for (let i = 0; i < 1.2 * fps; i += 1) body.step(1 / fps, { forward: 1 });
    for (let i = 0; i < fps; i += 1) body.step(1 / fps, {});
    return body.position.x - from;
  };
  const smooth = walked(60);
  assert.ok(smooth > 2.2 && smooth < 2.5, `at 60 frames a second ${smooth} m`);
  for (const fps of [10, 5, 2.5]) assert.ok(Math.abs(walked(fps) - smooth) < 0.15, `at ${fps} frames a second ${walked(fps)} m, at 60 ${smooth}`);
  // A stall is cut short.
  const body = createCapsuleController(buildCollisionWorld(room({ withWall: false })), { eye: [-8, 1 + EYE_HEIGHT, 0], heading: -Math.PI / 2 });
  run(body, 1, {});
  const from = body.position.x;
  body.step(5, { forward: 1 });
  assert.ok(body.position.x - from < 1.1, `a 5 s frame walked ${body.position.x - from} m`);
});

test('a jump rises by its speed against gravity, stops under a ceiling and lands at eye height', () => {
  const headTop = STAND_CAPSULE.halfLength + STAND_CAPSULE.radius;
  const cases = [
    // v² / 2g above the rest height, less what the first sixtieth of a second loses.
    ['open sky', room({ withWall: false }), (rise) => rise > 1.15 && rise < 1.35],
    ['a ceiling at 3.5 m', room({ withWall: false, withCeiling: true }), (rise, top) => top <= 3.5 + 0.05 && rise > 0.3],
  ];
  for (const [name, root, fits] of cases) {
    const body = createCapsuleController(buildCollisionWorld(root), { eye: [0, 1 + EYE_HEIGHT, 0] });
    run(body, 1, {});
    const rest = body.position.y;
    body.step(1 / 60, { jump: true });
    let highest = rest;
    for (let i = 0; i < 60 * 3; i += 1) {
      body.step(1 / 60, {});
      highest = Math.max(highest, body.position.y);
    }
    assert.ok(fits(highest - rest, highest + headTop), `${name}: rose ${highest - rest}, head at ${highest + headTop}`);
    assert.ok(body.grounded, `${name}: landed`);
    assert.ok(Math.abs(body.eye.y - (1 + EYE_HEIGHT)) < 0.03, `${name}: eye at ${body.eye.y}`);
  }
});

test('walking off the world returns the body to its start pose', () => {
  const world = buildCollisionWorld(room({ withWall: false }));
  const body = createCapsuleController(world, { eye: [9, 1 + EYE_HEIGHT, 0], heading: -Math.PI / 2 });
  let lowest = Infinity;
  let back = false;
  for (let i = 0; i < 60 * 8; i += 1) {
    body.step(1 / 60, { forward: 1, run: true });
    lowest = Math.min(lowest, body.position.y);
    if (lowest < 0 && Math.abs(body.position.x - 9) < 0.2 && body.position.y > 0.5) back = true;
  }
  assert.ok(lowest < -5, `fell to ${lowest}`);
  assert.ok(back, 'returned to the start');
});

test('a world without solid meshes is none', () => {
  const root = new THREE.Group();
  root.add(new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1)));
  assert.equal(buildCollisionWorld(root), null);
});
