import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BridgeStub, seedLocalStorage, useBrowserRig } from './lib/index.mjs';
import { showSignedIn } from './support/workspace-page.mjs';

const rig = useBrowserRig();

async function open(width, { height = 900, language = 'zh-CN', workspace = true, mode } = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height } });
  const bridge = new BridgeStub().handle('client_config', { success: true, data: { config: {} } });
  await bridge.install(context);
  await context.addInitScript((lang) => localStorage.setItem('cv_ui_language', lang), language);
  const page = await context.newPage();
  await page.goto(rig.server.url('/index.html'));
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent !== '正在获取公告');
  if (workspace) {
    await page.evaluate(() => {
      document.getElementById('loginShell').hidden = true;
      document.getElementById('appShell').hidden = false;
    });
  }
  if (mode) await page.click(`.mode-item[data-mode="${mode}"]`);
  return { context, page };
}

const box = (page, selector) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height), display: getComputedStyle(el).display };
  }, selector);

test('history panel is a column from 1281 px and goes under the workspace at 1280 px', async () => {
  for (const [width, column] of [[1281, true], [1280, false]]) {
    const { context, page } = await open(width);
    const workspace = await box(page, '.creation-workspace');
    const history = await box(page, '.history-panel');
    const handle = await box(page, '#historyResizeHandle');
    if (column) {
      assert.ok(history.x >= workspace.x + workspace.w, `${width}: history right of the workspace`);
      assert.ok(history.w >= 360, `${width}: history at least 360 px`);
      assert.ok(workspace.w >= 560, `${width}: workspace at least 560 px`);
      assert.equal(handle.w, 18);
    } else {
      assert.ok(history.y >= workspace.y + workspace.h, `${width}: history below the workspace`);
      assert.equal(history.x, workspace.x, `${width}: history in the workspace column`);
      assert.equal(handle.display, 'none');
    }
    await context.close();
  }
});

test('sidebar, mode grid and sign-in columns at their breakpoints', async () => {
  let { context, page } = await open(1081);
  let sidebar = await box(page, '.tool-sidebar');
  let workspace = await box(page, '.creation-workspace');
  assert.equal(sidebar.w, 196, 'two columns up to 1280 px: sidebar 196 px');
  assert.ok(workspace.x > sidebar.x + sidebar.w);
  await context.close();

  ({ context, page } = await open(1080));
  sidebar = await box(page, '.tool-sidebar');
  workspace = await box(page, '.creation-workspace');
  assert.ok(workspace.y > sidebar.y + sidebar.h - 1, 'one column: workspace below the sidebar');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.mode-nav')).gridTemplateColumns.split(' ').length), 5);
  await context.close();

  for (const [width, columns] of [[921, 2], [920, 1]]) {
    ({ context, page } = await open(width, { workspace: false }));
    const notice = await box(page, '.notice-column');
    const card = await box(page, '#loginForm');
    if (columns === 2) {
      assert.ok(card.x >= notice.x + notice.w + 28 - 1, `${width}: card beside the notice, 28 px apart`);
      assert.ok(card.w >= 390 && card.w <= 430, `${width}: card width ${card.w}`);
    } else {
      assert.ok(card.y >= notice.y + notice.h, `${width}: card under the notice`);
      assert.ok((await box(page, '#loginShell')).w <= 660);
    }
    await context.close();
  }
});

test('wide tool modes and the English sidebar', async () => {
  let { context, page } = await open(1440, { mode: 'ZIda' });
  let workspace = await box(page, '.creation-workspace');
  let history = await box(page, '.history-panel');
  assert.ok(workspace.w >= 720, `wide mode workspace ${workspace.w}`);
  assert.ok(history.w <= 420 && history.w >= 360, `wide mode history ${history.w}`);
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--app-sidebar-width').trim()), '');
  assert.equal((await box(page, '.tool-sidebar')).w, Math.round(Math.min(300, Math.max(212, 1440 * 0.12))));
  await context.close();

  ({ context, page } = await open(1440, { language: 'en' }));
  if (await page.evaluate(() => document.documentElement.lang === 'en')) {
    assert.equal((await box(page, '.tool-sidebar')).w, 264);
  }
  await context.close();
});

test('the hidden attribute wins over class display rules', async () => {
  const { context, page } = await open(1440);
  const display = await page.evaluate(() => {
    const el = document.createElement('div');
    el.className = 'update-line modal-overlay';
    el.hidden = true;
    document.body.append(el);
    return getComputedStyle(el).display;
  });
  assert.equal(display, 'none');
  await context.close();
});

