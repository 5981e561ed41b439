// The editor page's folders stand in layers: a file imports from its own folder or a lower one,
// never from a higher one nor from the page's entry. The order, lowest first, is the page's map.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const APP = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'app');
const LAYERS = ['scene', 'surfaces', 'roam', 'capture', 'palette', 'items', 'view', 'panels'];
// Only the page's entry and its style sheet stay at the top.
const TOP = ['editor.css', 'main.jsx'];

// Static imports, re-exports, bare side-effect imports and dynamic imports.
const SPECIFIER = /(?:\bfrom|\bimport)\s*\(?\s*(['"])([^'"]+)\1/g;

function importsOf(text) {
  return [...text.matchAll(SPECIFIER)].map((m) => m[2]);
}

// The layer a path inside app/ belongs to: its first folder, or null at the top.
const layerOf = (file) => {
  const parts = path.relative(APP, file).split(path.sep);
  return parts.length > 1 ? parts[0] : null;
};

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]));
}

test('the specifier reader sees every kind of import', () => {
  const text = `import a from './a.js';\nimport { b } from "../b.js";\nimport './c.css';\nexport { d } from './d.js';\nconst e = await import('./e.js');`;
  assert.deepEqual(importsOf(text), ['./a.js', '../b.js', './c.css', './d.js', './e.js']);
});

test('the page keeps only its entry at the top and every folder is a known layer', () => {
  const entries = readdirSync(APP, { withFileTypes: true });
  assert.deepEqual(entries.filter((e) => e.isFile()).map((e) => e.name).sort(), TOP);
  assert.deepEqual(entries.filter((e) => e.isDirectory()).map((e) => e.name).sort(), [...LAYERS].sort());
});

test('no import in the page runs up to a higher layer', () => {
  const ups = [];
  for (const file of walk(APP).filter((f) => /\.(m?js|jsx)$/.test(f))) {
    const from = layerOf(file);
    for (const spec of importsOf(readFileSync(file, 'utf8')).filter((s) => s.startsWith('.'))) {
      const target = path.resolve(path.dirname(file), spec);
      if (!target.startsWith(APP + path.sep)) continue;
      const to = layerOf(target);
      const rel = path.relative(APP, file);
      if (from === null) continue;
      if (to === null || LAYERS.indexOf(to) > LAYERS.indexOf(from)) ups.push(`${rel} -> ${spec}`);
    }
  }
  assert.deepEqual(ups, []);
});

// Within a layer too: a module that imports one that imports it back starts half-made.
test('no import circle runs through the page', () => {
  const files = walk(APP).filter((f) => /\.(m?js|jsx)$/.test(f));
  const edges = new Map(files.map((file) => [file, importsOf(readFileSync(file, 'utf8'))
    .filter((s) => s.startsWith('.')).map((s) => path.resolve(path.dirname(file), s)).filter((t) => t.startsWith(APP + path.sep))]));
  const circles = [];
  const state = new Map();
  const visit = (file, trail) => {
    if (state.get(file) === 'done') return;
    if (state.get(file) === 'open') {
      circles.push(trail.slice(trail.indexOf(file)).concat(file).map((f) => path.relative(APP, f)).join(' -> '));
      return;
    }
    state.set(file, 'open');
    for (const next of edges.get(file) ?? []) visit(next, [...trail, file]);
    state.set(file, 'done');
  };
  for (const file of files) visit(file, []);
  assert.deepEqual(circles, []);
});
