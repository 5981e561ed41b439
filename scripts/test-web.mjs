// Runs the web tests (node's runner; browser files each start their own chromium and server on a
// free port) with as many test files at once as the machine has cores, longest first by the
// times of the previous run, so the slow browser files do not end up last.
//
//   node scripts/test-web.mjs                       every web test folder
//   node scripts/test-web.mjs web/AIModel2/tests/    one folder
//   node scripts/test-web.mjs web/tests/smoke.test.mjs --jobs 2
//
// CORVANE_TEST_JOBS (or --jobs) sets how many files run at once. The per-file times of the run
// are printed at the end, slowest first, and kept for the next run's order.
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';
import { TEST_BUILDS, TEST_SEAMS_MARK, TOOLS } from './build-tools.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const WEB_TEST_DIRS = ['web/tests', 'web/AIModel/tests', 'web/AIModel2/tests', 'web/VideoMaster/tests', 'web/QuickModel/tests', 'web/Viewpoint/tests'];
const TIMES_FILE = path.join(repo, 'node_modules', '.cache', 'corvane-web-test-times.json');
// The names node's runner takes as tests when given a folder.
const TEST_NAME = /(^|[.\-_])test\.[cm]?js$|^test-.+\.[cm]?js$/;

function testFilesIn(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...testFilesIn(full));
    else if (TEST_NAME.test(entry.name)) out.push(full);
  }
  return out;
}

export function collectFiles(args) {
  const files = new Set();
  for (const arg of args) {
    const full = path.resolve(arg);
    if (statSync(full).isDirectory()) for (const f of testFilesIn(full)) files.add(f);
    else files.add(full);
  }
  return [...files];
}

// Times of a recent run, kept in the tree, so a fresh clone also starts the long files first.
const KNOWN_TIMES_FILE = path.join(repo, 'scripts', 'web-test-times.json');

function readJson(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return {};
  }
}

const readTimes = () => ({ ...readJson(KNOWN_TIMES_FILE), ...readJson(TIMES_FILE) });

// A file that opens pages in chromium; such files take seconds to minutes, the others milliseconds.
const BROWSER_FILE = /useBrowserRig|launchBrowser|playwright-core/;
const opensBrowser = (file) => {
  try {
    return BROWSER_FILE.test(readFileSync(file, 'utf8'));
  } catch {
    return false;
  }
};

// Longest first. A file without a time yet goes first if it opens a browser (it may be long),
// last if not.
export function orderFiles(files, times, isBrowserFile = opensBrowser) {
  const keys = new Map(files.map((f) => [f, times[path.relative(repo, f)] ?? (isBrowserFile(f) ? Infinity : 0)]));
  return [...files].sort((a, b) => keys.get(b) - keys.get(a) || a.localeCompare(b));
}

export function defaultJobs(env = process.env) {
  const asked = Number.parseInt(env.CORVANE_TEST_JOBS ?? '', 10);
  return asked > 0 ? asked : os.availableParallelism();
}

// A file that reads a tool's automation probe (web/<tool>/src/probe.js).
const PROBE_READ = /__editorProbe|__tarvik(?:Tool|Canvas|Scene)|\bquickModel\./;
const readsProbe = (file) => {
  try {
    return PROBE_READ.test(readFileSync(file, 'utf8'));
  } catch {
    return false;
  }
};

// The browser tests serve the test form's folder (web/dist). Builds there without its mark (a shipped
// build made there before each form had a folder of its own) have no automation probes; the tests
// would wait for them until the ceiling. Names the fix instead.
export function shippedToolsIn(dist, mark = TEST_SEAMS_MARK) {
  if (existsSync(mark)) return [];
  return TOOLS.filter((tool) => existsSync(path.join(dist, tool, 'index.html')));
}

async function main() {
  const { values, positionals } = parseArgs({ allowPositionals: true, options: { jobs: { type: 'string' } } });
  const jobs = values.jobs ? Number.parseInt(values.jobs, 10) : defaultJobs();
  if (!(jobs > 0)) throw new Error('--jobs takes a positive number');
  const files = collectFiles(positionals.length ? positionals : WEB_TEST_DIRS.map((d) => path.join(repo, d)));
  const times = readTimes();
  const ordered = orderFiles(files, times);
  const shipped = shippedToolsIn(TEST_BUILDS);
  if (shipped.length && files.some((f) => readsProbe(f))) {
    throw new Error(`${path.relative(repo, TEST_BUILDS)} holds tool builds without the tests' probes (${shipped.join(', ')}): build the test form with \`npm run build:test\``);
  }

  // Per file: the sum of its top-level tests' durations, and whether any test failed.
  const spent = new Map();
  let failed = 0;
  const started = performance.now();
  const stream = run({ files: ordered, concurrency: jobs });
  stream.on('test:pass', (data) => {
    if (data.nesting === 0 && data.file) spent.set(data.file, (spent.get(data.file) ?? 0) + data.details.duration_ms);
  });
  stream.on('test:fail', (data) => {
    failed += 1;
    if (data.nesting === 0 && data.file) spent.set(data.file, (spent.get(data.file) ?? 0) + (data.details?.duration_ms ?? 0));
  });
  await new Promise((resolve, reject) => {
    const out = stream.compose(spec);
    out.on('end', resolve);
    out.on('error', reject);
    out.pipe(process.stdout, { end: false });
  });

  const wall = (performance.now() - started) / 1000;
  const rows = [...spent].sort((a, b) => b[1] - a[1]);
  console.log(`\nweb tests: ${files.length} files, ${jobs} at once, ${wall.toFixed(0)} s${failed ? `, ${failed} failed` : ''}; slowest files:`);
  for (const [file, ms] of rows.slice(0, 10)) console.log(`  ${(ms / 1000).toFixed(1).padStart(7)} s  ${path.relative(repo, file)}`);
  for (const [file, ms] of rows) {
    const rel = path.relative(repo, file);
    if (!rel.startsWith('..')) times[rel] = Math.round(ms);
  }
  try {
    mkdirSync(path.dirname(TIMES_FILE), { recursive: true });
    writeFileSync(TIMES_FILE, JSON.stringify(times, null, 1));
  } catch {
    // the order is only a speed-up
  }
  if (failed) process.exitCode = 1;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
