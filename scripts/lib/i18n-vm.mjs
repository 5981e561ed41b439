// Runs the translation runtime outside a browser, on a bare window, so tools and node tests can
// ask it what a text becomes in English.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function loadRuntime({ bundle, language = 'en', warn = () => {} } = {}) {
  const store = new Map([['cv_ui_language', language]]);
  const noop = () => {};
  const document = {
    readyState: 'complete',
    documentElement: { getAttribute: () => null, setAttribute: noop },
    addEventListener: noop,
    querySelectorAll: () => [],
    createTreeWalker: () => ({ nextNode: () => null }),
  };
  const window = {
    localStorage: {
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
      removeItem: (k) => store.delete(k),
    },
    addEventListener: noop,
    dispatchEvent: noop,
    location: { origin: 'http://127.0.0.1' },
  };
  window.window = window;
  window.parent = window;
  const context = vm.createContext({
    window,
    document,
    console: { warn, log: noop, error: noop },
    MutationObserver: class {
      observe() {}
    },
    CustomEvent: class {},
    NodeFilter: { SHOW_ELEMENT: 1, SHOW_TEXT: 4, FILTER_ACCEPT: 1, FILTER_REJECT: 2 },
    WeakMap,
    Map,
    Set,
    RegExp,
    JSON,
    Object,
    Array,
    String,
    Number,
    Boolean,
    Promise,
    URL,
  });
  if (bundle) {
    context.window.__CV_LOCALES__ = bundle;
  } else {
    vm.runInContext(readFileSync(path.join(root, 'web/i18n/locales.generated.js'), 'utf8'), context);
  }
  vm.runInContext(readFileSync(path.join(root, 'web/i18n/runtime.js'), 'utf8'), context);
  return context.window.cvI18n;
}
