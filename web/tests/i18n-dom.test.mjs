import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, seedLocalStorage, useBrowserRig } from './lib/index.mjs';

const rig = useBrowserRig();

async function openMain({ language, context } = {}) {
  const ctx = context || (await rig.browser.newContext({ viewport: { width: 1440, height: 900 } }));
  let bridge = ctx.__bridge;
  if (!bridge) {
    bridge = new BridgeStub();
    bridge.handle('client_config', { success: true, data: { config: {} } });
    bridge.handle('set_window_title', () => null);
    await bridge.install(ctx);
    ctx.__bridge = bridge;
    if (language) await seedLocalStorage(ctx, { cv_ui_language: language });
  }
  const page = await ctx.newPage();
  await page.goto(rig.server.url('/index.html'));
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent !== '正在获取公告');
  return { context: ctx, page, bridge };
}

const setLanguage = (page, language) => page.evaluate((l) => window.cvI18n.setLanguage(l), language);

// Every text node and translated attribute of the body, in document order.
const snapshot = (page) =>
  page.evaluate(() => {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeType === 3) {
        if (node.data.trim()) out.push(node.data);
      } else {
        for (const name of ['title', 'placeholder', 'aria-label', 'alt', 'data-tooltip']) {
          if (node.hasAttribute(name)) out.push(`${node.id || node.tagName}@${name}=${node.getAttribute(name)}`);
        }
      }
    }
    return out;
  });

test('a stored English language shows the document translated from the start', async () => {
  const { context, page, bridge } = await openMain({ language: 'en' });
  const seen = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    data: document.documentElement.dataset.uiLanguage,
    title: document.title,
    button: document.getElementById('loginButton').textContent,
    placeholder: document.getElementById('username').placeholder,
    label: document.querySelector('.language-switch').getAttribute('aria-label'),
    active: [...document.querySelectorAll('#loginForm .language-option')].map((b) => [b.className.includes('active'), b.getAttribute('aria-checked')]),
  }));
  assert.deepEqual(seen, {
    lang: 'en',
    data: 'en',
    title: 'Ormvel AI Design Studio',
    button: 'Sign in',
    placeholder: 'Account or email',
    label: 'Interface language',
    active: [[false, 'false'], [true, 'true']],
  });
  assert.deepEqual(bridge.callsTo('set_window_title').map((c) => c.args), [{ title: 'Ormvel AI Design Studio', language: 'en' }]);
  await context.close();
});

test('switching to English and back restores every node; changed texts keep the code value', async () => {
  const { context, page } = await openMain();
  await page.evaluate(() => {
    document.getElementById('loginShell').hidden = true;
    document.getElementById('appShell').hidden = false;
  });
  const before = await snapshot(page);
  await setLanguage(page, 'en');
  const english = await snapshot(page);
  assert.ok(english.includes('Free Create'));
  assert.ok(english.includes("Bird's-Eye View"));
  // The generation debug log is a <pre> of diagnostics, which is never translated.
  const untranslated = (t) => /[\u3400-\u9fff]/.test(t) && !t.includes('中文') && !t.includes('AI-') && !t.startsWith('主窗口生成调试');
  assert.ok(!english.some(untranslated), english.filter(untranslated).join(' | '));
  await setLanguage(page, 'zh-CN');
  assert.deepEqual(await snapshot(page), before);

  // Code sets a keyed element's text: the element is taken over until it shows the keyed text.
  await page.evaluate(() => (document.getElementById('loginButton').textContent = '需要更新'));
  await setLanguage(page, 'en');
  await page.waitForFunction(() => document.getElementById('loginButton').textContent === 'Update required');
  await setLanguage(page, 'zh-CN');
  assert.equal(await page.textContent('#loginButton'), '需要更新');
  await page.evaluate(() => (document.getElementById('loginButton').textContent = '登录'));
  await setLanguage(page, 'en');
  assert.equal(await page.textContent('#loginButton'), 'Sign in');

  // A translated node that code changed meanwhile keeps the code's value when switching back.
  await page.evaluate(() => (document.getElementById('noticeTitle').textContent = '已是最新版本'));
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent === 'Up to date');
  await page.evaluate(() => (document.getElementById('noticeTitle').firstChild.data = 'custom'));
  await setLanguage(page, 'zh-CN');
  assert.equal(await page.textContent('#noticeTitle'), 'custom');
  await context.close();
});

