// A blank page at the tool's address for loading its sources unbuilt: they import packages by
// name, which the build resolves and an import map does here, the names served from the
// repository's node_modules (and nothing outside it).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const modules = path.join(repo, 'node_modules');

/**
 * Opens the page in a fresh context of `rig`'s browser with `imports` as its import map; `routes`
 * ([pattern, handler] pairs) answer more addresses. Answers {page, context, errors}.
 */
export async function openSourcePage(rig, { imports, routes = [] }) {
  const context = await rig.browser.newContext();
  await context.route('**/node_modules/**', (route) => {
    const rel = decodeURIComponent(new URL(route.request().url()).pathname).replace(/^\/node_modules\//, '');
    const file = path.resolve(modules, rel);
    if (!file.startsWith(modules + path.sep)) return route.abort();
    return route.fulfill({ path: file, contentType: file.endsWith('.wasm') ? 'application/wasm' : 'text/javascript' });
  });
  for (const [pattern, handler] of routes) await context.route(pattern, handler);
  const body = `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,">
<script type="importmap">${JSON.stringify({ imports })}</script></head><body></body></html>`;
  await context.route('**/source-page.html', (route) => route.fulfill({ body, contentType: 'text/html' }));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(rig.server.url('/AIModel2/source-page.html'));
  return { page, context, errors };
}

export const THREE_IMPORTS = Object.freeze({
  three: '/node_modules/three/build/three.module.js',
  'three/examples/jsm/': '/node_modules/three/examples/jsm/',
});

export const repoPath = (...parts) => path.join(repo, ...parts);
