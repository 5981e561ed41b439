// A small floating-capsule character: a spring holds the body above the ground found by a ray,
// and the capsule is pushed out of walls by sweeps against the collision world's tree.
import * as THREE from 'three';
import { groundBelow } from './collision-world.js';
import { BODY_BELOW_EYE } from './walk-pose.js';

export const WALK = Object.freeze({
  gravity: 9.81, fallGravityScale: 4, jumpSpeed: 5, acceleration: 26, deceleration: 30, airDrag: 0.3,
  walkSpeed: 2, runSpeed: 5, crouchWalkSpeed: 1, crouchRunSpeed: 1.4, maxSlope: 1.2, floatSpring: 1200, floatDamping: 36,
  pullBack: 0.35, collisionPasses: 3, pushBackDamping: 0.1, fallLimit: 12,
});
export const STAND_CAPSULE = Object.freeze({ radius: 0.25, halfLength: 0.8 });
export const CROUCH_CAPSULE = Object.freeze({ radius: 0.25, halfLength: 0.2 });
export const STAND_FLOAT_HEIGHT = 0.5;
export const CROUCH_FLOAT_HEIGHT = 0.25;
export const STAND_CLEARANCE = 1.25;

// The body centre rests this far above the ground, so the eye sits at the walk's eye height.
const MAX_SUBSTEP = 1 / 120;
export const MAX_STEP = 0.5;
const restHeight = (crouching) => (crouching ? CROUCH_FLOAT_HEIGHT + CROUCH_CAPSULE.radius + 0.05 : BODY_BELOW_EYE - 0.05);

