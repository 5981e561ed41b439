// The built editor opened in the main document's frame, and ways to read its view back.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after } from 'node:test';
import { BridgeStub, WEB_ROOT } from '../../tests/lib/index.mjs';
import { openToolHost } from '../../tests/support/tool-host.mjs';
import { answerWorkspaceCommands, WORKSPACE_VIEWPORT, workspaceStorage } from '../../tests/support/workspace-page.mjs';
import { addWall, baseScene } from './scene-fixtures.mjs';
import { SOUND_VOICES } from '../src/app/panels/sounds.js';

export const EDITOR_BUILT = existsSync(path.join(WEB_ROOT, 'dist', 'AIModel2', 'index.html'));
export const SCENE_KEY = 'mostrel-editor-scene';

// An 8 × 6 m room of 3 m walls around the origin; `extra(scene, wallIds)` adds more nodes.
export function walledScene(extra) {
  const scene = baseScene();
  const corners = [[-4, -3], [4, -3], [4, 3], [-4, 3]];
  const ids = corners.map((c, i) => addWall(scene, `wall_${String(i + 1).padStart(16, '0')}`, c, corners[(i + 1) % 4], { thickness: 0.3, height: 3 }).id);
  extra?.(scene, ids);
  const { levelId, ...stored } = scene;
  return stored;
}

export function emptyScene() {
  const { levelId, ...stored } = baseScene();
  return stored;
}

// A plug-in with two palette tools, one of them for expert mode only, and a kind without a tool.
export const TEST_PLUGIN = {
  id: 'test:frame', apiVersion: 1, nodes: [
    { kind: 'test-brace', schemaVersion: 1, structureTool: { label: 'Brace', paletteOrder: 2, floorplanModes: ['expert'], preferredView: 'split' } },
    { kind: 'test-post', schemaVersion: 1, structureTool: { label: 'Post', paletteOrder: 1 } },
    { kind: 'test-grid', schemaVersion: 1 },
  ],
};

// `storage`: more local-storage records beside the stored scene.
export async function openEditor(rig, { language, scene = walledScene(), storage, prepare, bridge } = {}) {
  const opened = await openToolHost(rig.browser, rig.server, {
    mode: 'AI建模2', language, bridge, storage: { ...storage, [SCENE_KEY]: scene }, prepare,
  });
  await opened.page.waitForFunction((id) => document.getElementById(id).dataset.ready === 'true', opened.frameId);
  await opened.frame.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
  return opened;
}

// The editor for each test of a file without a new browser context and main document each time:
// one main document per language, whose editor frame is emptied and loaded afresh for every
// test. Between two tests the frame leaves (its unload save lands before the reset), the
// editor's storage (local, session, IndexedDB) is cleared and seeded anew, the viewport comes
// back, and the test's bridge takes the commands. `open` takes openEditor's options but
// `prepare`; a test that needs init scripts of its own opens its own with openEditor.
// The context belongs to the file: tests do not close it.
export function useEditorPage(rig) {
  const pages = new Map();
  let bridge = null;
  // The context's one bridge stand-in, answering from the current test's.
  const relay = new BridgeStub();
  for (const key of ['handlers', 'calls', 'emitted', 'onEmit']) Object.defineProperty(relay, key, { get: () => bridge[key] });
  after(async () => {
    for (const opened of pages.values()) await opened.context.close();
  });

  return async function open({ language, scene = walledScene(), storage = {}, bridge: own = new BridgeStub() } = {}) {
    bridge = own;
    const key = language ?? '';
    const seeded = { ...storage, [SCENE_KEY]: scene };
    let opened = pages.get(key);
    if (!opened) {
      opened = await openEditor(rig, { language, scene, storage, bridge: relay });
      pages.set(key, opened);
      return { ...opened, bridge };
    }
    answerWorkspaceCommands(bridge);
    const { page, frame, frameId } = opened;
    await page.evaluate((id) => {
      const el = document.getElementById(id);
      el.dataset.ready = 'false';
      el.src = 'about:blank';
    }, frameId);
    await frame.waitForFunction(() => location.href === 'about:blank' && document.readyState === 'complete');
    opened.errors.length = 0;
    opened.dialogs.length = 0;
    const size = page.viewportSize();
    if (size.width !== WORKSPACE_VIEWPORT.width || size.height !== WORKSPACE_VIEWPORT.height) await page.setViewportSize(WORKSPACE_VIEWPORT);
    const records = { ...workspaceStorage(), ...(language ? { cv_ui_language: language } : {}), ...seeded, __corvane_test_seeded: '1' };
    await page.evaluate(async ([id, items]) => {
      localStorage.clear();
      sessionStorage.clear();
      for (const [name, value] of Object.entries(items)) localStorage.setItem(name, typeof value === 'string' ? value : JSON.stringify(value));
      // Only the editor keeps databases, and its page is gone, so nothing holds them open.
      for (const db of await indexedDB.databases()) {
        await new Promise((resolve, reject) => {
          const req = indexedDB.deleteDatabase(db.name);
          req.onsuccess = resolve;
          req.onerror = () => reject(req.error);
        });
      }
      const { toolFrameUrl } = await import('/js/tools.js');
      document.getElementById(id).src = toolFrameUrl('AI建模2');
    }, [frameId, records]);
    await page.waitForFunction((id) => document.getElementById(id).dataset.ready === 'true', frameId);
    await frame.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
    return { ...opened, bridge };
  };
}

