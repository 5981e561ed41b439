// The room being blocked out: its size, walls and items, with the rules that keep items on
// walls, under the ceiling or against a wall (the magnet). Everything is whole millimetres;
// wall ends and item centres are fractions of the room so that they stretch with it.
import {
  constrainPointToRoomFootprint, nearestPointOnWallArc, roomFootprintPoints, wallArcLengthMm, wallArcMetrics,
  wallArcPoint, wallChordLengthForArcLength, clampWallCurve,
} from '../geometry/wall-curve.js';
import { catalogueEntry, isCeilingMounted, isWallMounted, mountKind } from './catalogue.js';

export const WALL_MOUNT_GAP_MM = 8;
export const MAGNET_DISTANCE_MM = 450;
export const MAGNET_GAP_MM = 20;
export const CEILING_GAP_MM = 12;
export const MIN_DRAFT_WALL_MM = 100;

export const ROOM_LIMITS = Object.freeze({
  length: [1800, 20000, 4200], width: [1800, 20000, 3300], height: [2200, 5000, 2700],
});

const randomHex = (random) => Math.floor(random() * 0xffffffff).toString(16).padStart(8, '0');
export const newWallId = (now = Date.now(), random = Math.random) => `wall-${now}-${randomHex(random)}`;
export const newItemId = (now = Date.now(), random = Math.random) => `furniture-${now}-${randomHex(random)}`;

export function clampNumber(value, min, max, fallback) {
  const n = Number(value);
  if (value === '' || value === null || value === undefined || !Number.isFinite(n)) return fallback;
  return Math.max(min, Math.min(max, Math.round(n)));
}

export function normaliseDegrees(deg) {
  let d = ((Number(deg) % 360) + 360) % 360;
  if (d > 180) d -= 360;
  return d;
}

export function startingWalls(room, ids = newWallId) {
  const corners = [[0, 0], [1, 0], [1, 1], [0, 1]];
  return corners.map(([nx, nz], i) => {
    const [bx, bz] = corners[(i + 1) % 4];
    return {
      id: ids(), a: { nx, nz }, b: { nx: bx, nz: bz }, thickness: 120, height: room.height, curve: 0,
      autoRoomWall: true, locked: false,
    };
  });
}

export function createRoom(ids) {
  const room = { type: '通用空间', length: 4200, width: 3300, height: 2700, walls: [], furniture: [] };
  room.walls = startingWalls(room, ids);
  return room;
}

const footprintOf = (room) => roomFootprintPoints(room.walls, room);
const centreMm = (item, room) => ({ x: item.nx * room.length, z: item.nz * room.width });
function setCentre(item, room, x, z) {
  item.nx = x / room.length;
  item.nz = z / room.width;
}
function refreshFractions(item, room) {
  item.nw = item.width / room.length;
  item.nd = item.depth / room.width;
}

// --- wall-mounted items ------------------------------------------------------------------------

export function nearestWallMount(room, x, z) {
  let best = null;
  for (const wall of room.walls) {
    const near = nearestPointOnWallArc(wall, room, x, z, { minT: 0.02, maxT: 0.98 });
    if (near && (!best || near.distance < best.distance)) best = { ...near, wall };
  }
  if (!best) return null;
  best.side = Math.abs(best.signedDistance) > 1 ? Math.sign(best.signedDistance) : 1;
  return best;
}

export function wallMountRules(name, wallThickness) {
  const kind = mountKind(name);
  const minSpan = kind === 'door' ? 800 : kind === 'window' ? 900 : 300;
  const defaultDepth = kind === 'window' ? 35 : kind === 'door' ? 40
    : Math.max(20, Math.min(120, Math.round(0.35 * Math.max(50, wallThickness || 0))));
  return { minSpan, defaultDepth };
}

export function normaliseWallMountSize(item, wall, room) {
  const { minSpan, defaultDepth } = wallMountRules(item.name, wall?.thickness);
  const width = Number(item.width) || 0;
  const depth = Number(item.depth) || 0;
  if (!item.wallMountVersion && depth > Math.max(300, 1.35 * width)) {
    // An old record drew wall items side-on: its depth is really the span.
    item.width = Math.max(minSpan, width, depth);
    item.depth = defaultDepth;
  } else {
    item.width = Math.max(minSpan, width);
    item.depth = Math.max(10, Math.min(300, depth || defaultDepth));
  }
  item.wallMountVersion = 1;
  refreshFractions(item, room);
}

export function placeWallItem(item, room) {
  let wall = room.walls.find((w) => w.id === item.wallId);
  if (!wall) {
    attachToWall(item, room);
    return;
  }
  const at = wallArcPoint(wall, room, item.wallT);
  const offset = item.wallSide * (wall.thickness / 2 + item.depth / 2 + WALL_MOUNT_GAP_MM);
  setCentre(item, room, at.x + at.normal.x * offset, at.z + at.normal.z * offset);
  item.rotation = normaliseDegrees(at.angleDeg + (item.wallSide < 0 ? 180 : 0));
}

