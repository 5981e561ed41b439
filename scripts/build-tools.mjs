// Builds every embedded tool that has an app (web/<tool>/index.html) into web/dist/<tool>/.
// A tool without an app is left out; the client then answers its address with the
// not-available page. `--entry DIR --out DIR` builds one folder elsewhere (test fixtures).
import { existsSync, readFileSync, rmSync } from 'node:fs';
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

export async function buildTool(root, outDir) {
  await build(toolViteConfig({ root: path.resolve(root), outDir: path.resolve(outDir) }));
}

async function main() {
  const { values } = parseArgs({ options: { entry: { type: 'string' }, out: { type: 'string' } } });
  if (values.entry || values.out) {
    if (!values.entry || !values.out) throw new Error('--entry and --out go together');
    await buildTool(values.entry, values.out);
    return;
  }
  // The building editor's catalogue files are made, not kept: its build copies them from public/.
  const assets = await generateEditorAssets();
  console.log(`editor assets: ${assets.materials} materials, ${assets.items} item models`);
  const quick = await generateQuickModelAssets();
  console.log(`quick model assets: ${quick.models} item models`);
  const built = [];
  for (const tool of TOOLS) {
    const out = path.join(web, 'dist', tool);
    if (!existsSync(path.join(web, tool, 'index.html'))) {
      rmSync(out, { recursive: true, force: true });
      continue;
    }
    await buildTool(path.join(web, tool), out);
    built.push(tool);
  }
  console.log(built.length ? `tools built: ${built.join(', ')}` : 'tools built: none has an app yet');
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
