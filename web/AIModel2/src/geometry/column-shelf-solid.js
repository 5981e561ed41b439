// Columns and shelves as solids in their level's frame. A column is a round or square shaft on a
// square base under a capital; a shelf is its boards (shelves, sides, dividers, back) inside its
// width, depth and height. Each is one surface, "default".
import { createSolidBuilder, clamp, EMPTY_SOLID, finiteOr } from './solid-builder.js';

export const PART_ROLE = 'default';
export const COLUMN_DEFAULTS = Object.freeze({ height: 2.5, radius: 0.22 });

const turnOf = (node) => finiteOr(typeof node?.rotation === 'number' ? node.rotation : node?.rotation?.[1], 0);
const originOf = (node) => {
  const p = node?.position ?? [0, 0, 0];
  return [finiteOr(p[0], 0), finiteOr(p[1], 0), finiteOr(p[2], 0)];
};

/**
 * The column's pieces in its own frame: [{kind: "base" | "shaft" | "capital", shape, radius, y0,
 * y1}]. `crossSection` "square" makes a square shaft; base and capital are square slabs wider
 * than the shaft, each a twelfth of the height at most.
 */
export function columnPieces(column) {
  const height = clamp(column?.height, 0.05, 100, COLUMN_DEFAULTS.height);
  const radius = clamp(column?.radius, 0.01, 10, COLUMN_DEFAULTS.radius);
  const shape = column?.crossSection === 'square' || column?.shape === 'square' ? 'square' : 'round';
  const band = Math.min(height / 12, radius * 0.8);
  return [
    { kind: 'base', shape: 'square', radius: radius * 1.3, y0: 0, y1: band },
    { kind: 'shaft', shape, radius, y0: band, y1: height - band },
    { kind: 'capital', shape: 'square', radius: radius * 1.3, y0: height - band, y1: height },
  ];
}

export function buildColumnSolid(column) {
  if (!column) return EMPTY_SOLID;
  const b = createSolidBuilder();
  for (const p of columnPieces(column)) {
    if (p.shape === 'round') b.prism(PART_ROLE, [0, 0], p.radius, p.y0, p.y1, 20);
    else b.box(PART_ROLE, [-p.radius, p.y0, -p.radius], [p.radius, p.y1, p.radius]);
  }
  return b.solid(turnOf(column), originOf(column));
}

/**
 * The shelf's boards in its own frame (x across its width, y up, z out from its back):
 * [{kind: "shelf" | "side" | "divider" | "back", min, max}]. Shelves: one at the top of each
 * row, and one at the foot with `withBottom`; dividers split the inside into `columns`.
 */
export function shelfBoards(shelf) {
  const w = clamp(shelf?.width, 0.3, 3, 1.2);
  const d = clamp(shelf?.depth, 0.1, 1, 0.3);
  const h = clamp(shelf?.height, 0.05, 2.5, 0.9);
  const t = Math.min(clamp(shelf?.thickness, 0.01, 0.1, 0.04), h / 2, w / 4);
  const rows = Math.round(clamp(shelf?.rows, 1, 8, 1));
  const columns = Math.round(clamp(shelf?.columns, 1, 6, 1));
  const sides = shelf?.withSides !== false;
  const back = shelf?.withBack === true;
  const x0 = sides ? -w / 2 + t : -w / 2;
  const x1 = sides ? w / 2 - t : w / 2;
  const z0 = back ? -d / 2 + t : -d / 2;
  const boards = [];
  const pitch = (h - t) / rows;
  for (let k = shelf?.withBottom ? 0 : 1; k <= rows; k += 1) boards.push({ kind: 'shelf', min: [x0, k * pitch, z0], max: [x1, k * pitch + t, d / 2] });
  if (sides) for (const x of [-w / 2, w / 2 - t]) boards.push({ kind: 'side', min: [x, 0, -d / 2], max: [x + t, h, d / 2] });
  const inner = x1 - x0;
  for (let c = 1; c < columns; c += 1) {
    const x = x0 + (inner * c) / columns - t / 2;
    boards.push({ kind: 'divider', min: [x, 0, z0], max: [x + t, h, d / 2] });
  }
  if (back) boards.push({ kind: 'back', min: [-w / 2, 0, -d / 2], max: [w / 2, h, -d / 2 + t] });
  return boards;
}

export function buildShelfSolid(shelf) {
  if (!shelf) return EMPTY_SOLID;
  const b = createSolidBuilder();
  for (const board of shelfBoards(shelf)) b.box(PART_ROLE, board.min, board.max);
  return b.solid(turnOf(shelf), originOf(shelf));
}