export function attachToWall(item, room) {
  const { x, z } = centreMm(item, room);
  const mount = nearestWallMount(room, x, z);
  if (!mount) return;
  item.wallId = mount.wall.id;
  item.wallT = mount.t;
  item.wallSide = Math.abs(mount.signedDistance) > 1 ? Math.sign(mount.signedDistance) : item.wallSide || mount.side;
  normaliseWallMountSize(item, mount.wall, room);
  placeWallItem(item, room);
}

// --- ceiling and floor items -------------------------------------------------------------------

function clearWallLinks(item) {
  for (const key of ['wallId', 'wallT', 'wallSide', 'wallMountVersion']) delete item[key];
  releaseMagnet(item);
}

export function placeCeilingItem(item, room) {
  clearWallLinks(item);
  item.sillHeight = Math.max(0, room.height - Math.max(80, Number(item.height) || 120) - CEILING_GAP_MM);
}

export function releaseMagnet(item) {
  delete item.wallMagnetWallId;
  delete item.wallMagnetT;
  delete item.wallMagnetSide;
}

export function applyFurnitureWallMagnet(item, room) {
  const { x, z } = centreMm(item, room);
  const mount = nearestWallMount(room, x, z);
  if (!mount || mount.distance - mount.wall.thickness / 2 > MAGNET_DISTANCE_MM) {
    releaseMagnet(item);
    return false;
  }
  item.wallMagnetWallId = mount.wall.id;
  item.wallMagnetT = mount.t;
  item.wallMagnetSide = mount.side;
  const offset = mount.side * (mount.wall.thickness / 2 + item.depth / 2 + MAGNET_GAP_MM);
  const placed = constrainPointToRoomFootprint(mount.x + mount.normal.x * offset, mount.z + mount.normal.z * offset,
    room.walls, room, footprintOf(room));
  setCentre(item, room, placed.x, placed.z);
  item.rotation = normaliseDegrees(mount.angleDeg + (mount.side < 0 ? 180 : 0));
  return true;
}

// Applies the item's mounting rule after a move, a size edit or a wall change.
export function applyMountRule(item, room) {
  if (isWallMounted(item.name)) {
    if (item.wallId && room.walls.some((w) => w.id === item.wallId)) placeWallItem(item, room);
    else attachToWall(item, room);
  } else if (isCeilingMounted(item.name)) {
    placeCeilingItem(item, room);
  } else {
    applyFurnitureWallMagnet(item, room);
  }
}

export function createItem(name, room, { ids = newItemId } = {}) {
  const row = catalogueEntry(name);
  if (!row) throw new Error(`unknown catalogue item ${name}`);
  const centre = constrainPointToRoomFootprint(room.length / 2, room.width / 2, room.walls, room, footprintOf(room));
  const item = {
    id: ids(), name, nx: centre.x / room.length, nz: centre.z / room.width, nw: row.nw, nd: row.nd,
    width: Math.round(row.nw * room.length), depth: Math.round(row.nd * room.width), height: row.height,
    sillHeight: row.sill, rotation: 0, locked: false,
  };
  applyMountRule(item, room);
  return item;
}

export function addItem(name, room, options) {
  const item = createItem(name, room, options);
  room.furniture.push(item);
  return item;
}

// A dragged item: its centre follows the pointer inside the footprint, then its rule applies.
export function moveItemTo(item, room, x, z) {
  const p = constrainPointToRoomFootprint(x, z, room.walls, room, footprintOf(room));
  setCentre(item, room, p.x, p.z);
  if (isWallMounted(item.name)) {
    delete item.wallId;
    attachToWall(item, room);
  } else if (!isCeilingMounted(item.name)) {
    applyFurnitureWallMagnet(item, room);
  }
}

// --- item editor -------------------------------------------------------------------------------

export function editItem(item, room, field, value) {
  const wallItem = isWallMounted(item.name);
  if (field === 'width') item.width = clampNumber(value, 100, 10000, item.width);
  else if (field === 'depth') item.depth = wallItem ? clampNumber(value, 10, 300, item.depth) : clampNumber(value, 100, 10000, item.depth);
  else if (field === 'height') item.height = clampNumber(value, 100, 5000, item.height);
  else if (field === 'sillHeight' && !isCeilingMounted(item.name)) item.sillHeight = clampNumber(value, 0, 3000, item.sillHeight);
  else if (field === 'rotation' && !wallItem) {
    item.rotation = clampNumber(value, -180, 180, item.rotation);
    releaseMagnet(item);
    refreshFractions(item, room);
    return;
  }
  refreshFractions(item, room);
  applyMountRule(item, room);
}

// --- walls -------------------------------------------------------------------------------------

export function refreshItemsOnWall(room, wallId) {
  for (const item of room.furniture) {
    if (item.wallId === wallId && isWallMounted(item.name)) placeWallItem(item, room);
    else if (item.wallMagnetWallId === wallId) applyFurnitureWallMagnet(item, room);
  }
}

