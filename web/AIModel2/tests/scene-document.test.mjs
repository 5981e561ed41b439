import { test } from 'node:test';
import assert from 'node:assert/strict';
import { validateBuildJson } from '../src/scene/validate.js';
import { parseNode, parseMaterial, isAllowedAssetUrl, configureAssetAddresses, createNodeOfType, ASSET_URL_MESSAGE } from '../src/scene/schema.js';
import { generateId } from '../src/scene/ids.js';
import { cloneNodesInto, cloneLevelSubtree, collectSubtree } from '../src/scene/tree.js';
import { baseScene, addWall } from './scene-fixtures.mjs';

const codes = (list) => list.map((e) => e.code);

test('ids carry the type prefix and 16 characters of 0-9a-z', () => {
  const seen = new Set();
  for (let i = 0; i < 200; i += 1) {
    const id = generateId('rseg');
    assert.match(id, /^rseg_[0-9a-z]{16}$/);
    seen.add(id);
  }
  assert.equal(seen.size, 200);
});

test('node schemas fill defaults and reject malformed fields', () => {
  const door = createNodeOfType('door', { parentId: 'wall_x' }, generateId);
  assert.equal(door.width, 0.9);
  assert.equal(door.segments.length, 2);
  assert.deepEqual(door.segments.map((s) => s.heightRatio), [0.4, 0.6]);
  const wall = parseNode({ id: 'wall_a', type: 'wall', start: [0, 0], end: [1, 0], faceBands: { enabled: true } });
  assert.equal(wall.success, true);
  assert.equal(wall.output.frontSide, 'unknown');
  assert.equal(wall.output.faceBands.count, 3, 'enabled bands without a count read as three');
  assert.equal(createNodeOfType('site', {}, generateId).polygon.points.length, 4);
  assert.equal(createNodeOfType('roof-segment', {}, generateId).id.startsWith('rseg_'), true);

  const bad = [
    [{ id: 'wall_a', type: 'wall', start: [0], end: [1, 0] }, 'start.1'],
    [{ id: 'slab_a', type: 'slab', polygon: [[0, 0]], elevation: 'high' }, 'elevation'],
    [{ id: 'door_a', type: 'door', leafCount: 5 }, 'leafCount'],
    [{ id: 'rseg_a', type: 'roof-segment', pitch: 90 }, 'pitch'],
    [{ id: 'level_a', type: 'wall', start: [0, 0], end: [1, 0] }, 'id'],
    [{ id: 'zone_a', type: 'zone', name: 'a', polygon: [], roomNumber: 'x'.repeat(33) }, 'roomNumber'],
  ];
  for (const [node, path] of bad) {
    const result = parseNode(node);
    assert.equal(result.success, false, JSON.stringify(node));
    assert.equal(result.issues[0].path, path);
  }
});

test('materials: unknown presets read as custom, property ranges hold', () => {
  assert.equal(parseMaterial({ preset: 'velvet' }).preset, 'custom');
  assert.equal(parseMaterial({ preset: 'glass' }).preset, 'glass');
  assert.equal(parseMaterial({ properties: {} }).properties.roughness, 0.5);
  assert.equal(parseMaterial({ properties: { opacity: 2 } }), null);
});

test('asset addresses: our own kinds only unless outside origins are configured', () => {
  const cases = [
    ['asset://3f2a', true], ['blob:https://app/1', true], ['data:image/png;base64,AA', true], ['/AIModel2/x.glb', true],
    ['//evil.example/x.glb', false], ['/\\evil.example/x.glb', false], ['/\t/evil.example/x.glb', false], ['/\n/evil.example/x.glb', false], ['data:text/html,<b>', false], ['', false], ['file:///etc/passwd', false],
    ['https://cdn.example.com/a.png', false], ['http://localhost:3001/a.png', false], ['http://10.0.0.1/a.png', false],
  ];
  for (const [url, ok] of cases) assert.equal(isAllowedAssetUrl(url), ok, url);
  configureAssetAddresses({ httpsOrigins: ['https://cdn.example.com'], allowLocalhostHttp: true });
  try {
    assert.equal(isAllowedAssetUrl('https://cdn.example.com/a.png'), true);
    assert.equal(isAllowedAssetUrl('https://other.example.com/a.png'), false);
    assert.equal(isAllowedAssetUrl('http://127.0.0.1:5173/a.png'), true);
    assert.equal(isAllowedAssetUrl('http://example.com/a.png'), false);
  } finally {
    configureAssetAddresses();
  }
  const guide = parseNode({ id: 'guide_a', type: 'guide', url: 'https://cdn.example.com/a.png' });
  assert.equal(guide.success, false);
  assert.equal(guide.issues[0].message, ASSET_URL_MESSAGE);
});

test('validation: document-level failures, in order', () => {
  const table = [
    [[1, 2], ['not_an_object']],
    [{ rootNodeIds: [] }, ['missing_nodes']],
    [{ nodes: {}, rootNodeIds: [3] }, ['missing_root_node_ids']],
    [{ nodes: {}, rootNodeIds: [] }, ['empty_root_node_ids']],
    [{ nodes: {}, rootNodeIds: ['site_missing'] }, ['no_valid_roots']],
  ];
  for (const [json, expected] of table) {
    const result = validateBuildJson(json);
    assert.equal(result.ok, false);
    assert.deepEqual(codes(result.errors), expected, JSON.stringify(json));
    assert.equal(result.parsed, null);
  }
  const result = validateBuildJson({ nodes: {}, rootNodeIds: ['site_missing'] });
  assert.equal(result.errors[0].message, 'None of the rootNodeIds point to a node in the file.');
  assert.deepEqual(codes(result.warnings), ['orphan_root', 'no_building', 'no_levels']);
});

