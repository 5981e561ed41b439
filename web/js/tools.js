// Embedded tool frames and the main document's side of their message channel. Each tool family
// registers its requests here; a listener answers only its own frame at the expected origin and
// ignores everything else without a reply (the tool times out on its side).
import { els, refreshElements, state } from './state.js';
import { errorMessage, publicHostReplyPayload } from './messages.js';
import { callHook } from './hooks.js';
import { localizedModeDisplayName } from './modes.js';
import { isDesktopRuntime } from './bridge.js';
import { toolOpening, whenToolsMayDraw } from './tool-warmup.js';
import { watchToolFrame } from './frame-backdrop.js';

const CLIPBOARD = 'clipboard-read; clipboard-write';

// visibilityType: the message that tells a 3D tool whether it may render; title: a fixed frame
// title (else the mode's display name).
export const TOOL_FRAMES = Object.freeze({
  ZIda: { workspace: 'tarvikWorkspace', frameId: 'tarvikFrame', visibilityType: 'host:tarvik-visibility', title: 'ZIda', allow: CLIPBOARD },
  AI建模2: {
    workspace: 'tarvik2Workspace',
    frameId: 'tarvik2Frame',
    visibilityType: 'host:tarvik2-visibility',
    readyProbeType: 'host:tarvik2-ready-probe',
    languageInAddress: true,
  },
  AIzivo: { workspace: 'videoMasterWorkspace', frameId: 'videoMasterFrame', readyProbeType: 'host:video-master-ready-probe', allow: CLIPBOARD },
  视角图生成: { workspace: 'viewpointWorkspace', frameId: 'viewpointFrame', allow: CLIPBOARD },
  快速建模: {
    workspace: 'quickModelingWorkspace', frameId: 'quickModelingFrame', visibilityType: 'host:quick-modeling-visibility', title: '快速建模', allow: CLIPBOARD,
  },
});

// The building editor's own development server: a loopback host on this port.
const EDITOR_DEV_PORT = '5201';
const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

function currentLanguage() {
  return globalThis.cvI18n?.getLanguage?.() || 'zh-CN';
}

function servedByEditorDevServer(location) {
  return LOOPBACK_HOSTS.has(location.hostname) && location.port === EDITOR_DEV_PORT;
}

// The building editor takes the display language in its address, and inside the client (or its
// development server) the render back end; its own area may refine this.
export function toolFrameUrl(mode, doc = document) {
  const info = TOOL_FRAMES[mode];
  if (!info) return '';
  const section = doc.getElementById(info.workspace);
  const base = section?.dataset.src || '';
  const custom = callHook('toolFrameUrl', mode, base, currentLanguage());
  if (typeof custom === 'string') return custom;
  if (!info.languageInAddress || !base) return base;
  const url = new URL(base, doc.baseURI);
  if (isDesktopRuntime() || servedByEditorDevServer(doc.defaultView.location)) {
    url.searchParams.set('render_backend', 'webgl');
    url.searchParams.set('desktop_webview', '1');
  }
  url.searchParams.set('ui_language', currentLanguage());
  return url.toString();
}

