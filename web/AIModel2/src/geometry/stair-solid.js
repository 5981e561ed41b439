// Stairs as solids in their level's frame. A straight stair is its chain of segments, flights and
// landings, each leaving the one before from its far end ("front") or turned a quarter to that
// side; a curved stair climbs an annular band over its sweep, a spiral one winds round a centre
// column. Surfaces: "tread" (what is walked on), "side" (risers, stringers, columns) and
// "railing". The layout is plain data, so its numbers are testable apart from the triangles.
import { createSolidBuilder, clamp, EMPTY_SOLID, finiteOr } from './solid-builder.js';

export const MAX_STEPS = 200;
// A spiral's treads are plates, not blocks, and its column is slim.
export const SPIRAL_TREAD = 0.05;
export const SPIRAL_COLUMN_RADIUS = 0.12;
export const RAIL_SIZE = 0.05;
export const BALUSTER_SIZE = 0.03;
// Balusters stand at most this far apart along a flight; past the cap a very long flight spaces
// them wider instead of building without end.
export const BALUSTER_SPACING = 1;
export const MAX_BALUSTERS = 100;
// Step supports under treads that do not go down to the floor: two stringers under a flight or
// a curved run, a bracket under each tread of a spiral. Boards of this width and depth.
export const STRINGER_WIDTH = 0.05;
export const STRINGER_DEPTH = 0.2;
export const BRACKET_DEPTH = 0.06;

const stepCountOf = (v) => Math.round(clamp(v, 1, MAX_STEPS, 10));
const positive = (v, d) => (Number.isFinite(v) && v > 0 ? v : d);

/** The stair's segments in order (missing or foreign children are skipped). */
export function stairSegments(nodes, stair) {
  return (stair?.children ?? []).map((id) => nodes?.[id]).filter((n) => n?.type === 'stair-segment');
}

/**
 * Where each segment lies on the stair's plan (x across, z up the first run from the foot):
 * [{segment, origin, heading, width, length}], origin the middle of its near edge. A turned
 * segment starts on the side edge of the one before, flush with its far end.
 */
export function stairSegmentChain(list) {
  const out = [];
  let at = [0, 0];
  let heading = [0, 1];
  let previous = null;
  for (const s of list) {
    const width = positive(s.width, 1);
    const length = positive(s.length, 3);
    if (previous && s.attachmentSide && s.attachmentSide !== 'front') {
      const sign = s.attachmentSide === 'left' ? 1 : -1;
      const side = [sign * heading[1], -sign * heading[0]];
      const end = [at[0] - heading[0] * (width / 2), at[1] - heading[1] * (width / 2)];
      at = [end[0] + side[0] * (previous.width / 2), end[1] + side[1] * (previous.width / 2)];
      heading = side;
    }
    out.push({ segment: s, origin: [...at], heading: [...heading], width, length });
    at = [at[0] + heading[0] * length, at[1] + heading[1] * length];
    previous = { width };
  }
  return out;
}

// The plan point at `along` up a flight and `across` to its left.
const onFlight = (f, along, across) => [
  f.origin[0] + f.heading[0] * along + f.heading[1] * across,
  f.origin[1] + f.heading[1] * along - f.heading[0] * across,
];

/**
 * The stair's layout in its own frame. Straight: {type, flights: [{id, kind, origin, heading,
 * width, length, base, height, steps: [{from, to, top, bottom}]}]}, a landing with one "step".
 * Curved and spiral: {type, rise, sweep, r0, r1, steps: [{a0, a1, top, bottom}], landing, column}.
 * `levelHeight` is the rise of a curved or spiral stair without `totalRise`.
 */
export function stairLayout(nodes, stair, { levelHeight = 2.5 } = {}) {
  const type = stair?.stairType ?? 'straight';
  if (type === 'curved' || type === 'spiral') return windingLayout(stair, type, levelHeight);
  let base = 0;
  const flights = stairSegmentChain(stairSegments(nodes, stair)).map((c) => {
    const s = c.segment;
    const fill = s.fillToFloor !== false;
    const thickness = positive(s.thickness, 0.25);
    const flight = { id: s.id, kind: s.segmentType === 'landing' ? 'landing' : 'stair', origin: c.origin, heading: c.heading, width: c.width, length: c.length, base, open: !fill, thickness };
    if (flight.kind === 'landing') {
      flight.height = 0;
      flight.steps = [{ from: 0, to: c.length, top: base, bottom: fill ? 0 : Math.max(0, base - thickness) }];
    } else {
      const height = Math.max(0, finiteOr(s.height, 2.5));
      const n = stepCountOf(s.stepCount);
      const rise = height / n;
      const run = c.length / n;
      flight.height = height;
      flight.steps = Array.from({ length: n }, (_, i) => {
        const top = base + rise * (i + 1);
        return { from: i * run, to: (i + 1) * run, top, bottom: fill ? 0 : Math.max(0, top - rise - thickness) };
      });
      base += height;
    }
    return flight;
  });
  return { type: 'straight', flights, rise: base };
}

