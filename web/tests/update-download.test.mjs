import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createUpdateDownloads, updateRoutes, updateFailureText } from '../js/update-download.js';
import { normalizeUpdateConfig } from '../js/client-version.js';

const REFUSAL = 'UPDATE_FAILED: 当前内置安装支持Windows EXE；其他平台请使用打开下载页面';

function rig({ download = () => Promise.reject(REFUSAL), cancel = () => Promise.resolve(null), open = async () => {} } = {}) {
  const calls = [];
  const changes = [];
  let subscriptions = 0;
  let unsubscriptions = 0;
  const controller = createUpdateDownloads({
    invoke: (name, args) => {
      calls.push([name, args]);
      if (name === 'client_update_download') return download(args);
      if (name === 'client_update_cancel') return cancel(args);
      return Promise.reject(`unknown ${name}`);
    },
    listen: async () => {
      subscriptions += 1;
      return () => {
        unsubscriptions += 1;
      };
    },
    open,
    onChange: (s) => changes.push(s),
    now: () => 1700000000000,
  });
  return { controller, calls, changes, subs: () => [subscriptions, unsubscriptions] };
}

const update = (extra = {}) => normalizeUpdateConfig({ latestVersion: '1.1.0', ...extra }, '1.0.9');

test('routes: order, trimming, blanks dropped, modes', () => {
  assert.deepEqual(
    updateRoutes({ downloadUrl: ' https://a ', downloadMode: 'INTERNAL', backupDownloadUrl: 'https://b', backupDownloadMode: 'internal' }),
    [
      { id: 'primary', label: '主线路', url: 'https://a', mode: 'browser' },
      { id: 'backup', label: '备用线路', url: 'https://b', mode: 'internal' },
    ],
  );
  assert.deepEqual(updateRoutes({ downloadUrl: '   ', backupDownloadUrl: 'x' }).map((r) => r.id), ['backup']);
  assert.deepEqual(updateRoutes(null), []);
});

test('failure texts drop the update code', () => {
  assert.equal(updateFailureText(REFUSAL), '当前内置安装支持Windows EXE；其他平台请使用打开下载页面');
  assert.equal(updateFailureText('UPDATE_FAILED:'), '下载失败，请重试或选择其他线路。');
  assert.equal(updateFailureText('x UPDATE_CANCELLED y'), '已取消下载，可以选择其他线路。');
  assert.equal(updateFailureText('plain'), 'plain');
});

test('routes are offered only when an update is available', () => {
  const { controller, changes } = rig();
  controller.configure(normalizeUpdateConfig({ downloadUrl: 'https://a' }, '1.0.9'));
  assert.deepEqual(changes.at(-1).routes, []);
  controller.configure(normalizeUpdateConfig({ updateAvailable: true, downloadUrl: 'https://a' }, '1.0.9'));
  assert.equal(changes.at(-1).routes.length, 1);
});

test('browser route opens the address; a failing opener leaves a message', async () => {
  const opened = [];
  let fail = false;
  const { controller, changes, calls } = rig({
    open: async (url) => {
      opened.push(url);
      if (fail) throw 'no';
    },
  });
  controller.configure(update({ downloadUrl: 'https://a' }));
  await controller.choose('primary');
  assert.deepEqual(opened, ['https://a']);
  await controller.choose('backup');
  assert.deepEqual(opened, ['https://a'], 'unknown route does nothing');
  fail = true;
  await controller.choose('primary');
  assert.equal(changes.at(-1).message, '打开下载页面失败，请重试。');
  assert.equal(changes.at(-1).busy, false);
  assert.equal(calls.length, 0);
});

test('internal route ends with the native refusal, code removed', async () => {
  const { controller, changes, calls, subs } = rig();
  controller.configure(update({ downloadUrl: 'https://a', downloadMode: 'internal' }));
  const run = controller.choose('primary');
  assert.equal(changes.at(-1).busy, true);
  assert.equal(changes.at(-1).message, '正在连接下载线路…');
  await run;
  assert.deepEqual(calls[0], ['client_update_download', { route: 'primary', operationId: `update-1700000000000-${controller.snapshot().generation}` }]);
  assert.equal(changes.at(-1).busy, false);
  assert.equal(changes.at(-1).message, '当前内置安装支持Windows EXE；其他平台请使用打开下载页面');
  assert.deepEqual(subs(), [1, 1]);
  // The same route set again keeps the message; a changed one clears it.
  controller.configure(update({ downloadUrl: 'https://a', downloadMode: 'internal' }));
  assert.equal(changes.at(-1).message, '当前内置安装支持Windows EXE；其他平台请使用打开下载页面');
  controller.configure(update({ downloadUrl: 'https://a', downloadMode: 'internal', packageSha256: 'ff' }));
  assert.equal(changes.at(-1).message, '');
});

test('cancel while busy; a new route set drops the running request', async () => {
  let release;
  const { controller, changes, calls } = rig({ download: () => new Promise((_, reject) => (release = reject)) });
  controller.configure(update({ downloadUrl: 'https://a', downloadMode: 'internal' }));
  const run = controller.choose('primary');
  await new Promise((r) => setImmediate(r));
  await controller.cancel();
  assert.equal(calls.at(-1)[0], 'client_update_cancel');
  assert.equal(changes.at(-1).message, '正在取消下载…');
  await controller.choose('primary');
  assert.equal(calls.filter((c) => c[0] === 'client_update_download').length, 1, 'busy: no second request');

  controller.configure(update({ latestVersion: '1.2.0', downloadUrl: 'https://a', downloadMode: 'internal' }));
  assert.equal(calls.at(-1)[0], 'client_update_cancel', 'busy request cancelled on a new route set');
  await new Promise((r) => setImmediate(r));
  const before = changes.length;
  release('UPDATE_CANCELLED');
  await run;
  assert.equal(changes.length, before, 'outcome of the dropped request changes nothing');
  assert.equal(controller.snapshot().busy, false);
});

test('a failing cancel request is reported', async () => {
  const { controller, changes } = rig({ download: () => new Promise(() => {}), cancel: () => Promise.reject('x') });
  controller.configure(update({ downloadUrl: 'https://a', downloadMode: 'internal' }));
  controller.choose('primary');
  await new Promise((r) => setImmediate(r));
  await controller.cancel();
  assert.equal(changes.at(-1).message, '取消请求失败，请重试。');
  await controller.cancel();
});
