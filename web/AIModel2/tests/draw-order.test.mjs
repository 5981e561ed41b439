// The order the view draws opaque objects in: render order first, then the nearest, whatever
// the materials; the renderer's sort of its opaque list with it draws a roof before the rooms
// under it and the ground last.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { nearestFirst } from '../src/app/view/draw-order.js';

function drawn(entries) {
  const camera = new THREE.PerspectiveCamera(50, 1.5, 0.1, 1000);
  camera.position.set(34, 30, 0);
  camera.lookAt(0, 0, 0);
  const scene = new THREE.Scene();
  for (const e of entries) {
    const mesh = new THREE.Mesh(e.geometry, new THREE.MeshBasicMaterial());
    mesh.name = e.name;
    mesh.renderOrder = e.renderOrder ?? 0;
    scene.add(mesh);
  }
  scene.updateMatrixWorld();
  camera.updateMatrixWorld();
  const projScreen = new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
  // What the renderer's list holds for each object: its group and render order, material, id and
  // the depth of its geometry's centre.
  const items = scene.children.map((mesh, i) => {
    mesh.geometry.computeBoundingSphere();
    const z = new THREE.Vector4().copy(mesh.geometry.boundingSphere.center).applyMatrix4(mesh.matrixWorld).applyMatrix4(projScreen).z;
    return { name: mesh.name, groupOrder: 0, renderOrder: mesh.renderOrder, material: mesh.material, id: i, z };
  });
  return items.sort(nearestFirst).map((i) => i.name);
}

const plate = (y, size = 60) => new THREE.PlaneGeometry(size, size).rotateX(-Math.PI / 2).translate(0, y, 0);

test('seen from above, the ceilings come first, then the walls, the floors and the ground, in whatever order they were made', () => {
  const ground = { name: 'ground', geometry: plate(-0.01) };
  const walls = { name: 'walls', geometry: new THREE.BoxGeometry(60, 2.8, 36).translate(0, 1.4, 0) };
  const floors = { name: 'floors', geometry: new THREE.BoxGeometry(60, 0.1, 36).translate(0, 0.05, 0) };
  const ceilings = { name: 'ceilings', geometry: plate(2.8, 40) };
  assert.deepEqual(drawn([ground, walls, floors, ceilings]), ['ceilings', 'walls', 'floors', 'ground']);
  assert.deepEqual(drawn([floors, ceilings, ground, walls]), ['ceilings', 'walls', 'floors', 'ground']);
});

test('render order still comes before depth', () => {
  const backdrop = { name: 'backdrop', geometry: plate(-50), renderOrder: -1000 };
  const roof = { name: 'roof', geometry: plate(3) };
  assert.deepEqual(drawn([roof, backdrop]), ['backdrop', 'roof']);
});

test('at equal depth, one material is drawn in a run, then the older object', () => {
  const material = new THREE.MeshBasicMaterial();
  const other = new THREE.MeshBasicMaterial();
  const at = (id, m) => ({ groupOrder: 0, renderOrder: 0, z: 1, material: m, id });
  const list = [at(3, other), at(2, material), at(1, other), at(0, material)].sort(nearestFirst);
  assert.deepEqual(list.map((i) => i.id), [0, 2, 1, 3]);
});
