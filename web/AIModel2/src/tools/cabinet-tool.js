// The cabinet tool: a run of cabinet modules between two clicks. A run drawn along a straight
// wall sits on the face of the wall on the side the pointer was, its back to the wall; a free
// run has its fronts to the left of the drawing direction (towards the viewer when drawn left
// to right). Each run, with its modules, is one undo step.
import { createNodeOfType } from '../scene/schema.js';
import { generateId } from '../scene/ids.js';
import { DEFAULT_WALL_THICKNESS, isCurvedWall } from '../geometry/walls.js';
import { cabinetSizes, CABINET_TIERS, frontKindFor, MIN_MODULE_WIDTH, splitRun } from '../geometry/cabinet-solid.js';

export const CABINET_MESSAGES = {
  tooShort: '柜体太短：一段至少 0.3 米',
  noLevel: '请先选择楼层',
  ledgeOnWall: '贴墙的柜体没有放吧台板',
};
export const CABINET_CONTINUATIONS = ['single', 'continuous'];

// How far beside a wall's face a snapped point still counts as on the wall, and how far a run
// may turn from the wall's line (sine of about 3°).
const WALL_SLACK = 0.05;
const PARALLEL = 0.05;
const MIN_LENGTH = 0.01;

const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);
const levelWalls = (nodes, levelId) => (nodes[levelId]?.children ?? []).map((id) => nodes[id])
  .filter((n) => n?.type === 'wall' && Array.isArray(n.start) && Array.isArray(n.end) && !isCurvedWall(n));

/** The frame of a run whose back runs from a to b: its fronts face the left of a → b. */
export function runFrame(a, b) {
  const dx = b[0] - a[0];
  const dz = b[1] - a[1];
  return {
    position: [(a[0] + b[0]) / 2, 0, (a[1] + b[1]) / 2],
    // The solid builder's turn maps the run's x onto (cos, −sin): onto a → b.
    rotation: [0, Math.atan2(-dz, dx), 0],
    length: Math.hypot(dx, dz),
  };
}

// A wall both points lie on (within its thickness), along which a → b runs; nearest first.
function wallAlong(nodes, levelId, a, b) {
  const L = dist(a, b);
  if (L < MIN_LENGTH) return null;
  const run = [(b[0] - a[0]) / L, (b[1] - a[1]) / L];
  let best = null;
  for (const wall of levelWalls(nodes, levelId)) {
    const wl = dist(wall.start, wall.end);
    if (wl < MIN_LENGTH) continue;
    const u = [(wall.end[0] - wall.start[0]) / wl, (wall.end[1] - wall.start[1]) / wl];
    if (Math.abs(run[0] * u[1] - run[1] * u[0]) > PARALLEL) continue;
    const half = (wall.thickness ?? DEFAULT_WALL_THICKNESS) / 2;
    const fits = [a, b].map((p) => {
      const rel = [p[0] - wall.start[0], p[1] - wall.start[1]];
      return { t: rel[0] * u[0] + rel[1] * u[1], off: Math.abs(rel[1] * u[0] - rel[0] * u[1]) };
    });
    if (!fits.every((f) => f.off <= half + WALL_SLACK && f.t >= -WALL_SLACK && f.t <= wl + WALL_SLACK)) continue;
    const off = fits[0].off + fits[1].off;
    if (!best || off < best.off) best = { wall, u, wl, half, off };
  }
  return best;
}

/**
 * Where a run between two snapped points goes: on a wall's face when both lie on one straight
 * wall it runs along, else straight from a to b. `raw` are the unsnapped clicks: their side of
 * the wall is the run's side (the left of a → b when they lie on its centre line).
 * Answers the run's frame {position, rotation, length} with `wallId` (or null).
 */
