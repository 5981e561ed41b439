// The editor's panels at the client's minimum window size (1180 × 760), in both languages: every
// button of the CAD section, the build palette with its MEP row and Features row, the items tab, the cabinet tool's
// panel, the paint panel, the wall material editor and the display popover is in sight without scrolling (the paint
// panel's material tiles scroll), and the CAD section's main actions stay in sight
// when it must scroll.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab, TEST_PLUGIN, visibleTexts, walledScene } from './editor-page.mjs';
import { USER_MODEL_LIBRARY_KEY } from '../src/items/library.js';

const rig = useBrowserRig();
const MIN_WINDOW = { width: 1180, height: 760 };

// The buttons of a panel that a pointer at their middle would not reach.
const hiddenButtons = (frame, panel) => frame.evaluate((selector) => {
  const root = document.querySelector(selector);
  if (!root) return ['no panel'];
  // The material tiles and item grids are lists that scroll; their controls are what must be in sight
  // (a list asked for itself is checked as it shows).
  const inList = (b) => { const list = b.closest('.items-grid, .picker-tiles'); return list && list !== root && root.contains(list); };
  return [...root.querySelectorAll('button')].filter((b) => !inList(b)).filter((b) => b.getClientRects().length).flatMap((b) => {
    const r = b.getBoundingClientRect();
    // Wholly inside every clipping ancestor, and the one hit at its middle.
    for (let el = b.parentElement; el; el = el.parentElement) {
      if (getComputedStyle(el).overflowY === 'visible') continue;
      const c = el.getBoundingClientRect();
      if (r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5 || r.left < c.left - 0.5 || r.right > c.right + 0.5) return [`${b.dataset.action ?? b.textContent.trim()} (clipped)`];
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit && (hit === b || b.contains(hit)) ? [] : [b.dataset.action ?? b.dataset.scope ?? b.dataset.cadTool ?? b.dataset.category ?? b.textContent.trim()];
  });
}, panel);

const brickScene = () => walledScene((scene, ids) => { scene.nodes[ids[0]].slots = { interior: 'library:flooring-rusticbrick' }; });

describe('editor panels at the minimum window size', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  for (const language of ['zh-CN', 'en']) {
    test(`${language}: CAD section, paint panel and wall material editor show every button`, async () => {
      const { context, page, frame } = await openEditor(rig, { language, scene: brickScene() });
      await page.setViewportSize(MIN_WINDOW);
      await openTab(frame, 'cad-import');
      assert.deepEqual(await hiddenButtons(frame, '.dock'), [], 'CAD section');
      await frame.locator('[data-action="edit-walls"]').click();
      assert.deepEqual(await hiddenButtons(frame, '.dock'), [], 'CAD section with the wall tools');
      // Taller content (the statistics of a drawing) scrolls, and the main actions stay at the foot.
      await frame.evaluate(() => {
        const filler = document.createElement('div');
        filler.style.height = '400px';
        filler.dataset.filler = '';
        document.querySelector('[data-panel="cad"]').prepend(filler);
        document.querySelector('.dock').scrollTop = 0;
      });
      const stuck = await hiddenButtons(frame, '[data-cad-actions]');
      assert.deepEqual(stuck, [], 'main actions while the section scrolls');
      await frame.evaluate(() => document.querySelector('[data-filler]').remove());
      await frame.locator('[data-action="edit-walls"]').click();

      await openTab(frame, 'material-paint');
      assert.deepEqual(await hiddenButtons(frame, '.side-panel.paint'), [], 'paint panel');
      // A chosen material shows its details row; the user's own view starts with the upload tile.
      await frame.locator('[data-panel="material-picker"] [data-category="wood"]').click();
      await frame.locator('[data-panel="material-picker"] [data-source="mine"]').click();
      assert.deepEqual(await hiddenButtons(frame, '.side-panel.paint'), [], 'paint panel with the details row');
      assert.deepEqual(await hiddenButtons(frame, '.picker-tiles'), [], 'the upload tile');
      const covers = await frame.evaluate(() => {
        const a = document.querySelector('.action-bar').getBoundingClientRect();
        const b = document.querySelector('.side-panel.paint').getBoundingClientRect();
        return a.top < b.bottom && a.bottom > b.top && a.left < b.right && a.right > b.left;
      });
      assert.equal(covers, false, 'the paint panel ends above the action bar');
      await frame.evaluate(() => window.__editorProbe.editWallSurface('wall_0000000000000001', 'interior'));
      await frame.locator('[data-panel="wall-material"] [data-material-name]').waitFor();
      await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-wall-material.png` });
      assert.deepEqual(await hiddenButtons(frame, '[data-panel="wall-material"]'), [], 'wall material editor');
      await context.close();
    });

    test(`${language}: the items tab shows every control on both sides and in its dialogs`, async () => {
      const model = {
        id: 'local-1', category: 'furniture', name: 'Armchair', thumbnail: '/AIModel2/icons/cube.webp', source: 'mine', src: 'asset://model-1',
        dimensions: [1, 1, 1], offset: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], tags: ['imported'],
        quote: { enabled: true, sku: 'A-1', materialName: '', billingUnit: 'piece', quantityRule: 'count', unitPriceMinor: 9900, specDimensionsMm: { width: 1000, height: 1000, depth: 1000 } },
      };
      const { context, page, frame } = await openEditor(rig, { language, storage: { [USER_MODEL_LIBRARY_KEY]: JSON.stringify({ categories: [], models: [model], archivedModels: [] }) } });
      await page.setViewportSize(MIN_WINDOW);
      await frame.click('[data-tab="items"]');
      const cut = await frame.evaluate(() => [...document.querySelectorAll('.dock-tabs button, [data-panel="items"] [data-category]')].filter((b) => b.scrollWidth > b.clientWidth + 0.5).map((b) => b.textContent));
      assert.deepEqual(cut, [], 'tab labels');
      assert.deepEqual(await hiddenButtons(frame, '.dock'), [], 'built-in side');
      // Every tile is reachable by scrolling its grid.
      assert.ok(await frame.evaluate(() => document.querySelector('.items-grid').scrollHeight > document.querySelector('.items-grid').clientHeight));
      const han = (texts) => texts.filter((t) => /[\u3400-\u9fff]/.test(t));
      if (language === 'en') assert.deepEqual(han(await visibleTexts(frame)), [], 'built-in side in English');
      await frame.click('[data-action="set-price"]');
      await frame.click('[data-dialog="built-in-price"] [data-pricing="area"]');
      assert.deepEqual(await hiddenButtons(frame, '[data-dialog="built-in-price"]'), [], 'price dialog');
      if (language === 'en') assert.deepEqual(han(await visibleTexts(frame)), [], 'price dialog in English');
      await frame.click('[data-dialog="built-in-price"] button[type="button"]:not([data-pricing]):not([aria-pressed])');
      await frame.click('[data-source="custom"]');
      assert.deepEqual(await hiddenButtons(frame, '.dock'), [], 'custom side');
      if (language === 'en') assert.deepEqual(han(await visibleTexts(frame)), [], 'custom side in English');
      await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-items.png` });
      for (const [action, dialog] of [['upload-model', 'model'], ['manage-categories', 'categories']]) {
        await frame.click(`[data-action="${action}"]`);
        assert.deepEqual(await hiddenButtons(frame, `[data-dialog="${dialog}"]`), [], dialog);
        if (language === 'en') assert.deepEqual(han(await visibleTexts(frame)), [], `${dialog} in English`);
        await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-items-${dialog}.png` });
        await frame.locator(`[data-dialog="${dialog}"] .dialog-buttons button`).first().click();
      }
      await context.close();
    });

    test(`${language}: the cabinet tool's panel shows every choice, clear of the toolbars`, async () => {
      const { context, page, frame } = await openEditor(rig, { language });
      await page.setViewportSize(MIN_WINDOW);
      await openTab(frame, 'items');
      await frame.click('[data-item="cabinet"]');
      await frame.click('[data-tab="items"]');
      const panel = '[data-build-hint="cabinet"]';
      await frame.locator(panel).waitFor();
      assert.deepEqual(await hiddenButtons(frame, panel), [], 'cabinet panel');
      assert.equal(await frame.locator(`${panel} button`).count(), 7);
      const cut = await frame.evaluate((sel) => [...document.querySelectorAll(`${sel} button`)].filter((b) => b.scrollWidth > b.clientWidth + 0.5).map((b) => b.textContent), panel);
      assert.deepEqual(cut, [], 'labels fit');
      const covered = await frame.evaluate((sel) => {
        const p = document.querySelector(sel).getBoundingClientRect();
        return [...document.querySelectorAll('.tool-bar button, .view-toolbar button, .action-bar button, .dock-tabs button')].filter((b) => {
          const r = b.getBoundingClientRect();
          return r.width && r.left < p.right && r.right > p.left && r.top < p.bottom && r.bottom > p.top;
        }).map((b) => b.textContent);
      }, panel);
      assert.deepEqual(covered, [], 'clear of the toolbars');
      if (language === 'en') assert.deepEqual((await visibleTexts(frame)).filter((t) => /[\u3400-\u9fff]/.test(t)), [], 'in English');
      await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-cabinet.png` });
      await context.close();
    });

    test(`${language}: the view toolbar and the snapshot bar show every button`, async () => {
      const { context, page, frame } = await openEditor(rig, { language });
      await page.setViewportSize(MIN_WINDOW);
      assert.deepEqual(await hiddenButtons(frame, '.view-toolbar-wrap'), [], 'view toolbar');
      assert.deepEqual(await hiddenButtons(frame, '.view-toolbar.left'), [], 'left view toolbar');
      // The display choices open as one popover in place of any other.
      await frame.click('.view-toolbar button >> text=/光线设置|Lighting/');
      await frame.click('[data-action="display"]');
      assert.equal(await frame.locator('.popover').count(), 1, 'one popover at a time');
      assert.deepEqual(await hiddenButtons(frame, '[data-panel="display"]'), [], 'display popover');
      const cut = await frame.evaluate(() => [...document.querySelectorAll('[data-panel="display"] button, [data-panel="display"] .display-label')]
        .filter((el) => el.scrollWidth > el.clientWidth + 0.5).map((el) => el.textContent));
      assert.deepEqual(cut, [], 'display labels fit');
      await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-display.png` });
      await frame.click('[data-action="display"]');
      assert.equal(await frame.locator('[data-panel="display"]').count(), 0, 'a second click closes it');
      await frame.click('[data-action="snapshot"]');
      for (const mode of ['standard', 'viewport', 'area']) {
        await frame.click(`[data-snapshot-mode="${mode}"]`);
        assert.deepEqual(await hiddenButtons(frame, '[data-snapshot-bar]'), [], `snapshot bar, ${mode}`);
      }
      // The bar keeps clear of the toolbars.
      const overlaps = await frame.evaluate(() => {
        const bar = document.querySelector('[data-snapshot-bar]').getBoundingClientRect();
        return [...document.querySelectorAll('.tool-bar button, .view-toolbar button')].filter((b) => {
          const r = b.getBoundingClientRect();
          return r.width && r.left < bar.right && r.right > bar.left && r.top < bar.bottom && r.bottom > bar.top;
        }).map((b) => b.textContent);
      });
      assert.deepEqual(overlaps, []);
      await frame.click('[data-snapshot-mode="standard"]');
      await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-snapshot.png` });
      await context.close();
    });

    test(`${language}: the image upload section shows every control in both modes`, async () => {
      const { context, page, frame } = await openEditor(rig, { language });
      await page.setViewportSize(MIN_WINDOW);
      await frame.click('[data-action="image-upload"]');
      for (const mode of ['model', 'panorama']) {
        await frame.click(`[data-panel="image-upload"] [data-mode="${mode}"]`);
        assert.deepEqual(await hiddenButtons(frame, '.action-popover'), [], `image upload, ${mode}`);
        assert.deepEqual(await hiddenButtons(frame, '.action-bar'), [], `action bar, ${mode}`);
        const sliders = await frame.evaluate(() => [...document.querySelectorAll('[data-panel="image-upload"] input[type="range"]')].filter((i) => {
          const r = i.getBoundingClientRect();
          const d = document.querySelector('.action-popover').getBoundingClientRect();
          return !r.width || r.left < d.left || r.right > d.right;
        }).length);
        assert.equal(sliders, 0, `sliders in sight, ${mode}`);
        await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-image-${mode}.png` });
      }
      await context.close();
    });

    test(`${language}: plug-in palette cells, the expert-mode notice, the unfold button and the floor-plan mode are in sight`, async () => {
      const { context, page, frame } = await openEditor(rig, { language });
      await page.setViewportSize(MIN_WINDOW);
      await frame.evaluate((plugin) => window.__editorProbe.loadPlugin(plugin), TEST_PLUGIN);
      assert.deepEqual(await hiddenButtons(frame, '.dock-rail'), [], 'unfold button and tabs, folded');
      await openTab(frame, 'build');
      assert.deepEqual(await hiddenButtons(frame, '.build-palette'), [], 'palette with plug-in cells');
      const cells = await frame.locator('.build-palette [data-plugin-tool]').evaluateAll((list) => list.map((b) => ({
        tool: b.dataset.tool, width: b.getBoundingClientRect().width, cut: b.scrollWidth > b.clientWidth + 0.5, text: b.textContent,
      })));
      assert.deepEqual(cells.map((c) => c.tool), ['test-post', 'test-brace']);
      assert.deepEqual(cells.filter((c) => c.width < 56 || c.cut), [], 'plug-in cells at least 56 px wide, labels whole');
      await frame.click('.build-palette [data-tool="test-brace"]', { force: true });
      await frame.locator('[data-tool-notice]').waitFor();
      await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-palette-notice.png` });
      const placed = await frame.evaluate(() => {
        const box = (el) => el.getBoundingClientRect();
        const overlap = (a, b) => a.top < b.bottom && a.bottom > b.top && a.left < b.right && a.right > b.left;
        const n = box(document.querySelector('[data-tool-notice]'));
        const e = box(document.querySelector('.editor'));
        return {
          inside: n.left >= e.left && n.right <= e.right && n.top >= e.top && n.bottom <= e.bottom,
          covers: ['.dock', '.dock-rail', '.action-bar'].filter((sel) => overlap(n, box(document.querySelector(sel)))),
          text: document.querySelector('[data-tool-notice] p').textContent,
        };
      });
      assert.deepEqual([placed.inside, placed.covers], [true, []], 'the notice clear of the dock, the tabs and the action bar');
      assert.equal(placed.text, language === 'en' ? 'This tool is only available in expert mode; switch to expert mode in Settings' : '该工具仅在专家模式下可用，请在设置中切换到专家模式');
      assert.deepEqual(await hiddenButtons(frame, '[data-tool-notice]'), [], 'the notice button');
      await openTab(frame, 'settings');
      assert.deepEqual(await hiddenButtons(frame, '.dock'), [], 'settings with the floor-plan mode');
      const labels = await frame.locator('[data-setting="floorplan-mode"] button').allTextContents();
      assert.deepEqual(labels, language === 'en' ? ['Basic', 'Expert'] : ['基础', '专家']);
      await context.close();
    });

    test(`${language}: every side tab and every build palette button is in sight and clickable`, async () => {
      const { context, page, frame } = await openEditor(rig, { language });
      await page.setViewportSize(MIN_WINDOW);
      const cut = () => frame.evaluate(() => [...document.querySelectorAll('.dock-tabs button, .build-palette button')]
        .filter((b) => b.scrollWidth > b.clientWidth + 0.5).map((b) => b.textContent));
      assert.deepEqual(await hiddenButtons(frame, '.dock-tabs'), [], 'folded tabs');
      const tabs = await frame.locator('[data-tab]').evaluateAll((list) => list.map((b) => b.dataset.tab));
      assert.deepEqual(tabs, ['cad-import', 'site', 'build', 'items', 'material-paint', 'roam', 'model-share', 'settings']);
      for (const id of tabs) {
        await openTab(frame, id);
        if (id === 'build') await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-build.png` });
        assert.deepEqual(await hiddenButtons(frame, '.dock-tabs'), [], `tabs with ${id} open`);
        assert.deepEqual(await cut(), [], `labels with ${id} open`);
        if (id === 'build') {
          assert.deepEqual(await hiddenButtons(frame, '.build-palette'), [], 'palette');
          const cells = await frame.locator('.build-palette button').evaluateAll((list) => list.map((b) => [b.dataset.tool, b.getBoundingClientRect().width]));
          assert.deepEqual(cells.map((c) => c[0]), ['wall', 'fence', 'slab', 'ceiling', 'roof', 'stair', 'elevator', 'door', 'window', 'column', 'shelf', 'mep']);
          assert.deepEqual(cells.filter((c) => c[1] < 56), [], 'cells at least 56 px wide');
          for (const tool of cells.map((c) => c[0]).filter((t) => t !== 'mep')) {
            await frame.click(`.build-palette [data-tool="${tool}"]`);
            assert.equal(await frame.locator(`.build-palette [data-tool="${tool}"]`).getAttribute('aria-pressed'), 'true', tool);
          }
          // The MEP row and each service's extras, all in sight.
          await frame.click('.build-palette [data-tool="mep"]');
          for (const tool of ['duct-segment', 'pipe-segment', 'liquid-line']) {
            await frame.click(`[data-mep-row] [data-tool="${tool}"]`);
            assert.deepEqual(await hiddenButtons(frame, '[data-mep-row]'), [], `MEP row with ${tool}`);
            assert.deepEqual(await hiddenButtons(frame, '.build-palette'), [], `palette with ${tool}`);
            const mepCut = await frame.evaluate(() => [...document.querySelectorAll('[data-mep-row] button, [data-mep-row] .label')]
              .filter((b) => b.scrollWidth > b.clientWidth + 0.5).map((b) => b.textContent));
            assert.deepEqual(mepCut, [], `MEP labels with ${tool}`);
          }
          await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-mep.png` });
          // The roof tool's Features row: every roof item in sight, its label whole, in the page's language.
          await frame.click('.build-palette [data-tool="roof"]');
          await frame.locator('[data-panel="roof-features"]').waitFor();
          assert.deepEqual(await hiddenButtons(frame, '[data-panel="roof-features"]'), [], 'Features row');
          const features = await frame.evaluate(() => [...document.querySelectorAll('[data-panel="roof-features"] button')]
            .map((b) => [b.textContent, b.scrollWidth > b.clientWidth + 0.5 || b.scrollHeight > b.clientHeight + 0.5]));
          assert.equal(features.length, 11);
          assert.deepEqual(features.filter((f) => f[1]), [], 'Features labels fit');
          const han = features.filter((f) => /[\u3400-\u9fff]/.test(f[0])).length;
          assert.equal(han, language === 'en' ? 0 : 11, 'Features labels in the page language');
          await page.screenshot({ path: `/tmp/editorui-scratch/min-${language}-roof-features.png` });
        }
      }
      await context.close();
    });
  }
});
