import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  calculateLevelMiters, getWallPlanFootprint, getWallArcData, isCurvedWall, getWallCurveLength, pointToKey,
  getAdjacentWallIds, getWallCurveFrameAt,
} from '../src/geometry/walls.js';

const wall = (id, start, end, extra = {}) => ({ id, type: 'wall', start, end, thickness: 0.2, ...extra });
const near = (a, b, eps = 1e-9) => a.length === b.length && a.every((p, i) => Math.abs(p[0] - b[i][0]) < eps && Math.abs(p[1] - b[i][1]) < eps);

test('point keys meet within the same millimetre cell', () => {
  assert.equal(pointToKey([1.0004, -2.0004]), pointToKey([1, -2]));
  assert.notEqual(pointToKey([1.0006, 0]), pointToKey([1, 0]));
});

test('mitres at right-angle and T junctions', () => {
  const cases = [
    {
      name: 'right angle: one shared outer and one shared inner corner',
      walls: [wall('wall_a', [0, 0], [4, 0]), wall('wall_b', [0, 0], [0, 3])],
      check(miters, walls) {
        const corners = miters.junctionData.get(pointToKey([0, 0]));
        assert.deepEqual(corners.get('wall_a'), { left: [0.1, 0.1], right: [-0.1, -0.1] });
        assert.deepEqual(corners.get('wall_b'), { left: [-0.1, -0.1], right: [0.1, 0.1] });
        assert.ok(near(getWallPlanFootprint(walls[0], miters), [[-0.1, -0.1], [4, -0.1], [4, 0.1], [0.1, 0.1], [0, 0]]));
      },
    },
    {
      name: 'T: the through wall is passthrough and stays a rectangle; the stem meets its face',
      walls: [wall('wall_t', [-2, 0], [2, 0]), wall('wall_s', [0, 0], [0, 3])],
      check(miters, walls) {
        const junction = miters.junctions.find((j) => j.key === pointToKey([0, 0]));
        assert.deepEqual(junction.connections.map((c) => [c.wall.id, c.endType]), [['wall_s', 'start'], ['wall_t', 'passthrough']]);
        assert.ok(near(getWallPlanFootprint(walls[0], miters), [[-2, -0.1], [2, -0.1], [2, 0.1], [-2, 0.1]]));
        const stem = miters.junctionData.get(pointToKey([0, 0])).get('wall_s');
        assert.ok(near([stem.left, stem.right], [[-0.1, 0.1], [0.1, 0.1]]));
      },
    },
    {
      name: 'a far mitre corner is not used: the sharp wall keeps its square corner',
      walls: [wall('wall_a', [0, 0], [4, 0]), wall('wall_b', [0, 0], [4, 0.05])],
      check(miters, walls) {
        const corners = miters.junctionData.get(pointToKey([0, 0]));
        assert.equal(corners.get('wall_a')?.left, undefined);
        const fp = getWallPlanFootprint(walls[0], miters);
        assert.ok(near([fp[fp.length - 2]], [[0, 0.1]]), 'start-left falls back to the square corner');
      },
    },
  ];
  for (const c of cases) c.check(calculateLevelMiters(c.walls), c.walls);
});

test('bends: small offsets are straight, large ones are clamped to a half circle', () => {
  const table = [
    [0.004, 1, false, 1],
    [0.03, 10, false, 10],
    [0.5, 1, true, Math.PI / 2],
    [5, 1, true, Math.PI / 2],
    [-0.5, 1, true, Math.PI / 2],
  ];
  for (const [offset, length, curved, arcLength] of table) {
    const w = wall('wall_c', [0, 0], [length, 0], { curveOffset: offset });
    assert.equal(isCurvedWall(w), curved, `offset ${offset}`);
    assert.ok(Math.abs(getWallCurveLength(w) - arcLength) < 0.01, `length for ${offset}`);
  }
  const arc = getWallArcData(wall('wall_c', [0, 0], [2, 0], { curveOffset: 5 }));
  assert.ok(Math.abs(arc.radius - 1) < 1e-12);
  assert.ok(Math.abs(arc.delta - Math.PI) < 1e-12, 'counter-clockwise for a positive offset');
  const mid = getWallCurveFrameAt(wall('wall_c', [0, 0], [2, 0], { curveOffset: 0.5 }), 0.5).point;
  // The centre lies on the left normal, so a positive offset bows the wall to the right of its travel.
  assert.ok(Math.abs(mid[0] - 1) < 1e-9 && Math.abs(mid[1] + 0.5) < 1e-9, 'the sweep runs counter-clockwise about that centre');
  assert.equal(getWallPlanFootprint(wall('wall_c', [0, 0], [2, 0], { curveOffset: 0.5 })).length, 50);
  assert.deepEqual(getWallPlanFootprint(wall('wall_z', [1, 1], [1, 1])), []);
});

test('adjacent walls share an end or touch the interior', () => {
  const walls = [wall('wall_a', [0, 0], [4, 0]), wall('wall_b', [4, 0], [4, 3]), wall('wall_c', [2, 0], [2, -3]), wall('wall_d', [9, 9], [10, 9])];
  assert.deepEqual(getAdjacentWallIds(walls, ['wall_a']).sort(), ['wall_b', 'wall_c']);
});