test('pair entries give tooltips only where there is no title, removed in Chinese', async () => {
  const { context, page } = await openMain();
  await page.evaluate(() => {
    const a = document.createElement('span');
    a.id = 'pairA';
    a.textContent = '现代简约';
    const b = document.createElement('span');
    b.id = 'pairB';
    b.title = '自己的';
    b.textContent = '现代简约';
    document.body.append(a, b);
  });
  await setLanguage(page, 'en');
  const read = () =>
    page.evaluate(() => ['pairA', 'pairB'].map((id) => [document.getElementById(id).textContent, document.getElementById(id).getAttribute('title')]).concat([
      [document.querySelector('[data-mode="室内鸟瞰图"] .mode-label').textContent, document.querySelector('[data-mode="室内鸟瞰图"] .mode-label').getAttribute('title')],
    ]));
  assert.deepEqual(await read(), [
    ['Minimalist', 'Modern minimalist'],
    ['Minimalist', '自己的'],
    ["Bird's-Eye View", "Interior bird's-eye view"],
  ]);
  await setLanguage(page, 'zh-CN');
  assert.deepEqual(await read(), [['现代简约', null], ['现代简约', '自己的'], ['室内鸟瞰图', null]]);
  await context.close();
});

test('user and service content marked to skip is never translated', async () => {
  const { context, page } = await openMain();
  await page.evaluate(() => {
    document.body.insertAdjacentHTML(
      'beforeend',
      '<div id="skip1" data-i18n-skip title="操作失败。"><b>操作失败。</b></div><div id="skip2" translate="no">操作失败。</div>' +
        '<div id="skip3" contenteditable="true">操作失败。</div><img id="skip4" alt="操作失败。" title="操作失败。" data-i18n-skip-attrs="title">',
    );
  });
  await setLanguage(page, 'en');
  const out = await page.evaluate(() => ({
    a: document.getElementById('skip1').textContent,
    aTitle: document.getElementById('skip1').title,
    b: document.getElementById('skip2').textContent,
    c: document.getElementById('skip3').textContent,
    dTitle: document.getElementById('skip4').title,
    dAlt: document.getElementById('skip4').alt,
  }));
  assert.deepEqual(out, { a: '操作失败。', aTitle: '操作失败。', b: '操作失败。', c: '操作失败。', dTitle: '操作失败。', dAlt: 'Action failed.' });
  await context.close();
});

test('other windows follow a switch; removing the key means Chinese', async () => {
  const { context, page } = await openMain();
  const { page: other } = await openMain({ context });
  await other.click('#loginForm .language-option[data-language="en"]');
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  assert.equal(await page.textContent('#loginButton'), 'Sign in');
  assert.equal(await page.evaluate(() => localStorage.getItem('cv_ui_language')), 'en');
  await other.evaluate(() => localStorage.removeItem('cv_ui_language'));
  await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
  assert.equal(await page.textContent('#loginButton'), '登录');
  await context.close();
});

test('a hidden window follows a switch after the shown ones, at once when it is shown', async () => {
  const { context, page } = await openMain();
  const { page: other } = await openMain({ context });
  // Hidden, and noting the language as the change reaches it (after the runtime's own listener).
  await page.evaluate(() => {
    window.__hidden = true;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hidden });
    window.__seen = new Promise((resolve) => window.addEventListener('storage', () => resolve(document.documentElement.lang)));
  });
  await other.click('#loginForm .language-option[data-language="en"]');
  assert.equal(await page.evaluate(() => window.__seen), 'zh-CN');
  assert.equal(await page.evaluate(() => {
    window.__hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    return document.documentElement.lang;
  }), 'en');
  // Still hidden, it follows on its own a moment later.
  await page.evaluate(() => { window.__hidden = true; });
  await other.click('#loginForm .language-option[data-language="zh-CN"]');
  await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
  await context.close();
});

