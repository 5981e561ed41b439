// The 2D drawings of a level: what each drawing type shows, as plain shapes in plan metres
// (x right, z down the sheet), and the sheet's view box.
import { pointInPolygon, signedArea } from '../../geometry/polygons.js';
import { formatArea, formatLength } from '../scene/length-format.js';

export const DRAWING_TYPES = ['floor', 'foundation', 'ceiling', 'roof', 'site'];
export const VIEW_MODES = ['3d', '2d', 'split'];
const MARGIN = 1;

export function nextViewMode(mode) {
  return VIEW_MODES[(VIEW_MODES.indexOf(mode) + 1) % VIEW_MODES.length];
}

function wallOutline(wall) {
  const [x0, z0] = wall.start;
  const [x1, z1] = wall.end;
  const L = Math.hypot(x1 - x0, z1 - z0);
  if (!(L > 0)) return null;
  const t = (wall.thickness ?? 0.1) / 2;
  // Ends run on by half the thickness so corners close.
  const d = [((x1 - x0) / L) * t, ((z1 - z0) / L) * t];
  const n = [-d[1], d[0]];
  const a = [x0 - d[0], z0 - d[1]];
  const b = [x1 + d[0], z1 + d[1]];
  return [[a[0] + n[0], a[1] + n[1]], [b[0] + n[0], b[1] + n[1]], [b[0] - n[0], b[1] - n[1]], [a[0] - n[0], a[1] - n[1]]];
}

// A door or window as the stretch of its wall it takes.
function openingOutline(wall, node) {
  const [x0, z0] = wall.start;
  const [x1, z1] = wall.end;
  const L = Math.hypot(x1 - x0, z1 - z0);
  const along = node.position?.[0];
  if (!(L > 0) || !Number.isFinite(along)) return null;
  const w = node.width ?? 0.9;
  const d = [(x1 - x0) / L, (z1 - z0) / L];
  const t = (wall.thickness ?? 0.1) / 2 + 0.01;
  const n = [-d[1] * t, d[0] * t];
  const a = Math.max(0, along - w / 2);
  const b = Math.min(L, along + w / 2);
  const p = (s, k) => [x0 + d[0] * s + n[0] * k, z0 + d[1] * s + n[1] * k];
  return [p(a, 1), p(b, 1), p(b, -1), p(a, -1)];
}

/** An item's footprint on the plan: its box's width and depth, scaled and turned about its place. */
export function itemFootprint(item) {
  const [w, , d] = item.asset?.dimensions ?? [];
  const [x, , z] = item.position ?? [];
  if (!(w > 0 && d > 0) || !Number.isFinite(x) || !Number.isFinite(z)) return null;
  const [sx = 1, , sz = 1] = item.scale ?? [];
  const a = item.rotation?.[1] ?? 0;
  const c = Math.cos(a);
  const s = Math.sin(a);
  const hw = (w * Math.abs(sx)) / 2;
  const hd = (d * Math.abs(sz)) / 2;
  // A turn about y takes (u, v) to (u cos a + v sin a, −u sin a + v cos a).
  return [[-hw, -hd], [hw, -hd], [hw, hd], [-hw, hd]].map(([u, v]) => [x + u * c + v * s, z - u * s + v * c]);
}

const centroid = (poly) => poly.reduce((c, p) => [c[0] + p[0] / poly.length, c[1] + p[1] / poly.length], [0, 0]);

// A plate's openings (stair and shaft holes among them) as drawable rings.
const holesOf = (plate) => (plate.holes ?? []).filter((h) => Array.isArray(h) && h.length >= 3);
const withHoles = (shape, holes) => (holes.length ? { ...shape, holes } : shape);

/**
 * The shapes of one drawing type on a level: {kind, points, holes?, label?}. Kinds: "wall",
 * "opening", "room", "item", "slab", "ceiling", "roof", "site", "footing". `holes` are rings cut out of
 * the shape: a plate's openings, and on the floor plan the level's floor openings in a room.
 */
