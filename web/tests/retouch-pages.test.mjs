// The retouch window and the main window's retouch side, as two pages of one browser context
// whose events are relayed through the bridge stand-ins with the sender's window label, as the
// shell does.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, watchPageErrors, useBrowserRig } from './lib/index.mjs';

const rig = useBrowserRig();

const SETUP = {
  session: { userId: 'u1', sessionId: 's1' },
  projects: [{ id: 'p1', name: 'P1', savePath: '/out/p1', images: [] }],
};

// An opaque grey picture of the given size as a data URL, drawn by the page itself.
function pictureIn(page, width, height, color = '#808080') {
  return page.evaluate(([w, h, c]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = c;
    ctx.fillRect(0, 0, w, h);
    return canvas.toDataURL('image/png');
  }, [width, height, color]);
}

async function pngFiles(page, count) {
  const files = [];
  for (let i = 0; i < count; i += 1) {
    const url = await pictureIn(page, 60 + i, 40, ['#336699', '#993366', '#669933'][i % 3]);
    files.push({ name: `ref${i + 1}.png`, mimeType: 'image/png', buffer: Buffer.from(url.split(',')[1], 'base64') });
  }
  return files;
}

// Two pages: "main" (the retouch area on a test page) and "retouch-editor" (the real window).
async function openPair({ generate = () => ({ images: [{ file_path: '/out/p1/r.png' }] }), clock = false, setup = SETUP } = {}) {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const pages = {};
  const deliver = (label, record, from) => {
    const stub = stubs[label];
    if (!stub || !pages[label]) return;
    stub.emit(pages[label], record.event, record.payload, from).catch(() => {});
  };
  const stubs = {
    main: new BridgeStub({ onEmit: (r) => deliver(r.target ?? 'retouch-editor', r, 'main') }),
    'retouch-editor': new BridgeStub({ onEmit: (r) => deliver(r.target ?? 'main', r, 'retouch-editor') }),
  };
  stubs.main.handle('client_generate_image', ({ request }) => generate(request));
  stubs['retouch-editor'].handle('close_retouch_window', () => null);
  await context.addInitScript((value) => localStorage.setItem('__retouch.setup', value), JSON.stringify(setup));
  for (const [label, path] of [['main', '/web/tests/pages/retouch-main.html'], ['retouch-editor', '/web/retouch-window.html']]) {
    const page = await context.newPage();
    await stubs[label].install(page);
    if (clock && label === 'retouch-editor') await page.clock.install();
    pages[label] = page;
    page.errors = watchPageErrors(page);
    await page.goto(rig.server.url(path.replace(/^\/web/, '')));
  }
  await pages.main.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  await pages['retouch-editor'].waitForSelector('body[data-retouch-ready="true"]', { state: 'attached' });
  const win = pages['retouch-editor'];
  return {
    context, main: pages.main, win, stubs,
    async open(request = {}, source = '') {
      const src = await pictureIn(win, 300, 200);
      const full = {
        requestId: 'req-1', imageId: 'img-1', name: 'a.png', filePath: '', src, projectId: 'p1', projectName: 'P1',
        savePath: '/out/p1', models: ['doubao-seedream-5-0-260128'], model: 'doubao-seedream-5-0-260128',
        aspectRatio: '1:1', resolution: '2k', sessionUserId: 'u1', ...request,
      };
      await stubs['retouch-editor'].emit(win, 'retouch-window-open', { requestId: full.requestId, request: full }, source);
      return full;
    },
    message: () => win.textContent('[data-r="message"]'),
  };
}

async function paintStroke(page, from = [0.2, 0.5], to = [0.6, 0.5]) {
  const box = await page.locator('.paint-marks').boundingBox();
  await page.mouse.move(box.x + box.width * from[0], box.y + box.height * from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * ((from[0] + to[0]) / 2), box.y + box.height * ((from[1] + to[1]) / 2), { steps: 3 });
  await page.mouse.move(box.x + box.width * to[0], box.y + box.height * to[1], { steps: 3 });
  await page.mouse.up();
}