test('frames: the switch tells them, and only the parent may set a frame language', async () => {
  const { context, page } = await openMain();
  const add = (id, attrs = {}) =>
    page.evaluate(
      ([frameId, extra]) =>
        new Promise((resolve) => {
          const frame = document.createElement('iframe');
          frame.id = frameId;
          for (const [k, v] of Object.entries(extra)) frame.setAttribute(k, v);
          frame.addEventListener('load', resolve, { once: true });
          frame.src = '/tests/fixtures/i18n-frame.html';
          document.body.append(frame);
        }),
      [id, attrs],
    );
  await add('toolA');
  await add('toolB');
  const frame = async (id) => (await page.$(`#${id}`)).contentFrame();
  const a = await frame('toolA');
  const b = await frame('toolB');

  // A frame's own record of a message runs after the language layer's listener (the fixture's
  // script comes after it): once recorded, the message has been taken or refused.
  const received = (target, language) => target.waitForFunction(
    (l) => window.received.some((r) => r.data?.type === 'host:set-language' && r.data.language === l), language);

  // A sibling frame cannot switch another frame.
  await b.evaluate(() => parent.frames[0].postMessage({ type: 'host:set-language', language: 'en' }, '*'));
  await received(a, 'en');
  assert.equal(await a.evaluate(() => cvI18n.getLanguage()), 'zh-CN');

  await page.click('#loginForm .language-option[data-language="en"]');
  await a.waitForFunction(() => document.getElementById('text').textContent === 'Action failed.');
  const messages = await a.evaluate(() => window.received.map((r) => r.data));
  // The sibling's attempt and the main document's broadcast both arrived; only the second counted.
  assert.deepEqual(messages.filter((m) => m.type === 'host:set-language').length, 2);
  assert.deepEqual(messages.at(-1), { type: 'host:set-language', language: 'en' });

  // The main document takes the message from its own frame, not from a sandboxed (opaque) one.
  await setLanguage(page, 'zh-CN');
  await add('toolC', { sandbox: 'allow-scripts' });
  const c = await frame('toolC');
  await c.evaluate(() => parent.postMessage({ type: 'host:set-language', language: 'en' }, '*'));
  // Opaque origin "null" is accepted from an own frame.
  await page.waitForFunction(() => cvI18n.getLanguage() === 'en');
  await setLanguage(page, 'zh-CN');
  await a.evaluate(() => parent.postMessage({ type: 'host:set-language', language: 'en' }, '*'));
  await page.waitForFunction(() => cvI18n.getLanguage() === 'en');

  // A frame does not store what its host tells it: a late word would otherwise undo the switch
  // made since in every other document. The switch just made still reaches A on its own (its
  // storage event, then the host's word after the host has painted), maybe after the message
  // below, and rightly turns it back: what A did with the message is read as it handles it.
  await a.evaluate(() => {
    window.__told = new Promise((resolve) => window.addEventListener('message', (e) => {
      if (e.data?.type === 'host:set-language' && e.data.language === 'zh-CN' && e.source === parent) resolve(cvI18n.getLanguage());
    }));
  });
  await page.evaluate(() => document.getElementById('toolA').contentWindow.postMessage({ type: 'host:set-language', language: 'zh-CN' }, location.origin));
  assert.equal(await a.evaluate(() => window.__told), 'zh-CN');
  assert.equal(await page.evaluate(() => localStorage.getItem('cv_ui_language')), 'en');
  assert.equal(await page.evaluate(() => cvI18n.getLanguage()), 'en');
  await context.close();
});

