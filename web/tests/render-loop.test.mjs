// The shared render loop of the 3D tools: it draws only while started, shown by the main
// document, its page present and the document visible, and tells the tool when drawing stops
// and starts again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRenderLoop } from '../toolkit/render-visibility.js';

function fakeWindow() {
  const listeners = new Map();
  const docListeners = new Map();
  const on = (map) => (type, fn) => map.set(type, [...(map.get(type) ?? []), fn]);
  const off = (map) => (type, fn) => map.set(type, (map.get(type) ?? []).filter((f) => f !== fn));
  const frames = new Map();
  let next = 0;
  const parent = {};
  const win = {
    parent,
    location: { origin: 'app://x' },
    document: { hidden: false, addEventListener: on(docListeners), removeEventListener: off(docListeners) },
    addEventListener: on(listeners),
    removeEventListener: off(listeners),
    requestAnimationFrame: (fn) => { next += 1; frames.set(next, fn); return next; },
    cancelAnimationFrame: (id) => frames.delete(id),
    fire: (type, event = {}) => (listeners.get(type) ?? []).forEach((fn) => fn(event)),
    setHidden: (hidden) => { win.document.hidden = hidden; (docListeners.get('visibilitychange') ?? []).forEach((fn) => fn()); },
    shown: (visible, source = parent) => win.fire('message', { source, origin: 'app://x', data: { type: 'host:x-visibility', payload: { visible } } }),
    step: () => { const pending = [...frames.entries()]; frames.clear(); for (const [, fn] of pending) fn(0); },
    get pending() { return frames.size; },
  };
  return win;
}

test('pause and resume follow visibility, page hide and show, and the document state', () => {
  const win = fakeWindow();
  const events = [];
  let drawn = 0;
  const loop = createRenderLoop({
    visibilityType: 'host:x-visibility', win, render: () => { drawn += 1; },
    onPause: () => events.push('pause'), onResume: () => events.push('resume'),
  });
  assert.equal(loop.active, false);
  loop.start();
  win.step();
  assert.deepEqual([drawn, events], [1, ['resume']]);

  // Each reason to stop cancels the frame and pauses once; clearing it resumes once.
  const reasons = [
    [() => win.shown(false), () => win.shown(true)],
    [() => win.fire('pagehide'), () => win.fire('pageshow')],
    [() => win.setHidden(true), () => win.setHidden(false)],
    [() => loop.stop(), () => loop.start()],
  ];
  for (const [stop, go] of reasons) {
    events.length = 0;
    stop();
    assert.equal(loop.rendering, false);
    assert.equal(win.pending, 0);
    stop();
    const before = drawn;
    win.step();
    assert.equal(drawn, before);
    go();
    win.step();
    assert.equal(drawn, before + 1);
    assert.deepEqual(events, ['pause', 'resume'], String(stop));
  }

  // Two reasons at once: only clearing both resumes.
  events.length = 0;
  win.fire('pagehide');
  win.shown(false);
  win.fire('pageshow');
  assert.equal(loop.active, false);
  win.shown(true);
  assert.deepEqual(events, ['pause', 'resume']);

  // A visibility message from another window changes nothing.
  win.shown(false, {});
  assert.equal(loop.active, true);
  loop.dispose();
  assert.deepEqual(events, ['pause', 'resume', 'pause']);
  win.fire('pageshow');
  assert.equal(loop.rendering, false);
});
