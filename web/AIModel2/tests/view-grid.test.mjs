// The 3D view's ground grid and zone fills as laid out: bounds around a storey's content, line
// spacing from the snap step (coarser when too fine for the extent), major lines, and the height
// of a zone's fill over the floor plates.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  GRID_MAX_HALF, GRID_MAX_LINES, GRID_MIN_HALF, gridLayout, gridSegments, levelContentBounds, zoneFillHeight, ZONE_LIFT,
} from '../src/app/view/view-grid.js';
import { addWall, baseScene } from './scene-fixtures.mjs';

const near = (a, b, eps = 1e-9) => Math.abs(a - b) < eps;

test('content bounds: what stands on the storey, not on others', () => {
  const scene = baseScene();
  addWall(scene, 'wall_a', [-3, -2], [5, -2]);
  scene.nodes.item_1 = { id: 'item_1', type: 'item', parentId: scene.levelId, position: [1, 0, 6] };
  scene.nodes.zone_1 = { id: 'zone_1', type: 'zone', parentId: scene.levelId, polygon: [[0, 0], [2, 0], [2, -4]] };
  // A door hangs on its wall and takes the wall's storey; a plate on another storey does not count.
  scene.nodes.door_1 = { id: 'door_1', type: 'door', parentId: 'wall_a', position: [1, 0, 0] };
  scene.nodes.level_other = { id: 'level_other', type: 'level', parentId: null, children: ['slab_far'] };
  scene.nodes.slab_far = { id: 'slab_far', type: 'slab', parentId: 'level_other', polygon: [[50, 50], [60, 50], [60, 60]] };
  assert.deepEqual(levelContentBounds(scene.nodes, scene.levelId), { minX: -3, maxX: 5, minZ: -4, maxZ: 6 });
  assert.equal(levelContentBounds(scene.nodes, 'level_missing'), null);
  assert.equal(levelContentBounds(baseScene().nodes, baseScene().levelId), null);
});

test('grid layout: extent, spacing and major lines for the snap step', () => {
  const small = { minX: -3, maxX: 5, minZ: -4, maxZ: 6 };
  const wide = { minX: -150, maxX: 150, minZ: -10, maxZ: 10 };
  const cases = [
    // bounds, step → minor, major, half-width at least
    ['empty storey, default step', null, 0.5, 0.5, 1, GRID_MIN_HALF],
    ['small content', small, 0.25, 0.25, 1, GRID_MIN_HALF],
    ['10 cm step', small, 0.1, 0.1, 1, GRID_MIN_HALF],
    ['1 cm step is coarsened', small, 0.01, 0.1, 1, GRID_MIN_HALF],
    ['wide content, capped extent', wide, 0.5, 1, 10, GRID_MAX_HALF],
    ['odd step: major every 10 lines', small, 0.3, 0.3, 3, GRID_MIN_HALF],
    ['no step given', small, undefined, 0.5, 1, GRID_MIN_HALF],
  ];
  for (const [name, bounds, step, minor, major, half] of cases) {
    const g = gridLayout(bounds, step);
    assert.ok(near(g.minor, minor), `${name}: minor ${g.minor}`);
    assert.ok(near(g.major, major), `${name}: major ${g.major}`);
    for (const edge of [g.minX, g.maxX, g.minZ, g.maxZ]) assert.ok(near(edge / major, Math.round(edge / major), 1e-6), `${name}: edge ${edge} on a major line`);
    assert.ok(g.maxX - g.minX >= 2 * half - 1e-9 && g.maxX - g.minX <= 2 * GRID_MAX_HALF + 2 * major, `${name}: width ${g.maxX - g.minX}`);
    const c = bounds ?? { minX: 0, maxX: 0, minZ: 0, maxZ: 0 };
    if (half !== GRID_MAX_HALF) assert.ok(g.minX <= c.minX && g.maxX >= c.maxX && g.minZ <= c.minZ && g.maxZ >= c.maxZ, `${name}: covers the content`);
    const lines = gridSegments(g).lines;
    assert.ok(lines <= 2 * (GRID_MAX_LINES + 12), `${name}: ${lines} lines`);
  }
});

test('grid segments: lines on whole spacings across the extent, major ones marked', () => {
  const g = gridLayout(null, 0.5);
  const { positions, major, lines } = gridSegments(g);
  assert.equal(positions.length, lines * 6);
  assert.equal(major.length, lines * 2);
  const across = (g.maxX - g.minX) / g.minor + 1;
  assert.equal(lines, 2 * across);
  // The first line runs along z at the western edge; every second line of a 0.5 m grid is a metre.
  assert.deepEqual([...positions.subarray(0, 6)], [g.minX, 0, g.minZ, g.minX, 0, g.maxZ]);
  const xs = Array.from({ length: across }, (_, i) => positions[i * 6]);
  const strong = xs.filter((_, i) => major[i * 2] === 1);
  assert.ok(strong.every((x) => Number.isInteger(x)), 'major lines on whole metres');
  assert.equal(strong.length, Math.floor(across / 2) + 1);
  assert.ok(positions.every((v) => Number.isFinite(v)));
});

test('zone fill: just above the highest floor plate under it', () => {
  const zone = { polygon: [[0, 0], [4, 0], [4, 3], [0, 3]] };
  const cases = [
    ['no plates', [], ZONE_LIFT],
    ['a plate of default elevation', [{ polygon: [[-1, -1], [5, -1], [5, 4]] }], 0.05 + ZONE_LIFT],
    ['the highest of two', [{ polygon: [[0, 0], [1, 0], [1, 1]], elevation: 0.2 }, { polygon: [[0, 0], [1, 0], [1, 1]], elevation: 0.1 }], 0.2 + ZONE_LIFT],
    ['a plate elsewhere', [{ polygon: [[10, 10], [12, 10], [12, 12]], elevation: 0.5 }], ZONE_LIFT],
    ['a plate without an outline', [{ polygon: [[0, 0]], elevation: 0.5 }], ZONE_LIFT],
  ];
  for (const [name, slabs, y] of cases) assert.ok(near(zoneFillHeight(zone, slabs), y), name);
});