// ---- Real layout of the signed-in window at its default and minimum sizes ----

const WINDOW_SIZES = [[1680, 980], [1180, 760]];

// Image files on disk the history lists; every other one records a reference, so it has a
// Compare button.
function historyFiles(count) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-layout-'));
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
  const files = [];
  for (let i = 0; i < count; i += 1) {
    const file = path.join(dir, `image-${i}.png`);
    fs.writeFileSync(file, png);
    rig.server.allowAsset(file);
    files.push({
      id: `f${i}`, name: `image-${i}.png`, file_name: `image-${i}.png`, file_path: file, mime: 'image/png', size: png.length,
      modified_ms: 10_000 - i, created_at: '',
      metadata: i % 2 === 0 ? { generation: { referenceImages: [{ id: 'r', name: 'ref.png', path: file }] } } : {},
    });
  }
  return { dir, files };
}

async function openSignedIn([width, height], { language = 'zh-CN', files = [], failure = null } = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height } });
  const bridge = new BridgeStub();
  bridge.handle('client_config', () => ({ success: true, data: { config: {} } }));
  bridge.handle('list_project_images', ({ outputDir }) => (outputDir === '/out/p1' ? files : []));
  bridge.handle('list_pending_history', () => []);
  bridge.handle('desktop_dir', () => '/home/u/Desktop');
  if (failure) bridge.fail('client_generate_image', failure);
  await bridge.install(context);
  await seedLocalStorage(context, {
    'corvane.client.projects': { activeProjectId: 'p1', projects: [{ id: 'p1', name: 'P1', savePath: '/out/p1', images: [] }] },
    cv_ui_language: language,
  });
  const page = await context.newPage();
  page.on('dialog', (dialog) => dialog.accept());
  await page.goto(rig.server.url('/index.html'));
  await page.waitForSelector('#generationModelSelect', { state: 'attached' });
  await showSignedIn(page);
  if (files.length) await page.waitForSelector(`#historyList [data-history-delete="${files.length - 1}"]`);
  return { context, page };
}

// Cards whose buttons leave the card or are cut by it, as [card index, button text].
const cardsWithLostButtons = (page) => page.$$eval('#historyList article[data-history-index]', (cards) => cards.flatMap((card) => {
  const c = card.getBoundingClientRect();
  return [...card.querySelectorAll('.history-card-actions button')]
    .filter((b) => {
      const r = b.getBoundingClientRect();
      return r.width === 0 || r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.bottom > c.bottom + 0.5 || b.scrollWidth > b.clientWidth + 1;
    })
    .map((b) => [card.dataset.historyIndex, b.textContent]);
}));