export function ensureToolFrame(mode, doc = document) {
  const info = TOOL_FRAMES[mode];
  if (!info) return null;
  let frame = doc.getElementById(info.frameId);
  if (frame) return frame;
  const section = doc.getElementById(info.workspace);
  if (!section) return null;
  // The user is here: the tools' warm-up gives the page back (and runs this tool's own worker
  // now if its first pictures are not drawn yet).
  toolOpening(mode);
  // A frame made again (the video workspace's after a sign-out) starts under the covers that an
  // earlier frame's load or ready word put away.
  showCovers(section);
  frame = doc.createElement('iframe');
  frame.id = info.frameId;
  frame.className = 'tool-frame';
  frame.title = info.title ?? localizedModeDisplayName(mode);
  frame.dataset.loaded = 'false';
  frame.dataset.ready = 'false';
  frame.addEventListener('load', () => {
    // The empty document of a frame still waiting for its address.
    if (frame.dataset.waiting === 'true') return;
    frame.dataset.loaded = 'true';
    // A cover that waits for the tool's own word stays until it reports ready.
    for (const cover of section.querySelectorAll('.tool-loading:not([data-until-ready])')) cover.hidden = true;
    noteUnavailableTool(frame, section);
    coverWhenLeaving(frame, section);
    if (info.visibilityType) syncToolRenderVisibility();
    if (info.readyProbeType) startReadyProbe(frame, info.readyProbeType, doc);
  });
  if (info.allow) frame.setAttribute('allow', info.allow);
  // While the warm-up's worker still holds WebGL, a context made in the tool would fail.
  const wait = whenToolsMayDraw(mode);
  if (wait) {
    frame.dataset.waiting = 'true';
    wait.then(() => {
      delete frame.dataset.waiting;
      frame.src = toolFrameUrl(mode, doc);
    });
  } else {
    frame.src = toolFrameUrl(mode, doc);
  }
  section.append(frame);
  watchToolFrame(frame);
  refreshElements(doc);
  callHook('toolFrameCreated', mode, frame);
  return frame;
}

function showCovers(section) {
  for (const cover of section.querySelectorAll('.tool-loading')) cover.hidden = false;
}

// A document that goes (the tool reloads itself, as the video workspace does when the sign-in
// changes) leaves its frame blank until the next one has drawn: the covers come back until that
// one has loaded or reports ready.
function coverWhenLeaving(frame, section) {
  try {
    const win = frame.contentWindow;
    const leaving = (event) => {
      // Only the document's real leave: a tool's own scripts send themselves page events too.
      if (!event.isTrusted) return;
      win.removeEventListener('pagehide', leaving);
      frame.dataset.loaded = 'false';
      frame.dataset.ready = 'false';
      showCovers(section);
    };
    win?.addEventListener('pagehide', leaving);
  } catch {
    // A document of another origin: the next load event still puts the covers away.
  }
}

// A tool that announces itself is probed at once and every 500 ms until it has: its first
// announcements may come before the main document listens.
const readyProbes = new WeakMap();
export function startReadyProbe(frame, type, doc = document) {
  clearInterval(readyProbes.get(frame));
  const probe = () => {
    if (frame.dataset.ready === 'true' || !frame.isConnected) {
      clearInterval(readyProbes.get(frame));
      return;
    }
    if (frame.dataset.loaded !== 'true' || !frame.contentWindow) return;
    const origin = expectedToolOrigin({ origin: 'frame-address' }, frame, doc);
    if (origin && origin !== 'null') frame.contentWindow.postMessage({ type }, origin);
  };
  readyProbes.set(frame, doc.defaultView.setInterval(probe, 500));
  probe();
}

// A tool not part of this client answers with the not-available page: nothing will report
// ready, so its loading cover goes at once.
function noteUnavailableTool(frame, section) {
  let unavailable = false;
  try {
    unavailable = frame.contentDocument?.documentElement?.hasAttribute('data-tool-unavailable') === true;
  } catch {
    unavailable = false;
  }
  frame.dataset.unavailable = String(unavailable);
  if (!unavailable) return;
  for (const cover of section.querySelectorAll('.tool-loading')) cover.hidden = true;
}

// Only the 3D tool of the active mode may render, and none while the document is hidden.
export function visible3dTool(mode = state.activeMode, hidden = document.hidden) {
  if (hidden) return null;
  return TOOL_FRAMES[mode]?.visibilityType ? mode : null;
}

// Tells every loaded 3D tool whether it may render; a frame not loaded yet is skipped (it is
// told once it has loaded, and again when it reports ready).
export function syncToolRenderVisibility(mode = state.activeMode, doc = document) {
  const shown = visible3dTool(mode, doc.hidden);
  for (const [key, info] of Object.entries(TOOL_FRAMES)) {
    if (!info.visibilityType) continue;
    const frame = doc.getElementById(info.frameId);
    if (!frame?.contentWindow || frame.dataset.loaded !== 'true') continue;
    const visible = key === shown;
    const origin = expectedToolOrigin({ origin: 'frame-address' }, frame, doc);
    if (!origin || origin === 'null') continue;
    frame.contentWindow.postMessage({ type: info.visibilityType, payload: { visible } }, origin);
    if (visible) {
      callHook('toolRenderVisible', key, frame);
      for (const family of families) if (family.frameId === info.frameId) family.onRenderVisible?.(frame);
    }
  }
}

