// The editor's channel to the main document: who counts as the host, the request rule with its
// time limit, the ready handshake and the language switch.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  HOST_TIMEOUT_MESSAGE, NOT_FRAMED_MESSAGE, READY_DELAYS_MS, isTarvik2HostMessage, requestTarvik2Host,
  startTarvik2ReadyHandshake, tarvik2HostOrigin,
} from '../src/host/bridge.js';
import { addressForLanguage, chooseLanguage, watchLanguageSwitch } from '../src/i18n/language.js';

const HOST = 'http://127.0.0.1:9000';

// A framed editor window whose parent records posts; `deliver` plays a message event.
function framedWindow({ parentOrigin = HOST, framed = true, href = `${HOST}/AIModel2/index.html` } = {}) {
  const listeners = new Map();
  const timers = [];
  const parent = { posted: [], postMessage(message, origin) { this.posted.push({ message, origin }); } };
  Object.defineProperty(parent, 'location', { get() { if (parentOrigin === 'throw') throw new Error('cross'); return { origin: parentOrigin }; } });
  const win = {
    location: { href, origin: new URL(href).origin },
    document: { referrer: '' },
    crypto: { randomUUID: () => 'req-1' },
    addEventListener: (type, fn) => listeners.set(`${type}:${listeners.size}`, { type, fn }),
    removeEventListener: (type, fn) => { for (const [k, v] of listeners) if (v.fn === fn) listeners.delete(k); },
    setTimeout: (fn, ms) => timers.push({ fn, ms }) - 1,
    clearTimeout: (id) => { if (timers[id]) timers[id].fn = null; },
  };
  win.parent = framed ? parent : win;
  const deliver = (type, event) => { for (const v of [...listeners.values()]) if (v.type === type) v.fn(event); };
  const fire = (ms) => { for (const t of timers) if (t.fn && t.ms === ms) { const f = t.fn; t.fn = null; f(); } };
  return { win, parent, deliver, fire, timers, listenerCount: () => listeners.size };
}

describe('host of the editor', () => {
  test('host origin: the parent, else the referrer, else our own', () => {
    const cases = [
      [{ parentOrigin: HOST }, '', HOST],
      [{ parentOrigin: 'null' }, 'http://127.0.0.1:9100/index.html', 'http://127.0.0.1:9100'],
      [{ parentOrigin: 'throw' }, 'not a url', HOST],
      [{ parentOrigin: '' }, '', HOST],
    ];
    for (const [options, referrer, expected] of cases) {
      const { win } = framedWindow(options);
      win.document.referrer = referrer;
      assert.equal(tarvik2HostOrigin(win), expected, JSON.stringify([options, referrer]));
    }
  });

  test('a host message comes from the parent window at the host origin', () => {
    const { win, parent } = framedWindow();
    assert.equal(isTarvik2HostMessage({ source: parent, origin: HOST }, win), true);
    assert.equal(isTarvik2HostMessage({ source: parent, origin: 'http://evil.test' }, win), false);
    assert.equal(isTarvik2HostMessage({ source: {}, origin: HOST }, win), false);
    const alone = framedWindow({ framed: false });
    assert.equal(isTarvik2HostMessage({ source: alone.win, origin: HOST }, alone.win), false);
  });

  test('a request settles with the first matching host answer and ignores others', async () => {
    const { win, parent, deliver, listenerCount } = framedWindow();
    const pending = requestTarvik2Host('tarvik2:pick-cad', { a: 1 }, { win });
    assert.deepEqual(parent.posted, [{ message: { type: 'tarvik2:pick-cad', requestId: 'req-1', payload: { a: 1 } }, origin: HOST }]);
    deliver('message', { source: parent, origin: 'http://evil.test', data: { type: 'tarvik2:pick-cad:result', requestId: 'req-1', payload: 'forged' } });
    deliver('message', { source: {}, origin: HOST, data: { type: 'tarvik2:pick-cad:result', requestId: 'req-1', payload: 'forged' } });
    deliver('message', { source: parent, origin: HOST, data: { type: 'tarvik2:pick-cad:result', requestId: 'other', payload: 'other' } });
    deliver('message', { source: parent, origin: HOST, data: { type: 'tarvik2:pick-cad:result', requestId: 'req-1', payload: { path: '/a.dxf' } } });
    assert.deepEqual(await pending, { path: '/a.dxf' });
    assert.equal(listenerCount(), 0);
  });

  test('errors: host error with and without a message, time limit, not framed', async () => {
    for (const [payload, expected] of [[{ message: '当前项目不存在' }, '当前项目不存在'], [{}, '桌面端操作失败']]) {
      const { win, parent, deliver } = framedWindow();
      const pending = requestTarvik2Host('tarvik2:video-start', {}, { win });
      deliver('message', { source: parent, origin: HOST, data: { type: 'host:error', requestId: 'req-1', payload } });
      await assert.rejects(pending, { message: expected });
    }
    const slow = framedWindow();
    const pending = requestTarvik2Host('tarvik2:pick-cad', {}, { win: slow.win });
    slow.fire(130000);
    await assert.rejects(pending, { message: HOST_TIMEOUT_MESSAGE });
    assert.equal(slow.listenerCount(), 0);
    await assert.rejects(requestTarvik2Host('tarvik2:pick-cad', {}, { win: framedWindow({ framed: false }).win }), { message: NOT_FRAMED_MESSAGE });
  });

  test('the handshake announces at its moments and on each host probe', () => {
    const { win, parent, deliver, timers } = framedWindow();
    const stop = startTarvik2ReadyHandshake({ win });
    assert.deepEqual(timers.map((t) => t.ms), READY_DELAYS_MS);
    for (const t of timers) t.fn();
    deliver('message', { source: parent, origin: HOST, data: { type: 'host:tarvik2-ready-probe' } });
    deliver('message', { source: parent, origin: 'http://evil.test', data: { type: 'host:tarvik2-ready-probe' } });
    assert.equal(parent.posted.length, 6);
    assert.ok(parent.posted.every((p) => p.message.type === 'tarvik2:ready' && p.origin === HOST));
    stop();
    deliver('message', { source: parent, origin: HOST, data: { type: 'host:tarvik2-ready-probe' } });
    assert.equal(parent.posted.length, 6);
  });
});

