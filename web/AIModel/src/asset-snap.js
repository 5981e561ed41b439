// Where a placed model may stand: on the floor, touching the plan's outline when near it, flush
// against a nearby wall face, never inside a wall. Plain boxes in metres; returns the shift.
const BOUNDS_SNAP = 0.14;
const WALL_REACH = 0.28;
const WALL_RANGE_MARGIN = 0.1;

const shifted = (box, d) => ({
  min: { x: box.min.x + d.x, y: box.min.y + d.y, z: box.min.z + d.z },
  max: { x: box.max.x + d.x, y: box.max.y + d.y, z: box.max.z + d.z },
});

// A wall section: centre {x, z}, length, thickness, angle (scene rotation.y) and its world box.
function wallOffset(box, wall) {
  const ux = Math.cos(wall.angle);
  const uz = -Math.sin(wall.angle);
  const nx = Math.sin(wall.angle);
  const nz = Math.cos(wall.angle);
  let umin = Infinity; let umax = -Infinity; let vmin = Infinity; let vmax = -Infinity;
  for (const x of [box.min.x, box.max.x]) {
    for (const z of [box.min.z, box.max.z]) {
      const dx = x - wall.center.x;
      const dz = z - wall.center.z;
      const u = dx * ux + dz * uz;
      const v = dx * nx + dz * nz;
      umin = Math.min(umin, u); umax = Math.max(umax, u);
      vmin = Math.min(vmin, v); vmax = Math.max(vmax, v);
    }
  }
  const reach = wall.length / 2 + WALL_RANGE_MARGIN;
  if (umax < -reach || umin > reach) return null;
  const t = wall.thickness / 2;
  const overlaps = vmax > -t && vmin < t;
  const offsets = [t - vmin, -t - vmax].filter((o) => overlaps || Math.abs(o) <= WALL_REACH);
  if (!offsets.length) return null;
  const best = offsets.reduce((a, b) => (Math.abs(b) < Math.abs(a) ? b : a));
  return { offset: best, normal: { x: nx, z: nz } };
}

const boxesMeet = (a, b) => a.min.x < b.max.x && a.max.x > b.min.x && a.min.y < b.max.y && a.max.y > b.min.y
  && a.min.z < b.max.z && a.max.z > b.min.z;

export function assetConstraintShift(box, { half, walls = [], floorSnap = true, assetSnap = true }) {
  const d = { x: 0, y: 0, z: 0 };
  let b = box;
  if (floorSnap && Number.isFinite(b.min.y) && b.min.y !== 0) {
    d.y -= b.min.y;
    b = shifted(box, d);
  }
  if (!assetSnap) return d;
  for (const axis of ['x', 'z']) {
    const H = half[axis];
    if (b.min[axis] < -H + BOUNDS_SNAP) d[axis] += -H - b.min[axis];
    b = shifted(box, d);
    if (b.max[axis] > H - BOUNDS_SNAP) d[axis] += H - b.max[axis];
    b = shifted(box, d);
  }
  let best = null;
  for (const wall of walls) {
    const o = wallOffset(b, wall);
    if (o && (!best || Math.abs(o.offset) < Math.abs(best.offset))) best = o;
  }
  if (best) {
    d.x += best.normal.x * best.offset;
    d.z += best.normal.z * best.offset;
    b = shifted(box, d);
  }
  for (const wall of walls) {
    const w = wall.box;
    if (!w || !boxesMeet(b, w)) continue;
    const ox = Math.min(b.max.x, w.max.x) - Math.max(b.min.x, w.min.x);
    const oz = Math.min(b.max.z, w.max.z) - Math.max(b.min.z, w.min.z);
    const bc = { x: (b.min.x + b.max.x) / 2, z: (b.min.z + b.max.z) / 2 };
    const wc = { x: (w.min.x + w.max.x) / 2, z: (w.min.z + w.max.z) / 2 };
    if (ox < oz) d.x += bc.x >= wc.x ? ox : -ox;
    else d.z += bc.z >= wc.z ? oz : -oz;
    b = shifted(box, d);
  }
  return d;
}
