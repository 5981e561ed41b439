// Tools put down: every drawing tool armed by a real click stops acting and drops its card when
// another side panel opens, on Esc (a run in progress ends first) and when the host hides the
// editor; drags and clicks in the view afterwards make nothing. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab, pagePoint } from './editor-page.mjs';

const rig = useBrowserRig();

// Arming as a user does: the palette (its MEP row), the site tab's sculpting, the items tab's cabinet tile.
const palette = (tool) => async (frame) => {
  await openTab(frame, 'build');
  await frame.click(`.build-palette [data-tool="${tool}"]`);
};
const TOOLS = [
  ...['wall', 'fence', 'slab', 'ceiling', 'roof', 'stair', 'elevator', 'door', 'window', 'column', 'shelf'].map((tool) => ({ tool, arm: palette(tool) })),
  {
    tool: 'duct-segment', arm: async (frame) => {
      await openTab(frame, 'build');
      await frame.click('.build-palette [data-tool="mep"]');
      await frame.click('[data-mep-row] [data-tool="duct-segment"]');
    },
  },
  {
    tool: 'terrain', mode: 'terrain-sculpt', arm: async (frame) => {
      await openTab(frame, 'site');
      await frame.click('[data-action="sculpt-terrain"]');
    },
  },
  {
    tool: 'cabinet', other: 'settings', arm: async (frame) => {
      await openTab(frame, 'items');
      await frame.click('[data-item="cabinet"] .items-pick');
    },
  },
];

const state = (frame) => frame.evaluate(() => ({
  ...window.__editorProbe.tool(),
  cards: [...document.querySelectorAll('[data-build-hint], .side-panel.wall-tool, .side-panel.terrain, [data-mep-panel]')].map((e) => e.dataset.buildHint ?? e.className),
  nodes: Object.keys(window.__editorProbe.nodes()).length,
  terrain: JSON.stringify(Object.values(window.__editorProbe.nodes()).find((n) => n.type === 'site')?.terrain ?? null),
}));

async function armed(frame, c) {
  await c.arm(frame);
  await frame.waitForFunction((want) => {
    const t = window.__editorProbe.tool();
    return want.mode ? t.mode === want.mode : t.mode === 'build' && t.tool === want.tool;
  }, { tool: c.tool, mode: c.mode ?? null });
}

// A drag across the room, clicks at its corners, on a wall and a double click: what a user
// does in the view meaning to look around, or to work on the panel's thing.
async function workInView(page, frameId, frame) {
  // The drag turns the camera: every point is taken from where the view starts.
  await frame.evaluate(() => window.__editorProbe.setCamera([3, 14, 5], [3, 0, 0.5]));
  const box = await (await page.$(`#${frameId}`)).boundingBox();
  // Each point is on the view itself, clear of the open panel and the toolbars.
  const at = async ([x, z, y = 0]) => {
    const p = await pagePoint(page, frameId, frame, [x, y, z]);
    const on = await frame.evaluate(([px, py]) => document.elementFromPoint(px, py)?.tagName, [p.x - box.x, p.y - box.y]);
    assert.equal(on, 'CANVAS', `(${x}, ${y}, ${z}) is on the view`);
    return p;
  };
  const from = await at([-3, -2]);
  const to = await at([0, 1.5]);
  const double = await at([-2, -1]);
  const points = [];
  for (const q of [[-3, -2], [-1, -2], [-1, 0], [-3, 0], [-3, -2], [-1, -2.85, 1.2]]) points.push(await at(q));
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let k = 1; k <= 6; k += 1) await page.mouse.move(from.x + ((to.x - from.x) * k) / 6, from.y + ((to.y - from.y) * k) / 6);
  await page.mouse.up();
  for (const p of points) await page.mouse.click(p.x, p.y);
  await page.mouse.dblclick(double.x, double.y);
  // What the view makes of the input lands within a frame or two.
  await frame.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

