import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, seedLocalStorage, watchPageErrors, useBrowserRig } from './lib/index.mjs';

const rig = useBrowserRig();

const EMPTY_CONFIG = { success: true, data: { config: {} } };

async function openMain({ config = EMPTY_CONFIG, bridge = new BridgeStub(), desktop = true, storage, viewport } = {}) {
  const context = await rig.browser.newContext({ viewport: viewport || { width: 1440, height: 900 } });
  if (desktop) {
    if (!bridge.handlers.has('client_config')) bridge.handle('client_config', typeof config === 'function' ? config : () => config);
    await bridge.install(context);
  }
  if (storage) await seedLocalStorage(context, storage);
  const page = await context.newPage();
  const errors = watchPageErrors(page);
  await page.goto(rig.server.url('/index.html'));
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent !== '正在获取公告');
  return { context, page, bridge, errors };
}

const visible = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return Boolean(el) && !el.hidden && getComputedStyle(el).display !== 'none';
}, id);
const text = (page, id) => page.evaluate((i) => document.getElementById(i)?.textContent ?? null, id);

test('boot ends signed out: stored session removed, sign-in form shown', async () => {
  const { context, page, bridge, errors } = await openMain({
    storage: { 'corvane.client.session': { userId: 1, accessToken: 'managed-session' } },
  });
  assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.session')), null);
  assert.equal(await visible(page, 'loginShell'), true);
  assert.equal(await visible(page, 'loginForm'), true);
  assert.equal(await visible(page, 'registerForm'), false);
  assert.equal(await visible(page, 'appShell'), false);
  assert.deepEqual(bridge.callsTo('client_config')[0].args, {
    request: { server_url: 'http://127.0.0.1:3001', app_id: 'wodige-ohm09820516', platform: 'macos', version: '1.0.9' },
  });
  assert.equal(bridge.callsTo('client_login').length, 0);
  assert.equal(await page.evaluate(() => document.querySelector('[data-app-version="prefixed"]').textContent), 'v1.0.9');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a remembered account only pre-fills the form', async () => {
  const bridge = new BridgeStub();
  bridge.handle('load_login_password', ({ username }) => (username === 'alice' ? 's3cret' : null));
  const { context, page } = await openMain({
    bridge,
    storage: { 'corvane.client.login': { username: ' alice ', remember: true, savedAt: '2026-01-01T00:00:00Z' } },
  });
  await page.waitForFunction(() => document.getElementById('password').value !== '');
  assert.equal(await page.inputValue('#username'), 'alice');
  assert.equal(await page.inputValue('#password'), 's3cret');
  assert.equal(await page.isChecked('#remember'), true);
  assert.equal(await visible(page, 'appShell'), false);
  assert.equal(bridge.callsTo('client_login').length, 0);
  assert.ok(!JSON.stringify(await page.evaluate(() => ({ ...localStorage }))).includes('s3cret'));

  await page.click('#clearSaved');
  assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.login')), null);
  assert.equal(await page.inputValue('#username'), '');
  assert.equal(await page.inputValue('#password'), '');
  assert.equal(await page.isChecked('#remember'), false);
  assert.equal(await text(page, 'loginMessage'), '已清除本地保存的账号密码。');
  await page.waitForFunction(() => true);
  assert.deepEqual(bridge.callsTo('delete_login_password').map((c) => c.args), [{ username: 'alice' }]);
  await context.close();
});

test('an unreadable remembered record is removed', async () => {
  const { context, page } = await openMain({ storage: { 'corvane.client.login': '{not json' } });
  assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.login')), null);
  assert.equal(await page.inputValue('#username'), '');
  await context.close();
});

