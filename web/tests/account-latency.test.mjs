import { test } from 'node:test';
import assert from 'node:assert/strict';
import { refreshLatencyButton } from '../js/account.js';
import { els, state } from '../js/state.js';

// A button that counts the writes to what it shows: each one repaints the window.
function countingButton() {
  const shown = { textContent: '-- ms', title: '' };
  const writes = [];
  const button = {};
  for (const key of Object.keys(shown)) {
    Object.defineProperty(button, key, {
      get: () => shown[key],
      set: (value) => {
        writes.push(key);
        shown[key] = value;
      },
    });
  }
  return { button, writes };
}

test('the latency button is written only when what it shows changes', async (t) => {
  const saved = { fetch: globalThis.fetch, location: globalThis.location, now: performance.now };
  t.after(() => {
    globalThis.fetch = saved.fetch;
    globalThis.location = saved.location;
    performance.now = saved.now;
  });
  const clock = [0, 12, 100, 112, 200, 217];
  performance.now = () => clock.shift();
  globalThis.location = { origin: 'http://127.0.0.1:9' };
  globalThis.fetch = async () => ({ ok: true, status: 200, arrayBuffer: async () => new ArrayBuffer(0) });
  const { button, writes } = countingButton();
  els.networkTestButton = button;
  els.appShell = { hidden: false };
  state.serverUrl = 'http://127.0.0.1:9';

  await refreshLatencyButton();
  assert.equal(button.textContent, '12 ms');
  assert.deepEqual(writes, ['textContent', 'title']);
  await refreshLatencyButton();
  assert.deepEqual(writes, ['textContent', 'title'], 'the same latency again writes nothing');
  await refreshLatencyButton();
  assert.equal(button.textContent, '17 ms');
  assert.deepEqual(writes, ['textContent', 'title', 'textContent'], 'a new latency writes the text alone');
});
