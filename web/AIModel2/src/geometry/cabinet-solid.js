// Cabinet runs as solids in their level's frame. A run ("cabinet") carries what spans all its
// modules: plinth, worktop with its waterfall ends and the bar ledge; each "cabinet-module" its
// carcass and its door or drawer fronts. The run's own frame has x along the run (centred on its
// position), y up from the level's floor and z out from its back (z = 0) to its front.
import { createSolidBuilder, clamp, EMPTY_SOLID, finiteOr } from './solid-builder.js';

export const CABINET_TIERS = Object.freeze({
  base: Object.freeze({ height: 0.87, depth: 0.6, elevation: 0, plinth: 0.1, worktop: 0.04 }),
  wall: Object.freeze({ height: 0.72, depth: 0.35, elevation: 1.45, plinth: 0, worktop: 0 }),
  tall: Object.freeze({ height: 2.1, depth: 0.6, elevation: 0, plinth: 0.1, worktop: 0 }),
});
export const CABINET_TIER_IDS = Object.freeze(Object.keys(CABINET_TIERS));
export const MODULE_WIDTH = 0.6;
export const MIN_MODULE_WIDTH = 0.3;
export const MAX_MODULE_WIDTH = 0.9;
export const CABINET_ROLES = Object.freeze(['worktop', 'plinth', 'ledge']);
export const MODULE_ROLES = Object.freeze(['carcass', 'front']);

export const FRONT_THICKNESS = 0.02;
export const FRONT_GAP = 0.003;
export const WORKTOP_OVERHANG = 0.02;
export const PLINTH_RECESS = 0.05;
export const LEDGE = Object.freeze({ top: 1.07, thickness: 0.04, depth: 0.3, riser: 0.04 });
const DRAWER_BAND = 0.15;
const TALL_LOWER_SHARE = 0.6;
const EPS = 1e-9;

const tierOf = (cabinet) => CABINET_TIERS[cabinet?.runTier] ?? CABINET_TIERS.base;
const turnOf = (node) => finiteOr(typeof node?.rotation === 'number' ? node.rotation : node?.rotation?.[1], 0);
const originOf = (node) => {
  const p = node?.position ?? [0, 0, 0];
  return [finiteOr(p[0], 0), finiteOr(p[1], 0), finiteOr(p[2], 0)];
};

/**
 * Module widths for a run of `length`: standard widths, the rest as a last module when it is at
 * least the least width, else added to the last standard one. Nothing for a run shorter than
 * the least width.
 */
export function splitRun(length, { width = MODULE_WIDTH, min = MIN_MODULE_WIDTH, max = MAX_MODULE_WIDTH } = {}) {
  if (!Number.isFinite(length) || length < min - 1e-6) return [];
  const n = Math.floor((length + 1e-6) / width);
  const rest = length - n * width;
  if (n === 0) return [length];
  const widths = Array(n).fill(width);
  if (rest <= 1e-6) return widths;
  if (rest >= min - 1e-6) return [...widths, rest];
  const last = width + rest;
  if (last <= max + 1e-6) return [...widths.slice(0, -1), last];
  // Too wide for one: the last standard width and the rest, shared by two.
  return [...widths.slice(0, -1), last / 2, last / 2];
}

/** The run's sizes: its tier's, with what the node sets itself. */
export function cabinetSizes(cabinet) {
  const tier = tierOf(cabinet);
  const length = clamp(cabinet?.length, 0.05, 50, MODULE_WIDTH);
  const depth = clamp(cabinet?.depth, 0.1, 1.5, tier.depth);
  const height = clamp(cabinet?.height, 0.1, 3, tier.height);
  const elevation = clamp(cabinet?.elevation, 0, 5, tier.elevation);
  const worktop = tier.worktop > 0 ? Math.min(clamp(cabinet?.worktopThickness, 0.01, 0.1, tier.worktop), height / 4) : 0;
  const plinth = tier.plinth > 0 ? Math.min(clamp(cabinet?.plinthHeight, 0, 0.3, tier.plinth), height / 4) : 0;
  const waterfall = worktop > 0 && cabinet?.waterfall === true;
  const side = waterfall ? worktop : 0;
  return {
    tier: CABINET_TIERS[cabinet?.runTier] ? cabinet.runTier : 'base',
    length, depth, height, elevation, worktop, plinth, waterfall, barLedge: worktop > 0 && cabinet?.barLedge === true,
    // The span the modules fill: inside the waterfall ends.
    inner: [-length / 2 + side, length / 2 - side],
    // The modules' carcass: on the plinth, under the worktop.
    carcass: [elevation + plinth, elevation + height - worktop],
  };
}

