// The ground grid of the 3D view and the zones' floor fills: where their lines and faces go, kept
// apart from drawing so the layout can be checked without a renderer; and the grid's material,
// which the shader warm-up draws with too.
import * as THREE from 'three';
import { levelOf } from '../../geometry/level-layout.js';

// Room around the content, the smallest and largest half-width of the grid (metres).
export const GRID_MARGIN = 4;
export const GRID_MIN_HALF = 10;
export const GRID_MAX_HALF = 100;
// Lines per direction at most: a fine step over a wide site draws every few steps instead.
export const GRID_MAX_LINES = 200;
const COARSER = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000];
const EPS = 1e-6;

// Plan points of a node in its level's own coordinates.
function planPoints(n) {
  if (Array.isArray(n.start) && Array.isArray(n.end)) return [n.start, n.end];
  if (Array.isArray(n.polygon)) return n.polygon;
  if (Array.isArray(n.position) && n.position.length >= 3) return [[n.position[0], n.position[2]]];
  return [];
}

/**
 * Plan bounds {minX, maxX, minZ, maxZ} of what stands on a level (walls, plates, zones, items and
 * the rest), or none when it holds nothing with a place.
 */
export function levelContentBounds(nodes, levelId) {
  let box = null;
  for (const n of Object.values(nodes ?? {})) {
    if (!n || n.type === 'level' || levelOf(nodes, n)?.id !== levelId) continue;
    for (const p of planPoints(n)) {
      const [x, z] = p;
      if (!Number.isFinite(x) || !Number.isFinite(z)) continue;
      box ??= { minX: x, maxX: x, minZ: z, maxZ: z };
      box.minX = Math.min(box.minX, x);
      box.maxX = Math.max(box.maxX, x);
      box.minZ = Math.min(box.minZ, z);
      box.maxZ = Math.max(box.maxZ, z);
    }
  }
  return box;
}

/**
 * The grid over some content: a square around its centre, wide enough for the content and a
 * margin (bounded both ways), its edges on whole major spacings. Minor lines at the snap step,
 * or a multiple of it when the step would give more than `GRID_MAX_LINES`; major lines every metre
 * when the minor spacing divides one, else every 10 minor lines.
 * → {minX, maxX, minZ, maxZ, minor, major, centre: [x, z], radius}
 */
export function gridLayout(bounds, step) {
  const s = Number.isFinite(step) && step > 0 ? step : 0.5;
  const b = bounds ?? { minX: 0, maxX: 0, minZ: 0, maxZ: 0 };
  const cx = (b.minX + b.maxX) / 2;
  const cz = (b.minZ + b.maxZ) / 2;
  const half = Math.min(GRID_MAX_HALF, Math.max(GRID_MIN_HALF, (b.maxX - b.minX) / 2 + GRID_MARGIN, (b.maxZ - b.minZ) / 2 + GRID_MARGIN));
  const factor = COARSER.find((k) => (2 * half) / (s * k) <= GRID_MAX_LINES) ?? COARSER[COARSER.length - 1];
  const minor = s * factor;
  const perMetre = 1 / minor;
  const major = minor < 1 && Math.abs(perMetre - Math.round(perMetre)) < EPS ? 1 : minor * 10;
  const snapDown = (v) => Math.floor(v / major + EPS) * major;
  const snapUp = (v) => Math.ceil(v / major - EPS) * major;
  const out = { minX: snapDown(cx - half), maxX: snapUp(cx + half), minZ: snapDown(cz - half), maxZ: snapUp(cz + half), minor, major };
  out.centre = [cx, cz];
  out.radius = Math.max(out.maxX - cx, cx - out.minX, out.maxZ - cz, cz - out.minZ);
  return out;
}

// Whole multiples of `spacing` from `from` to `to`.
function ticks(from, to, spacing) {
  const out = [];
  for (let i = Math.ceil(from / spacing - EPS); i * spacing <= to + EPS; i += 1) out.push(i * spacing);
  return out;
}

