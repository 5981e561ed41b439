import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  flatField, beginStroke, advanceStroke, clipTerrainPatchToSite, heightAt, heightAtSample, encodeTerrain, decodeTerrain,
  fieldExtentForSite, clampBrushRadius, flattenSite, quantize,
} from '../src/geometry/terrain.js';
import { createSceneStore } from '../src/scene/store.js';
import { fixedId } from './scene-fixtures.mjs';

const site = (points) => ({ id: 'site_a', type: 'site', polygon: { type: 'polygon', points } });

function drag(verb, settings, points, field = flatField(), target) {
  const stroke = beginStroke({ verb, settings, field, target });
  let patch = null;
  for (const [x, z] of points) patch = advanceStroke(stroke, x, z) ?? patch;
  return { stroke, field, patch };
}

test('a raise stroke with strength 1 and falloff 0 lifts the brush area by exactly 1 m, however long', () => {
  const { field } = drag('raise', { radius: 2, strength: 1, falloff: 0 }, Array.from({ length: 40 }, (_, i) => [i * 0.1, 0]));
  assert.equal(heightAtSample(field, 32, 32), 1, 'under the brush');
  assert.equal(heightAtSample(field, 40, 32), 1, 'along the drag');
  assert.equal(heightAtSample(field, 32, 40), 0, 'outside the radius');
  const lowered = drag('lower', { radius: 2, strength: 1, falloff: 0 }, [[0, 0], [0.2, 0], [0.4, 0]], field).field;
  assert.equal(heightAtSample(lowered, 32, 32), 0);
});

test('smoothing flat ground changes nothing; flatten never overshoots', () => {
  const { field } = drag('smooth', { radius: 3, strength: 1, falloff: 0.5 }, [[0, 0], [1, 1]]);
  assert.ok(field.heights.every((h) => h === 0));
  const raised = drag('raise', { radius: 3, strength: 1, falloff: 0 }, [[0, 0]]).field;
  const flat = drag('flatten', { radius: 3, strength: 0.5, falloff: 0 }, [[0, 0]], raised, 0.4).field;
  assert.ok(Math.abs(heightAtSample(flat, 32, 32) - 0.7) < 1e-9, 'halfway to the target');
});

test('a stroke crossing the site outline leaves the ground outside unchanged', () => {
  const s = site([[-2, -2], [2, -2], [2, 2], [-2, 2]]);
  const { stroke, patch } = drag('raise', { radius: 4, strength: 1, falloff: 0 }, [[2, 0]]);
  const clipped = clipTerrainPatchToSite(stroke, patch, s);
  const { field } = stroke;
  assert.equal(heightAtSample(field, 36, 32), 1, 'on the outline counts as inside');
  assert.equal(heightAtSample(field, 38, 32), 0, 'outside the outline');
  assert.equal(clipped.heights.filter((h) => h !== 0).length, field.heights.filter((h) => h !== 0).length);
});

test('heights between samples follow the two triangles of a cell', () => {
  const field = flatField({ origin: [0, 0], cols: 2, rows: 2, spacing: 1 });
  field.heights.set([0, 100, 200, 300]);
  const cases = [[0, 0, 0], [1, 0, 1], [0, 1, 2], [1, 1, 3], [0.5, 0.5, 1.5], [0.25, 0.25, 0.75], [5, 5, 3]];
  for (const [x, z, h] of cases) assert.ok(Math.abs(heightAt(field, x, z) - h) < 1e-9, `${x},${z}`);
  assert.equal(quantize(field, Number.NaN), 0);
  assert.equal(quantize(field, 1e9), 32767);
});

test('stored form: round trip, bad text reads as no terrain, flat ground is not stored', () => {
  const field = flatField({ cols: 3, rows: 2 });
  field.heights.set([1, -2, 3, -32768, 32767, 0]);
  const stored = encodeTerrain(field);
  assert.deepEqual([...decodeTerrain(stored).heights], [1, -2, 3, -32768, 32767, 0]);
  assert.equal(decodeTerrain({ ...stored, heights: stored.heights.slice(0, -4) }), null);
  assert.equal(decodeTerrain({ ...stored, cols: 258 }), null);
  assert.equal(encodeTerrain(flatField()), undefined);
});

test('field extent and brush radius follow the site', () => {
  assert.deepEqual(fieldExtentForSite(site([])), { origin: [-16, -16], cols: 65, rows: 65, spacing: 0.5 });
  const big = fieldExtentForSite(site([[-15, -15], [15, -15], [15, 15], [-15, 15]]));
  assert.deepEqual([big.cols, big.spacing], [65, 0.5]);
  assert.equal(clampBrushRadius(site([]), 0.1), 0.75);
  assert.equal(clampBrushRadius(site([]), 50), 20);
});

test('levelling the whole site at 0 removes the stored terrain', () => {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const s = Object.values(store.getState().nodes).find((n) => n.type === 'site');
  flattenSite(store, s, 1.5);
  assert.equal(decodeTerrain(store.getState().nodes[s.id].terrain).heights[0], 150);
  flattenSite(store, store.getState().nodes[s.id], 0);
  assert.equal(store.getState().nodes[s.id].terrain, undefined);
});
