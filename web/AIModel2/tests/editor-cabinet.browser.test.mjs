// The cabinet tool in the built page: the catalogue's cabinet starts it, two clicks along a wall
// give a run of modules flush on the wall's face, drawn on the storey and undone in one step;
// continuous drawing chains runs until Esc; the panel reads in English in English mode.
// Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab, pagePoint, visibleTexts } from './editor-page.mjs';

const rig = useBrowserRig();
const LEVEL = 'level_0000000000000001';
const near = (a, b, tolerance = 1e-3) => Math.abs(a - b) <= tolerance;
const probe = (frame, name, ...args) => frame.evaluate(([n, a]) => window.__editorProbe[n](...a), [name, args]);
const ofType = (frame, type) => frame.evaluate((t) => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === t), type);

// The editor over the 8 × 6 m room, seen from above, with the cabinet tool started from the items tab.
async function withCabinetTool(language) {
  const opened = await openEditor(rig, { language });
  const { frame, page, frameId } = opened;
  await probe(frame, 'setCamera', [0, 20, 7], [0, 0, -0.5]);
  await openTab(frame, 'items');
  await frame.click('[data-item="cabinet"]');
  await frame.waitForFunction(() => document.querySelector('[data-build-hint="cabinet"]'));
  const status = await frame.textContent('[data-status="builtin"]');
  // Folded away, so the view takes the clicks.
  await frame.click('[data-tab="items"]');
  const click = async ([x, z]) => {
    const p = await pagePoint(page, frameId, frame, [x, 0, z]);
    await page.mouse.click(p.x, p.y);
  };
  return { ...opened, status, click };
}

describe('building editor cabinet tool', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('two clicks along a wall: a run of modules on the wall\'s face, drawn, and one undo takes it all', async () => {
    const { context, frame, errors, status, click } = await withCabinetTool();
    assert.match(status, /柜体工具/);
    assert.equal(await probe(frame, 'itemGhost'), null, 'no item follows the pointer');
    const steps = await probe(frame, 'undoSteps');
    // Beside the first wall (along x at z = −3, 0.3 m thick), on the room side.
    await click([-2, -2.8]);
    await click([0, -2.8]);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'cabinet'));
    const [cabinet] = await ofType(frame, 'cabinet');
    const modules = await ofType(frame, 'cabinet-module');
    assert.equal(cabinet.parentId, LEVEL);
    assert.ok((await probe(frame, 'nodes'))[LEVEL].children.includes(cabinet.id));
    assert.deepEqual([cabinet.runTier, cabinet.length, cabinet.depth, cabinet.height], ['base', 2, 0.6, 0.87]);
    assert.ok(near(cabinet.position[0], -1) && near(cabinet.position[2], -2.85), `back on the room face: ${cabinet.position}`);
    assert.deepEqual(modules.map((m) => [m.parentId, Math.round(m.width * 100) / 100]), [[cabinet.id, 0.6], [cabinet.id, 0.6], [cabinet.id, 0.8]]);
    assert.equal(await probe(frame, 'undoSteps'), steps + 1, 'one undo step');
    // Drawn on the ground storey, from the floor to the worktop.
    await frame.waitForFunction((n) => window.__editorProbe.object(n)?.visible === true, `parts:${LEVEL}`);
    const drawn = await probe(frame, 'placed', `parts:${LEVEL}`);
    assert.ok(near(drawn.minY, 0) && near(drawn.maxY, 0.87) && drawn.shown, JSON.stringify(drawn));
    await probe(frame, 'undo');
    assert.deepEqual([await ofType(frame, 'cabinet'), await ofType(frame, 'cabinet-module')], [[], []]);
    await frame.waitForFunction((n) => window.__editorProbe.object(n) === null, `parts:${LEVEL}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('continuous wall cabinets chain from each run\'s end until Esc', async () => {
    const { context, frame, errors, click } = await withCabinetTool();
    await frame.click('[data-cabinet-tier="wall"]');
    await frame.click('[data-cabinet-continuation="continuous"]');
    assert.equal(await frame.locator('[data-cabinet-toggle]').count(), 0, 'ledge and waterfall are for base runs');
    for (const p of [[-3, 0], [-1.5, 0], [-1.5, 1.5]]) await click(p);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'cabinet').length === 2);
    const runs = await ofType(frame, 'cabinet');
    assert.deepEqual(runs.map((r) => [r.runTier, r.length, r.elevation]), [['wall', 1.5, 1.45], ['wall', 1.5, 1.45]]);
    assert.ok(near(runs[1].position[0], -1.5) && near(runs[1].position[2], 0.75), `the second run starts at the first's end: ${runs[1].position}`);
    await frame.waitForFunction((n) => window.__editorProbe.object(n)?.visible === true, `parts:${LEVEL}`);
    const drawn = await probe(frame, 'placed', `parts:${LEVEL}`);
    assert.ok(near(drawn.minY, 1.45) && near(drawn.maxY, 2.17), `hung on the wall: ${JSON.stringify(drawn)}`);
    // Esc ends the chain: the next click starts afresh.
    await frame.locator('canvas').press('Escape');
    await click([1, 1]);
    await click([2.5, 1]);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'cabinet').length === 3);
    const third = (await ofType(frame, 'cabinet')).find((r) => !runs.some((x) => x.id === r.id));
    assert.ok(near(third.position[0], 1.75) && near(third.position[2], 1) && near(third.length, 1.5), `a fresh run: ${third.position}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('English mode: the items status and the tool panel read in English', async () => {
    const { context, frame, errors, status } = await withCabinetTool('en');
    assert.match(status, /Cabinet tool/);
    await frame.waitForFunction(() => /Draw cabinets/.test(document.querySelector('[data-build-hint="cabinet"]')?.textContent ?? ''));
    const han = (await visibleTexts(frame)).filter((t) => /[\u3400-\u9fff]/.test(t));
    assert.deepEqual(han, []);
    const labels = await frame.locator('[data-build-hint="cabinet"] button').allTextContents();
    assert.deepEqual(labels, ['Base', 'Wall', 'Tall', 'Bar ledge', 'Waterfall', 'Single', 'Continuous']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
