// The toolbar's presses: a press while the action of an earlier one runs, or made then and
// handed over later, does not run the action again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPressGuard } from '../src/app/panels/press-guard.js';

function rig() {
  const clock = { t: 0 };
  const frames = [];
  const guard = createPressGuard({ now: () => clock.t, afterFrames: (fn) => frames.push(fn) });
  const drawn = () => frames.splice(0).forEach((fn) => fn());
  const button = () => {
    const attrs = new Map();
    return { attrs, setAttribute: (k, v) => attrs.set(k, v), removeAttribute: (k) => attrs.delete(k) };
  };
  return { clock, guard, drawn, button };
}

test('a press marks its button at once and the mark stays until the action has been drawn', () => {
  const { clock, guard, drawn, button } = rig();
  const b = button();
  let runs = 0;
  guard.press('view', { timeStamp: 1, currentTarget: b }, () => { runs += 1; });
  assert.equal(runs, 1);
  assert.deepEqual([...b.attrs], [['data-pressing', ''], ['aria-busy', 'true']]);
  assert.equal(guard.busy('view'), true);
  clock.t = 5;
  drawn();
  // Still waiting for the microtask the end is chained on.
  return Promise.resolve().then(() => {
    drawn();
    assert.equal(guard.busy('view'), false);
    assert.deepEqual([...b.attrs], []);
  });
});

test('repeat presses, by when each was made and when it arrives', async () => {
  const cases = [
    // [second press made at, second arrives: 'running' | 'after', runs]
    [2, 'running', 1],
    [2, 'after', 1],
    [9, 'after', 1],
    [11, 'after', 2],
  ];
  for (const [made, arrives, want] of cases) {
    const { clock, guard, drawn } = rig();
    let runs = 0;
    let finish;
    const action = () => { runs += 1; return new Promise((r) => { finish = r; }); };
    guard.press('photo', { timeStamp: 1 }, action);
    if (arrives === 'running') guard.press('photo', { timeStamp: made }, action);
    finish();
    await Promise.resolve();
    await Promise.resolve();
    clock.t = 10;
    drawn();
    if (arrives === 'after') guard.press('photo', { timeStamp: made }, action);
    assert.equal(runs, want, `made at ${made}, arriving ${arrives}`);
  }
});

test('buttons are apart, and a failing action frees its button', async () => {
  const { clock, guard, drawn } = rig();
  const ran = [];
  guard.press('a', { timeStamp: 1 }, () => { ran.push('a'); return new Promise(() => {}); });
  guard.press('b', { timeStamp: 2 }, () => ran.push('b'));
  assert.deepEqual(ran, ['a', 'b']);
  assert.throws(() => guard.press('c', { timeStamp: 3 }, () => { throw new Error('no'); }), /no/);
  clock.t = 4;
  drawn();
  guard.press('c', { timeStamp: 5 }, () => ran.push('c'));
  assert.deepEqual(ran, ['a', 'b', 'c']);
  assert.equal(guard.busy('a'), true);
});