// Pixel [r, g, b, a] of a data URL picture at (x, y), read in a page.
function pixelOf(page, dataUrl, x, y) {
  return page.evaluate(async ([url, px, py]) => {
    const image = new Image();
    image.src = url;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(image, 0, 0);
    return { pixel: [...ctx.getImageData(px, py, 1, 1).data], width: image.naturalWidth, height: image.naturalHeight };
  }, [dataUrl, x, y]);
}

async function waitForMessage(pair, text) {
  await pair.win.waitForFunction((t) => document.querySelector('[data-r="message"]').textContent === t, text);
}

describe('retouch window and main window', () => {
  test('a painted image generates through the main window; the result comes back by ids', async () => {
    const requests = [];
    const pair = await openPair({ generate: (request) => (requests.push(request), { images: [{}] }) });
    try {
      await pair.open();
      await pair.win.waitForFunction(() => document.querySelector('[data-r="size"]').textContent === '300 × 200');
      assert.equal(await pair.win.inputValue('[data-r="ratio"]'), '3:2');
      await paintStroke(pair.win);
      await pair.win.fill('[data-r="text"]', '把沙发换成皮质');
      await pair.win.click('[data-r="generate"]');
      await waitForMessage(pair, '精修完成，1 张结果已保存到生成历史。');
      assert.equal(requests.length, 1);
      const [request] = requests;
      assert.equal(request.mode, '图片精修');
      assert.equal(request.prompt, '把沙发换成皮质');
      assert.equal(request.outputDir, '/out/p1');
      assert.deepEqual(request.historyReferenceInputIndices, [0]);
      assert.equal(request.images.length, 1);
      // The stroke is in the marked image (yellow over grey, through the marks' opacity).
      const { pixel, width } = await pixelOf(pair.main, request.images[0].dataUrl, 120, 100);
      assert.equal(width, 300);
      assert.ok(pixel[0] > 200 && pixel[1] > 170 && pixel[2] < 90, `marked pixel ${pixel}`);
      const [sent] = pair.stubs['retouch-editor'].emitted.filter((e) => e.event === 'retouch-generate-request');
      assert.equal(sent.target, 'main');
      assert.deepEqual(Object.keys(sent.payload.generation.source).sort(), ['mime', 'name', 'path', 'size']);
      const [answer] = pair.stubs.main.emitted.filter((e) => e.event === 'retouch-generate-result');
      assert.deepEqual(answer.payload, { requestId: 'req-1', jobId: sent.payload.jobId, generatedCount: 1 });
      assert.equal(answer.target, 'retouch-editor');
      assert.equal(await pair.stubs['retouch-editor'].listeners(pair.win, 'retouch-generate-result'), 0);
      assert.deepEqual([...pair.main.errors, ...pair.win.errors], []);
    } finally {
      await pair.context.close();
    }
  });

  test('references: five kept, indices never reused, index sheet sized and sent with 0, 2, 3', async () => {
    const requests = [];
    const pair = await openPair({ generate: (request) => (requests.push(request), { images: [{}] }) });
    try {
      await pair.open();
      await pair.win.waitForFunction(() => document.querySelector('[data-r="size"]').textContent === '300 × 200');
      await pair.win.setInputFiles('[data-r="files"]', await pngFiles(pair.win, 7));
      const indices = () => pair.win.$$eval('[data-reference-index]', (items) => items.map((i) => Number(i.dataset.referenceIndex)));
      assert.deepEqual(await indices(), [1, 2, 3, 4, 5]);
      await pair.win.fill('[data-r="text"]', '沙发参考 @图片2 和 @图片 3');
      await pair.win.click('[data-reference-index="2"] .retouch-ref-remove');
      assert.equal(await pair.win.inputValue('[data-r="text"]'), '沙发参考 和 @图片 3');
      await pair.win.setInputFiles('[data-r="files"]', await pngFiles(pair.win, 1));
      assert.deepEqual(await indices(), [1, 3, 4, 5, 6]);
      for (const index of [4, 5, 6]) await pair.win.click(`[data-reference-index="${index}"] .retouch-ref-remove`);
      // Preview sheet: @原图 plus two references in two columns.
      await pair.win.waitForFunction(() => !document.querySelector('[data-r="sheet"]').hidden);
      assert.deepEqual(await pair.win.$eval('[data-r="sheet"]', (c) => [c.width, c.height]), [896, 684]);

      await pair.win.fill('[data-r="text"]', '用 @图片12 的沙发');
      await pair.win.click('[data-r="generate"]');
      assert.equal(await pair.message(), '提示词引用的 @图片12 已不存在，请重新选择参考图。');
      await pair.win.fill('[data-r="text"]', '用 @图片1 的沙发和 @图片3 的灯');
      await pair.win.click('[data-r="generate"]');
      await waitForMessage(pair, '精修完成，1 张结果已保存到生成历史。');
      const [request] = requests;
      assert.deepEqual(request.historyReferenceInputIndices, [0, 2, 3]);
      assert.deepEqual(request.images.map((i) => i.name), ['a.png', '辅助参考图索引.png', '@图片1-ref1.png', '@图片3-ref3.png']);
      assert.ok(request.prompt.startsWith('用 @图片1 的沙发和 @图片3 的灯\n\n辅助参考图使用规则（必须遵守）：'));
      const sheet = await pixelOf(pair.main, request.images[1].dataUrl, 0, 0);
      assert.deepEqual([sheet.width, sheet.height], [896, 684]);
    } finally {
      await pair.context.close();
    }
  });

  test('the picture fills the stage in its proportions, marks stay on it, the tools and the reference state fit the side', async () => {
    const pair = await openPair();
    const rect = (selector) => pair.win.$eval(selector, (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
    try {
      await pair.open();
      await pair.win.waitForFunction(() => document.querySelector('[data-r="size"]').textContent === '300 × 200');
      // The window's minimum and default sizes.
      for (const [width, height] of [[980, 680], [1440, 900]]) {
        await pair.win.setViewportSize({ width, height });
        const stage = await pair.win.$eval('[data-r="stage"]', (el) => {
          const r = el.getBoundingClientRect();
          const cs = getComputedStyle(el);
          const pad = (side) => parseFloat(cs[`padding${side}`]) + parseFloat(cs[`border${side}Width`]);
          return { x: r.x + pad('Left'), y: r.y + pad('Top'), w: r.width - pad('Left') - pad('Right'), h: r.height - pad('Top') - pad('Bottom') };
        });
        const base = await rect('.paint-base');
        const marks = await rect('.paint-marks');
        const at = `${width}x${height}`;
        assert.deepEqual(marks, base, `${at}: the mark layer covers the picture exactly`);
        assert.ok(Math.abs(base.w / base.h - 1.5) < 0.01, `${at}: proportions kept (${base.w}x${base.h})`);
        assert.ok(base.w > 300, `${at}: a small picture is enlarged to the stage (${base.w})`);
        assert.ok(base.x >= stage.x - 0.5 && base.y >= stage.y - 0.5 && base.x + base.w <= stage.x + stage.w + 0.5 && base.y + base.h <= stage.y + stage.h + 0.5,
          `${at}: picture inside the stage`);
        assert.ok(Math.abs(base.w - stage.w) < 1 || Math.abs(base.h - stage.h) < 1, `${at}: picture as large as the stage allows`);
        assert.ok(Math.abs(base.x - stage.x - (stage.w - base.w) / 2) < 1 && Math.abs(base.y - stage.y - (stage.h - base.h) / 2) < 1, `${at}: centred`);

        // Every tool button inside the side column, the buttons of one row on one line.
        const side = await rect('.retouch-side');
        const rows = await pair.win.$$eval('.retouch-tool-row', (list) => list.map((row) => [...row.querySelectorAll('button')].map((b) => {
          const r = b.getBoundingClientRect();
          return { x: r.x, y: r.y, w: r.width, h: r.height, cut: b.scrollWidth > b.clientWidth + 1 };
        })));
        for (const row of rows) {
          for (const b of row) {
            assert.ok(b.x >= side.x - 0.5 && b.x + b.w <= side.x + side.w + 0.5 && b.w > 0, `${at}: tool button inside the side column`);
            assert.equal(b.cut, false, `${at}: tool button text not cut`);
          }
          assert.equal(new Set(row.map((b) => Math.round(b.y + b.h / 2))).size, 1, `${at}: one line per tool row`);
        }
        const generate = await rect('[data-r="generate"]');
        assert.ok(generate.y + generate.h <= height, `${at}: the generate button is in view`);
        // The side column's own lines end above its foot: the action covers none of them.
        const scroll = await rect('.retouch-side-scroll');
        const actions = await rect('.retouch-actions');
        assert.ok(scroll.y + scroll.h <= actions.y + 0.5, `${at}: the action sits below the column's lines`);
        const hint = await rect('.retouch-hint');
        assert.ok(hint.y + hint.h <= actions.y + 0.5 || hint.y >= scroll.y + scroll.h, `${at}: the hint is not under the action`);
      }

      // A press beside the picture paints nothing.
      const base = await rect('.paint-base');
      const stage = await rect('[data-r="stage"]');
      const beside = base.y - stage.y > 20 ? [base.x + base.w / 2, stage.y + (base.y - stage.y) / 2] : [stage.x + (base.x - stage.x) / 2, base.y + base.h / 2];
      await pair.win.mouse.move(...beside);
      await pair.win.mouse.down();
      await pair.win.mouse.move(beside[0] + 30, beside[1], { steps: 3 });
      await pair.win.mouse.up();
      assert.equal(await pair.win.isDisabled('[data-r="undo"]'), true, 'no stroke beside the picture');
      await paintStroke(pair.win);
      await pair.win.waitForFunction(() => !document.querySelector('[data-r="undo"]').disabled);

      // The picker is a button; the line beside it follows the added references, in both languages.
      const count = () => pair.win.textContent('[data-r="ref-count"]');
      assert.equal(await pair.win.isVisible('[data-r="add-reference"]'), true);
      assert.ok((await rect('[data-r="files"]')).w <= 1, 'the raw file control is not shown');
      assert.equal(await count(), '最多 5 张，点击添加');
      await pair.win.setInputFiles('[data-r="files"]', await pngFiles(pair.win, 2));
      assert.equal(await count(), '已添加 2/5 张参考图');
      await pair.win.evaluate(() => window.cvI18n.setLanguage('en'));
      await pair.win.waitForFunction(() => document.querySelector('[data-r="ref-count"]').textContent === '2 of 5 references added');
      await pair.win.setInputFiles('[data-r="files"]', await pngFiles(pair.win, 3));
      await pair.win.waitForFunction(() => document.querySelector('[data-r="ref-count"]').textContent === '5 references added (the limit)');
      assert.equal(await pair.win.isDisabled('[data-r="add-reference"]'), true);
      await pair.win.click('[data-reference-index="1"] .retouch-ref-remove');
      await pair.win.waitForFunction(() => document.querySelector('[data-r="ref-count"]').textContent === '4 of 5 references added');
      assert.equal(await pair.win.isDisabled('[data-r="add-reference"]'), false);
      assert.deepEqual(pair.win.errors, []);
    } finally {
      await pair.context.close();
    }
  });

  test('a result with another job id is ignored; ten minutes later the window times out', async () => {
    const pair = await openPair({ generate: () => new Promise(() => {}), clock: true });
    try {
      await pair.open();
      await pair.win.waitForFunction(() => document.querySelector('[data-r="size"]').textContent === '300 × 200');
      await pair.win.fill('[data-r="text"]', '去掉吊灯');
      await pair.win.click('[data-r="generate"]');
      await pair.win.waitForFunction(() => document.querySelector('[data-r="generate"]').textContent === '正在精修');
      await pair.stubs.main.callsTo('client_generate_image').length || (await pair.main.waitForTimeout(50));
      const stub = pair.stubs['retouch-editor'];
      await stub.emit(pair.win, 'retouch-generate-result', { requestId: 'req-1', jobId: 'other-job', generatedCount: 3 }, 'main');
      const [sent] = stub.emitted.filter((e) => e.event === 'retouch-generate-request');
      // The right ids, but from a window other than the main one.
      await stub.emit(pair.win, 'retouch-generate-result', { requestId: 'req-1', jobId: sent.payload.jobId, generatedCount: 2 }, 'history');
      assert.equal(await pair.message(), '正在读取画布并调用模型...');
      assert.equal(await pair.win.isDisabled('[data-r="close"]'), true);
      // The page's clock also runs on with real time, which a loaded machine stretches: the
      // checks stand a minute either side of the ten minutes.
      await pair.win.clock.fastForward(9 * 60 * 1000);
      assert.equal(await pair.message(), '正在读取画布并调用模型...');
      await pair.win.clock.fastForward(2 * 60 * 1000);
      await waitForMessage(pair, '精修任务等待超时，请检查主窗口和网络连接。');
      assert.equal(await pair.win.textContent('[data-r="generate"]'), '生成精修图');
      assert.equal(await stub.listeners(pair.win, 'retouch-generate-result'), 0);
      // The marks and the text stay for another try.
      assert.equal(await pair.win.inputValue('[data-r="text"]'), '去掉吊灯');
    } finally {
      await pair.context.close();
    }
  });

  test('events from other windows are dropped on both sides; a changed account is refused', async () => {
    const requests = [];
    const pair = await openPair({ generate: (request) => (requests.push(request), { images: [{}] }) });
    try {
      await pair.open({ requestId: 'req-x' }, 'history');
      await pair.win.waitForTimeout(100);
      assert.equal(await pair.win.textContent('[data-r="size"]'), '');
      // A forged request straight to the main window, as if sent by another document.
      const forged = { requestId: 'r', jobId: 'j', generation: { request: { sessionUserId: 'u1', projectId: 'p1' }, model: 'x' } };
      await pair.stubs.main.emit(pair.main, 'retouch-generate-request', forged, 'history');
      await pair.main.waitForTimeout(100);
      assert.equal(requests.length, 0);
      assert.equal(pair.stubs.main.emitted.length, 0);

      await pair.open({ sessionUserId: 'someone-else' });
      await pair.win.waitForFunction(() => document.querySelector('[data-r="size"]').textContent === '300 × 200');
      await pair.win.fill('[data-r="text"]', '提亮');
      await pair.win.click('[data-r="generate"]');
      await waitForMessage(pair, '登录账号已变化，请关闭精修窗口并重新打开后再生成。');
      assert.equal(requests.length, 0);
    } finally {
      await pair.context.close();
    }
  });

  test('opening checks ids and sources; undo keeps at most twelve snapshots', async () => {
    const pair = await openPair();
    try {
      const stub = pair.stubs['retouch-editor'];
      await stub.emit(pair.win, 'retouch-window-open', { request: { requestId: 'a' } }, '');
      await waitForMessage(pair, '缺少精修请求编号。');
      await stub.emit(pair.win, 'retouch-window-open', { requestId: 'a', request: {} }, '');
      await waitForMessage(pair, '精修请求已失效，请从生成历史重新打开。');
      await pair.open({ src: '' });
      await waitForMessage(pair, '这张历史图片缺少可读取的原图路径，无法进入精修。');

      await pair.open();
      await pair.win.waitForFunction(() => document.querySelector('[data-r="size"]').textContent === '300 × 200');
      assert.equal(await pair.win.isDisabled('[data-r="undo"]'), true);
      await pair.win.click('[data-shape="square"]');
      for (let i = 0; i < 14; i += 1) await paintStroke(pair.win, [0.05 + i * 0.06, 0.2], [0.05 + i * 0.06, 0.8]);
      await pair.win.waitForFunction(() => !document.querySelector('[data-r="undo"]').disabled);
      let undos = 0;
      while (!(await pair.win.isDisabled('[data-r="undo"]')) && undos < 20) {
        await pair.win.keyboard.press('Control+z');
        undos += 1;
        await pair.win.waitForTimeout(10);
      }
      assert.equal(undos, 11);
    } finally {
      await pair.context.close();
    }
  });
});

describe('rough annotation editor', () => {
  async function openRough(image) {
    const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    page.errors = watchPageErrors(page);
    await page.goto(rig.server.url('/tests/pages/rough-editor.html'));
    await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
    const url = await pictureIn(page, 400, 300);
    page.on('dialog', (dialog) => {
      page.alerts = [...(page.alerts ?? []), dialog.message()];
      dialog.dismiss();
    });
    await page.evaluate((img) => window.__openRough(img), image ?? { url });
    return { context, page, url };
  }

  test('annotating the first image: a painted colour needs its label; the saved record and legend card', async () => {
    const { context, page } = await openRough();
    try {
      await page.waitForFunction(() => document.querySelector('[data-a="size"]').textContent === '400 × 300');
      await page.click('[data-color-id="red"] button');
      await paintStroke(page, [0.2, 0.3], [0.7, 0.3]);
      await page.click('[data-a="save"]');
      await page.waitForFunction(() => document.querySelector('[data-a="message"]').textContent === '请填写红色区域表示的内容。');
      assert.equal(await page.evaluate(() => document.activeElement.closest('[data-color-id]')?.dataset.colorId), 'red');
      await page.fill('[data-color-id="red"] input', '红色地毯');
      await page.fill('[data-color-id="blue"] input', '未涂抹，不应出现');
      await page.click('[data-a="save"]');
      await page.waitForFunction(() => window.__saved.length === 1);
      const saved = await page.evaluate(() => window.__saved[0]);
      assert.deepEqual(saved.legend, [{ id: 'red', color: '#EF4444', colorName: '红色', label: '红色地毯' }]);
      assert.deepEqual([saved.width, saved.height], [400, 300]);
      const legend = await pixelOf(page, saved.legendImageDataUrl, 0, 0);
      assert.deepEqual([legend.width, legend.height], [1200, 150 + 104 + 64]);
      // The overlay keeps the full colour; the merged image shows it at 0.72 over grey.
      const overlay = await pixelOf(page, saved.overlayDataUrl, 180, 90);
      assert.deepEqual(overlay.pixel.slice(0, 3), [239, 68, 68]);
      const merged = await pixelOf(page, saved.markedImageDataUrl, 180, 90);
      assert.ok(Math.abs(merged.pixel[0] - Math.round(239 * 0.72 + 128 * 0.28)) <= 2, `merged ${merged.pixel}`);
      assert.equal(await page.isHidden('#roughAnnotationOverlay'), true);
    } finally {
      await context.close();
    }
  });

  test('an erased colour is no longer used; nothing painted cannot be saved; a stored annotation reopens', async () => {
    const { context, page, url } = await openRough();
    try {
      await page.waitForFunction(() => document.querySelector('[data-a="size"]').textContent === '400 × 300');
      await page.click('[data-color-id="green"] button');
      await paintStroke(page, [0.1, 0.5], [0.4, 0.5]);
      await page.click('[data-color-id="yellow"] button');
      await paintStroke(page, [0.6, 0.5], [0.9, 0.5]);
      await page.click('[data-a="eraser"]');
      await page.evaluate(() => {
        const input = document.querySelector('[data-a="size-input"]');
        input.value = '120';
        input.dispatchEvent(new Event('input'));
      });
      for (const y of [0.4, 0.5, 0.6]) await paintStroke(page, [0.02, y], [0.48, y]);
      await page.fill('[data-color-id="yellow"] input', '吊灯');
      await page.click('[data-a="save"]');
      await page.waitForFunction(() => window.__saved.length === 1);
      const saved = await page.evaluate(() => window.__saved[0]);
      assert.deepEqual(saved.legend.map((row) => row.id), ['yellow']);

      await page.evaluate((image) => window.__openRough(image), { url, roughAnnotation: saved });
      await page.waitForFunction(() => document.querySelector('[data-a="size"]').textContent === '400 × 300');
      assert.equal(await page.inputValue('[data-color-id="yellow"] input'), '吊灯');
      // Only the loaded state so far: nothing to undo or clear.
      assert.equal(await page.isDisabled('[data-a="clear"]'), true);
      await page.keyboard.press('Escape');
      assert.equal(await page.isHidden('#roughAnnotationOverlay'), true);

      await page.evaluate((image) => window.__openRough(image), { url });
      await page.waitForFunction(() => document.querySelector('[data-a="size"]').textContent === '400 × 300');
      await page.click('[data-a="save"]');
      await page.waitForFunction(() => document.querySelector('[data-a="message"]').textContent === '请先在原图上涂抹至少一个需要指定的区域。');
      assert.equal(await page.evaluate(() => window.__saved.length), 1);

      await page.evaluate(() => window.__openRough({ url: '' }));
      await page.waitForTimeout(50);
      assert.deepEqual(page.alerts, ['毛胚原图无法读取，请重新上传。']);
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
    }
  });
});
