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

// Wall pieces between vertices, each a polyline with its two vertex indices.
// A hash of points in cells of the junction tolerance, so lookups stay near-constant.
function pointGrid(cell) {
  const cells = new Map();
  const keyOf = (cx, cz) => `${cx},${cz}`;
  return {
    add(p, value) {
      const key = keyOf(Math.floor(p[0] / cell), Math.floor(p[1] / cell));
      if (!cells.has(key)) cells.set(key, []);
      cells.get(key).push(value);
    },
    inBox(minX, minZ, maxX, maxZ) {
      const out = [];
      for (let cx = Math.floor(minX / cell); cx <= Math.floor(maxX / cell); cx += 1) {
        for (let cz = Math.floor(minZ / cell); cz <= Math.floor(maxZ / cell); cz += 1) {
          const list = cells.get(keyOf(cx, cz));
          if (list) out.push(...list);
        }
      }
      return out;
    },
  };
}

// Wall pieces between vertices, each a polyline with its two vertex indices.
function buildPieces(walls) {
  const vertices = [];
  const grid = pointGrid(JUNCTION_TOLERANCE * 4);
  const T = JUNCTION_TOLERANCE;
  const vertexAt = (p) => {
    const near = grid.inBox(p[0] - T, p[1] - T, p[0] + T, p[1] + T).filter((i) => dist(vertices[i], p) <= T);
    if (near.length) return Math.min(...near);
    vertices.push(p.slice());
    grid.add(p, vertices.length - 1);
    return vertices.length - 1;
  };
  const usable = walls.filter((w) => dist(w.start, w.end) > POINT_EQUALITY);
  for (const w of usable) {
    vertexAt(w.start);
    vertexAt(w.end);
  }
  const pieces = [];
  for (const wall of usable) {
    const a = vertexAt(wall.start);
    const b = vertexAt(wall.end);
    if (a === b) continue;
    if (isCurvedWall(wall)) {
      const points = arcPolyline(wall);
      points[0] = vertices[a];
      points[points.length - 1] = vertices[b];
      pieces.push({ wall, from: a, to: b, points });
      continue;
    }
    const L = dist(wall.start, wall.end);
    const dir = [(wall.end[0] - wall.start[0]) / L, (wall.end[1] - wall.start[1]) / L];
    const cuts = [];
    const near = grid.inBox(Math.min(wall.start[0], wall.end[0]) - T, Math.min(wall.start[1], wall.end[1]) - T,
      Math.max(wall.start[0], wall.end[0]) + T, Math.max(wall.start[1], wall.end[1]) + T);
    for (const index of near) {
      if (index === a || index === b) continue;
      const v = vertices[index];
      const t = (v[0] - wall.start[0]) * dir[0] + (v[1] - wall.start[1]) * dir[1];
      if (t <= T || t >= L - T) continue;
      if (distanceToSegment(v, wall.start, wall.end) <= T) cuts.push({ t, index });
    }
    cuts.sort((x, y) => x.t - y.t);
    const chain = [a, ...cuts.map((c) => c.index), b];
    for (let i = 1; i < chain.length; i += 1) {
      pieces.push({ wall, from: chain[i - 1], to: chain[i], points: [vertices[chain[i - 1]], vertices[chain[i]]] });
    }
  }
  return { vertices, pieces };
}

