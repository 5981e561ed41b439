#!/usr/bin/env node
// Speed of wall geometry (junction mitres and every footprint) and of room detection on one
// level of a 31 × 32 grid of 3 m rooms: 2,047 walls, each grid segment its own wall.
// Run: node web/AIModel2/bench/geometry-bench.mjs [runs]   (exit status 1 when a target is missed)
import os from 'node:os';
import { performance } from 'node:perf_hooks';
import { calculateLevelMiters, getWallPlanFootprint } from '../src/geometry/walls.js';
import { detectSpacesForLevel } from '../src/geometry/rooms.js';
import { gridBuilding } from './grid-building.mjs';

const RUNS = Number(process.argv[2] ?? 15);
const ROWS = 31;
const COLS = 32;
const CELL = 3;
const TARGETS = { geometry: 100, rooms: 500 };

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
function time(fn) {
  const times = [];
  let result;
  for (let i = 0; i < RUNS; i += 1) {
    const t0 = performance.now();
    result = fn();
    times.push(performance.now() - t0);
  }
  return { ms: median(times), result };
}

const walls = gridBuilding();
const geometry = time(() => {
  const miters = calculateLevelMiters(walls);
  return walls.map((w) => getWallPlanFootprint(w, miters)).length;
});
const rooms = time(() => detectSpacesForLevel('level_bench', walls).spaces.length);
const load = os.loadavg()[0].toFixed(1);
console.log(`walls: ${walls.length}, rooms found: ${rooms.result}, runs: ${RUNS}, load ${load}`);
console.log(`wall geometry (mitres + footprints): median ${geometry.ms.toFixed(1)} ms (aim under ${TARGETS.geometry} ms)`);
console.log(`room detection: median ${rooms.ms.toFixed(1)} ms (aim under ${TARGETS.rooms} ms)`);
if (rooms.result !== ROWS * COLS) {
  console.error(`expected ${ROWS * COLS} rooms`);
  process.exit(1);
}
if (geometry.ms > TARGETS.geometry || rooms.ms > TARGETS.rooms) process.exit(1);
