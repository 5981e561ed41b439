// Moving placed items in the built editor's 3D view: a drag in select mode moves an item in one
// undo step without turning the camera, a click only selects, Esc puts it back, an item dropped on
// a table goes on its top, and a ceiling lamp hangs under the ceiling drawn over it. Needs
// `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT as built, openEditor, openTab, pagePoint, walledScene } from './editor-page.mjs';
import { CATALOG_ITEMS } from '../src/items/library.js';

const rig = useBrowserRig();
const LEVEL = 'level_0000000000000001';
const SOFA = 'item_00000000000000sofa';
const TABLE = 'item_0000000000000table';
const STOOL = 'item_0000000000000stool';
const LAMP = 'item_00000000000000lamp';
const CEILING = 'ceiling_00000000000left';
const asset = (id) => structuredClone(CATALOG_ITEMS.find((e) => e.id === id));
const probe = (frame, name, ...args) => frame.evaluate(([n, a]) => window.__editorProbe[n](...a), [name, args]);
const nodeOf = async (frame, id) => (await probe(frame, 'nodes'))[id];
const close = (a, b, eps = 1e-6) => a.length === b.length && a.every((x, i) => Math.abs(x - b[i]) < eps);

// The room of the shared fixture, furnished; `ceiling` adds a ceiling over its left half at 2.4 m.
function furnished({ ceiling = false } = {}) {
  return walledScene((s) => {
    const add = (id, a, position, extra = {}) => {
      s.nodes[id] = { object: 'node', id, type: 'item', parentId: s.levelId, children: [], position, rotation: [0, 0, 0], scale: [1, 1, 1], asset: a, ...extra };
      s.nodes[s.levelId].children.push(id);
    };
    add(SOFA, asset('sofa'), [-2, 0, 0]);
    add(TABLE, asset('dining-table'), [-1, 0, 1.5]);
    add(STOOL, asset('stool'), [-3, 0, -2]);
    if (ceiling) {
      s.nodes[CEILING] = { object: 'node', id: CEILING, type: 'ceiling', parentId: s.levelId, children: [], polygon: [[-4, -3], [0, -3], [0, 3], [-4, 3]], holes: [], height: 2.4 };
      s.nodes[s.levelId].children.push(CEILING);
      add(LAMP, asset('ceiling-lamp'), [-1, 2.5 - 0.86, -1]);
    }
  });
}

// Presses at one world point, moves in steps to another and lets go (or not, with `release` false).
async function drag(page, opened, from, to, { release = true, before } = {}) {
  const a = await pagePoint(page, opened.frameId, opened.frame, from);
  const b = await pagePoint(page, opened.frameId, opened.frame, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 8 });
  await before?.();
  if (release) await page.mouse.up();
  return b;
}

async function openFurnished(options) {
  const opened = await openEditor(rig, { scene: furnished(options) });
  const { frame } = opened;
  const ids = [SOFA, TABLE, STOOL, ...(options?.ceiling ? [LAMP] : [])];
  await frame.waitForFunction((want) => want.every((id) => window.__editorProbe.items()[id]?.meshes > 0), ids);
  // From above, the room's left half clear of the dock.
  await probe(frame, 'setCamera', [-1, 18, 0.01], [-1, 0, 0]);
  assert.equal((await probe(frame, 'editor')).mode, 'select');
  return opened;
}

