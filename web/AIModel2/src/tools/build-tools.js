// The build palette's tools other than walls: plates drawn as polygons, fence runs, roofs
// dragged as rectangles, nodes placed by one click and openings placed on a wall. Each
// creation is one undo step of the scene store.
import { createNodeOfType } from '../scene/schema.js';
import { generateId } from '../scene/ids.js';
import { snapWallDraftPointDetailed, WALL_JOIN_SNAP_RADIUS } from '../geometry/snapping.js';
import { DEFAULT_WALL_HEIGHT, DEFAULT_WALL_THICKNESS, isCurvedWall } from '../geometry/walls.js';
import { levelElevations } from '../geometry/level-layout.js';
import { createCurvedFenceDrawing } from './curved-fence-tool.js';
import { signedArea } from '../geometry/polygons.js';

// Palette order; every id but "stair" is its node type.
export const BUILD_TOOLS = [
  { id: 'wall', label: 'Wall' }, { id: 'fence', label: 'Fence' }, { id: 'slab', label: 'Slab' },
  { id: 'ceiling', label: 'Ceiling' }, { id: 'roof', label: 'Roof' }, { id: 'stair', label: 'Stairs' },
  { id: 'elevator', label: 'Elevator' }, { id: 'door', label: 'Door' }, { id: 'window', label: 'Window' },
  { id: 'column', label: 'Column' }, { id: 'shelf', label: 'Shelf' },
];
export const BUILD_TOOL_IDS = BUILD_TOOLS.map((t) => t.id);
export const POLYGON_TOOLS = new Set(['slab', 'ceiling']);
export const POINT_TOOLS = new Set(['stair', 'elevator', 'column', 'shelf']);
export const OPENING_TOOLS = new Set(['door', 'window']);

const MIN_LENGTH = 0.01;
// A roof smaller than this on either side is taken for a slip of the pointer.
export const MIN_ROOF_SIDE = 0.5;
// How far beside a wall's face a click still counts as on the wall.
const WALL_HIT_SLACK = 0.05;
const OVERLAP_EPSILON = 1e-6;

export const MESSAGES = {
  notOnWall: '请点击墙体放置',
  curvedWall: '弧形墙暂不能放置门窗',
  wallTooShort: '墙体太短，放不下这个门窗',
  overlap: '与这面墙上已有的门窗重叠，请换个位置',
  roofTooSmall: '屋顶太小，请拖出更大的矩形',
  polygonTooFew: '至少需要 3 个点',
  noLevel: '请先选择楼层',
};

// The node as the store keeps it, its parent filled in.
const stored = (store, node) => store.getState().nodes[node.id] ?? null;
const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);
const levelChildren = (nodes, levelId) => (nodes[levelId]?.children ?? []).map((id) => nodes[id]).filter(Boolean);
const levelWalls = (nodes, levelId) => levelChildren(nodes, levelId).filter((n) => n.type === 'wall');

/**
 * A plan point snapped as the wall tool snaps: wall ends, midpoints and walls when magnetic,
 * else the grid (none with snapping "off").
 */
export function snapBuildPoint(nodes, levelId, point, { snapping = 'grid', step = 0.5 } = {}) {
  return snapWallDraftPointDetailed({
    point, walls: levelWalls(nodes, levelId), start: null, angleSnap: false,
    step: snapping === 'grid' || snapping === 'angles' ? step : undefined,
    magnetic: snapping === 'lines' || snapping === 'grid', gridSnap: snapping === 'grid' || snapping === 'angles',
  }).point;
}

/** One click, one node: grid rounding only (the placed node is not joined to walls). */
export function snapPlacePoint(point, { snapping = 'grid', step = 0.5 } = {}) {
  if (snapping === 'off' || !(step > 0)) return [point[0], point[1]];
  const round = (x) => Math.round(x / step) * step + 0;
  return [round(point[0]), round(point[1])];
}

/**
 * The points of a polygon being clicked: a click near the first point (three or more placed)
 * or `finish` closes it; a click on the last point is ignored.
 */
export function createPolygonDrawing({ closeRadius = WALL_JOIN_SNAP_RADIUS } = {}) {
  let points = [];
  return {
    get points() { return points.slice(); },
    click(point) {
      if (points.length >= 3 && dist(point, points[0]) <= closeRadius) return this.finish();
      if (points.length && dist(point, points[points.length - 1]) < MIN_LENGTH) return { ignored: true };
      points = [...points, [point[0], point[1]]];
      return { added: point, points: points.slice() };
    },
    finish() {
      if (points.length < 3) return { error: MESSAGES.polygonTooFew };
      const closed = points;
      points = [];
      return { closed };
    },
    cancel() { points = []; },
  };
}

