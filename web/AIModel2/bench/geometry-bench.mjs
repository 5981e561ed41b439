#!/usr/bin/env node
// Speed of wall geometry (junction mitres and every footprint) and of room detection on one level
// of two grids of 3 m rooms, each grid segment its own wall: 31 × 32 rooms (2,047 walls) and
// 70 × 70 rooms (9,940 walls). The wall geometry of each plan is the anchor its room detection is
// read against; the growth from the small plan to the large one shows whether detection stays
// near-linear (an exponent near 1 in the wall count). The automatic floors' planning after one
// room moved is timed beside it.
// Run: node web/AIModel2/bench/geometry-bench.mjs [runs]   (exit status 1 when a target is missed)
import os from 'node:os';
import { performance } from 'node:perf_hooks';
import { calculateLevelMiters, getWallPlanFootprint } from '../src/geometry/walls.js';
import { detectSpacesForLevel, planAutoSlabsForLevel } from '../src/geometry/rooms.js';
import { gridBuilding } from './grid-building.mjs';

const RUNS = Number(process.argv[2] ?? 15);
const PLANS = [
  { rows: 31, cols: 32, targets: { geometry: 100, rooms: 500 } },
  { rows: 70, cols: 70, targets: { rooms: 150 } },
];

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
// Wall time, and the process's CPU time (every thread, the collector's included), which a busy
// machine stretches far less than the wall time.
function time(fn) {
  const times = [];
  const cpu = [];
  let result;
  for (let i = 0; i < RUNS; i += 1) {
    const c0 = process.cpuUsage();
    const t0 = performance.now();
    result = fn();
    times.push(performance.now() - t0);
    const c = process.cpuUsage(c0);
    cpu.push((c.user + c.system) / 1000);
  }
  return { ms: median(times), cpu: median(cpu), result };
}

let failed = false;
const results = [];
const loadBefore = os.loadavg()[0];
for (const plan of PLANS) {
  const walls = gridBuilding(plan.rows, plan.cols);
  const geometry = time(() => {
    const miters = calculateLevelMiters(walls);
    return walls.map((w) => getWallPlanFootprint(w, miters)).length;
  });
  const rooms = time(() => detectSpacesForLevel('level_bench', walls).spaces.length);
  results.push({ walls: walls.length, rooms: rooms.ms });
  // What follows detection after an edit: the automatic floors paired again, one room moved.
  const { roomPolygons } = detectSpacesForLevel('level_bench', walls);
  const slabs = planAutoSlabsForLevel(roomPolygons, []).create.map((c, i) => ({ ...c, id: `slab_${i}` }));
  const moved = roomPolygons.map((p, i) => (i === 0 ? p.map(([x, z]) => [x + 0.1, z]) : p));
  const floors = time(() => planAutoSlabsForLevel(moved, slabs).update.length);
  const aims = (name) => (plan.targets[name] ? ` (aim under ${plan.targets[name]} ms)` : '');
  console.log(`${walls.length} walls, ${rooms.result} rooms found:`);
  console.log(`  wall geometry (mitres + footprints): median ${geometry.ms.toFixed(1)} ms${aims('geometry')}`);
  console.log(`  room detection: median ${rooms.ms.toFixed(1)} ms, ${(rooms.ms / geometry.ms).toFixed(2)}x the wall geometry${aims('rooms')}`);
  console.log(`  CPU time of all threads: wall geometry ${geometry.cpu.toFixed(1)} ms, room detection ${rooms.cpu.toFixed(1)} ms, ${(rooms.cpu / geometry.cpu).toFixed(2)}x`);
  console.log(`  floor planning after one room moved: median ${floors.ms.toFixed(1)} ms`);
  if (rooms.result !== plan.rows * plan.cols) {
    console.error(`  expected ${plan.rows * plan.cols} rooms`);
    failed = true;
  }
  if ((plan.targets.geometry && geometry.ms > plan.targets.geometry) || (plan.targets.rooms && rooms.ms > plan.targets.rooms)) failed = true;
}
const [small, large] = results;
const growth = Math.log(large.rooms / small.rooms) / Math.log(large.walls / small.walls);
console.log(`room detection grows as walls^${growth.toFixed(2)} from ${small.walls} to ${large.walls} walls`);
console.log(`runs: ${RUNS} each, load ${loadBefore.toFixed(1)} at start, ${os.loadavg()[0].toFixed(1)} at end`);
if (failed) process.exit(1);
