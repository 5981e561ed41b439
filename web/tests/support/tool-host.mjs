// The tool families' rig: the real main document, signed in, against the bridge stand-in, with
// one tool mode opened in its frame. Whatever the server serves at the tool's address is the
// tool (a real build, a fixture through startServer({ tools }), or the not-available page).
// The test speaks as the tool: `send` posts from the frame to the main document, `request`
// waits for the reply with the same requestId, `received` lists what the main document posted
// to the frame (recorded from the frame's first script on, so ready pushes are not missed).
import { openWorkspace } from './workspace-page.mjs';

let nextRequest = 0;

function recordHostMessages() {
  if (window.top === window) return;
  const seen = [];
  Object.defineProperty(window, '__hostMessages', { value: seen });
  window.addEventListener('message', (event) => {
    if (event.source === window.parent) seen.push({ data: event.data, origin: event.origin });
  });
}

export async function openToolHost(browser, server, { mode, language, ...options } = {}) {
  const opened = await openWorkspace(browser, server, {
    ...options,
    storage: { ...(language ? { cv_ui_language: language } : {}), ...options.storage },
    prepare: async (context) => {
      await context.addInitScript(recordHostMessages);
      await options.prepare?.(context);
    },
  });
  const { page } = opened;
  await page.click(`.mode-item[data-mode="${mode}"]`);
  const frameId = await page.evaluate(async (m) => (await import('/js/tools.js')).TOOL_FRAMES[m].frameId, mode);
  await page.waitForFunction((id) => document.getElementById(id)?.dataset.loaded === 'true', frameId);
  const frame = await (await page.$(`#${frameId}`)).contentFrame();

  const received = () => frame.evaluate(() => window.__hostMessages.slice());
  const send = (message) => frame.evaluate((m) => window.parent.postMessage(m, window.location.origin), message);
  const request = async (type, payload = {}) => {
    nextRequest += 1;
    const requestId = `rig-${nextRequest}`;
    await send({ type, requestId, payload });
    const handle = await frame.waitForFunction(
      (id) => window.__hostMessages.find((m) => m.data?.requestId === id),
      requestId,
    );
    return handle.jsonValue();
  };
  return { ...opened, frame, frameId, received, send, request };
}

// Reloads a tool's frame sandboxed: the same frame window then shows a document of an opaque
// origin, the sender a tool channel must ignore.
export async function reloadWithOpaqueOrigin(page, frameId) {
  await page.evaluate((id) => {
    const el = document.getElementById(id);
    el.setAttribute('sandbox', 'allow-scripts');
    el.contentWindow.location.reload();
  }, frameId);
  await page.waitForFunction((id) => { try { return !document.getElementById(id).contentDocument; } catch { return true; } }, frameId);
}
