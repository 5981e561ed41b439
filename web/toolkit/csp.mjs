// The Content-Security-Policy of every tool document. Tools are same-origin frames of the main
// document and can reach its bridge object, so they run only the scripts they ship: no remote
// scripts, no inline script, no eval. WebAssembly compilation (the 3D decoders) and workers made
// from the tool's own code are the two allowances.
export const TOOL_CSP_DIRECTIVES = Object.freeze({
  'default-src': ["'self'"],
  'script-src': ["'self'", "'wasm-unsafe-eval'"],
  'worker-src': ["'self'", 'blob:'],
  'style-src': ["'self'", "'unsafe-inline'"],
  'img-src': ["'self'", 'data:', 'blob:', 'asset:'],
  'media-src': ["'self'", 'blob:', 'asset:'],
  'font-src': ["'self'", 'data:'],
  'connect-src': ["'self'", 'data:', 'blob:', 'asset:'],
  'object-src': ["'none'"],
  'base-uri': ["'none'"],
  'form-action': ["'none'"],
});

export const TOOL_CSP = Object.entries(TOOL_CSP_DIRECTIVES)
  .map(([name, sources]) => `${name} ${sources.join(' ')}`)
  .join('; ');
