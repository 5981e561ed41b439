// Walk mode in the built editor: an elevator's buttons call the cab, open its doors and carry
// the walker upstairs through the floor cut around its shaft; T opens a door the other way without storing it, E in the editor stores
// it; storeys stand at their heights per level mode. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab, stubPointerLock, walledScene } from './editor-page.mjs';

const rig = useBrowserRig();
const SHOTS = process.env.WALK_SHOTS ?? '/tmp/shots-walk';
const LIFT = 'elevator_00000000000001';
const UPPER = 'level_0000000000000002';


// The 8 × 6 m room with a second storey above it and a lift core beside it (front towards +z);
// the spawn stands at `spawnAt`. With `upperFloor` the second storey's floor runs over the shaft.
const UPPER_FLOOR = 'slab_0000000000000001';
function liftScene(spawnAt, { upperFloor = false, cabStop } = {}) {
  return walledScene((s, wallIds) => {
    const building = s.nodes[s.nodes[s.levelId].parentId];
    const upper = { object: 'node', id: UPPER, type: 'level', parentId: building.id, children: [], level: 1, height: 3 };
    s.nodes[UPPER] = upper;
    building.children.push(UPPER);
    const corners = [[-4, -3], [4, -3], [4, 3], [-4, 3]];
    corners.forEach((c, i) => {
      const id = `wall_u${String(i).padStart(15, '0')}`;
      s.nodes[id] = { object: 'node', id, type: 'wall', parentId: UPPER, children: [], start: c, end: corners[(i + 1) % 4], thickness: 0.3, height: 3 };
      upper.children.push(id);
    });
    const lift = { object: 'node', id: LIFT, type: 'elevator', parentId: building.id, children: [], position: [7, 0, 0], rotation: [0, 0, 0], ...(cabStop === undefined ? {} : { cabStop }) };
    s.nodes[LIFT] = lift;
    building.children.push(LIFT);
    const door = {
      object: 'node', id: 'door_00000000000000001', type: 'door', parentId: wallIds[2], wallId: wallIds[2], children: [],
      position: [4, 1.05, 0], width: 0.9, height: 2.1, doorType: 'hinged',
    };
    s.nodes[door.id] = door;
    s.nodes[wallIds[2]].children.push(door.id);
    if (upperFloor) {
      s.nodes[UPPER_FLOOR] = { object: 'node', id: UPPER_FLOOR, type: 'slab', parentId: UPPER, children: [], polygon: [[-4, -3], [9, -3], [9, 3], [-4, 3]], holes: [], holeMetadata: [] };
      upper.children.push(UPPER_FLOOR);
    }
    const spawn = { object: 'node', id: 'spawn_0000000000000001', type: 'spawn', parentId: s.levelId, children: [], position: spawnAt, rotation: 0 };
    s.nodes[spawn.id] = spawn;
    s.nodes[s.levelId].children.push(spawn.id);
  });
}

async function enterWalk(frame) {
  await openTab(frame, 'roam');
  await frame.locator('[data-action="walk"]').click();
  await frame.waitForFunction(() => window.__editorProbe.walk?.().grounded);
}

const walk = (frame) => frame.evaluate(() => window.__editorProbe.walk());
const lookAt = (frame, point) => frame.evaluate((p) => window.__editorProbe.lookAt(p), point);
const overlay = (frame) => frame.locator('.walk-overlay .target').textContent();

