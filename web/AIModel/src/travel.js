// Walk-through movement against simple boxes: wall sections as boxes turned about the vertical,
// placed models as axis-aligned boxes. Plain numbers in metres, y up, so it runs without a scene.
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// An oriented box: centre {x, y, z}, half sizes {x, y, z} in its own frame, turned by `angle`
// about y the way a scene object's rotation.y turns it.
export function orientedBox(center, half, angle) {
  return { kind: 'oriented', center, half, angle };
}

export function alignedBox(min, max) {
  return { kind: 'aligned', min, max };
}

function sphereMeetsOriented(c, r, box) {
  const dx = c.x - box.center.x;
  const dz = c.z - box.center.z;
  const cos = Math.cos(box.angle);
  const sin = Math.sin(box.angle);
  // Into the box frame: local x runs along (cos, -sin), local z along (sin, cos) in x, z.
  const lx = dx * cos - dz * sin;
  const lz = dx * sin + dz * cos;
  const ly = c.y - box.center.y;
  const qx = lx - clamp(lx, -box.half.x, box.half.x);
  const qy = ly - clamp(ly, -box.half.y, box.half.y);
  const qz = lz - clamp(lz, -box.half.z, box.half.z);
  return qx * qx + qy * qy + qz * qz <= r * r;
}

function centreNearAligned(c, r, box) {
  const qx = c.x - clamp(c.x, box.min.x, box.max.x);
  const qy = c.y - clamp(c.y, box.min.y, box.max.y);
  const qz = c.z - clamp(c.z, box.min.z, box.max.z);
  return qx * qx + qy * qy + qz * qz < r * r;
}

// Sphere heights: the eye in fly mode; feet, waist and head level when walking.
export function probeHeights(p, travel) {
  const r = travel.collisionRadius;
  if (travel.mode === 'fly') return [p.y];
  return [r, Math.max(r, travel.eyeHeight * 0.52), Math.max(r, travel.eyeHeight - r)];
}

export function collides(p, colliders, travel) {
  const r = travel.collisionRadius;
  for (const y of probeHeights(p, travel)) {
    const c = { x: p.x, y, z: p.z };
    for (const box of colliders) {
      if (box.kind === 'oriented' ? sphereMeetsOriented(c, r, box) : centreNearAligned(c, r, box)) return true;
    }
  }
  return false;
}

// Inside the plan's half sizes less the radius; at eye height when walking, under the ceiling
// when flying.
export function clampTravelPosition(p, { half, ceiling }, travel) {
  const r = travel.collisionRadius;
  const lx = Math.max(half.x, r) - r;
  const lz = Math.max(half.z, r) - r;
  return {
    x: clamp(p.x, -lx, lx),
    y: travel.mode === 'walk' ? travel.eyeHeight : clamp(p.y, r, Math.max(r, ceiling - r)),
    z: clamp(p.z, -lz, lz),
  };
}

// Small steps, each axis tried on its own so the walker slides along what it meets.
export function resolveTravelMove(from, to, world, travel) {
  let p = clampTravelPosition(from, world, travel);
  const q = clampTravelPosition(to, world, travel);
  const r = travel.collisionRadius;
  const step = Math.max(0.04, Math.min(0.12, r * 0.45));
  const distance = Math.hypot(q.x - p.x, q.y - p.y, q.z - p.z);
  const steps = Math.max(1, Math.ceil(distance / step));
  const d = { x: (q.x - p.x) / steps, y: (q.y - p.y) / steps, z: (q.z - p.z) / steps };
  for (let i = 0; i < steps; i += 1) {
    for (const axis of ['x', 'z', 'y']) {
      if (d[axis] === 0) continue;
      const next = clampTravelPosition({ ...p, [axis]: p[axis] + d[axis] }, world, travel);
      if (!collides(next, world.colliders, travel)) p = next;
    }
  }
  return p;
}

// A start is usable when, clamped and set to eye height for walking, nothing is in the way.
export function usableStart(start, world, travel) {
  if (!Array.isArray(start) || start.length !== 3 || !start.every(Number.isFinite)) return null;
  const p = clampTravelPosition({ x: start[0], y: start[1], z: start[2] }, world, travel);
  return collides(p, world.colliders, travel) ? null : p;
}

// The keyboard and the on-screen pad share these actions.
export const TRAVEL_KEYS = Object.freeze({
  w: 'forward', arrowup: 'forward', s: 'backward', arrowdown: 'backward',
  a: 'left', arrowleft: 'left', d: 'right', arrowright: 'right', e: 'up', q: 'down',
});

// The direction of the held actions in x, z (and y when flying), not yet scaled.
export function heldDirection(actions, forward, mode) {
  let fx = forward.x;
  let fy = mode === 'walk' ? 0 : forward.y;
  let fz = forward.z;
  let len = Math.hypot(fx, fy, fz);
  if (len < 1e-6) { fx = 0; fy = 0; fz = -1; len = 1; }
  fx /= len; fy /= len; fz /= len;
  // right = forward × up
  const rx = -fz;
  const rz = fx;
  const m = { x: 0, y: 0, z: 0 };
  const add = (x, y, z, s) => { m.x += x * s; m.y += y * s; m.z += z * s; };
  if (actions.has('forward')) add(fx, fy, fz, 1);
  if (actions.has('backward')) add(fx, fy, fz, -1);
  if (actions.has('right')) add(rx, 0, rz, 1);
  if (actions.has('left')) add(rx, 0, rz, -1);
  if (mode === 'fly' && actions.has('up')) m.y += 1;
  if (mode === 'fly' && actions.has('down')) m.y -= 1;
  const n = Math.hypot(m.x, m.y, m.z);
  return n > 0 ? { x: m.x / n, y: m.y / n, z: m.z / n } : null;
}
