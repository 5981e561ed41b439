// Rooms from walls: a planar walk over wall pieces finds the enclosed faces; slabs, ceilings and
// wall sides then follow the rooms found.
import { getWallCurveFrameAt, isCurvedWall } from './walls.js';
import {
  boundingBox, coverageBy, distanceToSegment, keysSignature, pointInPolygon, pointKey3, polygonSignature, signedArea, simplifyRing, vertexCentre,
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

// Square cells over the plan's box for near-constant lookups near a point or along a wall. Each
// cell keeps its values in insertion order as a linked list in typed arrays, so a large plan
// makes no small objects for the collector to copy. Cells are counted from a corner of the box.
function pointGrid(cell, box, capacity) {
  const rows = Math.floor((box.maxZ - box.minZ) / cell) + 3;
  const columns = Math.floor((box.maxX - box.minX) / cell) + 3;
  // A plain array of cells while the plan is compact, else a map of the cells in use.
  const dense = columns * rows <= 4 * capacity + 4096;
  const heads = dense ? new Int32Array(columns * rows).fill(-1) : new Map();
  const tails = dense ? new Int32Array(columns * rows) : new Map();
  const next = new Int32Array(capacity);
  const column = (x) => Math.floor((x - box.minX) / cell) + 1;
  const row = (z) => Math.min(rows - 1, Math.max(0, Math.floor((z - box.minZ) / cell) + 1));
  const headOf = dense ? (key) => heads[key] : (key) => heads.get(key) ?? -1;
  return {
    add(x, z, value) {
      const key = column(x) * rows + row(z);
      next[value] = -1;
      if (headOf(key) < 0) {
        if (dense) heads[key] = value;
        else heads.set(key, value);
      } else next[dense ? tails[key] : tails.get(key)] = value;
      if (dense) tails[key] = value;
      else tails.set(key, value);
    },
    // Values in the cells that a segment widened by `pad` passes through, into `out` from 0; the
    // count is returned. Per cell column only the rows the segment reaches, so a long slanted wall
    // costs its length, not its box.
    nearSegment(ax, az, bx, bz, pad, out) {
      let count = 0;
      const dx = bx - ax;
      const dz = bz - az;
      const c1 = column(Math.max(ax, bx) + pad);
      for (let cx = column(Math.min(ax, bx) - pad); cx <= c1; cx += 1) {
        // The part of the segment over this column (with the pad), then its z range.
        let t0 = 0;
        let t1 = 1;
        if (Math.abs(dx) > 1e-12) {
          const ta = (box.minX + (cx - 1) * cell - pad - ax) / dx;
          const tb = (box.minX + cx * cell + pad - ax) / dx;
          t0 = Math.max(0, Math.min(ta, tb));
          t1 = Math.min(1, Math.max(ta, tb));
          if (t0 > t1) continue;
        }
        const za = az + dz * t0;
        const zb = az + dz * t1;
        const r1 = row(Math.max(za, zb) + pad);
        for (let cz = row(Math.min(za, zb) - pad); cz <= r1; cz += 1) {
          for (let v = headOf(cx * rows + cz); v >= 0; v = next[v]) {
            if (count === out.length) out = growInt32(out, count * 2);
            out[count++] = v;
          }
        }
      }
      scratch.near = out;
      return count;
    },
  };
}

// Buffers reused from one detection to the next; `nearSegment` may swap in a larger one.
const scratch = { near: new Int32Array(64) };

function growInt32(array, size) {
  const grown = new Int32Array(Math.max(size, 16));
  grown.set(array.subarray(0, Math.min(array.length, grown.length)));
  return grown;
}

const distXZ = (ax, az, bx, bz) => Math.hypot(ax - bx, az - bz);

// Distance from (px, pz) to the segment a-b, as `distanceToSegment` reckons it.
function segmentDistance(px, pz, ax, az, bx, bz) {
  const dx = bx - ax;
  const dz = bz - az;
  const len2 = dx * dx + dz * dz;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (pz - az) * dz) / len2));
  return Math.hypot(px - (ax + dx * t), pz - (az + dz * t));
}