test('notice renders sanitised service HTML, marked as service content', async () => {
  const content = [
    '<p onclick="boom()" class="lead" style="color:red">你好</p>',
    '<a href="javascript:alert(1)">坏链接</a>',
    '<a href="https://example.com/x" title="t">好链接</a>',
    '<img src="data:image/png;base64,AAAA" alt="a" srcset="https://evil/x 2x">',
    '<img src="//cdn.example.com/i.png">',
    '<script>window.__ran = 1</script>',
    '<form action="javascript:alert(1)"><input name="q"><button>go</button></form>',
    '<svg><a href="javascript:alert(1)"><text>x</text></a></svg>',
    '<base href="https://evil/">',
    '<ul><li>一</li></ul><table><tr><td>格</td></tr></table>',
    '<custom-tag>留下文字</custom-tag>',
  ].join('');
  const { context, page } = await openMain({
    config: { success: true, data: { config: { notice: { title: ' 系统公告 ', content } } } },
  });
  assert.equal(await text(page, 'noticeTitle'), '系统公告');
  const html = await page.evaluate(() => document.getElementById('noticeContent').innerHTML);
  assert.equal(
    html,
    '<p class="lead" style="color:red">你好</p><a>坏链接</a><a href="https://example.com/x" title="t">好链接</a>' +
      '<img src="data:image/png;base64,AAAA" alt="a"><img src="//cdn.example.com/i.png">' +
      '<ul><li>一</li></ul><table><tbody><tr><td>格</td></tr></tbody></table>留下文字',
  );
  const marks = await page.evaluate(() => ['noticeTitle', 'noticeContent'].map((id) => document.getElementById(id).hasAttribute('data-i18n-skip')));
  assert.deepEqual(marks, [true, true]);
  assert.equal(await page.evaluate(() => document.getElementById('noticeContent').classList.contains('skeleton')), false);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.equal(await text(page, 'updateHint'), '已是最新版本');
  await context.close();
});

// Red pixels of a screenshot of the page, inside and outside the rectangle of `id`.
async function redPixels(page, id) {
  const shot = await page.screenshot({ fullPage: true });
  const size = [shot.readUInt32BE(16), shot.readUInt32BE(20)];
  const counts = await page.evaluate(async ({ data, id: box }) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(image, 0, 0);
    const pixels = g.getImageData(0, 0, canvas.width, canvas.height).data;
    const r = document.getElementById(box).getBoundingClientRect();
    let inside = 0;
    let outside = 0;
    for (let y = 0; y < canvas.height; y += 2) {
      for (let x = 0; x < canvas.width; x += 2) {
        const at = (y * canvas.width + x) * 4;
        if (pixels[at] < 240 || pixels[at + 1] > 20 || pixels[at + 2] > 20) continue;
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) inside += 1;
        else outside += 1;
      }
    }
    return { inside, outside };
  }, { data: shot.toString('base64'), id });
  return { size, ...counts };
}

test('a notice cannot cover the sign-in window: placing styles dropped, the box clips what is left', async () => {
  const cover = 'position:fixed; inset:0; z-index:2147483647; transform:scale(9); width:10000px; height:10000px; background:rgb(255,0,0)';
  const { context, page, errors } = await openMain({
    config: { success: true, data: { config: { notice: { title: '公告', content: `<div style="${cover}">覆盖</div><p style="color:red">正文</p>` } } } },
  });
  const styles = await page.evaluate(() => [...document.querySelectorAll('#noticeContent [style]')].map((el) => el.getAttribute('style')));
  assert.deepEqual(styles, ['width: 10000px; height: 10000px; background: rgb(255, 0, 0);', 'color:red']);
  let shot = await redPixels(page, 'noticeContent');
  assert.deepEqual(shot.size, [1440, 900], 'the document did not grow');
  assert.equal(shot.outside, 0);
  assert.ok(shot.inside > 1000, 'the box shows the notice inside it');

  // Even markup that kept its placing style stays inside the box.
  await page.evaluate((style) => { document.getElementById('noticeContent').innerHTML = `<div style="${style}">覆盖</div>`; }, cover);
  shot = await redPixels(page, 'noticeContent');
  assert.deepEqual(shot.size, [1440, 900]);
  assert.equal(shot.outside, 0);
  assert.ok(shot.inside > 1000);
  assert.deepEqual(errors, []);
  await context.close();
});

