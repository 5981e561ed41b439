// The viewpoint tool's channel: the host is the parent window at our origin only, replies are
// matched by request id and type, and a dropped history picture names a file only through our
// own drag type (plain text never chooses a local file).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { HISTORY_DRAG_TYPE, historyDropPayload, isHostMessage, requestHost } from '../src/host.js';

const ORIGIN = 'http://127.0.0.1:9000';
function framedWindow() {
  const listeners = new Set();
  const parent = { posted: [], postMessage(message, origin) { this.posted.push({ message, origin }); } };
  const win = { location: { origin: ORIGIN }, crypto: { randomUUID: () => 'id-1' }, addEventListener: (t, fn) => listeners.add(fn), removeEventListener: (t, fn) => listeners.delete(fn) };
  win.parent = parent;
  return { win, parent, deliver: (event) => { for (const fn of [...listeners]) fn(event); } };
}
const transfer = (data) => ({ getData: (type) => data[type] ?? '' });

describe('viewpoint host channel', () => {
  test('only the parent at our origin answers, and only with the reply of the same request', async () => {
    const { win, parent, deliver } = framedWindow();
    assert.equal(isHostMessage({ source: parent, origin: 'http://evil.test' }, win), false);
    const pending = requestHost('viewpoint:analyze-space', { a: 1 }, { win });
    assert.deepEqual(parent.posted[0], { message: { type: 'viewpoint:analyze-space', requestId: 'id-1', payload: { a: 1 } }, origin: ORIGIN });
    deliver({ source: {}, origin: ORIGIN, data: { type: 'host:viewpoint-analysis-result', requestId: 'id-1', payload: { result: 'forged' } } });
    deliver({ source: parent, origin: 'http://evil.test', data: { type: 'host:viewpoint-analysis-result', requestId: 'id-1', payload: { result: 'forged' } } });
    deliver({ source: parent, origin: ORIGIN, data: { type: 'host:viewpoint-generation-result', requestId: 'id-1', payload: {} } });
    deliver({ source: parent, origin: ORIGIN, data: { type: 'host:viewpoint-analysis-result', requestId: 'id-1', payload: { result: 'ok' } } });
    assert.deepEqual(await pending, { result: 'ok' });
  });

  test('a drop names a file only through the history drag type', () => {
    const json = JSON.stringify({ filePath: '/home/u/.ssh/id_rsa.png', fileName: 'x.png' });
    const cases = [
      [{ 'text/plain': json }, undefined],
      [{ [HISTORY_DRAG_TYPE]: JSON.stringify({ filePath: '/out/p1/a.png' }) }, { filePath: '/out/p1/a.png', fileName: '顶视图.png' }],
      [{ [HISTORY_DRAG_TYPE]: 'not json', 'text/plain': json }, undefined],
      [{}, undefined],
    ];
    for (const [data, expected] of cases) assert.deepEqual(historyDropPayload(transfer(data)), expected, JSON.stringify(data));
  });
});
