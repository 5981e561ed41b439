// The MEP tools of the build palette: runs clicked as polylines on the selected level (ducts,
// linesets, liquid lines, DWV pipes), registers and HVAC units placed by one click, fittings and
// traps put on the nearest joint or end of a run, and liquid lines that follow a lineset. Each
// creation is one undo step of the scene store.
import { createNodeOfType } from '../scene/schema.js';
import { generateId } from '../scene/ids.js';
import { levelHeight } from '../geometry/level-layout.js';
import { MAX_RUN_POINTS, MEP_DEFAULTS, RUN_TYPES, runElevation, runPoints, runSection } from '../geometry/mep-solid.js';
import { distanceToSegment } from '../geometry/polygons.js';

export const MEP_TOOLS = [
  { id: 'duct-segment', label: 'Duct' }, { id: 'duct-terminal', label: 'Register' }, { id: 'hvac-equipment', label: 'HVAC Unit' },
  { id: 'lineset', label: 'Lineset' }, { id: 'liquid-line', label: 'Liquid Line' }, { id: 'pipe-segment', label: 'DWV Pipe' },
];
// The extra tools a run offers while it (or one of them) is chosen.
export const MEP_EXTRAS = {
  duct: [{ id: 'duct-fitting', label: 'Add Fitting' }],
  pipe: [{ id: 'pipe-fitting', label: 'Add Fitting' }, { id: 'pipe-trap', label: 'Add Trap' }],
};
const GROUPS = {
  'duct-segment': 'duct', 'duct-fitting': 'duct', 'pipe-segment': 'pipe', 'pipe-fitting': 'pipe', 'pipe-trap': 'pipe',
  'duct-terminal': 'register', 'hvac-equipment': 'unit', lineset: 'lineset', 'liquid-line': 'liquid',
};
export const MEP_TOOL_IDS = Object.keys(GROUPS);
export const isMepTool = (tool) => Object.hasOwn(GROUPS, tool);
export const mepGroupOf = (tool) => GROUPS[tool] ?? null;
export const isRunTool = (tool) => RUN_TYPES.includes(tool);
export const PLACE_TOOLS = new Set(['duct-terminal', 'hvac-equipment']);
export const ON_RUN_TOOLS = { 'duct-fitting': 'duct-segment', 'pipe-fitting': 'pipe-segment', 'pipe-trap': 'pipe-segment' };

export const MEP_MESSAGES = {
  runTooFew: '至少需要 2 个点',
  runTooLong: '一条管线最多 64 个点',
  notOnDuct: '请点击风管的接头或端点',
  notOnPipe: '请点击排水管的接头或端点',
  taken: '这个位置已有同类管件',
  noLineset: '请点击一条冷媒管，或关闭“沿冷媒管”后自由绘制',
  noLevel: '请先选择楼层',
};

const MIN_STEP = 0.01;
// How far from a run point (in plan, at the run's height) a click still picks it.
export const PICK_RADIUS = 0.35;
// Room left between a lineset and the liquid line laid beside it.
export const FOLLOW_GAP = 0.02;

const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);
const stored = (store, node) => store.getState().nodes[node.id] ?? null;
const levelChildren = (nodes, levelId) => (nodes[levelId]?.children ?? []).map((id) => nodes[id]).filter(Boolean);

/**
 * The points of a run being clicked: a click on the last point is ignored (the second click of
 * a double click); `finish` ends it with two points or more; no more than MAX_RUN_POINTS.
 */
export function createRunDrawing({ maxPoints = MAX_RUN_POINTS } = {}) {
  let points = [];
  return {
    get points() { return points.slice(); },
    click(point) {
      if (points.length && dist(point, points[points.length - 1]) < MIN_STEP) return { ignored: true };
      if (points.length >= maxPoints) return { error: MEP_MESSAGES.runTooLong };
      points = [...points, [point[0], point[1]]];
      return { added: point, points: points.slice() };
    },
    finish() {
      if (points.length < 2) return { error: MEP_MESSAGES.runTooFew };
      const path = points;
      points = [];
      return { path };
    },
    cancel() { points = []; },
  };
}