// The planar graph of a level's walls: vertices where wall ends meet (within the junction
// tolerance), pieces of walls between vertices, and two half-edges per piece (2n forward along the
// wall, "front"; 2n + 1 back). All in typed arrays; points are arrays only where rooms need them.
function buildGraph(walls) {
  const T = JUNCTION_TOLERANCE;
  const usable = walls.filter((w) => dist(w.start, w.end) > POINT_EQUALITY);
  const capacity = usable.length * 2;
  const vx = new Float64Array(capacity);
  const vz = new Float64Array(capacity);
  const vertices = [];
  let box = { minX: 0, minZ: 0, maxX: 0, maxZ: 0 };
  let total = 0;
  if (usable.length) {
    box = { minX: Infinity, minZ: Infinity, maxX: -Infinity, maxZ: -Infinity };
    for (const w of usable) {
      total += dist(w.start, w.end);
      for (const p of [w.start, w.end]) {
        if (p[0] < box.minX) box.minX = p[0];
        if (p[0] > box.maxX) box.maxX = p[0];
        if (p[1] < box.minZ) box.minZ = p[1];
        if (p[1] > box.maxZ) box.maxZ = p[1];
      }
    }
  }
  // Cells about half a typical wall long hold a vertex or two each on ordinary plans; never
  // finer than four junction tolerances, nor so fine that the keys outgrow small integers.
  const side = Math.max(box.maxX - box.minX, box.maxZ - box.minZ, 0);
  const grid = pointGrid(Math.max(T * 4, usable.length ? total / usable.length / 2 : 0, side / 16384), box, Math.max(capacity, 1));
  // Each end takes the first vertex within the tolerance, else becomes a new one.
  const vertexAt = (p) => {
    const count = grid.nearSegment(p[0], p[1], p[0], p[1], T, scratch.near);
    const near = scratch.near;
    let found = -1;
    for (let k = 0; k < count; k += 1) {
      const i = near[k];
      if ((found < 0 || i < found) && distXZ(vx[i], vz[i], p[0], p[1]) <= T) found = i;
    }
    if (found >= 0) return found;
    const index = vertices.length;
    vertices.push(p.slice());
    vx[index] = p[0];
    vz[index] = p[1];
    grid.add(p[0], p[1], index);
    return index;
  };
  const ends = new Int32Array(capacity);
  usable.forEach((w, i) => {
    ends[2 * i] = vertexAt(w.start);
    ends[2 * i + 1] = vertexAt(w.end);
  });

  // Pieces: the wall (index into `usable`), its end vertices, and the polyline of a curved piece.
  let pieceCount = 0;
  let pieceWall = new Int32Array(usable.length + 16);
  let pieceFrom = new Int32Array(usable.length + 16);
  let pieceTo = new Int32Array(usable.length + 16);
  const arcPoints = new Map();
  const addPiece = (w, from, to) => {
    if (pieceCount === pieceWall.length) {
      pieceWall = growInt32(pieceWall, pieceCount * 2);
      pieceFrom = growInt32(pieceFrom, pieceCount * 2);
      pieceTo = growInt32(pieceTo, pieceCount * 2);
    }
    pieceWall[pieceCount] = w;
    pieceFrom[pieceCount] = from;
    pieceTo[pieceCount] = to;
    return pieceCount++;
  };
  let cutT = new Float64Array(16);
  let cutIndex = new Int32Array(16);
  usable.forEach((wall, w) => {
    const a = ends[2 * w];
    const b = ends[2 * w + 1];
    if (a === b) return;
    if (isCurvedWall(wall)) {
      const points = arcPolyline(wall);
      points[0] = vertices[a];
      points[points.length - 1] = vertices[b];
      arcPoints.set(addPiece(w, a, b), points);
      return;
    }
    const [sx, sz] = wall.start;
    const [ex, ez] = wall.end;
    const L = distXZ(sx, sz, ex, ez);
    const dirX = (ex - sx) / L;
    const dirZ = (ez - sz) / L;
    const count = grid.nearSegment(sx, sz, ex, ez, T, scratch.near);
    const near = scratch.near;
    let cuts = 0;
    for (let k = 0; k < count; k += 1) {
      const index = near[k];
      if (index === a || index === b) continue;
      const t = (vx[index] - sx) * dirX + (vz[index] - sz) * dirZ;
      if (t <= T || t >= L - T) continue;
      if (segmentDistance(vx[index], vz[index], sx, sz, ex, ez) > T) continue;
      if (cuts === cutT.length) {
        const grown = new Float64Array(cuts * 2);
        grown.set(cutT);
        cutT = grown;
        cutIndex = growInt32(cutIndex, cuts * 2);
      }
      // In order along the wall; equal places keep the order they were found in.
      let at = cuts++;
      while (at > 0 && cutT[at - 1] > t) {
        cutT[at] = cutT[at - 1];
        cutIndex[at] = cutIndex[at - 1];
        at -= 1;
      }
      cutT[at] = t;
      cutIndex[at] = index;
    }
    let from = a;
    for (let k = 0; k < cuts; k += 1) {
      addPiece(w, from, cutIndex[k]);
      from = cutIndex[k];
    }
    addPiece(w, from, b);
  });

  // Half-edges: where each leaves and arrives and the angle of its first segment.
  const edgeCount = pieceCount * 2;
  const edgeFrom = new Int32Array(edgeCount);
  const edgeTo = new Int32Array(edgeCount);
  const angle = new Float64Array(edgeCount);
  const offset = new Int32Array(vertices.length + 1);
  for (let n = 0; n < pieceCount; n += 1) {
    const f = pieceFrom[n];
    const t = pieceTo[n];
    edgeFrom[2 * n] = f;
    edgeTo[2 * n] = t;
    edgeFrom[2 * n + 1] = t;
    edgeTo[2 * n + 1] = f;
    const arc = arcPoints.get(n);
    if (arc) {
      const m = arc.length;
      angle[2 * n] = Math.atan2(arc[1][1] - arc[0][1], arc[1][0] - arc[0][0]);
      angle[2 * n + 1] = Math.atan2(arc[m - 2][1] - arc[m - 1][1], arc[m - 2][0] - arc[m - 1][0]);
    } else {
      angle[2 * n] = Math.atan2(vz[t] - vz[f], vx[t] - vx[f]);
      angle[2 * n + 1] = Math.atan2(vz[f] - vz[t], vx[f] - vx[t]);
    }
    offset[f + 1] += 1;
    offset[t + 1] += 1;
  }
  // Outgoing half-edges of each vertex side by side in index order, then sorted by angle
  // (stable, so equal angles keep index order); `slot` is each one's place.
  for (let v = 0; v < vertices.length; v += 1) offset[v + 1] += offset[v];
  const fill = offset.slice(0, vertices.length);
  const around = new Int32Array(edgeCount);
  for (let e = 0; e < edgeCount; e += 1) around[fill[edgeFrom[e]]++] = e;
  const slot = new Int32Array(edgeCount);
  for (let v = 0; v < vertices.length; v += 1) {
    const lo = offset[v];
    const hi = offset[v + 1];
    if (hi - lo > 24) {
      const sorted = Array.from(around.subarray(lo, hi)).sort((x, y) => angle[x] - angle[y]);
      around.set(sorted, lo);
    } else {
      for (let i = lo + 1; i < hi; i += 1) {
        const e = around[i];
        let j = i;
        while (j > lo && angle[around[j - 1]] > angle[e]) {
          around[j] = around[j - 1];
          j -= 1;
        }
        around[j] = e;
      }
    }
    for (let i = lo; i < hi; i += 1) slot[around[i]] = i - lo;
  }
  // The successor: at the end vertex, the half-edge just before this one's reverse in angle order.
  const next = new Int32Array(edgeCount);
  for (let e = 0; e < edgeCount; e += 1) {
    const lo = offset[edgeTo[e]];
    const count = offset[edgeTo[e] + 1] - lo;
    next[e] = around[lo + ((slot[e ^ 1] - 1 + count) % count)];
  }

  const wallOf = (e) => usable[pieceWall[e >> 1]];
  // The points of a half-edge, first to last: a fresh array, as each goes into one boundary face.
  const edgePoints = (e) => {
    const arc = arcPoints.get(e >> 1);
    if (arc) return e & 1 ? arc.slice().reverse() : arc;
    return [vertices[edgeFrom[e]], vertices[edgeTo[e]]];
  };
  return { vertices, vertexCount: vertices.length, edgeCount, edgeFrom, next, arcPoints, wallOf, edgePoints };
}

