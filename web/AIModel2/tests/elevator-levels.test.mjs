// A lift core follows the level layout as walls do: each storey's piece of its shaft moves with
// its level (exploded, manual) and shows only with it (solo); stacked keeps it whole in place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clipBoxesY, elevatorLevelParts, elevatorStops } from '../src/geometry/elevator-core.js';
import { EXPLODED_GAP, levelElevations, levelLayout } from '../src/geometry/level-layout.js';
import { shaftBoxes } from '../src/walk/elevators.js';

// A building of three 3 m storeys with a lift core standing on the ground.
function building() {
  const nodes = { bld_1: { id: 'bld_1', type: 'building', children: ['L0', 'L1', 'L2', 'lift'] } };
  ['L0', 'L1', 'L2'].forEach((id, i) => { nodes[id] = { id, type: 'level', parentId: 'bld_1', level: i, height: 3, children: [] }; });
  nodes.lift = { id: 'lift', type: 'elevator', parentId: 'bld_1', position: [5, 0, 0], children: [] };
  return nodes;
}

const volume = (boxes) => boxes.reduce((s, b) => s + b.size[0] * b.size[1] * b.size[2], 0);

test('the shaft in storeys, placed by the level mode', () => {
  const nodes = building();
  const elevations = levelElevations(nodes);
  const { stops, height } = elevatorStops(nodes, nodes.lift, elevations);
  assert.deepEqual(stops.map((s) => [s.levelId, s.y]), [['L0', 0], ['L1', 3], ['L2', 6]]);
  assert.equal(height, 9);
  const cases = [
    ['stacked', { mode: 'stacked' }, [[0, 3, 0, true], [3, 6, 0, true], [6, 9, 0, true]]],
    ['exploded', { mode: 'exploded' }, [[0, 3, 0, true], [3, 6, EXPLODED_GAP, true], [6, 9, 2 * EXPLODED_GAP, true]]],
    ['solo', { mode: 'solo', levelId: 'L1' }, [[0, 3, 0, false], [3, 6, 0, true], [6, 9, 0, false]]],
    ['manual', { mode: 'manual', manual: { L2: 10 } }, [[0, 3, 0, true], [3, 6, 0, true], [6, 9, 4, true]]],
  ];
  for (const [name, mode, want] of cases) {
    const parts = elevatorLevelParts(stops, height, levelLayout(nodes, mode, elevations));
    assert.deepEqual(parts.map((p) => [p.from, p.to, p.dy, p.visible]), want, name);
    assert.deepEqual(parts.map((p) => p.levelId), ['L0', 'L1', 'L2'], name);
  }
  // A stop of no level (a lift outside any building's storeys) stays where it is.
  assert.deepEqual(elevatorLevelParts([{ levelId: null, y: 0 }], 2.5, new Map()), [{ levelId: null, stop: 0, from: 0, to: 2.5, dy: 0, visible: true }]);
});

test('the storeys\' pieces of the shaft add up to the whole shaft', () => {
  const nodes = building();
  const { stops, height } = elevatorStops(nodes, nodes.lift, levelElevations(nodes));
  const boxes = shaftBoxes(nodes.lift, { stops, height });
  const parts = elevatorLevelParts(stops, height, new Map());
  const pieces = parts.map((p) => clipBoxesY(boxes, p.from, p.to));
  assert.ok(Math.abs(pieces.reduce((s, b) => s + volume(b), 0) - volume(boxes)) < 1e-9);
  parts.forEach((p, i) => {
    for (const b of pieces[i]) {
      assert.ok(b.at[1] - b.size[1] / 2 >= p.from - 1e-9 && b.at[1] + b.size[1] / 2 <= p.to + 1e-9, `storey ${i}`);
    }
  });
  assert.deepEqual(clipBoxesY([{ size: [1, 2, 1], at: [0, 1, 0] }], 5, 6), [], 'a box outside the storey goes');
});
