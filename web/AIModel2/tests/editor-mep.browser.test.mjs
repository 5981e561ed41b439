// The MEP tools in the built page: "MEP" opens their row, a duct is drawn by clicks and ended by a
// double click, a register is placed, a fitting goes on the duct's joint (and is refused off it),
// each in one undo step; the storey draws them; the row and hints read in English in English mode.
// Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab, pagePoint, visibleTexts } from './editor-page.mjs';

const rig = useBrowserRig();
const LEVEL = 'level_0000000000000001';
const MEP_LABELS = ['Duct', 'Register', 'HVAC Unit', 'Lineset', 'Liquid Line', 'DWV Pipe'];
const MEP_LABELS_ZH = ['风管', '风口', '空调机组', '冷媒管', '液管', '排水管'];
const ofType = (frame, type) => frame.evaluate((t) => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === t), type);
const steps = (frame) => frame.evaluate(() => window.__editorProbe.undoSteps());
const rowTexts = (frame) => frame.locator('[data-mep-row] .mep-tools button').evaluateAll((list) => list.map((b) => b.textContent));

async function prepared(options) {
  const opened = await openEditor(rig, options);
  await opened.frame.evaluate(() => window.__editorProbe.setCamera([0, 20, 7], [0, 0, -0.5]));
  return opened;
}

// Opens the MEP row (if folded) and chooses one of its tools, then folds the tab for the view's clicks.
async function chooseMep(frame, tool) {
  await openTab(frame, 'build');
  if (!(await frame.locator('[data-mep-row]').count())) await frame.click('.build-palette [data-tool="mep"]');
  // Fittings and traps are offered while their run's tool is chosen.
  const run = { 'duct-fitting': 'duct-segment', 'pipe-fitting': 'pipe-segment', 'pipe-trap': 'pipe-segment' }[tool];
  if (run && !(await frame.locator(`[data-mep-row] [data-tool="${tool}"]`).count())) await frame.click(`[data-mep-row] [data-tool="${run}"]`);
  await frame.click(`[data-mep-row] [data-tool="${tool}"]`);
  await frame.waitForFunction((t) => document.querySelector(`[data-build-hint="${t}"]`), tool);
  await frame.click('[data-tab="build"]');
}