// A room's outline from a cycle of half-edges: junction points once, near-equal neighbours and
// a closing duplicate removed; `keys` gets each point's key, those of vertices from `vertexKeys`.
function distinctWallIds(faces) {
  if (faces.length > 16) return [...new Set(faces.map((f) => f.wallId))];
  const ids = [];
  for (const f of faces) if (!ids.includes(f.wallId)) ids.push(f.wallId);
  return ids;
}

function cyclePolygon(graph, cycle, lo, hi, vertexKeys, keys) {
  const clean = [];
  const { vertices, edgeFrom, arcPoints } = graph;
  // `v` is the point's vertex, or -1 for a point along an arc.
  const push = (p, v) => {
    if (clean.length && dist(clean[clean.length - 1], p) <= POINT_EQUALITY) return;
    clean.push(p);
    keys.push(v < 0 ? pointKey3(p) : vertexKeys[v] ?? (vertexKeys[v] = pointKey3(p)));
  };
  for (let k = lo; k < hi; k += 1) {
    const e = cycle[k];
    const arc = arcPoints.get(e >> 1);
    const from = edgeFrom[e];
    const to = edgeFrom[e ^ 1];
    if (!clean.length) push(vertices[from], from);
    if (arc) {
      const m = arc.length;
      for (let i = 1; i < m - 1; i += 1) push(e & 1 ? arc[m - 1 - i] : arc[i], -1);
    }
    push(vertices[to], to);
  }
  while (clean.length > 1 && dist(clean[0], clean[clean.length - 1]) <= POINT_EQUALITY) {
    clean.pop();
    keys.pop();
  }
  return clean;
}