/** Asks the page for a capture and answers its PNG's size, camera and centre pixel. */
export function captureFrame(frame, detail) {
  return frame.evaluate((request) => new Promise((resolve) => {
    const onReady = async (event) => {
      window.removeEventListener('camera-controls:thumbnail-error', onError);
      const bitmap = await createImageBitmap(event.detail.blob);
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      const centre = ctx.getImageData(bitmap.width >> 1, bitmap.height >> 1, 1, 1).data;
      resolve({ type: event.detail.blob.type, w: bitmap.width, h: bitmap.height, camera: event.detail.cameraData, centre: [...centre] });
    };
    const onError = (event) => {
      window.removeEventListener('camera-controls:thumbnail-ready', onReady);
      resolve({ error: event.detail.message });
    };
    window.addEventListener('camera-controls:thumbnail-ready', onReady, { once: true });
    window.addEventListener('camera-controls:thumbnail-error', onError, { once: true });
    window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: request }));
  }), detail);
}

// Page coordinates of a world point, through the frame's position in the page.
export async function pagePoint(page, frameId, frame, point) {
  const box = await (await page.$(`#${frameId}`)).boundingBox();
  const p = await frame.evaluate((q) => window.__editorProbe.toScreen(q), point);
  return { x: box.x + p.x, y: box.y + p.y };
}

// Every visible text and translated attribute of the frame's page.
export const visibleTexts = (frame) => frame.evaluate(() => {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (n.nodeValue.trim() && el && el.getClientRects().length && getComputedStyle(el).visibility !== 'hidden') out.push(n.nodeValue.trim());
  }
  for (const el of document.querySelectorAll('[title], [aria-label], [placeholder], [alt]')) {
    for (const name of ['title', 'aria-label', 'placeholder', 'alt']) if (el.getAttribute(name)) out.push(el.getAttribute(name));
  }
  return out;
});

// Headless pages never get the real pointer lock: a flag the page can see stands in. It lives on
// the prototypes: a frame's init scripts may run only in its initial blank document, whose window
// the editor's document then takes over, so anything set on that first document object is lost.
export function stubPointerLock() {
  let locked = null;
  const set = (element) => {
    locked = element;
    document.dispatchEvent(new Event('pointerlockchange'));
  };
  Object.defineProperty(Document.prototype, 'pointerLockElement', {
    configurable: true, get() { return locked?.ownerDocument === this ? locked : null; },
  });
  Element.prototype.requestPointerLock = function requestPointerLock() { set(this); };
  Document.prototype.exitPointerLock = function exitPointerLock() { set(null); };
}

// Opens a side tab by its id (a tab already open stays open) and waits for it to show.
export async function openTab(frame, id) {
  const tab = frame.locator(`[data-tab="${id}"]`);
  if (await tab.getAttribute('aria-selected') !== 'true') await tab.click();
  await frame.waitForFunction((t) => document.querySelector(`[data-tab="${t}"]`)?.getAttribute('aria-selected') === 'true', id);
}

// A stand-in Web Audio (an init script) that keeps the frequency of every tone started, per frame.
export function recordTones() {
  window.__tones = [];
  const param = (log) => ({ setValueAtTime: (v) => log?.push(v), exponentialRampToValueAtTime() {} });
  window.AudioContext = class {
    constructor() { this.state = 'running'; this.currentTime = 0; this.destination = {}; }
    resume() { return Promise.resolve(); }
    close() { return Promise.resolve(); }
    createOscillator() { return { frequency: param(window.__tones), connect() {}, start() {}, stop() {} }; }
    createGain() { return { gain: param(null), connect() {} }; }
  };
}

/** The first tone of a sound cue, as `recordTones` keeps it. */
export const toneOf = (name) => SOUND_VOICES[name][0].freq;
