// The render benches' scene: 500 walls of a grid of 3 m rooms on one level, centred on the
// origin, and a few furnishing items (three of them lit lamps) in the rooms of the middle row.
// Run directly, it prints the scene as the editor stores it: node bench-scene.mjs [items] [walls]
import { pathToFileURL } from 'node:url';
import { gridBuilding } from './grid-building.mjs';
import { CATALOG_ITEMS } from '../src/items/library.js';

export const BENCH_ITEMS = ['floor-lamp', 'sofa', 'ceiling-lamp', 'dining-table', 'double-bed', 'recessed-light', 'bookshelf', 'fridge', 'toilet', 'office-chair', 'piano', 'closet'];
export const STORAGE_KEY = 'mostrel-editor-scene';

export function benchScene({ walls: wallCount = 500, items = 12 } = {}) {
  const walls = gridBuilding(12, 20).slice(0, wallCount);
  const site = { object: 'node', id: 'site_0000000000000001', type: 'site', parentId: null, children: ['building_000000000000001'] };
  const building = { object: 'node', id: 'building_000000000000001', type: 'building', parentId: site.id, children: ['level_0000000000000001'] };
  const level = { object: 'node', id: 'level_0000000000000001', type: 'level', parentId: building.id, children: [], level: 0, height: 2.8 };
  const nodes = { [site.id]: site, [building.id]: building, [level.id]: level };
  // Centred on the origin, where the view looks.
  for (const w of walls) {
    const node = { ...w, object: 'node', parentId: level.id, children: [], start: [w.start[0] - 30, w.start[1] - 18], end: [w.end[0] - 30, w.end[1] - 18], height: 2.8 };
    nodes[node.id] = node;
    level.children.push(node.id);
  }
  // One item in the middle of each of the first rooms of the middle row.
  for (let i = 0; i < items; i += 1) {
    const asset = structuredClone(CATALOG_ITEMS.find((e) => e.id === BENCH_ITEMS[i % BENCH_ITEMS.length]));
    const id = `item_${String(i).padStart(16, '0')}`;
    const y = asset.attachTo === 'ceiling' ? 2.8 - asset.dimensions[1] : 0;
    nodes[id] = { object: 'node', id, type: 'item', parentId: level.id, children: [], position: [-28.5 + 3 * (i % 20), y, -1.5 + 3 * Math.floor(i / 20)], rotation: [0, 0, 0], scale: [1, 1, 1], asset };
    level.children.push(id);
  }
  return { nodes, rootNodeIds: [site.id] };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  process.stdout.write(JSON.stringify(benchScene({ items: Number(process.argv[2] ?? 12), walls: Number(process.argv[3] ?? 500) })));
}
