import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const root = new URL('../../', import.meta.url);

test('the committed icons are what scripts/gen-icons.mjs draws', () => {
  execFileSync(process.execPath, [new URL('scripts/gen-icons.mjs', root).pathname, '--check']);
});

test('each icon is an RGBA PNG of its named size', () => {
  for (const [file, size] of [['client/icons/32x32.png', 32], ['client/icons/128x128.png', 128],
    ['client/icons/128x128@2x.png', 256], ['web/assets/app-icon.png', 64]]) {
    const png = readFileSync(new URL(file, root));
    assert.equal(png.subarray(12, 16).toString('ascii'), 'IHDR', file);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [size, size, 8, 6], file);
  }
});
