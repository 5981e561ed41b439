// Rooms from walls: a planar walk over wall pieces finds the enclosed faces; slabs, ceilings and
// wall sides then follow the rooms found.
import { getWallCurveFrameAt, isCurvedWall } from './walls.js';
import {
  boundingBox, coverageBy, distanceToSegment, pointInPolygon, pointKey3, polygonSignature, signedArea, simplifyRing, vertexCentre,
} from './polygons.js';

const ARC_TOLERANCE = 0.04;
const JUNCTION_TOLERANCE = 0.08;
const POINT_EQUALITY = 0.0001;
const MIN_ROOM_AREA = 0.5;
const MAX_ROOM_AREA = 10000;
const SIMPLIFY_TOLERANCE = 0.08;
const COVERAGE_THRESHOLD = 0.6;
const SCORE_WEIGHT = 0.35;
const SEPARATION = 1.5;
export const SLAB_OFFSET = 0.05;
export const CEILING_GAP = 0.01;
export const DEFAULT_STOREY_HEIGHT = 2.5;

const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);

function arcPolyline(wall) {
  const points = [getWallCurveFrameAt(wall, 0).point];
  const split = (t0, t1, depth) => {
    const a = getWallCurveFrameAt(wall, t0).point;
    const b = getWallCurveFrameAt(wall, t1).point;
    const mid = getWallCurveFrameAt(wall, (t0 + t1) / 2).point;
    if (depth < 6 && distanceToSegment(mid, a, b) > ARC_TOLERANCE) {
      split(t0, (t0 + t1) / 2, depth + 1);
      split((t0 + t1) / 2, t1, depth + 1);
    } else points.push(b);
  };
  split(0, 1, 0);
  return points;
}

// A hash of points in square cells, so lookups near a point or along a wall stay near-constant.
// Cells are counted from a corner of the plan's box so their keys stay small integers.
function pointGrid(cell, box, expected) {
  const rows = Math.floor((box.maxZ - box.minZ) / cell) + 3;
  const columns = Math.floor((box.maxX - box.minX) / cell) + 3;
  // A plain array of cells while the plan is compact, else a map of the cells in use.
  const cells = columns * rows <= 4 * expected + 4096 ? new Array(columns * rows) : new Map();
  const dense = Array.isArray(cells);
  const keyOf = (cx, cz) => cx * rows + cz;
  const column = (x) => Math.floor((x - box.minX) / cell) + 1;
  const row = (z) => Math.min(rows - 1, Math.max(0, Math.floor((z - box.minZ) / cell) + 1));
  return {
    add(p, value) {
      const key = keyOf(column(p[0]), row(p[1]));
      const list = dense ? cells[key] : cells.get(key);
      if (list) list.push(value);
      else if (dense) cells[key] = [value];
      else cells.set(key, [value]);
    },
    // Values in the cells that a segment widened by `pad` passes through: per cell column only
    // the rows the segment reaches, so a long slanted wall costs its length, not its box.
    nearSegment(a, b, pad, out = []) {
      const minX = Math.min(a[0], b[0]) - pad;
      const maxX = Math.max(a[0], b[0]) + pad;
      const dx = b[0] - a[0];
      const dz = b[1] - a[1];
      const c0 = column(minX);
      const c1 = column(maxX);
      for (let cx = c0; cx <= c1; cx += 1) {
        // The part of the segment over this column (with the pad), then its z range.
        const x0 = box.minX + (cx - 1) * cell - pad;
        const x1 = box.minX + cx * cell + pad;
        let t0 = 0;
        let t1 = 1;
        if (Math.abs(dx) > 1e-12) {
          const ta = (x0 - a[0]) / dx;
          const tb = (x1 - a[0]) / dx;
          t0 = Math.max(0, Math.min(ta, tb));
          t1 = Math.min(1, Math.max(ta, tb));
          if (t0 > t1) continue;
        }
        const za = a[1] + dz * t0;
        const zb = a[1] + dz * t1;
        const r1 = row(Math.max(za, zb) + pad);
        for (let cz = row(Math.min(za, zb) - pad); cz <= r1; cz += 1) {
          const list = dense ? cells[keyOf(cx, cz)] : cells.get(keyOf(cx, cz));
          if (list) for (let i = 0; i < list.length; i += 1) out.push(list[i]);
        }
      }
      return out;
    },
  };
}

