// The one Vite configuration of the embedded tools. Each tool folder holds its own entry
// (index.html), sources and tests; its build goes to web/dist/<tool>/, which the client serves at
// the tool's address. Relative asset paths keep a build valid under any address.
import react from '@vitejs/plugin-react';
import { TOOL_CSP } from './csp.mjs';

// Puts the policy first in the head, ahead of every script the build adds.
function toolCsp() {
  return {
    name: 'corvane-tool-csp',
    transformIndexHtml: () => [
      { tag: 'meta', attrs: { 'http-equiv': 'Content-Security-Policy', content: TOOL_CSP }, injectTo: 'head-prepend' },
    ],
  };
}

export function toolViteConfig({ root, outDir }) {
  return {
    configFile: false,
    root,
    base: './',
    logLevel: 'warn',
    plugins: [react(), toolCsp()],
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