function buildHalfEdges(pieces) {
  const edges = [];
  pieces.forEach((piece, n) => {
    const forward = { id: `${piece.wall.id}#${n}:f`, from: piece.from, to: piece.to, points: piece.points, wallId: piece.wall.id, face: 'front' };
    const reverse = { id: `${piece.wall.id}#${n}:r`, from: piece.to, to: piece.from, points: [...piece.points].reverse(), wallId: piece.wall.id, face: 'back' };
    forward.reverse = reverse;
    reverse.reverse = forward;
    for (const e of [forward, reverse]) {
      e.reverseId = e.reverse.id;
      e.angle = Math.atan2(e.points[1][1] - e.points[0][1], e.points[1][0] - e.points[0][0]);
      edges.push(e);
    }
  });
  const outgoing = new Map();
  for (const e of edges) {
    if (!outgoing.has(e.from)) outgoing.set(e.from, []);
    outgoing.get(e.from).push(e);
  }
  for (const list of outgoing.values()) list.sort((x, y) => x.angle - y.angle);
  for (const e of edges) {
    const around = outgoing.get(e.to) ?? [];
    const at = around.indexOf(e.reverse);
    e.next = at < 0 ? null : around[(at - 1 + around.length) % around.length];
  }
  return edges;
}

// A closed walk that passes a vertex twice holds several simple cycles.
function simpleCycles(walk) {
  const cycles = [];
  const stack = [];
  const seenAt = new Map();
  for (const edge of walk) {
    if (seenAt.has(edge.from)) {
      const start = seenAt.get(edge.from);
      const cycle = stack.splice(start);
      for (const e of cycle) seenAt.delete(e.from);
      cycles.push(cycle);
    }
    seenAt.set(edge.from, stack.length);
    stack.push(edge);
  }
  if (stack.length) cycles.push(stack);
  return cycles;
}

function cyclePolygon(cycle) {
  const points = [];
  for (const edge of cycle) {
    for (let i = points.length ? 1 : 0; i < edge.points.length; i += 1) points.push(edge.points[i]);
  }
  const clean = [];
  for (const p of points) if (!clean.length || dist(clean[clean.length - 1], p) > POINT_EQUALITY) clean.push(p);
  while (clean.length > 1 && dist(clean[0], clean[clean.length - 1]) <= POINT_EQUALITY) clean.pop();
  return clean;
}

export function findRooms(walls) {
  if (walls.length < 3) return [];
  const { pieces } = buildPieces(walls);
  const edges = buildHalfEdges(pieces);
  const limit = Math.min(2000, edges.length + 10);
  const visited = new Set();
  const rooms = [];
  const signatures = new Set();
  for (const start of edges) {
    if (visited.has(start)) continue;
    const walk = [];
    let edge = start;
    let closed = false;
    for (let steps = 0; steps < limit && edge; steps += 1) {
      visited.add(edge);
      walk.push(edge);
      edge = edge.next;
      if (edge === start) {
        closed = true;
        break;
      }
      if (visited.has(edge)) break;
    }
    if (!closed || walk.length < 3) continue;
    for (const cycle of simpleCycles(walk)) {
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
        wallIds: [...new Set(cycle.map((e) => e.wallId))],
        boundaryFaces: cycle.map((e) => ({ wallId: e.wallId, face: e.face, points: e.points })),
      });
    }
  }
  return rooms.sort((a, b) => b.area - a.area);
}

function sidesFor(wall, rooms) {
  if (!rooms.length) return { frontSide: 'unknown', backSide: 'unknown' };
  const mid = [(wall.start[0] + wall.end[0]) / 2, (wall.start[1] + wall.end[1]) / 2];
  const L = dist(wall.start, wall.end) || 1;
  const n = [-(wall.end[1] - wall.start[1]) / L, (wall.end[0] - wall.start[0]) / L];
  const d = Math.max((wall.thickness ?? 0.2) / 2 + 0.08, 0.16);
  const inside = (s) => {
    const p = [mid[0] + n[0] * d * s, mid[1] + n[1] * d * s];
    return rooms.some((r) => p[0] >= r.box.minX && p[0] <= r.box.maxX && p[1] >= r.box.minZ && p[1] <= r.box.maxZ && pointInPolygon(p, r.polygon));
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
  const wallUpdates = [];
  for (const wall of walls) {
    const sides = sidesFor(wall, rooms);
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
  for (const room of wanted) {
    const slab = auto.find((s) => !taken.has(s) && s.signature === room.signature);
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
