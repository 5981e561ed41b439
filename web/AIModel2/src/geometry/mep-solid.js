// Building services as solids in their level's frame: runs (ducts, linesets, liquid lines, DWV
// pipes) are tubes along their plan path at their elevation with a knuckle at every joint;
// registers are grille plates, HVAC units boxes with a fan grille on top, fittings collars and
// traps a U below the pipe. Each is one surface, "default". Inputs are clamped and paths cut to
// MAX_RUN_POINTS so a stored absurdity cannot make an unbounded mesh.
import { createSolidBuilder, clamp, EMPTY_SOLID, finiteOr } from './solid-builder.js';

export const MEP_ROLE = 'default';
export const RUN_TYPES = Object.freeze(['duct-segment', 'lineset', 'liquid-line', 'pipe-segment']);
export const ON_RUN_TYPES = Object.freeze(['duct-fitting', 'pipe-fitting', 'pipe-trap']);
export const MEP_TYPES = Object.freeze([...RUN_TYPES, 'duct-terminal', 'hvac-equipment', ...ON_RUN_TYPES]);
export const isMepType = (type) => MEP_TYPES.includes(type);
export const MAX_RUN_POINTS = 64;
// Plan coordinates beyond this are taken for garbage, not for a building.
const MAX_COORD = 10000;
const MIN_STEP = 0.01;

export const MEP_DEFAULTS = Object.freeze({
  'duct-segment': { elevation: 2.4, diameter: 0.2 },
  lineset: { elevation: 2.2, diameter: 0.06 },
  'liquid-line': { elevation: 2.2, diameter: 0.02 },
  'pipe-segment': { elevation: 0.15, diameter: 0.1 },
});

// Default tints: galvanised ducts, white insulation, copper, white PVC.
export const MEP_COLOURS = Object.freeze({
  'duct-segment': '#b9c1c9', 'duct-fitting': '#a7b0b9', 'duct-terminal': '#f4f6f8', 'hvac-equipment': '#d5d9de',
  lineset: '#eceff1', 'liquid-line': '#b87333', 'pipe-segment': '#f1f3f5', 'pipe-fitting': '#e2e6ea', 'pipe-trap': '#e2e6ea',
});

const turnOf = (node) => finiteOr(typeof node?.rotation === 'number' ? node.rotation : node?.rotation?.[1], 0);
const originOf = (node) => {
  const p = Array.isArray(node?.position) ? node.position : [];
  return [clamp(p[0], -MAX_COORD, MAX_COORD, 0), clamp(p[1], -100, 1000, 0), clamp(p[2], -MAX_COORD, MAX_COORD, 0)];
};

/**
 * A run's usable plan points: finite, inside the plan, at most MAX_RUN_POINTS, with repeated
 * points dropped. Fewer than two means the run draws nothing.
 */
export function runPoints(path) {
  const out = [];
  for (const p of Array.isArray(path) ? path : []) {
    if (out.length >= MAX_RUN_POINTS) break;
    if (!Array.isArray(p) || !Number.isFinite(p[0]) || !Number.isFinite(p[1])) continue;
    if (Math.abs(p[0]) > MAX_COORD || Math.abs(p[1]) > MAX_COORD) continue;
    const last = out[out.length - 1];
    if (last && Math.hypot(p[0] - last[0], p[1] - last[1]) < MIN_STEP) continue;
    out.push([p[0], p[1]]);
  }
  return out;
}

/** A run's cross-section: {shape: "round", radius} or {shape: "rect", width, height}. */
export function runSection(node) {
  const d = MEP_DEFAULTS[node?.type]?.diameter ?? 0.1;
  if (node?.shape === 'rect') return { shape: 'rect', width: clamp(node.width, 0.02, 3, 0.3), height: clamp(node.height, 0.02, 3, 0.2) };
  return { shape: 'round', radius: clamp(node?.diameter, 0.005, 3, d) / 2 };
}

export const runElevation = (node) => clamp(node?.elevation, -50, 200, MEP_DEFAULTS[node?.type]?.elevation ?? 0);

// Small lines need few sides; ducts are seen up close.
const sidesFor = (radius) => (radius >= 0.05 ? 12 : 8);

// A ring of the tube's section around a plan point, across the horizontal direction `dir`.
function ring(section, [x, z], y, dir) {
  const across = [-dir[1], dir[0]];
  if (section.shape === 'rect') {
    const hw = section.width / 2;
    const hh = section.height / 2;
    return [[-hw, -hh], [hw, -hh], [hw, hh], [-hw, hh]].map(([a, b]) => [x + across[0] * a, y + b, z + across[1] * a]);
  }
  const n = sidesFor(section.radius);
  return Array.from({ length: n }, (_, i) => {
    const t = (i / n) * Math.PI * 2;
    const a = Math.cos(t) * section.radius;
    return [x + across[0] * a, y + Math.sin(t) * section.radius, z + across[1] * a];
  });
}

