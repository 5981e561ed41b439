// A grid of square rooms on one level, each grid segment its own wall.
const ROWS = 31;
const COLS = 32;
const CELL = 3;

export function gridBuilding(rows = ROWS, cols = COLS, cell = CELL) {
  const walls = [];
  const add = (start, end) => walls.push({ id: `wall_${String(walls.length).padStart(16, '0')}`, type: 'wall', start, end, thickness: 0.2 });
  for (let r = 0; r <= rows; r += 1) for (let c = 0; c < cols; c += 1) add([c * cell, r * cell], [(c + 1) * cell, r * cell]);
  for (let c = 0; c <= cols; c += 1) for (let r = 0; r < rows; r += 1) add([c * cell, r * cell], [c * cell, (r + 1) * cell]);
  return walls;
}
