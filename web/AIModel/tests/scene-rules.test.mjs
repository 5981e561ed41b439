// The 3D scene's plain rules: walk-through collisions and sliding, where a placed model may
// stand, the light ball's angles and the surface picture's size.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  alignedBox, clampTravelPosition, collides, heldDirection, orientedBox, resolveTravelMove, usableStart,
} from '../src/travel.js';
import { assetConstraintShift } from '../src/asset-snap.js';
import { ballHandlePosition, lightFromBall } from '../src/light-ball.js';
import { surfacePictureSize } from '../src/surface-picture.js';

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;
const walk = { mode: 'walk', speed: 2, eyeHeight: 1.6, collisionRadius: 0.25 };
const fly = { ...walk, mode: 'fly' };
// A wall along z at x = 2 (0.2 thick, 2.8 high), turned 90° about y like a drawing wall along y.
const wallAtX2 = orientedBox({ x: 2, y: 1.4, z: 0 }, { x: 3, y: 1.4, z: 0.1 }, Math.PI / 2);
const world = { half: { x: 5, z: 4 }, ceiling: 2.8, colliders: [wallAtX2] };

describe('walk-through movement', () => {
  test('collisions with turned wall boxes and model boxes', () => {
    const table = [
      ['clear of the wall', { x: 1.5, y: 1.6, z: 0 }, walk, [wallAtX2], false],
      ['radius reaches the turned wall face', { x: 1.66, y: 1.6, z: 0 }, walk, [wallAtX2], true],
      ['beyond the wall end', { x: 2, y: 1.6, z: 3.3 }, walk, [wallAtX2], false],
      ['flying over a low box', { x: 0, y: 1.6, z: 0 }, fly, [alignedBox({ x: -1, y: 0, z: -1 }, { x: 1, y: 0.8, z: 1 })], false],
      ['walking into a low box: the feet sphere meets it', { x: 0, y: 1.6, z: 0 }, walk, [alignedBox({ x: -1, y: 0, z: -1 }, { x: 1, y: 0.8, z: 1 })], true],
      ['model box just out of reach', { x: 1.3, y: 1.6, z: 0 }, walk, [alignedBox({ x: -1, y: 0, z: -1 }, { x: 1, y: 0.8, z: 1 })], false],
    ];
    for (const [name, p, travel, colliders, expected] of table) assert.equal(collides(p, colliders, travel), expected, name);
  });

  test('positions stay inside the plan, at eye height when walking and under the ceiling when flying', () => {
    assert.deepEqual(clampTravelPosition({ x: 9, y: 0.1, z: -9 }, world, walk), { x: 4.75, y: 1.6, z: -3.75 });
    assert.deepEqual(clampTravelPosition({ x: 0, y: 9, z: 0 }, world, fly), { x: 0, y: 2.55, z: 0 });
    assert.deepEqual(clampTravelPosition({ x: 0, y: 0, z: 0 }, world, fly), { x: 0, y: 0.25, z: 0 });
    // A plan narrower than the walker keeps it on the centre line.
    assert.equal(clampTravelPosition({ x: 1, y: 0, z: 0 }, { ...world, half: { x: 0.1, z: 4 } }, walk).x, 0);
  });

  test('a move into a wall stops at the radius and slides along it', () => {
    const stopped = resolveTravelMove({ x: 0, y: 1.6, z: 0 }, { x: 3, y: 1.6, z: 0 }, world, walk);
    assert.ok(stopped.x < 2 - 0.1 - 0.25 + 1e-9 && stopped.x > 2 - 0.1 - 0.25 - 0.12, `x ${stopped.x}`);
    const slid = resolveTravelMove({ x: 1.5, y: 1.6, z: 0 }, { x: 2.5, y: 1.6, z: 1 }, world, walk);
    assert.ok(slid.x < 1.66 && near(slid.z, 1), JSON.stringify(slid));
    const open = resolveTravelMove({ x: 0, y: 1.6, z: 0 }, { x: -1, y: 1.6, z: 1 }, world, walk);
    assert.ok(near(open.x, -1) && open.y === 1.6 && near(open.z, 1), JSON.stringify(open));
  });

  test('a start inside a wall is not usable; one in the open is, at eye height', () => {
    assert.equal(usableStart([2, 0, 0], world, walk), null);
    assert.equal(usableStart([2, 0], world, walk), null);
    assert.deepEqual(usableStart([0, 0, 0], world, walk), { x: 0, y: 1.6, z: 0 });
  });

  test('held actions give one unit direction', () => {
    const table = [
      ['forward flattened when walking', ['forward'], { x: 0, y: 0.6, z: -0.8 }, 'walk', { x: 0, y: 0, z: -1 }],
      ['forward and right', ['forward', 'right'], { x: 0, y: 0, z: -1 }, 'walk', { x: Math.SQRT1_2, y: 0, z: -Math.SQRT1_2 }],
      ['straight down view falls back to -z', ['forward'], { x: 0, y: -1, z: 0 }, 'walk', { x: 0, y: 0, z: -1 }],
      ['rise only when flying', ['up'], { x: 0, y: 0, z: -1 }, 'fly', { x: 0, y: 1, z: 0 }],
      ['rise ignored when walking', ['up'], { x: 0, y: 0, z: -1 }, 'walk', null],
      ['opposites cancel', ['left', 'right'], { x: 1, y: 0, z: 0 }, 'walk', null],
    ];
    for (const [name, actions, forward, mode, expected] of table) {
      const got = heldDirection(new Set(actions), forward, mode);
      if (!expected) assert.equal(got, null, name);
      else for (const k of ['x', 'y', 'z']) assert.ok(near(got[k], expected[k]), `${name}: ${JSON.stringify(got)}`);
    }
  });
});