export function deleteWall(room, wallId) {
  const wall = room.walls.find((w) => w.id === wallId);
  if (!wall || wall.locked) return false;
  room.walls = room.walls.filter((w) => w.id !== wallId);
  for (const item of room.furniture) {
    if (item.wallId === wallId) attachToWall(item, room);
    else if (item.wallMagnetWallId === wallId) applyFurnitureWallMagnet(item, room);
  }
  return true;
}

export function deleteItem(room, itemId) {
  const item = room.furniture.find((f) => f.id === itemId);
  if (!item || item.locked) return false;
  room.furniture = room.furniture.filter((f) => f.id !== itemId);
  return true;
}

// Moves both ends by the pointer's movement, reduced so that both stay inside the room.
export function moveWallBy(wall, room, dnx, dnz) {
  const lo = (k) => -Math.min(wall.a[k], wall.b[k]);
  const hi = (k) => 1 - Math.max(wall.a[k], wall.b[k]);
  const mx = Math.max(lo('nx'), Math.min(hi('nx'), dnx));
  const mz = Math.max(lo('nz'), Math.min(hi('nz'), dnz));
  wall.a = { nx: wall.a.nx + mx, nz: wall.a.nz + mz };
  wall.b = { nx: wall.b.nx + mx, nz: wall.b.nz + mz };
  wall.autoRoomWall = false;
  refreshItemsOnWall(room, wall.id);
}

export function moveWallEnd(wall, room, end, nx, nz) {
  wall[end] = { nx, nz };
  wall.autoRoomWall = false;
  refreshItemsOnWall(room, wall.id);
}

export function wallAngleDeg(wall, room) {
  const m = wallArcMetrics(wall, room);
  return Math.round(Math.atan2(m.b.z - m.a.z, m.b.x - m.a.x) * 180 / Math.PI);
}

// The wall editor: every input rebuilds the wall around its chord midpoint.
export function editWall(wall, room, field, value) {
  if (wall.locked) return;
  if (field === 'curve') wall.curve = clampWallCurve(value);
  else if (field === 'thickness') wall.thickness = clampNumber(value, 50, 1000, 120);
  else if (field === 'height') wall.height = clampNumber(value, 300, 5000, room.height);
  const arcLength = field === 'length' ? clampNumber(value, 100, 20000, Math.round(wallArcLengthMm(wall, room))) : wallArcLengthMm(wall, room);
  const angle = field === 'angle' ? clampNumber(value, -180, 180, wallAngleDeg(wall, room)) : wallAngleDeg(wall, room);
  if (field === 'length' || field === 'angle') {
    const m = wallArcMetrics(wall, room);
    const chord = wallChordLengthForArcLength(arcLength, wall.curve);
    const mid = { x: (m.a.x + m.b.x) / 2, z: (m.a.z + m.b.z) / 2 };
    const rad = angle * Math.PI / 180;
    const half = { x: Math.cos(rad) * chord / 2, z: Math.sin(rad) * chord / 2 };
    wall.a = { nx: (mid.x - half.x) / room.length, nz: (mid.z - half.z) / room.width };
    wall.b = { nx: (mid.x + half.x) / room.length, nz: (mid.z + half.z) / room.width };
  }
  wall.autoRoomWall = false;
  refreshItemsOnWall(room, wall.id);
}

// A released draft becomes a wall only when long enough.
export function finishDraftWall(room, draft, ids = newWallId) {
  if (wallArcLengthMm(draft, room) < MIN_DRAFT_WALL_MM) return null;
  const wall = { ...draft, id: ids(), autoRoomWall: false, locked: false };
  room.walls.push(wall);
  return wall;
}

// --- room size ---------------------------------------------------------------------------------

export function resizeRoom(room, field, value, ids = newWallId) {
  const [min, max, fallback] = ROOM_LIMITS[field];
  const oldHeight = room.height;
  room[field] = clampNumber(value, min, max, fallback);
  if (room.walls.length === 0) room.walls = startingWalls(room, ids);
  if (field === 'height') {
    for (const wall of room.walls) if (wall.autoRoomWall && wall.height === oldHeight) wall.height = room.height;
  }
  const footprint = footprintOf(room);
  for (const item of room.furniture) {
    refreshFractions(item, room);
    if (isWallMounted(item.name)) {
      placeWallItem(item, room);
    } else if (isCeilingMounted(item.name)) {
      placeCeilingItem(item, room);
    } else {
      const { x, z } = centreMm(item, room);
      const p = constrainPointToRoomFootprint(x, z, room.walls, room, footprint);
      setCentre(item, room, p.x, p.z);
    }
  }
}

// --- units -------------------------------------------------------------------------------------

export const UNITS = Object.freeze({ m: { factor: 1000, digits: 2, step: 0.01 }, cm: { factor: 10, digits: 1, step: 1 } });
export const formatLength = (mm, unit) => (mm / UNITS[unit].factor).toFixed(UNITS[unit].digits);
export function parseLength(text, unit, previous) {
  const n = Number(String(text).trim());
  if (String(text).trim() === '' || !Number.isFinite(n)) return previous;
  return Math.round(n * UNITS[unit].factor);
}