export function planShapes(nodes, levelId, type = 'floor', spaces = {}, units = {}) {
  const all = Object.values(nodes ?? {}).filter(Boolean);
  const onLevel = (n) => n.parentId === levelId;
  const walls = all.filter((n) => n.type === 'wall' && onLevel(n) && Array.isArray(n.start) && Array.isArray(n.end));
  const shapes = [];
  const wallShapes = (kind) => {
    for (const w of walls) {
      const points = wallOutline(w);
      if (points) shapes.push({ kind, id: w.id, points });
    }
  };
  if (type === 'site') {
    const site = all.find((n) => n.type === 'site');
    if (site?.polygon?.length >= 3) shapes.push({ kind: 'site', id: site.id, points: site.polygon });
    wallShapes('wall');
    return shapes;
  }
  if (type === 'roof') {
    for (const r of all.filter((n) => (n.type === 'roof' || n.type === 'roof-segment') && n.polygon?.length >= 3)) shapes.push({ kind: 'roof', id: r.id, points: r.polygon });
    wallShapes('outline');
    return shapes;
  }
  if (type === 'ceiling') {
    for (const c of all.filter((n) => n.type === 'ceiling' && onLevel(n) && n.polygon?.length >= 3)) {
      shapes.push(withHoles({ kind: 'ceiling', id: c.id, points: c.polygon, label: formatLength(c.height ?? nodes[levelId]?.height ?? 2.5, units) }, holesOf(c)));
    }
    wallShapes('outline');
    return shapes;
  }
  if (type === 'foundation') {
    for (const s of all.filter((n) => n.type === 'slab' && onLevel(n) && n.polygon?.length >= 3)) shapes.push(withHoles({ kind: 'slab', id: s.id, points: s.polygon }, holesOf(s)));
    // Strip footings: each wall widened to three times its thickness.
    for (const w of walls) {
      const points = wallOutline({ ...w, thickness: (w.thickness ?? 0.1) * 3 });
      if (points) shapes.push({ kind: 'footing', id: w.id, points });
    }
    wallShapes('wall');
    return shapes;
  }
  // Stair and shaft openings in the level's floors show through the rooms they lie in.
  const floorHoles = all.filter((n) => n.type === 'slab' && onLevel(n)).flatMap(holesOf);
  for (const space of Object.values(spaces ?? {})) {
    if (space.levelId !== levelId || !(space.polygon?.length >= 3)) continue;
    const holes = floorHoles.filter((h) => pointInPolygon(centroid(h), space.polygon));
    shapes.push(withHoles({ kind: 'room', id: space.id, points: space.polygon, label: formatArea(Math.abs(signedArea(space.polygon)), units), at: centroid(space.polygon) }, holes));
  }
  // Furniture and fittings as their footprints, under the walls.
  const ceilingsHere = new Set(all.filter((n) => n.type === 'ceiling' && onLevel(n)).map((n) => n.id));
  for (const item of all) {
    if (item.type !== 'item' || !(onLevel(item) || ceilingsHere.has(item.parentId))) continue;
    const points = itemFootprint(item);
    if (points) shapes.push({ kind: 'item', id: item.id, points });
  }
  wallShapes('wall');
  const byId = new Map(walls.map((w) => [w.id, w]));
  for (const n of all) {
    if (n.type !== 'door' && n.type !== 'window') continue;
    const wall = byId.get(n.wallId ?? n.parentId);
    const points = wall && openingOutline(wall, n);
    if (points) shapes.push({ kind: 'opening', id: n.id, points, opening: n.type });
  }
  return shapes;
}

/** The view box around the shapes with a metre of margin; a default square when empty. */
export function planViewBox(shapes) {
  const pts = shapes.flatMap((s) => s.points);
  if (!pts.length) return { x: -10, y: -10, w: 20, h: 20 };
  const xs = pts.map((p) => p[0]);
  const zs = pts.map((p) => p[1]);
  const x = Math.min(...xs) - MARGIN;
  const y = Math.min(...zs) - MARGIN;
  return { x, y, w: Math.max(...xs) + MARGIN - x, h: Math.max(...zs) + MARGIN - y };
}
