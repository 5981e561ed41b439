// The main document opened straight into the signed-in workspace, against the bridge stand-in.
import { BridgeStub, seedLocalStorage, watchPageErrors } from '../lib/index.mjs';

// A 1x1 PNG.
export const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
export const PNG_URL = `data:image/png;base64,${PNG.toString('base64')}`;

export const WORKSPACE_VIEWPORT = { width: 1440, height: 900 };

// The commands the main document asks for as it opens.
export function answerWorkspaceCommands(bridge) {
  bridge.handle('client_config', () => ({ success: true, data: { config: {} } }));
  bridge.handle('list_project_images', () => []);
  bridge.handle('list_pending_history', () => []);
  bridge.handle('desktop_dir', () => '/home/u/Desktop');
}

// The one project the workspace opens on.
export const workspaceStorage = (savePath = '/out/p1') => ({
  'corvane.client.projects': { activeProjectId: 'p1', projects: [{ id: 'p1', name: 'P1', savePath, images: [] }] },
});

// `clock`: the page runs on virtual time once the document has loaded; timers fire only as
// the test advances it. `storage`: more local-storage records beside the one project.
// `prepare(context)` runs before the first page opens (init scripts of its own). `viewport`:
// the window's size, when a test needs another. `answers`: command handlers by name, in place of
// the opening ones.
export async function openWorkspace(browser, server, { bridge = new BridgeStub(), savePath = '/out/p1', clock = false, storage = {}, prepare, viewport = WORKSPACE_VIEWPORT, show = showSignedIn, answers = {} } = {}) {
  const context = await browser.newContext({ viewport });
  await prepare?.(context);
  answerWorkspaceCommands(bridge);
  for (const [name, handler] of Object.entries(answers)) bridge.handle(name, handler);
  await bridge.install(context);
  await seedLocalStorage(context, { ...workspaceStorage(savePath), ...storage });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const errors = watchPageErrors(page);
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
  await page.goto(server.url('/index.html'));
  await page.waitForSelector('#generationModelSelect', { state: 'attached' });
  if (clock) await page.clock.pauseAt(Date.now() + 60_000);
  await show(page);
  return { context, page, bridge, errors, dialogs };
}

// A loaded main document as if signed in: a session in the state and the workspace shown.
// `openMode`: a mode opened in the same task, before any observer hears of the show.
export function showSignedIn(page, openMode = '') {
  return page.evaluate(async (mode) => {
    const { state } = await import('/js/state.js');
    state.clientConfig = { newApiBaseUrl: 'http://127.0.0.1:3001/gateway/newapi' };
    state.session = { userId: 7, sessionId: 's', accessToken: 'managed-session', apiKey: 'managed-session' };
    document.getElementById('loginShell').hidden = true;
    document.getElementById('appShell').hidden = false;
    if (mode) document.querySelector(`.mode-item[data-mode="${mode}"]`).click();
  }, openMode);
}