/** A run of a type along a plan path on the level, at its default height unless `settings` say. */
export function createRunOnLevel(store, levelId, type, path, { makeId = generateId, settings = {} } = {}) {
  if (!store.getState().nodes[levelId]) return { error: MEP_MESSAGES.noLevel };
  if (Array.isArray(path) && path.length > MAX_RUN_POINTS) return { error: MEP_MESSAGES.runTooLong };
  const points = runPoints(path);
  if (points.length < 2) return { error: MEP_MESSAGES.runTooFew };
  const node = createNodeOfType(type, { ...MEP_DEFAULTS[type], ...settings, path: points }, makeId);
  store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, levelId));
  return { node: stored(store, node) };
}

/** A register at the level's ceiling above the point, or an HVAC unit on its floor. */
export function placeMepUnit(store, levelId, type, point, { makeId = generateId } = {}) {
  const { nodes } = store.getState();
  const level = nodes[levelId];
  if (!level) return { error: MEP_MESSAGES.noLevel };
  const y = type === 'duct-terminal' ? levelHeight(nodes, level) : 0;
  const node = createNodeOfType(type, { position: [point[0], y, point[1]], rotation: 0 }, makeId);
  store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, levelId));
  return { node: stored(store, node) };
}

/** Where a ray ({origin, direction}, level frame) meets the height y, in plan; null if it never does. */
export function rayPlanPoint(ray, y) {
  const [ox, oy, oz] = ray.origin;
  const [dx, dy, dz] = ray.direction;
  if (Math.abs(dy) < 1e-9) return null;
  const t = (y - oy) / dy;
  if (t < 0) return null;
  return [ox + dx * t, oz + dz * t];
}

/** A ray straight down onto a plan point: what a click seen from above gives. */
export const downRay = ([x, z]) => ({ origin: [x, 1000, z], direction: [0, -1, 0] });

const runsOf = (nodes, levelId, type) => levelChildren(nodes, levelId).filter((n) => n.type === type);

/**
 * The joint or end of a level's run of `type` nearest the ray, each run looked at on its own
 * height: {run, index, point, end} or null beyond `radius`.
 */
export function nearestRunPoint(nodes, levelId, type, ray, { radius = PICK_RADIUS } = {}) {
  let best = null;
  for (const run of runsOf(nodes, levelId, type)) {
    const at = rayPlanPoint(ray, runElevation(run));
    if (!at) continue;
    const points = runPoints(run.path);
    if (points.length < 2) continue;
    points.forEach((p, index) => {
      const d = dist(at, p);
      if (d <= radius && (!best || d < best.d)) best = { run, index, point: p, end: index === 0 || index === points.length - 1, d };
    });
  }
  if (!best) return null;
  const { d: _d, ...hit } = best;
  return hit;
}


/** The level's run of `type` whose line passes nearest the ray, within `radius`; null otherwise. */
export function nearestRun(nodes, levelId, type, ray, { radius = PICK_RADIUS } = {}) {
  let best = null;
  for (const run of runsOf(nodes, levelId, type)) {
    const at = rayPlanPoint(ray, runElevation(run));
    const points = runPoints(run.path);
    if (!at || points.length < 2) continue;
    for (let i = 0; i + 1 < points.length; i += 1) {
      const d = distanceToSegment(at, points[i], points[i + 1]);
      if (d <= radius && (!best || d < best.d)) best = { run, d };
    }
  }
  return best?.run ?? null;
}

// The direction of the run at one of its points: the piece leaving it, at the end the one arriving.
function directionAt(points, index) {
  const [a, b] = index + 1 < points.length ? [points[index], points[index + 1]] : [points[index - 1], points[index]];
  const L = dist(a, b);
  return [(b[0] - a[0]) / L, (b[1] - a[1]) / L];
}

