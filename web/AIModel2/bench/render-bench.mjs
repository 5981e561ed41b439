#!/usr/bin/env node
// Frames per second of the built editor drawing a 500-wall building (a grid of 3 m rooms, with
// the floors and ceilings room detection gives them) in Debian's headless chromium, where WebGL 2
// runs on SwiftShader: the CPU renderer. The window is the client's minimum size, 1180 × 760, at
// the default preview quality. Target 30 fps while the camera orbits.
// Frames are drawn one at a time and waited for, so the figure is the renderer's, not frame pacing.
// A few furnishing items (three of them lit lamps) stand in the rooms.
// Run: npm run build && node web/AIModel2/bench/render-bench.mjs [seconds] [items]   (exit status 1 when missed)
// BENCH_VIEW='{"edges":"strong","cameraMode":"orthographic"}' measures with those view preferences.
import os from 'node:os';
import { startServer, launchBrowser, WEB_ROOT } from '../../tests/lib/index.mjs';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { benchScene } from './bench-scene.mjs';

const SECONDS = Number(process.argv[2] ?? 5);
const ITEMS = Number(process.argv[3] ?? 12);
const WALLS = 500;
const VIEW = process.env.BENCH_VIEW ? JSON.parse(process.env.BENCH_VIEW) : null;
const TARGET_FPS = 30;

if (!existsSync(path.join(WEB_ROOT, 'dist', 'AIModel2', 'index.html'))) {
  console.error('build the editor first: npm run build');
  process.exit(2);
}

// CPU time (ms) of this process's descendants, the browser's processes: on a shared machine the
// frame rate follows the load, the CPU time a frame costs much less so. Linux only (/proc).
function browserCpuMs() {
  if (!existsSync('/proc/self/stat')) return NaN;
  const parent = new Map();
  const cpu = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(entry), Number(fields[1]));
      cpu.set(Number(entry), Number(fields[11]) + Number(fields[12]));
    } catch {
      // gone meanwhile
    }
  }
  let ticks = 0;
  for (const [pid, t] of cpu) {
    let p = parent.get(pid);
    while (p && p !== process.pid) p = parent.get(p);
    if (p === process.pid) ticks += t;
  }
  return (ticks * 1000) / 100;
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 } });
  await context.addInitScript(([stored, view]) => {
    if (!localStorage.getItem('mostrel-editor-scene')) localStorage.setItem('mostrel-editor-scene', stored);
    if (view) localStorage.setItem('viewer-preferences', view);
  }, [JSON.stringify(benchScene({ walls: WALLS, items: ITEMS })), VIEW && JSON.stringify(VIEW)]);
  const page = await context.newPage();
  await page.goto(server.url('/dist/AIModel2/index.html'));
  await page.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
  await page.waitForFunction((n) => Object.values(window.__editorProbe.items()).filter((i) => i.meshes > 0).length === n, ITEMS);
  // Frames drawn and waited for one by one through the view's own frame path: as still frames
  // at the default preview quality and at pixel ratio 1, and as an orbiting camera, where the
  // motion governor picks the pixel ratio.
  const measure = async (options) => {
    const before = browserCpuMs();
    const result = await measureFrames(options);
    return { ...result, cpuPerFrame: (browserCpuMs() - before) / result.frames };
  };
  const measureFrames = ({ ratio = null, moving = false }) => page.evaluate(async ({ seconds, ratio: r, moving: m }) => {
    const probe = window.__editorProbe;
    probe.setMoving(m);
    if (r) probe.setPixelRatio(r);
    const times = [];
    const ratios = [];
    const t0 = performance.now();
    let turn = 0;
    while (performance.now() - t0 < seconds * 1000 || times.length < 5) {
      probe.setCamera([34 * Math.cos(turn), 30, 34 * Math.sin(turn)], [0, 0, 0]);
      turn += 0.02;
      const start = performance.now();
      ratios.push(probe.drawFrame());
      times.push(performance.now() - start);
    }
    probe.setMoving(false);
    // The last second's frames: the governor has settled by then.
    const tail = Math.max(5, Math.min(times.length, Math.round(times.length / 3)));
    const settled = times.slice(-tail).sort((a, b) => a - b);
    const canvas = document.querySelector('canvas');
    const nodes = probe.nodes();
    const count = (type) => Object.values(nodes).filter((n) => n.type === type).length;
    return {
      fps: 1000 / settled[settled.length >> 1], frames: times.length, ratio: ratios[ratios.length - 1], width: canvas.width, height: canvas.height,
      walls: count('wall'), slabs: count('slab'), ceilings: count('ceiling'), items: count('item'),
    };
  }, { seconds: SECONDS, ratio, moving });
  const still = await measure({});
  const plain = await measure({ ratio: 1 });
  await measure({ ratio: still.ratio });
  const moving = await measure({ moving: true });
  const renderer = await page.evaluate(() => {
    const gl = document.createElement('canvas').getContext('webgl2');
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  });
  console.log(`renderer: ${renderer}`);
  console.log(`scene: ${still.walls} walls, ${still.slabs} floors, ${still.ceilings} ceilings, ${still.items} items; canvas ${still.width} x ${still.height}`);
  const cpu = (m) => `${m.cpuPerFrame.toFixed(0)} ms CPU a frame`;
  console.log(`still frames per second: ${still.fps.toFixed(1)} at the default quality (pixel ratio ${still.ratio}; ${cpu(still)}), ${plain.fps.toFixed(1)} at pixel ratio 1 (${plain.width} x ${plain.height}; ${cpu(plain)})`);
  console.log(`orbiting frames per second: ${moving.fps.toFixed(1)} at pixel ratio ${moving.ratio.toFixed(2)} (${moving.width} x ${moving.height}; ${cpu(moving)}); target ${TARGET_FPS}; load average ${os.loadavg()[0].toFixed(2)}`);
  process.exitCode = moving.fps >= TARGET_FPS ? 0 : 1;
} finally {
  await browser.close();
  await server.close();
}