describe('placed model constraints', () => {
  const box = (min, max) => ({ min: { x: min[0], y: min[1], z: min[2] }, max: { x: max[0], y: max[1], z: max[2] } });
  // A wall along x through z = 0 (0.24 thick), from x -2 to 2.
  const wall = { center: { x: 0, y: 1.4, z: 0 }, length: 4, thickness: 0.24, height: 2.8, angle: 0, box: box([-2, 0, -0.12], [2, 2.8, 0.12]) };
  const half = { x: 5, z: 4 };
  const table = [
    ['floor snap alone drops a lifted model', box([0, 0.5, 2], [1, 1, 3]), { half, assetSnap: false }, { x: 0, y: -0.5, z: 0 }],
    ['no floor snap, no asset snap: stays', box([0, 0.5, 2], [1, 1, 3]), { half, assetSnap: false, floorSnap: false }, { x: 0, y: 0, z: 0 }],
    ['near the -x outline: touches it', box([-4.9, 0, 2], [-4, 1, 3]), { half }, { x: -0.1, y: 0, z: 0 }],
    ['past the +x outline: back inside', box([4.5, 0, 2], [5.3, 1, 3]), { half }, { x: -0.3, y: 0, z: 0 }],
    ['0.2 m from a wall face: flush', box([0, 0, 0.32], [1, 1, 1.32]), { half, walls: [wall] }, { x: 0, y: 0, z: -0.2 }],
    ['0.4 m from a wall face: left alone', box([0, 0, 0.52], [1, 1, 1.52]), { half, walls: [wall] }, { x: 0, y: 0, z: 0 }],
    ['beyond the wall end: left alone', box([2.2, 0, 0.3], [3, 1, 1]), { half, walls: [wall] }, { x: 0, y: 0, z: 0 }],
    ['standing in the wall: out by the nearer face', box([0, 0, -0.02], [1, 1, 0.9]), { half, walls: [wall] }, { x: 0, y: 0, z: 0.14 }],
  ];
  test('floor, outline, wall face and push-out', () => {
    for (const [name, b, options, expected] of table) {
      const d = assetConstraintShift(b, options);
      for (const k of ['x', 'y', 'z']) assert.ok(near(d[k], expected[k]), `${name}: ${JSON.stringify(d)}`);
    }
  });

  test('a model across a turned wall is pushed out along the axis of the smaller overlap', () => {
    // A 45° wall; its world box is larger than the wall, so the push-out acts after the face snap.
    const turned = { center: { x: 0, y: 1.4, z: 0 }, length: 0.1, thickness: 0.1, height: 2.8, angle: Math.PI / 4, box: box([-1, 0, -1], [1, 2.8, 1]) };
    const d = assetConstraintShift(box([0.8, 0, -1.2], [1.5, 1, -0.5]), { half, walls: [turned] });
    assert.ok(near(d.x, 0.2) && near(d.z, 0), JSON.stringify(d));
  });
});

describe('light ball and surface pictures', () => {
  test('the ball gives azimuth and elevation; the handle stands where they put it', () => {
    const table = [
      [[0, 0, 200, 100], { azimuth: -180, elevation: 85 }],
      [[100, 50, 200, 100], { azimuth: 0, elevation: 45 }],
      [[200, 100, 200, 100], { azimuth: 180, elevation: 5 }],
      [[150, 90, 200, 100], { azimuth: 90, elevation: 9 }],
    ];
    for (const [args, expected] of table) assert.deepEqual(lightFromBall(...args), expected, args.join(','));
    assert.deepEqual(ballHandlePosition(0, 90), { left: 50, top: 8 });
    assert.deepEqual(ballHandlePosition(-180, 45), { left: 8, top: 50 });
  });

  test('pictures shrink to 1024 px on the longer side and are never enlarged', () => {
    assert.deepEqual(surfacePictureSize(4096, 2048), { width: 1024, height: 512 });
    assert.deepEqual(surfacePictureSize(1000, 3000), { width: 341, height: 1024 });
    assert.deepEqual(surfacePictureSize(800, 600), { width: 800, height: 600 });
  });
});