describe('building editor: moving items', { skip: !built && 'the editor is not built' }, () => {
  test('a click selects, a drag moves the item in one undo step and leaves the camera, Esc puts it back, R turns it', async () => {
    const opened = await openFurnished();
    const { context, page, frame, errors } = opened;
    const still = () => probe(frame, 'toScreen', [3, 0, 2]);
    const view = await still();
    const steps = await probe(frame, 'undoSteps');

    // A click without movement only selects.
    const at = await pagePoint(page, opened.frameId, frame, [-2, 0, 0]);
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction((id) => window.__editorProbe.editor().selectedIds.join() === id, SOFA);
    assert.deepEqual((await nodeOf(frame, SOFA)).position, [-2, 0, 0]);
    assert.equal(await probe(frame, 'undoSteps'), steps);

    await drag(page, opened, [-2, 0, 0], [-0.6, 0, -1.1]);
    await frame.waitForFunction((id) => window.__editorProbe.nodes()[id].position[0] !== -2, SOFA);
    const moved = await nodeOf(frame, SOFA);
    assert.deepEqual({ parentId: moved.parentId, position: moved.position }, { parentId: LEVEL, position: [-0.5, 0, -1] }, 'on the grid step');
    assert.equal(await probe(frame, 'undoSteps'), steps + 1, 'one undo step');
    assert.deepEqual(await still(), view, 'the camera did not turn');
    assert.deepEqual((await probe(frame, 'editor')).selectedIds, [SOFA]);
    await probe(frame, 'undo');
    assert.deepEqual((await nodeOf(frame, SOFA)).position, [-2, 0, 0]);

    // Esc while dragging: back where it was, nothing to undo.
    await drag(page, opened, [-2, 0, 0], [-2.5, 0, 1.4], {
      release: false,
      before: () => frame.waitForFunction((id) => window.__editorProbe.nodes()[id].position[0] === -2.5, SOFA),
    });
    await page.keyboard.press('Escape');
    await page.mouse.up();
    assert.deepEqual((await nodeOf(frame, SOFA)).position, [-2, 0, 0]);
    assert.equal(await probe(frame, 'undoSteps'), steps);

    // R turns it a quarter while it is held; the drop keeps the turn.
    await drag(page, opened, [-2, 0, 0], [-2, 0, -1], {
      before: async () => {
        await page.keyboard.press('r');
        await frame.waitForFunction((id) => window.__editorProbe.nodes()[id].rotation[1] > 1, SOFA);
      },
    });
    const turned = await nodeOf(frame, SOFA);
    assert.ok(close(turned.rotation, [0, Math.PI / 2, 0]), String(turned.rotation));
    assert.deepEqual(turned.position, [-2, 0, -1]);
    assert.equal(await probe(frame, 'undoSteps'), steps + 1);

    // With item snapping off the item goes where the pointer takes it.
    await openTab(frame, 'settings');
    await frame.click('[data-setting="item-snapping"] [data-value="off"]');
    // Folded again: the open panel covers part of the room.
    await frame.click('[data-tab="settings"]');
    await frame.waitForFunction(() => document.querySelector('[data-tab="settings"]').getAttribute('aria-selected') !== 'true');
    await drag(page, opened, [-2, 0, -1], [-1.33, 0, -0.79]);
    await frame.waitForFunction((id) => window.__editorProbe.nodes()[id].position[0] !== -2, SOFA);
    const free = (await nodeOf(frame, SOFA)).position;
    assert.ok(close(free, [-1.33, 0, -0.79], 0.03), String(free));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an item dropped over a table stands on its top as its child, and returns to the level off it', async () => {
    const opened = await openFurnished();
    const { context, page, frame, errors } = opened;
    // The table's top is 0.7 m up, 2.16 × 0.95 around [−1, 1.5]; the pointer meets it there.
    await drag(page, opened, [-3, 0, -2], [-0.5, 0.7, 1.5]);
    await frame.waitForFunction((id) => window.__editorProbe.nodes()[id].parentId !== 'level_0000000000000001', STOOL);
    const nodes = await probe(frame, 'nodes');
    assert.deepEqual({ parentId: nodes[STOOL].parentId, position: nodes[STOOL].position }, { parentId: TABLE, position: [0.5, 0.7, 0] });
    assert.ok(nodes[TABLE].children.includes(STOOL));
    assert.ok(!nodes[LEVEL].children.includes(STOOL), 'in one children list');
    await frame.waitForFunction((id) => Math.abs(window.__editorProbe.placed(`item:${id}`)?.minY - 0.7) < 1e-3, STOOL);

    // Moving the table carries the stool with it.
    await drag(page, opened, [-1.5, 0.7, 1.5], [-1.5, 0.7, 2]);
    await frame.waitForFunction((id) => window.__editorProbe.nodes()[id].position[2] === 2, TABLE);
    assert.equal((await nodeOf(frame, STOOL)).parentId, TABLE);

    // Off the table, back on the floor of the level.
    await drag(page, opened, [-0.5, 0.7, 2], [-3, 0, 0]);
    await frame.waitForFunction((id) => window.__editorProbe.nodes()[id].parentId === 'level_0000000000000001', STOOL);
    const back = await probe(frame, 'nodes');
    assert.deepEqual(back[STOOL].position, [-3, 0, 0]);
    assert.ok(back[LEVEL].children.includes(STOOL) && !back[TABLE].children.includes(STOOL));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a ceiling lamp moved under a drawn ceiling hangs from it as its child', async () => {
    const opened = await openFurnished({ ceiling: true });
    const { context, page, frame, errors } = opened;
    // Low walls hide the ceilings, so the lamp shows from above.
    const walls = frame.locator('.view-toolbar button', { hasText: '墙体：' });
    await walls.click();
    await frame.locator('.view-toolbar button', { hasText: '墙体：全高' }).click();
    await frame.locator('.view-toolbar button', { hasText: '墙体：低矮' }).waitFor();
    await drag(page, opened, [-1, 2.2, -1], [-2.5, 0, 0.5]);
    await frame.waitForFunction((id) => window.__editorProbe.nodes()[id].parentId !== 'level_0000000000000001', LAMP);
    const nodes = await probe(frame, 'nodes');
    assert.equal(nodes[LAMP].parentId, CEILING);
    assert.ok(close(nodes[LAMP].position, [-2.5, 2.4 - 0.86, 0.5]), String(nodes[LAMP].position));
    assert.ok(nodes[CEILING].children.includes(LAMP) && !nodes[LEVEL].children.includes(LAMP));
    await frame.waitForFunction((id) => Math.abs(window.__editorProbe.placed(`item:${id}`)?.maxY - 2.4) < 1e-3, LAMP);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