test('notice fallbacks: blank content, description, failures inside and outside the client', async () => {
  let r = await openMain({ config: { success: true, data: { config: { notice: { title: 'T', content: '   ', description: '说明' } } } } });
  assert.equal(await text(r.page, 'noticeContent'), '');
  await r.context.close();

  r = await openMain({ config: { success: true, data: { config: { notice: { title: 'T', description: '<b>说明</b>' } } } } });
  assert.equal(await r.page.evaluate(() => document.getElementById('noticeContent').innerHTML), '<b>说明</b>');
  await r.context.close();

  // success false inside the client is not a failure.
  r = await openMain({ config: { success: false } });
  assert.equal(await text(r.page, 'noticeTitle'), '');
  assert.equal(await text(r.page, 'updateHint'), '已是最新版本');
  assert.equal(await visible(r.page, 'updateLines'), false);
  await r.context.close();

  const bridge = new BridgeStub().fail('client_config', 'SESSION_NETWORK: 网络错误');
  r = await openMain({ bridge });
  assert.equal(await text(r.page, 'noticeTitle'), '公告获取失败');
  assert.equal(await text(r.page, 'noticeContent'), '公告暂时不可用');
  assert.equal(await text(r.page, 'updateHint'), '版本检查失败');
  assert.equal(await r.page.evaluate(() => document.getElementById('noticeContent').classList.contains('skeleton')), true);
  assert.equal(await r.page.evaluate(() => document.getElementById('loginButton').disabled), false);
  await r.context.close();

  rig.server.route('GET /api/client/config', () => ({ status: 503, json: { success: false, message: 'newapi 维护中' } }));
  r = await openMain({ desktop: false });
  assert.equal(await text(r.page, 'noticeContent'), '模型服务 维护中');
  const request = rig.server.requests.filter((q) => q.path === '/api/client/config').at(-1);
  assert.equal(request.search, '?app_id=wodige-ohm09820516&platform=macos&version=1.0.9');
  await r.context.close();
  rig.server.route('GET /api/client/config', () => ({ status: 500, body: 'oops' }));
  r = await openMain({ desktop: false });
  assert.equal(await text(r.page, 'noticeContent'), '服务端返回 500');
  await r.context.close();
  rig.server.unroute('GET /api/client/config');
});

test('update gate: required update disables sign-in; routes and the refusal', async () => {
  const bridge = new BridgeStub();
  bridge.handle('open_external_url', () => null);
  bridge.fail('client_update_download', 'UPDATE_FAILED: 当前内置安装支持Windows EXE；其他平台请使用打开下载页面');
  const update = {
    latestVersion: '1.2.0',
    minimumVersion: '1.1.0',
    downloadUrl: ' https://example.com/download ',
    backupDownloadUrl: 'https://mirror.example.com/d',
    backupDownloadMode: 'internal',
  };
  const { context, page } = await openMain({ bridge, config: { success: true, data: { config: { update } } } });
  assert.equal(await text(page, 'updateHint'), '发现新版 v1.2.0，需要更新');
  assert.equal(await text(page, 'loginUpdateHint'), '发现新版 v1.2.0，需要更新');
  assert.equal(await page.evaluate(() => document.getElementById('loginButton').disabled), true);
  assert.equal(await text(page, 'loginButton'), '需要更新');
  assert.equal(await visible(page, 'updateLines'), true);
  assert.equal(await text(page, 'downloadUpdate'), '打开下载页面');
  assert.equal(await text(page, 'downloadBackupUpdate'), '下载安装');
  assert.equal(await visible(page, 'installDownloadedUpdate'), false);
  assert.equal(await visible(page, 'updateDownloadStatus'), false);

  await page.click('#downloadUpdate');
  await page.waitForFunction(() => true);
  assert.deepEqual(bridge.callsTo('open_external_url').map((c) => c.args), [{ url: 'https://example.com/download' }]);

  await page.click('#downloadBackupUpdate');
  await page.waitForFunction(() => document.getElementById('updateDownloadStatus').textContent.startsWith('当前内置'));
  assert.equal(await text(page, 'updateDownloadStatus'), '当前内置安装支持Windows EXE；其他平台请使用打开下载页面');
  assert.equal(await visible(page, 'updateDownloadProgress'), false);
  assert.equal(await visible(page, 'cancelUpdateDownload'), false);
  assert.equal(bridge.callsTo('client_update_download')[0].args.route, 'backup');
  await context.close();
});