// Wall pieces between vertices, each a polyline with its two vertex indices.
function buildPieces(walls) {
  const vertices = [];
  const T = JUNCTION_TOLERANCE;
  const usable = walls.filter((w) => dist(w.start, w.end) > POINT_EQUALITY);
  let total = 0;
  for (const w of usable) total += dist(w.start, w.end);
  const box = boundingBox(usable.flatMap((w) => [w.start, w.end]));
  // Cells about half a typical wall long hold a vertex or two each on ordinary plans; never
  // finer than four junction tolerances, nor so fine that the keys outgrow small integers.
  const side = Math.max(box.maxX - box.minX, box.maxZ - box.minZ, 0);
  const grid = pointGrid(Math.max(T * 4, usable.length ? total / usable.length / 2 : 0, side / 16384), box, usable.length * 2);
  const near = [];
  const vertexAt = (p) => {
    let found = -1;
    near.length = 0;
    for (const i of grid.nearSegment(p, p, T, near)) if ((found < 0 || i < found) && dist(vertices[i], p) <= T) found = i;
    if (found >= 0) return found;
    vertices.push(p.slice());
    grid.add(p, vertices.length - 1);
    return vertices.length - 1;
  };
  // Vertices only ever get added after the ones found, so each end keeps its first vertex.
  const ends = usable.map((w) => [vertexAt(w.start), vertexAt(w.end)]);
  const pieces = [];
  usable.forEach((wall, w) => {
    const [a, b] = ends[w];
    if (a === b) return;
    if (isCurvedWall(wall)) {
      const points = arcPolyline(wall);
      points[0] = vertices[a];
      points[points.length - 1] = vertices[b];
      pieces.push({ wall, from: a, to: b, points });
      return;
    }
    const L = dist(wall.start, wall.end);
    const dir = [(wall.end[0] - wall.start[0]) / L, (wall.end[1] - wall.start[1]) / L];
    const cuts = [];
    near.length = 0;
    for (const index of grid.nearSegment(wall.start, wall.end, T, near)) {
      if (index === a || index === b) continue;
      const v = vertices[index];
      const t = (v[0] - wall.start[0]) * dir[0] + (v[1] - wall.start[1]) * dir[1];
      if (t <= T || t >= L - T) continue;
      if (distanceToSegment(v, wall.start, wall.end) <= T) cuts.push({ t, index });
    }
    let from = a;
    if (cuts.length) {
      cuts.sort((x, y) => x.t - y.t);
      for (const cut of cuts) {
        pieces.push({ wall, from, to: cut.index, points: [vertices[from], vertices[cut.index]] });
        from = cut.index;
      }
    }
    pieces.push({ wall, from, to: b, points: [vertices[from], vertices[b]] });
  });
  return { vertices, pieces };
}

class HalfEdge {
  constructor(index, piece, n, forward) {
    this.index = index;
    this.piece = n;
    this.from = forward ? piece.from : piece.to;
    this.to = forward ? piece.to : piece.from;
    this.points = forward ? piece.points : piece.points.slice().reverse();
    this.wallId = piece.wall.id;
    this.face = forward ? 'front' : 'back';
    this.angle = Math.atan2(this.points[1][1] - this.points[0][1], this.points[1][0] - this.points[0][0]);
    this.reverse = null;
    this.next = null;
  }

  get id() {
    return `${this.wallId}#${this.piece}:${this.face === 'front' ? 'f' : 'r'}`;
  }

  get reverseId() {
    return this.reverse.id;
  }
}