/** A slab or ceiling from a closed outline; none for an outline without area. */
export function createPlateOnLevel(store, levelId, type, points, { makeId = generateId, settings = {} } = {}) {
  if (!store.getState().nodes[levelId] || points.length < 3 || Math.abs(signedArea(points)) < 1e-4) return null;
  const node = createNodeOfType(type, { ...settings, polygon: points.map((p) => [p[0], p[1]]) }, makeId);
  store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, levelId));
  return stored(store, node);
}

/** A straight fence run of at least 1 cm. */
export function createFenceOnLevel(store, levelId, start, end, { makeId = generateId, settings = {} } = {}) {
  if (!store.getState().nodes[levelId] || dist(start, end) < MIN_LENGTH) return null;
  const node = createNodeOfType('fence', { ...settings, start: [start[0], start[1]], end: [end[0], end[1]] }, makeId);
  store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, levelId));
  return stored(store, node);
}

/**
 * The fence tool's run: the first click fixes the start, each further click ends a run piece.
 * "single" stops after one; "continuous" goes on from the end until the run comes back to its
 * first point; "curved" draws one smooth fence through the clicked points.
 */
export function createFenceDrawing(store, levelId, { continuation = 'continuous', makeId = generateId } = {}) {
  if (continuation === 'curved') return createCurvedFenceDrawing(store, levelId, { makeId });
  let start = null;
  let first = null;
  const end = () => { start = null; first = null; };
  return {
    get drafting() { return start !== null; },
    get start() { return start; },
    click(point) {
      if (start === null) {
        start = [point[0], point[1]];
        first = start;
        return { started: start };
      }
      if (dist(point, start) < MIN_LENGTH) return { ignored: true };
      const fence = createFenceOnLevel(store, levelId, start, point, { makeId });
      if (!fence) return { refused: true };
      const finished = continuation === 'single' || dist(fence.end, first) <= WALL_JOIN_SNAP_RADIUS;
      if (finished) end();
      else start = fence.end;
      return { fence, finished };
    },
    cancel: end,
  };
}

// The top of a level's walls, where a roof drawn over them sits.
function roofBaseHeight(nodes, levelId) {
  const heights = levelWalls(nodes, levelId).map((w) => w.height ?? DEFAULT_WALL_HEIGHT);
  return heights.length ? Math.max(...heights) : nodes[levelId]?.height ?? DEFAULT_WALL_HEIGHT;
}

/** A roof over the rectangle between two opposite corners: one gable segment filling it. */
export function roofFromRectangle(a, b, baseHeight = DEFAULT_WALL_HEIGHT) {
  const width = Math.abs(b[0] - a[0]);
  const depth = Math.abs(b[1] - a[1]);
  if (width < MIN_ROOF_SIDE || depth < MIN_ROOF_SIDE) return null;
  return {
    roof: { position: [(a[0] + b[0]) / 2, baseHeight, (a[1] + b[1]) / 2], rotation: 0 },
    segment: { position: [0, 0, 0], rotation: 0, roofType: 'gable', width, depth },
  };
}

export function createRoofOnLevel(store, levelId, a, b, { makeId = generateId } = {}) {
  const { nodes } = store.getState();
  if (!nodes[levelId]) return { error: MESSAGES.noLevel };
  const plan = roofFromRectangle(a, b, roofBaseHeight(nodes, levelId));
  if (!plan) return { error: MESSAGES.roofTooSmall };
  const count = Object.values(nodes).filter((n) => n?.type === 'roof').length;
  const roof = createNodeOfType('roof', { ...plan.roof, name: `Roof ${count + 1}` }, makeId);
  const segment = createNodeOfType('roof-segment', plan.segment, makeId);
  store.runAsSingleSceneHistoryStep(() => store.getState().createNodes([{ node: roof, parentId: levelId }, { node: segment, parentId: roof.id }]));
  return { roof: stored(store, roof), segment: stored(store, segment) };
}

// The level one storey up in the same building, for a stair's top.
function levelAbove(nodes, levelId) {
  const level = nodes[levelId];
  const siblings = (nodes[level?.parentId]?.children ?? []).map((id) => nodes[id]).filter((n) => n?.type === 'level');
  const above = siblings.filter((n) => (n.level ?? 0) > (level?.level ?? 0)).sort((x, y) => (x.level ?? 0) - (y.level ?? 0));
  return above[0]?.id ?? null;
}

/**
 * One node at a plan point of the level: a stair (with one straight flight) from this level,
 * a lift core in the level's building standing on this level, a column or a shelf.
 */