// A low ball (round runs) or an upright octagonal block (rectangular ducts) filling a joint.
function knuckle(b, section, [x, z], y) {
  if (section.shape === 'rect') {
    b.prism(MEP_ROLE, [x, z], (section.width / 2) / Math.cos(Math.PI / 8), y - section.height / 2, y + section.height / 2, 8);
    return;
  }
  const r = section.radius;
  const bands = 4;
  const sides = sidesFor(r);
  const ringAt = (k) => {
    const phi = -Math.PI / 2 + (k / bands) * Math.PI;
    const rr = Math.max(r * Math.cos(phi), r * 1e-3);
    return Array.from({ length: sides }, (_, i) => {
      const t = (i / sides) * Math.PI * 2;
      return [x + rr * Math.cos(t), y + r * Math.sin(phi), z + rr * Math.sin(t)];
    });
  };
  for (let k = 0; k < bands; k += 1) b.hull(MEP_ROLE, ringAt(k), ringAt(k + 1));
}

/** The straight pieces of a run: [{from, to, dir, length}] in plan. */
export function runPieces(node) {
  const points = runPoints(node?.path);
  const pieces = [];
  for (let i = 0; i + 1 < points.length; i += 1) {
    const [a, b] = [points[i], points[i + 1]];
    const length = Math.hypot(b[0] - a[0], b[1] - a[1]);
    pieces.push({ from: a, to: b, dir: [(b[0] - a[0]) / length, (b[1] - a[1]) / length], length });
  }
  return pieces;
}

export function buildRunSolid(node) {
  const pieces = runPieces(node);
  if (!pieces.length) return EMPTY_SOLID;
  const section = runSection(node);
  const y = runElevation(node);
  const b = createSolidBuilder();
  pieces.forEach((p, i) => {
    b.hull(MEP_ROLE, ring(section, p.from, y, p.dir), ring(section, p.to, y, p.dir));
    if (i > 0) knuckle(b, section, p.from, y);
  });
  return b.solid();
}

// Slats under a plate: a register's grille, or the fan guard on top of a unit.
function grille(b, width, depth, y0, y1, slats) {
  const pitch = width / slats;
  for (let i = 0; i < slats; i += 1) {
    const x = -width / 2 + pitch * (i + 0.5);
    b.box(MEP_ROLE, [x - pitch * 0.2, y0, -depth / 2], [x + pitch * 0.2, y1, depth / 2]);
  }
}

/** A ceiling register: a thin face plate with its grille slats hanging below it. */
export function buildRegisterSolid(node) {
  const w = clamp(node?.width, 0.05, 3, 0.3);
  const d = clamp(node?.depth, 0.05, 3, 0.3);
  const b = createSolidBuilder();
  const plate = 0.012;
  b.box(MEP_ROLE, [-w / 2, -plate, -d / 2], [w / 2, 0, d / 2]);
  grille(b, w * 0.86, d * 0.86, -plate - 0.02, -plate, 6);
  return b.solid(turnOf(node), originOf(node));
}

/** An HVAC unit: its cabinet on the floor and a slatted fan guard on its top. */
export function buildUnitSolid(node) {
  const w = clamp(node?.width, 0.1, 10, 0.9);
  const d = clamp(node?.depth, 0.1, 10, 0.6);
  const h = clamp(node?.height, 0.1, 10, 1.1);
  const b = createSolidBuilder();
  b.box(MEP_ROLE, [-w / 2, 0, -d / 2], [w / 2, h, d / 2]);
  grille(b, w * 0.7, d * 0.7, h, h + Math.min(0.03, h * 0.05), 7);
  return b.solid(turnOf(node), originOf(node));
}

/** A fitting: a body a little wider than its run around the run point (an elbow or an end cap). */
export function buildFittingSolid(node) {
  const [x, y, z] = originOf(node);
  const b = createSolidBuilder();
  if (node?.shape === 'rect') {
    const w = clamp(node.width, 0.02, 3, 0.3) * 1.15;
    const h = clamp(node.height, 0.02, 3, 0.2) * 1.15;
    b.box(MEP_ROLE, [x - w / 2, y - h / 2, z - w / 2], [x + w / 2, y + h / 2, z + w / 2]);
    return b.solid();
  }
  knuckle(b, { shape: 'round', radius: (clamp(node?.diameter, 0.005, 3, 0.1) / 2) * 1.3 }, [x, z], y);
  return b.solid();
}

/**
 * A trap under a pipe point: a drop, the U's bottom and the rise back, each a square bar of the
 * pipe's size, along the trap's rotation.
 */
export function trapPieces(node) {
  const d = clamp(node?.diameter, 0.01, 1, 0.1);
  const depth = d * 2.5;
  const span = d * 2;
  return { size: d, legs: [[[0, 0], [0, -depth]], [[0, -depth], [span, -depth]], [[span, -depth], [span, -d]]] };
}

export function buildTrapSolid(node) {
  const { size, legs } = trapPieces(node);
  const b = createSolidBuilder();
  for (const [[x0, y0], [x1, y1]] of legs) b.beam(MEP_ROLE, [x0, y0, 0], [x1, y1, 0], size);
  return b.solid(turnOf(node), originOf(node));
}

export function buildMepSolid(node) {
  if (RUN_TYPES.includes(node?.type)) return buildRunSolid(node);
  switch (node?.type) {
    case 'duct-terminal': return buildRegisterSolid(node);
    case 'hvac-equipment': return buildUnitSolid(node);
    case 'duct-fitting':
    case 'pipe-fitting': return buildFittingSolid(node);
    case 'pipe-trap': return buildTrapSolid(node);
    default: return EMPTY_SOLID;
  }
}
