// Roof items in the built page: the build tab's "Features" row shows with the roof tool, a roof
// item tool or a roof item selected, and only then; a skylight clicked onto a drawn roof is a
// child of the roof segment, drawn there, and one undo takes it away; a click beside the roof is
// refused with a message. Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { captureFrame, EDITOR_BUILT, openEditor, openTab, pagePoint } from './editor-page.mjs';
import { ROOF_ACCESSORY_TYPES } from '../src/geometry/roof-accessories.js';

const rig = useBrowserRig();
// The room's 3 m walls carry the roof; an 8 × 6 m gable's deck tops out 0.6 m up at its eaves.
const SKYLIGHT_AT = [-2, 3 + 0.6 + Math.tan((40 * Math.PI) / 180) * 2.3, 1];

const ofType = (frame, type) => frame.evaluate((t) => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === t), type);
const rowShown = (frame) => frame.evaluate(() => Boolean(document.querySelector('[data-panel="roof-features"]')));

describe('building editor roof items', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('the Features row follows the roof tool; a skylight goes on the roof segment clicked, drawn, and undone in one step', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, {});
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 20, 7], [0, 0, -0.5]));
    await openTab(frame, 'build');
    assert.equal(await rowShown(frame), false, 'not with the wall tool');
    await frame.click('.build-palette [data-tool="roof"]');
    await frame.waitForFunction(() => document.querySelectorAll('[data-panel="roof-features"] [data-feature]').length === 11);
    const types = await frame.locator('[data-feature]').evaluateAll((list) => list.map((b) => b.dataset.feature));
    assert.deepEqual(types, ROOF_ACCESSORY_TYPES);
    await frame.click('.build-palette [data-tool="slab"]');
    await frame.waitForFunction(() => !document.querySelector('[data-panel="roof-features"]'));

    // Draw the roof over the room, by the roof tool's drag.
    await frame.click('.build-palette [data-tool="roof"]');
    await frame.click('[data-tab="build"]');
    const a = await pagePoint(page, frameId, frame, [-4, 0, -3]);
    const b = await pagePoint(page, frameId, frame, [4, 0, 3]);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2);
    await page.mouse.move(b.x, b.y);
    await page.mouse.up();
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'roof-segment'));
    const [segment] = await ofType(frame, 'roof-segment');

    // Look straight down on where the skylight goes: the roof shows there before.
    await frame.evaluate((p) => window.__editorProbe.setCamera([p[0], p[1] + 6, p[2] + 0.01], p), SKYLIGHT_AT);
    const roofPixel = (await captureFrame(frame, { requestId: 'roof', standardSize: { w: 160, h: 120 } })).centre;
    await openTab(frame, 'build');
    await frame.click('[data-feature="skylight"]');
    assert.equal(await frame.locator('[data-feature="skylight"]').getAttribute('aria-pressed'), 'true');
    assert.equal(await rowShown(frame), true, 'still shown while placing');
    await frame.click('[data-tab="build"]');
    await frame.waitForFunction(() => document.querySelector('[data-build-hint="skylight"]'));
    const steps = await frame.evaluate(() => window.__editorProbe.undoSteps());
    const p = await pagePoint(page, frameId, frame, SKYLIGHT_AT);
    await page.mouse.move(p.x + 2, p.y + 2);
    await page.mouse.move(p.x, p.y);
    await frame.waitForFunction(() => window.__editorProbe.object('roof-feature-draft')?.visible === true);
    await page.mouse.click(p.x, p.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'skylight'));
    const [skylight] = await ofType(frame, 'skylight');
    assert.equal(skylight.parentId, segment.id);
    assert.ok(Math.abs(skylight.position[0] + 2) < 0.1 && Math.abs(skylight.position[2] - 1) < 0.1, `in the segment's frame: ${skylight.position}`);
    assert.deepEqual((await frame.evaluate((id) => window.__editorProbe.nodes()[id], segment.id)).children, [skylight.id]);
    assert.equal(await frame.evaluate(() => window.__editorProbe.undoSteps()), steps + 1, 'one undo step');

    // Drawn: its glass, not the roof, is under the view's middle (the draft is not captured).
    const glassPixel = (await captureFrame(frame, { requestId: 'skylight', standardSize: { w: 160, h: 120 } })).centre;
    assert.notDeepEqual(glassPixel, roofPixel);
    assert.ok(glassPixel[2] > glassPixel[0], `bluish glass: ${glassPixel} over ${roofPixel}`);

    // Selected in the select mode, the row shows too.
    await frame.evaluate(() => window.__editorProbe.setMode('select'));
    await openTab(frame, 'build');
    await frame.waitForFunction(() => !document.querySelector('[data-panel="roof-features"]'));
    await frame.evaluate((id) => window.__editorProbe.select([id]), skylight.id);
    await frame.waitForFunction(() => Boolean(document.querySelector('[data-panel="roof-features"]')));
    await frame.evaluate(() => window.__editorProbe.select([]));

    await frame.evaluate(() => window.__editorProbe.undo());
    assert.deepEqual(await ofType(frame, 'skylight'), [], 'undone');
    // The view redraws the storey's parts after React has run: capture until it has.
    let after = null;
    for (let i = 0; i < 20; i += 1) {
      after = (await captureFrame(frame, { requestId: `undone-${i}`, standardSize: { w: 160, h: 120 } })).centre;
      if (after.every((v, k) => Math.abs(v - roofPixel[k]) <= 2)) break;
    }
    assert.ok(after.every((v, k) => Math.abs(v - roofPixel[k]) <= 2), `the roof again: ${after} vs ${roofPixel}`);

    // Beside the roof: refused, with a message, and nothing made.
    await frame.click('.build-palette [data-tool="roof"]');
    await frame.click('[data-feature="chimney"]');
    await frame.click('[data-tab="build"]');
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 20, 7], [0, 0, -0.5]));
    const off = await pagePoint(page, frameId, frame, [-7, 0, -5]);
    await page.mouse.click(off.x, off.y);
    await frame.waitForFunction(() => document.querySelector('.build-message')?.textContent === '请点击屋顶放置');
    assert.deepEqual(await ofType(frame, 'chimney'), []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
