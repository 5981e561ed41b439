// Plug-in node kinds drawn through their registry geometry hook: which nodes a level draws, the
// group the hook's object is wrapped in (walk solids, export policy), failures and disposal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { createDefaultRegistry } from '../src/scene/registry.js';
import { buildPluginObject, disposePluginObject, pluginNodesOf } from '../src/app/view/plugin-geometry.js';
import { prepareSceneForExport, RENDER_GROUP } from '../src/app/capture/export-scene.js';

const boxMesh = () => new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshBasicMaterial());

function registry(hooks = {}) {
  const r = createDefaultRegistry();
  r.loadPlugin({
    id: 'test:a', apiVersion: 1, nodes: [
      { kind: 'a-box', schemaVersion: 1, geometry: hooks.box ?? (() => boxMesh()) },
      { kind: 'a-plain', schemaVersion: 1 },
      { kind: 'a-mark', schemaVersion: 1, bake: 'strip', geometry: () => boxMesh() },
    ],
  });
  r.loadPlugin({ id: 'test:b', apiVersion: 1, nodes: [{ kind: 'b-box', schemaVersion: 1, geometry: () => boxMesh() }] });
  return r;
}

const nodes = {
  L1: { id: 'L1', type: 'level', children: ['box1', 'plain', 'hidden', 'bbox', 'wall1'] },
  L2: { id: 'L2', type: 'level', children: ['box2'] },
  box1: { id: 'box1', type: 'a-box', parentId: 'L1', position: [0, 0, 0] },
  box2: { id: 'box2', type: 'a-box', parentId: 'L2', position: [0, 0, 0] },
  plain: { id: 'plain', type: 'a-plain', parentId: 'L1' },
  hidden: { id: 'hidden', type: 'a-box', parentId: 'L1', visible: false },
  bbox: { id: 'bbox', type: 'b-box', parentId: 'L1' },
  wall1: { id: 'wall1', type: 'wall', parentId: 'L1', start: [0, 0], end: [1, 0] },
  loose: { id: 'loose', type: 'a-box', parentId: null },
};

test('a level draws its visible nodes of enabled plug-in kinds that have a geometry hook', () => {
  const r = registry();
  const cases = [
    ['L1', undefined, ['box1', 'bbox']],
    ['L1', ['test:a'], ['box1']],
    ['L1', [], []],
    ['L2', undefined, ['box2']],
    ['', undefined, ['loose']],
  ];
  for (const [level, installed, want] of cases) {
    assert.deepEqual(pluginNodesOf(r, nodes, level, installed).map((n) => n.id).sort(), want.sort(), `${level} ${installed}`);
  }
});

test('the hook object is wrapped under the node id; walk solids only where the hook says; strip kinds leave exports', () => {
  const r = registry();
  const made = buildPluginObject(r, nodes.box1, { nodes, THREE });
  assert.deepEqual(made.userData, { nodeId: 'box1', nodeType: 'a-box', pluginNode: true });
  assert.equal(made.name, 'plugin-node:box1');
  assert.equal(made.children[0].userData.solid, false);
  assert.equal(buildPluginObject(r, nodes.box1, { nodes, THREE }).children[0].name, 'box1');
  assert.equal(buildPluginObject(r, { ...nodes.box1, type: 'a-mark' }, { nodes, THREE }).userData.mostrelExport, 'strip');

  const solids = (hook) => {
    const root = buildPluginObject(registry({ box: hook }), nodes.box1, { nodes, THREE });
    const out = [];
    root.traverse((o) => { if (o.isMesh) out.push(o.userData.solid); });
    return out;
  };
  const group = (rootSolid, meshSolid) => () => {
    const g = new THREE.Group();
    if (rootSolid) g.userData.solid = true;
    const a = boxMesh();
    if (meshSolid) a.userData.solid = true;
    g.add(a, boxMesh());
    return g;
  };
  assert.deepEqual(solids(group(true, false)), [true, true]);
  assert.deepEqual(solids(group(false, true)), [true, false]);
  assert.deepEqual(solids(group(false, false)), [false, false]);
  // Only a real true counts.
  assert.deepEqual(solids(() => Object.assign(boxMesh(), { userData: { solid: 'yes' } })), [false]);
});

test('a hook that throws or returns no object gives nothing; a throw is reported', () => {
  const heard = [];
  const warn = (error) => heard.push(error.message);
  for (const hook of [() => { throw new Error('broken'); }, () => null, () => ({ not: 'an object' })]) {
    assert.equal(buildPluginObject(registry({ box: hook }), nodes.box1, { nodes, THREE, warn }), null);
  }
  assert.deepEqual(heard, ['broken']);
});

test('the hook gets the node, the scene nodes and the 3D library', () => {
  let seen = null;
  buildPluginObject(registry({ box: (node, context) => { seen = { node, context }; return null; } }), nodes.box1, { nodes, THREE });
  assert.equal(seen.node, nodes.box1);
  assert.equal(seen.context.nodes, nodes);
  assert.equal(seen.context.THREE, THREE);
});

test('disposal frees each geometry, material and texture once and unmounts the object', () => {
  const freed = [];
  const watch = (thing, name) => { thing.addEventListener('dispose', () => freed.push(name)); return thing; };
  const geometry = watch(new THREE.BoxGeometry(), 'geometry');
  const map = watch(new THREE.Texture(), 'map');
  const material = watch(new THREE.MeshStandardMaterial({ map }), 'material');
  const hook = () => {
    const g = new THREE.Group();
    g.add(new THREE.Mesh(geometry, material), new THREE.Mesh(geometry, [material]));
    return g;
  };
  const parent = new THREE.Group();
  const root = buildPluginObject(registry({ box: hook }), nodes.box1, { nodes, THREE });
  parent.add(root);
  disposePluginObject(root);
  disposePluginObject(null);
  assert.deepEqual(freed.sort(), ['geometry', 'map', 'material']);
  assert.equal(parent.children.length, 0);
});

test('exports name the drawn node and leave out a strip kind', () => {
  const r = registry();
  const scene = new THREE.Group();
  scene.name = RENDER_GROUP;
  const all = { ...nodes, mark: { id: 'mark', type: 'a-mark', parentId: 'L1' } };
  scene.add(buildPluginObject(r, all.box1, { nodes: all, THREE }), buildPluginObject(r, all.mark, { nodes: all, THREE }));
  for (const objectMode of ['merged', 'split']) {
    const names = [];
    prepareSceneForExport(scene, all, { objectMode }).scene.traverse((o) => {
      if (o.userData.mostrelId) names.push([o.name, o.userData.kind, o.getObjectsByProperty('isMesh', true).length]);
    });
    assert.deepEqual(names, [['box1', 'a-box', 1]], objectMode);
  }
});
