// The one Vite configuration of the embedded tools. Each tool folder holds its own entry
// (index.html), sources and tests; its build goes to web/dist/<tool>/ (the test form) or
// web/dist-shipped/<tool>/, which the client serves at the tool's address. Relative asset paths
// keep a build valid under any address.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { TOOL_CSP } from './csp.mjs';

const NO_PROBE = fileURLToPath(new URL('./no-probe.js', import.meta.url));

// Puts the policy first in the head, ahead of every script the build adds.
function toolCsp() {
  return {
    name: 'corvane-tool-csp',
    transformIndexHtml: () => [
      { tag: 'meta', attrs: { 'http-equiv': 'Content-Security-Policy', content: TOOL_CSP }, injectTo: 'head-prepend' },
    ],
  };
}

// A tool's automation probe (src/probe.js) is a test seam: only the test build has it; the
// shipped build gets the do-nothing offer of no-probe.js in its place.
function testSeams(root, on) {
  const probe = path.join(root, 'src', 'probe.js');
  return {
    name: 'corvane-test-seams',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (on || !/(^|\/)probe\.js$/.test(source)) return null;
      const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
      return resolved?.id === probe ? NO_PROBE : null;
    },
  };
}

// `worker` ({ name, entry }) builds one of the tool's worker scripts instead of its app, into the
// same folder: one file, <name>.js, with everything it imports.
export function toolViteConfig({ root, outDir, testSeams: withSeams = false, worker = null }) {
  if (worker) {
    const app = toolViteConfig({ root, outDir, testSeams: withSeams });
    return {
      ...app,
      plugins: [testSeams(root, withSeams)],
      build: {
        ...app.build,
        emptyOutDir: false,
        copyPublicDir: false,
        rolldownOptions: {
          ...app.build.rolldownOptions,
          input: worker.entry,
          output: { entryFileNames: `${worker.name}.js`, codeSplitting: false },
        },
      },
    };
  }
  return {
    configFile: false,
    root,
    base: './',
    logLevel: 'warn',
    plugins: [testSeams(root, withSeams), react(), toolCsp()],
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      // The polyfill would be one more script for a browser that has module preload already.
      modulePreload: { polyfill: false },
      // Assets stay files: no data-URL scripts or styles to allow.
      assetsInlineLimit: 0,
      reportCompressedSize: false,
      // three.js alone is about 500 kB; tools load from the local disk.
      chunkSizeWarningLimit: 2000,
      // The bundler's own timing report is advice for plugin authors; on every start of the
      // client it read as a warning.
      rolldownOptions: { checks: { bundlerTimings: false } },
    },
  };
}