export function planCabinetRun(nodes, levelId, a, b, raw = [a, b]) {
  const along = wallAlong(nodes, levelId, a, b);
  if (!along) return { ...runFrame(a, b), wallId: null };
  const { wall, u, wl, half } = along;
  const normal = [-u[1], u[0]];
  const side = (p) => (p[0] - wall.start[0]) * normal[0] + (p[1] - wall.start[1]) * normal[1];
  const lean = side(raw[0]) + side(raw[1]);
  const draw = [b[0] - a[0], b[1] - a[1]];
  const s = Math.abs(lean) > 1e-6 ? Math.sign(lean) : Math.sign(-draw[1] * normal[0] + draw[0] * normal[1]) || 1;
  const onFace = (p) => {
    const t = Math.max(0, Math.min(wl, (p[0] - wall.start[0]) * u[0] + (p[1] - wall.start[1]) * u[1]));
    return { t, p: [wall.start[0] + u[0] * t + s * normal[0] * half, wall.start[1] + u[1] * t + s * normal[1] * half] };
  };
  const [fa, fb] = [onFace(a), onFace(b)];
  // The fronts face away from the wall: the back runs along the wall on side +1, against it on −1.
  const [from, to] = (fb.t - fa.t) * s >= 0 ? [fa.p, fb.p] : [fb.p, fa.p];
  return { ...runFrame(from, to), wallId: wall.id };
}

// What a run's ends must not reach into: the level's other walls, and the runs already there at
// the same heights (an L of runs meets at the corner without overlapping). Each is a band around
// a centre line: {start, end, half}.
function obstacles(nodes, levelId, band) {
  const list = levelWalls(nodes, levelId).map((w) => ({ start: w.start, end: w.end, half: (w.thickness ?? DEFAULT_WALL_THICKNESS) / 2 }));
  for (const id of nodes[levelId]?.children ?? []) {
    const c = nodes[id];
    if (c?.type !== 'cabinet') continue;
    const s = cabinetSizes(c);
    if (s.elevation >= band[1] - 1e-6 || s.elevation + s.height <= band[0] + 1e-6) continue;
    const turn = Array.isArray(c.rotation) ? c.rotation[1] ?? 0 : c.rotation ?? 0;
    const u = [Math.cos(turn), -Math.sin(turn)];
    const front = [Math.sin(turn), Math.cos(turn)];
    const mid = [c.position[0] + front[0] * (s.depth / 2), c.position[2] + front[1] * (s.depth / 2)];
    list.push({ start: [mid[0] - u[0] * (s.length / 2), mid[1] - u[1] * (s.length / 2)], end: [mid[0] + u[0] * (s.length / 2), mid[1] + u[1] * (s.length / 2)], half: s.depth / 2 });
  }
  return list;
}

// An end point moved along `dir` out of every band across the run that holds it (a point on a
// band's edge with the run going into the band is in it). Moving out of one band can land in
// another, so the bands are passed over until none moves it.
function clearOf(point, dir, list) {
  let p = point;
  for (let pass = 0, moved = true; moved && pass < 4; pass += 1) {
    moved = false;
    for (const o of list) {
      const next = outOfBand(p, dir, o);
      if (next) { p = next; moved = true; }
    }
  }
  return p;
}

function outOfBand(p, dir, o) {
  const L = dist(o.start, o.end);
  if (L < MIN_LENGTH) return null;
  const u = [(o.end[0] - o.start[0]) / L, (o.end[1] - o.start[1]) / L];
  const n = [-u[1], u[0]];
  const across = dir[0] * n[0] + dir[1] * n[1];
  if (Math.abs(across) < 0.1) return null;
  const along = (p[0] - o.start[0]) * u[0] + (p[1] - o.start[1]) * u[1];
  const off = (p[0] - o.start[0]) * n[0] + (p[1] - o.start[1]) * n[1];
  if (Math.abs(off) > o.half + 1e-6 || along < -1e-6 || along > L + 1e-6) return null;
  const t = ((across > 0 ? o.half : -o.half) - off) / across;
  return t > 1e-6 ? [p[0] + dir[0] * t, p[1] + dir[1] * t] : null;
}

/**
 * A wall run's frame with both ends moved out of the walls and runs at its heights that they
 * reach into: a run drawn into a corner stops at the other wall's face.
 */
export function trimRunEnds(nodes, levelId, frame, band) {
  if (!frame.wallId || frame.length < MIN_LENGTH) return frame;
  const turn = frame.rotation[1];
  const u = [Math.cos(turn), -Math.sin(turn)];
  const half = frame.length / 2;
  const a = [frame.position[0] - u[0] * half, frame.position[2] - u[1] * half];
  const b = [frame.position[0] + u[0] * half, frame.position[2] + u[1] * half];
  // The run's own wall lies along it and is passed over.
  const list = obstacles(nodes, levelId, band);
  const from = clearOf(a, u, list);
  const to = clearOf(b, [-u[0], -u[1]], list);
  const kept = (to[0] - from[0]) * u[0] + (to[1] - from[1]) * u[1];
  if (kept < MIN_MODULE_WIDTH) return frame;
  return { ...runFrame(from, to), wallId: frame.wallId };
}