test('mode switches set classes, titles, placeholders and frames', async () => {
  const { context, page } = await openMain();
  await page.evaluate(() => {
    document.getElementById('loginShell').hidden = true;
    document.getElementById('appShell').hidden = false;
  });
  const snapshot = () =>
    page.evaluate(() => ({
      active: [...document.querySelectorAll('.mode-item.active')].map((b) => b.dataset.mode),
      title: document.getElementById('workspaceTitle').textContent,
      shell: [...document.getElementById('appShell').classList].filter((c) => c.endsWith('-mode')),
      grid: !document.getElementById('workspaceGrid').hidden,
      handle: !document.getElementById('historyResizeHandle').hidden,
      placeholder: document.getElementById('promptInput').placeholder,
      tools: [...document.querySelectorAll('.tool-workspace')].filter((s) => !s.hidden).map((s) => s.id),
      button: document.getElementById('generateButton').textContent,
    }));
  const click = (mode) => page.click(`.mode-item[data-mode="${mode}"]`);

  await click('室内鸟瞰图');
  let s = await snapshot();
  assert.deepEqual(s.active, ['室内鸟瞰图']);
  assert.equal(s.title, '室内鸟瞰图');
  assert.deepEqual(s.shell, []);
  assert.equal(s.grid, true);
  assert.equal(s.placeholder, '例如：保留三室两厅结构，现代简约风，客餐厅一体，增加收纳，卧室保持舒适动线');

  await click('毛胚图渲染');
  s = await snapshot();
  assert.equal(s.placeholder, '将毛胚房实景照片装修为完成后的写实效果图，严格保持原照片视角、构图、透视和建筑结构。', 'top view to top view keeps the mode placeholder');

  // Each mode keeps its own prompt draft: the one typed in the 3D mode comes back with it.
  await click('3D塑膜渲染');
  await page.fill('#promptInput', '我的提示');
  await click('自由生成');
  await click('3D塑膜渲染');
  s = await snapshot();
  assert.equal(s.placeholder, '生成清晰的三维白模俯视图，突出模型体块、结构关系和空间比例。', 'prompt not empty: no example');

  await click('ZIda');
  s = await snapshot();
  assert.equal(s.title, 'AI-塑膜空间');
  assert.deepEqual(s.shell, ['tarvik-mode']);
  assert.equal(s.grid, false);
  assert.equal(s.handle, false);
  assert.deepEqual(s.tools, ['tarvikWorkspace']);
  assert.equal(s.placeholder, '在线提取墙体结构，完成墙体校对、3D构造、门窗家具布置和AI装修渲染。');
  assert.equal(await page.evaluate(() => document.querySelector('#tarvikWorkspace > iframe#tarvikFrame')?.getAttribute('src')), './AIModel/index.html');

  await click('快速建模');
  s = await snapshot();
  assert.deepEqual(s.shell, ['quick-modeling-mode']);
  assert.equal(s.handle, true);
  assert.equal(s.placeholder, '在线提取墙体结构，完成墙体校对、3D构造、门窗家具布置和AI装修渲染。', 'no default: placeholder kept');
  assert.equal(await page.evaluate(() => Boolean(document.getElementById('tarvikFrame'))), true, 'hidden tool keeps its frame');

  await click('AI建模2');
  s = await snapshot();
  assert.equal(s.title, 'AI-zore');
  assert.deepEqual(s.shell, ['tarvik2-mode']);
  assert.match(
    await page.evaluate(() => document.getElementById('tarvik2Frame').src),
    /\/AIModel2\/index\.html\?render_backend=webgl&desktop_webview=1&ui_language=zh-CN$/,
  );

  await page.evaluate(async () => {
    const { state } = await import('/js/state.js');
    state.preparingGeneration = true;
    document.getElementById('generateButton').textContent = '准备中';
  });
  await click('AIzivo');
  s = await snapshot();
  assert.equal(s.button, '准备中');
  assert.deepEqual(s.shell, ['video-master-mode']);
  assert.equal(await page.evaluate(() => Boolean(document.getElementById('videoMasterFrame'))), true);

  // Showing the sign-in shell discards the video workspace only.
  await page.evaluate(async () => (await import('/js/ui.js')).showLogin());
  assert.deepEqual(
    await page.evaluate(() => ['videoMasterFrame', 'tarvikFrame', 'tarvik2Frame'].map((id) => Boolean(document.getElementById(id)))),
    [false, true, true],
  );
  await context.close();
});