function windingLayout(stair, type, levelHeight) {
  const rise = positive(stair.totalRise, positive(levelHeight, 2.5));
  const n = stepCountOf(stair.stepCount);
  const sweep = clamp(stair.sweepAngle, 0.01, Math.PI * 4, Math.PI / 2);
  const width = positive(stair.width, 1);
  const inner = Math.max(0, finiteOr(stair.innerRadius, 0.9));
  const spiral = type === 'spiral';
  const column = spiral && stair.showCenterColumn !== false ? Math.min(SPIRAL_COLUMN_RADIUS, Math.max(0.02, inner)) : 0;
  // A spiral's treads reach in to its column; a curved stair keeps its open well.
  const r0 = spiral ? Math.max(column, 0.02) : inner;
  const r1 = inner + width;
  const thickness = positive(stair.thickness, 0.25);
  const fill = !spiral && stair.fillToFloor !== false;
  const step = rise / n;
  const steps = Array.from({ length: n }, (_, i) => {
    const top = step * (i + 1);
    return { a0: (i / n) * sweep, a1: ((i + 1) / n) * sweep, top, bottom: fill ? 0 : spiral ? top - Math.min(SPIRAL_TREAD, step) : Math.max(0, top - step - thickness) };
  });
  const landing = stair.topLandingMode === 'integrated'
    ? { depth: positive(stair.topLandingDepth, 0.9), top: rise, bottom: fill ? 0 : spiral ? rise - Math.min(SPIRAL_TREAD, step) : Math.max(0, rise - thickness) }
    : null;
  return { type, rise, sweep, r0, r1, steps, landing, column: column > 0 ? { radius: column, height: rise } : null, open: !fill, thickness };
}

const polar = (r, a) => [r * Math.cos(a), r * Math.sin(a)];

/**
 * The stair's step supports in its own frame, when it shows them: [{kind, from, to, width,
 * depth}], each a board whose top edge runs from `from` to `to` ([x, y, z]) and whose bottom is
 * `depth` lower, never below the floor. Only treads that stop short of the floor get them.
 */
export function stepSupports(layout, stair) {
  if (stair?.showStepSupports !== true) return [];
  if (layout.type === 'straight') {
    return layout.flights.flatMap((f) => {
      const steps = f.steps;
      if (f.kind !== 'stair' || !f.open || !steps.length) return [];
      // Along the flight from its foot to under its last tread, clear of the treads above.
      const rise = f.height / steps.length;
      const end = f.base + f.height - rise - f.thickness;
      if (!(end > f.base + 1e-6)) return [];
      const inset = Math.min(0.1, f.width / 4);
      return [1, -1].map((side) => {
        const across = side * Math.max(0, f.width / 2 - inset);
        const [x0, z0] = onFlight(f, 0, across);
        const [x1, z1] = onFlight(f, f.length, across);
        return { kind: 'stringer', from: [x0, f.base, z0], to: [x1, end, z1], width: STRINGER_WIDTH, depth: STRINGER_DEPTH };
      });
    });
  }
  if (!layout.open) return [];
  if (layout.type === 'spiral') {
    // A bracket under the middle of each tread, out from the column.
    return layout.steps.map((s) => {
      const a = (s.a0 + s.a1) / 2;
      const [x0, z0] = polar(layout.r0, a);
      const [x1, z1] = polar(layout.r0 + (layout.r1 - layout.r0) * 0.8, a);
      return { kind: 'bracket', from: [x0, s.bottom, z0], to: [x1, s.bottom, z1], width: STRINGER_WIDTH, depth: BRACKET_DEPTH };
    });
  }
  // A curved run: a stringer inside each edge, one board a step, rising under the treads.
  const n = layout.steps.length;
  const step = layout.rise / n;
  const end = layout.rise - step - layout.thickness;
  if (!(end > 1e-6)) return [];
  const inset = Math.min(0.1, (layout.r1 - layout.r0) / 4);
  return [layout.r0 + inset, layout.r1 - inset].flatMap((r) => layout.steps.map((s, i) => {
    const [x0, z0] = polar(r, s.a0);
    const [x1, z1] = polar(r, s.a1);
    return { kind: 'stringer', from: [x0, (end * i) / n, z0], to: [x1, (end * (i + 1)) / n, z1], width: STRINGER_WIDTH, depth: STRINGER_DEPTH };
  }));
}

// A board from its top edge down by its depth, cut off at the floor.
function supportBoard(b, { from, to, width, depth }) {
  const dx = to[0] - from[0];
  const dz = to[2] - from[2];
  const len = Math.hypot(dx, dz);
  if (len < 1e-6) return;
  const n = [(dz / len) * (width / 2), (-dx / len) * (width / 2)];
  const ring = ([x, y, z]) => {
    const low = Math.max(0, y - depth);
    return [[x + n[0], y, z + n[1]], [x - n[0], y, z - n[1]], [x - n[0], low, z - n[1]], [x + n[0], low, z + n[1]]];
  };
  b.hull('side', ring(from), ring(to));
}

