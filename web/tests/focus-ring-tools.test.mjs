// The keyboard focus ring of the embedded tools (their pages as built into web/dist, each on its
// own): Tab through a tool's first screen, and every control that takes the focus draws a ring in
// the ring colour; a pointer press on the same controls draws none.
import { test } from 'node:test';
import { useBrowserRig } from './lib/index.mjs';
import { checkWalk } from './support/focus-sweep.mjs';

const rig = useBrowserRig();

// Each tool, when its first screen is up, and how many controls it offers there at the least.
const TOOLS = [
  ['AIModel', () => !!document.querySelector('#analysisModelSelect'), 10],
  ['AIModel2', () => document.querySelectorAll('button').length > 20, 25],
  ['QuickModel', () => document.documentElement.dataset.viewReady === 'true', 18],
  ['VideoMaster', () => !!document.querySelector('.vm-tab'), 10],
  ['Viewpoint', () => document.querySelectorAll('select').length >= 3, 8],
];

for (const [tool, ready, least] of TOOLS) {
  test(`${tool}: each control of the first screen is ringed for the keyboard only`, async () => {
    const context = await rig.browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(rig.server.url(`/${tool}/index.html`));
    await page.waitForFunction(ready);
    await checkWalk(page, tool, { least });
    await context.close();
  });
}