/** The fields of a new run of a tier on a frame, and the widths of its modules. */
export function cabinetRunFields(frame, { tier = 'base', barLedge = false, waterfall = false } = {}) {
  const runTier = CABINET_TIERS[tier] ? tier : 'base';
  const t = CABINET_TIERS[runTier];
  const hasWorktop = t.worktop > 0;
  const fields = {
    position: frame.position, rotation: frame.rotation, length: frame.length, runTier,
    depth: t.depth, height: t.height, elevation: t.elevation, plinthHeight: t.plinth, worktopThickness: t.worktop,
    // The ledge overhangs the back: against a wall there is no room for it.
    barLedge: hasWorktop && barLedge && !frame.wallId, waterfall: hasWorktop && waterfall,
  };
  const [x0, x1] = cabinetSizes(fields).inner;
  return { fields, widths: splitRun(x1 - x0) };
}

/** The run two points would make (what the tool previews): its frame, fields and module widths. */
export function planCabinetFields(nodes, levelId, a, b, raw, settings = {}) {
  const tier = CABINET_TIERS[settings.tier] ?? CABINET_TIERS.base;
  const frame = trimRunEnds(nodes, levelId, planCabinetRun(nodes, levelId, a, b, raw), [tier.elevation, tier.elevation + tier.height]);
  return { frame, ...cabinetRunFields(frame, settings) };
}

/** One run and its modules under the level, as one undo step; {error} when refused. */
export function createCabinetRun(store, levelId, a, b, { raw, settings = {}, makeId = generateId } = {}) {
  const { nodes } = store.getState();
  if (nodes[levelId]?.type !== 'level') return { error: CABINET_MESSAGES.noLevel };
  const { frame, fields, widths } = planCabinetFields(nodes, levelId, a, b, raw, settings);
  if (frame.length < MIN_MODULE_WIDTH - 1e-6 || !widths.length) return { error: CABINET_MESSAGES.tooShort };
  const count = Object.values(nodes).filter((n) => n?.type === 'cabinet').length;
  const cabinet = createNodeOfType('cabinet', { ...fields, name: `Cabinet ${count + 1}`, children: [] }, makeId);
  let offset = 0;
  const modules = widths.map((width) => {
    const module = createNodeOfType('cabinet-module', { offset, width, front: frontKindFor(fields.runTier, width), children: [] }, makeId);
    offset += width;
    return module;
  });
  store.runAsSingleSceneHistoryStep(() => store.getState().createNodes([
    { node: cabinet, parentId: levelId }, ...modules.map((node) => ({ node, parentId: cabinet.id })),
  ]));
  const after = store.getState().nodes;
  return {
    cabinet: after[cabinet.id], modules: modules.map((m) => after[m.id]), wallId: frame.wallId,
    ...(settings.barLedge && fields.runTier === 'base' && !fields.barLedge ? { notice: CABINET_MESSAGES.ledgeOnWall } : {}),
  };
}

/**
 * The tool's clicks: the first fixes the start, the second ends a run. "single" stops after one
 * run; "continuous" goes on from where the run's second click was. `settings()` is read at each
 * run, so the hint panel's choices apply to the next run.
 */
export function createCabinetDrawing(store, levelId, { continuation = 'single', settings = () => ({}), makeId = generateId } = {}) {
  let start = null;
  const end = () => { start = null; };
  return {
    get drafting() { return start !== null; },
    get start() { return start?.point ?? null; },
    get rawStart() { return start?.raw ?? null; },
    click(point, raw = point) {
      if (start === null) {
        start = { point: [point[0], point[1]], raw: [raw[0], raw[1]] };
        return { started: start.point };
      }
      if (dist(point, start.point) < MIN_LENGTH) return { ignored: true };
      const made = createCabinetRun(store, levelId, start.point, point, { raw: [start.raw, raw], settings: settings(), makeId });
      if (made.error) return made;
      const finished = continuation !== 'continuous';
      if (finished) end();
      else start = { point: [point[0], point[1]], raw: [raw[0], raw[1]] };
      return { ...made, finished };
    },
    cancel: end,
  };
}