test('keyboard: F8, F11, zoom keys and Escape', async () => {
  const bridge = new BridgeStub();
  let fullscreen = false;
  bridge.handle('get_window_fullscreen', () => fullscreen);
  bridge.handle('set_window_fullscreen', ({ fullscreen: f }) => (fullscreen = f));
  const { context, page } = await openMain({ bridge });
  await page.evaluate(() => {
    document.getElementById('loginShell').hidden = true;
    document.getElementById('appShell').hidden = false;
    window.__f8 = [];
    window.addEventListener('keydown', (e) => e.key === 'F8' && window.__f8.push(e.defaultPrevented));
  });
  await page.keyboard.press('F8');
  assert.deepEqual(await page.evaluate(() => window.__f8), [false], 'F8 outside the building editor is left alone');

  await page.keyboard.press('F11');
  await page.waitForFunction(() => true);
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(bridge.callsTo('set_window_fullscreen').map((c) => c.args), [{ fullscreen: true }]);

  const thumb = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--history-thumb-size').trim());
  await page.focus('#promptInput');
  await page.keyboard.type('+');
  assert.equal(await page.inputValue('#promptInput'), '+');
  assert.equal(await thumb(), '220px');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('+');
  assert.equal(await thumb(), '250px');
  await page.keyboard.press('-');
  await page.keyboard.press('-');
  await page.keyboard.press('-');
  assert.equal(await thumb(), '160px');
  await page.keyboard.press('-');
  assert.equal(await thumb(), '150px', 'floor');
  await page.keyboard.press('Control+=');
  assert.equal(await thumb(), '150px', 'not with Ctrl');

  await page.evaluate(() => {
    document.getElementById('customPromptOverlay').hidden = false;
    document.getElementById('smartPromptOverlay').hidden = false;
    document.body.classList.add('modal-open');
  });
  await page.keyboard.press('Escape');
  assert.deepEqual(
    await page.evaluate(() => ['customPromptOverlay', 'smartPromptOverlay', 'modelSettingsOverlay'].map((id) => document.getElementById(id).hidden)),
    [true, true, true],
  );
  assert.equal(await page.evaluate(() => document.body.classList.contains('modal-open')), false);

  // Inside the building editor F8 goes to the editor and the page sees nothing more.
  await page.evaluate(async () => {
    const { provideHooks } = await import('/js/hooks.js');
    window.__forwarded = 0;
    provideHooks({ forwardBuildingEditorKey: () => (window.__forwarded += 1) });
    window.__later = 0;
    window.addEventListener('keydown', (e) => e.key === 'F8' && (window.__later += 1));
  });
  await page.click('.mode-item[data-mode="AI建模2"]');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('F8');
  assert.equal(await page.evaluate(() => window.__forwarded), 1);
  assert.equal(await page.evaluate(() => window.__later), 0);
  await context.close();
});