export function placeNodeOnLevel(store, levelId, type, point, { makeId = generateId } = {}) {
  const { nodes } = store.getState();
  const level = nodes[levelId];
  if (!level) return { error: MESSAGES.noLevel };
  const [x, z] = point;
  if (type === 'stair') {
    const stair = createNodeOfType('stair', { position: [x, 0, z], fromLevelId: levelId, toLevelId: levelAbove(nodes, levelId) }, makeId);
    const flight = createNodeOfType('stair-segment', { height: level.height ?? DEFAULT_WALL_HEIGHT }, makeId);
    store.runAsSingleSceneHistoryStep(() => store.getState().createNodes([{ node: stair, parentId: levelId }, { node: flight, parentId: stair.id }]));
    return { node: stored(store, stair) };
  }
  if (type === 'elevator') {
    // Lifts belong to the building; their foot is the storey they were placed on.
    if (!nodes[level.parentId] || nodes[level.parentId].type !== 'building') return { error: MESSAGES.noLevel };
    const base = levelElevations(nodes).get(levelId)?.base ?? 0;
    const node = createNodeOfType('elevator', { position: [x, base, z], rotation: [0, 0, 0], width: 1.8, depth: 1.8, children: [] }, makeId);
    store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, level.parentId));
    return { node: stored(store, node) };
  }
  const fields = type === 'column' ? { position: [x, 0, z], rotation: [0, 0, 0] } : { position: [x, 0, z] };
  const node = createNodeOfType(type, fields, makeId);
  store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, levelId));
  return { node: stored(store, node) };
}

const hostedOpenings = (nodes, wall) => Object.values(nodes).filter((n) => (n?.type === 'door' || n?.type === 'window')
  && (n.parentId === wall.id || n.wallId === wall.id));

/** The straight wall of the level whose body holds a plan point, nearest first. */
export function wallAtPoint(nodes, levelId, point) {
  let best = null;
  for (const wall of levelWalls(nodes, levelId)) {
    const dx = wall.end[0] - wall.start[0];
    const dz = wall.end[1] - wall.start[1];
    const L = Math.hypot(dx, dz);
    if (L < MIN_LENGTH) continue;
    const t = ((point[0] - wall.start[0]) * dx + (point[1] - wall.start[1]) * dz) / (L * L);
    if (t < 0 || t > 1) continue;
    const off = Math.abs((point[0] - wall.start[0]) * dz - (point[1] - wall.start[1]) * dx) / L;
    if (off > (wall.thickness ?? DEFAULT_WALL_THICKNESS) / 2 + WALL_HIT_SLACK) continue;
    if (!best || off < best.off) best = { wall, off };
  }
  return best?.wall ?? null;
}

/**
 * Where an opening of `width` goes on a wall for a click at `point`: its centre's distance
 * from the wall start, moved inside the wall, refused when it would overlap another opening.
 */
export function placeOpeningOnWall(nodes, wall, point, width, ignoreId = null) {
  if (isCurvedWall(wall)) return { error: MESSAGES.curvedWall };
  const dx = wall.end[0] - wall.start[0];
  const dz = wall.end[1] - wall.start[1];
  const L = Math.hypot(dx, dz);
  if (L < width) return { error: MESSAGES.wallTooShort };
  const t = ((point[0] - wall.start[0]) * dx + (point[1] - wall.start[1]) * dz) / (L * L);
  const along = Math.min(L - width / 2, Math.max(width / 2, t * L));
  const overlaps = hostedOpenings(nodes, wall).some((o) => {
    if (o.id === ignoreId) return false;
    const p = o.position?.[0] ?? L / 2;
    const half = (o.width ?? (o.type === 'door' ? 0.9 : 1.5)) / 2;
    return along - width / 2 < p + half - OVERLAP_EPSILON && along + width / 2 > p - half + OVERLAP_EPSILON;
  });
  if (overlaps) return { error: MESSAGES.overlap };
  return { position: along, wallT: along / L };
}

/** A door or window hosted on the wall under a plan point of the level. */
export function placeOpeningOnLevel(store, levelId, type, point, { makeId = generateId } = {}) {
  const { nodes } = store.getState();
  if (!nodes[levelId]) return { error: MESSAGES.noLevel };
  const wall = wallAtPoint(nodes, levelId, point);
  if (!wall) return { error: MESSAGES.notOnWall };
  const draft = createNodeOfType(type, {}, makeId);
  const at = placeOpeningOnWall(nodes, wall, point, draft.width);
  if (at.error) return at;
  // A window stands at its centre height, a door on the wall's base.
  const height = type === 'window' ? 1.5 : 0;
  const node = createNodeOfType(type, { ...draft, wallId: wall.id, wallT: at.wallT, position: [at.position, height, 0] }, makeId);
  store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, wall.id));
  return { node: stored(store, node) };
}
