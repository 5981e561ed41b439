// The scene's static solids merged into one geometry per kind, coloured per face, so a building
// of hundreds of walls is a handful of draw calls. Each wall triangle remembers its wall and face
// (for painting and picking).
import * as THREE from 'three';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';
import { ceilingGeometry, plateGeometry, wallFrame } from './scene-meshes.js';

// Box faces in three.js order: +x, −x, +y, −y, +z, −z.
export const BOX_FACE_ROLES = ['endCap', 'startCap', 'topSurface', 'bottomSurface', 'front', 'back'];
const SLAB_THICKNESS = 0.05;

function coloured(geometry, colourOfVertex) {
  const g = geometry.index ? geometry.toNonIndexed() : geometry;
  const count = g.getAttribute('position').count;
  const colours = new Float32Array(count * 3);
  const c = new THREE.Color();
  for (let v = 0; v < count; v += 1) {
    c.set(colourOfVertex(v));
    colours.set([c.r, c.g, c.b], v * 3);
  }
  g.setAttribute('color', new THREE.BufferAttribute(colours, 3));
  g.deleteAttribute('uv');
  return g;
}

/** Walls: one geometry and, per triangle, its wall id and face. */
export function mergedWalls(parts, colourOf) {
  const pieces = [];
  const triangles = [];
  const ranges = [];
  for (const part of parts) {
    const first = triangles.length;
    const frame = wallFrame(part.wall);
    const faceColours = BOX_FACE_ROLES.map((role) => colourOf(part.wall, role));
    for (const p of part.pieces) {
      const box = new THREE.BoxGeometry(p.u1 - p.u0, p.v1 - p.v0, part.thickness);
      box.applyMatrix4(new THREE.Matrix4().multiplyMatrices(frame, new THREE.Matrix4().makeTranslation((p.u0 + p.u1) / 2, (p.v0 + p.v1) / 2, 0)));
      // Non-indexed box: 6 faces of 6 vertices each, in face order.
      pieces.push(coloured(box, (v) => faceColours[Math.floor(v / 6)]));
      for (let t = 0; t < 12; t += 1) triangles.push({ wallId: part.wall.id, face: BOX_FACE_ROLES[Math.floor(t / 2)] });
    }
    if (triangles.length > first) ranges.push({ nodeId: part.wall.id, nodeType: 'wall', first, count: triangles.length - first });
  }
  return pieces.length ? { geometry: mergeGeometries(pieces, false), triangles, ranges } : null;
}

export function mergedPlates(nodes, kind, { colour, heightOf }) {
  const plates = nodes.map((n) => {
    const g = kind === 'ceiling' ? ceilingGeometry(n.polygon) : plateGeometry(n.polygon, SLAB_THICKNESS);
    g.translate(0, kind === 'ceiling' ? heightOf(n) : (n.elevation ?? 0.05) - SLAB_THICKNESS, 0);
    const out = coloured(g, () => colour);
    out.deleteAttribute('uv');
    return out;
  });
  return plates.length ? mergeGeometries(plates, false) : null;
}