test('repair on import: zero-length walls, repeated and stale children, missing parents', () => {
  const scene = baseScene();
  addWall(scene, 'wall_zero', [1, 1], [1, 1]);
  addWall(scene, 'wall_keep', [0, 0], [4, 0]);
  const door = { id: 'door_a', type: 'door', parentId: 'wall_keep' };
  scene.nodes.door_a = door;
  scene.nodes.wall_keep.children = ['door_a', 'door_a'];
  // The building also lists the door, which names the wall as its parent: a stale entry.
  scene.nodes.building_000000000000001.children.push('door_a');
  // A node without a parent listed by exactly one other node gets that parent.
  delete scene.nodes.level_0000000000000001.parentId;
  const result = validateBuildJson({ nodes: scene.nodes, rootNodeIds: scene.rootNodeIds, installedPlugins: ['p', 'p'] });
  assert.equal(result.ok, true, JSON.stringify(result.errors));
  const { nodes, installedPlugins } = result.parsed;
  assert.equal(nodes.wall_zero, undefined);
  assert.deepEqual(nodes.wall_keep.children, ['door_a']);
  assert.deepEqual(nodes.building_000000000000001.children, ['level_0000000000000001']);
  assert.equal(nodes.level_0000000000000001.parentId, 'building_000000000000001');
  assert.deepEqual(nodes[scene.levelId].children, ['wall_keep']);
  assert.deepEqual(installedPlugins, ['p']);
  const repaired = result.warnings.find((w) => w.code === 'auto_repaired');
  assert.equal(repaired.message, 'Repaired on import: removed 3 invalid child references and 1 zero-length wall.');
  assert.equal(nodes.door_a.width, 0.9, 'defaults are filled in the parsed scene');
});

test('validation: node-level warnings and schema failures', () => {
  const scene = baseScene();
  scene.nodes.wall_b = { id: 'wall_other', type: 'wall', parentId: scene.levelId, start: [0, 0], end: [1, 0] };
  scene.nodes.thing_a = { id: 'thing_a', type: 'teleporter' };
  scene.nodes.item_a = { id: 'item_a', type: 'item', parentId: 'level_gone', asset: {} };
  scene.nodes.slab_a = { id: 'slab_a', type: 'slab', parentId: scene.levelId, polygon: [[0, 0], [4, 0], [4, 5], [0, 5]], holes: [[[1, 1], [2, 1], [2, 2], [1, 2]]] };
  scene.nodes.bad = 7;
  const result = validateBuildJson({ nodes: scene.nodes, rootNodeIds: scene.rootNodeIds, installedPlugins: 'x' });
  assert.deepEqual(codes(result.errors), ['schema_failure']);
  assert.equal(result.errors[0].message, '1 node did not match the expected schema. See details below — these would cause the editor to crash on load.');
  assert.deepEqual(result.schemaIssues.map((i) => i.nodeId), ['item_a']);
  assert.deepEqual(codes(result.warnings).sort(), ['invalid_installed_plugins', 'key_id_mismatch', 'node_not_object', 'orphan_parent', 'unknown_types'].sort());
  assert.equal(result.warnings.find((w) => w.code === 'orphan_parent').message,
    'Node "item_a" has parentId "level_gone" which is not in the file (will be dropped on import).');
  assert.equal(result.stats.floorAreaM2, 19, 'a 4 x 5 m slab with a 1 x 1 m hole');
  assert.deepEqual(result.stats.unknownTypes, { teleporter: 1 });

  delete scene.nodes.item_a;
  delete scene.nodes.bad;
  const ok = validateBuildJson({ nodes: scene.nodes, rootNodeIds: scene.rootNodeIds });
  assert.equal(ok.ok, true);
  const plugin = validateBuildJson({ nodes: scene.nodes, rootNodeIds: scene.rootNodeIds },
    { pluginSchemas: { teleporter: () => ({ success: false, issues: [{ path: 'range', message: 'too far' }] }) } });
  assert.deepEqual(plugin.schemaIssues, [{ nodeId: 'thing_a', nodeType: 'teleporter', path: 'range', message: 'too far' }]);
});

test('subtrees: collected breadth-first, cloned with remapped references', () => {
  const scene = baseScene();
  addWall(scene, 'wall_a1', [0, 0], [4, 0], { children: ['door_a1'] });
  scene.nodes.door_a1 = { id: 'door_a1', type: 'door', parentId: 'wall_a1', wallId: 'wall_a1' };
  const { descendants } = collectSubtree(scene.nodes, 'building_000000000000001');
  assert.deepEqual(descendants.map((n) => n.id), ['level_0000000000000001', 'wall_a1', 'door_a1']);

  const cloned = cloneNodesInto(Object.values(scene.nodes), { rootId: 'wall_a1', parentId: 'level_x', position: [1, 0, 0] });
  const [wall, door] = cloned.nodes;
  assert.match(wall.id, /^wall_[0-9a-z]{16}$/);
  assert.equal(wall.parentId, 'level_x');
  assert.deepEqual(wall.children, [door.id]);
  assert.equal(door.parentId, wall.id);
  assert.equal(door.wallId, wall.id);
  assert.throws(() => cloneNodesInto([], { rootId: 'nope' }), { message: 'cloneNodesInto: rootId "nope" not found in supplied nodes array' });

  const level = cloneLevelSubtree(scene.nodes, scene.levelId);
  assert.equal(level.clonedNodes.length, 3);
  assert.equal(level.clonedNodes[0].parentId, 'building_000000000000001');
  assert.throws(() => cloneLevelSubtree(scene.nodes, 'wall_a1'), { message: 'Node "wall_a1" is not a level' });
});
