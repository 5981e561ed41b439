// The embedded tools' common ground: every tool address answers (its build or the
// not-available page), tool documents carry the tool policy and the browser enforces it, a
// three.js tool renders in a tool frame and pauses while its mode is hidden.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { useBrowserRig, WEB_ROOT } from './lib/index.mjs';
import { TOOLS } from './lib/server.mjs';
import { openToolHost } from './support/tool-host.mjs';
import { buildTool } from '../../scripts/build-tools.mjs';
import { TOOL_CSP, TOOL_CSP_DIRECTIVES } from '../toolkit/csp.mjs';

const smokeOut = path.join(mkdtempSync(path.join(tmpdir(), 'corvane-smoke-')), 'QuickModel');
before(() => buildTool(path.join(WEB_ROOT, 'tests/tools/webgl-smoke'), smokeOut));
const rig = useBrowserRig({ tools: { QuickModel: smokeOut } });

const open = (options) => openToolHost(rig.browser, rig.server, options);
const UNAVAILABLE = { 'zh-CN': '该模式暂不可用', en: 'This mode is not available' };

// Every tool document there is: the not-available page, the fixture build, real builds.
function toolDocuments() {
  const docs = [path.join(WEB_ROOT, 'tool-unavailable.html'), path.join(smokeOut, 'index.html')];
  const dist = path.join(WEB_ROOT, 'dist');
  if (existsSync(dist)) {
    for (const tool of readdirSync(dist)) {
      const doc = path.join(dist, tool, 'index.html');
      if (existsSync(doc)) docs.push(doc);
    }
  }
  return docs;
}

describe('tool document policy', () => {
  test('allows only the tool\'s own scripts: no inline, no eval, no other host', () => {
    // WebAssembly compilation only; never 'unsafe-eval', 'unsafe-inline', a host or a scheme.
    assert.deepEqual(TOOL_CSP_DIRECTIVES['script-src'], ["'self'", "'wasm-unsafe-eval'"]);
    assert.deepEqual(TOOL_CSP_DIRECTIVES['object-src'], ["'none'"]);
    assert.deepEqual(TOOL_CSP_DIRECTIVES['default-src'], ["'self'"]);
  });

  test('every tool document states it before any script', () => {
    for (const file of toolDocuments()) {
      const html = readFileSync(file, 'utf8');
      const head = html.slice(0, html.indexOf('</head>'));
      const meta = head.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/);
      assert.ok(meta, `${file}: policy`);
      assert.equal(meta[1].replaceAll('&#39;', "'"), TOOL_CSP, file);
      const firstScript = html.search(/<script/);
      assert.ok(firstScript === -1 || meta.index < firstScript, `${file}: policy before scripts`);
      assert.deepEqual(html.match(/<script(?![^>]*\bsrc=)[^>]*>/g) ?? [], [], `${file}: no inline script`);
    }
  });

  // Tools show texts of services and files; none of their code may turn text into markup.
  test('no tool source writes markup from text', () => {
    const sources = [];
    const walk = (dir) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(full);
        else if (/\.(m?jsx?|tsx?)$/.test(entry.name)) sources.push(full);
      }
    };
    for (const folder of ['toolkit', 'shared', ...TOOLS]) {
      if (existsSync(path.join(WEB_ROOT, folder))) walk(path.join(WEB_ROOT, folder));
    }
    assert.ok(sources.length > 0);
    const markup = /\b(innerHTML|outerHTML|insertAdjacentHTML|dangerouslySetInnerHTML|createContextualFragment)\b|document\.write(ln)?\s*\(/;
    assert.deepEqual(sources.filter((file) => markup.test(readFileSync(file, 'utf8'))).map((f) => path.relative(WEB_ROOT, f)), []);
  });

  test('the browser refuses inline script, eval and other hosts inside tool documents', async () => {
    const { context, page } = await open({ mode: '快速建模' });
    await page.click('.mode-item[data-mode="视角图生成"]');
    await page.waitForFunction(() => document.getElementById('viewpointFrame')?.dataset.loaded === 'true');
    const frames = {
      built: await (await page.$('#quickModelingFrame')).contentFrame(),
      unavailable: await (await page.$('#viewpointFrame')).contentFrame(),
    };
    const remote = `http://localhost:${rig.server.port}/tests/fixtures/csp-probe.js`;
    for (const [name, frame] of Object.entries(frames)) {
      const outcome = await frame.evaluate(async (src) => {
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true;';
        document.head.append(inline);
        // Run by a script of the document's own origin: the test's own evaluation is not bound by the policy.
        await new Promise((resolve) => {
          const probe = document.createElement('script');
          probe.src = '/tests/fixtures/csp-eval-probe.js';
          probe.onload = probe.onerror = resolve;
          document.head.append(probe);
        });
        const loaded = await new Promise((resolve) => {
          const s = document.createElement('script');
          s.src = src;
          s.onload = () => resolve('loaded');
          s.onerror = () => resolve('refused');
          document.head.append(s);
        });
        return { inline: window.__inlineRan === true, eval: window.__evalOutcome, remote: loaded, remoteRan: window.__remoteScriptRan === true };
      }, remote);
      assert.deepEqual(outcome, { inline: false, eval: 'EvalError', remote: 'refused', remoteRan: false }, name);
    }
    await context.close();
  });
});

