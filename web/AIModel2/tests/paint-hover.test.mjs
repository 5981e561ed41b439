// Paint mode's hover: what it would paint, when it counts as a new hover, Shift's scope cycle
// over the hovered surface, and the preview's surfaces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nextPaintScope, paintHoverKey, paintHoverState, resolveWallHover } from '../src/app/paint-hover.js';
import { previewWallSurfaces } from '../src/app/wall-textures.js';
import { sceneParts } from '../src/app/scene-meshes.js';
import { walledScene } from './scene-fixtures.mjs';

const TOMATO = 'library:preset-tomato';
const WALL = 'wall_0000000000000001';
const nodes = walledScene().nodes;
// The first wall runs +x at z = -3; its front (+z of its frame, towards the room) is the interior.
const inside = { hit: { wallId: WALL, face: 'interior' }, point: { x: 0, y: 1.5, z: -2.85 } };
const state = (extra) => ({ paintScope: 'single', paintEraser: false, activePaintMaterial: { materialPreset: TOMATO }, ...extra });
const hover = (extra, at = inside) => resolveWallHover({ editorState: state(extra), nodes, ...at, spaces: {} });

test('a hover resolves role, targets and preview as a click would', () => {
  const cases = [
    { name: 'single surface', extra: {}, allowed: true, previews: [[WALL, 'interior', TOMATO]] },
    { name: 'whole wall', extra: { paintScope: 'object' }, allowed: true, count: 6, ref: TOMATO },
    { name: 'eraser shows the slot default', extra: { paintEraser: true }, allowed: true, previews: [[WALL, 'interior', 'library:preset-white']] },
    { name: 'nothing to apply', extra: { activePaintMaterial: null }, allowed: false, previews: [] },
  ];
  for (const c of cases) {
    const h = hover(c.extra);
    assert.equal(h.allowed, c.allowed, c.name);
    if (c.previews) assert.deepEqual(h.previews.map((p) => [p.nodeId, p.role, p.ref]), c.previews, c.name);
    if (c.count) {
      assert.equal(h.previews.length, c.count, c.name);
      assert.ok(h.previews.every((p) => p.nodeId === WALL && p.ref === c.ref), c.name);
    }
    assert.deepEqual(paintHoverState(h), { scopes: ['single', 'object', 'room'], slotLabel: '内墙面', nodeNoun: '墙体' }, c.name);
  }
  // Outside the wall's frame the same slot name resolves from the hit point: the back is exterior.
  const outside = hover({}, { hit: { wallId: WALL, face: 'interior' }, point: { x: 0, y: 1.5, z: -3.15 } });
  assert.deepEqual(outside.previews.map((p) => p.role), ['exterior']);
  assert.equal(resolveWallHover({ editorState: state(), nodes, hit: { wallId: 'missing', face: 'interior' }, point: null, spaces: {} }), null);
  assert.equal(paintHoverState(null), null);
});

test('the hover key changes with type, id, role, erase or paint, scope and targets only', () => {
  const base = { type: 'wall', id: WALL, role: 'interior', erase: false, ref: TOMATO, scope: 'single', targets: [{ nodeId: WALL, role: 'interior' }] };
  const key = paintHoverKey(base);
  assert.equal(paintHoverKey({ ...base, targets: [{ ...base.targets[0] }] }), key, 'equal targets, same hover');
  const changes = {
    id: { id: 'wall_0000000000000002' }, role: { role: 'exterior' }, erase: { erase: true, ref: null }, scope: { scope: 'object' },
    targets: { targets: [...base.targets, { nodeId: WALL, role: 'exterior' }] }, material: { ref: 'library:preset-navy' },
  };
  for (const [name, change] of Object.entries(changes)) assert.notEqual(paintHoverKey({ ...base, ...change }), key, name);
  // A scope change shows as a new key of the resolved hover.
  assert.notEqual(hover({ paintScope: 'object' }).key, hover({}).key);
  assert.equal(hover({}).key, hover({}).key);
});

test('Shift cycles over the hovered surface, else over the selection', () => {
  const wallHover = { scopes: ['single', 'object', 'room'] };
  const item = { id: 'item_0000000000000001', type: 'item', asset: { id: 'chair' } };
  const withItem = { ...nodes, [item.id]: item };
  const cases = [
    [{ current: 'single', hover: wallHover }, 'object'],
    [{ current: 'object', hover: wallHover }, 'room'],
    [{ current: 'room', hover: wallHover }, 'single'],
    [{ current: 'matching', hover: wallHover }, 'single'],
    [{ current: 'room', hover: { scopes: [] } }, 'single'],
    [{ current: 'single', hover: null, nodes: withItem, selectedIds: [item.id] }, 'matching'],
    [{ current: 'single', hover: null, nodes, selectedIds: [] }, 'object'],
  ];
  for (const [args, want] of cases) assert.equal(nextPaintScope({ nodes, ...args }), want, JSON.stringify(args.current));
});

test('the preview draws each target surface with the material it would take', () => {
  const parts = sceneParts(nodes).walls;
  const one = previewWallSurfaces(parts, [{ nodeId: WALL, role: 'interior', ref: TOMATO }], {});
  assert.deepEqual(one.map((s) => s.key), [`${WALL}:interior`]);
  assert.equal(one[0].value.preset.mapProperties.color, '#c0594f');
  assert.ok(one[0].geometry.getAttribute('position').count > 0);
  const whole = previewWallSurfaces(parts, hover({ paintScope: 'object' }).previews, {});
  assert.ok(whole.length >= 4 && whole.every((s) => s.wallId === WALL), 'every drawn surface of the one wall');
  assert.deepEqual(previewWallSurfaces(parts, [], {}), []);
});
