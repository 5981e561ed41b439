// Which surface slot of a wall a pointer hit is. The hit may name its slot itself, or carry the
// face's index in the wall's material order, or only a normal and a position; the last steps
// work from the wall's own frame (x along the wall from its start, y up from its base, z to its
// front side).
import { DEFAULT_WALL_HEIGHT, getWallCurveFrameAt, getWallCurveLength, isCurvedWall } from '../../geometry/walls.js';
import { wallFaceBands, wallSideRoles } from '../../geometry/wall-solid.js';
import { WALL_SURFACE_SLOT_DEFAULTS } from './wall-material.js';

/** The wall mesh's material order: index 0 is the wall's base material, not a slot. */
export const WALL_MATERIAL_ORDER = Object.freeze([
  null, 'interior', 'exterior',
  'lowerInterior', 'middleInterior', 'upperInterior', 'topInterior',
  'lowerExterior', 'middleExterior', 'upperExterior', 'topExterior',
  'topSurface', 'bottomSurface', 'startCap', 'endCap',
]);

const WALL_SLOTS = new Set(Object.keys(WALL_SURFACE_SLOT_DEFAULTS));
export const isWallSlot = (slot) => typeof slot === 'string' && WALL_SLOTS.has(slot);

// A normal component this large, and larger than the others, decides the face.
const AXIS = 0.65;
const CURVE_SAMPLES = 48;

const slotTagOf = (hit) => hit?.slotId ?? hit?.object?.userData?.slotId ?? null;
const xyz = (p) => (p ? (Array.isArray(p) ? p : [p.x, p.y, p.z]) : null);

/**
 * A point and a normal of the wall's own space (the frame its plan coordinates are in, y up from
 * its base) in the wall's frame: {x, y, z} and {nx, ny, nz}, either null when not given.
 */
export function wallLocalFrame(wall, point, normal) {
  const p = xyz(point);
  const n = xyz(normal);
  let along = 0;
  let frame = getWallCurveFrameAt(wall, 0);
  if (isCurvedWall(wall) && p) {
    // The nearest of evenly spaced frames along the arc.
    const length = getWallCurveLength(wall);
    let best = Infinity;
    for (let i = 0; i <= CURVE_SAMPLES; i += 1) {
      const f = getWallCurveFrameAt(wall, i / CURVE_SAMPLES);
      const d = Math.hypot(p[0] - f.point[0], p[2] - f.point[1]);
      if (d < best) {
        best = d;
        frame = f;
        along = (length * i) / CURVE_SAMPLES;
      }
    }
  } else if (p) {
    along = (p[0] - wall.start[0]) * frame.tangent[0] + (p[2] - wall.start[1]) * frame.tangent[1];
  }
  const local = p && {
    x: along,
    y: p[1],
    z: (p[0] - frame.point[0]) * frame.normal[0] + (p[2] - frame.point[1]) * frame.normal[1],
  };
  const dir = n && {
    nx: n[0] * frame.tangent[0] + n[2] * frame.tangent[1],
    ny: n[1],
    nz: n[0] * frame.normal[0] + n[2] * frame.normal[1],
  };
  return { local: local ?? null, normal: dir ?? null };
}

/** A side's slot at a height: its band's when the wall has face bands, else the side itself. */
export function bandedSide(wall, side, y, height = wall.height ?? DEFAULT_WALL_HEIGHT) {
  const bands = wallFaceBands(wall, height);
  if (!bands || !Number.isFinite(y)) return side;
  const band = bands.find((b) => y >= b.v0 && y <= b.v1) ?? (y < bands[0].v0 ? bands[0] : bands[bands.length - 1]);
  return `${band.name}${side[0].toUpperCase()}${side.slice(1)}`;
}

const sideOfSlot = (slot) => (/^interior$|Interior$/.test(slot) ? 'interior' : 'exterior');

/**
 * The wall slot a hit is, or null. `hit`: {slotId or object.userData.slotId, materialIndex,
 * normal and localPoint (both in the wall's own space), recast() → hits at the wall}. `height`:
 * the height the wall is drawn with (for its bands).
 */
export function resolveWallRole(hit, wall, { height } = {}) {
  if (!hit || !wall) return null;
  const tag = slotTagOf(hit);
  if (isWallSlot(tag)) return tag;
  // A tagged object in front of the wall (a trim, a fitting): what lies behind it on the wall.
  if (tag && typeof hit.recast === 'function') {
    for (const behind of hit.recast() ?? []) {
      const slot = slotTagOf(behind);
      if (isWallSlot(slot)) return slot;
    }
  }
  let side = null;
  const indexed = Number.isInteger(hit.materialIndex) ? WALL_MATERIAL_ORDER[hit.materialIndex] : null;
  if (indexed) {
    // Sides and bands are found again at the hit's height; the other slots are what they say.
    if (hit.materialIndex > 10) return indexed;
    side = sideOfSlot(indexed);
  }
  const { local, normal } = wallLocalFrame(wall, hit.localPoint ?? null, hit.normal ?? null);
  if (normal) {
    const ax = Math.abs(normal.nx);
    const ay = Math.abs(normal.ny);
    const az = Math.abs(normal.nz);
    if (ay >= AXIS && ay >= ax && ay >= az) return normal.ny >= 0 ? 'topSurface' : 'bottomSurface';
    if (ax >= AXIS && ax >= ay && ax >= az && local) return local.x <= getWallCurveLength(wall) / 2 ? 'startCap' : 'endCap';
  }
  if (side) return bandedSide(wall, side, local?.y, height);
  if (!local) return null;
  const threshold = Math.max(0.2 * (wall.thickness ?? 0.1), 0.01);
  if (Math.abs(local.z) >= threshold || (normal && Math.abs(normal.nz) >= AXIS)) {
    const sides = wallSideRoles(wall);
    return bandedSide(wall, local.z >= 0 ? sides.front : sides.back, local.y, height);
  }
  return null;
}

/** The face of the wall a hit lies on: "front" on its positive local z side, else "back". */
export function wallFaceOfHit(wall, localPoint) {
  const { local } = wallLocalFrame(wall, localPoint, null);
  return local ? (local.z >= 0 ? 'front' : 'back') : null;
}

/**
 * The hit fields a triangle of the merged wall mesh gives: its face's index in the material
 * order, or its slot itself for reveals and slots outside that order.
 */
export function wallTriangleHit(triangle) {
  const index = WALL_MATERIAL_ORDER.indexOf(triangle.face);
  const base = { nodeId: triangle.wallId, wallId: triangle.wallId, height: triangle.height };
  return triangle.reveal || index < 1 ? { ...base, slotId: triangle.face } : { ...base, materialIndex: index };
}
