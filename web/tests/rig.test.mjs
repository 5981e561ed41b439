import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startServer, launchBrowser, BridgeStub } from './lib/index.mjs';
import { bridgeShape, clientWindow } from './lib/client-bridge.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('static server serves web/ with module MIME types and stays inside it', async () => {
  const cases = [
    ['/index.html', 200, /text\/html/],
    ['/js/bridge.js', 200, /text\/javascript/],
    ['/nope.js', 404, null],
    ['/../package.json', 404, null],
    ['/%2e%2e/package.json', 404, null],
    ['/tests/../../package.json', 404, null],
  ];
  for (const [path, status, type] of cases) {
    const res = await fetch(server.origin + path);
    assert.equal(res.status, status, path);
    if (type) assert.match(res.headers.get('content-type'), type, path);
  }
  assert.equal(server.url('/x'), `${server.origin}/x`);
});

test('per-test routes answer JSON and see the request', async () => {
  server.route('GET /api/client/config', (req, res, url) => ({ status: 201, json: { q: url.searchParams.get('a') } }));
  const res = await fetch(server.origin + '/api/client/config?a=1');
  assert.equal(res.status, 201);
  assert.deepEqual(await res.json(), { q: '1' });
  server.unroute('GET /api/client/config');
});

test('bridge stand-in: page module reaches it with the real shape', async () => {
  const context = await browser.newContext();
  const bridge = new BridgeStub();
  bridge.handle('echo', (args) => ({ got: args }));
  bridge.fail('broken', 'UPDATE_FAILED: nope');
  await bridge.install(context);
  const page = await context.newPage();
  await page.goto(server.url('/index.html'));
  const result = await page.evaluate(async () => {
    const b = await import('/js/bridge.js');
    const out = { desktop: b.isDesktopRuntime() };
    out.echo = await b.invoke('echo', { a: 1 });
    out.error = await b.invoke('broken').catch((e) => ({ type: typeof e, text: e }));
    out.unknown = await b.invoke('missing').catch((e) => e);
    const seen = [];
    const stop = await b.listen('evt', (e) => seen.push(e));
    window.__seen = seen;
    window.__stop = stop;
    out.emitted = [await b.emit('to-native', { x: 1 }), await b.emit('to-one', null, 'history')];
    out.asset = b.assetUrl('/tmp/a b.png');
    return out;
  });
  assert.deepEqual(result.echo, { got: { a: 1 } });
  assert.deepEqual(result.error, { type: 'string', text: 'UPDATE_FAILED: nope' });
  assert.equal(result.unknown, 'unknown command: missing');
  assert.equal(result.desktop, true);
  assert.deepEqual(result.emitted, [null, null]);
  assert.equal(result.asset, `${server.origin}/__asset/%2Ftmp%2Fa%20b.png`);
  assert.deepEqual(bridge.callsTo('echo')[0].args, { a: 1 });
  assert.deepEqual(bridge.emitted.map((e) => [e.event, e.target]), [['to-native', null], ['to-one', 'history']]);

  assert.equal(await bridge.emit(page, 'evt', { n: 2 }), 1);
  assert.deepEqual(await page.evaluate(() => window.__seen), [{ event: 'evt', payload: { n: 2 }, source: 'main' }]);
  await page.evaluate(() => {
    window.__stop();
    window.__stop();
  });
  assert.equal(await bridge.emit(page, 'evt', { n: 3 }), 0);
  await context.close();
});

test('bridge stand-in: the raw object matches the client\'s', async () => {
  const context = await browser.newContext();
  const bridge = new BridgeStub();
  await bridge.install(context);
  const page = await context.newPage();
  await page.goto(server.url('/index.html'));
  const out = await page.evaluate(async () => {
    const raw = window.__CORVANE__;
    const got = [];
    const h = (e) => got.push(e.payload);
    const first = await raw.listen('evt2', h);
    const second = await raw.listen('evt2', h);
    await raw.listen('evt2', () => {
      throw new Error('listener broke');
    });
    window.__got = got;
    window.__drop = () => raw.unlisten(first);
    return {
      ids: [typeof first, first !== second],
      keys: Object.keys(window).includes('__CORVANE__'),
      frozen: Object.isFrozen(raw),
      methods: Object.keys(raw).sort(),
      badName: await raw.invoke(7).catch((e) => e),
      badHandler: await raw.listen('evt2', 'nope').catch((e) => e),
      unknownId: raw.unlisten(999),
    };
  });
  // The client's own page script, not a copy of its shape.
  assert.deepEqual(out, await bridgeShape(clientWindow()));
  // The same handler twice counts twice; a throwing listener does not stop the others and
  // surfaces as a page error, as in the client.
  const surfaced = page.waitForEvent('pageerror');
  assert.equal(await bridge.emit(page, 'evt2', 1), 3);
  assert.match((await surfaced).message, /listener broke/);
  await page.evaluate(() => window.__drop());
  assert.equal(await bridge.emit(page, 'evt2', 2), 2);
  assert.deepEqual(await page.evaluate(() => window.__got), [1, 1, 2]);
  await context.close();
});

test('stand-in asset URLs load allowed local files only', async () => {
  const file = path.join(await mkdtemp(path.join(os.tmpdir(), 'corvane-asset-')), 'a b.png');
  await writeFile(file, Buffer.from('png'));
  server.allowAsset(file);
  const context = await browser.newContext();
  await new BridgeStub().install(context);
  const page = await context.newPage();
  await page.goto(server.url('/index.html'));
  const statuses = await page.evaluate(async (paths) => {
    const b = await import('/js/bridge.js');
    return Promise.all(paths.map((p) => fetch(b.assetUrl(p)).then((r) => r.status)));
  }, [file, file + '.other', '/etc/passwd']);
  assert.deepEqual(statuses, [200, 404, 404]);
  const bad = await fetch(`${server.origin}/__asset/%E0%A4%A`);
  assert.equal(bad.status, 404);
  await context.close();
});

test('without the stand-in the page is a plain browser', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(server.url('/index.html'));
  const out = await page.evaluate(async () => {
    const b = await import('/js/bridge.js');
    return { desktop: b.isDesktopRuntime(), err: await b.invoke('x').catch((e) => e) };
  });
  assert.deepEqual(out, { desktop: false, err: '当前不在桌面客户端中运行' });
  await context.close();
});
