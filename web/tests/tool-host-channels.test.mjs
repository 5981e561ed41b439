// Every tool frame's requests to the main document, side by side: where a request is posted,
// which reply settles it, what a host error without words and a time limit say, what happens
// outside a frame, and (for the video workspace) the sign-in a reply must still belong to.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createTarvikHost } from '../AIModel/src/bridge.js';
import { requestTarvik2Host } from '../AIModel2/src/host/bridge.js';
import { createHostChannel, SESSION_CHANGED, SESSION_KEY, SIGNED_OUT } from '../VideoMaster/src/host/bridge.js';
import { requestRender } from '../QuickModel/src/host.js';
import { requestHost } from '../Viewpoint/src/host.js';

// The tool's own address, and a parent document whose address the tool can read.
const OWN = 'http://127.0.0.1:9000';
const PARENT = 'http://127.0.0.1:9100';
const SESSION = JSON.stringify({ userId: 'u1', sessionId: 's1', sessionGeneration: 1 });

function toolWindow({ framed = true, session = SESSION } = {}) {
  const listeners = [];
  const timers = [];
  const stored = new Map(session ? [[SESSION_KEY, session]] : []);
  const parent = { location: { origin: PARENT }, posted: [], postMessage(message, origin) { this.posted.push({ message, origin }); } };
  const win = {
    location: { origin: OWN, href: `${OWN}/tool/index.html`, reload() {} },
    document: { referrer: '' },
    crypto: { randomUUID: () => 'r1' },
    localStorage: { getItem: (k) => stored.get(k) ?? null },
    posted: [],
    postMessage(message, origin) { this.posted.push({ message, origin }); },
    addEventListener: (type, fn) => listeners.push({ type, fn }),
    removeEventListener: (type, fn) => {
      const i = listeners.findIndex((l) => l.type === type && l.fn === fn);
      if (i >= 0) listeners.splice(i, 1);
    },
    setTimeout: (fn, ms) => timers.push({ fn, ms }) - 1,
    clearTimeout: (id) => { if (timers[id]) timers[id].fn = null; },
  };
  win.parent = framed ? parent : win;
  const deliver = (data, { source = parent, origin } = {}) => {
    for (const l of [...listeners]) if (l.type === 'message') l.fn({ data, source, origin });
  };
  const store = (k, v) => {
    if (v === null) stored.delete(k);
    else stored.set(k, v);
    for (const l of [...listeners]) if (l.type === 'storage') l.fn({ key: k, newValue: v });
  };
  const running = () => timers.filter((t) => t.fn);
  return { win, parent, deliver, store, running };
}

// Whether a promise has settled by the time queued work has run.
const state = (promise) => Promise.race([
  promise.then((v) => ({ resolved: v }), (e) => ({ rejected: e.message })),
  new Promise((r) => setTimeout(() => r('pending'), 0)),
]);

const PAYLOAD = { a: 1 };
// [tool, request, its type, the reply that settles it, where it is posted, the text of a host error
// without words, [time limit, its text] or null, the text outside a frame (null: it just waits),
// what a reply without payload gives]
const TOOLS = [
  ['AIModel', (win) => createTarvikHost({ win }).request('tarvik:pick-cad', PAYLOAD), 'tarvik:pick-cad', 'tarvik:pick-cad:result', OWN,
    '宿主操作失败', [130000, '宿主操作超时，请重试'], '该操作需要在桌面客户端的AI建模页面中执行', null],
  ['AIModel2', (win) => requestTarvik2Host('tarvik2:pick-cad', PAYLOAD, { win }), 'tarvik2:pick-cad', 'tarvik2:pick-cad:result', PARENT,
    '桌面端操作失败', [130000, '桌面端服务响应超时'], '此功能需要从桌面客户端打开 AI建模2', null],
  ['VideoMaster', (win) => createHostChannel({ win, reload() {} }).request('video-master:get-output-context', PAYLOAD, '读取超时', 60000),
    'video-master:get-output-context', 'host:video-master-output-context', OWN, '生成历史素材读取失败', [60000, '读取超时'], null, null],
  ['QuickModel', (win) => requestRender(PAYLOAD, { win, requestId: 'r1' }), 'quick-modeling:generate-model-render', 'host:quick-modeling-generation-result', OWN,
    '3D塑膜渲染失败。', [600000, '3D塑膜渲染超时，请稍后重试。'], null, {}],
  ['Viewpoint', (win) => requestHost('viewpoint:analyze-space', PAYLOAD, { win }), 'viewpoint:analyze-space', 'host:viewpoint-analysis-result', OWN,
    '操作失败', null, null, {}],
];

