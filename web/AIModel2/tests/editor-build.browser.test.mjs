// The build tab in the built page: each palette tool creates its node by clicks in the 3D view,
// in one undo step; polygons cancel on Esc; doors and windows go on the wall clicked and never
// over another opening. Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { captureFrame, EDITOR_BUILT, openEditor, openTab, pagePoint, walledScene } from './editor-page.mjs';

const rig = useBrowserRig();
const LEVEL = 'level_0000000000000001';
const BUILDING = 'building_000000000000001';
const WALL = 'wall_0000000000000001';
const near = (a, b, tolerance = 0.05) => Math.abs(a - b) <= tolerance;

async function prepared(options) {
  const opened = await openEditor(rig, options);
  const { frame } = opened;
  await frame.evaluate(() => window.__editorProbe.setCamera([0, 20, 7], [0, 0, -0.5]));
  const levelId = await frame.evaluate(() => Object.values(window.__editorProbe.nodes()).find((n) => n.type === 'level').id);
  return { ...opened, levelId };
}

// Chooses a palette tool, then folds the tab away so the view takes the clicks.
async function choose(frame, tool) {
  await openTab(frame, 'build');
  await frame.click(`.build-palette [data-tool="${tool}"]`);
  await frame.click('[data-tab="build"]');
  await frame.waitForFunction((t) => document.querySelector(`[data-build-hint="${t}"]`) || t === 'wall', tool);
}

// Nodes of a type drawn here (the room's own floor and ceiling come from its walls).
const ofType = (frame, type) => frame.evaluate((t) => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === t && !n.autoFromWalls), type);