describe('building editor MEP tools', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('MEP opens its tools; a duct, a register and a fitting are made by clicks, each one undo step', async () => {
    const { context, page, frame, frameId, errors } = await prepared({});
    const at = (p) => pagePoint(page, frameId, frame, p);
    const click = async (p) => {
      const q = await at(p);
      await page.mouse.click(q.x, q.y);
    };

    await openTab(frame, 'build');
    assert.equal(await frame.locator('[data-mep-row]').count(), 0, 'folded at first');
    await frame.click('.build-palette [data-tool="mep"]');
    assert.deepEqual(await rowTexts(frame), MEP_LABELS_ZH);
    assert.equal(await frame.locator('.build-palette [data-tool="mep"]').getAttribute('aria-expanded'), 'true');
    // The extras follow the service chosen.
    const extras = async () => frame.locator('[data-mep-row] .mep-extras button').evaluateAll((list) => list.map((b) => b.textContent));
    for (const [tool, shown] of [['duct-segment', ['添加管件']], ['pipe-segment', ['添加管件', '添加存水弯']], ['liquid-line', ['开启', '关闭']], ['lineset', []]]) {
      await frame.click(`[data-mep-row] [data-tool="${tool}"]`);
      assert.deepEqual(await extras(), shown, tool);
      assert.equal(await frame.locator(`[data-mep-row] [data-tool="${tool}"]`).getAttribute('aria-pressed'), 'true', tool);
    }

    // A duct: three clicks, the last a double click that ends it.
    await chooseMep(frame, 'duct-segment');
    let before = await steps(frame);
    await click([-3, 0, -2]);
    await click([1, 0, -2]);
    const end = await at([1, 0, 1]);
    await page.mouse.dblclick(end.x, end.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'duct-segment'));
    const [duct] = await ofType(frame, 'duct-segment');
    assert.deepEqual([duct.parentId, duct.path, duct.elevation], [LEVEL, [[-3, -2], [1, -2], [1, 1]], 2.4]);
    assert.equal(await steps(frame), before + 1, 'the duct is one undo step');
    await frame.waitForFunction((n) => window.__editorProbe.placed(n)?.maxY > 2.4, `parts:${LEVEL}`);

    // Enter ends a run too; a run of one point is refused with a message.
    await click([2, 0, 2]);
    await frame.locator('canvas').press('Enter');
    await frame.waitForFunction(() => document.querySelector('.build-message')?.textContent === '至少需要 2 个点');
    await frame.locator('canvas').press('Escape');
    assert.equal((await ofType(frame, 'duct-segment')).length, 1);

    // A register under the ceiling.
    await chooseMep(frame, 'duct-terminal');
    before = await steps(frame);
    await click([2.1, 0, 1.9]);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'duct-terminal'));
    const [register] = await ofType(frame, 'duct-terminal');
    assert.deepEqual([register.parentId, register.position], [LEVEL, [2, 2.5, 2]]);
    assert.equal(await steps(frame), before + 1);

    // A fitting on the duct's joint, aimed at the duct where it is drawn; off the duct it is refused.
    await chooseMep(frame, 'duct-fitting');
    before = await steps(frame);
    await click([2.5, 0, -1]);
    await frame.waitForFunction(() => document.querySelector('.build-message')?.textContent === '请点击风管的接头或端点');
    assert.deepEqual(await ofType(frame, 'duct-fitting'), []);
    await click([1.05, 2.4, -1.95]);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'duct-fitting'));
    const [fitting] = await ofType(frame, 'duct-fitting');
    assert.deepEqual([fitting.parentId, fitting.pointIndex, fitting.kind, fitting.position], [duct.id, 1, 'elbow', [1, 2.4, -2]]);
    assert.equal(await steps(frame), before + 1);

    // Undo takes each away in turn, one step at a time.
    for (const type of ['duct-fitting', 'duct-terminal', 'duct-segment']) {
      await frame.evaluate(() => window.__editorProbe.undo());
      assert.deepEqual(await ofType(frame, type), [], `${type} undone`);
    }
    await frame.waitForFunction((n) => window.__editorProbe.object(n) === null, `parts:${LEVEL}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a rectangular duct; a liquid line follows the lineset clicked, and with Follow lineset off is drawn freely', async () => {
    const { context, page, frame, frameId, errors } = await prepared({});
    const click = async (p) => {
      const q = await pagePoint(page, frameId, frame, p);
      await page.mouse.click(q.x, q.y);
    };
    // The duct's section is chosen in its hint panel.
    await chooseMep(frame, 'duct-segment');
    await frame.click('[data-duct-shape] [data-shape="rect"]');
    await click([-3, 0, 2]);
    const d = await pagePoint(page, frameId, frame, [0, 0, 2]);
    await page.mouse.dblclick(d.x, d.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'duct-segment'));
    const [duct] = await ofType(frame, 'duct-segment');
    assert.deepEqual([duct.shape, duct.width, duct.height, duct.path], ['rect', 0.3, 0.2, [[-3, 2], [0, 2]]]);

    await chooseMep(frame, 'lineset');
    await click([-3, 0, 1]);
    const q = await pagePoint(page, frameId, frame, [2, 0, 1]);
    await page.mouse.dblclick(q.x, q.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'lineset'));
    const [lineset] = await ofType(frame, 'lineset');

    await chooseMep(frame, 'liquid-line');
    await openTab(frame, 'build');
    assert.equal(await frame.locator('[data-follow="on"]').getAttribute('aria-pressed'), 'true', 'on by default');
    await frame.click('[data-tab="build"]');
    await click([0, 2.2, 1.05]);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'liquid-line'));
    const [line] = await ofType(frame, 'liquid-line');
    assert.equal(line.linesetId, lineset.id);
    assert.equal(line.path.length, 2);
    assert.ok(line.path.every(([, z]) => Math.abs(z - 1.06) < 1e-6), `beside the lineset: ${JSON.stringify(line.path)}`);

    await openTab(frame, 'build');
    await frame.click('[data-follow="off"]');
    await frame.click('[data-tab="build"]');
    await click([-3, 0, -1]);
    const e = await pagePoint(page, frameId, frame, [0, 0, -1]);
    await page.mouse.dblclick(e.x, e.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'liquid-line').length === 2);
    const free = (await ofType(frame, 'liquid-line')).find((n) => n.id !== line.id);
    assert.deepEqual([free.path, free.linesetId], [[[-3, -1], [0, -1]], undefined]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('English mode: the MEP row, its extras, hints and messages read in English', async () => {
    const { context, page, frame, frameId } = await prepared({ language: 'en' });
    const han = (texts) => texts.filter((t) => /[\u3400-\u9fff]/.test(t));
    await openTab(frame, 'build');
    await frame.click('.build-palette [data-tool="mep"]');
    await frame.waitForFunction((labels) => [...document.querySelectorAll('[data-mep-row] .mep-tools button')].map((b) => b.textContent).join() === labels.join(), MEP_LABELS);
    for (const tool of ['duct-segment', 'duct-fitting', 'pipe-segment', 'pipe-trap', 'liquid-line', 'duct-terminal', 'hvac-equipment']) {
      await frame.click(`[data-mep-row] [data-tool="${tool}"]`);
      await frame.waitForFunction((t) => document.querySelector(`[data-build-hint="${t}"]`), tool);
      await frame.waitForFunction(() => !/[\u3400-\u9fff]/.test(document.querySelector('[data-build-hint]').textContent));
      assert.deepEqual(han(await visibleTexts(frame)), [], tool);
    }
    await frame.click('[data-mep-row] [data-tool="pipe-segment"]');
    await frame.click('[data-mep-row] [data-tool="pipe-trap"]');
    await frame.click('[data-tab="build"]');
    const p = await pagePoint(page, frameId, frame, [0, 0, 0]);
    await page.mouse.click(p.x, p.y);
    await frame.waitForFunction(() => document.querySelector('.build-message')?.textContent === 'Click a joint or an end of a DWV pipe');
    await openTab(frame, 'build');
    await frame.click('[data-mep-row] [data-tool="liquid-line"]');
    assert.match(await frame.locator('[data-mep-row] .mep-follow').textContent(), /Follow lineset/);
    await context.close();
  });
});