describe('tool host channels', () => {
  for (const [tool, send, type, reply, host, failed, limit, unframed, empty] of TOOLS) {
    const stranger = host === OWN ? PARENT : OWN;
    test(`${tool}: posted to the host, settled only by its own reply from the host`, async () => {
      const { win, parent, deliver } = toolWindow();
      const pending = send(win);
      assert.deepEqual(parent.posted, [{ message: { type, requestId: 'r1', payload: PAYLOAD }, origin: host }]);
      deliver({ type: reply, requestId: 'r1', payload: 'forged' }, { source: {}, origin: host });
      deliver({ type: reply, requestId: 'r1', payload: 'forged' }, { origin: stranger });
      deliver({ type: reply, requestId: 'other', payload: 'other' }, { origin: host });
      deliver({ type: 'host:context', requestId: 'r1', payload: 'push' }, { origin: host, source: {} });
      assert.equal(await state(pending), 'pending');
      deliver({ type: reply, requestId: 'r1', payload: { ok: true } }, { origin: host });
      assert.deepEqual(await state(pending), { resolved: { ok: true } });

      const bare = toolWindow();
      const answer = send(bare.win);
      bare.deliver({ type: reply, requestId: 'r1', payload: null }, { origin: host });
      assert.deepEqual(await state(answer), { resolved: empty });
    });

    test(`${tool}: a reply of another name`, async () => {
      // The video workspace takes any "host:" reply to its request: its host names each one apart.
      const { win, deliver } = toolWindow();
      const pending = send(win);
      deliver({ type: 'host:another-result', requestId: 'r1', payload: { other: true } }, { origin: host });
      assert.deepEqual(await state(pending), tool === 'VideoMaster' ? { resolved: { other: true } } : 'pending');
    });

    test(`${tool}: host errors, the time limit and outside a frame`, async () => {
      for (const [payload, expected] of [[{ message: '额度不足' }, '额度不足'], [{ message: '' }, failed], [undefined, failed]]) {
        const { win, deliver } = toolWindow();
        const pending = send(win);
        deliver({ type: 'host:error', requestId: 'r1', payload }, { origin: host });
        assert.deepEqual(await state(pending), { rejected: expected }, JSON.stringify(payload));
      }

      const { win, deliver, running } = toolWindow();
      const pending = send(win);
      assert.deepEqual(running().map((t) => t.ms), limit ? [limit[0]] : []);
      if (limit) {
        running()[0].fn();
        assert.deepEqual(await state(pending), { rejected: limit[1] });
        // A late reply finds nothing waiting.
        deliver({ type: reply, requestId: 'r1', payload: 1 }, { origin: host });
      }

      const alone = toolWindow({ framed: false });
      const outside = send(alone.win);
      assert.deepEqual(await state(outside), unframed ? { rejected: unframed } : 'pending');
    });
  }

  test('VideoMaster: a reply counts only under the sign-in the workspace was loaded under', async () => {
    assert.deepEqual(await state(TOOLS[2][1](toolWindow({ session: null }).win)), { rejected: SIGNED_OUT });

    const changed = toolWindow();
    const pending = TOOLS[2][1](changed.win);
    changed.store(SESSION_KEY, JSON.stringify({ userId: 'u2', sessionId: 's2', sessionGeneration: 1 }));
    assert.deepEqual(await state(pending), { rejected: SESSION_CHANGED });

    // A change read at the reply, before any storage event arrives, also refuses it.
    const quiet = toolWindow();
    let reloads = 0;
    const channel = createHostChannel({ win: quiet.win, reload: () => { reloads += 1; } });
    const asked = channel.request('video-master:local-tasks', {}, '', 0);
    assert.deepEqual(quiet.running(), []);
    quiet.win.localStorage.getItem = () => JSON.stringify({ userId: 'u1', sessionId: 's1', sessionGeneration: 2 });
    quiet.deliver({ type: 'host:video-master-local-tasks', requestId: 'r1', payload: { tasks: [] } }, { origin: OWN });
    assert.deepEqual(await state(asked), { rejected: SESSION_CHANGED });
    assert.deepEqual(await state(channel.request('video-master:local-tasks', {}, '', 0)), { rejected: SIGNED_OUT });
    quiet.store('unrelated', 'x');
    assert.equal(reloads, 0);
    quiet.store(SESSION_KEY, null);
    assert.equal(reloads, 1);
  });
});
