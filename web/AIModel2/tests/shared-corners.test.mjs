// The view's merged solids store each corner once: the vertex stage runs per stored corner, and a
// face index or an export's triangle range still names the triangle it named as a triangle soup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { mergedWalls, mergedPlates } from '../src/app/scene/merged-scene.js';
import { withSharedCorners } from '../src/app/scene/shared-corners.js';
import { sceneParts } from '../src/app/scene/scene-meshes.js';

const wall = (id, start, end) => ({ id, type: 'wall', parentId: 'l1', start, end, thickness: 0.2, height: 2.5 });

test('a box of triangles keeps 24 corners, and its triangles in order', () => {
  const soup = new THREE.BoxGeometry(1, 2, 3).toNonIndexed();
  const shared = withSharedCorners(soup);
  assert.equal(shared.getAttribute('position').count, 24);
  assert.equal(shared.index.count, 36);
  const back = shared.toNonIndexed();
  for (const name of ['position', 'normal', 'uv']) assert.deepEqual(Array.from(back.getAttribute(name).array), Array.from(soup.getAttribute(name).array));
});

test('the same ray hits the same face of the soup and of the shared geometry', () => {
  const soup = new THREE.BoxGeometry(1, 1, 1, 2, 2, 2).toNonIndexed();
  const meshes = [soup, withSharedCorners(soup)].map((g) => new THREE.Mesh(g, new THREE.MeshBasicMaterial()));
  const ray = new THREE.Raycaster(new THREE.Vector3(0.2, 0.3, 5), new THREE.Vector3(0, 0, -1));
  const [a, b] = meshes.map((m) => ray.intersectObject(m)[0]);
  assert.equal(a.faceIndex, b.faceIndex);
});

test('merged walls and plates are indexed with fewer corners and the same triangles', () => {
  const nodes = {
    l1: { id: 'l1', type: 'level', children: ['a', 'b'] },
    a: wall('a', [0, 0], [4, 0]),
    b: wall('b', [4, 0], [4, 3]),
  };
  const merged = mergedWalls(sceneParts(nodes).walls, () => '#ccbbaa');
  const g = merged.geometry;
  assert.ok(g.index);
  assert.equal(g.index.count / 3, merged.triangles.length);
  assert.ok(g.getAttribute('position').count < g.index.count);
  const plates = mergedPlates([{ id: 's', type: 'slab', polygon: [[0, 0], [4, 0], [4, 3], [0, 3]] }], 'slab', { colour: '#eeeeee', heightOf: () => 2.5 });
  assert.ok(plates.geometry.index);
  assert.equal(plates.geometry.index.count / 3, plates.triangles.length);
});

test('a geometry that is indexed already, or has other than float attributes, is left as it is', () => {
  const indexed = new THREE.BoxGeometry(1, 1, 1);
  assert.equal(withSharedCorners(indexed), indexed);
  const bytes = new THREE.BoxGeometry(1, 1, 1).toNonIndexed();
  bytes.setAttribute('color', new THREE.BufferAttribute(new Uint8Array(36 * 3), 3, true));
  assert.equal(withSharedCorners(bytes), bytes);
});
