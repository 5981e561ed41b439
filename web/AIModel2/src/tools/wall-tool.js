// Creating walls on a level, splitting an existing wall where a new end lands inside it, and
// the click-by-click drawing run of the wall tool.
import { parseNode } from '../scene/schema.js';
import { generateId } from '../scene/ids.js';
import { wallClosesRoom } from '../geometry/rooms.js';
import { alignDraftPoint, collectAlignmentAnchors } from '../geometry/alignment.js';
import { chainEndJoinsExistingWall, snapWallDraftPointDetailed, WALL_CONNECT_SNAP_RADIUS, WALL_JOIN_SNAP_RADIUS } from '../geometry/snapping.js';
import { isCurvedWall } from '../geometry/walls.js';

const MIN_LENGTH = 0.01;
const END_TOLERANCE = 0.02;
const HOSTED_KINDS = new Set(['door', 'window', 'item']);
const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);
const same = (a, b) => dist(a, b) <= 1e-9;

const levelWalls = (nodes, levelId) => (nodes[levelId]?.children ?? []).map((id) => nodes[id]).filter((n) => n?.type === 'wall');
const hostedOf = (nodes, wall) => Object.values(nodes).filter((n) => n.id !== wall.id && (n.parentId === wall.id || n.wallId === wall.id));

function foot(wall, p) {
  const dx = wall.end[0] - wall.start[0];
  const dz = wall.end[1] - wall.start[1];
  const L2 = dx * dx + dz * dz;
  const t = L2 ? ((p[0] - wall.start[0]) * dx + (p[1] - wall.start[1]) * dz) / L2 : 0;
  const tc = Math.max(0, Math.min(1, t));
  const q = [wall.start[0] + dx * tc, wall.start[1] + dz * tc];
  return { t: tc, point: q, distance: dist(p, q), length: Math.sqrt(L2) };
}

// Where a new wall's end meets an existing wall: its end, or a split of it at the foot point.
function attachEnd(store, levelId, point, radius, makeId, terrainHeightAt) {
  const { nodes } = store.getState();
  let best = null;
  for (const wall of levelWalls(nodes, levelId)) {
    if (isCurvedWall(wall)) continue;
    const f = foot(wall, point);
    if (f.distance <= radius && (!best || f.distance < best.f.distance)) best = { wall, f };
  }
  if (!best) return point;
  const { wall, f } = best;
  if (dist(f.point, wall.start) <= END_TOLERANCE) return wall.start.slice();
  if (dist(f.point, wall.end) <= END_TOLERANCE) return wall.end.slice();
  const hosted = hostedOf(nodes, wall);
  const along = f.t * f.length;
  // A hosted node that straddles the point, or one that cannot be re-based, keeps the wall whole.
  const straddles = hosted.some((h) => {
    if (!HOSTED_KINDS.has(h.type)) return true;
    const p = h.position?.[0] ?? 0;
    const half = (h.width ?? 0) / 2;
    return p - half < along && p + half > along;
  });
  if (straddles) return point;
  const pieceId = makeId('wall');
  const { id: _id, children: _children, name: _name, ...rest } = wall;
  const second = { ...rest, id: pieceId, start: f.point, end: wall.end.slice(), children: [] };
  // A wall on the ground stands at terrain + offset under its start: the new piece starts
  // elsewhere on the terrain, so its offset changes to keep the same base height.
  if (!wall.supportSlabId || wall.supportSlabId === 'ground') {
    const base = terrainHeightAt(wall.start[0], wall.start[1]) + (wall.supportOffset ?? 0);
    second.supportOffset = base - terrainHeightAt(f.point[0], f.point[1]);
  }
  const moved = hosted.filter((h) => (h.position?.[0] ?? 0) >= along);
  const updates = [{ id: wall.id, data: { end: f.point, children: (wall.children ?? []).filter((c) => !moved.some((h) => h.id === c)) } }];
  for (const h of moved) {
    const data = { position: [(h.position?.[0] ?? 0) - along, ...(h.position ?? [0, 0, 0]).slice(1)] };
    if (h.parentId === wall.id) data.parentId = pieceId;
    if (h.wallId === wall.id) data.wallId = pieceId;
    updates.push({ id: h.id, data });
  }
  second.children = moved.filter((h) => h.parentId === wall.id).map((h) => h.id);
  store.getState().applyNodeChanges({ create: [{ node: parseNode(second).output, parentId: levelId }], update: updates });
  return f.point;
}

