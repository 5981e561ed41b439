import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, watchPageErrors } from './lib/index.mjs';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage({ width = 1280, height = 800 } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  const errors = watchPageErrors(page);
  await page.goto(`${server.origin}/tests/pages/catalogue.html`);
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.waitForFunction(() => window.catalogue);
  return { page, errors };
}

describe('model picker', () => {
  test('lists display names, shows descriptions and routes the picked model', async () => {
    const { page, errors } = await openPage();
    assert.equal(await page.textContent('.model-picker-button'), 'Zephra');
    assert.equal(await page.isHidden('#model'), true);
    await page.click('.model-picker-button');
    const names = await page.$$eval('.model-picker-option', (items) => items.map((item) => item.textContent));
    assert.deepEqual(names, ['Zephra', 'ZephraPRO', 'ZephraG2.5PRO', 'ZephraG2', 'ZephraV3PRO', 'ZephraV2.1', 'seedream-5.0-pro', 'ZephraQW3']);

    await page.hover('.model-picker-option[data-value="gpt-image-2"]');
    const tip = await page.evaluate(() => {
      const tooltip = document.querySelector('.model-picker-tooltip');
      const menu = document.querySelector('.model-picker-menu').getBoundingClientRect();
      return { hidden: tooltip.hidden, text: tooltip.textContent, side: tooltip.dataset.side, left: tooltip.getBoundingClientRect().left, menuRight: menu.right };
    });
    assert.equal(tip.hidden, false);
    assert.match(tip.text, /^结构遵循与局部修改较稳定/);
    assert.equal(tip.side, 'right');
    assert.equal(Math.round(tip.left - tip.menuRight), 10);

    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('.model-picker-menu'), true);
    assert.equal(await page.isHidden('.model-picker-tooltip'), true);

    await page.click('.model-picker-button');
    await page.click('.model-picker-option[data-value="gpt-image-2"]');
    const state = await page.evaluate(() => ({
      model: document.getElementById('model').value,
      button: document.querySelector('.model-picker-button').textContent,
      ratios: [...document.getElementById('ratio').options].map((o) => o.value),
      ratio: document.getElementById('ratio').value,
      resolution: document.getElementById('resolution').value,
      reasoning: document.getElementById('reasoning').value,
      maxLength: document.getElementById('prompt').getAttribute('maxlength'),
      event: window.catalogue.events.at(-1),
    }));
    assert.equal(state.model, 'gpt-image-2');
    assert.equal(state.button, 'ZephraG2');
    assert.equal(state.ratios.length, 11);
    assert.equal(state.ratio, '16:9');
    assert.equal(state.resolution, '2k');
    assert.equal(state.reasoning, 'medium');
    assert.equal(state.maxLength, null);
    assert.deepEqual(state.event.route, { provider: 'openai', endpointType: 'image', needsReasoning: true });
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  test('the special channel offers only its five models and keeps the mapped choice', async () => {
    const { page } = await openPage();
    await page.click('.model-picker-button');
    await page.click('.model-picker-option[data-value="gpt-image-2"]');
    await page.click('.model-picker-button');
    await page.check('input[value="special"]');
    assert.equal(await page.isHidden('.model-picker-menu'), true);
    const state = await page.evaluate(() => ({
      options: [...document.getElementById('model').options].map((o) => o.value),
      model: document.getElementById('model').value,
      last: window.catalogue.events.at(-1),
    }));
    assert.deepEqual(state.options, ['grok-imagine-image-A', 'gpt-image-2-A', 'gemini-3-pro-image-preview-A', 'gpt-image-2.5-sunburst-A', 'nano-banana-2.1-A']);
    assert.equal(state.model, 'gpt-image-2-A');
    assert.deepEqual(state.last, { type: 'channel', channel: 'special' });
    await page.context().close();
  });

  test('the tooltip goes above the menu when the right side has no room, and a click outside closes', async () => {
    const { page } = await openPage({ width: 420, height: 700 });
    await page.click('.model-picker-button');
    await page.hover('.model-picker-option[data-value="grok-imagine-image"]');
    const tip = await page.evaluate(() => {
      const box = document.querySelector('.model-picker-tooltip').getBoundingClientRect();
      return { side: document.querySelector('.model-picker-tooltip').dataset.side, left: box.left, right: box.right };
    });
    assert.equal(tip.side, 'above');
    assert.ok(tip.left >= 10 && tip.right <= 410, JSON.stringify(tip));
    await page.mouse.click(400, 680);
    assert.equal(await page.isHidden('.model-picker-menu'), true);
    await page.context().close();
  });

  test('the settings view shows the built-in lists as read-only chips', async () => {
    const { page } = await openPage();
    const sections = await page.$$eval('.model-settings-section', (nodes) => nodes.map((node) => ({
      kind: node.dataset.kind, chips: [...node.querySelectorAll('.model-chip')].map((chip) => chip.textContent),
    })));
    assert.deepEqual(sections.map((s) => [s.kind, s.chips.length]), [['image', 8], ['text', 1], ['analysis', 2], ['video', 4]]);
    assert.deepEqual(sections[3].chips, ['Orvid-seedance-2.0', 'Orvid-seedance-2.0-mini', 'Orvid-seedance-2.5', 'Orvid-seedance-2.0-fast']);
    assert.equal(await page.$$eval('#settings input, #settings select, #settings textarea, #settings button', (n) => n.length), 0);
    await page.context().close();
  });
});

describe('prompt library dialog', () => {
  test('stores every change at once and applies a prompt', async () => {
    const { page, errors } = await openPage();
    await page.fill('#prompt', '当前的提示词');
    await page.selectOption('#promptSelect', '__settings');
    assert.equal(await page.inputValue('#promptSelect'), '');
    assert.equal(await page.evaluate(() => document.querySelector('.custom-prompt-dialog').open), true);
    assert.equal(await page.inputValue('.custom-prompt-content'), '当前的提示词');
    assert.equal(await page.textContent('.custom-prompt-empty'), '暂无自定义提示词。');

    await page.fill('.custom-prompt-content', '');
    await page.click('.custom-prompt-save');
    assert.equal(await page.textContent('.custom-prompt-message'), '请填写提示词内容。');

    const long = '大落地窗与浅木地板'.repeat(3) + '开放厨';
    assert.equal([...long].length, 30);
    await page.fill('.custom-prompt-content', long);
    await page.click('.custom-prompt-save');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.custom.prompts')));
    assert.equal(stored.length, 1);
    assert.equal(stored[0].name, `${[...long].slice(0, 24).join('')}...`);
    await page.fill('.custom-prompt-name', '第二条');
    await page.fill('.custom-prompt-content', '第二条内容');
    await page.click('.custom-prompt-save');
    assert.deepEqual(await page.$$eval('.custom-prompt-item', (items) => items.map((item) => [
      item.querySelector('.custom-prompt-up').disabled, item.querySelector('.custom-prompt-down').disabled])), [[true, false], [false, true]]);

    await page.click('.custom-prompt-item:nth-child(2) .custom-prompt-up');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.custom.prompts')).map((p) => p.name)),
      ['第二条', stored[0].name]);

    await page.evaluate(() => { window.__confirmAnswer = false; });
    await page.click('.custom-prompt-item:nth-child(1) .custom-prompt-delete');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.custom.prompts')).length), 2);
    assert.equal(await page.evaluate(() => window.catalogue.events.at(-1).message), '确定删除提示词「第二条」吗？');
    await page.click('.custom-prompt-close');

    const options = await page.$$eval('#promptSelect option', (nodes) => nodes.map((node) => [node.value, node.textContent]));
    assert.deepEqual(options.slice(0, 2), [['__settings', '设置'], ['', '选择提示词']]);
    assert.equal(options[2][1], '第二条');
    await page.selectOption('#promptSelect', options[2][0]);
    assert.equal(await page.inputValue('#prompt'), '第二条内容');
    assert.deepEqual(await page.evaluate(() => window.catalogue.events.at(-1)), { type: 'applied', origin: 'manual' });

    // A reload reads the same library back.
    await page.reload();
    await page.waitForFunction(() => window.catalogue);
    assert.equal(await page.$$eval('#promptSelect option', (nodes) => nodes.length), 4);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});

describe('style manager', () => {
  test('adds, edits and deletes styles and rebuilds the selector', async () => {
    const { page, errors } = await openPage();
    const values = () => page.$$eval('#style option', (nodes) => nodes.map((node) => node.value));
    assert.equal((await values()).length, 14);
    assert.equal(await page.inputValue('#style'), 'preset:modern-minimal');
    assert.equal(await page.inputValue('#time'), 'noon');
    assert.deepEqual(await page.$$eval('#analysisModel option', (nodes) => nodes.map((n) => n.value)), ['智能文字']);

    await page.selectOption('#style', 'preset:cream');
    await page.selectOption('#style', '__settings');
    assert.equal(await page.inputValue('#style'), 'preset:modern-minimal');
    assert.equal(await page.evaluate(() => document.querySelector('.style-manager-dialog').open), true);
    assert.equal(await page.textContent('.style-empty'), '暂未添加自定义装修风格。');

    await page.fill('.style-name', '海边度假');
    await page.click('.style-save');
    assert.equal(await page.textContent('.style-message'), '请填写风格名称和专业风格提示词。');
    await page.fill('.style-prompt', '白色与浅蓝色，藤编家具');
    await page.click('.style-save');
    const [saved] = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.interior.styles')));
    assert.equal(saved.name, '海边度假');
    assert.ok((await values()).includes(`custom:${saved.id}`));
    assert.equal(await page.textContent(`#style option[value="custom:${saved.id}"]`), '我的风格 · 海边度假');

    await page.click('.style-item .style-edit');
    assert.equal(await page.inputValue('.style-name'), '海边度假');
    await page.fill('.style-name', '海岸');
    await page.click('.style-save');
    const edited = await page.evaluate(() => JSON.parse(localStorage.getItem('corvane.client.interior.styles')));
    assert.deepEqual(edited.map((s) => [s.id, s.name]), [[saved.id, '海岸']]);

    await page.click('.style-manager-dialog .style-close');
    await page.selectOption('#style', `custom:${saved.id}`);
    await page.selectOption('#style', '__settings');
    await page.click('.style-item .style-delete');
    assert.equal(await page.evaluate(() => localStorage.getItem('corvane.client.interior.styles')), '[]');
    assert.equal(await page.inputValue('#style'), 'preset:modern-minimal');
    assert.deepEqual(await page.evaluate(() => window.catalogue.events.filter((e) => e.type === 'styles').map((e) => e.count)), [1, 1, 0]);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
