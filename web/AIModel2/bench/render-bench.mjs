#!/usr/bin/env node
// Frames per second of the built editor drawing a 500-wall building (a grid of 3 m rooms, with
// the floors and ceilings room detection gives them) in Debian's headless chromium, where WebGL 2
// runs on SwiftShader: the CPU renderer. The window is the client's minimum size, 1180 × 760, at
// the default preview quality. Target 30 fps.
// Frames are drawn one at a time and waited for, so the figure is the renderer's, not frame pacing.
// Run: npm run build && node web/AIModel2/bench/render-bench.mjs [seconds]   (exit status 1 when missed)
import os from 'node:os';
import { startServer, launchBrowser, WEB_ROOT } from '../../tests/lib/index.mjs';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { gridBuilding } from './grid-building.mjs';

const SECONDS = Number(process.argv[2] ?? 5);
const WALLS = 500;
const TARGET_FPS = 30;

if (!existsSync(path.join(WEB_ROOT, 'dist', 'AIModel2', 'index.html'))) {
  console.error('build the editor first: npm run build');
  process.exit(2);
}

function scene() {
  const walls = gridBuilding(12, 20).slice(0, WALLS);
  const site = { object: 'node', id: 'site_0000000000000001', type: 'site', parentId: null, children: ['building_000000000000001'] };
  const building = { object: 'node', id: 'building_000000000000001', type: 'building', parentId: site.id, children: ['level_0000000000000001'] };
  const level = { object: 'node', id: 'level_0000000000000001', type: 'level', parentId: building.id, children: [], level: 0, height: 2.8 };
  const nodes = { [site.id]: site, [building.id]: building, [level.id]: level };
  // Centred on the origin, where the view looks.
  for (const w of walls) {
    const node = { ...w, object: 'node', parentId: level.id, children: [], start: [w.start[0] - 30, w.start[1] - 18], end: [w.end[0] - 30, w.end[1] - 18], height: 2.8 };
    nodes[node.id] = node;
    level.children.push(node.id);
  }
  return { nodes, rootNodeIds: [site.id] };
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 } });
  await context.addInitScript((stored) => {
    if (!localStorage.getItem('mostrel-editor-scene')) localStorage.setItem('mostrel-editor-scene', stored);
  }, JSON.stringify(scene()));
  const page = await context.newPage();
  await page.goto(server.url('/dist/AIModel2/index.html'));
  await page.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
  // Frames drawn and waited for one by one, at the default preview quality and at pixel ratio 1.
  const measure = (ratio) => page.evaluate(async ({ seconds, ratio: r }) => {
    if (r) window.__editorProbe.setPixelRatio(r);
    const times = [];
    const t0 = performance.now();
    let turn = 0;
    while (performance.now() - t0 < seconds * 1000 || times.length < 5) {
      window.__editorProbe.setCamera([34 * Math.cos(turn), 30, 34 * Math.sin(turn)], [0, 0, 0]);
      turn += 0.02;
      const start = performance.now();
      window.__editorProbe.drawFrame();
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    const canvas = document.querySelector('canvas');
    const nodes = window.__editorProbe.nodes();
    const count = (type) => Object.values(nodes).filter((n) => n.type === type).length;
    return { fps: 1000 / times[times.length >> 1], width: canvas.width, height: canvas.height, walls: count('wall'), slabs: count('slab'), ceilings: count('ceiling') };
  }, { seconds: SECONDS, ratio });
  const result = await measure(null);
  const plain = await measure(1);
  const renderer = await page.evaluate(() => {
    const gl = document.createElement('canvas').getContext('webgl2');
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  });
  console.log(`renderer: ${renderer}`);
  console.log(`scene: ${result.walls} walls, ${result.slabs} floors, ${result.ceilings} ceilings; canvas ${result.width} x ${result.height}`);
  console.log(`frames per second: ${result.fps.toFixed(1)} at the default quality, ${plain.fps.toFixed(1)} at pixel ratio 1 (${plain.width} x ${plain.height}); target ${TARGET_FPS}; load average ${os.loadavg()[0].toFixed(2)}`);
  process.exitCode = result.fps >= TARGET_FPS ? 0 : 1;
} finally {
  await browser.close();
  await server.close();
}
