// Holes that stairs and lift cores cut in the floors and ceilings they pass through. Such holes
// carry their source in the plate's hole metadata and are rebuilt from the stairs and elevators on
// every change; holes drawn by hand are left as they are.
import polygonClipping from 'polygon-clipping';
import { elevatorOutline, planPoint } from './elevator-core.js';
import { levelElevations, levelOf } from './level-layout.js';
import { signedArea } from './polygons.js';
import { stairSegmentChain, stairSegments } from './stair-solid.js';

const MANAGED = new Set(['stair', 'elevator']);
const TOLERANCE = 0.005;
// Smaller slivers are not worth a hole.
const MIN_HOLE_AREA = 1e-4;
const ARC_STEPS = 16;
const SEGMENT_DEFAULTS = { width: 1, length: 3 };

const round = (x) => Math.round(x * 10000) / 10000 + 0;
const isManaged = (meta) => MANAGED.has(meta?.source);
const metaAt = (plate, i) => plate.holeMetadata?.[i] ?? { source: 'manual' };

function convexHull(points) {
  const p = [...points].sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  if (p.length < 3) return p;
  const cross = (o, a, b) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
  const half = (list) => {
    const out = [];
    for (const q of list) {
      while (out.length >= 2 && cross(out[out.length - 2], out[out.length - 1], q) <= 0) out.pop();
      out.push(q);
    }
    out.pop();
    return out;
  };
  return [...half(p), ...half([...p].reverse())];
}

/**
 * The flights and landings of a straight stair as rectangles in the stair's frame (x across, z
 * up the run from its foot). Each segment after the first leaves the one before from its far end
 * ("front") or turns a quarter to that side, along its side edge.
 */
function straightRectangles(nodes, stair, grow) {
  const segments = stairSegments(nodes, stair);
  const list = segments.length ? segments : [{ width: stair.width ?? SEGMENT_DEFAULTS.width, length: SEGMENT_DEFAULTS.length }];
  return stairSegmentChain(list).map(({ origin: at, heading, width, length }) => {
    const across = [heading[1], -heading[0]];
    const hw = width / 2 + grow;
    const from = [at[0] - heading[0] * grow, at[1] - heading[1] * grow];
    const to = [at[0] + heading[0] * (length + grow), at[1] + heading[1] * (length + grow)];
    return [
      [from[0] + across[0] * hw, from[1] + across[1] * hw], [to[0] + across[0] * hw, to[1] + across[1] * hw],
      [to[0] - across[0] * hw, to[1] - across[1] * hw], [from[0] - across[0] * hw, from[1] - across[1] * hw],
    ];
  });
}

/**
 * The opening a stair asks for in the floor it reaches, on the plan, or none: only a stair set
 * to open its destination has one. A straight stair opens over the hull of its flights; a curved
 * one over its swept band, a spiral one over its whole disc; `openingOffset` widens it all round.
 */
export function stairOpening(nodes, stair) {
  if (stair?.slabOpeningMode !== 'destination') return null;
  const grow = Number.isFinite(stair.openingOffset) ? stair.openingOffset : 0;
  const origin = [stair.position?.[0] ?? 0, stair.position?.[2] ?? 0];
  const turn = Number.isFinite(stair.rotation) ? stair.rotation : 0;
  const width = stair.width ?? 1;
  const inner = Math.max(0, (stair.innerRadius ?? 0.9) - grow);
  const outer = (stair.innerRadius ?? 0.9) + width + grow;
  let local;
  if (stair.stairType === 'spiral') {
    local = Array.from({ length: ARC_STEPS * 2 }, (_, i) => {
      const a = (i / (ARC_STEPS * 2)) * Math.PI * 2;
      return [outer * Math.cos(a), outer * Math.sin(a)];
    });
  } else if (stair.stairType === 'curved') {
    const sweep = Math.max(0.01, Math.min(Math.PI * 2 - 0.01, stair.sweepAngle ?? Math.PI / 2));
    const arc = (r) => Array.from({ length: ARC_STEPS + 1 }, (_, i) => [r * Math.cos((i / ARC_STEPS) * sweep), r * Math.sin((i / ARC_STEPS) * sweep)]);
    local = [...arc(outer), ...(inner > 0 ? arc(inner).reverse() : [[0, 0]])];
  } else {
    local = convexHull(straightRectangles(nodes, stair, grow).flat());
  }
  if (local.length < 3 || !(outer > 0)) return null;
  return local.map((p) => planPoint(origin, turn, p));
}

// Levels of a building by their true bases.
function buildingLevels(elevations, buildingId) {
  return [...elevations].filter(([, e]) => e.buildingId === buildingId).sort((a, b) => a[1].base - b[1].base);
}

const platesOf = (nodes, levelId, type) => (nodes[levelId]?.children ?? []).map((id) => nodes[id])
  .filter((n) => n?.type === type && (n.polygon?.length ?? 0) >= 3);

/**
 * What every stair and elevator asks to cut: Map plate id → list of {ring, meta}. A lift cuts the
 * floors of the levels above its foot and the ceilings below its top, as far as its shaft reaches;
 * a stair cuts the floors of the level it reaches and the ceilings of the level it leaves.
 */
