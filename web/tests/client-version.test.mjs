import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareClientVersions, normalizeUpdateConfig, updateHintText } from '../js/client-version.js';
import { CLIENT_APP_VERSION } from '../js/app-version.generated.js';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

test('version comparison by numeric pieces', () => {
  const cases = [
    ['1.0.10', '1.0.9', 1],
    ['1.0.9', '1.0.10', -1],
    ['1.0', '1.0.0', 0],
    ['1.0.0-beta.2', '1.0.0', 1],
    ['1.0.0+3', '1.0.0-3', 0],
    ['1.0.rc1', '1.0.0', 0],
    ['1.0.3rc', '1.0.2', 1],
    ['v2.0', '1.0', -1],
    ['  1.2.3  ', '1.2.3', 0],
    ['', '0', 0],
    [undefined, '0.0.1', -1],
  ];
  for (const [a, b, expected] of cases) assert.equal(compareClientVersions(a, b), expected, `${a} vs ${b}`);
});

test('update gate', () => {
  const cases = [
    // [update, app version, updateAvailable, updateRequired]
    [{}, '1.0.9', false, false],
    [{ latestVersion: '1.1.0' }, '1.0.9', true, false],
    [{ latest_version: '1.1.0', forceUpdate: true }, '1.0.9', true, true],
    [{ latestVersion: '1.0.9', forceUpdate: true }, '1.0.9', false, false],
    [{ minimumVersion: '1.0.10' }, '1.0.9', false, true],
    [{ minimum_version: '1.0.9' }, '1.0.9', false, false],
    [{ currentVersion: '0.9', latestVersion: '1.0.9' }, '1.0.9', true, false],
    [{ updateAvailable: 'no' }, '1.0.9', true, false],
    [{ updateRequired: false, update_required: true }, '1.0.9', false, false],
    [{ updateRequired: null, update_required: true }, '1.0.9', false, true],
    [{ force_update: 'yes', latestVersion: '2' }, '1.0.9', true, true],
    [{ updateAvailable: 0 }, '1.0.9', false, false],
  ];
  for (const [update, version, available, required] of cases) {
    const n = normalizeUpdateConfig(update, version);
    assert.equal(n.updateAvailable, available, JSON.stringify(update));
    assert.equal(n.updateRequired, required, JSON.stringify(update));
  }
});

test('normalised record keeps other members and trims the texts', () => {
  const n = normalizeUpdateConfig(
    { latestVersion: ' 1.2 ', download_url: ' https://x ', backupDownloadUrl: 'b', packageSha256: 'aa', current_version: '' },
    '1.0.9',
  );
  assert.equal(n.latestVersion, '1.2');
  assert.equal(n.downloadUrl, 'https://x');
  assert.equal(n.currentVersion, '1.0.9');
  assert.equal(n.minimumVersion, '');
  assert.equal(n.backupDownloadUrl, 'b');
  assert.equal(n.packageSha256, 'aa');
  assert.equal(n.forceUpdate, false);
});

test('version hint texts', () => {
  assert.equal(updateHintText(normalizeUpdateConfig({ latestVersion: '1.1' }, '1.0.9')), '发现新版 v1.1');
  assert.equal(updateHintText(normalizeUpdateConfig({ latestVersion: '1.1', forceUpdate: true }, '1.0.9')), '发现新版 v1.1，需要更新');
  // The service may announce an update without naming the version: no hint then.
  assert.equal(updateHintText(normalizeUpdateConfig({ updateAvailable: true }, '1.0.9')), '');
});

test('generated version module follows VERSION', () => {
  const root = new URL('../../', import.meta.url);
  assert.equal(CLIENT_APP_VERSION, readFileSync(new URL('VERSION', root), 'utf8').trim());
  execFileSync(process.execPath, [new URL('scripts/gen-app-version.mjs', root).pathname, '--check']);
});
