// Ground the walker can always stand on: a plate under each storey at ground height that has no
// floor of its own, and the site as its terrain (with wide skirts) or as a very large plate, so
// walking out of a door or off the modelled area never drops into the void.
import * as THREE from 'three';

export const GROUND_PLATE_THICKNESS = 0.08;
export const LEVEL_PLATE_MARGIN = 4;
export const LEVEL_PLATE_MIN = 30;
export const SITE_PLATE_MIN = 2000;
export const TERRAIN_MAX_CELLS = 66000;
export const TERRAIN_SKIRT = 1000;
// A level counts as at ground height this close to 0.
const GROUND_TOLERANCE = 0.01;

/** A box as a plain record: the centre and size of a plate whose top is at `top`. */
const plate = (cx, cz, sx, sz, top) => ({ centre: [cx, top - GROUND_PLATE_THICKNESS / 2, cz], size: [sx, GROUND_PLATE_THICKNESS, sz] });

/**
 * levels: [{base, hasSlabs, extent: {minX, maxX, minZ, maxZ} | null}] → plates under those at
 * ground height without slabs: 4 m larger than the extent, at least 30 m each way.
 */
export function levelGroundPlates(levels) {
  const out = [];
  for (const level of levels) {
    if (level.hasSlabs || Math.abs(level.base ?? 0) > GROUND_TOLERANCE) continue;
    const e = level.extent;
    const cx = e ? (e.minX + e.maxX) / 2 : 0;
    const cz = e ? (e.minZ + e.maxZ) / 2 : 0;
    const sx = Math.max(LEVEL_PLATE_MIN, (e ? e.maxX - e.minX : 0) + LEVEL_PLATE_MARGIN);
    const sz = Math.max(LEVEL_PLATE_MIN, (e ? e.maxZ - e.minZ : 0) + LEVEL_PLATE_MARGIN);
    out.push(plate(cx, cz, sx, sz, level.base ?? 0));
  }
  return out;
}

/** A site without terrain: one plate at y = 0 over its outline, at least 2,000 m each way. */
export function sitePlate(site) {
  const points = site?.polygon?.points ?? [];
  if (points.length < 3) return plate(0, 0, SITE_PLATE_MIN, SITE_PLATE_MIN, 0);
  const xs = points.map((p) => p[0]);
  const zs = points.map((p) => p[1]);
  const [x0, x1, z0, z1] = [Math.min(...xs), Math.max(...xs), Math.min(...zs), Math.max(...zs)];
  return plate((x0 + x1) / 2, (z0 + z1) / 2, Math.max(SITE_PLATE_MIN, x1 - x0), Math.max(SITE_PLATE_MIN, z1 - z0), 0);
}

/** The smallest sample stride that leaves at most `maxCells` cells of a cols × rows field. */
export function terrainStride(cols, rows, maxCells = TERRAIN_MAX_CELLS) {
  for (let s = 1; ; s += 1) {
    if (Math.ceil((cols - 1) / s) * Math.ceil((rows - 1) / s) <= maxCells) return s;
  }
}

/**
 * The terrain (decoded field) as a collision mesh: the samples at the stride (the last row and
 * column always kept), and a skirt running 1,000 m out from every edge at the edge's height.
 */
export function terrainColliderGeometry(field, { maxCells = TERRAIN_MAX_CELLS, skirt = TERRAIN_SKIRT } = {}) {
  const stride = terrainStride(field.cols, field.rows, maxCells);
  const pick = (n) => {
    const list = [];
    for (let i = 0; i < n - 1; i += stride) list.push(i);
    list.push(n - 1);
    return list;
  };
  const cols = pick(field.cols);
  const rows = pick(field.rows);
  const at = (c, r) => [field.origin[0] + c * field.spacing, field.heights[r * field.cols + c] * field.step, field.origin[1] + r * field.spacing];
  const positions = [];
  // Counter-clockwise seen from above, so the faces point up.
  const quad = (a, b, c, d) => positions.push(...a, ...c, ...b, ...b, ...c, ...d);
  for (let j = 0; j + 1 < rows.length; j += 1) {
    for (let i = 0; i + 1 < cols.length; i += 1) {
      quad(at(cols[i], rows[j]), at(cols[i + 1], rows[j]), at(cols[i], rows[j + 1]), at(cols[i + 1], rows[j + 1]));
    }
  }
  const out = (p, dx, dz) => [p[0] + dx * skirt, p[1], p[2] + dz * skirt];
  const last = { c: cols[cols.length - 1], r: rows[rows.length - 1] };
  for (let i = 0; i + 1 < cols.length; i += 1) {
    const [a, b] = [at(cols[i], 0), at(cols[i + 1], 0)];
    quad(out(a, 0, -1), out(b, 0, -1), a, b);
    const [c, d] = [at(cols[i], last.r), at(cols[i + 1], last.r)];
    quad(c, d, out(c, 0, 1), out(d, 0, 1));
  }
  for (let j = 0; j + 1 < rows.length; j += 1) {
    const [a, b] = [at(0, rows[j]), at(0, rows[j + 1])];
    quad(out(a, -1, 0), a, out(b, -1, 0), b);
    const [c, d] = [at(last.c, rows[j]), at(last.c, rows[j + 1])];
    quad(c, out(c, 1, 0), d, out(d, 1, 0));
  }
  // The corners between two skirts.
  const corner = (p, dx, dz) => quad(...(dx * dz > 0
    ? [p, out(p, dx, 0), out(p, 0, dz), out(p, dx, dz)]
    : [p, out(p, 0, dz), out(p, dx, 0), out(p, dx, dz)]));
  corner(at(0, 0), -1, -1);
  corner(at(last.c, 0), 1, -1);
  corner(at(0, last.r), -1, 1);
  corner(at(last.c, last.r), 1, 1);
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  return { geometry, stride, cells: (cols.length - 1) * (rows.length - 1) };
}

/** Plates as one geometry of boxes. */
export function plateGeometry(plates) {
  if (!plates.length) return null;
  const parts = plates.map((p) => {
    const g = new THREE.BoxGeometry(...p.size).toNonIndexed();
    g.translate(...p.centre);
    const only = new THREE.BufferGeometry();
    only.setAttribute('position', g.getAttribute('position'));
    return only;
  });
  const count = parts.reduce((n, g) => n + g.getAttribute('position').array.length, 0);
  const positions = new Float32Array(count);
  let used = 0;
  for (const g of parts) {
    positions.set(g.getAttribute('position').array, used);
    used += g.getAttribute('position').array.length;
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  return geometry;
}