describe('tool addresses', () => {
  test('each mode shows its tool document or the not-available page, never a spinner', async () => {
    const { context, page, errors } = await open({ mode: 'ZIda' });
    const frames = await page.evaluate(async () => (await import('/js/tools.js')).TOOL_FRAMES);
    const seen = {};
    for (const [mode, info] of Object.entries(frames)) {
      await page.click(`.mode-item[data-mode="${mode}"]`);
      seen[mode] = await page.waitForFunction((info) => {
        const frame = document.getElementById(info.frameId);
        if (frame?.dataset.loaded !== 'true') return null;
        const doc = frame.contentDocument;
        const covers = [...document.getElementById(info.workspace).querySelectorAll('.tool-loading')];
        return {
          path: new URL(frame.src).pathname,
          unavailable: frame.dataset.unavailable,
          heading: doc.querySelector('h1')?.textContent ?? null,
          canvas: Boolean(doc.querySelector('canvas')),
          spinnerShown: covers.some((c) => !c.hidden && getComputedStyle(c).display !== 'none'),
        };
      }, info).then((h) => h.jsonValue());
    }
    const unavailable = (p) => ({ path: p, unavailable: 'true', heading: UNAVAILABLE['zh-CN'], canvas: false, spinnerShown: false });
    // The building editor has an app: once built it is served, and its cover goes when it reports ready.
    const editorBuilt = existsSync(path.join(WEB_ROOT, 'dist', 'AIModel2', 'index.html'));
    if (editorBuilt) {
      assert.deepEqual({ path: seen.AI建模2.path, unavailable: seen.AI建模2.unavailable }, { path: '/AIModel2/index.html', unavailable: 'false' });
      delete seen.AI建模2;
    }
    // So has the video workspace: its cover stays until the workspace is on the page and says so.
    const videoBuilt = existsSync(path.join(WEB_ROOT, 'dist', 'VideoMaster', 'index.html'));
    if (videoBuilt) {
      assert.deepEqual({ ...seen.AIzivo, spinnerShown: undefined }, { path: '/VideoMaster/index.html', unavailable: 'false', heading: null, canvas: false, spinnerShown: undefined });
      await page.click('.mode-item[data-mode="AIzivo"]');
      await page.waitForFunction(() => {
        const frame = document.getElementById('videoMasterFrame');
        const covers = [...document.getElementById('videoMasterWorkspace').querySelectorAll('.tool-loading')];
        return frame?.dataset.ready === 'true' && frame.contentDocument.querySelector('.vm-shell') && covers.every((c) => c.hidden);
      });
      delete seen.AIzivo;
    }
    const viewpointBuilt = existsSync(path.join(WEB_ROOT, 'dist', 'Viewpoint', 'index.html'));
    if (viewpointBuilt) {
      assert.deepEqual({ path: seen.视角图生成.path, unavailable: seen.视角图生成.unavailable, canvas: seen.视角图生成.canvas }, { path: '/Viewpoint/index.html', unavailable: 'false', canvas: true });
      delete seen.视角图生成;
    }
    // Likewise the AI modelling tool.
    const modellingBuilt = existsSync(path.join(WEB_ROOT, 'dist', 'AIModel', 'index.html'));
    if (modellingBuilt) {
      assert.deepEqual({ path: seen.ZIda.path, unavailable: seen.ZIda.unavailable, spinnerShown: seen.ZIda.spinnerShown },
        { path: '/AIModel/index.html', unavailable: 'false', spinnerShown: false });
      delete seen.ZIda;
    }
    assert.deepEqual(seen, {
      ...(modellingBuilt ? {} : { ZIda: unavailable('/AIModel/index.html') }),
      ...(editorBuilt ? {} : { AI建模2: unavailable('/AIModel2/index.html') }),
      ...(videoBuilt ? {} : { AIzivo: unavailable('/VideoMaster/index.html') }),
      ...(viewpointBuilt ? {} : { 视角图生成: unavailable('/Viewpoint/index.html') }),
      快速建模: { path: '/QuickModel/index.html', unavailable: 'false', heading: null, canvas: true, spinnerShown: false },
    });

    // The page follows the language of the main document, and so does a built tool.
    const missing = [['AIzivo', '#videoMasterFrame', videoBuilt], ['视角图生成', '#viewpointFrame', viewpointBuilt]].find(([, , built]) => !built);
    if (missing) await page.click(`.mode-item[data-mode="${missing[0]}"]`);
    await page.evaluate(() => window.cvI18n.setLanguage('en'));
    if (missing) {
      const frame = await (await page.$(missing[1])).contentFrame();
      await frame.waitForFunction((t) => document.querySelector('h1').textContent === t, UNAVAILABLE.en);
      assert.equal(await frame.evaluate(() => document.documentElement.lang), 'en');
    }
    if (modellingBuilt) {
      const tool = await (await page.$('#tarvikFrame')).contentFrame();
      await tool.waitForFunction(() => document.getElementById('exportButton').textContent === 'Export GLB');
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the building editor\'s address carries the UI language and, in the client, the render back end', async () => {
    const { context, page } = await open({ mode: 'AI建模2', language: 'en' });
    const src = await page.evaluate(() => document.getElementById('tarvik2Frame').src);
    const url = new URL(src);
    assert.equal(url.pathname, '/AIModel2/index.html');
    assert.deepEqual([...url.searchParams], [['render_backend', 'webgl'], ['desktop_webview', '1'], ['ui_language', 'en']]);
    await context.close();

    // Outside the client, served by this test server (not the editor's development port).
    const plain = await rig.browser.newContext();
    const other = await plain.newPage();
    await other.goto(rig.server.url('/index.html'));
    const bare = await other.evaluate(async () => (await import('/js/tools.js')).toolFrameUrl('AI建模2'));
    assert.deepEqual([...new URL(bare).searchParams], [['ui_language', 'zh-CN']]);
    await plain.close();
  });
});

describe('3D tools in a tool frame', () => {
  test('a three.js scene draws its known colour, and pauses while its mode is hidden', async () => {
    const { context, page, frame } = await open({ mode: '快速建模' });
    await frame.waitForFunction(() => window.__smoke && (window.__smoke.error || window.__smoke.loop?.frames > 2));
    const smoke = await frame.evaluate(() => ({ error: window.__smoke.error, webgl2: window.__smoke.webgl2, centre: window.__smoke.readCentre() }));
    assert.deepEqual(smoke, { error: null, webgl2: true, centre: [51, 102, 153, 255] });

    const loop = () => frame.evaluate(() => ({ rendering: window.__smoke.loop.rendering, frames: window.__smoke.loop.frames }));
    const visibility = async () =>
      (await frame.evaluate(() => window.__hostMessages.slice()))
        .filter((m) => m.data.type === 'host:quick-modeling-visibility')
        .map((m) => m.data.payload.visible);

    await page.click('.mode-item[data-mode="自由生成"]');
    await frame.waitForFunction(() => !window.__smoke.loop.rendering);
    const paused = await loop();
    await new Promise((r) => setTimeout(r, 150));
    assert.deepEqual(await loop(), paused, 'no frame drawn while hidden');
    assert.equal((await visibility()).at(-1), false);

    // Only the main document may say so: the tool's own window posting is ignored.
    await frame.evaluate(() => window.postMessage({ type: 'host:quick-modeling-visibility', payload: { visible: true } }, '*'));
    await new Promise((r) => setTimeout(r, 100));
    assert.equal((await loop()).rendering, false);

    await page.click('.mode-item[data-mode="快速建模"]');
    await frame.waitForFunction((n) => window.__smoke.loop.frames > n + 2, paused.frames);
    assert.equal((await visibility()).at(-1), true);
    await context.close();
  });
});

describe('the tool families\' rig', () => {
  test('a request from the tool frame reaches its family and the reply comes back at the own origin', async () => {
    const { context, page, request, received, send } = await open({ mode: '视角图生成' });
    await page.evaluate(async () => {
      const { registerToolFamily } = await import('/js/tools.js');
      registerToolFamily({
        name: 'rig',
        prefix: 'rig:',
        frameId: 'viewpointFrame',
        origin: 'own',
        readyType: 'rig:ready',
        onReady: ({ source, origin }) => source.postMessage({ type: 'host:rig-context', payload: { ready: true } }, origin),
        handle: (type, payload) => ({ echo: payload }),
      });
    });
    await send({ type: 'rig:ready' });
    const reply = await request('rig:echo', { a: 1 });
    assert.deepEqual(reply, {
      data: { type: 'rig:echo:result', requestId: reply.data.requestId, payload: { echo: { a: 1 } } },
      origin: rig.server.origin,
    });
    const rigMessages = (await received()).filter((m) => m.data?.type?.startsWith('host:rig') || m.data?.type?.startsWith('rig:'));
    assert.deepEqual(rigMessages.map((m) => m.data.type), ['host:rig-context', 'rig:echo:result']);
    await context.close();
  });
});