function buildHalfEdges(pieces, vertexCount) {
  const edges = new Array(pieces.length * 2);
  const degree = new Int32Array(vertexCount + 1);
  pieces.forEach((piece, n) => {
    const forward = new HalfEdge(2 * n, piece, n, true);
    const reverse = new HalfEdge(2 * n + 1, piece, n, false);
    forward.reverse = reverse;
    reverse.reverse = forward;
    edges[2 * n] = forward;
    edges[2 * n + 1] = reverse;
    degree[forward.from + 1] += 1;
    degree[reverse.from + 1] += 1;
  });
  // Outgoing half-edges of each vertex side by side, sorted by angle; `slot` is each one's place.
  for (let v = 0; v < vertexCount; v += 1) degree[v + 1] += degree[v];
  const offset = degree;
  const fill = offset.slice(0, vertexCount);
  const around = new Array(edges.length);
  for (const e of edges) around[fill[e.from]++] = e;
  const slot = new Int32Array(edges.length);
  for (let v = 0; v < vertexCount; v += 1) {
    const lo = offset[v];
    const hi = offset[v + 1];
    if (hi - lo > 1) {
      const sorted = around.slice(lo, hi).sort((x, y) => x.angle - y.angle);
      for (let i = 0; i < sorted.length; i += 1) around[lo + i] = sorted[i];
    }
    for (let i = lo; i < hi; i += 1) slot[around[i].index] = i - lo;
  }
  for (const e of edges) {
    const lo = offset[e.to];
    const count = offset[e.to + 1] - lo;
    // Its reverse leaves from its end vertex, so that vertex always has it in its list.
    e.next = around[lo + ((slot[e.reverse.index] - 1 + count) % count)];
  }
  return edges;
}

// A closed walk that passes a vertex twice holds several simple cycles. `seenAt` is a scratch
// array by vertex, all -1, left so again.
function simpleCycles(walk, seenAt) {
  const cycles = [];
  const stack = [];
  for (const edge of walk) {
    const start = seenAt[edge.from];
    if (start >= 0) {
      const cycle = stack.splice(start);
      for (const e of cycle) seenAt[e.from] = -1;
      cycles.push(cycle);
    }
    seenAt[edge.from] = stack.length;
    stack.push(edge);
  }
  for (const e of stack) seenAt[e.from] = -1;
  if (stack.length) cycles.push(stack);
  return cycles;
}

function cyclePolygon(cycle) {
  const clean = [];
  for (const edge of cycle) {
    for (let i = clean.length ? 1 : 0; i < edge.points.length; i += 1) {
      const p = edge.points[i];
      if (!clean.length || dist(clean[clean.length - 1], p) > POINT_EQUALITY) clean.push(p);
    }
  }
  while (clean.length > 1 && dist(clean[0], clean[clean.length - 1]) <= POINT_EQUALITY) clean.pop();
  return clean;
}

function distinctWallIds(cycle) {
  if (cycle.length > 16) return [...new Set(cycle.map((e) => e.wallId))];
  const ids = [];
  for (const e of cycle) if (!ids.includes(e.wallId)) ids.push(e.wallId);
  return ids;
}

export function findRooms(walls) {
  if (walls.length < 3) return [];
  const { vertices, pieces } = buildPieces(walls);
  const edges = buildHalfEdges(pieces, vertices.length);
  const limit = Math.min(2000, edges.length + 10);
  const visited = new Uint8Array(edges.length);
  const seenAt = new Int32Array(vertices.length).fill(-1);
  const rooms = [];
  const signatures = new Set();
  const walk = [];
  for (const start of edges) {
    if (visited[start.index]) continue;
    walk.length = 0;
    let edge = start;
    let closed = false;
    for (let steps = 0; steps < limit && edge; steps += 1) {
      visited[edge.index] = 1;
      walk.push(edge);
      edge = edge.next;
      if (edge === start) {
        closed = true;
        break;
      }
      if (edge && visited[edge.index]) break;
    }
    if (!closed || walk.length < 3) continue;
    for (const cycle of simpleCycles(walk, seenAt)) {
      if (cycle.length < 3) continue;
      const polygon = cyclePolygon(cycle);
      if (polygon.length < 3) continue;
      const area = signedArea(polygon);
      if (area < MIN_ROOM_AREA || area > MAX_ROOM_AREA) continue;
      const signature = polygonSignature(polygon);
      if (signatures.has(signature)) continue;
      signatures.add(signature);
      rooms.push({
        polygon, area, signature, box: boundingBox(polygon),
        wallIds: distinctWallIds(cycle),
        boundaryFaces: cycle.map((e) => ({ wallId: e.wallId, face: e.face, points: e.points })),
      });
    }
  }
  return rooms.sort((a, b) => b.area - a.area);
}

