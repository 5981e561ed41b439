// One static server and one chromium per test file, started before its tests and closed after them.
import { after, before } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { startServer } from './server.mjs';

// `serverOptions` as startServer takes them (for example `tools`).
export function useBrowserRig(serverOptions = {}) {
  const rig = { server: null, browser: null };
  before(async () => {
    rig.server = await startServer(serverOptions);
    rig.browser = await launchBrowser();
  });
  after(async () => {
    await rig.browser?.close();
    await rig.server?.close();
  });
  return rig;
}
