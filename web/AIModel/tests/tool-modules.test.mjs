// The tool's panels stand beside each other: each reaches the others only through the tool
// context's signals, so none imports the main module or another panel (the form widgets are shared).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src');
const PANELS = path.join(SRC, 'panels');
const importsOf = (file) => [...readFileSync(file, 'utf8').matchAll(/(?:\bfrom|\bimport)\s*\(?\s*(['"])([^'"]+)\1/g)].map((m) => m[2]);

test('no module imports the main module and panels import no other panel', () => {
  const wrong = [];
  for (const name of readdirSync(SRC).filter((n) => n.endsWith('.js'))) {
    for (const spec of importsOf(path.join(SRC, name))) if (spec === './main.js') wrong.push(`${name} -> ${spec}`);
  }
  for (const name of readdirSync(PANELS)) {
    for (const spec of importsOf(path.join(PANELS, name))) {
      const target = path.resolve(PANELS, spec);
      const panel = path.dirname(target) === PANELS && path.basename(target) !== 'widgets.js';
      if (target === path.join(SRC, 'main.js') || (panel && name !== 'widgets.js')) wrong.push(`panels/${name} -> ${spec}`);
    }
  }
  assert.deepEqual(wrong, []);
});