// Rooms by the grid cells their boxes cover, so a probe tests only the rooms around it. A room
// whose box spans very many cells (one hall around a plan of small rooms) is tested everywhere.
function roomIndex(rooms) {
  const big = [];
  const cells = new Map();
  if (!rooms.length) return { at: () => big };
  let span = 0;
  for (const r of rooms) span += Math.max(r.box.maxX - r.box.minX, r.box.maxZ - r.box.minZ);
  const cell = Math.max(span / rooms.length, 0.01);
  const keyOf = (cx, cz) => cx * 67108864 + cz;
  for (const r of rooms) {
    const c0 = Math.floor(r.box.minX / cell);
    const c1 = Math.floor(r.box.maxX / cell);
    const z0 = Math.floor(r.box.minZ / cell);
    const z1 = Math.floor(r.box.maxZ / cell);
    if ((c1 - c0 + 1) * (z1 - z0 + 1) > 64) {
      big.push(r);
      continue;
    }
    for (let cx = c0; cx <= c1; cx += 1) {
      for (let cz = z0; cz <= z1; cz += 1) {
        const key = keyOf(cx, cz);
        const list = cells.get(key);
        if (list) list.push(r);
        else cells.set(key, [r]);
      }
    }
  }
  const none = [];
  return {
    big,
    at: (p) => cells.get(keyOf(Math.floor(p[0] / cell), Math.floor(p[1] / cell))) ?? none,
  };
}

function sidesFor(wall, index) {
  if (!index) return { frontSide: 'unknown', backSide: 'unknown' };
  const mid = [(wall.start[0] + wall.end[0]) / 2, (wall.start[1] + wall.end[1]) / 2];
  const L = dist(wall.start, wall.end) || 1;
  const n = [-(wall.end[1] - wall.start[1]) / L, (wall.end[0] - wall.start[0]) / L];
  const d = Math.max((wall.thickness ?? 0.2) / 2 + 0.08, 0.16);
  const hit = (p) => (r) => p[0] >= r.box.minX && p[0] <= r.box.maxX && p[1] >= r.box.minZ && p[1] <= r.box.maxZ && pointInPolygon(p, r.polygon);
  const inside = (s) => {
    const p = [mid[0] + n[0] * d * s, mid[1] + n[1] * d * s];
    return index.at(p).some(hit(p)) || index.big.some(hit(p));
  };
  const front = inside(1);
  const back = inside(-1);
  if (front === back) return { frontSide: wall.frontSide ?? 'unknown', backSide: wall.backSide ?? 'unknown' };
  return { frontSide: front ? 'interior' : 'exterior', backSide: back ? 'interior' : 'exterior' };
}

export function detectSpacesForLevel(levelId, walls) {
  const rooms = findRooms(walls);
  const spaces = rooms.map((r) => ({
    id: `space-${levelId}-${r.signature.slice(0, 12)}`, levelId, polygon: r.polygon, wallIds: r.wallIds,
    boundaryFaces: r.boundaryFaces, isExterior: false,
  }));
  const index = rooms.length ? roomIndex(rooms) : null;
  const wallUpdates = [];
  for (const wall of walls) {
    const sides = sidesFor(wall, index);
    if (sides.frontSide !== (wall.frontSide ?? 'unknown') || sides.backSide !== (wall.backSide ?? 'unknown')) {
      wallUpdates.push({ wallId: wall.id, ...sides });
    }
  }
  return { roomPolygons: rooms.map((r) => r.polygon), rooms, spaces, wallUpdates };
}

export function wallClosesRoom(walls, wall) {
  const rooms = findRooms(walls);
  const samples = isCurvedWall(wall) ? arcPolyline(wall) : [wall.start, [(wall.start[0] + wall.end[0]) / 2, (wall.start[1] + wall.end[1]) / 2], wall.end];
  return rooms.some((room) => {
    const near = samples.filter((p) => room.polygon.some((a, i) => distanceToSegment(p, a, room.polygon[(i + 1) % room.polygon.length]) <= JUNCTION_TOLERANCE));
    return near.length >= 2;
  });
}