const isMultiple = (v, of) => Math.abs(v / of - Math.round(v / of)) < 1e-4;

/**
 * The grid's lines as segment pairs at height 0: `positions` (x, y, z per vertex, two vertices a
 * line) and `major` (1 per vertex of a major line, else 0).
 */
export function gridSegments(layout) {
  const xs = ticks(layout.minX, layout.maxX, layout.minor);
  const zs = ticks(layout.minZ, layout.maxZ, layout.minor);
  const count = xs.length + zs.length;
  const positions = new Float32Array(count * 6);
  const major = new Float32Array(count * 2);
  let k = 0;
  const line = (ax, az, bx, bz, strong) => {
    positions.set([ax, 0, az, bx, 0, bz], k * 6);
    major[k * 2] = strong;
    major[k * 2 + 1] = strong;
    k += 1;
  };
  for (const x of xs) line(x, layout.minZ, x, layout.maxZ, isMultiple(x, layout.major) ? 1 : 0);
  for (const z of zs) line(layout.minX, z, layout.maxX, z, isMultiple(z, layout.major) ? 1 : 0);
  return { positions, major, lines: count };
}

// A zone's fill lies just above the floor plates it may share its place with.
export const ZONE_LIFT = 0.01;

/**
 * Height of a zone's fill over its level: the top of the highest floor plate of the level whose
 * plan overlaps the zone's, plus a lift (a zone without a plate under it lies on the level).
 */
export function zoneFillHeight(zone, slabs) {
  const box = (poly) => poly.reduce((b, [x, z]) => ({
    minX: Math.min(b.minX, x), maxX: Math.max(b.maxX, x), minZ: Math.min(b.minZ, z), maxZ: Math.max(b.maxZ, z),
  }), { minX: Infinity, maxX: -Infinity, minZ: Infinity, maxZ: -Infinity });
  const z = box(zone.polygon ?? []);
  let top = 0;
  for (const s of slabs) {
    if ((s.polygon?.length ?? 0) < 3) continue;
    const b = box(s.polygon);
    if (b.maxX < z.minX || b.minX > z.maxX || b.maxZ < z.minZ || b.minZ > z.maxZ) continue;
    const e = Number.isFinite(s.elevation) ? s.elevation : 0.05;
    top = Math.max(top, e);
  }
  return top + ZONE_LIFT;
}

// Lines fade out towards the grid's edge, by plan distance from its centre, in the shader: one
// draw for the whole grid whatever the camera does.
const GRID_VERTEX = `
attribute float major;
varying float vMajor;
varying vec2 vPlan;
void main() {
  vMajor = major;
  vec4 world = modelMatrix * vec4(position, 1.0);
  vPlan = world.xz;
  gl_Position = projectionMatrix * viewMatrix * world;
}`;
const GRID_FRAGMENT = `
uniform vec3 colour;
uniform vec2 centre;
uniform float radius;
uniform float minorAlpha;
uniform float majorAlpha;
varying float vMajor;
varying vec2 vPlan;
void main() {
  float fade = 1.0 - smoothstep(radius * 0.55, radius, distance(vPlan, centre));
  float alpha = mix(minorAlpha, majorAlpha, vMajor) * fade;
  if (alpha < 0.004) discard;
  gl_FragColor = vec4(colour, alpha);
}`;

/** The grid's material; its colour, centre, radius and alphas are set for each grid. */
export function createGridMaterial() {
  return new THREE.ShaderMaterial({
    vertexShader: GRID_VERTEX, fragmentShader: GRID_FRAGMENT, transparent: true, depthWrite: false,
    uniforms: {
      colour: { value: new THREE.Color() }, centre: { value: new THREE.Vector2() }, radius: { value: 1 },
      minorAlpha: { value: 0 }, majorAlpha: { value: 0 },
    },
  });
}
