import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wallOpenings, wallFaceArea, gableRoof, straightStairSteps } from '../src/geometry/open-forms.js';

const wall = { id: 'wall_a', type: 'wall', start: [0, 0], end: [4, 0], height: 2.8, thickness: 0.2 };
const near = (a, b) => Math.abs(a - b) < 1e-9;

test('doors and windows cut box openings, clipped to the wall face', () => {
  const hosted = [
    { id: 'door_a', type: 'door', position: [1, 1.05, 0], width: 0.9, height: 2.1 },
    { id: 'window_a', type: 'window', position: [3, 1.5, 0], width: 1.2, height: 1.2 },
    { id: 'window_b', type: 'window', position: [3.9, 2.6, 0], width: 0.6, height: 0.6 },
    { id: 'item_a', type: 'item', position: [2, 1, 0] },
    { id: 'window_off', type: 'window', position: [9, 1.5, 0], width: 1, height: 1 },
  ];
  const openings = wallOpenings(wall, hosted);
  assert.deepEqual(openings.map((o) => o.id), ['door_a', 'window_a', 'window_b']);
  assert.deepEqual(openings[0], { id: 'door_a', u0: 0.55, u1: 1.45, v0: 0, v1: 2.1 });
  assert.ok(near(openings[2].u1, 4) && near(openings[2].v1, 2.8), 'clipped at the wall end and top');
  assert.ok(near(wallFaceArea(wall, hosted.slice(0, 1)), 4 * 2.8 - 0.9 * 2.1));
  const twice = [hosted[0], { ...hosted[0], id: 'door_b' }];
  assert.ok(near(wallFaceArea(wall, twice), 4 * 2.8 - 0.9 * 2.1), 'overlapping openings are cut once');
});

test('a gable roof rises to its pitch; a straight stair climbs in equal steps', () => {
  const roof = gableRoof({ width: 8, depth: 6, pitch: 45, overhang: 0, wallHeight: 0.5 });
  assert.ok(near(roof.ridgeHeight, 3.5));
  assert.ok(near(roof.slopeLength, Math.hypot(3, 3)));
  assert.equal(roof.gables.length, 2);
  const steps = straightStairSteps({ length: 3, height: 2.5, stepCount: 10 });
  assert.equal(steps.length, 10);
  assert.ok(near(steps[9].max[1], 2.5) && near(steps[9].max[2], 3));
  assert.ok(near(steps[0].rise, 0.25) && near(steps[0].run, 0.3));
});
