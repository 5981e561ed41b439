// The scene's static solids merged into one geometry per material, coloured per face, so a
// building of hundreds of walls is a handful of draw calls. Each wall triangle remembers its wall
// and surface slot (for painting and picking); each node's triangles form one range (for exports).
import * as THREE from 'three';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';
import { calculateLevelMiters } from '../../geometry/walls.js';
import { buildWallSolid } from '../../geometry/wall-solid.js';
import { buildRoofSegmentSolid } from '../../geometry/roof-solid.js';
import { ceilingGeometry, isOperableWindow, openingFrame, plateGeometry } from './scene-meshes.js';
import { sharedCornerGeometry, withSharedCorners } from './shared-corners.js';

const SLAB_THICKNESS = 0.05;
export const WINDOW_FRAME_COLOUR = '#f2f1ee';
export const ELEVATOR_COLOURS = Object.freeze({ shaft: '#b9bcc0', cab: '#d9dcdf', door: '#9aa1a8', 'cab-door': '#a7aeb5', button: '#e0b341' });

// Growing triangle arrays that end as one geometry, equal corners shared.
export function createSink() {
  let positions = new Float32Array(3 * 3 * 1024);
  let normals = new Float32Array(positions.length);
  let colours = new Float32Array(positions.length);
  let used = 0;
  const grow = (extra) => {
    if (used + extra <= positions.length) return;
    let size = positions.length * 2;
    while (size < used + extra) size *= 2;
    const bigger = (a) => { const b = new Float32Array(size); b.set(a.subarray(0, used)); return b; };
    positions = bigger(positions);
    normals = bigger(normals);
    colours = bigger(colours);
  };
  const colour = new THREE.Color();
  return {
    get triangles() {
      return used / 9;
    },
    // Copies a solid's triangles with one colour per surface role.
    addSolid(solid, colourOfRole) {
      const n = solid.roles.length;
      grow(n * 9);
      positions.set(solid.positions, used);
      normals.set(solid.normals, used);
      let role = null;
      for (let t = 0; t < n; t += 1) {
        if (solid.roles[t] !== role) {
          role = solid.roles[t];
          colour.set(colourOfRole(role));
        }
        for (let k = used + t * 9, end = k + 9; k < end; k += 3) {
          colours[k] = colour.r;
          colours[k + 1] = colour.g;
          colours[k + 2] = colour.b;
        }
      }
      used += n * 9;
    },
    // A box (three.js order: +x, −x, +y, −y, +z, −z faces) placed by a matrix, in one colour.
    addBox(size, matrix, hex) {
      const box = new THREE.BoxGeometry(size[0], size[1], size[2]).toNonIndexed();
      box.applyMatrix4(matrix);
      const p = box.getAttribute('position').array;
      const nrm = box.getAttribute('normal').array;
      grow(p.length);
      positions.set(p, used);
      normals.set(nrm, used);
      colour.set(hex);
      for (let k = 0; k < p.length; k += 3) colours.set([colour.r, colour.g, colour.b], used + k);
      used += p.length;
      box.dispose();
    },
    geometry() {
      if (!used) return null;
      const g = sharedCornerGeometry({ position: [positions, 3], normal: [normals, 3], color: [colours, 3] }, used / 3);
      g.computeBoundingSphere();
      return g;
    },
  };
}

// Walls meet only walls of their own level.
function mitersByLevel(parts) {
  const byLevel = new Map();
  for (const part of parts) {
    const key = part.wall.parentId ?? '';
    if (!byLevel.has(key)) byLevel.set(key, []);
    byLevel.get(key).push(part.wall);
  }
  return new Map([...byLevel].map(([key, walls]) => [key, calculateLevelMiters(walls)]));
}