export function wantedHoles(nodes, elevations = levelElevations(nodes)) {
  const wanted = new Map();
  const want = (plate, ring, meta) => {
    if (!wanted.has(plate.id)) wanted.set(plate.id, []);
    wanted.get(plate.id).push({ ring, meta });
  };
  const sources = Object.values(nodes).filter((n) => n?.type === 'elevator' || n?.type === 'stair')
    .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  for (const elevator of sources.filter((n) => n.type === 'elevator')) {
    const ring = elevatorOutline(elevator);
    const foot = elevator.position?.[1] ?? 0;
    const levels = buildingLevels(elevations, elevator.parentId);
    const top = elevator.height > 0 ? foot + elevator.height : Math.max(foot, ...levels.map(([, e]) => e.base + e.height));
    const meta = { source: 'elevator', elevatorId: elevator.id };
    for (const [levelId, e] of levels) {
      if (e.base > foot + TOLERANCE && e.base < top - TOLERANCE) for (const slab of platesOf(nodes, levelId, 'slab')) want(slab, ring, meta);
      if (e.base < foot - TOLERANCE) continue;
      for (const ceiling of platesOf(nodes, levelId, 'ceiling')) {
        if (e.base + (ceiling.height ?? e.height) < top - TOLERANCE) want(ceiling, ring, meta);
      }
    }
  }
  for (const stair of sources.filter((n) => n.type === 'stair')) {
    const ring = stairOpening(nodes, stair);
    if (!ring) continue;
    const from = nodes[stair.fromLevelId]?.type === 'level' ? nodes[stair.fromLevelId] : levelOf(nodes, stair);
    if (!from || !elevations.has(from.id)) continue;
    const levels = buildingLevels(elevations, elevations.get(from.id).buildingId);
    const above = levels[levels.findIndex(([id]) => id === from.id) + 1]?.[0];
    const to = nodes[stair.toLevelId]?.type === 'level' && stair.toLevelId !== from.id ? stair.toLevelId : above;
    const meta = { source: 'stair', stairId: stair.id };
    if (to) for (const slab of platesOf(nodes, to, 'slab')) want(slab, ring, meta);
    for (const ceiling of platesOf(nodes, from.id, 'ceiling')) want(ceiling, ring, meta);
  }
  return wanted;
}

// Stored outlines are never changed in place, so a clip is kept per outline array and ring.
const clipped = new WeakMap();

/** The parts of a ring that lie on a plate's outline, as rings rounded to 0.1 mm. */
export function clipToPlate(polygon, ring) {
  if (!clipped.has(polygon)) clipped.set(polygon, new Map());
  const cache = clipped.get(polygon);
  const key = ring.join(';');
  if (!cache.has(key)) {
    if (cache.size > 64) cache.clear();
    cache.set(key, clipRing(polygon, ring));
  }
  return cache.get(key).map((r) => r.map((p) => [...p]));
}

function clipRing(polygon, ring) {
  let parts;
  try {
    parts = polygonClipping.intersection([polygon.map(([x, z]) => [x, z])], [ring.map(([x, z]) => [x, z])]);
  } catch {
    return [];
  }
  return parts.map((p) => p[0].slice(0, -1).map(([x, z]) => [round(x), round(z)]))
    .filter((r) => r.length >= 3 && Math.abs(signedArea(r)) >= MIN_HOLE_AREA);
}

const sameMeta = (a, b) => (a.source ?? 'manual') === (b.source ?? 'manual') && a.stairId === b.stairId && a.elevatorId === b.elevatorId;
const sameRing = (a, b) => a.length === b.length && a.every((p, i) => p[0] === b[i][0] && p[1] === b[i][1]);

/**
 * Updates that bring every slab's and ceiling's managed holes in step with the stairs and
 * elevators: [{id, data: {holes, holeMetadata}}], only for plates that change. Hand-drawn holes
 * keep their place, first, in their order; managed ones follow, by their source's id.
 */
export function managedHoleUpdates(nodes, elevations) {
  const plates = Object.values(nodes).filter((n) => (n?.type === 'slab' || n?.type === 'ceiling') && Array.isArray(n.polygon));
  const hasManaged = (p) => (p.holes ?? []).some((_, i) => isManaged(metaAt(p, i)));
  const anySources = Object.values(nodes).some((n) => n?.type === 'elevator' || n?.type === 'stair');
  if (!anySources && !plates.some(hasManaged)) return [];
  const wanted = wantedHoles(nodes, elevations ?? levelElevations(nodes));
  const updates = [];
  for (const plate of plates) {
    const asks = wanted.get(plate.id) ?? [];
    if (!asks.length && !hasManaged(plate)) continue;
    const holes = plate.holes ?? [];
    const keep = holes.map((h, i) => ({ ring: h, meta: metaAt(plate, i) })).filter((h) => !isManaged(h.meta));
    const cut = plate.polygon.length >= 3 ? asks.flatMap(({ ring, meta }) => clipToPlate(plate.polygon, ring).map((r) => ({ ring: r, meta }))) : [];
    const next = [...keep, ...cut];
    const same = next.length === holes.length && next.every((h, i) => sameRing(h.ring, holes[i]) && sameMeta(h.meta, metaAt(plate, i)));
    if (same) continue;
    updates.push({ id: plate.id, data: { holes: next.map((h) => h.ring), holeMetadata: next.map((h) => ({ ...h.meta })) } });
  }
  return updates;
}