describe('walk mode', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('the call button opens the lift, the cab button carries the walker upstairs', async () => {
    // In front of the lift's landing door.
    const { context, frame, page, errors } = await openEditor(rig, { scene: liftScene([7.3, 0, 3], { upperFloor: true }), prepare: (c) => c.addInitScript(stubPointerLock) });
    // The upper floor is cut around the shaft as the scene opens.
    const floor = await frame.evaluate((id) => window.__editorProbe.nodes()[id], UPPER_FLOOR);
    assert.deepEqual(floor.holeMetadata, [{ source: 'elevator', elevatorId: LIFT }]);
    assert.deepEqual(floor.holes, [[[6.1, -0.9], [7.9, -0.9], [7.9, 0.9], [6.1, 0.9]]]);
    await enterWalk(frame);
    const start = await walk(frame);
    assert.ok(Math.abs(start.eye[1] - 1.65) < 0.1, `standing on the ground plate: ${start.eye}`);
    assert.equal(start.place, null, 'outside the storey\'s outline');

    // The call button sits right of the door at 1.1 m on the shaft's front.
    await lookAt(frame, [7 + 0.45 + 0.2, 1.1, 0.92]);
    await frame.waitForFunction((id) => window.__editorProbe.walk().target === `button:${id}:call:0`, LIFT);
    assert.equal(await overlay(frame), 'E / click: press elevator button');
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'walk-elevator-call.png') });
    await frame.locator('canvas').press('e');
    await frame.waitForFunction((id) => window.__editorProbe.walk().elevators[id].door === 1, LIFT);
    await lookAt(frame, [7, 1.2, 0]);
    await frame.waitForTimeout(200);
    await page.screenshot({ path: path.join(SHOTS, 'walk-elevator-open.png') });

    // Walk in while the doors are open. They hold for 4 s of frames, which a slow screenshot on a
    // loaded machine can use up: the call button, pressed again, holds them open anew.
    await lookAt(frame, [7 + 0.45 + 0.2, 1.1, 0.92]);
    await frame.waitForFunction((id) => window.__editorProbe.walk().target === `button:${id}:call:0`, LIFT);
    await frame.locator('canvas').press('e');
    await frame.waitForFunction((id) => window.__editorProbe.walk().elevators[id].door === 1, LIFT);
    await lookAt(frame, [7, 1.2, 0]);
    await frame.locator('canvas').focus();
    await page.keyboard.down('KeyW');
    await frame.waitForFunction(() => window.__editorProbe.walk().body[2] < 0.3);
    await page.keyboard.up('KeyW');
    const inCab = await walk(frame);
    assert.ok(Math.abs(inCab.body[0] - 7) < 0.8 && inCab.body[2] < 0.6, `in the cab: ${inCab.body}`);
    // The panel is on the cab's right wall; the button of stop 1 is the third from the bottom.
    const panelX = 7 + 1.5 / 2 - 0.06;
    await lookAt(frame, [panelX, 0.95 + 2 * 0.16, 1.5 / 2 - 0.3]);
    await frame.waitForFunction((id) => window.__editorProbe.walk().target === `button:${id}:cab:1`, LIFT);
    await frame.locator('canvas').press('e');
    await frame.waitForFunction((id) => window.__editorProbe.walk().elevators[id].at === 1 && window.__editorProbe.walk().elevators[id].door > 0.5, LIFT);
    const up = await walk(frame);
    assert.ok(Math.abs(up.eye[1] - (2.5 + 0.08 + 1.65)) < 0.1, `carried up: ${up.eye}`);
    await lookAt(frame, [7, up.eye[1], 3]);
    await frame.waitForTimeout(200);
    await page.screenshot({ path: path.join(SHOTS, 'walk-elevator-upstairs.png') });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the floor plan cuts the shaft opening out of the upper floor', async () => {
    const { context, frame } = await openEditor(rig, { scene: liftScene([0, 0, 0], { upperFloor: true }) });
    await frame.evaluate((id) => window.__editorProbe.setLevel(id), UPPER);
    await frame.locator('[data-action="view-mode"]').click();
    await frame.locator('[data-action="drawing-type"]').click();
    await frame.locator('.plan-view[data-plan="foundation"]').waitFor();
    const slab = frame.locator('.plan-view path[data-kind="slab"]');
    assert.equal(await slab.getAttribute('data-holes'), '1');
    assert.equal(await slab.getAttribute('fill-rule'), 'evenodd');
    assert.match(await slab.getAttribute('d'), /^M[^M]+ZM6\.1,-0\.9L7\.9,-0\.9L7\.9,0\.9L6\.1,0\.9Z$/);
    await context.close();
  });

  test('T swings a door the other way and E closes it; the scene keeps the door shut', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: liftScene([-0.4, 0, 1.8]), prepare: (c) => c.addInitScript(stubPointerLock) });
    const before = await frame.evaluate(() => window.__editorProbe.nodes());
    await enterWalk(frame);
    await frame.waitForFunction(() => window.__editorProbe.walk().place === 'Level 0');
    assert.equal(await frame.locator('.walk-overlay .place').textContent(), 'Level 0');
    await lookAt(frame, [0, 1.2, 3]);
    await frame.waitForFunction(() => window.__editorProbe.walk().target === 'door_00000000000000001');
    assert.equal(await overlay(frame), 'E / click: open door');
    const shown = () => frame.evaluate(() => window.__editorProbe.walk().doors.door_00000000000000001);
    await frame.locator('canvas').press('t');
    await frame.waitForFunction(() => window.__editorProbe.walk().doors.door_00000000000000001 === -Math.PI / 2);
    await frame.waitForFunction(() => /close door/.test(document.querySelector('.walk-overlay .target')?.textContent ?? ''));
    await frame.locator('canvas').press('e');
    await frame.waitForFunction(() => window.__editorProbe.walk().doors.door_00000000000000001 === 0);
    assert.equal(await shown(), 0);
    assert.deepEqual(await frame.evaluate(() => window.__editorProbe.nodes()), before);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('where the shell says pointer lock stops painting, the walk looks by dragging and a click still operates', async () => {
    const traits = () => Object.defineProperty(window, '__corvaneShellTraits', { value: Object.freeze({ pointerLockPaints: false }) });
    const { context, frame, errors } = await openEditor(rig, { scene: liftScene([-0.4, 0, 1.8]), prepare: (c) => c.addInitScript(traits) });
    await frame.evaluate(() => {
      window.__lockRequests = 0;
      Element.prototype.requestPointerLock = function requestPointerLock() { window.__lockRequests += 1; };
    });
    await enterWalk(frame);
    assert.equal((await walk(frame)).byDrag, true);
    const box = await frame.locator('canvas').boundingBox();
    const before = (await walk(frame)).heading;
    // The dock covers part of the view; the drag starts on the free part by the right edge.
    const at = { x: box.width - 15, y: box.height / 2 };
    await frame.locator('canvas').hover({ position: at });
    const mouse = frame.page().mouse;
    await mouse.down();
    await mouse.move(box.x + at.x - 100, box.y + at.y, { steps: 5 });
    await mouse.up();
    const turned = (await walk(frame)).heading;
    assert.ok(Math.abs(turned - (before + 0.002 * 100)) < 1e-3, `${before} → ${turned}`);
    // A click without a drag opens the door aimed at; the walk never asked for the lock.
    await lookAt(frame, [0, 1.2, 3]);
    await frame.waitForFunction(() => window.__editorProbe.walk().target === 'door_00000000000000001');
    await frame.locator('canvas').click({ position: at });
    await frame.waitForFunction(() => window.__editorProbe.walk().doors.door_00000000000000001 === Math.PI / 2);
    assert.equal(await frame.evaluate(() => window.__lockRequests), 0);
    await frame.locator('canvas').press('Escape');
    await frame.waitForFunction(() => document.querySelector('[data-action="walk"]')?.textContent.includes('进入漫游视角'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a door opened walking is closed again after a reload; one opened with E in the editor stays open', async () => {
    const DOOR = 'door_00000000000000001';
    const { context, frame, errors } = await openEditor(rig, { scene: liftScene([-0.4, 0, 1.8]), prepare: (c) => c.addInitScript(stubPointerLock) });
    const stored = () => frame.evaluate((id) => JSON.parse(localStorage.getItem('mostrel-editor-scene')).nodes[id].swingAngle ?? 0, DOOR);
    const reload = async () => {
      await Promise.all([frame.waitForNavigation(), frame.evaluate(() => setTimeout(() => location.reload(), 0))]);
      await frame.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
    };

    await enterWalk(frame);
    await lookAt(frame, [0, 1.2, 3]);
    await frame.waitForFunction((id) => window.__editorProbe.walk().target === id, DOOR);
    await frame.locator('canvas').press('e');
    await frame.waitForFunction((id) => window.__editorProbe.walk().doors[id] === Math.PI / 2, DOOR);
    await frame.locator('canvas').press('Escape');
    await frame.waitForFunction(() => !document.querySelector('.walk-overlay'));
    assert.equal(await frame.evaluate(() => window.__editorProbe.undoSteps()), 0, 'walking stores nothing');
    await reload();
    assert.equal(await stored(), 0);
    assert.equal(await frame.evaluate((id) => window.__editorProbe.nodes()[id].swingAngle ?? 0, DOOR), 0);

    // In the editor, E with the door selected animates it open and keeps the end value.
    await frame.evaluate((id) => window.__editorProbe.select([id]), DOOR);
    const seen = frame.evaluate((id) => new Promise((resolve) => {
      // The page's clock steps 40 ms a frame while sampling, so the animation shows its steps
      // however slowly frames come; the frame cap only guards a hang.
      const realNow = performance.now.bind(performance);
      let now = realNow();
      performance.now = () => now;
      const out = [];
      const sample = () => {
        now += 40;
        const value = window.__editorProbe.openings()[id] ?? null;
        out.push(value);
        const ended = value === null && out.some((v) => v !== null);
        if (!ended && out.length < 400) requestAnimationFrame(sample);
        else {
          performance.now = realNow;
          resolve(out);
        }
      };
      requestAnimationFrame(sample);
    }), DOOR);
    await frame.locator('canvas').press('e');
    const samples = (await seen).filter((v) => v !== null);
    assert.ok(samples.some((v) => v > 0 && v < Math.PI / 2), `shown in between: ${samples}`);
    assert.ok(samples.every((v, i) => i === 0 || v >= samples[i - 1]), `opening only: ${samples}`);
    assert.deepEqual(await frame.evaluate(() => window.__editorProbe.openings()), {}, 'the view shows the stored value after 520 ms');
    assert.equal(await frame.evaluate((id) => window.__editorProbe.nodes()[id].swingAngle, DOOR), Math.PI / 2);
    assert.equal(await frame.evaluate(() => window.__editorProbe.undoSteps()), 1, 'one undoable step');
    await frame.waitForFunction((id) => JSON.parse(localStorage.getItem('mostrel-editor-scene')).nodes[id].swingAngle === Math.PI / 2, DOOR);
    await reload();
    assert.equal(await stored(), Math.PI / 2);
    assert.equal(await frame.evaluate((id) => window.__editorProbe.nodes()[id].swingAngle, DOOR), Math.PI / 2);
    // E again closes it; undo gives the open door back.
    await frame.evaluate((id) => window.__editorProbe.select([id]), DOOR);
    await frame.locator('canvas').press('e');
    assert.equal(await frame.evaluate((id) => window.__editorProbe.nodes()[id].swingAngle, DOOR), 0);
    assert.equal(await frame.evaluate(() => window.__editorProbe.undo()), true);
    assert.equal(await frame.evaluate((id) => window.__editorProbe.nodes()[id].swingAngle, DOOR), Math.PI / 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('storeys stand at their heights: stacked, exploded, solo; the walk and snapped captures use true heights', async () => {
    // A stored cab stop that is no whole index (0.5) still draws the cab, at the stop the walk starts it from.
    const { context, frame, page, errors } = await openEditor(rig, { scene: liftScene([0, 0, 0], { cabStop: 0.5 }), prepare: (c) => c.addInitScript(stubPointerLock) });
    const levels = () => frame.evaluate(() => window.__editorProbe.levels());
    await frame.waitForFunction((id) => window.__editorProbe.placed(`elevator-cab:${id}`), LIFT).catch(() => {});
    assert.ok((await frame.evaluate((id) => window.__editorProbe.placed(`elevator-cab:${id}`)?.minY, LIFT)) < 1, 'the cab waits at the lowest stop');
    assert.deepEqual(errors, []);
    const lower = 'level_0000000000000001';
    const setMode = async (mode) => {
      await frame.evaluate((m) => window.__editorProbe.setLevelMode(m), mode);
      await frame.waitForFunction((m) => document.querySelector('.editor') && window.__editorProbe.levels(), mode);
    };
    // The lift core's upper storey goes with the upper level: where its piece starts, and whether it shows.
    const liftStorey = () => frame.evaluate((id) => {
      const p = window.__editorProbe.placed(`elevator-storey:${id}:1`);
      return p && { minY: Math.round(p.minY * 100) / 100, shown: p.shown };
    }, LIFT);
    const cases = [
      ['stacked', { [lower]: { y: 0, visible: true }, [UPPER]: { y: 2.5, visible: true } }, { minY: 2.5, shown: true }],
      ['exploded', { [lower]: { y: 0, visible: true }, [UPPER]: { y: 5.5, visible: true } }, { minY: 5.5, shown: true }],
      ['solo', { [lower]: { y: 0, visible: true }, [UPPER]: { y: 2.5, visible: false } }, { minY: 2.5, shown: false }],
    ];
    for (const [mode, expected, lift] of cases) {
      await setMode(mode);
      await frame.waitForFunction((e) => JSON.stringify(window.__editorProbe.levels()) === JSON.stringify(e), expected).catch(() => {});
      assert.deepEqual(await levels(), expected, mode);
      assert.deepEqual(await liftStorey(), lift, `${mode}: the lift's upper storey`);
    }
    await setMode('exploded');
    await frame.waitForFunction((id) => window.__editorProbe.levels()[id].y === 5.5, UPPER);
    await frame.evaluate(() => window.__editorProbe.setCamera([16, 11, 14], [2, 2.5, 0]));
    await frame.waitForTimeout(300);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'levels-exploded.png') });
    // A capture with snapLevels sees the upper storey at its true height, and the view keeps its own.
    const seen = await frame.evaluate((id) => new Promise((resolve) => {
      let during = null;
      window.addEventListener('thumbnail:before-capture', () => { during = window.__editorProbe.levels()[id]; }, { once: true });
      window.addEventListener('camera-controls:thumbnail-ready', () => resolve({ during, after: window.__editorProbe.levels()[id] }), { once: true });
      window.addEventListener('camera-controls:thumbnail-error', (e) => resolve({ error: e.detail.message }), { once: true });
      window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: { standardSize: { w: 64, h: 36 }, snapLevels: true, sharpRender: true } }));
    }), UPPER);
    assert.deepEqual(seen, { during: { y: 2.5, visible: true }, after: { y: 5.5, visible: true } });
    await enterWalk(frame);
    assert.equal((await levels())[UPPER].y, 2.5);
    await context.close();
  });
  test('levels arranged by hand: an arrow moves one level a step from where it stood; the levels button stacks them again', async () => {
    const { context, frame, page, errors } = await openEditor(rig, { scene: liftScene([0, 0, 0]) });
    const lower = 'level_0000000000000001';
    const ys = () => frame.evaluate((ids) => ids.map((id) => window.__editorProbe.levels()[id]?.y), [lower, UPPER]);
    const until = (want) => frame.waitForFunction((w) => {
      const l = window.__editorProbe.levels();
      return JSON.stringify([l[w.ids[0]]?.y, l[w.ids[1]]?.y]) === JSON.stringify(w.want);
    }, { ids: [lower, UPPER], want }).catch(() => {});
    await frame.evaluate(() => window.__editorProbe.setLevelMode('exploded'));
    await until([0, 5.5]);
    await frame.locator('[data-action="arrange-levels"]').click();
    const row = (id) => frame.locator(`.popover.levels [data-level="${id}"]`);
    // Top first, each where the view shows it.
    assert.deepEqual(await frame.locator('.popover.levels .level-row').evaluateAll((rows) => rows.map((r) => r.dataset.level)), [UPPER, lower]);
    assert.equal(await row(UPPER).locator('.level-height').textContent(), '5500 mm');
    const cases = [
      ['up from the exploded view: the other level stays', UPPER, 'level-up', [0, 6]],
      ['up once more', UPPER, 'level-up', [0, 6.5]],
      ['the lower one down', lower, 'level-down', [-0.5, 6.5]],
    ];
    for (const [name, id, action, want] of cases) {
      await row(id).locator(`[data-action="${action}"]`).click();
      await until(want);
      assert.deepEqual(await ys(), want, name);
    }
    assert.equal(await row(UPPER).locator('.level-height').textContent(), '6500 mm');
    await frame.evaluate(() => window.__editorProbe.setCamera([16, 11, 14], [2, 2.5, 0]));
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, 'levels-arranged.png') });
    assert.equal(await frame.locator('.view-toolbar button', { hasText: 'Levels:' }).count(), 0, 'the page shows its labels in Chinese');
    // The levels button leaves the arrangement for the stacked view.
    await frame.locator('.view-toolbar button', { hasText: '楼层：' }).click();
    await until([0, 2.5]);
    assert.deepEqual(await ys(), [0, 2.5], 'stacked again');
    assert.equal(await frame.locator('[data-action="levels-stacked"]').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
