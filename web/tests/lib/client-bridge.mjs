// The page script the desktop client injects (client/src/shell/bridge.cpp), run under Node
// against a minimal window and a relay that answers every request, so the stand-in is checked
// against the client's own object rather than a copy of its shape.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const BRIDGE_SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../client/src/shell/bridge.cpp');

export function clientPageScript() {
  const source = readFileSync(BRIDGE_SOURCE, 'utf8');
  const found = /page_script\(\)\s*\{\s*static const std::string s = R"JS\(([\s\S]*?)\)JS";/.exec(source);
  if (!found) throw new Error(`no page script in ${BRIDGE_SOURCE}`);
  return found[1];
}

// A window with the client's object installed, as a top-level app document has it.
export function clientWindow() {
  const win = new EventTarget();
  win.top = win;
  win.addEventListener('corvane-bridge:request', (e) => {
    const { id } = JSON.parse(e.detail);
    queueMicrotask(() =>
      win.dispatchEvent(new CustomEvent('corvane-bridge:reply', { detail: JSON.stringify({ id, ok: true, value: null }) })),
    );
  });
  new Function('window', 'location', clientPageScript())(win, { protocol: 'corvane:', host: 'localhost' });
  return win;
}

// What a page can see of the object: its methods, how it is attached and how it refuses bad calls.
export async function bridgeShape(win) {
  const raw = win.__CORVANE__;
  const first = await raw.listen('shape-probe', () => {});
  const second = await raw.listen('shape-probe', () => {});
  return {
    ids: [typeof first, first !== second],
    keys: Object.keys(win).includes('__CORVANE__'),
    frozen: Object.isFrozen(raw),
    methods: Object.keys(raw).sort(),
    badName: await raw.invoke(7).catch((e) => e),
    badHandler: await raw.listen('shape-probe', 'nope').catch((e) => e),
    unknownId: raw.unlisten(999),
  };
}