describe('drawing tools put down', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('another panel puts each armed tool down: no card, and the view\'s drags and clicks make nothing', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, {});
    // The same input with a tool still armed does draw: it reaches the view.
    await armed(frame, TOOLS.find((t) => t.tool === 'column'));
    await frame.click('[data-action="toggle-sidebar"]');
    const control = (await state(frame)).nodes;
    await workInView(page, frameId, frame);
    assert.ok((await state(frame)).nodes > control, 'an armed column tool places columns from these clicks');
    await frame.evaluate(() => { window.__editorProbe.setMode('select'); window.__editorProbe.select([]); });
    for (const c of TOOLS) {
      await armed(frame, c);
      const before = await state(frame);
      const other = c.other ?? 'items';
      await frame.click(`[data-tab="${other}"]`);
      await frame.waitForFunction((t) => document.querySelector(`[data-tab="${t}"]`)?.getAttribute('aria-selected') === 'true', other);
      const after = await state(frame);
      assert.equal(after.mode, 'select', `${c.tool}: back to selecting (${JSON.stringify(after)})`);
      assert.equal(after.tool, null, `${c.tool}: no tool`);
      assert.deepEqual(after.cards, [], `${c.tool}: its card is gone`);
      await workInView(page, frameId, frame);
      const worked = await state(frame);
      assert.equal(worked.nodes, before.nodes, `${c.tool}: nothing new in the scene`);
      assert.equal(worked.terrain, before.terrain, `${c.tool}: the ground unchanged`);
      assert.equal(worked.mode, "select", `${c.tool}: still selecting ${JSON.stringify(worked)}`);
      // Whatever the clicks selected is let go before the next tool.
      await frame.evaluate(() => window.__editorProbe.select([]));
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Esc ends a run in progress first, then puts the tool down; the host hiding the editor puts it down too', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, {});
    await frame.evaluate(() => window.__editorProbe.setCamera([3, 14, 5], [3, 0, 0.5]));
    const click = async (x, z) => {
      const p = await pagePoint(page, frameId, frame, [x, 0, z]);
      await page.mouse.click(p.x, p.y);
    };
    // A tool with nothing in progress goes at the first Esc, with its card.
    for (const c of TOOLS.filter((t) => ['window', 'door', 'roof', 'column', 'terrain', 'cabinet'].includes(t.tool))) {
      await armed(frame, c);
      await frame.click('[data-action="toggle-sidebar"]');
      await frame.locator('canvas').press('Escape');
      const after = await state(frame);
      assert.deepEqual([after.mode, after.tool, after.cards], ['select', null, []], `${c.tool} after Esc: ${JSON.stringify(after)}`);
    }

    // A slab with two corners clicked: the first Esc drops them and keeps the tool, the second puts it down.
    await armed(frame, TOOLS.find((t) => t.tool === 'slab'));
    await frame.click('[data-action="toggle-sidebar"]');
    await click(-3, -2);
    await click(-1, -2);
    await frame.locator('canvas').press('Escape');
    let now = await state(frame);
    assert.deepEqual([now.mode, now.tool, now.cards], ['build', 'slab', ['slab']]);
    await frame.locator('canvas').press('Escape');
    now = await state(frame);
    assert.deepEqual([now.mode, now.tool, now.cards], ['select', null, []]);

    // A wall run likewise.
    await armed(frame, TOOLS[0]);
    await frame.click('[data-action="toggle-sidebar"]');
    await click(-3, 0);
    await frame.waitForFunction(() => window.__editorProbe.wallDrafting());
    await frame.locator('canvas').press('Escape');
    assert.equal(await frame.evaluate(() => window.__editorProbe.wallDrafting()), false);
    assert.equal((await state(frame)).tool, 'wall');
    await frame.locator('canvas').press('Escape');
    assert.equal((await state(frame)).mode, 'select');

    // Esc typed in a field stays the field's.
    await armed(frame, TOOLS.find((t) => t.tool === 'cabinet'));
    await frame.locator('.items-search').press('Escape');
    assert.equal((await state(frame)).tool, 'cabinet');

    // The host leaves the editor's mode: the tool goes, and back in the view clicks make nothing.
    await armed(frame, TOOLS.find((t) => t.tool === 'column'));
    await frame.click('[data-action="toggle-sidebar"]');
    const count = (await state(frame)).nodes;
    const send = (visible) => page.evaluate(([id, v]) => {
      const f = document.getElementById(id);
      f.contentWindow.postMessage({ type: 'host:tarvik2-visibility', payload: { visible: v } }, new URL(f.src, location.href).origin);
    }, [frameId, visible]);
    await send(false);
    await frame.waitForFunction(() => window.__editorProbe.tool().mode === 'select');
    await send(true);
    await click(-2, -1);
    await frame.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal((await state(frame)).nodes, count);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