/** One undo step: attach both ends, refuse degenerate or duplicate walls, create the wall. */
export function createWallOnCurrentLevel(store, levelId, start, end, {
  magnetic = true, settings = {}, makeId = generateId, terrainHeightAt = () => 0,
} = {}) {
  if (!store.getState().nodes[levelId] || dist(start, end) < MIN_LENGTH) return null;
  const radius = magnetic ? WALL_JOIN_SNAP_RADIUS : WALL_CONNECT_SNAP_RADIUS;
  let created = null;
  store.runAsSingleSceneHistoryStep(() => {
    const e = attachEnd(store, levelId, end, radius, makeId, terrainHeightAt);
    const s = attachEnd(store, levelId, start, radius, makeId, terrainHeightAt);
    const { nodes } = store.getState();
    const duplicate = levelWalls(nodes, levelId).some((w) => (same(w.start, s) && same(w.end, e)) || (same(w.start, e) && same(w.end, s)));
    if (dist(s, e) < MIN_LENGTH || duplicate) return;
    const count = Object.values(nodes).filter((n) => n.type === 'wall').length;
    created = parseNode({ ...settings, id: makeId('wall'), type: 'wall', name: `Wall ${count + 1}`, start: s, end: e }).output;
    store.getState().createNode(created, levelId);
  });
  return created;
}

/**
 * The wall tool's run: the first click fixes the start, each further click ends a wall. In
 * "room" continuation the run ends when it closes on its first point, meets another wall or
 * closes a room; in "single" after one wall.
 */
export function createWallDrawing(store, levelId, {
  continuation = 'room', snapping = 'grid', step = 0.5, makeId = generateId, terrainHeightAt = () => 0,
} = {}) {
  let draftStart = null;
  let chainStart = null;
  let made = [];
  const walls = () => levelWalls(store.getState().nodes, levelId);
  // Snap, then line up with the scene's anchors. A point that landed on a wall end, midpoint,
  // crossing or wall keeps it; only a free or grid point is moved onto a guide.
  const place = (point, withAngle) => {
    const angleSnap = withAngle && snapping === 'angles' && draftStart !== null;
    const snapped = snapWallDraftPointDetailed({
      point, walls: walls(), start: draftStart, angleSnap, step,
      magnetic: snapping === 'lines' || snapping === 'grid', gridSnap: snapping === 'grid' || snapping === 'angles',
    });
    const anchors = collectAlignmentAnchors(store.getState().nodes, levelId, { extra: [chainStart, draftStart].filter(Boolean) });
    const aligned = alignDraftPoint({ point: snapped.point, anchors, magnetic: snapping === 'lines' && snapped.snap === null, angleSnap });
    return { point: aligned.point, snap: snapped.snap, guides: aligned.guides };
  };
  const end = () => { draftStart = null; chainStart = null; made = []; };
  return {
    get drafting() { return draftStart !== null; },
    // Pointer moves: where the next click would land, with the guides to show.
    move(point) {
      const at = place(point, true);
      return { ...at, length: draftStart ? dist(draftStart, at.point) : 0 };
    },
    click(point) {
      if (draftStart === null) {
        const at = place(point, false);
        draftStart = at.point;
        chainStart = draftStart;
        return { started: draftStart, guides: at.guides };
      }
      const { point: to, guides } = place(point, true);
      if (dist(to, draftStart) < MIN_LENGTH) return { ignored: true, guides };
      const wall = createWallOnCurrentLevel(store, levelId, draftStart, to, { magnetic: snapping !== 'off', makeId, terrainHeightAt });
      if (!wall) return { refused: true };
      made.push(wall.id);
      const closesChain = dist(wall.end, chainStart) <= WALL_JOIN_SNAP_RADIUS;
      const others = walls().filter((w) => !made.includes(w.id));
      const finished = continuation === 'single' || closesChain || chainEndJoinsExistingWall(wall.end, others, made)
        || wallClosesRoom(walls(), store.getState().nodes[wall.id]);
      if (finished) end();
      else draftStart = wall.end;
      return { wall, finished, guides };
    },
    cancel: end,
  };
}
