import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as v from 'valibot';
import { createDefaultRegistry } from '../src/scene/registry.js';
import { createSceneStore } from '../src/scene/store.js';
import { BUILD_TOOL_IDS } from '../src/tools/build-tools.js';
import {
  enabledPluginList, EXPERT_NOTICE, paletteToolById, paletteTools, placePaletteNode, PLACE_REFUSED, structureToolOf, toolRefusal,
} from '../src/tools/palette-tools.js';
import { fixedId } from './scene-fixtures.mjs';

const def = (kind, structureTool, extra = {}) => ({ kind, schemaVersion: 1, structureTool, ...extra });

function registryWithPlugins() {
  const registry = createDefaultRegistry();
  registry.loadPlugin({
    id: 'acme:frame', apiVersion: 1, nodes: [
      def('beam', { label: 'Beam', paletteOrder: 20 }),
      def('brace', { label: 'Brace', paletteOrder: 10, floorplanModes: ['expert'] }),
      def('arch', { label: 'Arch', paletteOrder: 20, floorplanModes: ['basic', 'expert'] }),
      def('lintel', { label: 'Lintel' }),
      def('anchor', undefined),
    ],
  });
  registry.loadPlugin({ id: 'acme:site', apiVersion: 1, nodes: [def('bollard', { label: 'Bollard', paletteOrder: 5 })] });
  return registry;
}

test('palette tools: palette order then label, each marked offered or held back by the mode', () => {
  const registry = registryWithPlugins();
  const cells = (options) => paletteTools(registry, { builtIn: BUILD_TOOL_IDS, ...options }).map((t) => `${t.id}${t.offered ? '' : '?'}`);
  const table = [
    [{}, ['bollard', 'brace?', 'arch', 'beam', 'lintel']],
    [{ floorplanMode: 'expert' }, ['bollard', 'brace', 'arch', 'beam', 'lintel']],
    [{ floorplanMode: 'nonsense' }, ['bollard', 'brace?', 'arch', 'beam', 'lintel']],
    [{ installedPlugins: ['mostrel:core', 'acme:site'] }, ['bollard']],
    [{ installedPlugins: ['mostrel:core', 'acme:frame'], floorplanMode: 'expert' }, ['brace', 'arch', 'beam', 'lintel']],
  ];
  for (const [options, expected] of table) assert.deepEqual(cells(options), expected, JSON.stringify(options));
});

test('palette tools: the grid, spawn and built-in tools never appear; tool fields are read soundly', () => {
  const registry = createDefaultRegistry();
  assert.deepEqual(paletteTools(registry, { builtIn: BUILD_TOOL_IDS }), [], 'core kinds declare no palette tools');
  // A plug-in cannot take a built-in kind; one declaring the helper kinds' tools is ignored all the same.
  const bare = { kinds: () => ['structural-grid', 'spawn', 'wall', 'post'], isNodeKindEnabled: () => true,
    get: (kind) => def(kind, { label: kind === 'post' ? '  Post ' : 'X' }) };
  assert.deepEqual(paletteTools(bare, { builtIn: BUILD_TOOL_IDS }).map((t) => t.id), ['post']);
  const table = [
    [{ label: '  Post ' }, { label: 'Post', modes: ['basic', 'expert'], preferredView: null, paletteOrder: Number.MAX_SAFE_INTEGER }],
    [{ label: '', preferredView: '2d', floorplanModes: ['expert', 'other'] }, { label: 'post', modes: ['expert'], preferredView: 'split' }],
    [{ preferredView: 'split', floorplanModes: 'expert', paletteOrder: 3 }, { modes: ['basic', 'expert'], preferredView: 'split', paletteOrder: 3 }],
    [{ preferredView: 'side', paletteOrder: Number.NaN }, { preferredView: null, paletteOrder: Number.MAX_SAFE_INTEGER }],
  ];
  for (const [tool, expected] of table) {
    const read = structureToolOf(def('post', tool));
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(read[key], value, `${JSON.stringify(tool)} ${key}`);
  }
  assert.equal(structureToolOf(def('spawn', { label: 'Spawn' })), null);
  assert.equal(structureToolOf(def('post', 'Post')), null);
});

test('a scene without its own plug-in list enables every loaded plug-in, as the store does', () => {
  assert.equal(enabledPluginList({ installedPlugins: ['mostrel:core'], hasExplicitPluginInstallState: false }), undefined);
  assert.deepEqual(enabledPluginList({ installedPlugins: ['mostrel:core'], hasExplicitPluginInstallState: true }), ['mostrel:core']);
});

test('a tool the floor-plan mode holds back is refused with the expert-mode notice', () => {
  const registry = registryWithPlugins();
  const table = [
    [{ mode: 'build', tool: 'brace' }, {}, EXPERT_NOTICE],
    [{ mode: 'build', tool: 'brace' }, { floorplanMode: 'expert' }, null],
    [{ mode: 'select', tool: 'brace' }, {}, null],
    [{ mode: 'build', tool: 'beam' }, {}, null],
    [{ mode: 'build', tool: 'wall' }, {}, null],
    [{ mode: 'build', tool: 'unknown-kind' }, {}, null],
    // A disabled plug-in's tool is no palette tool at all.
    [{ mode: 'build', tool: 'brace' }, { installedPlugins: ['mostrel:core'] }, null],
  ];
  for (const [state, options, expected] of table) assert.equal(toolRefusal(registry, state, options), expected, JSON.stringify([state, options]));
  assert.equal(paletteToolById(registry, null), null);
});

test('placing a plug-in node: one click stands it on the level in one undo step; schema and handler respected', () => {
  const registry = createDefaultRegistry();
  registry.loadPlugin({
    id: 'acme', apiVersion: 1, nodes: [
      def('beam', { label: 'Beam' }, { schema: v.looseObject({ id: v.string(), type: v.literal('beam'), span: v.optional(v.number(), 3) }) }),
      def('strict', { label: 'Strict' }, { schema: v.object({ id: v.string(), type: v.literal('strict'), required: v.string() }) }),
      def('custom', { label: 'Custom', place: ({ levelId, point }) => ({ error: `custom ${levelId} ${point.join(',')}` }) }),
    ],
  });
  const store = createSceneStore({ registry, makeId: fixedId });
  store.getState().loadScene();
  store.history.clear();
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  const tool = (id) => paletteToolById(registry, id);

  const { node } = placePaletteNode(store, levelId, tool('beam'), [1.5, -2], { makeId: fixedId });
  assert.deepEqual([node.type, node.parentId, node.position, node.span], ['beam', levelId, [1.5, 0, -2], 3]);
  assert.ok(store.getState().nodes[levelId].children.includes(node.id));
  assert.equal(store.history.steps(), 1);

  const count = Object.keys(store.getState().nodes).length;
  assert.deepEqual(placePaletteNode(store, levelId, tool('strict'), [0, 0]), { error: PLACE_REFUSED });
  assert.deepEqual(placePaletteNode(store, levelId, tool('custom'), [2, 3]), { error: `custom ${levelId} 2,3` });
  assert.deepEqual(placePaletteNode(store, 'level_missing', tool('beam'), [0, 0]), { error: '请先选择楼层' });
  assert.equal(Object.keys(store.getState().nodes).length, count);
});
