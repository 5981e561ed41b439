#!/usr/bin/env node
// Every speed row beside its anchor, in one table. Each round runs every chosen
// bench once, in turns (the benches pair figure and anchor inside one run), so
// all rows see the same stretch of machine load; the table gives the median of
// the rounds, the range of the ratio (or of the figure when a row has no
// anchor), the 1-minute load average before each run, the date and the commit.
//
//   node scripts/bench.mjs [--rounds N] [--only a,b] [--list] [--raw DIR]
//
// --only takes bench names or row names (see --list). The benches are the
// project's own; this only runs and reads them. BUILD_DIR (default build) is
// the build to measure; benches whose program is missing are reported and left
// out. --raw DIR keeps each run's whole output there.

import { spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(root, process.env.BUILD_DIR || 'build');
const tests = path.join(build, 'client/tests');

const num = (s) => Number(String(s).replace(/,/g, ''));
const grab = (text, re) => {
  const m = text.match(re);
  return m ? m.slice(1).map(num) : null;
};
// Google Benchmark's console line of one benchmark: its counters by name.
const gbench = (text, name) => {
  const line = text.split('\n').find((l) => l.startsWith(name));
  if (!line) return null;
  const out = {};
  for (const m of line.matchAll(/(\w+)=([\d.]+)([kMG]?)/g)) {
    const scale = { k: 1e3, M: 1e6, G: 1e9 }[m[3]] || 1;
    out[m[1]] = Number(m[2]) * scale;
  }
  const t = line.match(/^\S+\s+([\d.]+) ms/);
  if (t) out.time = Number(t[1]);
  return out;
};

// The tool bench's tools and the moments after the workspace shows that it clicks them at (s).
const toolLabels = ['building editor', 'quick modelling', 'viewpoint'];
const settles = [0, 1, 5];

// Each bench: how to run it once and what rows its output gives. A row is
// {figure, anchor} (ratio figure / anchor), or {figure} alone; `higher` marks
// rows where the anchor over the figure is the ratio (the normalizer is so
// many times faster than ezdxf).
const benches = [
  ...['', '-dmabuf'].map((suffix) => {
    const dmabuf = suffix !== '';
    const r = dmabuf ? 'start-up under DMA-BUF' : 'start-up';
    const rows = {
      [`${r}: form painted (ms) / bare window`]: { goal: dmabuf ? '<= 2x' : '<= 1.5x, then 1.3x' },
      [`${r}: form laid out (ms) / bare window`]: { goal: '' },
      [`${r}: longest busy stretch of the page before the form painted (ms)`]: { goal: '' },
      [`${r}: CPU to the painted form (ms) / bare window`]: { goal: '' },
      [`${r}: document complete (ms) / bare window`]: { goal: dmabuf ? '' : '<= 2.5x, then 2.0x' },
      [`${r}: first start of the run, form painted (ms) / bare window`]: { goal: '' },
    };
    if (!dmabuf) rows['memory at start: PSS (MiB) / bare window'] = { goal: '<= 2x' };
    return {
      name: `startup${suffix}`,
      needs: [`${tests}/corvane_startup_bench`],
      cmd: [`${tests}/corvane_startup_bench`, '1', ...(dmabuf ? ['--dmabuf'] : [])],
      rows,
      parse(t) {
        const pair = (re) => {
          const m = grab(t, re);
          return m && { figure: m[0], anchor: m[1] };
        };
        const busy = grab(t, /median longest busy stretch of the client's page before the form painted: (\d+) ms/);
        const first = grab(t, /first start of the run .*?: client painted (\d+) ms .*?bare window painted (\d+)/);
        const out = {
          [`${r}: form painted (ms) / bare window`]: pair(/form painted: client (\d+) ms, bare window (\d+) ms/),
          [`${r}: form laid out (ms) / bare window`]: pair(/form laid out: client (\d+) ms, bare window (\d+) ms/),
          [`${r}: longest busy stretch of the page before the form painted (ms)`]: busy && { figure: busy[0] },
          [`${r}: CPU to the painted form (ms) / bare window`]: pair(/CPU time of all processes to the form painted: client (\d+) ms, bare window (\d+) ms/),
          [`${r}: document complete (ms) / bare window`]: pair(/document complete: client (\d+) ms, bare window (\d+) ms/),
          [`${r}: first start of the run, form painted (ms) / bare window`]: first && { figure: first[0], anchor: first[1] },
        };
        if (!dmabuf) out['memory at start: PSS (MiB) / bare window'] = pair(/\(PSS\): client (\d+) MiB, bare window (\d+) MiB/);
        return out;
      },
    };
  }),
  {
    name: 'bridge',
    needs: [`${tests}/corvane_bridge_bench`],
    cmd: [`${tests}/corvane_bridge_bench`],
    rows: {
      'bridge: sync round trip (ms)': { goal: '' },
      'bridge: async round trip (ms)': { goal: '' },
      'bridge: 10 MB string reply, median (ms)': { goal: '' },
    },
    parse(t) {
      const s = grab(t, /sequential \(sync command\): .* = ([\d.]+) ms per round trip/);
      const a = grab(t, /sequential \(async command\): .* = ([\d.]+) ms per round trip/);
      const b = grab(t, /10 MB string reply: median ([\d.]+) ms/);
      return {
        'bridge: sync round trip (ms)': s && { figure: s[0] },
        'bridge: async round trip (ms)': a && { figure: a[0] },
        'bridge: 10 MB string reply, median (ms)': b && { figure: b[0] },
      };
    },
  },
  {
    name: 'image',
    needs: [`${tests}/corvane_image_response_bench`],
    cmd: [`${tests}/corvane_image_response_bench`, '--benchmark_filter=LargeAnswer'],
    rows: {
      'image answer 200 MiB to decoded bytes (ms) / base64 -d': { goal: '<= 1.3x' },
      'image answer, CPU time (ms) / base64 -d CPU': { goal: '' },
      'image answer peak memory (MiB) / body': { goal: '<= 2x' },
    },
    parse(t) {
      const c = gbench(t, 'BM_LargeAnswerToDecodedBytes');
      if (!c || !c.base64dMs) return {};
      return {
        'image answer 200 MiB to decoded bytes (ms) / base64 -d': { figure: c.base64dMs * c.overBase64d, anchor: c.base64dMs },
        'image answer, CPU time (ms) / base64 -d CPU': c.cpuMs ? { figure: c.cpuMs, anchor: c.base64dCpuMs } : null,
        'image answer peak memory (MiB) / body': { figure: c.peakMiB, anchor: c.bodyMiB },
      };
    },
  },
  {
    name: 'save',
    needs: [`${tests}/bench_output_store`],
    cmd: [`${tests}/bench_output_store`, '--benchmark_filter=SaveFour|ListThousand|ListProject'],
    rows: {
      'save: 4 images of 8 MB (ms) / cp + sync -f': { goal: '<= 2x' },
      'listing: 1,000 pending receipts (ms)': { goal: '< 300 ms' },
      'listing: project of 50,000 images (ms)': { goal: '' },
    },
    parse(t) {
      const s = gbench(t, 'BM_SaveFourImagesOf8MB');
      const l = gbench(t, 'BM_ListThousandPendingReceipts');
      const p = gbench(t, 'BM_ListProjectOf50000Files');
      return {
        'save: 4 images of 8 MB (ms) / cp + sync -f': s && { figure: s.saveMs, anchor: s.cpSyncMs },
        'listing: 1,000 pending receipts (ms)': l && { figure: l.time },
        'listing: project of 50,000 images (ms)': p && { figure: p.time },
      };
    },
  },
  {
    name: 'export',
    needs: [`${tests}/corvane_export_bench`, `${root}/web/dist/AIModel2`],
    cmd: [`${tests}/corvane_export_bench`, '1', '--paused', '--from-bytes'],
    rows: { 'export: 256 MiB GLB through the real bridge (ms) / dd conv=fsync': { goal: '<= 2x' } },
    parse(t) {
      const m = grab(t, /median: save (\d+) ms, dd (\d+) ms/);
      return { 'export: 256 MiB GLB through the real bridge (ms) / dd conv=fsync': m && { figure: m[0], anchor: m[1] } };
    },
  },
  {
    name: 'normalizer',
    needs: [`${build}/cad-normalizer/tarvik-cad-normalizer`],
    cmd: ['bash', `${root}/cad-normalizer/bench/run_bench.sh`],
    env: { SKIP_MICRO: '1', RUNS: '1' },
    rows: {
      'normalizer 50k walls, CPU time (s) vs ezdxf readfile CPU': { goal: '', higher: true },
      'normalizer 50k walls end to end, wall time (s) vs ezdxf readfile': { goal: '>= 40x quiet, >= 20x at load 8', higher: true },
    },
    parse(t) {
      const m = grab(t, /normalizer ([\d.]+) s \(cpu ([\d.]+) s\).*ezdxf readfile ([\d.]+) s \(cpu ([\d.]+) s\)/);
      return {
        'normalizer 50k walls, CPU time (s) vs ezdxf readfile CPU': m && { figure: m[1], anchor: m[3] },
        'normalizer 50k walls end to end, wall time (s) vs ezdxf readfile': m && { figure: m[0], anchor: m[2] },
      };
    },
  },
  {
    name: 'rooms',
    needs: [`${root}/web/AIModel2/bench/geometry-bench.mjs`],
    cmd: ['node', `${root}/web/AIModel2/bench/geometry-bench.mjs`],
    rows: {
      'room detection, 9,940 walls (ms) / wall geometry': { goal: '<= 150 ms' },
      'room detection, 9,940 walls, CPU of all threads (ms) / wall geometry': { goal: '' },
    },
    parse(t) {
      const part = t.split(/\n(?=\d+ walls, )/).find((s) => s.startsWith('9940 walls'));
      if (!part) return {};
      const g = grab(part, /wall geometry \(mitres \+ footprints\): median ([\d.]+) ms/);
      const r = grab(part, /room detection: median ([\d.]+) ms/);
      const c = grab(part, /CPU time of all threads: wall geometry ([\d.]+) ms, room detection ([\d.]+) ms/);
      return {
        'room detection, 9,940 walls (ms) / wall geometry': g && r && { figure: r[0], anchor: g[0] },
        'room detection, 9,940 walls, CPU of all threads (ms) / wall geometry': c && { figure: c[1], anchor: c[0] },
      };
    },
  },
  {
    name: 'tools',
    needs: [`${tests}/corvane_tool_mode_bench`, `${root}/web/dist/AIModel2`],
    // Each tool clicked 0, 1 and 5 s after the workspace shows, each session signed in through the form.
    cmd: [`${tests}/corvane_tool_mode_bench`, '1', '--settle', '0,1000,5000'],
    rows: Object.fromEntries(
      toolLabels.flatMap((tool) => [
        ...settles.map((at) => [`tool mode: ${tool}, clicked ${at} s after the workspace shows, click to painted (ms)`, { goal: '<= 1000 ms' }]),
        ...(tool === 'viewpoint' ? [] : [[`tool mode: ${tool}, longest busy stretch in the 2 s after the paint (ms)`, { goal: '<= 100 ms' }]]),
      ]),
    ),
    parse(t) {
      const out = {};
      for (const tool of toolLabels) {
        const busy = [];
        for (const at of settles) {
          const m = grab(t, new RegExp(`median, ${tool}, clicked ${at.toFixed(1)} s after the workspace showed: click to painted (\\d+) ms.*longest busy stretch in the 2 s after the paint (\\d+) ms`));
          out[`tool mode: ${tool}, clicked ${at} s after the workspace shows, click to painted (ms)`] = m && { figure: m[0] };
          if (m) busy.push(m[1]);
        }
        // The longest of the clicks' stretches: a user meets the worst of them.
        if (tool !== 'viewpoint') out[`tool mode: ${tool}, longest busy stretch in the 2 s after the paint (ms)`] = busy.length ? { figure: Math.max(...busy) } : null;
      }
      return out;
    },
  },
  {
    name: 'tools-later',
    needs: [`${tests}/corvane_tool_mode_bench`, `${root}/web/dist/AIModel2`],
    // A later session of one profile (an earlier one opened each tool): the warm-up runs in every session.
    cmd: [`${tests}/corvane_tool_mode_bench`, '1', '--later', '--settle', '0'],
    rows: Object.fromEntries(
      toolLabels.map((tool) => [`tool mode, a later session: ${tool}, clicked as the workspace shows, click to painted (ms)`, { goal: '<= 1000 ms' }]),
    ),
    parse(t) {
      return Object.fromEntries(
        toolLabels.map((tool) => {
          const m = grab(t, new RegExp(`median, ${tool}, clicked 0.0 s after the workspace showed: click to painted (\\d+) ms`));
          return [`tool mode, a later session: ${tool}, clicked as the workspace shows, click to painted (ms)`, m && { figure: m[0] }];
        }),
      );
    },
  },
  {
    name: 'frames',
    needs: [`${tests}/corvane_editor_render_bench`, `${root}/web/dist/AIModel2`],
    cmd: [`${tests}/corvane_editor_render_bench`, '1'],
    rows: {
      'editor frames, real client: dragged, as the view paces it (frames drawn /s)': { goal: '>= 30 fps' },
      'editor frames, real client: still, default quality, through the frame path (fps)': { goal: '>= 30 fps' },
      'editor frames, real client: orbiting, through the frame path (fps)': { goal: '' },
    },
    parse(t) {
      const m = grab(t, /median, .*?: still ([\d.]+) fps at the default quality .*?orbiting ([\d.]+) fps.*?dragged ([\d.]+) fps/);
      return {
        'editor frames, real client: dragged, as the view paces it (frames drawn /s)': m && { figure: m[2] },
        'editor frames, real client: still, default quality, through the frame path (fps)': m && { figure: m[0] },
        'editor frames, real client: orbiting, through the frame path (fps)': m && { figure: m[1] },
      };
    },
  },
  {
    name: 'idle',
    needs: [`${tests}/corvane_presented_bench`],
    cmd: [`${tests}/corvane_presented_bench`, 'idle', '1'],
    rows: {
      'idle, signed in, DMA-BUF: web process CPU (s/s) / bare window': { goal: '<= 1.5x' },
      'idle, signed in, DMA-BUF: animation frames (/s) / bare window': { goal: '>= 55 frames/s' },
      'first 5 s after sign-in, DMA-BUF: web process CPU (s/s) / bare window': { goal: '' },
      "first 5 s after sign-in, DMA-BUF: the page's longest busy stretch (ms)": { goal: '<= 100 ms' },
    },
    parse(t) {
      const c = grab(t, /idle web process CPU s\/s, settled: client ([\d.]+), bare window ([\d.]+)/);
      const f = grab(t, /idle animation frames\/s: client ([\d.]+), bare window ([\d.]+)/);
      const e = grab(t, /idle web process CPU s\/s, first stretch after sign-in: client ([\d.]+), bare window ([\d.]+)/);
      const b = grab(t, /median longest busy stretch of the page in the first 5 s after sign-in: (\d+) ms/);
      return {
        'idle, signed in, DMA-BUF: web process CPU (s/s) / bare window': c && { figure: c[0], anchor: c[1] },
        'idle, signed in, DMA-BUF: animation frames (/s) / bare window': f && { figure: f[0], anchor: f[1] },
        'first 5 s after sign-in, DMA-BUF: web process CPU (s/s) / bare window': e && { figure: e[0], anchor: e[1] },
        "first 5 s after sign-in, DMA-BUF: the page's longest busy stretch (ms)": b && { figure: b[0] },
      };
    },
  },
  {
    name: 'orbit',
    needs: [`${tests}/corvane_presented_bench`, `${root}/web/dist/AIModel2`],
    cmd: [`${tests}/corvane_presented_bench`, 'orbit', '1'],
    rows: {
      'editor orbit by mouse, DMA-BUF: frames presented (/s) / bare WebGL window': { goal: '>= 0.8x' },
    },
    parse(t) {
      const m = grab(t, /orbit by mouse, frames presented a second: client ([\d.]+), bare window ([\d.]+)/);
      return { 'editor orbit by mouse, DMA-BUF: frames presented (/s) / bare WebGL window': m && { figure: m[0], anchor: m[1] } };
    },
  },
  {
    name: 'orbit-nodmabuf',
    needs: [`${tests}/corvane_presented_bench`, `${root}/web/dist/AIModel2`],
    cmd: [`${tests}/corvane_presented_bench`, 'orbit', '1', '--no-dmabuf'],
    rows: {
      'editor orbit by mouse, without DMA-BUF: frames presented (/s) / bare WebGL window': { goal: '>= 0.8x' },
    },
    parse(t) {
      const m = grab(t, /orbit by mouse, frames presented a second: client ([\d.]+), bare window ([\d.]+)/);
      return { 'editor orbit by mouse, without DMA-BUF: frames presented (/s) / bare WebGL window': m && { figure: m[0], anchor: m[1] } };
    },
  },
  {
    name: 'governor',
    needs: [`${tests}/corvane_presented_bench`, `${root}/web/dist/AIModel2`],
    cmd: [`${tests}/corvane_presented_bench`, 'orbit', '1', '--governor', '--no-dmabuf'],
    rows: {
      'editor orbit with the motion governor, without DMA-BUF: frames presented (/s) / the full ratio': { goal: '>= 1.0x; lower only where it presents more' },
    },
    parse(t) {
      const m = grab(t, /orbit with the motion governor, frames presented a second: ([\d.]+) at pixel ratio [\d.]+, at the full ratio ([\d.]+)/);
      return { 'editor orbit with the motion governor, without DMA-BUF: frames presented (/s) / the full ratio': m && { figure: m[0], anchor: m[1] } };
    },
  },
  {
    name: 'input',
    needs: [`${tests}/corvane_presented_bench`, `${root}/web/dist/AIModel2`],
    cmd: [`${tests}/corvane_presented_bench`, 'input', '1'],
    rows: {
      "input under DMA-BUF: X click to the page's pointerdown, idle editor with a room, median (ms) / idle bare WebGL window": { goal: '<= 100 ms' },
      "input under DMA-BUF: X click to the page's pointerdown, longest of 20 (ms) / idle bare WebGL window": { goal: '<= 100 ms' },
      'walk under DMA-BUF: W held 1.2 s (m walked)': { goal: '>= 2.2 m (1.2 s at the walking speed of 2 m/s)' },
    },
    parse(t) {
      const m = grab(t, /median click to pointerdown \(ms\), [^:]+: client ([\d.]+), bare window ([\d.]+): [\d.]+x; longest client ([\d.]+), bare window ([\d.]+)/);
      const w = grab(t, /median walk, [\w-]+: W held 1\.2 s walked ([\d.]+) m/);
      return {
        "input under DMA-BUF: X click to the page's pointerdown, idle editor with a room, median (ms) / idle bare WebGL window": m && { figure: m[0], anchor: m[1] },
        "input under DMA-BUF: X click to the page's pointerdown, longest of 20 (ms) / idle bare WebGL window": m && { figure: m[2], anchor: m[3] },
        'walk under DMA-BUF: W held 1.2 s (m walked)': w && { figure: w[0] },
      };
    },
  },
  {
    name: 'memory',
    needs: [`${tests}/corvane_memory_bench`, `${root}/web/dist/AIModel2`],
    cmd: [`${tests}/corvane_memory_bench`, '100'],
    rows: {
      'memory after 100 language switches and 100 editor opens: PSS (MiB) / every mode opened once': { goal: '<= 1.05x' },
    },
    parse(t) {
      const m = grab(t, /editor opens: (\d+) MiB settled, anchor (\d+) MiB/);
      return { 'memory after 100 language switches and 100 editor opens: PSS (MiB) / every mode opened once': m && { figure: m[0], anchor: m[1] } };
    },
  },
];

function args() {
  const a = process.argv.slice(2);
  const o = { rounds: 3, only: null, list: false, raw: null };
  for (let i = 0; i < a.length; i++) {
    if (a[i] === '--rounds') o.rounds = Math.max(1, Number(a[++i]) || 1);
    else if (a[i] === '--only') o.only = a[++i].split(',').map((s) => s.trim().toLowerCase()).filter(Boolean);
    else if (a[i] === '--list') o.list = true;
    else if (a[i] === '--raw') o.raw = path.resolve(a[++i]);
    else if (a[i] === '--help' || a[i] === '-h') {
      console.log('node scripts/bench.mjs [--rounds N] [--only bench-or-row,...] [--list] [--raw DIR]');
      process.exit(0);
    } else {
      console.error(`unknown argument: ${a[i]}`);
      process.exit(2);
    }
  }
  return o;
}

const median = (v) => {
  const s = [...v].sort((x, y) => x - y);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x) => {
  if (!Number.isFinite(x)) return '—';
  const a = Math.abs(x);
  // Three significant digits under 1 (an idle window's CPU seconds a second are a few thousandths).
  if (a > 0 && a < 1) return x.toLocaleString('en-US', { minimumSignificantDigits: 3, maximumSignificantDigits: 3 });
  const digits = a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3;
  return x.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
};

function commit() {
  try {
    const head = execFileSync('git', ['-C', root, 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).trim();
    const dirty = execFileSync('git', ['-C', root, 'status', '--porcelain', '--untracked-files=no'], { encoding: 'utf8' }).trim();
    return dirty ? `${head}+changes` : head;
  } catch {
    return 'unknown';
  }
}

function main() {
  const o = args();
  if (o.list) {
    for (const b of benches) {
      console.log(`${b.name}: ${b.cmd.map((c) => path.relative(root, c) || c).join(' ')}`);
      for (const r of Object.keys(b.rows)) console.log(`  ${r}`);
    }
    return;
  }
  const chosen = benches.filter(
    (b) => !o.only || o.only.some((w) => b.name === w || Object.keys(b.rows).some((r) => r.toLowerCase().includes(w))),
  );
  const runnable = chosen.filter((b) => {
    const missing = b.needs.filter((p) => !fs.existsSync(p));
    if (missing.length) console.error(`${b.name}: left out, missing ${missing.map((p) => path.relative(root, p)).join(', ')}`);
    return missing.length === 0;
  });
  if (o.raw) fs.mkdirSync(o.raw, { recursive: true });
  const samples = {}; // row -> [{figure, anchor, load}]
  const loads = [];
  for (let round = 1; round <= o.rounds; round++) {
    for (const b of runnable) {
      const load = os.loadavg()[0];
      loads.push(load);
      const t0 = Date.now();
      const r = spawnSync(b.cmd[0], b.cmd.slice(1), {
        cwd: root,
        env: { ...process.env, BUILD_DIR: build, ...(b.env || {}) },
        encoding: 'utf8',
        maxBuffer: 64 << 20,
      });
      const out = `${r.stdout || ''}\n${r.stderr || ''}`;
      if (o.raw) fs.writeFileSync(path.join(o.raw, `${b.name}-${round}.txt`), out);
      // Some benches exit 1 when an aim is missed: their figures still count.
      const got = b.parse(out);
      const found = Object.entries(got).filter(([, v]) => v && Number.isFinite(v.figure));
      console.error(
        `round ${round}, ${b.name}: ${found.length} rows${r.status === 0 ? '' : ` (exit ${r.status ?? r.signal})`}, ` +
          `load ${load.toFixed(1)}, ${((Date.now() - t0) / 1000).toFixed(0)} s`,
      );
      if (r.status !== 0 && found.length === 0) console.error(out.split('\n').slice(-8).join('\n'));
      for (const [row, v] of found) (samples[row] ||= []).push({ ...v, load });
    }
  }
  const date = new Date().toISOString().slice(0, 16).replace('T', ' ') + ' UTC';
  const rev = commit();
  const lines = [
    '| row | figure | anchor | ratio | min-max | load | goal | date | commit |',
    '|---|---|---|---|---|---|---|---|---|',
  ];
  for (const b of runnable) {
    for (const [row, meta] of Object.entries(b.rows)) {
      const s = samples[row] || [];
      if (!s.length) {
        lines.push(`| ${row} | no figure | | | | | ${meta.goal} | ${date} | ${rev} |`);
        continue;
      }
      // An anchor can read 0 in a round (a window that did nothing measurable): such a round
      // has no ratio, but its figure and anchor still count.
      const anchored = s.filter((x) => Number.isFinite(x.anchor) && x.anchor > 0);
      const hasAnchor = anchored.length > 0;
      const ratios = anchored.map((x) => (meta.higher ? x.anchor / x.figure : x.figure / x.anchor));
      const spread = hasAnchor ? ratios : s.map((x) => x.figure);
      const ls = s.map((x) => x.load);
      const range = (v, unit) => `${fmt(Math.min(...v))}-${fmt(Math.max(...v))}${unit}`;
      lines.push(
        `| ${row} | ${fmt(median(s.map((x) => x.figure)))} | ${hasAnchor ? fmt(median(s.map((x) => x.anchor || 0))) : '—'} | ` +
          `${hasAnchor ? `${fmt(median(ratios))}x${meta.higher ? ' faster' : ''}${anchored.length < s.length ? ` (${anchored.length} of ${s.length} rounds)` : ''}` : '—'} | ${range(spread, hasAnchor ? 'x' : '')} | ` +
          `${range(ls, '')} | ${meta.goal} | ${date} | ${rev} |`,
      );
    }
  }
  console.log(`${o.rounds} round(s) in turns; ${os.cpus().length} cores; load (1 min) ${loads.length ? `${fmt(Math.min(...loads))}-${fmt(Math.max(...loads))}` : '—'}`);
  console.log(lines.join('\n'));
}

main();
