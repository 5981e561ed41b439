// The tool's channel: only the parent window at our own origin is the host; a render request
// settles with its own answer only, and gives up after ten minutes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { GENERATION_RESULT, GENERATION_TIMEOUT_MS, isHostMessage, listenToHost, requestRender } from '../src/host.js';

const ORIGIN = 'http://127.0.0.1:9000';

function framedWindow({ framed = true } = {}) {
  const listeners = new Set();
  const timers = [];
  const parent = { posted: [], postMessage(message, origin) { this.posted.push({ message, origin }); } };
  const win = {
    location: { origin: ORIGIN },
    addEventListener: (type, fn) => listeners.add(fn),
    removeEventListener: (type, fn) => listeners.delete(fn),
    setTimeout: (fn, ms) => timers.push({ fn, ms }) - 1,
    clearTimeout: (id) => { if (timers[id]) timers[id].fn = null; },
  };
  win.parent = framed ? parent : win;
  const deliver = (event) => { for (const fn of [...listeners]) fn(event); };
  return { win, parent, deliver, timers, listenerCount: () => listeners.size };
}

describe('quick modelling host channel', () => {
  test('a host message is the parent window at our origin', () => {
    const { win, parent } = framedWindow();
    const cases = [[{ source: parent, origin: ORIGIN }, true], [{ source: parent, origin: 'http://evil.test' }, false], [{ source: {}, origin: ORIGIN }, false], [{ source: parent, origin: 'null' }, false]];
    for (const [event, expected] of cases) assert.equal(isHostMessage(event, win), expected, JSON.stringify(event.origin));
    const alone = framedWindow({ framed: false });
    assert.equal(isHostMessage({ source: alone.win, origin: ORIGIN }, alone.win), false);
  });

  test('pushes from anyone but the host are ignored', () => {
    const { win, parent, deliver } = framedWindow();
    const seen = [];
    listenToHost({ win, onContext: (c) => seen.push(['context', c.projectId]), onVisibility: (v) => seen.push(['visible', v]) });
    deliver({ source: {}, origin: ORIGIN, data: { type: 'host:quick-modeling-visibility', payload: { visible: false } } });
    deliver({ source: parent, origin: 'http://evil.test', data: { type: 'host:quick-modeling-context', payload: { projectId: 'x' } } });
    deliver({ source: parent, origin: ORIGIN, data: { type: 'host:quick-modeling-context', payload: { projectId: 'p1' } } });
    deliver({ source: parent, origin: ORIGIN, data: { type: 'host:quick-modeling-visibility', payload: { visible: false } } });
    assert.deepEqual(seen, [['context', 'p1'], ['visible', false]]);
  });

  test('a request takes only its own answer from the host, and times out after ten minutes', async () => {
    const { win, parent, deliver, timers, listenerCount } = framedWindow();
    const pending = requestRender({ a: 1 }, { win, requestId: 'r1' });
    assert.deepEqual(parent.posted, [{ message: { type: 'quick-modeling:generate-model-render', requestId: 'r1', payload: { a: 1 } }, origin: ORIGIN }]);
    deliver({ source: parent, origin: ORIGIN, data: { type: GENERATION_RESULT, requestId: 'other', payload: { results: [] } } });
    deliver({ source: {}, origin: ORIGIN, data: { type: GENERATION_RESULT, requestId: 'r1', payload: { results: ['forged'] } } });
    deliver({ source: parent, origin: ORIGIN, data: { type: GENERATION_RESULT, requestId: 'r1', payload: { results: ['ok'] } } });
    assert.deepEqual(await pending, { results: ['ok'] });
    assert.equal(listenerCount(), 0);

    const failing = requestRender({}, { win, requestId: 'r2' });
    deliver({ source: parent, origin: ORIGIN, data: { type: 'host:error', requestId: 'r2', payload: { message: '额度不足' } } });
    await assert.rejects(failing, { message: '额度不足' });

    const slow = requestRender({}, { win, requestId: 'r3' });
    const timer = timers.at(-1);
    assert.equal(timer.ms, GENERATION_TIMEOUT_MS);
    timer.fn();
    await assert.rejects(slow, { message: '3D塑膜渲染超时，请稍后重试。' });
  });
});