// Base and top of the walls around a room, for the automatic slab and ceiling heights.
export function roomElevations(room, wallsById, { levelHeight, terrainHeightAt = () => 0, slabElevation = () => 0 } = {}) {
  const walls = room.wallIds.map((id) => wallsById.get(id));
  if (walls.some((w) => !w)) return null;
  let highestBase = -Infinity;
  let lowestTop = Infinity;
  for (const w of walls) {
    const onGround = !w.supportSlabId || w.supportSlabId === 'ground';
    const base = (onGround ? terrainHeightAt(w.start[0], w.start[1]) : slabElevation(w.supportSlabId)) + (w.supportOffset ?? 0);
    const top = w.height === undefined ? levelHeight ?? DEFAULT_STOREY_HEIGHT : onGround || base > 0 ? base + w.height : w.height;
    highestBase = Math.max(highestBase, base);
    lowestTop = Math.min(lowestTop, top);
  }
  return { elevation: highestBase + SLAB_OFFSET, height: lowestTop - CEILING_GAP };
}

function describe(polygon) {
  const simple = simplifyRing(polygon, SIMPLIFY_TOLERANCE);
  return { polygon: simple, signature: polygonSignature(simple), centre: vertexCentre(simple), area: Math.abs(signedArea(simple)), box: boundingBox(simple) };
}

function boxOverlap(a, b) {
  const w = Math.min(a.maxX, b.maxX) - Math.max(a.minX, b.minX);
  const h = Math.min(a.maxZ, b.maxZ) - Math.max(a.minZ, b.minZ);
  return w > 0 && h > 0 ? w * h : 0;
}

function nextRoomNumber(names) {
  let max = 0;
  for (const name of names) {
    const m = /^Room (\d+)(?: Slab| Ceiling)?$/.exec(name ?? '');
    if (m) max = Math.max(max, Number(m[1]));
  }
  return max + 1;
}

// Pairs rooms with automatic plates, shared by the slab and ceiling planners.
function planPlates(roomPolygons, plates, { kind, valueOf, valueField, defaultValue, levelNames }) {
  const rooms = roomPolygons.map((polygon, index) => ({ index, ...describe(polygon) }));
  const manual = plates.filter((p) => !p.autoFromWalls);
  const auto = plates.filter((p) => p.autoFromWalls).map((p) => ({ node: p, ...describe(p.polygon) }));
  const manualSigs = new Set(manual.map((p) => polygonSignature(p.polygon)));
  const manualPolys = manual.map((p) => p.polygon);
  const wanted = rooms.filter((r) => !manualSigs.has(r.signature) && coverageBy(r.polygon, manualPolys) < COVERAGE_THRESHOLD);

  const pairs = new Map();
  const taken = new Set();
  // Plates by outline, in their order: each room takes the first one of its outline still free.
  const bySignature = new Map();
  for (const slab of auto) {
    const list = bySignature.get(slab.signature);
    if (list) list.push(slab);
    else bySignature.set(slab.signature, [slab]);
  }
  for (const room of wanted) {
    const slab = bySignature.get(room.signature)?.shift();
    if (slab) {
      pairs.set(room, slab);
      taken.add(slab);
    }
  }
  for (const room of [...wanted].sort((a, b) => b.area - a.area)) {
    if (pairs.has(room)) continue;
    let best = null;
    let bestScore = Infinity;
    for (const slab of auto) {
      if (taken.has(slab)) continue;
      const apart = dist(room.centre, slab.centre);
      if (boxOverlap(room.box, slab.box) <= 0.0001 && apart > SEPARATION) continue;
      const ratio = slab.area === 0 ? 999 : room.area / slab.area;
      const score = apart + SCORE_WEIGHT * Math.abs(Math.log(ratio));
      if (score < bestScore) {
        bestScore = score;
        best = slab;
      }
    }
    if (best) {
      pairs.set(room, best);
      taken.add(best);
    }
  }

  const plan = { create: [], update: [], delete: [] };
  for (const [room, slab] of pairs) {
    const data = {};
    if (slab.signature !== room.signature) data.polygon = room.polygon;
    const value = valueOf(room.index);
    if (value !== undefined && Math.abs((slab.node[valueField] ?? defaultValue) - value) > 0.001) data[valueField] = value;
    if (Object.keys(data).length) plan.update.push({ id: slab.node.id, data });
  }
  const roomPolys = rooms.map((r) => r.polygon);
  for (const slab of auto) {
    if (taken.has(slab)) continue;
    // A plate whose room is gone altogether goes with it (the room was opened); one still partly
    // under a room is kept as the user's own, since it no longer matches any room.
    const covered = coverageBy(slab.polygon, roomPolys);
    if (covered >= COVERAGE_THRESHOLD || covered === 0) plan.delete.push(slab.node.id);
    else plan.update.push({ id: slab.node.id, data: { autoFromWalls: false } });
  }
  let n = nextRoomNumber(levelNames ?? plates.map((p) => p.name));
  for (const room of wanted) {
    if (pairs.has(room)) continue;
    const value = valueOf(room.index);
    plan.create.push({
      type: kind, name: `Room ${n} ${kind === 'slab' ? 'Slab' : 'Ceiling'}`, polygon: room.polygon, holes: [], autoFromWalls: true,
      ...(value !== undefined ? { [valueField]: value } : kind === 'slab' ? { elevation: SLAB_OFFSET } : {}),
    });
    n += 1;
  }
  return plan;
}