describe('building editor build tab', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('each tool creates its node where clicked, and one undo takes it away', async () => {
    const { context, page, frame, frameId, errors, levelId } = await prepared({});
    const click = async ([x, z], y = 0) => {
      const p = await pagePoint(page, frameId, frame, [x, y, z]);
      await page.mouse.click(p.x, p.y);
    };
    const cases = [
      {
        tool: 'slab', type: 'slab', act: async () => { for (const p of [[-3.1, -2.05], [-1, -1.9], [-0.95, 0.1], [-3.05, -1.95]]) await click(p); },
        check: (n) => assert.deepEqual(n.polygon, [[-3, -2], [-1, -2], [-1, 0]]),
      },
      {
        tool: 'ceiling', type: 'ceiling', act: async () => {
          for (const p of [[0, -2], [2, -2], [2, 0]]) await click(p);
          await frame.locator('canvas').press('Enter');
        },
        check: (n) => assert.deepEqual(n.polygon, [[0, -2], [2, -2], [2, 0]]),
      },
      {
        tool: 'fence', type: 'fence', act: async () => {
          await click([-3, 1]);
          await click([-1, 1]);
          await frame.locator('canvas').press('Escape');
        },
        check: (n) => { assert.deepEqual([n.start, n.end], [[-3, 1], [-1, 1]]); assert.equal(n.height, 1.8); },
      },
      {
        tool: 'roof', type: 'roof', act: async () => {
          const a = await pagePoint(page, frameId, frame, [-3, 0, -2]);
          const b = await pagePoint(page, frameId, frame, [1, 0, 1]);
          await page.mouse.move(a.x, a.y);
          await page.mouse.down();
          await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2);
          await page.mouse.move(b.x, b.y);
          await page.mouse.up();
        },
        check: async (n) => {
          assert.deepEqual(n.position, [-1, 3, -0.5], 'over the middle, on the 3 m walls');
          const [segment] = await ofType(frame, 'roof-segment');
          assert.deepEqual([segment.parentId, segment.roofType, segment.width, segment.depth], [n.id, 'gable', 4, 3]);
          assert.deepEqual(n.children, [segment.id]);
        },
      },
      {
        tool: 'stair', type: 'stair', act: () => click([-2.1, 0.1]),
        check: async (n) => {
          assert.deepEqual(n.position, [-2, 0, 0]);
          assert.equal(n.fromLevelId, levelId);
          assert.deepEqual((await ofType(frame, 'stair-segment')).map((s) => s.parentId), [n.id]);
        },
      },
      { tool: 'elevator', type: 'elevator', parent: BUILDING, act: () => click([2, 1]), check: (n) => assert.deepEqual(n.position, [2, 0, 1]) },
      { tool: 'column', type: 'column', act: () => click([1.1, -0.9]), check: (n) => assert.deepEqual(n.position, [1, 0, -1]) },
      { tool: 'shelf', type: 'shelf', act: () => click([-1, 2]), check: (n) => assert.deepEqual([n.position, n.width], [[-1, 0, 2], 1.2]) },
      {
        tool: 'door', type: 'door', parent: WALL, act: () => click([-1, -2.85], 1),
        check: (n) => {
          assert.equal(n.wallId, WALL);
          assert.ok(near(n.position[0], 3), `along the wall: ${n.position[0]}`);
          assert.deepEqual([n.position[1], n.width, n.height], [0, 0.9, 2.1]);
        },
      },
      {
        tool: 'window', type: 'window', parent: WALL, act: () => click([2, -2.85], 1.5),
        check: (n) => { assert.ok(near(n.position[0], 6), `along the wall: ${n.position[0]}`); assert.equal(n.position[1], 1.5); },
      },
    ];
    for (const c of cases) {
      await choose(frame, c.tool);
      const steps = await frame.evaluate(() => window.__editorProbe.undoSteps());
      await c.act();
      const made = await ofType(frame, c.type);
      assert.equal(made.length, 1, `${c.tool}: one ${c.type}`);
      const [node] = made;
      assert.equal(node.parentId, c.parent ?? LEVEL, `${c.tool}: parent`);
      const parent = await frame.evaluate((id) => window.__editorProbe.nodes()[id], node.parentId);
      assert.ok(parent.children.includes(node.id), `${c.tool}: listed by its parent`);
      await c.check(node);
      assert.equal(await frame.evaluate(() => window.__editorProbe.undoSteps()), steps + 1, `${c.tool}: one undo step`);
      // Doors and windows stay for the overlap case below.
      if (c.tool === 'door' || c.tool === 'window') continue;
      await frame.evaluate(() => window.__editorProbe.undo());
      assert.deepEqual(await ofType(frame, c.type), [], `${c.tool}: undone`);
    }
    assert.deepEqual(await ofType(frame, 'roof-segment'), [], 'the roof went with its segment');
    assert.deepEqual(await ofType(frame, 'stair-segment'), [], 'the stair went with its flight');

    // A second door over the first is refused with a message; the scene keeps one.
    await choose(frame, 'door');
    await click([-0.6, -2.85], 1);
    await frame.waitForFunction(() => /重叠/.test(document.querySelector('.build-message')?.textContent ?? ''));
    assert.equal((await ofType(frame, 'door')).length, 1);
    // Beside a wall is not on it.
    await click([0, 0]);
    await frame.waitForFunction(() => document.querySelector('.build-message')?.textContent === '请点击墙体放置');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Esc drops a polygon being drawn; a tool switches a 2D view to 3D and enters build mode', async () => {
    const { context, page, frame, frameId } = await prepared({});
    const click = async ([x, z]) => {
      const p = await pagePoint(page, frameId, frame, [x, 0, z]);
      await page.mouse.click(p.x, p.y);
    };
    await choose(frame, 'slab');
    await click([-3, -2]);
    await click([-1, -2]);
    await click([-1, 0]);
    await frame.locator('canvas').press('Escape');
    // Two new points: Enter cannot close them, since the three before were dropped.
    await click([0, -2]);
    await click([2, -2]);
    await frame.locator('canvas').press('Enter');
    await frame.waitForFunction(() => document.querySelector('.build-message')?.textContent === '至少需要 3 个点');
    assert.deepEqual(await ofType(frame, 'slab'), []);

    await frame.click('[data-tool="select"]');
    while (await frame.evaluate(() => document.querySelector('.editor').dataset.view) !== '2d') await frame.click('[data-action="view-mode"]');
    await openTab(frame, 'build');
    await frame.click('.build-palette [data-tool="column"]');
    assert.equal(await frame.evaluate(() => document.querySelector('.editor').dataset.view), '3d');
    assert.equal(await frame.evaluate(() => document.querySelector('.editor').dataset.phase), 'structure');
    assert.deepEqual(await frame.evaluate(() => window.__editorProbe.editor().mode), 'build');
    assert.equal(await frame.locator('.build-palette [data-tool="column"]').getAttribute('aria-pressed'), 'true');
    // "MEP" opens the row of its tools rather than choosing a tool itself.
    await frame.click('.build-palette [data-tool="mep"]');
    assert.equal(await frame.locator('[data-mep-row] [data-tool="duct-segment"]').count(), 1);
    assert.equal(await frame.locator('.build-palette [data-tool="column"]').getAttribute('aria-pressed'), 'true');
    await context.close();
  });

  test('on an upper storey a click lands on its floor; drafts stay out of captures', async () => {
    const UPPER = 'level_0000000000000002';
    const scene = walledScene((sc) => {
      sc.nodes[UPPER] = { object: 'node', id: UPPER, type: 'level', parentId: BUILDING, children: [], level: 1, height: 2.5 };
      sc.nodes[BUILDING].children.push(UPPER);
    });
    const { context, page, frame, frameId, errors } = await prepared({ scene });
    await frame.evaluate((id) => window.__editorProbe.setLevel(id), UPPER);
    const y = (await frame.evaluate(() => window.__editorProbe.levels()))[UPPER].y;
    assert.ok(y > 2, `the storey is drawn up high: ${y}`);
    const at = async ([x, z]) => pagePoint(page, frameId, frame, [x, y, z]);
    await choose(frame, 'column');
    const p = await at([1.1, -0.9]);
    await page.mouse.click(p.x, p.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'column'));
    const [column] = await ofType(frame, 'column');
    assert.deepEqual([column.parentId, column.position], [UPPER, [1, 0, -1]]);
    await choose(frame, 'wall');
    for (const q of [[-2.1, 1.1], [1.9, 0.9]]) {
      const c = await at(q);
      await page.mouse.click(c.x, c.y);
    }
    await frame.waitForFunction((id) => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'wall' && n.parentId === id), UPPER);
    const [wall] = (await ofType(frame, 'wall')).filter((n) => n.parentId === UPPER);
    assert.deepEqual([wall.start, wall.end], [[-2, 1], [2, 1]]);
    // The next wall's draft follows the pointer, ready for the capture below.
    const w = await at([2, 2]);
    await page.mouse.move(w.x, w.y);
    await frame.evaluate(() => {
      window.addEventListener('thumbnail:before-capture', () => { window.__wallDraftSeen = window.__editorProbe.object('tool-input').visible; }, { once: true });
    });
    assert.equal((await captureFrame(frame, { requestId: 'wall', standardSize: { w: 320, h: 240 } })).error, undefined);
    assert.equal(await frame.evaluate(() => window.__wallDraftSeen), false, 'the wall draft is hidden while the capture renders');
    await frame.locator('canvas').press('Escape');

    await choose(frame, 'slab');
    for (const q of [[-3, -2], [-1, -2]]) {
      const c = await at(q);
      await page.mouse.click(c.x, c.y);
    }
    const m = await at([-1, 0]);
    await page.mouse.move(m.x, m.y);
    await frame.waitForFunction(() => window.__editorProbe.object('build-input')?.visible === true);
    await frame.evaluate(() => {
      window.addEventListener('thumbnail:before-capture', () => { window.__draftSeen = window.__editorProbe.object('build-input').visible; }, { once: true });
    });
    const shot = await captureFrame(frame, { requestId: 'draft', standardSize: { w: 320, h: 240 } });
    assert.equal(shot.error, undefined);
    assert.equal(await frame.evaluate(() => window.__draftSeen), false, 'hidden while the capture renders');
    assert.equal(await frame.evaluate(() => window.__editorProbe.object('build-input').visible), true, 'shown again after');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the build tab opened the first time with no build tool active chooses Wall', async () => {
    const { context, frame } = await prepared({});
    assert.equal(await frame.evaluate(() => window.__editorProbe.editor().mode), 'select');
    await openTab(frame, 'build');
    assert.equal(await frame.locator('.build-palette [data-tool="wall"]').getAttribute('aria-pressed'), 'true');
    // Later openings leave the mode as it is.
    await frame.click('[data-tool="select"]');
    await frame.click('[data-tab="build"]');
    await openTab(frame, 'build');
    assert.equal(await frame.locator('.build-palette [aria-pressed="true"]').count(), 0);
    await context.close();
  });
});
