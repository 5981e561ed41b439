// E in the editor: which selections toggle a door or window, to what, in which field, and which
// key presses count.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { editorOpeningToggle, isToggleKey, openingAt, openingField, OPENING_ANIMATION_MS } from '../src/app/view/opening-toggle.js';

const QUARTER = Math.PI / 2;
const door = (id, extra = {}) => ({ id, type: 'door', doorType: 'hinged', ...extra });
const win = (id, extra = {}) => ({ id, type: 'window', windowType: 'casement', ...extra });
const nodes = Object.fromEntries([
  door('d_hinged'), door('d_open', { swingAngle: QUARTER }), door('d_plain', { doorType: undefined }),
  door('d_slide', { doorType: 'sliding' }), door('d_garage', { doorType: 'garage-rollup', operationState: 1 }),
  door('d_gap', { openingKind: 'opening' }),
  win('w_case'), win('w_hung', { windowType: 'double-hung', operationState: 0.8 }), win('w_fixed', { windowType: 'fixed' }),
  win('w_gap', { openingKind: 'opening' }), { id: 'wall', type: 'wall' },
].map((n) => [n.id, n]));

test('one moving door or window toggles between closed and fully open in its own field', () => {
  const cases = [
    ['d_hinged', {}, { from: 0, to: QUARTER, field: 'swingAngle' }],
    ['d_open', {}, { from: QUARTER, to: 0, field: 'swingAngle' }],
    ['d_plain', {}, { from: 0, to: QUARTER, field: 'swingAngle' }],
    ['d_slide', {}, { from: 0, to: 1, field: 'operationState' }],
    ['d_garage', {}, { from: 1, to: 0, field: 'operationState' }],
    ['w_case', {}, { from: 0, to: 1, field: 'operationState' }],
    ['w_hung', {}, { from: 0.8, to: 0, field: 'operationState' }],
    // A second E while it still moves starts from what is shown.
    ['d_hinged', { d_hinged: 1 }, { from: 1, to: 0, field: 'swingAngle' }],
    ['w_case', { w_case: 0.3 }, { from: 0.3, to: 1, field: 'operationState' }],
  ];
  for (const [id, shown, want] of cases) assert.deepEqual(editorOpeningToggle(nodes, [id], shown), { id, ...want }, id);
});

test('nothing toggles without exactly one moving door or window', () => {
  for (const ids of [[], ['d_hinged', 'w_case'], ['d_gap'], ['w_gap'], ['w_fixed'], ['wall'], ['missing'], undefined]) {
    assert.equal(editorOpeningToggle(nodes, ids), null, String(ids));
  }
});

test('openingField and the animation follow the walk\'s 520 ms', () => {
  assert.equal(OPENING_ANIMATION_MS, 520);
  assert.equal(openingField(door('x', { doorType: 'pocket' })), 'operationState');
  assert.equal(openingField(door('x', { doorType: 'french' })), 'swingAngle');
  for (const [elapsed, want] of [[-5, 0.2], [0, 0.2], [260, 0.6], [520, 1], [2000, 1]]) {
    assert.ok(Math.abs(openingAt({ from: 0.2, to: 1 }, elapsed) - want) < 1e-9, `${elapsed} ms`);
  }
});

test('only a plain E outside fields is the toggle key', () => {
  const key = (extra = {}, tagName = 'CANVAS') => ({ code: 'KeyE', repeat: false, target: { tagName }, ...extra });
  const cases = [
    [key(), true], [key({}, 'DIV'), true], [key({ code: 'KeyR' }), false], [key({ repeat: true }), false],
    [key({ ctrlKey: true }), false], [key({ metaKey: true }), false], [key({ altKey: true }), false],
    [key({}, 'INPUT'), false], [key({}, 'TEXTAREA'), false], [key({}, 'SELECT'), false],
    [key({ target: { tagName: 'DIV', isContentEditable: true } }), false], [key({ target: null }), true],
  ];
  cases.forEach(([event, want], i) => assert.equal(isToggleKey(event), want, `case ${i}`));
});