describe('editor language', () => {
  test('chosen from the address, then storage, and anything unknown is Chinese', () => {
    const store = (v) => ({ getItem: () => v });
    const cases = [
      ['?ui_language=en', 'zh-CN', 'en'], ['?ui_language=fr', 'en', 'zh-CN'], ['', 'en', 'en'], ['', null, 'zh-CN'], ['', 'de', 'zh-CN'],
    ];
    for (const [query, stored, expected] of cases) {
      assert.equal(chooseLanguage({ href: `${HOST}/AIModel2/index.html${query}` }, store(stored)), expected, query + stored);
    }
    assert.equal(addressForLanguage(`${HOST}/a/index.html?x=1&ui_language=zh-CN`, 'en'), `${HOST}/a/index.html?x=1&ui_language=en`);
    assert.equal(addressForLanguage(`${HOST}/a/index.html`, 'en'), null);
  });

  test('a switch is taken only from the host and only for a known language, and is not stored again', () => {
    const { win, parent, deliver } = framedWindow({ href: `${HOST}/AIModel2/index.html?ui_language=zh-CN` });
    const stored = new Map();
    win.localStorage = { setItem: (k, v) => stored.set(k, v), getItem: (k) => stored.get(k) ?? null };
    const went = [];
    watchLanguageSwitch({ current: 'zh-CN', win, navigate: (href) => went.push(href) });
    deliver('message', { source: parent, origin: 'http://evil.test', data: { type: 'host:set-language', language: 'en' } });
    deliver('message', { source: {}, origin: HOST, data: { type: 'host:set-language', language: 'en' } });
    deliver('message', { source: parent, origin: HOST, data: { type: 'host:set-language', language: '<img src=x onerror=alert(1)>' } });
    deliver('message', { source: parent, origin: HOST, data: { type: 'host:set-language', language: 'zh-CN' } });
    assert.deepEqual(went, []);
    assert.equal(stored.size, 0);
    deliver('message', { source: parent, origin: HOST, data: { type: 'host:set-language', language: 'en' } });
    assert.deepEqual(went, [`${HOST}/AIModel2/index.html?ui_language=en`]);
    // The host has stored it: a late store here would undo a switch made since.
    assert.equal(stored.size, 0);
    deliver('storage', { key: 'cv_ui_language', newValue: 'fr' });
    deliver('storage', { key: 'cv_ui_language', newValue: 'en' });
    assert.equal(went.length, 2);
  });

  test('in the host\'s frame a stored change is followed after the host\'s next frame', () => {
    const { win, parent, deliver, fire } = framedWindow({ href: `${HOST}/AIModel2/index.html?ui_language=zh-CN` });
    const frames = [];
    Object.assign(win, { top: parent, requestAnimationFrame: (fn) => frames.push(fn) });
    const went = [];
    watchLanguageSwitch({ current: 'zh-CN', win, navigate: (href) => went.push(href) });
    deliver('storage', { key: 'cv_ui_language', newValue: 'en' });
    assert.deepEqual(went, []);
    frames.shift()();
    assert.deepEqual(went, []);
    fire(0);
    assert.deepEqual(went, [`${HOST}/AIModel2/index.html?ui_language=en`]);
  });

  test('a page that can shows the new language in place, after the host\'s next frame, and its address follows', () => {
    const { win, parent, deliver, fire } = framedWindow({ href: `${HOST}/AIModel2/index.html?x=1&ui_language=zh-CN` });
    const frames = [];
    const replaced = [];
    Object.assign(win, {
      top: parent, requestAnimationFrame: (fn) => frames.push(fn),
      history: { state: { kept: true }, replaceState: (state, title, href) => replaced.push([state, href]) },
    });
    const went = [];
    const applied = [];
    watchLanguageSwitch({ current: 'zh-CN', win, navigate: (href) => went.push(href), apply: (language) => applied.push(language) });
    deliver('message', { source: parent, origin: HOST, data: { type: 'host:set-language', language: 'en' } });
    deliver('storage', { key: 'cv_ui_language', newValue: 'en' });
    assert.deepEqual(applied, []);
    while (frames.length) frames.shift()();
    fire(0);
    // The message and the stored change are one switch.
    assert.deepEqual(applied, ['en']);
    assert.deepEqual(replaced, [[{ kept: true }, `${HOST}/AIModel2/index.html?x=1&ui_language=en`]]);
    assert.deepEqual(went, []);
    deliver('message', { source: parent, origin: 'http://evil.test', data: { type: 'host:set-language', language: 'zh-CN' } });
    while (frames.length) frames.shift()();
    fire(0);
    assert.deepEqual(applied, ['en']);
    deliver('storage', { key: 'cv_ui_language', newValue: 'zh-CN' });
    while (frames.length) frames.shift()();
    fire(0);
    assert.deepEqual(applied, ['en', 'zh-CN']);
    assert.deepEqual(went, []);
  });
});