const railSides = (mode) => ({ left: ['left', 'both'].includes(mode), right: ['right', 'both'].includes(mode) });

// Balusters every metre or less from one end to the other, with the rail over their tops.
function railAlong(b, points, height) {
  for (let i = 0; i < points.length; i += 1) {
    const [x, y, z] = points[i];
    b.box('railing', [x - BALUSTER_SIZE / 2, y, z - BALUSTER_SIZE / 2], [x + BALUSTER_SIZE / 2, y + height, z + BALUSTER_SIZE / 2]);
    if (i) {
      const [px, py, pz] = points[i - 1];
      b.beam('railing', [px, py + height, pz], [x, y + height, z], RAIL_SIZE);
    }
  }
}

const samples = (length) => Math.min(MAX_BALUSTERS, Math.max(1, Math.ceil(length / BALUSTER_SPACING - 1e-9)));

function straightSolid(b, layout, stair) {
  const sides = railSides(stair.railingMode);
  const height = positive(stair.railingHeight, 0.92);
  for (const f of layout.flights) {
    for (const s of f.steps) {
      const hw = f.width / 2;
      const plan = [onFlight(f, s.from, hw), onFlight(f, s.to, hw), onFlight(f, s.to, -hw), onFlight(f, s.from, -hw)];
      b.block({ top: 'tread', bottom: 'side', side: 'side' }, plan, s.bottom, s.top);
    }
    for (const [side, on] of Object.entries(sides)) {
      if (!on) continue;
      const across = (side === 'left' ? 1 : -1) * (f.width / 2 - BALUSTER_SIZE);
      const k = samples(f.length);
      // Each baluster stands on the tread under it.
      const points = Array.from({ length: k + 1 }, (_, i) => {
        const along = Math.min(f.length - BALUSTER_SIZE, Math.max(BALUSTER_SIZE, (i / k) * f.length));
        const under = f.steps.find((s) => along <= s.to + 1e-9) ?? f.steps[f.steps.length - 1];
        const [x, z] = onFlight(f, along, across);
        return [x, under.top, z];
      });
      railAlong(b, points, height);
    }
  }
}

function windingSolid(b, layout, stair) {
  const { r0, r1 } = layout;
  const treadRoles = { top: 'tread', bottom: layout.type === 'spiral' ? 'tread' : 'side', side: 'side' };
  for (const s of layout.steps) {
    const plan = [polar(r0, s.a0), polar(r1, s.a0), polar(r1, s.a1), polar(r0, s.a1)];
    b.block(treadRoles, plan, s.bottom, s.top);
  }
  if (layout.landing) {
    // Straight on from the last step, along the tangent at the end of the sweep.
    const a = layout.sweep;
    const t = [-Math.sin(a), Math.cos(a)];
    const d = layout.landing.depth;
    const at = (r, k) => { const [x, z] = polar(r, a); return [x + t[0] * d * k, z + t[1] * d * k]; };
    b.block(treadRoles, [at(r0, 0), at(r1, 0), at(r1, 1), at(r0, 1)], layout.landing.bottom, layout.landing.top);
  }
  if (layout.column) b.prism('side', [0, 0], layout.column.radius, 0, layout.column.height + positive(stair.railingHeight, 0.92), 16);
  const sides = railSides(stair.railingMode);
  const height = positive(stair.railingHeight, 0.92);
  // Going up the sweep, the outer edge is on the left.
  for (const [side, on] of Object.entries(sides)) {
    if (!on) continue;
    const r = side === 'left' ? r1 - BALUSTER_SIZE : r0 + BALUSTER_SIZE;
    const points = layout.steps.map((s) => {
      const [x, z] = polar(r, (s.a0 + s.a1) / 2);
      return [x, s.top, z];
    });
    railAlong(b, points, height);
  }
}

/** The stair as triangles in its level's frame; an invalid stair (no flights) is empty. */
export function buildStairSolid(nodes, stair, options = {}) {
  if (!stair) return EMPTY_SOLID;
  const layout = stairLayout(nodes, stair, options);
  const b = createSolidBuilder();
  if (layout.type === 'straight') straightSolid(b, layout, stair);
  else windingSolid(b, layout, stair);
  for (const support of stepSupports(layout, stair)) supportBoard(b, support);
  if (!b.count) return EMPTY_SOLID;
  const p = stair.position ?? [0, 0, 0];
  return b.solid(finiteOr(stair.rotation, 0), [finiteOr(p[0], 0), finiteOr(p[1], 0), finiteOr(p[2], 0)]);
}