/** The run's own pieces: [{kind, role, min, max}] in its frame. */
export function cabinetPieces(cabinet) {
  const s = cabinetSizes(cabinet);
  const pieces = [];
  const top = s.elevation + s.height;
  if (s.plinth > 0) pieces.push({ kind: 'plinth', role: 'plinth', min: [s.inner[0], s.elevation, 0], max: [s.inner[1], s.elevation + s.plinth, s.depth - PLINTH_RECESS] });
  if (s.worktop > 0) {
    const front = s.depth + WORKTOP_OVERHANG;
    pieces.push({ kind: 'worktop', role: 'worktop', min: [-s.length / 2, top - s.worktop, 0], max: [s.length / 2, top, front] });
    if (s.waterfall) {
      pieces.push({ kind: 'waterfall', role: 'worktop', min: [-s.length / 2, s.elevation, 0], max: [s.inner[0], top - s.worktop, front] });
      pieces.push({ kind: 'waterfall', role: 'worktop', min: [s.inner[1], s.elevation, 0], max: [s.length / 2, top - s.worktop, front] });
    }
  }
  if (s.barLedge) {
    const under = Math.max(top, LEDGE.top - LEDGE.thickness);
    pieces.push({ kind: 'riser', role: 'ledge', min: [-s.length / 2, top, 0], max: [s.length / 2, under, LEDGE.riser] });
    pieces.push({ kind: 'ledge', role: 'ledge', min: [-s.length / 2, under, -LEDGE.depth], max: [s.length / 2, under + LEDGE.thickness, LEDGE.riser] });
  }
  return pieces.filter((p) => p.max.every((v, k) => v - p.min[k] > 1e-6));
}

/** The fronts a new module of a tier and width gets. */
export function frontKindFor(tier, width) {
  if (tier === 'base') return width <= 0.45 + EPS ? 'drawers' : 'drawer-door';
  return 'doors';
}

// Door leaves side by side across [x0, x1] between two heights: two on a wide module.
const leaves = (x0, x1, y0, y1) => {
  const n = x1 - x0 > 0.5 + EPS ? 2 : 1;
  return Array.from({ length: n }, (_, i) => [x0 + ((x1 - x0) * i) / n, x0 + ((x1 - x0) * (i + 1)) / n, y0, y1]);
};

/**
 * A module's pieces in its run's frame: [{kind: "carcass" | "door" | "drawer", role, min, max}].
 * Fronts stand before the carcass, each cut back by half the gap on every edge.
 */
export function modulePieces(cabinet, module) {
  const s = cabinetSizes(cabinet);
  const offset = Math.max(0, finiteOr(module?.offset, 0));
  const x0 = s.inner[0] + offset;
  const x1 = Math.min(s.inner[1], x0 + clamp(module?.width, 0.05, 5, MODULE_WIDTH));
  const [c0, c1] = s.carcass;
  if (!(x1 - x0 > 1e-6 && c1 - c0 > 1e-6)) return [];
  const back = s.depth - FRONT_THICKNESS;
  const pieces = [{ kind: 'carcass', role: 'carcass', min: [x0, c0, 0], max: [x1, c1, back] }];
  const cells = [];
  const kind = ['doors', 'drawers', 'drawer-door'].includes(module?.front) ? module.front : frontKindFor(s.tier, x1 - x0);
  if (kind === 'drawers') {
    for (let i = 0; i < 3; i += 1) cells.push(['drawer', x0, x1, c1 - ((c1 - c0) * (i + 1)) / 3, c1 - ((c1 - c0) * i) / 3]);
  } else if (kind === 'drawer-door' && c1 - c0 > DRAWER_BAND * 2) {
    cells.push(['drawer', x0, x1, c1 - DRAWER_BAND, c1]);
    for (const l of leaves(x0, x1, c0, c1 - DRAWER_BAND)) cells.push(['door', ...l]);
  } else if (s.tier === 'tall') {
    const split = c0 + (c1 - c0) * TALL_LOWER_SHARE;
    for (const l of [...leaves(x0, x1, c0, split), ...leaves(x0, x1, split, c1)]) cells.push(['door', ...l]);
  } else {
    for (const l of leaves(x0, x1, c0, c1)) cells.push(['door', ...l]);
  }
  const g = FRONT_GAP / 2;
  for (const [k, a, b, y0, y1] of cells) pieces.push({ kind: k, role: 'front', min: [a + g, y0 + g, back], max: [b - g, y1 - g, s.depth] });
  return pieces;
}

const solidOf = (pieces, frame) => {
  if (!pieces.length) return EMPTY_SOLID;
  const b = createSolidBuilder();
  for (const p of pieces) b.box(p.role, p.min, p.max);
  return b.solid(turnOf(frame), originOf(frame));
};

export const buildCabinetSolid = (cabinet) => (cabinet ? solidOf(cabinetPieces(cabinet), cabinet) : EMPTY_SOLID);

/** A module is drawn in its run's frame; one without its run draws nothing. */
export function buildCabinetModuleSolid(nodes, module) {
  const cabinet = nodes?.[module?.parentId];
  if (cabinet?.type !== 'cabinet') return EMPTY_SOLID;
  return solidOf(modulePieces(cabinet, module), cabinet);
}
