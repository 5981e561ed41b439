// The editor's tools in the built page: a room drawn by clicks gets its floor and ceiling, walls
// are painted, the walk starts at its spawn point and opens doors without storing them, and
// every text follows the page language. Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { captureFrame, EDITOR_BUILT, emptyScene, openEditor, openTab, pagePoint, recordTones, SCENE_KEY, stubPointerLock, toneOf, visibleTexts, walledScene } from './editor-page.mjs';

const rig = useBrowserRig();
const HAN = /[\u3400-\u9fff]/;
const LOOK_UP = [Math.SQRT1_2, 0, 0, Math.SQRT1_2];
const LOOK_DOWN = [-Math.SQRT1_2, 0, 0, Math.SQRT1_2];
const BACKGROUND = [251, 251, 250, 255];
// Sharp renders: the plain background behind the model, without the photo's sky gradient.
const centreAt = async (frame, position, quaternion) => {
  const shot = await captureFrame(frame, { standardSize: { w: 64, h: 64 }, cameraPose: { position, quaternion }, sharpRender: true });
  assert.equal(shot.error, undefined);
  return shot.centre;
};


describe('building editor tools', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a room drawn by clicks on the ground closes itself and shows its floor and ceiling', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, { scene: emptyScene(), prepare: (c) => c.addInitScript(recordTones) });
    // An empty first level opens with the wall tool; the build tab shows it and folds away again.
    await openTab(frame, 'build');
    assert.equal(await frame.locator('[data-tool="wall"]').getAttribute('aria-pressed'), 'true');
    await frame.locator('[data-tab="build"]').click();
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 18, 9], [0, 0, 0]));
    const inside = [0, 1.2, 0];
    const emptyUp = await centreAt(frame, inside, LOOK_UP);
    const emptyDown = await centreAt(frame, inside, LOOK_DOWN);
    assert.deepEqual(emptyUp, BACKGROUND);

    // Four corners and back to the first; off-grid clicks land on the 0.5 m grid.
    const corners = [[-3.1, -2.05], [2.9, -1.95], [3.05, 2.1], [-2.95, 1.9], [-3.02, -2.03]];
    for (const [x, z] of corners) {
      const p = await pagePoint(page, frameId, frame, [x, 0, z]);
      await page.mouse.click(p.x, p.y);
    }
    const nodes = await frame.evaluate(() => window.__editorProbe.nodes());
    const walls = Object.values(nodes).filter((n) => n.type === 'wall');
    assert.equal(walls.length, 4);
    // The first click started a wall, the others built them, each with its cue; Shift's snap cycle ticks.
    const tones = () => frame.evaluate(() => window.__tones.splice(0));
    const drawn = await tones();
    for (const cue of ['sfx:structure-build-start', 'sfx:structure-build']) assert.ok(drawn.includes(toneOf(cue)), cue);
    // Four steps come round to grid snapping again.
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Shift');
      assert.deepEqual(await tones(), [toneOf('sfx:grid-snap')], `Shift ${i + 1}`);
    }
    assert.deepEqual(walls.map((w) => w.start).sort(), [[-3, -2], [-3, 2], [3, -2], [3, 2]]);
    assert.equal(Object.values(nodes).filter((n) => n.type === 'slab').length, 1);
    assert.equal(Object.values(nodes).filter((n) => n.type === 'ceiling').length, 1);
    // The run ended: a further click starts a new wall rather than drawing one.
    const far = await pagePoint(page, frameId, frame, [5, 0, 5]);
    await page.mouse.click(far.x, far.y);
    assert.equal(Object.values(await frame.evaluate(() => window.__editorProbe.nodes())).filter((n) => n.type === 'wall').length, 4);

    const roomUp = await centreAt(frame, inside, LOOK_UP);
    const roomDown = await centreAt(frame, inside, LOOK_DOWN);
    assert.notDeepEqual(roomUp, BACKGROUND, 'a ceiling over the room');
    assert.notDeepEqual(roomDown, emptyDown, 'a floor in the room, not the bare ground');
    // Seen from above the ceiling lets the view into the room: the floor shows.
    assert.deepEqual(await centreAt(frame, [0, 20, 0], LOOK_DOWN), await centreAt(frame, [0, 1.2, 0], LOOK_DOWN));
    assert.deepEqual(errors, []);
    await context.close();
  });

  // A material of the paint panel's picker (the first of the chosen category).
  const MATERIAL_TILE = '[data-panel="material-picker"] .picker-pick[data-material]';

  test('painting a wall face stores its slot and changes its colour', async () => {
    const { context, page, frame, frameId } = await openEditor(rig);
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 1.5, 0], [0, 1.5, -3]));
    const before = await centreAt(frame, [0, 1.5, 0], [0, 0, 0, 1]);
    await openTab(frame, 'material-paint');
    const swatch = frame.locator(MATERIAL_TILE).first();
    const materialId = await swatch.getAttribute('data-material');
    await swatch.click();
    const p = await pagePoint(page, frameId, frame, [0, 1.5, -2.85]);
    await page.mouse.click(p.x, p.y);
    const wall = await frame.evaluate(() => window.__editorProbe.nodes().wall_0000000000000001);
    assert.deepEqual(wall.slots, { interior: `library:${materialId}` });
    assert.notDeepEqual(await centreAt(frame, [0, 1.5, 0], [0, 0, 0, 1]), before);
    // Room scope: one click paints the inner face of every wall around the room.
    await frame.locator('[data-scope="room"]').click();
    await frame.locator('[data-category="wood"]').click();
    const wood = await frame.locator(MATERIAL_TILE).first().getAttribute('data-material');
    await frame.locator(MATERIAL_TILE).first().click();
    await page.mouse.click(p.x, p.y);
    const walls = await frame.evaluate(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'wall'));
    assert.deepEqual(walls.map((w) => w.slots?.interior), walls.map(() => `library:${wood}`));
    assert.deepEqual(walls.map((w) => w.slots?.exterior), walls.map(() => undefined));
    await context.close();
  });

  test('walk mode starts at the spawn point and opens a door without changing the scene', async () => {
    const scene = walledScene((s, wallIds) => {
      const door = { object: 'node', id: 'door_0000000000000001', type: 'door', parentId: wallIds[0], wallId: wallIds[0], children: [], position: [4, 0, 0], width: 0.9, height: 2.1 };
      s.nodes[door.id] = door;
      s.nodes[wallIds[0]].children.push(door.id);
      const spawn = { object: 'node', id: 'spawn_0000000000000002', type: 'spawn', parentId: s.levelId, children: [], position: [0, 0, -1.4], rotation: 0 };
      const later = { ...spawn, id: 'spawn_0000000000000009', position: [2, 0, 2], rotation: 1 };
      s.nodes[spawn.id] = spawn;
      s.nodes[later.id] = later;
      s.nodes[s.levelId].children.push(later.id, spawn.id);
    });
    const { context, page, frame, errors } = await openEditor(rig, { scene, prepare: (c) => c.addInitScript(stubPointerLock) });
    await openTab(frame, 'roam');
    assert.equal(await frame.locator('.side-panel.walk .row span').nth(1).textContent(), '已设置，可重新放置');
    const storedBefore = await frame.evaluate((key) => localStorage.getItem(key), SCENE_KEY);
    const nodesBefore = await frame.evaluate(() => window.__editorProbe.nodes());
    await frame.locator('[data-action="walk"]').click();
    await frame.waitForFunction(() => window.__editorProbe.walk && document.pointerLockElement);
    await frame.waitForTimeout(600);
    const pose = await frame.evaluate(() => window.__editorProbe.walk());
    assert.equal(pose.fromSpawn, true);
    assert.ok(Math.abs(pose.eye[0]) < 0.05 && Math.abs(pose.eye[2] + 1.4) < 0.05, `eye ${pose.eye}`);
    assert.ok(pose.eye[1] > 1.6 && pose.eye[1] < 1.8, `eye height ${pose.eye[1]}`);
    assert.ok(Math.abs(pose.heading) < 1e-6);

    await frame.waitForFunction(() => window.__editorProbe.walk().target === 'door_0000000000000001');
    assert.match(await frame.locator('.walk-overlay .target').textContent(), /open/);
    await frame.locator('canvas').press('e');
    await frame.waitForFunction(() => Math.abs((window.__editorProbe.walk().doors.door_0000000000000001 ?? 0) - Math.PI / 2) < 1e-6);
    await frame.waitForTimeout(300);
    assert.deepEqual(await frame.evaluate(() => window.__editorProbe.nodes()), nodesBefore);
    assert.equal(await frame.evaluate((key) => localStorage.getItem(key), SCENE_KEY), storedBefore);

    // The keys go to the walk, not to the button that started it: Space jumps rather than
    // pressing that button, which would end the walk.
    assert.equal(await frame.evaluate(() => document.activeElement === document.querySelector('canvas')), true);
    await page.keyboard.press('Space');
    await frame.waitForFunction(() => !window.__editorProbe.walk().grounded);
    await frame.waitForFunction(() => window.__editorProbe.walk().grounded);
    assert.equal(await frame.locator('[data-action="walk"]').textContent(), '退出漫游视角');

    // Esc leaves the walk and shows the stored door again.
    await page.keyboard.press('Escape');
    await frame.waitForFunction(() => !document.pointerLockElement);
    assert.equal(await frame.locator('[data-action="walk"]').textContent(), '进入漫游视角');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('every visible text of the editor is in the page language, and translations stay text', async () => {
    const panels = async (frame, check) => {
      const open = [
        async () => {},
        () => openTab(frame, 'build'),
        () => frame.locator('[data-tool="door"]').click(),
        () => frame.locator('[data-tool="fence"]').click(),
        () => frame.locator('[data-tool="wall"]').click(),
        () => openTab(frame, 'site'),
        () => frame.locator('[data-action="sculpt-terrain"]').click(),
        () => openTab(frame, 'material-paint'),
        () => openTab(frame, 'items'),
        () => openTab(frame, 'model-share'),
        () => openTab(frame, 'settings'),
        () => frame.locator('[data-action="image-upload"]').click(),
        () => frame.locator('[data-action="image-upload"]').click(),
        () => openTab(frame, 'roam'),
        () => frame.locator('.view-toolbar button', { hasText: /预览配置|Preview/ }).click(),
        () => frame.locator('.view-toolbar button', { hasText: /光线设置|Lighting/ }).click(),
        () => frame.locator('.view-toolbar button', { hasText: /精度|Precision/ }).click(),
        () => frame.locator('.view-toolbar button', { hasText: /墙面材质|Wall material/ }).click(),
        () => frame.locator('.view-toolbar button', { hasText: /整理墙面|Tidy walls/ }).click(),
        () => frame.locator('.dialog button').last().click(),
        () => frame.locator('[data-action="view-mode"]').click(),
        () => frame.locator('[data-action="drawing-type"]').click(),
        () => frame.locator('[data-action="view-mode"]').click(),
        () => frame.locator('[data-part="video"]').click(),
        () => openTab(frame, 'cad-import'),
        () => frame.locator('[data-action="edit-walls"]').click(),
      ];
      for (const step of open) {
        await step();
        await check(await visibleTexts(frame));
      }
    };

    const en = await openEditor(rig, { language: 'en' });
    assert.equal(await en.frame.evaluate(() => document.documentElement.dataset.localeReady), 'en');
    const seen = new Set();
    await panels(en.frame, (texts) => {
      for (const t of texts) seen.add(t);
      assert.deepEqual(texts.filter((t) => HAN.test(t)), []);
    });
    for (const t of ['Wall', 'Fence', 'Place door', 'Fence continuation', 'Items', 'Image upload', 'Sculpt Terrain', 'Walkthrough', 'Enter walkthrough', 'Tidy walls', 'Lighting', 'Click the wall surface to adjust', 'Walls need no tidy-up',
      'View: 2D', 'Drawing type: Foundation plan', 'View: Split', 'Take photo', 'Set walking route', 'Brush', 'Press Shift to change the paint scope']) {
      assert.ok(seen.has(t), `shows "${t}"`);
    }
    // A translation pattern keeps its capture as text: markup in it never becomes an element.
    const planted = await en.frame.evaluate(async () => {
      const div = document.createElement('div');
      div.textContent = '已保存：<img src=x onerror="window.__planted=1">';
      document.body.append(div);
      await new Promise((r) => setTimeout(r, 50));
      return { text: div.textContent, images: div.querySelectorAll('img').length, ran: Boolean(window.__planted) };
    });
    assert.deepEqual(planted, { text: 'Saved: <img src=x onerror="window.__planted=1">', images: 0, ran: false });
    await en.context.close();

    const zh = await openEditor(rig, { language: 'zh-CN' });
    const chinese = new Set();
    await panels(zh.frame, (texts) => texts.forEach((t) => chinese.add(t)));
    for (const t of ['地形雕刻', '整平', '大小', '楼层：堆叠', '墙体：剖切', '吸附：网格', '连续绘制：自动闭合房间', '范围', '整个房间', '木材', '擦除', '查看：分屏', '图纸类型：基础平面图', '墙体', '门', '楼梯', '放置门', '网格步长']) assert.ok(chinese.has(t), `shows "${t}"`);
    await zh.context.close();
  });
});
