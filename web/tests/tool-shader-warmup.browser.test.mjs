// The tools' shader warm-up workers, built beside the tools, compile every program that each
// tool's first frame draws with (the GL driver's cache then has them when the tool starts): the
// building editor's, fresh, with a walled room stored and with a furnished room lit by a lamp, and
// quick modelling's.
// Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from './lib/index.mjs';
import { openToolHost } from './support/tool-host.mjs';
import { EDITOR_BUILT, SCENE_KEY, emptyScene, walledScene } from '../AIModel2/tests/editor-page.mjs';
import { CATALOG_ITEMS } from '../AIModel2/src/items/library.js';

const rig = useBrowserRig();

// In a tool's frame: every shader source compiled until the tool's first frame is drawn, which
// the tool marks on its document as `mark` (the editor's moment on screen, quick modelling's view
// ready).
function recordShaders(mark) {
  if (window.top === window) return;
  const seen = [];
  Object.defineProperty(window, '__firstFrameShaders', { value: seen });
  const original = WebGL2RenderingContext.prototype.shaderSource;
  WebGL2RenderingContext.prototype.shaderSource = function (shader, source) {
    if (!document.documentElement?.dataset[mark]) seen.push(source);
    return original.call(this, shader, source);
  };
}

// The worker beside the tool's document, run as the warm-up runs it (its asks for stored values
// answered from the main document's storage), with its compiled sources.
function workerShaders(page, frameId) {
  return page.evaluate(async (id) => {
    const url = new URL('shader-warmup.js', document.getElementById(id).src).href;
    const code = `const seen = [];
      const original = WebGL2RenderingContext.prototype.shaderSource;
      WebGL2RenderingContext.prototype.shaderSource = function (shader, source) {
        seen.push(source);
        return original.call(this, shader, source);
      };
      const post = self.postMessage.bind(self);
      self.postMessage = (reply) => post({ reply, seen });
      await import(${JSON.stringify(url)});`;
    const worker = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })), { type: 'module' });
    return new Promise((resolve, reject) => {
      worker.onmessage = (event) => {
        const key = event.data.reply?.read;
        if (typeof key === 'string') {
          worker.postMessage({ stored: key, value: localStorage.getItem(key) });
          return;
        }
        worker.terminate();
        resolve(event.data);
      };
      worker.onerror = (event) => reject(new Error(event.message || 'the worker failed'));
    });
  }, frameId);
}

// A program's name in a failure: the library's material type, or its own name.
const named = (source) => /#define SHADER_(?:TYPE|NAME) (\S+)/.exec(source)?.[1] ?? `${source.length} characters`;

async function firstFrameCovered(mode, mark, storage) {
  const opened = await openToolHost(rig.browser, rig.server, {
    mode, storage, prepare: (context) => context.addInitScript(recordShaders, mark),
  });
  try {
    const { page, frame, frameId, errors } = opened;
    await frame.waitForFunction((m) => document.documentElement.dataset[m], mark);
    const drawn = await frame.evaluate(() => window.__firstFrameShaders.slice());
    assert.ok(drawn.length > 0, 'the tool compiled no program for its first frame');
    const { reply, seen } = await workerShaders(page, frameId);
    assert.deepEqual(reply.drawn, true, reply.error);
    const missing = [...new Set(drawn.filter((s) => !seen.includes(s)))];
    assert.deepEqual(missing.map(named), [], 'programs of the first frame the warm-up did not compile');
    assert.deepEqual(errors, []);
  } finally {
    await opened.context.close();
  }
}

// The walled room with a lit floor lamp and a sofa in it.
function furnishedScene() {
  return walledScene((scene) => {
    const level = scene.nodes[scene.levelId];
    ['floor-lamp', 'sofa'].forEach((name, i) => {
      const id = `item_${String(i + 1).padStart(16, '0')}`;
      const asset = structuredClone(CATALOG_ITEMS.find((e) => e.id === name));
      scene.nodes[id] = { object: 'node', id, type: 'item', parentId: level.id, children: [], position: [i * 2 - 1, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], asset };
      level.children.push(id);
    });
  });
}

describe('tool shader warm-up', { skip: !EDITOR_BUILT && 'the tools are not built (npm run build)' }, () => {
  test('the building editor: every program of a fresh editor\'s first frame', () => firstFrameCovered('AI建模2', 'firstFrameAt', { [SCENE_KEY]: emptyScene() }));
  test('the building editor: every program of the first frame with a walled room', () => firstFrameCovered('AI建模2', 'firstFrameAt', { [SCENE_KEY]: walledScene() }));
  test('the building editor: every program of the first frame with a furnished room lit by a lamp', () => firstFrameCovered('AI建模2', 'firstFrameAt', { [SCENE_KEY]: furnishedScene() }));
  test('quick modelling: every program of its first frame', () => firstFrameCovered('快速建模', 'viewReady', {}));
});