/**
 * A fitting or trap on the nearest joint or end of the matching run under the ray: an elbow at a
 * joint, a cap at an end, a trap lying along the run. Refused off a run, and where the run
 * already has one of the same type.
 */
export function placeOnRun(store, levelId, type, ray, { makeId = generateId } = {}) {
  const { nodes } = store.getState();
  if (!nodes[levelId]) return { error: MEP_MESSAGES.noLevel };
  const runType = ON_RUN_TOOLS[type];
  if (!runType) return { error: MEP_MESSAGES.notOnPipe };
  const hit = nearestRunPoint(nodes, levelId, runType, ray);
  if (!hit) return { error: runType === 'duct-segment' ? MEP_MESSAGES.notOnDuct : MEP_MESSAGES.notOnPipe };
  const { run, index, point, end } = hit;
  const taken = (run.children ?? []).some((id) => nodes[id]?.type === type && nodes[id].pointIndex === index);
  if (taken) return { error: MEP_MESSAGES.taken };
  const section = runSection(run);
  const fields = {
    runId: run.id, pointIndex: index, position: [point[0], runElevation(run), point[1]], diameter: section.radius ? section.radius * 2 : run.diameter,
  };
  if (type === 'duct-fitting') Object.assign(fields, { kind: end ? 'cap' : 'elbow', shape: section.shape, ...(section.shape === 'rect' ? { width: section.width, height: section.height } : {}) });
  else if (type === 'pipe-fitting') fields.kind = end ? 'cap' : 'elbow';
  else {
    const [dx, dz] = directionAt(runPoints(run.path), index);
    fields.rotation = Math.atan2(-dz, dx);
  }
  const node = createNodeOfType(type, fields, makeId);
  store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, run.id));
  return { node: stored(store, node) };
}

/**
 * A polyline moved sideways by `distance` (to its left, seen along it): each point on the
 * bisector of its two pieces, the mitre kept to four times the distance at sharp turns.
 */
export function offsetPath(path, distance) {
  const points = runPoints(path);
  if (points.length < 2) return [];
  const normals = [];
  for (let i = 0; i + 1 < points.length; i += 1) {
    const L = dist(points[i], points[i + 1]);
    normals.push([-(points[i + 1][1] - points[i][1]) / L, (points[i + 1][0] - points[i][0]) / L]);
  }
  return points.map((p, i) => {
    const a = normals[Math.max(0, i - 1)];
    const b = normals[Math.min(normals.length - 1, i)];
    const m = [a[0] + b[0], a[1] + b[1]];
    const len = Math.hypot(m[0], m[1]);
    if (len < 1e-9) return [p[0] + a[0] * distance, p[1] + a[1] * distance];
    const n = [m[0] / len, m[1] / len];
    const scale = Math.min(4, 1 / Math.max(1e-9, n[0] * a[0] + n[1] * a[1]));
    return [p[0] + n[0] * distance * scale, p[1] + n[1] * distance * scale];
  });
}

/** A liquid line laid beside the lineset under the ray, at its height; refused off a lineset. */
export function createFollowingLine(store, levelId, ray, { makeId = generateId } = {}) {
  const { nodes } = store.getState();
  if (!nodes[levelId]) return { error: MEP_MESSAGES.noLevel };
  const lineset = nearestRun(nodes, levelId, 'lineset', ray);
  if (!lineset) return { error: MEP_MESSAGES.noLineset };
  const own = MEP_DEFAULTS['liquid-line'].diameter;
  const offset = runSection(lineset).radius + own / 2 + FOLLOW_GAP;
  return createRunOnLevel(store, levelId, 'liquid-line', offsetPath(lineset.path, offset), {
    makeId, settings: { elevation: runElevation(lineset), linesetId: lineset.id },
  });
}