/** Walls: one geometry and, per triangle, its wall id and surface slot. */
export function mergedWalls(parts, colourOf) {
  const sink = createSink();
  const triangles = [];
  const ranges = [];
  const miters = mitersByLevel(parts);
  for (const part of parts) {
    const first = sink.triangles;
    const solid = buildWallSolid(part.wall, miters.get(part.wall.parentId ?? ''), { openings: part.openings, height: part.height });
    sink.addSolid(solid, (role) => colourOf(part.wall, role));
    const [r0, r1] = solid.reveals;
    solid.roles.forEach((face, t) => triangles.push({ wallId: part.wall.id, face, reveal: t >= r0 && t < r1, height: part.height }));
    if (sink.triangles > first) ranges.push({ nodeId: part.wall.id, nodeType: 'wall', first, count: sink.triangles - first });
  }
  const geometry = sink.geometry();
  return geometry ? { geometry, triangles, ranges } : null;
}

// Sizes and placement of a window's frame members, glass and sill in its wall's frame.
export function windowParts(wall, window, opening, thickness) {
  const ft = Math.max(0.01, window.frameThickness ?? 0.05);
  const fd = Math.min(thickness, Math.max(0.01, window.frameDepth ?? 0.07));
  const w = opening.u1 - opening.u0;
  const hgt = opening.v1 - opening.v0;
  const cu = (opening.u0 + opening.u1) / 2;
  const cv = (opening.v0 + opening.v1) / 2;
  const members = [
    { size: [w, ft, fd], at: [cu, opening.v1 - ft / 2, 0] },
    { size: [w, ft, fd], at: [cu, opening.v0 + ft / 2, 0] },
    { size: [ft, hgt - 2 * ft, fd], at: [opening.u0 + ft / 2, cv, 0] },
    { size: [ft, hgt - 2 * ft, fd], at: [opening.u1 - ft / 2, cv, 0] },
  ];
  // Mullions and transoms at the ratios' running sums.
  const inner = { u0: opening.u0 + ft, u1: opening.u1 - ft, v0: opening.v0 + ft, v1: opening.v1 - ft };
  const splits = (ratios) => {
    const list = (Array.isArray(ratios) ? ratios : [1]).filter((r) => r > 0);
    const sum = list.reduce((a, b) => a + b, 0) || 1;
    let run = 0;
    return list.slice(0, -1).map((r) => { run += r; return run / sum; });
  };
  const cd = window.columnDividerThickness ?? 0.03;
  const rd = window.rowDividerThickness ?? 0.03;
  for (const f of splits(window.columnRatios)) members.push({ size: [cd, inner.v1 - inner.v0, fd * 0.8], at: [inner.u0 + f * (inner.u1 - inner.u0), cv, 0] });
  for (const f of splits(window.rowRatios)) members.push({ size: [inner.u1 - inner.u0, rd, fd * 0.8], at: [cu, inner.v0 + f * (inner.v1 - inner.v0), 0] });
  // The sill sticks out of the back (outer) face unless the window says it faces front.
  const out = window.side === 'front' ? 1 : -1;
  if (window.sill !== false && opening.v0 > 0) {
    const sd = window.sillDepth ?? 0.08;
    const st = window.sillThickness ?? 0.03;
    members.push({ size: [w + 2 * ft, st, thickness / 2 + sd], at: [cu, opening.v0 - st / 2, out * (thickness / 2 + sd) / 2] });
  }
  const glass = { size: [Math.max(0.001, inner.u1 - inner.u0), Math.max(0.001, inner.v1 - inner.v0), 0.01], at: [cu, cv, 0] };
  return { members: members.filter((m) => m.size.every((s) => s > 1e-6)), glass };
}