export function planAutoSlabsForLevel(roomPolygons, slabs, { elevationForRoom = () => undefined, levelNames } = {}) {
  return planPlates(roomPolygons, slabs, { kind: 'slab', valueOf: elevationForRoom, valueField: 'elevation', defaultValue: 0.05, levelNames });
}

export function planAutoCeilingsForLevel(roomPolygons, ceilings, { storeyHeight = DEFAULT_STOREY_HEIGHT, ceilingClampBound, heightForRoom = () => undefined, levelNames } = {}) {
  const plan = planPlates(roomPolygons, ceilings, { kind: 'ceiling', valueOf: heightForRoom, valueField: 'height', defaultValue: storeyHeight, levelNames });
  const bound = ceilingClampBound ?? storeyHeight - CEILING_GAP;
  for (const c of ceilings) {
    if (!c.autoFromWalls && c.height !== undefined && c.height > bound) plan.update.push({ id: c.id, data: { height: bound } });
  }
  return plan;
}

// Zones drawn from walls follow their room: by wall set when they have one, else by outline.
export function planAutoZones(rooms, zones) {
  const updates = [];
  for (const zone of zones) {
    const walls = zone.autoFromWalls && (zone.boundaryWallIds?.length ?? 0) >= 3 ? [...zone.boundaryWallIds].sort().join('|') : null;
    const room = walls
      ? rooms.find((r) => [...r.wallIds].sort().join('|') === walls)
      : rooms.find((r) => r.signature === polygonSignature(zone.polygon));
    if (!room) continue;
    const data = {};
    if (!zone.autoFromWalls) data.autoFromWalls = true;
    if ([...room.wallIds].sort().join('|') !== [...(zone.boundaryWallIds ?? [])].sort().join('|')) data.boundaryWallIds = room.wallIds;
    if (polygonSignature(zone.polygon) !== room.signature) data.polygon = room.polygon;
    if (Object.keys(data).length) updates.push({ id: zone.id, data });
  }
  return updates;
}

export function resolveAutoZonePolygon(zone, lookup) {
  const ids = zone.boundaryWallIds ?? [];
  if (!zone.autoFromWalls || ids.length < 3) return zone.polygon;
  const walls = ids.map((id) => lookup(id));
  if (walls.some((w) => !w)) return zone.polygon;
  const key = [...ids].sort().join('|');
  return findRooms(walls).find((r) => [...r.wallIds].sort().join('|') === key)?.polygon ?? zone.polygon;
}

export { pointKey3 };
