// The tools' automation probes are test seams: the test build has them, the shipped build has
// neither the probe nor what the page offers it, and no tool sets a window global elsewhere.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { WEB_ROOT } from './lib/index.mjs';
import { TOOLS } from './lib/server.mjs';
import { buildTool } from '../../scripts/build-tools.mjs';

const FIXTURE = path.join(WEB_ROOT, 'tests/tools/probe-seam');
const out = mkdtempSync(path.join(tmpdir(), 'corvane-seams-'));
const forms = { shipped: path.join(out, 'shipped'), test: path.join(out, 'test') };

const filesUnder = (dir) => readdirSync(dir, { withFileTypes: true, recursive: true })
  .filter((e) => e.isFile()).map((e) => path.join(e.parentPath, e.name));
const scripts = (dir) => filesUnder(dir).filter((f) => f.endsWith('.js')).map((f) => readFileSync(f, 'utf8')).join('\n');

before(async () => {
  await buildTool(FIXTURE, forms.shipped);
  await buildTool(FIXTURE, forms.test, { testSeams: true });
});

test('only the test build carries the probe and what the page offers it', () => {
  const traces = ['__seamFixtureProbe', 'fixtureOnlyMember', 'offerProbe'];
  const test_ = scripts(forms.test);
  for (const trace of traces.slice(0, 2)) assert.ok(test_.includes(trace), `test build: ${trace}`);
  const shipped = scripts(forms.shipped);
  assert.deepEqual(traces.filter((t) => shipped.includes(t)), []);
  // The page itself is the same in both.
  for (const text of ['seam-fixture-label', 'ready']) assert.ok(shipped.includes(text), `shipped build: ${text}`);
});

// A window global set outside a tool's probe module would ship.
test('no tool source sets a window global outside its probe module', () => {
  const sets = /\b(?:window|globalThis)\s*(?:\.\s*[A-Za-z_$][\w$]*|\[[^\]]+\])\s*=(?!=)/;
  const found = [];
  for (const tool of TOOLS) {
    const src = path.join(WEB_ROOT, tool, 'src');
    for (const file of filesUnder(src).filter((f) => /\.(m?js|jsx)$/.test(f) && f !== path.join(src, 'probe.js'))) {
      readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
        if (sets.test(line)) found.push(`${path.relative(WEB_ROOT, file)}:${i + 1}`);
      });
    }
  }
  assert.deepEqual(found, []);
});
