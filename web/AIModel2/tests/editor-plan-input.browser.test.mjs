// Wall drawing in the floor plan and level dragging in the built editor: a room drawn by clicks in
// the 2D view snaps like the 3D view and closes itself; a level's handle drags it up. Needs
// `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, emptyScene, openEditor, openTab } from './editor-page.mjs';

const rig = useBrowserRig();

// Clicks (or hovers) the plan at a point in plan metres, wherever the sheet shows it now.
async function clickPlan(frame, [x, z], action = 'click') {
  const at = await frame.evaluate(([px, pz]) => {
    const svg = document.querySelector('.plan-view svg');
    const p = new DOMPoint(px, pz).matrixTransform(svg.getScreenCTM());
    const box = svg.getBoundingClientRect();
    return { x: p.x - box.left, y: p.y - box.top };
  }, [x, z]);
  await frame.locator('.plan-view svg')[action]({ position: at });
}

const walls = (frame) => frame.evaluate(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'wall')
  .map((w) => [w.start, w.end]));

describe('floor plan input', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a room drawn by clicks in the floor plan snaps to the grid and closes; a level is dragged', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: emptyScene() });
    // The wall tool first (choosing a tool shows its preferred view), then the plan.
    await openTab(frame, 'build');
    await frame.click('.build-palette [data-tool="wall"]');
    await frame.click('[data-tab="build"]');
    await frame.click('[data-action="view-mode"]');
    await frame.waitForFunction(() => document.querySelector('.plan-view'));
    await frame.waitForFunction(() => document.querySelector('[data-plan-input="wall"]'));
    // Off-grid clicks: the grid (0.5 m) puts the corners on a 4 × 3 m rectangle; the last click
    // comes within reach of the first corner and ends the run.
    const clicks = [[-2.1, -1.4], [2.05, -1.6], [1.9, 1.45], [-1.95, 1.6], [-2.2, -1.3]];
    for (const [i, p] of clicks.entries()) {
      await clickPlan(frame, p);
      if (i > 0) await frame.waitForFunction((n) => Object.values(window.__editorProbe.nodes()).filter((x) => x.type === 'wall').length === n, i);
    }
    assert.deepEqual(await walls(frame), [
      [[-2, -1.5], [2, -1.5]], [[2, -1.5], [2, 1.5]], [[2, 1.5], [-2, 1.5]], [[-2, 1.5], [-2, -1.5]],
    ]);
    assert.equal(await frame.getAttribute('[data-plan-input="wall"]', 'data-drafting'), 'false');
    // Room detection makes its floor, as for walls drawn in 3D.
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'slab'));
    // A move while drafting previews the snapped end.
    await clickPlan(frame, [3.1, 2.9]);
    await clickPlan(frame, [4.6, 2.8], 'hover');
    await frame.waitForFunction(() => document.querySelector('[data-plan-input="wall"] line'));
    await frame.locator('.plan-view svg').press('Escape');
    await frame.waitForFunction(() => document.querySelector('[data-plan-input="wall"]')?.dataset.drafting === 'false');
    assert.equal((await walls(frame)).length, 4);

    // The level's handle, dragged 50 px up, lifts it by a metre in the manual arrangement.
    const level = await frame.evaluate(() => Object.values(window.__editorProbe.nodes()).find((n) => n.type === 'level').id);
    // Each press is seen through before the next, as a user sees the view change: a press
    // while the switch is still being drawn is a repeat and does nothing.
    await frame.click('[data-action="view-mode"]');
    await frame.waitForFunction(() => document.querySelector('.editor').dataset.view === 'split' && !document.querySelector('[data-action="view-mode"][data-pressing]'));
    await frame.click('[data-action="view-mode"]');
    await frame.waitForFunction(() => document.querySelector('.editor').dataset.view === '3d');
    await frame.click('[data-action="arrange-levels"]');
    const handle = frame.locator(`.popover.levels [data-level="${level}"] [data-action="level-drag"]`);
    const box = await handle.boundingBox();
    const mouse = frame.page().mouse;
    await mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await mouse.down();
    await mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 50, { steps: 5 });
    await mouse.up();
    await frame.waitForFunction((id) => window.__editorProbe.levels()[id]?.y === 1, level);
    assert.equal(await frame.locator(`.popover.levels [data-level="${level}"] .level-height`).textContent(), '1000 mm');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