export function findRooms(walls) {
  if (walls.length < 3) return [];
  const graph = buildGraph(walls);
  const { edgeCount, edgeFrom, next, vertexCount } = graph;
  const limit = Math.min(2000, edgeCount + 10);
  const visited = new Uint8Array(edgeCount);
  const seenAt = new Int32Array(vertexCount).fill(-1);
  const vertexKeys = new Array(vertexCount);
  const walk = new Int32Array(limit);
  const stack = new Int32Array(limit);
  const rooms = [];
  const signatures = new Set();
  // A simple cycle stack[lo, hi) of the walk becomes a room when its outline is one.
  const candidate = (lo, hi) => {
    if (hi - lo < 3) return;
    const keys = [];
    const polygon = cyclePolygon(graph, stack, lo, hi, vertexKeys, keys);
    if (polygon.length < 3) return;
    const area = signedArea(polygon);
    if (area < MIN_ROOM_AREA || area > MAX_ROOM_AREA) return;
    const signature = keysSignature(keys);
    if (signatures.has(signature)) return;
    signatures.add(signature);
    const boundaryFaces = new Array(hi - lo);
    for (let k = lo; k < hi; k += 1) {
      const e = stack[k];
      boundaryFaces[k - lo] = { wallId: graph.wallOf(e).id, face: e & 1 ? 'back' : 'front', points: graph.edgePoints(e) };
    }
    rooms.push({ polygon, area, signature, box: boundingBox(polygon), wallIds: distinctWallIds(boundaryFaces), boundaryFaces });
  };
  for (let start = 0; start < edgeCount; start += 1) {
    if (visited[start]) continue;
    let length = 0;
    let edge = start;
    let closed = false;
    for (let steps = 0; steps < limit; steps += 1) {
      visited[edge] = 1;
      walk[length++] = edge;
      edge = next[edge];
      if (edge === start) {
        closed = true;
        break;
      }
      if (visited[edge]) break;
    }
    if (!closed || length < 3) continue;
    // A closed walk that passes a vertex twice holds several simple cycles.
    let depth = 0;
    for (let k = 0; k < length; k += 1) {
      const e = walk[k];
      const at = seenAt[edgeFrom[e]];
      if (at >= 0) {
        for (let j = at; j < depth; j += 1) seenAt[edgeFrom[stack[j]]] = -1;
        candidate(at, depth);
        depth = at;
      }
      seenAt[edgeFrom[e]] = depth;
      stack[depth++] = e;
    }
    for (let j = 0; j < depth; j += 1) seenAt[edgeFrom[stack[j]]] = -1;
    candidate(0, depth);
  }
  return rooms.sort((a, b) => b.area - a.area);
}

