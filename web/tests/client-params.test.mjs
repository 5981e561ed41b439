// The service address the native side hands over before any document script runs.
import test from 'node:test';
import assert from 'node:assert/strict';

test('the handed-over service origin is the service address of every request', async () => {
  globalThis.__CORVANE_SERVICE_ORIGIN__ = 'http://127.0.0.1:3017';
  try {
    const params = await import(`../js/client-params.js?handed=${Date.now()}`);
    assert.equal(params.CLIENT_PARAMS.serverPublicUrl, 'http://127.0.0.1:3017');
    assert.equal(params.DEFAULT_SERVER_URL, 'http://127.0.0.1:3017');
    assert.ok(params.CLIENT_PARAMS.configEndpoint.startsWith('http://127.0.0.1:3017/api/client/config?'));
  } finally {
    delete globalThis.__CORVANE_SERVICE_ORIGIN__;
  }
});

test('without a handed-over origin (a plain browser) the local stand-in is used', async () => {
  const params = await import(`../js/client-params.js?plain=${Date.now()}`);
  assert.equal(params.CLIENT_PARAMS.serverPublicUrl, 'http://127.0.0.1:3001');
});