test('every history card shows all its buttons inside it at each thumbnail size and window size, in both languages', async () => {
  const { dir, files } = historyFiles(6);
  try {
    for (const size of WINDOW_SIZES) {
      for (const language of ['zh-CN', 'en']) {
        const { context, page } = await openSignedIn(size, { language, files });
        const at = `${size.join('x')} ${language}`;
        assert.equal(await page.$$eval('#historyList .history-compare', (b) => b.length), 3, `${at}: compare buttons present`);
        assert.deepEqual(await cardsWithLostButtons(page), [], `${at}: default thumbnails`);
        for (const button of ['#historyThumbSmaller', '#historyThumbLarger']) {
          for (let i = 0; i < 12 && !(await page.isDisabled(button)); i += 1) await page.click(button);
          assert.deepEqual(await cardsWithLostButtons(page), [], `${at}: after ${button}`);
        }
        await context.close();
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a failed task card keeps its long code inside and leaves the image rows as they were', async () => {
  const { dir, files } = historyFiles(4);
  const failure = `UPSTREAM_ERROR: model_not_found_for_channel_${'x'.repeat(160)}`;
  try {
    for (const size of WINDOW_SIZES) {
      const { context, page } = await openSignedIn(size, { files, failure });
      const rows = () => page.$$eval('#historyList article[data-history-index]', (cards) => cards.map((card) => {
        const r = card.getBoundingClientRect();
        return { w: Math.round(r.width), h: Math.round(r.height) };
      }));
      const before = await rows();
      await page.fill('#promptInput', 'a room');
      await page.click('#generateButton');
      await page.waitForSelector('.generation-task-failed');
      await page.waitForFunction((n) => document.querySelectorAll('#historyList article[data-history-index]').length === n, before.length);
      assert.deepEqual(await rows(), before, `${size.join('x')}: image cards keep their size`);
      const overflow = await page.$eval('.generation-task-failed', (card) => {
        const c = card.getBoundingClientRect();
        const list = document.getElementById('historyList').getBoundingClientRect();
        const out = [...card.querySelectorAll('*')].filter((el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && (r.right > c.right + 0.5 || r.left < c.left - 0.5);
        }).map((el) => el.className);
        return { out, inside: c.right <= list.right + 0.5, cardScroll: card.scrollWidth - card.clientWidth };
      });
      assert.deepEqual(overflow.out, [], `${size.join('x')}: nothing sticks out of the failed card`);
      assert.ok(overflow.inside && overflow.cardScroll <= 1, `${size.join('x')}: the failed card fits the list`);
      await context.close();
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the collapsed panel is a clean narrow column: nothing in it is cut', async () => {
  for (const size of WINDOW_SIZES) {
    for (const language of ['zh-CN', 'en']) {
      const { context, page } = await openSignedIn(size, { language });
      await page.click('#historyCollapseButton');
      await page.waitForFunction(() => document.getElementById('appShell').classList.contains('history-collapsed'));
      const cut = await page.$eval('.history-panel', (panel) => {
        const p = panel.getBoundingClientRect();
        const shown = [...panel.querySelectorAll('*')].filter((el) => el.getClientRects().length && getComputedStyle(el).visibility !== 'hidden');
        return shown.filter((el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())).flatMap((el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          const t = range.getBoundingClientRect();
          const clipped = el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
          const outside = t.left < p.left - 0.5 || t.right > p.right + 0.5 || t.top < p.top - 0.5 || t.bottom > p.bottom + 0.5;
          return clipped || outside ? [el.textContent.trim()] : [];
        });
      });
      assert.deepEqual(cut, [], `${size.join('x')} ${language}`);
      await context.close();
    }
  }
});

test('the panel header stays in view while the page and the list scroll', async () => {
  const { dir, files } = historyFiles(24);
  try {
    for (const size of WINDOW_SIZES) {
      const { context, page } = await openSignedIn(size, { files });
      const header = () => page.$eval('.history-panel > .history-header', (el) => {
        const r = el.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom };
      });
      // Under the workspace (narrow windows) the panel is reached by scrolling the page first.
      await page.evaluate(() => document.querySelector('.history-panel').scrollIntoView());
      const start = await header();
      assert.ok(start.top >= 0 && start.bottom <= size[1], `${size.join('x')}: header in view with the panel`);
      const scrolled = await page.evaluate(() => {
        window.scrollTo(0, document.documentElement.scrollHeight);
        const panel = document.querySelector('.history-panel');
        panel.scrollTop = panel.scrollHeight;
        return { page: window.scrollY, panel: panel.scrollTop };
      });
      assert.ok(scrolled.page > 0 || scrolled.panel > 0, `${size.join('x')}: something scrolled`);
      const after = await header();
      assert.ok(after.top >= 0 && after.bottom <= size[1], `${size.join('x')}: header in view after scrolling (${after.top})`);
      assert.ok(await page.isVisible('#historyRefreshButton'), `${size.join('x')}: the tools too`);
      await context.close();
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The lowest contrast ratio of shown text in `selector`, against the backgrounds under it
// (translucent layers composed; for a gradient its worst colour).
function lowestContrast(page, selector) {
  return page.$eval(selector, (rootEl) => {
    const parse = (text) => (text.match(/rgba?\([^)]*\)/g) ?? []).map((c) => {
      const [r, g, b, a = 1] = c.replace(/rgba?\(|\)/g, '').split(/[,\s/]+/).filter(Boolean).map(Number);
      return [r, g, b, a];
    });
    const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3]));
    const luminance = (rgb) => {
      const [r, g, b] = rgb.map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    // Candidate backgrounds from the element up to the page: each layer over what is under it.
    const backgrounds = (el) => {
      const layers = [];
      for (let node = el; node; node = node.parentElement) {
        const cs = getComputedStyle(node);
        const colours = [...parse(cs.backgroundImage), ...parse(cs.backgroundColor)].filter((c) => c[3] > 0);
        if (colours.length) layers.push(colours);
      }
      let under = [[255, 255, 255]];
      for (const layer of layers.reverse()) under = layer.flatMap((c) => under.map((u) => over(c, u)));
      return under;
    };
    let worst = { ratio: Infinity, text: '' };
    for (const el of rootEl.querySelectorAll('*')) {
      if (!el.getClientRects().length || el.closest(':disabled, [aria-disabled="true"]')) continue;
      const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
      if (!text) continue;
      const cs = getComputedStyle(el);
      if (cs.visibility === 'hidden' || Number(cs.opacity) === 0) continue;
      const [colour] = parse(cs.color);
      for (const bg of backgrounds(el)) {
        const r = ratio(over(colour, bg), bg);
        if (r < worst.ratio) worst = { ratio: r, text: text.slice(0, 40), colour: cs.color };
      }
    }
    return worst;
  });
}

test('dialog texts are readable: contrast at least 4.5:1 in every dialog, in both languages', async () => {
  const dialogs = [
    ['model settings', null, (page) => page.click('#modelSettingsButton'), '#modelSettingsOverlay .modal-dialog'],
    ['prompt library', '自由生成', (page) => page.selectOption('#customPromptSelect', '__settings'), 'dialog.custom-prompt-dialog[open]'],
    ['style manager', '室内鸟瞰图', (page) => page.selectOption('#topViewStyleSelect', '__settings'), 'dialog.style-manager-dialog[open]'],
    ['smart prompt', '室内鸟瞰图', (page) => page.click('#openSmartPromptButton'), '.smart-prompt-backdrop .smart-prompt-dialog'],
  ];
  for (const language of ['zh-CN', 'en']) {
    const { context, page } = await openSignedIn(WINDOW_SIZES[1], { language });
    for (const [name, mode, openDialog, selector] of dialogs) {
      if (mode) await page.click(`.mode-item[data-mode="${mode}"]`);
      await openDialog(page);
      await page.waitForSelector(selector, { state: 'visible' });
      const worst = await lowestContrast(page, selector);
      assert.ok(worst.ratio >= 4.5, `${language} ${name}: "${worst.text}" ${worst.colour} at ${worst.ratio.toFixed(2)}:1`);
      await page.keyboard.press('Escape');
      await page.waitForSelector(selector, { state: 'hidden' });
    }
    await context.close();
  }
});

test('the registration form past its invitation code: fields apart and the whole form in the window, at both sizes and in both languages', async () => {
  const seen = [];
  for (const [width, height] of WINDOW_SIZES) {
    for (const language of ['zh-CN', 'en']) {
      const { context, page } = await open(width, { height, language, workspace: false });
      await page.evaluate(async () => {
        const { showRegister, showRegisterFields } = await import('/js/ui.js');
        showRegister();
        showRegisterFields();
      });
      seen.push(await page.evaluate(([w, h, lang]) => {
        const form = document.getElementById('registerForm');
        const rows = [...form.querySelectorAll('label.field')].map((field) => ({
          label: field.querySelector('span').getBoundingClientRect(), input: field.querySelector('input').getBoundingClientRect(),
        }));
        // The smallest space between a field's input and the next field's label.
        const gaps = rows.slice(1).map((row, i) => Math.round(row.label.top - rows[i].input.bottom));
        const card = form.getBoundingClientRect();
        const message = document.getElementById('registerMessage').getBoundingClientRect();
        return {
          size: `${w}x${h} ${lang}`,
          closest: Math.min(...gaps),
          scrolls: document.scrollingElement.scrollHeight > innerHeight,
          messageInCard: message.bottom <= card.bottom,
        };
      }, [width, height, language]));
      await context.close();
    }
  }
  assert.deepEqual(seen.filter((s) => s.closest < 10 || s.scrolls || !s.messageInCard), []);
});

test('the sign-in screen paints no wide blurred shadow: the cards draw theirs from images', async () => {
  for (const language of ['zh-CN', 'en']) {
    const { context, page } = await open(1680, { language, workspace: false });
    const found = await page.evaluate(() => {
      const shown = [...document.querySelectorAll('#loginShell, #loginShell *')].filter((el) => el.getClientRects().length > 0);
      // Each shadow of a computed list: colour, then x, y, blur and spread lengths.
      const blurs = (value) =>
        value === 'none' ? [] : value.split(/,(?![^(]*\))/).map((s) => Number((s.match(/-?[\d.]+px/g) || [])[2]?.slice(0, -2) || 0));
      const widest = Math.max(0, ...shown.flatMap((el) => blurs(getComputedStyle(el).boxShadow)));
      const images = ['.notice-column', '#loginForm', '.notice-card'].map((s) => getComputedStyle(document.querySelector(s)).borderImageSource);
      return { widest, images };
    });
    // A live blur of the cards' size was most of the first frame's paint; the fields' own stays small.
    assert.ok(found.widest <= 40, `${language}: widest live blur ${found.widest} px`);
    for (const image of found.images) assert.match(image, /decoration\/panel-(strong-28|18)\.png/);
    await context.close();
  }
});