/** Window frames (one geometry) and their glass panes (another, for the glazing material). */
export function mergedWindows(parts) {
  const frames = createSink();
  const glass = createSink();
  const ranges = [];
  for (const part of parts) {
    for (const node of part.hosted) {
      if (node.type !== 'window' || node.openingKind === 'opening') continue;
      const opening = part.openings.find((o) => o.id === node.id);
      if (!opening) continue;
      const first = frames.triangles;
      const { members, glass: pane } = windowParts(part.wall, node, opening, part.thickness);
      const centre = (opening.u0 + opening.u1) / 2;
      const frame = openingFrame(part.wall, centre);
      const place = (at) => frame.clone().multiply(new THREE.Matrix4().makeTranslation(at[0] - centre, at[1], at[2]));
      for (const m of members) frames.addBox(m.size, place(m.at), WINDOW_FRAME_COLOUR);
      // An operable window's pane is its sash, drawn on its own where it moves.
      if (!isOperableWindow(node)) glass.addBox(pane.size, place(pane.at), '#ffffff');
      ranges.push({ nodeId: node.id, nodeType: 'window', first, count: frames.triangles - first });
    }
  }
  const framesGeometry = frames.geometry();
  return { frames: framesGeometry ? { geometry: framesGeometry, ranges } : null, glass: glass.geometry() };
}

/** Boxes ({size, at, part}) as one coloured geometry, each part in its elevator colour. */
export function mergedBoxes(boxes, colours = ELEVATOR_COLOURS) {
  const sink = createSink();
  for (const b of boxes) sink.addBox(b.size, new THREE.Matrix4().makeTranslation(b.at[0], b.at[1], b.at[2]), colours[b.part] ?? '#cccccc');
  return sink.geometry();
}

function coloured(geometry, hex) {
  const g = geometry.index ? geometry.toNonIndexed() : geometry;
  const count = g.getAttribute('position').count;
  const colours = new Float32Array(count * 3);
  const c = new THREE.Color(hex);
  for (let v = 0; v < count; v += 1) colours.set([c.r, c.g, c.b], v * 3);
  g.setAttribute('color', new THREE.BufferAttribute(colours, 3));
  g.deleteAttribute('uv');
  return g;
}

/** One floor or ceiling plate where its level draws it (indexed, with the shape's coordinates). */
export function plateSurfaceGeometry(n, kind, heightOf) {
  const g = kind === 'ceiling' ? ceilingGeometry(n.polygon, n.holes) : plateGeometry(n.polygon, SLAB_THICKNESS, n.holes);
  g.translate(0, kind === 'ceiling' ? heightOf(n) : (n.elevation ?? 0.05) - SLAB_THICKNESS, 0);
  return g;
}

/**
 * Floor or ceiling plates as one geometry: {geometry, triangles} with, per triangle, its node and
 * surface; each plate in its own colour when `colourOf` gives one.
 */
export function mergedPlates(nodes, kind, { colour, colourOf, heightOf }) {
  const triangles = [];
  const plates = nodes.map((n) => {
    const c = coloured(plateSurfaceGeometry(n, kind, heightOf), colourOf?.(n) ?? colour);
    const hit = { nodeId: n.id, role: 'surface' };
    for (let t = 0; t < c.getAttribute('position').count / 3; t += 1) triangles.push(hit);
    return c;
  });
  if (!plates.length) return null;
  const soup = mergeGeometries(plates, false);
  for (const p of plates) p.dispose();
  const geometry = withSharedCorners(soup);
  soup.dispose();
  return { geometry, triangles };
}

/** Roofs: one geometry and, per triangle, its roof segment and surface ("top", "edge", "wall"). */
export function mergedRoofs(roofs, colourOf) {
  const sink = createSink();
  const triangles = [];
  const ranges = [];
  for (const { roof, segments } of roofs) {
    for (const segment of segments) {
      const first = sink.triangles;
      const solid = buildRoofSegmentSolid(roof, segment);
      sink.addSolid(solid, (role) => colourOf(segment, role));
      for (const role of solid.roles) triangles.push({ nodeId: segment.id, role });
      if (sink.triangles > first) ranges.push({ nodeId: segment.id, nodeType: 'roof-segment', first, count: sink.triangles - first });
    }
  }
  const geometry = sink.geometry();
  return geometry ? { geometry, triangles, ranges } : null;
}