// A handler's answer that sends nothing back: the tool's own time limit ends its wait.
export const NO_REPLY = Symbol('no reply');

const families = [];
let familiesBound = false;

// family: { name, prefix, frameId, origin: 'own' | 'frame-address', readyType, onReady(ctx),
//           handle(type, payload, ctx) -> { type?, payload } | payload, accepts(type)?, requiresSession?,
//           sessionKey()? (the sign-in a request belongs to; empty when signed out),
//           onRenderVisible(frame)? (told it may render), onShown(frame)? (its mode shown, after the delay) }
export function registerToolFamily(family) {
  families.push(family);
  if (familiesBound) window.addEventListener('message', toolMessageListener(family));
}

// Called a moment after a switch into a tool mode; a family may push its context then.
export function notifyToolShown(mode, doc = document) {
  const frameId = TOOL_FRAMES[mode]?.frameId;
  const frame = frameId ? doc.getElementById(frameId) : null;
  if (!frame || frame.dataset.loaded !== 'true') return;
  for (const family of families) if (family.frameId === frameId) family.onShown?.(frame);
}

export function bindToolMessages() {
  if (familiesBound) return;
  familiesBound = true;
  for (const family of families) window.addEventListener('message', toolMessageListener(family));
}

export function expectedToolOrigin(family, frame, doc = document) {
  if (family.origin === 'frame-address') {
    try {
      return new URL(frame.getAttribute('src') || '', doc.baseURI).origin;
    } catch {
      return null;
    }
  }
  return doc.defaultView.location.origin;
}

function sessionMark() {
  const session = state.session;
  return session ? `${session.sessionId ?? ''}#${session.sessionGeneration ?? ''}` : null;
}

export function toolMessageListener(family) {
  return async (event) => {
    const frame = document.getElementById(family.frameId);
    if (!frame || !frame.contentWindow || event.source !== frame.contentWindow) return;
    const origin = expectedToolOrigin(family, frame);
    if (!origin || origin === 'null' || event.origin !== origin) return;
    const data = event.data;
    if (!data || typeof data !== 'object') return;
    const { type, requestId, payload } = data;
    if (typeof type !== 'string' || !type.startsWith(family.prefix)) return;
    const mark = family.sessionKey ?? sessionMark;
    const before = mark();
    if (family.requiresSession && !before) return;
    // Current while the sign-in is the same and the frame still shows the document that asked.
    const current = () => mark() === before && frame.isConnected && frame.contentWindow === event.source;
    const ctx = { frame, source: event.source, origin, requestId, family, current };
    if (type === family.readyType) {
      // The tool shows its own first content now: its section's loading cover goes.
      for (const cover of frame.parentElement?.querySelectorAll('.tool-loading') ?? []) cover.hidden = true;
      try {
        await family.onReady?.(ctx);
      } catch (error) {
        console.warn(`${family.name || family.prefix} ready handling failed`, error);
      }
      return;
    }
    if (family.accepts && !family.accepts(type)) return;
    const post = (replyType, replyPayload) => {
      if (family.requiresSession && !current()) return;
      event.source.postMessage({ type: replyType, requestId, payload: publicHostReplyPayload(replyType, replyPayload) }, origin);
    };
    try {
      const result = await family.handle(type, payload && typeof payload === 'object' ? payload : {}, ctx);
      if (result === NO_REPLY) return;
      const named = result && typeof result === 'object' && typeof result.type === 'string' && 'payload' in result;
      post(named ? result.type : `${type}:result`, named ? result.payload : result ?? null);
    } catch (error) {
      post('host:error', { message: errorMessage(error) });
    }
  };
}