test('a click on a switch says the switch is under way from the next frame until every frame has followed', async () => {
  const { context, page } = await openMain();
  await page.evaluate(() => new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.id = 'toolA';
    frame.addEventListener('load', resolve, { once: true });
    frame.src = '/tests/fixtures/i18n-frame.html';
    document.body.append(frame);
  }));
  for (const [language, label] of [['en', 'Switching the interface language…'], ['zh-CN', '正在切换界面语言…']]) {
    // Each animation frame until the label has come and gone (or for 300 frames without one):
    // the label, this document's language and the frame's.
    await page.evaluate(() => {
      window.__frames = [];
      window.__framesDone = false;
      const status = document.getElementById('languageSwitching');
      let shown = false;
      const step = () => {
        const label = Boolean(status && !status.hidden) && status.textContent;
        shown ||= Boolean(label);
        window.__frames.push([label, document.documentElement.lang, document.getElementById('toolA').contentDocument.documentElement.lang]);
        if ((shown && !label) || window.__frames.length > 300) window.__framesDone = true;
        else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    await page.click(`#loginForm .language-option[data-language="${language}"]`);
    await page.waitForFunction(() => window.__framesDone);
    const frames = await page.evaluate(() => window.__frames);
    const clicked = frames.findIndex(([shown]) => shown);
    assert.ok(clicked >= 0 && frames.slice(0, clicked).every(([, main]) => main !== language), `the label is in the first frame after the click: ${JSON.stringify(frames.slice(0, 12))}`);
    for (const [shown, main, tool] of frames.slice(clicked)) {
      assert.ok(shown === label || (main === language && tool === language), `a frame shows the label or the switch done: ${JSON.stringify(frames.slice(0, 40))}`);
    }
    assert.ok(frames.some(([shown, main, tool]) => shown && main === language && tool !== language), 'the label waits for the frame');
    assert.deepEqual(frames.at(-1), [false, language, language]);
  }
  await context.close();
});

test('dialogs, the change event and the window title follow the language', async () => {
  const { context, page, bridge } = await openMain();
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  await page.evaluate(() => {
    window.__events = [];
    window.addEventListener('cv:languagechange', (e) => window.__events.push(e.detail.language));
  });
  await setLanguage(page, 'en');
  await page.evaluate(() => alert('操作失败。'));
  await page.evaluate(() => {
    document.getElementById('loginShell').hidden = true;
    document.getElementById('appShell').hidden = false;
  });
  await page.click('#billingButton');
  assert.deepEqual(dialogs, ['Action failed.', "Billing will be connected to the service's personal bill later."]);
  await setLanguage(page, 'en');
  await setLanguage(page, 'zh-CN');
  assert.deepEqual(await page.evaluate(() => window.__events), ['en', 'zh-CN']);
  // The title goes to the native window on its own (after an import): its calls are waited for.
  assert.deepEqual((await bridge.waitForCalls('set_window_title', 3)).map((c) => c.args.title), ['OrmvelAI-Quorvel绘图', 'Ormvel AI Design Studio', 'OrmvelAI-Quorvel绘图']);
  await context.close();
});

test('language change: mode title and tool frame titles; a loaded building editor is not loaded again', async () => {
  const { context, page } = await openMain();
  await page.evaluate(() => {
    document.getElementById('loginShell').hidden = true;
    document.getElementById('appShell').hidden = false;
  });
  await setLanguage(page, 'en');
  assert.equal(await page.evaluate(() => document.getElementById('tarvik2Frame')), null, 'never opened: nothing loaded');
  await page.click('.mode-item[data-mode="AI建模2"]');
  assert.equal(await page.textContent('#workspaceTitle'), 'AI Render Master');
  await page.waitForFunction(() => document.getElementById('tarvik2Frame')?.dataset.loaded === 'true');
  const loads = await page.evaluate(() => {
    const frame = document.getElementById('tarvik2Frame');
    window.__srcs = [];
    window.__documents = [];
    new MutationObserver(() => window.__srcs.push(frame.getAttribute('src'))).observe(frame, { attributes: true, attributeFilter: ['src'] });
    frame.addEventListener('load', () => window.__documents.push(frame.contentWindow.location.href));
    return frame.src;
  });
  // A fresh load takes the language from the address.
  assert.match(loads, /[?&]ui_language=en$/);
  await setLanguage(page, 'zh-CN');
  assert.equal(await page.textContent('#workspaceTitle'), 'AI-zore');
  // Past the host's repaint and the frame's own turn after it: still the same document.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))));
  assert.deepEqual(await page.evaluate(() => [window.__srcs, window.__documents]), [[], []]);
  assert.equal(await page.evaluate(() => document.getElementById('tarvik2Frame').title), 'AI-zore');
  await page.click('.mode-item[data-mode="视角图生成"]');
  await setLanguage(page, 'en');
  assert.equal(await page.evaluate(() => document.getElementById('viewpointFrame').title), 'Viewpoint Gen.');
  assert.equal(await page.textContent('#workspaceTitle'), 'Viewpoint Gen.');
  await context.close();
});

test('texts that arrive in pieces while the document is parsed are translated whole', async () => {
  // Each element's text is split across network chunks, so the parser adds to a node the
  // runtime has already seen.
  const chunks = [
    '<!doctype html><html><head><meta charset="utf-8"><script src="/i18n/locales.generated.js"></script>'
      + '<script src="/i18n/runtime.js"></script></head><body><div><span id="k1" data-i18n="register.inviteRegistration">',
    '邀请码注册</span><p id="t1">刷新',
    '中</p><span id="k2" data-i18n="app.refresh">',
    '刷新</span><p id="t2">刷新',
    '中</p></div></body></html>',
  ];
  rig.server.route('GET /streamed.html', async (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    for (const [i, chunk] of chunks.entries()) {
      if (i) await new Promise((resolve) => setTimeout(resolve, 120));
      res.write(chunk);
    }
    res.end();
  });
  const cases = [
    ['zh-CN', ['邀请码注册', '刷新中', '刷新', '刷新中']],
    ['en', ['Invite registration', 'Refreshing', 'Refresh', 'Refreshing']],
  ];
  try {
    for (const [language, expected] of cases) {
      const context = await rig.browser.newContext();
      await seedLocalStorage(context, { cv_ui_language: language });
      const page = await context.newPage();
      await page.goto(rig.server.url('/streamed.html'));
      const texts = await page.evaluate(() => ['k1', 't1', 'k2', 't2'].map((id) => document.getElementById(id).textContent));
      assert.deepEqual(texts, expected, language);
      await context.close();
    }
  } finally {
    rig.server.unroute('GET /streamed.html');
  }
});

test('helper windows follow a switch made in the main window and retitle their own window', async () => {
  const { context, page, bridge } = await openMain();
  const helpers = [
    ['/history.html', 'History', '#historyRefresh', 'Refresh'],
    ['/image-viewer.html', 'Image Viewer', '.image-viewer-title', 'Image Viewer'],
    ['/retouch-window.html', 'Retouch', 'title', 'Retouch'],
  ];
  const pages = [];
  for (const [path] of helpers) {
    const helper = await context.newPage();
    await helper.goto(rig.server.url(path));
    await helper.waitForFunction(() => window.cvI18n && window.cvLanguageSwitch);
    pages.push(helper);
  }
  const titlesFrom = (path) => bridge.callsTo('set_window_title').filter((c) => c.url.includes(path)).map((c) => c.args.title);
  const chinese = { '/history.html': '生成历史', '/image-viewer.html': '图片查看', '/retouch-window.html': '图片精修' };
  for (const [path] of helpers) assert.deepEqual(titlesFrom(path), [chinese[path]]);

  await page.click('#loginForm .language-option[data-language="en"]');
  for (const [i, [path, title, selector, text]] of helpers.entries()) {
    await pages[i].waitForFunction(() => document.documentElement.lang === 'en');
    assert.equal(await pages[i].textContent(selector), text, path);
    assert.equal(await pages[i].title(), title, path);
    await bridge.waitForCalls('set_window_title', 2, (c) => c.url.includes(path));
    assert.deepEqual(titlesFrom(path), [chinese[path], title], path);
  }
  await page.click('#loginForm .language-option[data-language="zh-CN"]');
  for (const [i, [path]] of helpers.entries()) {
    await pages[i].waitForFunction(() => document.documentElement.lang === 'zh-CN');
    assert.equal(await pages[i].title(), chinese[path], path);
  }
  await context.close();
});

test('each tool section\'s loading cover names its tool as the mode button does, in both languages', async () => {
  const { context, page } = await openMain();
  const sections = {
    tarvikWorkspace: 'ZIda', tarvik2Workspace: 'AI建模2', videoMasterWorkspace: 'AIzivo',
    viewpointWorkspace: '视角图生成', quickModelingWorkspace: '快速建模',
  };
  const read = () => page.evaluate((map) => Object.entries(map).map(([id, mode]) => {
    const label = document.querySelector(`.mode-item[data-mode="${mode}"] .mode-label`);
    const names = [label.textContent, label.getAttribute('data-tooltip'), label.getAttribute('title')].filter(Boolean);
    const cover = document.querySelector(`#${id} .tool-loading`).textContent.trim();
    return { id, cover, named: names.some((n) => cover.includes(n)) };
  }), sections);
  const unnamed = (rows) => rows.filter((r) => !r.named);
  assert.deepEqual(unnamed(await read()), []);
  await setLanguage(page, 'en');
  const english = await read();
  assert.deepEqual(unnamed(english), []);
  assert.deepEqual(english.map((r) => r.cover), [
    'Loading AI Model Space…', 'AI Render Master is starting, please wait…', 'Loading AI Video Master…',
    'Loading Viewpoint image generation…', 'Loading Quick Modeling…',
  ]);
  await context.close();
});