test('storage changes from another window', async () => {
  const { context, page } = await openMain();
  const other = await context.newPage();
  await other.goto(rig.server.url('/tests/fixtures/tool-frame.html'));
  const thumb = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--history-thumb-size').trim());
  const write = (key, value) => other.evaluate(([k, v]) => (v === null ? localStorage.removeItem(k) : localStorage.setItem(k, v)), [key, value]);
  const cases = [
    ['100', '150px'],
    ['abc', '220px'],
    ['0', '220px'],
    ['310', '310px'],
  ];
  for (const [value, expected] of cases) {
    await write('corvane.client.history.thumbnail.size', value);
    await page.waitForFunction((e) => getComputedStyle(document.documentElement).getPropertyValue('--history-thumb-size').trim() === e, expected);
    assert.equal(await thumb(), expected, value);
  }
  const detached = () => page.evaluate(() => document.getElementById('appShell').classList.contains('history-detached'));
  await write('corvane.client.history.window', JSON.stringify({ detached: true, updatedAt: 'x' }));
  await page.waitForFunction(() => document.getElementById('appShell').classList.contains('history-detached'));
  await write('corvane.client.history.window', '{bad');
  await page.waitForFunction(() => !document.getElementById('appShell').classList.contains('history-detached'));
  assert.equal(await detached(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.history.window')), '{bad', 'not written back');
  await context.close();
});

test('tool messages: only the tool frame at the expected origin gets a reply', async () => {
  const { context, page } = await openMain();
  await page.evaluate(async () => {
    const { registerToolFamily } = await import('/js/tools.js');
    window.__handled = [];
    registerToolFamily({
      name: 'test',
      prefix: 'test:',
      frameId: 'testToolFrame',
      origin: 'own',
      readyType: 'test:ready',
      onReady: () => window.__handled.push('ready'),
      handle: (type, payload) => {
        window.__handled.push(type);
        if (type === 'test:fail') throw new Error('NewAPI 不可用');
        if (type === 'test:named') return { type: 'host:test-named', payload: { ok: 1 } };
        return { echo: payload };
      },
    });
    const add = (id, attrs = {}) =>
      new Promise((resolve) => {
        const frame = document.createElement('iframe');
        frame.id = id;
        for (const [k, v] of Object.entries(attrs)) frame.setAttribute(k, v);
        frame.addEventListener('load', resolve, { once: true });
        frame.src = '/tests/fixtures/tool-frame.html';
        document.body.append(frame);
      });
    await add('testToolFrame');
    await add('otherFrame');
  });
  const frames = async () => {
    const handles = await Promise.all(['testToolFrame', 'otherFrame'].map((id) => page.$(`#${id}`)));
    return Promise.all(handles.map((h) => h.contentFrame()));
  };
  const [tool, other] = await frames();
  const send = (frame, message) => frame.evaluate((m) => parent.postMessage(m, '*'), message);
  await send(tool, { type: 'test:echo', requestId: 'r1', payload: { a: 1 } });
  await send(tool, { type: 'test:fail', requestId: 'r2', payload: {} });
  await send(tool, { type: 'test:named', requestId: 'r3', payload: {} });
  await send(tool, { type: 'test:ready', requestId: 'r4' });
  await send(tool, { type: 'other:echo', requestId: 'r5', payload: {} });
  await send(other, { type: 'test:echo', requestId: 'x1', payload: {} });
  await tool.waitForFunction(() => window.received.length >= 3);
  await new Promise((r) => setTimeout(r, 100));
  const origin = rig.server.origin;
  assert.deepEqual(await tool.evaluate(() => window.received), [
    { data: { type: 'test:echo:result', requestId: 'r1', payload: { echo: { a: 1 } } }, origin },
    { data: { type: 'host:error', requestId: 'r2', payload: { message: '模型服务 不可用' } }, origin },
    { data: { type: 'host:test-named', requestId: 'r3', payload: { ok: 1 } }, origin },
  ]);
  assert.deepEqual(await other.evaluate(() => window.received), []);
  assert.deepEqual(await page.evaluate(() => window.__handled), ['test:echo', 'test:fail', 'test:named', 'ready']);

  // The same frame id, but sandboxed: its messages come from the opaque origin "null".
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        document.getElementById('testToolFrame').remove();
        const frame = document.createElement('iframe');
        frame.id = 'testToolFrame';
        frame.setAttribute('sandbox', 'allow-scripts');
        frame.addEventListener('load', resolve, { once: true });
        frame.src = '/tests/fixtures/tool-frame.html';
        document.body.append(frame);
      }),
  );
  const sandboxed = await (await page.$('#testToolFrame')).contentFrame();
  await send(sandboxed, { type: 'test:echo', requestId: 's1', payload: {} });
  await new Promise((r) => setTimeout(r, 150));
  assert.deepEqual(await sandboxed.evaluate(() => window.received), []);
  assert.equal((await page.evaluate(() => window.__handled)).length, 4, 'nothing ran');
  await context.close();
});

test('files dropped outside the drop zones are not opened', async () => {
  const { context, page } = await openMain();
  const prevented = await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'a.png', { type: 'image/png' }));
    const out = {};
    for (const type of ['dragover', 'drop']) {
      const event = new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      out[type] = event.defaultPrevented;
    }
    const plain = new DragEvent('drop', { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true });
    document.body.dispatchEvent(plain);
    out.plain = plain.defaultPrevented;
    return out;
  });
  assert.deepEqual(prevented, { dragover: true, drop: true, plain: false });
  await context.close();
});

test('views: registration and back, model settings sign-out hook', async () => {
  const { context, page } = await openMain();
  await page.click('#showRegisterButton');
  assert.equal(await visible(page, 'registerForm'), true);
  assert.equal(await visible(page, 'loginForm'), false);
  assert.equal(await text(page, 'registerMessage'), '请输入邀请码后继续注册。');
  await page.waitForFunction(() => document.activeElement?.id === 'inviteCode');
  await page.evaluate(async () => (await import('/js/ui.js')).showRegisterFields());
  assert.equal(await text(page, 'registerButton'), '注册并登录');
  assert.equal(await page.evaluate(() => document.getElementById('registerMessage').className), 'message ok');
  await page.click('#backToLoginButton');
  assert.equal(await visible(page, 'loginForm'), true);
  assert.equal(await visible(page, 'registerForm'), false);
  assert.equal(await visible(page, 'registerFields'), false);
  assert.equal(await text(page, 'registerButton'), '验证邀请码');
  assert.equal(await text(page, 'registerMessage'), '');
  await context.close();
});
