// Which level and zone the walker is in, for the walk overlay: the level whose storey (with half
// a metre to spare below and above) holds the eye and whose slab, zone or wall outline holds the
// plan point, and the zone of that level around the point.
import { pointInPolygon } from '../geometry/polygons.js';

const SPARE = 0.5;

const box = (points) => {
  if (!points.length) return null;
  const xs = points.map((p) => p[0]);
  const zs = points.map((p) => p[1]);
  return [[Math.min(...xs), Math.min(...zs)], [Math.max(...xs), Math.min(...zs)], [Math.max(...xs), Math.max(...zs)], [Math.min(...xs), Math.max(...zs)]];
};

const childrenOf = (nodes, level, type) => (level.children ?? []).map((id) => nodes[id]).filter((n) => n?.type === type);
const inside = (point, polygon) => Array.isArray(polygon) && polygon.length >= 3 && pointInPolygon(point, polygon);

export const levelLabel = (level) => level.name || `Level ${level.level ?? 0}`;

/** {level, zone} nodes (each none when not found) for an eye at [x, y, z]. */
export function walkPlace(nodes, elevations, eye) {
  const point = [eye[0], eye[2]];
  const candidates = [...elevations]
    .filter(([, e]) => eye[1] >= e.base - SPARE && eye[1] <= e.base + e.height + SPARE)
    .map(([id]) => nodes[id])
    .filter(Boolean)
    // The storey whose floor is nearest under the eye wins where two overlap.
    .sort((a, b) => Math.abs(eye[1] - elevations.get(a.id).base) - Math.abs(eye[1] - elevations.get(b.id).base));
  for (const level of candidates) {
    const zones = childrenOf(nodes, level, 'zone');
    const zone = zones.find((z) => inside(point, z.polygon)) ?? null;
    const onSlab = childrenOf(nodes, level, 'slab').some((s) => inside(point, s.polygon));
    const outline = box(childrenOf(nodes, level, 'wall').flatMap((w) => [w.start, w.end].filter(Array.isArray)));
    if (zone || onSlab || (outline && inside(point, outline))) return { level, zone };
  }
  return { level: null, zone: null };
}

/** The overlay's line for a place, or none. */
export function placeText({ level, zone }) {
  if (!level) return null;
  return zone?.name ? `${levelLabel(level)} · ${zone.name}` : levelLabel(level);
}
