// Where each level of a building stands in the 3D view. A level's true base is its own
// `baseElevation` when it sets one; a level that leaves it at 0 sits on the top of the level below
// (or, under ground, hangs below the level above), so storeys added one by one stack up.
import { DEFAULT_WALL_HEIGHT } from './walls.js';

export const LEVEL_MODES = Object.freeze(['stacked', 'exploded', 'solo', 'manual']);
// Extra space opened between neighbouring storeys in the exploded view.
export const EXPLODED_GAP = 3;

const byLevel = (a, b) => (a.level ?? 0) - (b.level ?? 0) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/** Height of a level: its own, else its tallest wall, else the default wall height. */
export function levelHeight(nodes, level) {
  if (level.height > 0) return level.height;
  const walls = (level.children ?? []).map((id) => nodes[id]).filter((n) => n?.type === 'wall');
  const tallest = Math.max(0, ...walls.map((w) => w.height ?? DEFAULT_WALL_HEIGHT));
  return tallest > 0 ? tallest : DEFAULT_WALL_HEIGHT;
}

/** Every level's true base and height: Map level id → {base, height, buildingId, rank}. */
export function levelElevations(nodes) {
  const groups = new Map();
  for (const n of Object.values(nodes)) {
    if (n?.type !== 'level') continue;
    const key = n.parentId ?? '';
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(n);
  }
  const out = new Map();
  for (const [buildingId, levels] of groups) {
    levels.sort(byLevel);
    const heights = levels.map((l) => levelHeight(nodes, l));
    const bases = new Array(levels.length);
    const ground = levels.findIndex((l) => (l.level ?? 0) >= 0);
    const first = ground < 0 ? levels.length : ground;
    const own = (i) => (Number.isFinite(levels[i].baseElevation) && levels[i].baseElevation !== 0 ? levels[i].baseElevation : null);
    for (let i = first; i < levels.length; i += 1) bases[i] = own(i) ?? (i === first ? 0 : bases[i - 1] + heights[i - 1]);
    for (let i = first - 1; i >= 0; i -= 1) bases[i] = own(i) ?? (i === levels.length - 1 ? -heights[i] : bases[i + 1] - heights[i]);
    levels.forEach((l, i) => out.set(l.id, { base: bases[i], height: heights[i], buildingId, rank: i }));
  }
  return out;
}

/**
 * Placement of every level for a level mode: Map level id → {y, visible, base}. "stacked" puts
 * levels at their true bases, "exploded" opens a gap above each storey, "solo" shows only the
 * chosen level (else the lowest at or above ground), "manual" uses the offsets given per level.
 */
export function levelLayout(nodes, { mode = 'stacked', levelId = null, manual = {} } = {}, elevations = levelElevations(nodes)) {
  let solo = null;
  if (mode === 'solo') {
    solo = elevations.has(levelId) ? levelId : null;
    if (!solo) {
      const candidates = [...elevations].sort((a, b) => a[1].base - b[1].base);
      solo = (candidates.find(([, e]) => e.base >= 0) ?? candidates[0])?.[0] ?? null;
    }
  }
  const out = new Map();
  for (const [id, e] of elevations) {
    let y = e.base;
    if (mode === 'exploded') y = e.base + e.rank * EXPLODED_GAP;
    else if (mode === 'manual' && Number.isFinite(manual?.[id])) y = manual[id];
    out.set(id, { y, visible: mode !== 'solo' || id === solo, base: e.base });
  }
  return out;
}

/** The level that holds a node (walking up its parents), or none. */
export function levelOf(nodes, node) {
  for (let n = node, guard = 0; n && guard < 64; n = nodes[n.parentId], guard += 1) {
    if (n.type === 'level') return n;
  }
  return null;
}
