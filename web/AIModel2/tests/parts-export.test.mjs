// Model exports of a storey's merged stairs, fences, columns, shelves, cabinets and roof items: each part becomes a
// mesh of its own, named by its node and carrying its kind and label, in GLB and OBJ.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { exportSceneToGlbBytes, prepareSceneForExport } from '../src/app/capture/export-scene.js';
import { mergedParts } from '../src/app/scene/merged-parts.js';
import { createClayMaterial } from '../src/app/scene/clay-material.js';
import { OBJExporter } from 'three/examples/jsm/exporters/OBJExporter.js';
import { installFileReader, renderLevel } from './scene-fixtures.mjs';

installFileReader();

const LEVEL = 'level_0000000000000001';
const CABINET = 'cabinet_0000000000000001';
const MODULE = 'cabinet-module_0000000000000001';
const nodes = {
  [LEVEL]: { id: LEVEL, type: 'level', level: 0, height: 2.5, children: ['stair_0000000000000001', 'fence_0000000000000001', 'column_000000000000001', 'shelf_0000000000000001', 'stair_0000000000000002', CABINET, 'roof_0000000000000001'] },
  stair_0000000000000001: { id: 'stair_0000000000000001', type: 'stair', parentId: LEVEL, position: [0, 0, 0], children: ['sseg_0000000000000001'] },
  sseg_0000000000000001: { id: 'sseg_0000000000000001', type: 'stair-segment', parentId: 'stair_0000000000000001', width: 1, length: 3, height: 2.5, stepCount: 10 },
  // A straight stair without segments draws nothing and exports nothing.
  stair_0000000000000002: { id: 'stair_0000000000000002', type: 'stair', parentId: LEVEL, children: [] },
  fence_0000000000000001: { id: 'fence_0000000000000001', type: 'fence', parentId: LEVEL, start: [3, 0], end: [7, 0], name: 'Garden fence' },
  column_000000000000001: { id: 'column_000000000000001', type: 'column', parentId: LEVEL, position: [-2, 0, 0] },
  shelf_0000000000000001: { id: 'shelf_0000000000000001', type: 'shelf', parentId: LEVEL, position: [-3, 1, 2], rows: 2 },
  [CABINET]: { id: CABINET, type: 'cabinet', parentId: LEVEL, runTier: 'base', position: [0, 0, 4], rotation: [0, 0, 0], length: 1.2, children: [MODULE] },
  [MODULE]: { id: MODULE, type: 'cabinet-module', parentId: CABINET, offset: 0, width: 1.2 },
  roof_0000000000000001: { id: 'roof_0000000000000001', type: 'roof', parentId: LEVEL, position: [0, 3, 0], children: ['rseg_0000000000000001'] },
  rseg_0000000000000001: {
    id: 'rseg_0000000000000001', type: 'roof-segment', parentId: 'roof_0000000000000001', roofType: 'gable', width: 8, depth: 6, pitch: 40,
    children: ['skylight_0000000000000001', 'gutter_0000000000000001'],
  },
  skylight_0000000000000001: { id: 'skylight_0000000000000001', type: 'skylight', parentId: 'rseg_0000000000000001', position: [-2, 2.5, 1], rotation: -Math.PI / 2 },
  gutter_0000000000000001: { id: 'gutter_0000000000000001', type: 'gutter', parentId: 'rseg_0000000000000001', edge: 'left', name: 'Eave gutter' },
};
const PARTS = ['stair_0000000000000001', 'fence_0000000000000001', 'column_000000000000001', 'shelf_0000000000000001', CABINET, MODULE, 'skylight_0000000000000001', 'gutter_0000000000000001'];

// The render group as the view builds it: a level group holding the storey's merged parts.
function renderGroup() {
  const { root, level } = renderLevel(LEVEL);
  const list = [...PARTS, 'stair_0000000000000002'].map((id) => nodes[id]);
  const merged = mergedParts(list, nodes, () => '#cccccc');
  const mesh = new THREE.Mesh(merged.geometry, createClayMaterial());
  mesh.userData = { solid: true, role: 'parts', nodeRanges: merged.ranges };
  level.add(mesh);
  return { root, merged };
}

test('the merged parts keep one triangle range per drawn node', () => {
  const { merged } = renderGroup();
  assert.deepEqual(merged.ranges.map((r) => r.nodeId), PARTS);
  let next = 0;
  for (const r of merged.ranges) {
    assert.equal(r.first, next);
    assert.ok(r.count > 0);
    next += r.count;
  }
  assert.equal(next, merged.triangles.length);
  assert.ok(merged.triangles.every((t, i) => t.nodeId === merged.ranges.find((r) => i >= r.first && i < r.first + r.count).nodeId));
});

test('a GLB export names each part\'s mesh by its node, with its kind and label', async () => {
  for (const objectMode of ['split', 'merged']) {
    const glb = Buffer.from(await exportSceneToGlbBytes(renderGroup().root, nodes, { objectMode }));
    assert.equal(glb.subarray(0, 4).toString(), 'glTF', objectMode);
    const json = JSON.parse(glb.subarray(20, 20 + glb.readUInt32LE(12)).toString());
    const named = Object.fromEntries(json.nodes.filter((n) => n.extras?.mostrelId).map((n) => [n.name, n]));
    for (const [id, kind, label] of [
      ['stair_0000000000000001', 'stair', 'Stairs'], ['fence_0000000000000001', 'fence', 'Garden fence'],
      ['column_000000000000001', 'column', 'Column'], ['shelf_0000000000000001', 'shelf', 'shelf'],
      [CABINET, 'cabinet', 'Cabinet'], [MODULE, 'cabinet-module', 'Cabinet'],
      ['skylight_0000000000000001', 'skylight', 'skylight'], ['gutter_0000000000000001', 'gutter', 'Eave gutter'],
    ]) {
      assert.ok(named[id] && named[id].mesh !== undefined, `${objectMode}: ${id} is a mesh`);
      assert.deepEqual([named[id].extras.kind, named[id].extras.label], [kind, label], `${objectMode}: ${id}`);
    }
    assert.equal(named.stair_0000000000000002, undefined, `${objectMode}: the empty stair is left out`);
  }
});

test('an OBJ export groups the parts by their nodes', () => {
  const { scene } = prepareSceneForExport(renderGroup().root, nodes, { objectMode: 'split' });
  const text = new OBJExporter().parse(scene);
  for (const id of PARTS) assert.match(text, new RegExp(`^o ${id}$`, 'm'));
});