// Rooms by the grid cells their boxes cover, so a probe tests only the rooms around it: cell
// lists side by side in one typed array. A room whose box spans very many cells (one hall around
// a plan of small rooms) is tested everywhere.
function roomIndex(rooms) {
  let span = 0;
  let minX = Infinity;
  let minZ = Infinity;
  let maxX = -Infinity;
  let maxZ = -Infinity;
  for (const { box } of rooms) {
    span += Math.max(box.maxX - box.minX, box.maxZ - box.minZ);
    minX = Math.min(minX, box.minX);
    minZ = Math.min(minZ, box.minZ);
    maxX = Math.max(maxX, box.maxX);
    maxZ = Math.max(maxZ, box.maxZ);
  }
  const cell = Math.max(span / rooms.length, 0.01);
  const columns = Math.floor((maxX - minX) / cell) + 1;
  const rows = Math.floor((maxZ - minZ) / cell) + 1;
  const big = [];
  const placed = [];
  const cellsOf = (box) => [
    Math.floor((box.minX - minX) / cell), Math.floor((box.maxX - minX) / cell),
    Math.floor((box.minZ - minZ) / cell), Math.floor((box.maxZ - minZ) / cell),
  ];
  for (let r = 0; r < rooms.length; r += 1) {
    const [c0, c1, z0, z1] = cellsOf(rooms[r].box);
    if ((c1 - c0 + 1) * (z1 - z0 + 1) > 64) big.push(r);
    else placed.push(r);
  }
  // Dense while the plan is compact; rooms scattered far apart keep a map of the cells in use.
  const dense = columns * rows <= 64 * rooms.length + 4096;
  const start = dense ? new Int32Array(columns * rows + 1) : null;
  const sparse = dense ? null : new Map();
  const each = (r, fn) => {
    const [c0, c1, z0, z1] = cellsOf(rooms[r].box);
    for (let cx = c0; cx <= c1; cx += 1) for (let cz = z0; cz <= z1; cz += 1) fn(cx * rows + cz);
  };
  let items = null;
  if (dense) {
    for (const r of placed) each(r, (key) => { start[key + 1] += 1; });
    for (let k = 0; k < columns * rows; k += 1) start[k + 1] += start[k];
    const fill = start.slice(0, columns * rows);
    items = new Int32Array(start[columns * rows]);
    for (const r of placed) each(r, (key) => { items[fill[key]++] = r; });
  } else {
    for (const r of placed) {
      each(r, (key) => {
        const list = sparse.get(key);
        if (list) list.push(r);
        else sparse.set(key, [r]);
      });
    }
  }
  const hit = (r, x, z) => {
    const { box, polygon } = rooms[r];
    return x >= box.minX && x <= box.maxX && z >= box.minZ && z <= box.maxZ && pointInPolygon([x, z], polygon);
  };
  return {
    inside(x, z) {
      const cx = Math.floor((x - minX) / cell);
      const cz = Math.floor((z - minZ) / cell);
      if (cx >= 0 && cx < columns && cz >= 0 && cz < rows) {
        const key = cx * rows + cz;
        if (dense) {
          for (let k = start[key]; k < start[key + 1]; k += 1) if (hit(items[k], x, z)) return true;
        } else {
          for (const r of sparse.get(key) ?? []) if (hit(r, x, z)) return true;
        }
      }
      for (const r of big) if (hit(r, x, z)) return true;
      return false;
    },
  };
}

function sidesFor(wall, index) {
  const midX = (wall.start[0] + wall.end[0]) / 2;
  const midZ = (wall.start[1] + wall.end[1]) / 2;
  const L = dist(wall.start, wall.end) || 1;
  const nx = -(wall.end[1] - wall.start[1]) / L;
  const nz = (wall.end[0] - wall.start[0]) / L;
  const d = Math.max((wall.thickness ?? 0.2) / 2 + 0.08, 0.16);
  const front = index.inside(midX + nx * d * 1, midZ + nz * d * 1);
  const back = index.inside(midX + nx * d * -1, midZ + nz * d * -1);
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
    const sides = index ? sidesFor(wall, index) : { frontSide: 'unknown', backSide: 'unknown' };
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
