// Builds every embedded tool that has an app (web/<tool>/index.html) into the folder of its form:
// `--test-seams` builds the test form, each tool with its automation probe (src/probe.js) as the
// native test build has its seams, into web/dist/<tool>/; without it the tools are built as
// shipped, into web/dist-shipped/<tool>/ (web/toolkit/tool-builds.json names both). Each client
// serves its own form, so neither build disturbs the other. A tool without an app is left out; the
// client then answers its address with the not-available page. `--entry DIR --out DIR` builds one
// folder elsewhere (test fixtures).
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { build } from 'vite';
import { toolViteConfig } from '../web/toolkit/vite-config.mjs';
import { generateEditorAssets } from './generate-editor-assets.mjs';
import { generateQuickModelAssets } from './generate-quick-model-assets.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const web = path.join(repo, 'web');

export const TOOLS = JSON.parse(readFileSync(path.join(web, 'toolkit', 'tools.json'), 'utf8'));
const FOLDERS = JSON.parse(readFileSync(path.join(web, 'toolkit', 'tool-builds.json'), 'utf8'));
// Where each form's builds go: the test form, which the web tests and the test-seam client serve,
// and the shipped form.
export const TEST_BUILDS = path.join(web, FOLDERS.test);
export const SHIPPED_BUILDS = path.join(web, FOLDERS.shipped);

// Marks the test form's folder; the web test runner refuses tool tests without it.
export const TEST_SEAMS_MARK = path.join(TEST_BUILDS, '.test-seams');

// A tool's worker scripts (web/<tool>/<name>.js beside index.html, listed here) are built each on
// its own, bundled whole, to <name>.js at the top of the tool's build: the main document starts
// them by that name.
export const TOOL_WORKERS = Object.freeze(['shader-warmup']);

export async function buildTool(root, outDir, { testSeams = false } = {}) {
  const options = { root: path.resolve(root), outDir: path.resolve(outDir), testSeams };
  await build(toolViteConfig(options));
  for (const name of TOOL_WORKERS) {
    const entry = path.join(options.root, `${name}.js`);
    if (existsSync(entry)) await build(toolViteConfig({ ...options, worker: { name, entry } }));
  }
}

async function main() {
  const { values } = parseArgs({
    options: { entry: { type: 'string' }, out: { type: 'string' }, 'test-seams': { type: 'boolean', default: false } },
  });
  const testSeams = values['test-seams'];
  if (values.entry || values.out) {
    if (!values.entry || !values.out) throw new Error('--entry and --out go together');
    await buildTool(values.entry, values.out, { testSeams });
    return;
  }
  // The building editor's catalogue files are made, not kept: its build copies them from public/.
  const assets = await generateEditorAssets();
  console.log(`editor assets: ${assets.materials} materials, ${assets.items} item models`);
  const quick = await generateQuickModelAssets();
  console.log(`quick model assets: ${quick.models} item models`);
  const built = [];
  const builds = testSeams ? TEST_BUILDS : SHIPPED_BUILDS;
  if (testSeams) rmSync(TEST_SEAMS_MARK, { force: true });
  for (const tool of TOOLS) {
    const out = path.join(builds, tool);
    if (!existsSync(path.join(web, tool, 'index.html'))) {
      rmSync(out, { recursive: true, force: true });
      continue;
    }
    await buildTool(path.join(web, tool), out, { testSeams });
    built.push(tool);
  }
  if (testSeams) {
    mkdirSync(path.dirname(TEST_SEAMS_MARK), { recursive: true });
    writeFileSync(TEST_SEAMS_MARK, 'the tools here are the test build: each has its automation probe\n');
  }
  const form = testSeams ? ' (test build, with the probes)' : '';
  const where = path.relative(repo, builds);
  console.log(built.length ? `tools built${form} in ${where}: ${built.join(', ')}` : 'tools built: none has an app yet');
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
