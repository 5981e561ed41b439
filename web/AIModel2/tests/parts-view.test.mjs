// How the view draws a storey's stairs, fences, columns and shelves: the colour of each surface
// (painted, else its clay tint or the fence's colour) and when the merge has to be made again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { partColour, RAILING_COLOUR } from '../src/app/surfaces/part-colours.js';
import { partInputs, sameInputs } from '../src/app/scene/merged-parts.js';
import { slotColour } from '../src/app/surfaces/surfaces.js';
import { SCENE_THEMES } from '../src/app/scene/scene-themes.js';

const theme = SCENE_THEMES[0];
const NAVY = 'library:preset-navy';

test('each surface shows what is painted on it, else its own tint', () => {
  const navy = slotColour(NAVY, {});
  assert.ok(navy);
  const scene = { mat_1: { id: 'mat_1', name: 'Material 1', material: { properties: { color: '#123456' } } } };
  const cases = [
    ['an unpainted tread', { type: 'stair' }, 'tread', theme.floor],
    ['an unpainted side', { type: 'stair' }, 'side', theme.wall],
    ['an unpainted railing', { type: 'stair' }, 'railing', RAILING_COLOUR],
    ['a painted tread', { type: 'stair', treadMaterialPreset: NAVY }, 'tread', navy],
    ['the side of a stair with painted treads', { type: 'stair', treadMaterialPreset: NAVY }, 'side', theme.wall],
    ['a stair painted as a whole', { type: 'stair', materialPreset: NAVY }, 'railing', navy],
    ['a fence in its colour', { type: 'fence', color: '#1f5f3a' }, 'default', '#1f5f3a'],
    ['a fence without one', { type: 'fence' }, 'default', '#ffffff'],
    ['a painted fence', { type: 'fence', color: '#1f5f3a', slots: { default: NAVY } }, 'default', navy],
    ['a column painted with a scene material', { type: 'column', slots: { default: 'scene:mat_1' } }, 'default', '#123456'],
    ['a column', { type: 'column' }, 'default', theme.wall],
    ['a shelf', { type: 'shelf' }, 'default', theme.floor],
  ];
  for (const [name, node, role, want] of cases) assert.equal(partColour(node, role, { materials: scene, theme }), want, name);
});

test('the merge is made again only when a part, a stair segment or a stair\'s level height changes', () => {
  const level = { id: 'level_1', type: 'level', height: 2.5, children: ['stair_1', 'wall_1'] };
  const nodes = {
    level_1: level,
    stair_1: { id: 'stair_1', type: 'stair', parentId: 'level_1', stairType: 'curved', children: ['sseg_1'] },
    sseg_1: { id: 'sseg_1', type: 'stair-segment', parentId: 'stair_1' },
    fence_1: { id: 'fence_1', type: 'fence', parentId: 'level_1', start: [0, 0], end: [1, 0] },
    wall_1: { id: 'wall_1', type: 'wall', parentId: 'level_1', start: [0, 0], end: [4, 0] },
  };
  const list = (n) => [n.stair_1, n.fence_1];
  const before = partInputs(list(nodes), nodes);
  const cases = [
    ['nothing changed', (n) => n, true],
    ['a wall moved', (n) => ({ ...n, wall_1: { ...n.wall_1, end: [5, 0] } }), true],
    ['a segment changed', (n) => ({ ...n, sseg_1: { ...n.sseg_1, stepCount: 12 } }), false],
    ['the fence changed', (n) => ({ ...n, fence_1: { ...n.fence_1, height: 1 } }), false],
    ['the level grew', (n) => ({ ...n, level_1: { ...n.level_1, height: 3 } }), false],
    ['the level got a new child of no consequence', (n) => ({ ...n, level_1: { ...n.level_1, children: [...n.level_1.children, 'zone_1'] } }), true],
  ];
  for (const [name, change, same] of cases) {
    const next = change(nodes);
    assert.equal(sameInputs(before, partInputs(list(next), next)), same, name);
  }
});
