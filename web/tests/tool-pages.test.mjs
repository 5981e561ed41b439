// The tools' pages load the shared language tables as classic scripts, which the tool build
// leaves as they are. Without `vite-ignore` the build warns that each "can't be bundled" on every
// start of the client, and those lines read as errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { WEB_ROOT } from './lib/index.mjs';
import { TOOLS } from './lib/server.mjs';

test('every classic script of a tool page is left to the page, without a build warning', () => {
  let seen = 0;
  for (const tool of TOOLS) {
    const page = path.join(WEB_ROOT, tool, 'index.html');
    if (!existsSync(page)) continue;
    for (const [tag] of readFileSync(page, 'utf8').matchAll(/<script\b[^>]*>/g)) {
      if (!/\bsrc=/.test(tag) || /type=["']?module/.test(tag)) continue;
      seen += 1;
      assert.match(tag, /\svite-ignore[\s>]/, `${tool}: ${tag}`);
    }
  }
  assert.ok(seen >= 2, 'the tool pages load the language tables');
});
