// The build palette's plug-in cells in the built page: a loaded plug-in's tools appear after
// "Shelf", place their node by one click, and a tool the floor-plan mode holds back shows the
// expert-mode notice instead of starting; the side tab last opened is marked after a reload
// and opens when the side bar unfolds. Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab, pagePoint, TEST_PLUGIN } from './editor-page.mjs';
import { PREFERENCES_KEY } from '../src/project/editor-state.js';
import { EXPERT_NOTICE } from '../src/tools/palette-tools.js';

const rig = useBrowserRig();
const BUILT_IN = ['wall', 'fence', 'slab', 'ceiling', 'roof', 'stair', 'elevator', 'door', 'window', 'column', 'shelf'];

const loadPlugin = (frame) => frame.evaluate((plugin) => window.__editorProbe.loadPlugin(plugin), TEST_PLUGIN);
const tool = (frame) => frame.evaluate(() => window.__editorProbe.tool());
const notice = (frame) => frame.evaluate(() => document.querySelector('[data-tool-notice] p')?.textContent ?? null);
const setting = async (frame, value) => {
  await openTab(frame, 'settings');
  await frame.click(`[data-setting="floorplan-mode"] [data-value="${value}"]`);
};
const marked = (frame) => frame.evaluate(() => ({
  marked: [...document.querySelectorAll('[data-tab][data-marked]')].map((b) => b.dataset.tab),
  open: document.querySelector('[data-tab][aria-selected="true"]')?.dataset.tab ?? null,
}));

describe('building editor plug-in palette tools', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a plug-in tool appears after Shelf, places its node by one click; an expert tool shows the notice in basic mode', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, {});
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 20, 7], [0, 0, -0.5]));
    await loadPlugin(frame);
    await openTab(frame, 'build');
    const cells = () => frame.locator('.build-palette button').evaluateAll((list) => list.map((b) => `${b.dataset.tool}${b.getAttribute('aria-disabled') === 'true' ? '?' : ''}`));
    assert.deepEqual(await cells(), [...BUILT_IN, 'test-post', 'test-brace?', 'mep']);

    await frame.click('.build-palette [data-tool="test-post"]');
    assert.deepEqual(await tool(frame), { mode: 'build', tool: 'test-post', viewMode: '3d' });
    await frame.click('[data-tab="build"]');
    const steps = await frame.evaluate(() => window.__editorProbe.undoSteps());
    const at = await pagePoint(page, frameId, frame, [1, 0, 1]);
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'test-post'));
    const post = await frame.evaluate(() => Object.values(window.__editorProbe.nodes()).find((n) => n.type === 'test-post'));
    const level = await frame.evaluate(() => Object.values(window.__editorProbe.nodes()).find((n) => n.type === 'level').id);
    assert.deepEqual([post.parentId, post.position], [level, [1, 0, 1]]);
    assert.equal(await frame.evaluate(() => window.__editorProbe.undoSteps()), steps + 1);

    // Held back in basic mode: the cell says why and the tool does not start (it is marked
    // aria-disabled, which the pointer still reaches).
    await openTab(frame, 'build');
    await frame.click('.build-palette [data-tool="test-brace"]', { force: true });
    await frame.waitForFunction(() => document.querySelector('[data-tool-notice]'));
    assert.equal(await notice(frame), EXPERT_NOTICE);
    assert.notEqual((await tool(frame)).tool, 'test-brace');

    // Offered in expert mode: it starts in its preferred view and the notice goes.
    await setting(frame, 'expert');
    await openTab(frame, 'build');
    assert.deepEqual(await cells(), [...BUILT_IN, 'test-post', 'test-brace', 'mep']);
    await frame.click('.build-palette [data-tool="test-brace"]');
    assert.deepEqual(await tool(frame), { mode: 'build', tool: 'test-brace', viewMode: 'split' });
    assert.equal(await notice(frame), null);

    // Back to basic mode: the running expert tool stops, with the notice.
    await setting(frame, 'basic');
    await frame.waitForFunction(() => document.querySelector('[data-tool-notice]'));
    assert.equal((await tool(frame)).mode, 'select');
    await frame.click('[data-action="dismiss-tool-notice"]');
    assert.equal(await notice(frame), null);
    const stored = await frame.evaluate((key) => JSON.parse(localStorage.getItem(key)).floorplanMode, PREFERENCES_KEY);
    assert.equal(stored, 'basic');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a stored plug-in tool the mode offers stays chosen when the build tab first opens', async () => {
    const prefs = { phase: 'structure', mode: 'build', structureLayer: 'elements', tool: 'test-post' };
    const { context, frame, errors } = await openEditor(rig, { storage: { [PREFERENCES_KEY]: JSON.stringify(prefs) } });
    await loadPlugin(frame);
    await openTab(frame, 'build');
    assert.equal(await frame.locator('.build-palette [data-tool="test-post"]').getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await tool(frame), { mode: 'build', tool: 'test-post', viewMode: '3d' });
    assert.equal(await notice(frame), null);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a stored tool the mode holds back shows the notice; the last side tab is marked after a reload and opens on unfolding', async () => {
    const prefs = { phase: 'structure', mode: 'build', structureLayer: 'elements', tool: 'test-brace', activeSidebarPanel: 'items' };
    const { context, frame, errors } = await openEditor(rig, { storage: { [PREFERENCES_KEY]: JSON.stringify(prefs) } });
    await loadPlugin(frame);
    await frame.waitForFunction(() => document.querySelector('[data-tool-notice]'));
    assert.equal(await notice(frame), EXPERT_NOTICE);
    assert.equal((await tool(frame)).mode, 'select');

    // Folded at start, the stored tab marked; unfolding opens it, folding closes it again.
    assert.deepEqual(await marked(frame), { marked: ['items'], open: null });
    await frame.click('[data-action="toggle-sidebar"]');
    await frame.waitForFunction(() => document.querySelector('[data-tab="items"]').getAttribute('aria-selected') === 'true');
    assert.equal(await frame.locator('.dock').getAttribute('data-open'), 'items');
    await frame.click('[data-action="toggle-sidebar"]');
    await frame.waitForFunction(() => !document.querySelector('.dock').dataset.open);

    await openTab(frame, 'settings');
    await frame.waitForFunction((key) => JSON.parse(localStorage.getItem(key)).activeSidebarPanel === 'settings', PREFERENCES_KEY);
    await Promise.all([frame.waitForNavigation(), frame.evaluate(() => setTimeout(() => location.reload(), 0))]);
    await frame.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
    assert.deepEqual(await marked(frame), { marked: ['settings'], open: null });
    await frame.click('[data-action="toggle-sidebar"]');
    await frame.waitForFunction(() => document.querySelector('[data-tab="settings"]').getAttribute('aria-selected') === 'true');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