export function createCapsuleController(startWorld, { eye, heading = 0 }) {
  let world = startWorld;
  // Colliders that move (elevators), rebuilt by the caller as they move.
  let movers = null;
  const worlds = () => (movers ? [world, movers] : [world]);
  const start = new THREE.Vector3(eye[0], eye[1] - BODY_BELOW_EYE, eye[2]);
  const body = start.clone();
  const velocity = new THREE.Vector3();
  const segment = new THREE.Line3();
  const box = new THREE.Box3();
  const triPoint = new THREE.Vector3();
  const capPoint = new THREE.Vector3();
  let grounded = false;
  let crouching = false;
  // Rising from a jump: the spring would hold the body down while it is within reach of the ground.
  let rising = false;

  function capsule() {
    const c = crouching ? CROUCH_CAPSULE : STAND_CAPSULE;
    const lift = crouching ? CROUCH_FLOAT_HEIGHT : STAND_FLOAT_HEIGHT;
    // Bottom sphere clears the float height; the top reaches half the length above the centre.
    segment.start.set(body.x, body.y - restHeight(crouching) + lift + c.radius, body.z);
    segment.end.set(body.x, body.y + c.halfLength, body.z);
    if (segment.end.y < segment.start.y) segment.end.y = segment.start.y;
    return c.radius;
  }

  // How far the top of the capsule may still rise before it meets something above.
  const ray = new THREE.Ray(new THREE.Vector3(), new THREE.Vector3(0, 1, 0));
  function headroom() {
    const c = crouching ? CROUCH_CAPSULE : STAND_CAPSULE;
    ray.origin.copy(body);
    let free = Infinity;
    for (const w of worlds()) {
      const hit = w.bvh.raycastFirst(ray, THREE.DoubleSide);
      if (hit) free = Math.min(free, hit.distance);
    }
    return free - (c.halfLength + c.radius);
  }

  // Pushes the capsule out of every triangle it overlaps, horizontally only: the spring owns height.
  function pushOut() {
    for (let pass = 0; pass < WALK.collisionPasses; pass += 1) {
      const radius = capsule();
      box.makeEmpty().expandByPoint(segment.start).expandByPoint(segment.end);
      box.min.addScalar(-radius);
      box.max.addScalar(radius);
      let moved = false;
      for (const w of worlds()) w.bvh.shapecast({
        intersectsBounds: (b) => b.intersectsBox(box),
        intersectsTriangle: (tri) => {
          const d = tri.closestPointToSegment(segment, triPoint, capPoint);
          if (d >= radius) return false;
          const push = capPoint.clone().sub(triPoint);
          push.y = 0;
          const len = push.length();
          if (len < 1e-9) return false;
          const depth = radius - d;
          if (depth <= 0.001 * WALK.pushBackDamping) return false;
          push.multiplyScalar(depth / len);
          segment.start.add(push);
          segment.end.add(push);
          body.add(push);
          moved = true;
          return false;
        },
      });
      if (!moved) break;
    }
  }

  return {
    // Rebuilt after a door or window moves.
    set world(next) { world = next; },
    set movers(next) { movers = next; },
    /** Moves the body with what it stands in (a rising cab). */
    carry(dx, dy, dz) {
      body.x += dx;
      body.y += dy;
      body.z += dz;
    },
    get position() { return body.clone(); },
    get eye() { return new THREE.Vector3(body.x, body.y + BODY_BELOW_EYE - (crouching ? 0.55 : 0), body.z); },
    get grounded() { return grounded; },
    get crouching() { return crouching; },
    heading,
    /** One step: `input` {forward, right (−1…1), run, jump, crouch}; dt in seconds. */
    step(dt, input = {}) {
      // The float spring is stiff: long frames are split so it stays stable. A slow renderer's
      // frames (3-10 a second on a loaded machine without a GPU) still move the body by the time
      // they took; only a stall longer than MAX_STEP (a hidden page) is cut short.
      const total = Math.min(Math.max(dt, 0), MAX_STEP);
      const count = Math.max(1, Math.ceil(total / MAX_SUBSTEP));
      for (let i = 0; i < count; i += 1) this.substep(total / count, i === 0 ? input : { ...input, jump: false });
    },
    substep(h, input) {
      if (input.crouch) crouching = true;
      else if (crouching) {
        const up = new THREE.Ray(body.clone(), new THREE.Vector3(0, 1, 0));
        const blocked = worlds().some((w) => {
          const above = w.bvh.raycastFirst(up, THREE.DoubleSide);
          return above && above.distance <= STAND_CLEARANCE;
        });
        if (!blocked) crouching = false;
      }
      const speed = crouching ? (input.run ? WALK.crouchRunSpeed : WALK.crouchWalkSpeed) : input.run ? WALK.runSpeed : WALK.walkSpeed;
      const f = input.forward ?? 0;
      const r = input.right ?? 0;
      const wish = new THREE.Vector3(-Math.sin(this.heading) * f + Math.cos(this.heading) * r, 0, -Math.cos(this.heading) * f - Math.sin(this.heading) * r);
      if (wish.lengthSq() > 1) wish.normalize();
      wish.multiplyScalar(speed);
      const horizontal = new THREE.Vector3(velocity.x, 0, velocity.z);
      const rate = (wish.lengthSq() > 0 ? WALK.acceleration : WALK.deceleration) * (grounded ? 1 : WALK.airDrag);
      const change = wish.clone().sub(horizontal);
      const most = rate * h;
      if (change.length() > most) change.setLength(most);
      velocity.x += change.x;
      velocity.z += change.z;

      const rest = restHeight(crouching);
      const ground = groundBelow(worlds(), body.x, body.z, body.y + 0.2);
      const gap = ground ? body.y - ground.y : Infinity;
      if (rising && (velocity.y <= 0 || headroom() <= 0)) {
        rising = false;
        velocity.y = Math.min(velocity.y, 0);
      }
      grounded = !rising && gap <= rest + WALK.pullBack;
      if (grounded && input.jump) {
        velocity.y = WALK.jumpSpeed;
        rising = true;
        grounded = false;
      } else if (grounded) {
        velocity.y += (WALK.floatSpring * (rest - gap) - WALK.floatDamping * velocity.y) * h;
      } else {
        velocity.y -= WALK.gravity * (velocity.y < 0 ? WALK.fallGravityScale : 1) * h;
      }
      body.addScaledVector(velocity, h);
      // The spring never lets the body sink into its ground.
      if (ground && body.y < ground.y + 0.05) {
        body.y = ground.y + 0.05;
        velocity.y = Math.max(0, velocity.y);
      }
      pushOut();
      if (body.y < world.box.min.y - WALK.fallLimit) {
        body.copy(start);
        velocity.set(0, 0, 0);
      }
    },
  };
}
