#!/usr/bin/env node
// Speed of the translation runtime in Debian's chromium: a full English pass over the main
// document (target under 50 ms) and the English pass over 300 freshly rendered history cards
// (target under 10 ms).
// Run: node web/bench/i18n-bench.mjs   (exit status 1 when a target is missed)
import { startServer, launchBrowser, BridgeStub } from '../tests/lib/index.mjs';

const RUNS = 15;
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await startServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1680, height: 980 } });
  await new BridgeStub().handle('client_config', { success: true, data: { config: {} } }).handle('set_window_title', null).install(context);
  const page = await context.newPage();
  await page.goto(server.url('/index.html'));
  await page.waitForFunction(() => document.getElementById('noticeTitle').textContent !== '正在获取公告');

  const pass = await page.evaluate(async (runs) => {
    const times = [];
    for (let i = 0; i < runs; i += 1) {
      cvI18n.setLanguage('zh-CN');
      await new Promise((r) => setTimeout(r, 0));
      const t0 = performance.now();
      cvI18n.setLanguage('en');
      // The observer sees the runtime's own changes; count absorbing them too.
      await new Promise((r) => queueMicrotask(r));
      times.push(performance.now() - t0);
    }
    return { times, nodes: document.querySelectorAll('*').length };
  }, RUNS);

  const cards = await page.evaluate(async (runs) => {
    const list = document.getElementById('historyList');
    const texts = ['生成图片', '默认项目', '精修', '对比', '删除', '已是最新版本', '生成成功：2 张图片已保存到「Project」。'];
    const render = (round) => {
      const html = [];
      for (let i = 0; i < 300; i += 1) {
        html.push(
          `<article class="history-item" title="${texts[i % texts.length]}"><img alt="生成图片" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">` +
            `<strong data-i18n-skip>客厅效果图-${round}-${i}.png</strong><span>${texts[(i + 1) % texts.length]}</span>` +
            `<button type="button">${texts[(i + 2) % texts.length]}</button></article>`,
        );
      }
      return html.join('');
    };
    const base = [];
    const passes = [];
    for (let i = 0; i < runs; i += 1) {
      // Without translation (Chinese): the cost of rendering alone.
      cvI18n.setLanguage('zh-CN');
      const t0 = performance.now();
      list.innerHTML = render(i);
      await new Promise((r) => queueMicrotask(r));
      base.push(performance.now() - t0);
      // The English pass over freshly rendered cards, timed by itself: the difference
      // of two renders drowns it in the rendering's own spread on a loaded machine.
      cvI18n.setLanguage('en');
      const fresh = document.createElement('div');
      fresh.innerHTML = render(i + 1000);
      const t1 = performance.now();
      cvI18n.apply(fresh);
      passes.push(performance.now() - t1);
      list.replaceChildren(...fresh.childNodes);
      await new Promise((r) => queueMicrotask(r));
    }
    const english = list.querySelector('.history-item span').textContent;
    list.innerHTML = '';
    return { base, passes, english };
  }, RUNS);

  const fullPass = median(pass.times);
  const added = median(cards.passes);
  console.log(`load average: ${(await import('node:os')).loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  console.log(`elements in the main document: ${pass.nodes}`);
  console.log(`full English pass: median ${fullPass.toFixed(2)} ms (target < 50 ms)`);
  console.log(`300 history cards: ${median(cards.base).toFixed(2)} ms rendering, ${added.toFixed(2)} ms English pass (target < 10 ms); sample "${cards.english}"`);
  process.exitCode = fullPass < 50 && added < 10 ? 0 : 1;
} finally {
  await browser.close();
  await server.close();
}
