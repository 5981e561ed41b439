// The built AI modelling tool in the main document's frame, against the bridge stand-in and a
// stand-in chat: the four steps from a picked drawing to an exported GLB, the online cleanup's
// failure texts, edits that survive a solution switch, the form, the analysis pictures, the
// model library and rendering only while shown. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { useBrowserRig, WEB_ROOT } from '../../tests/lib/index.mjs';
import { analyse, cadDocument, openTool as openToolOn, statusText, tool } from './tool-rig.mjs';

const built = existsSync(path.join(WEB_ROOT, 'dist', 'AIModel', 'index.html'));
const rig = useBrowserRig();
const openTool = (options) => openToolOn(rig, options);

// The JSON chunk of a binary glTF.
function glbJson(base64) {
  const bytes = Buffer.from(base64, 'base64');
  const length = bytes.readUInt32LE(12);
  return JSON.parse(bytes.subarray(20, 20 + length).toString('utf8'));
}

// Names of the nodes that carry meshes, in the writer's order (depth first).
const glbMeshNames = (base64) => glbJson(base64).nodes.filter((n) => n.mesh !== undefined).map((n) => n.name);

describe('AI modelling tool', { skip: !built && 'the tool is not built' }, () => {
  test('four steps: analyse, proofread the online solution, view in 3D, export a GLB named as walls and floor', async () => {
    const { context, frame, bridge, written, errors } = await openTool();
    assert.equal(await frame.locator('#coordText').textContent(), '坐标：毫米');
    await analyse(frame);
    assert.match(await statusText(frame), /^已选择方案2：在线分析，保留 5 面墙体$/);
    assert.equal(await frame.locator('#solutionOnlineText').textContent(), '保留 5 面 · 清理 1 面');
    assert.equal(await frame.locator('#steps').getAttribute('data-step'), '2');
    const sent = JSON.parse(bridge.callsTo('tarvik_chat_completion')[0].args.request.body.messages[0].content[0].text.split('输入数据：')[1]);
    assert.equal(sent.walls.length, 6);
    assert.deepEqual(await tool(frame, () => window.__tarvikTool.project.walls.map((w) => w.status)),
      ['confirmed', 'confirmed', 'confirmed', 'confirmed', 'confirmed', 'rejected']);

    await frame.click('#wallList li[data-id="w5"]');
    assert.equal(await frame.inputValue('#wallForm [name="sx"]'), '5000.0');
    await frame.click('#generate3dButton');
    await frame.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('3D已按当前墙体毫米坐标生成'));
    assert.equal(await frame.locator('#steps').getAttribute('data-step'), '3');

    // A tiled wood floor: its repeat goes into the exported texture coordinates.
    await frame.selectOption('#floorPresetSelect', 'wood-light');
    const wallColour = () => tool(frame, () => window.__tarvikScene.model.children
      .filter((o) => o.userData.type === 'wall' && o.userData.wallId === 'w5').map((o) => `#${o.material.color.getHexString()}`));
    assert.deepEqual(await wallColour(), ['#ffd43b', '#ffd43b', '#ffd43b']);

    await frame.click('#exportButton');
    await frame.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('GLB模型已导出'));
    assert.equal(await statusText(frame), 'GLB模型已导出：/out/p1/plan.glb');
    assert.equal(await frame.locator('#steps').getAttribute('data-step'), '4');
    // The export waits for the scene; it does not rebuild it without the selected wall.
    assert.equal(await tool(frame, () => window.__tarvikTool.selectedWallId), 'w5');
    assert.deepEqual(await wallColour(), ['#ffd43b', '#ffd43b', '#ffd43b']);
    assert.equal(written.length, 1);
    assert.deepEqual(written[0].stats.walls, 5);
    const names = glbMeshNames(written[0].bytes);
    assert.deepEqual(names.filter((n) => n.startsWith('Wall')), ['Wall_01', 'Wall_02', 'Wall_03', 'Wall_04', 'Wall_05_1', 'Wall_05_2', 'Wall_05_3']);
    assert.ok(names.includes('Floor'));
    const gltf = glbJson(written[0].bytes);
    assert.ok(!(gltf.extensionsUsed ?? []).includes('KHR_texture_transform'), JSON.stringify(gltf.extensionsUsed));
    const floor = gltf.meshes[gltf.nodes.find((n) => n.name === 'Floor').mesh].primitives[0];
    assert.ok(gltf.materials[floor.material].pbrMetallicRoughness.baseColorTexture, 'the floor keeps its picture');
    const uv = gltf.accessors[floor.attributes.TEXCOORD_0];
    // The floor's own coordinates span its 10.24 m width; four repeats span four times that.
    assert.ok(uv.max[0] - uv.min[0] > 40, JSON.stringify(uv));

    // Entering a 3D tab again makes step 3 active; leaving one 3D tab for another keeps the camera.
    await tool(frame, () => { window.__tarvikScene.camera.position.set(3, 4, 5); });
    await frame.click('#tabs [data-tab="render"]');
    assert.equal(await frame.locator('#steps').getAttribute('data-step'), '3');
    assert.deepEqual(await tool(frame, () => window.__tarvikTool.project.camera.position.map((v) => Math.round(v))), [3, 4, 5]);
    await tool(frame, () => { window.__tarvikScene.camera.position.set(-6, 2, 1); });
    await frame.click('#tabs [data-tab="travel"]');
    assert.deepEqual(await tool(frame, () => window.__tarvikTool.project.camera.position.map((v) => Math.round(v))), [-6, 2, 1]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('while an analysis runs the CAD overlay is off and its toggle waits; a solution brings it back', async () => {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    const prepareBridge = (bridge) => bridge.handle('tarvik_analyze_cad', async () => { await gate; return { documentRef: 'doc-1' }; });
    const { context, frame } = await openTool({ prepareBridge });
    await frame.click('#pickButton');
    await frame.waitForFunction(() => !document.getElementById('analyzeButton').disabled);
    await frame.click('#analyzeButton');
    await frame.waitForFunction(() => document.getElementById('statusState').dataset.state === '在线分析中');
    const overlay = () => tool(frame, () => {
      const b = document.getElementById('overlayButton');
      return { disabled: b.disabled, title: b.title, shown: window.__tarvikCanvas.sourceVisible };
    });
    assert.deepEqual(await overlay(), { disabled: true, title: '分析完成后显示原始CAD叠加', shown: false });
    release();
    await frame.waitForFunction(() => document.getElementById('statusState').dataset.state === '待校对');
    assert.deepEqual(await overlay(), { disabled: false, title: '原始CAD叠加：开启', shown: true });
    await context.close();
  });

  test('a cleanup that times out offers solution 1 with the time-out text', async () => {
    const { context, frame } = await openTool({ chat: () => { throw '辅助模型请求超时'; } });
    await analyse(frame);
    assert.equal(await frame.locator('#solutionOnlineText').textContent(), '分析超时，请使用方案1');
    assert.equal(await frame.locator('#solutionOnline').isDisabled(), true);
    assert.match(await statusText(frame), /^已选择方案1：本地解析，共 6 面候选墙体$/);
    await context.close();
  });

  test('601 walls get no online solution and the 600-wall message', async () => {
    const { context, frame, bridge } = await openTool({ document: cadDocument({ extraWalls: 595 }) });
    await analyse(frame);
    assert.equal(bridge.callsTo('tarvik_chat_completion').length, 0);
    assert.equal(await frame.locator('#solutionOnline').isDisabled(), true);
    assert.equal(await frame.locator('#solutionNote').textContent(), '墙体候选超过600面，请先人工删除明显错误后再使用AI校正');
    await context.close();
  });

  test('at the default and the minimum window size the step action is in view and the 3D view is wide and shows the whole plan', async () => {
    for (const viewport of [{ width: 1600, height: 1000 }, { width: 1180, height: 760 }]) {
      const { context, frame } = await openTool({ viewport });
      await analyse(frame);
      // With the solution card shown the drawing column is taller than the window: its step
      // action is still on screen, not under the fold.
      const reach = await tool(frame, () => {
        const b = document.getElementById('generate3dButton').getBoundingClientRect();
        const side = document.querySelector('.side');
        const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return { inside: b.bottom <= side.getBoundingClientRect().bottom, hit: hit?.id ?? null, scrolls: side.scrollHeight > side.clientHeight };
      });
      assert.deepEqual({ inside: reach.inside, hit: reach.hit }, { inside: true, hit: 'generate3dButton' }, `${viewport.width}×${viewport.height}: ${JSON.stringify(reach)}`);
      await frame.click('#generate3dButton');
      await frame.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('3D已按当前墙体毫米坐标生成'));
      // After the view has taken its size (the fit follows it).
      await frame.waitForFunction(() => {
        const s = window.__tarvikScene;
        const r = s.container.getBoundingClientRect();
        return r.width > 0 && Math.abs(s.camera.aspect - r.width / r.height) < 0.01;
      });
      const seen = await tool(frame, () => {
        const s = window.__tarvikScene;
        const V = s.camera.position.constructor;
        s.camera.updateMatrixWorld();
        const corners = [];
        for (const x of [-s.halfSize.x, s.halfSize.x]) for (const y of [0, s.wallHeight]) for (const z of [-s.halfSize.z, s.halfSize.z]) {
          const p = new V(x, y, z).project(s.camera);
          corners.push([p.x, p.y]);
        }
        const r = s.container.getBoundingClientRect();
        return { width: r.width, widest: Math.max(...corners.flat().map(Math.abs)) };
      });
      const where = `${viewport.width}×${viewport.height}: ${JSON.stringify(seen)}`;
      assert.ok(seen.widest <= 1, where);
      assert.ok(seen.widest > 0.6, where);
      if (viewport.width === 1600) assert.ok(seen.width >= 480, where);
      await context.close();
    }
  });

  test('after an analysis the drawing column\'s controls never lie over each other, at every scroll position, at both window sizes and in both languages', async () => {
    for (const viewport of [{ width: 1680, height: 980 }, { width: 1180, height: 760 }]) {
      for (const language of ['zh-CN', 'en']) {
        const { context, frame } = await openTool({ viewport, language });
        await analyse(frame);
        const at = `${viewport.width}×${viewport.height} ${language}`;
        // The column at its top, halfway and at its end: every control that is on screen is the
        // one a click at its centre reaches, is opaque and shares no pixel with another control.
        const seen = await tool(frame, async () => {
          const side = document.querySelector('.side');
          const scroller = [side, ...side.querySelectorAll('*')].find((e) => e.scrollHeight > e.clientHeight + 1 && getComputedStyle(e).overflowY !== 'visible') ?? side;
          const frameOf = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
          const opacity = (e) => { let o = 1; for (let n = e; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity); return o; };
          const faults = [];
          const end = scroller.scrollHeight - scroller.clientHeight;
          for (const top of [0, Math.round(end / 2), end]) {
            scroller.scrollTop = top;
            await frameOf();
            // The part of a control its scrolling ancestors leave on screen.
            const visible = (e) => {
              const r = e.getBoundingClientRect();
              let { left, top, right, bottom } = r;
              for (let n = e.parentElement; n && side.contains(n); n = n.parentElement) {
                if (getComputedStyle(n).overflowY === 'visible') continue;
                const c = n.getBoundingClientRect();
                left = Math.max(left, c.left); top = Math.max(top, c.top); right = Math.min(right, c.right); bottom = Math.min(bottom, c.bottom);
              }
              return { left, top, right, bottom, width: right - left, height: bottom - top };
            };
            const controls = [...side.querySelectorAll('button, select, input, .solution')]
              .filter((e) => e.getClientRects().length && !e.closest('[hidden]'))
              .map((e) => ({ e, r: visible(e), name: e.id || e.textContent.trim().slice(0, 20) }))
              .filter(({ r }) => r.width > 1 && r.height > 1);
            for (const { e, r, name } of controls) {
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              if (!e.contains(hit)) faults.push(`scroll ${top}: ${name} is under ${hit?.id || hit?.textContent?.trim().slice(0, 20)}`);
              if (!e.disabled && opacity(e) < 1) faults.push(`scroll ${top}: ${name} is see-through`);
            }
            for (let i = 0; i < controls.length; i += 1) {
              for (let j = i + 1; j < controls.length; j += 1) {
                const a = controls[i], b = controls[j];
                if (a.e.contains(b.e) || b.e.contains(a.e)) continue;
                const x = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
                const y = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
                if (x > 0.5 && y > 0.5) faults.push(`scroll ${top}: ${a.name} overlaps ${b.name}`);
              }
            }
          }
          const step = document.getElementById('generate3dButton').getBoundingClientRect();
          scroller.scrollTop = 0;
          await frameOf();
          const after = document.getElementById('generate3dButton').getBoundingClientRect();
          return { faults, stepInView: after.top >= side.getBoundingClientRect().top && after.bottom <= side.getBoundingClientRect().bottom, stepHeight: step.height };
        });
        assert.deepEqual(seen.faults, [], at);
        // The step action is still on screen without scrolling.
        assert.equal(seen.stepInView, true, at);
        await context.close();
      }
    }
  });

  test('a drawing without walls shows the document\'s blocking diagnostic, never a confirmation', async () => {
    const empty = { ...cadDocument(), walls: [], openings: [], entities: [],
      diagnostics: [{ severity: 'blocking', code: 'walls', message: '未识别到可用墙体线段' }] };
    const { context, frame } = await openTool({ document: empty });
    await analyse(frame);
    assert.equal(await frame.locator('#parseBadge').textContent(), '未识别到可用墙体线段');
    assert.equal(await statusText(frame), '未识别到可用墙体线段');
    assert.equal(await frame.locator('#statusState').getAttribute('data-state'), '错误');
    await context.close();
  });

  test('a manual wall, the assets and the settings survive a switch from solution 2 to 1; undo then has nothing left', async () => {
    const { context, page, frame } = await openTool();
    await analyse(frame);
    await frame.click('[data-tool="add"]');
    const box = await page.locator('#tarvikFrame').boundingBox();
    const at = async (p) => {
      const s = await tool(frame, (q) => {
        const w = window.__tarvikCanvas.worldToScreen(q);
        const r = document.getElementById('cadCanvas').getBoundingClientRect();
        return { x: r.left + w.x, y: r.top + w.y };
      }, p);
      return { x: box.x + s.x, y: box.y + s.y };
    };
    const a = await at({ x: 7000, y: 5000 });
    const b = await at({ x: 9000, y: 5000 });
    await page.mouse.click(a.x, a.y);
    await page.mouse.click(b.x, b.y);
    const manual = await tool(frame, () => window.__tarvikTool.project.walls.filter((w) => w.status === 'manual').map((w) => [w.startMm, w.endMm, w.thicknessMm]));
    assert.equal(manual.length, 1);
    assert.deepEqual(manual[0][2], 120);
    await tool(frame, () => {
      window.__tarvikTool.project.assets.push({ id: 'a1', builtinType: 'bed', name: '双人床', position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], visible: true });
      window.__tarvikTool.project.settings.exteriorWidthMm = 300;
    });
    await frame.click('#solutionLocal');
    const after = await tool(frame, () => ({
      manual: window.__tarvikTool.project.walls.filter((w) => w.status === 'manual').length,
      assets: window.__tarvikTool.project.assets.map((x) => x.id),
      width: window.__tarvikTool.project.settings.exteriorWidthMm,
    }));
    assert.deepEqual(after, { manual: 1, assets: ['a1'], width: 300 });
    assert.equal(await frame.inputValue('#exteriorWidthInput'), '300');
    assert.equal(await frame.locator('#undoButton').isDisabled(), true);
    await context.close();
  });

  test('a blank coordinate field keeps the previous value; an edit can be undone', async () => {
    const { context, frame } = await openTool();
    await analyse(frame);
    await frame.click('#wallList li[data-id="w5"]');
    await frame.fill('#wallForm [name="sx"]', '');
    await frame.fill('#wallForm [name="ex"]', '5200');
    await frame.locator('#wallForm [name="ex"]').blur();
    const edited = await tool(frame, () => window.__tarvikTool.project.walls.find((w) => w.id === 'w5'));
    assert.deepEqual([edited.startMm.x, edited.endMm.x, edited.locked], [5000, 5200, true]);
    assert.equal(await frame.locator('#undoButton').isDisabled(), false);
    while (!(await frame.locator('#undoButton').isDisabled())) await frame.click('#undoButton');
    assert.equal(await tool(frame, () => window.__tarvikTool.project.walls.find((w) => w.id === 'w5').endMm.x), 5000);
    assert.equal(await statusText(frame), '已撤销上一步CAD校对操作');
    await context.close();
  });

  test('the analysis pictures are PNGs sized by the drawing', async () => {
    const { context, frame } = await openTool();
    const sizes = await tool(frame, async () => {
      const c = window.__tarvikCanvas;
      const walls = [{ id: 'a', startMm: { x: 0, y: 50 }, endMm: { x: 10000, y: 50 }, thicknessMm: 100, status: 'candidate', visible: true }];
      c.setData({ bounds: { minX: 0, minY: 0, maxX: 10000, maxY: 100, width: 10000, height: 100 }, entities: [{ points: walls[0].startMm ? [walls[0].startMm, walls[0].endMm] : [] }] }, walls);
      const size = (url) => new Promise((resolve) => { const img = new Image(); img.onload = () => resolve([img.width, img.height, url.slice(0, 22)]); img.src = url; });
      return [await size(c.createWallAnalysisImage(1600)), await size(c.createSourceAnalysisImage(800))];
    });
    assert.deepEqual(sizes, [[1600, 320, 'data:image/png;base64,'], [800, 320, 'data:image/png;base64,']]);
    await context.close();
  });

  test('the model library keeps categories without regard to case and refuses an empty GLB', async () => {
    const { context, frame } = await openTool();
    await analyse(frame);
    await frame.click('#generate3dButton');
    await frame.click('#addModelButton');
    await frame.click('#addModelMenu button:text("设置")');
    await frame.fill('#newCategoryInput', 'Bedroom');
    await frame.click('#createCategoryButton');
    await frame.waitForFunction(() => document.getElementById('libraryMessage').textContent === '分类已创建');
    await frame.fill('#newCategoryInput', ' bedROOM ');
    await frame.click('#createCategoryButton');
    await frame.waitForFunction(() => document.getElementById('libraryMessage').textContent === '分类名称已经存在');
    await frame.setInputFiles('#glbInput', { name: 'CHAIR.GLB', mimeType: 'model/gltf-binary', buffer: Buffer.alloc(0) });
    await frame.waitForFunction(() => document.getElementById('libraryMessage').textContent === 'GLB模型为空或超过100MB');
    const stored = await tool(frame, () => new Promise((resolve) => {
      const open = indexedDB.open('corvane-tarvik-model-library', 1);
      open.onsuccess = () => { const req = open.result.transaction('categories').objectStore('categories').getAll(); req.onsuccess = () => resolve(req.result.map((c) => c.name).sort()); };
    }));
    assert.deepEqual(stored, ['Bedroom', '未分类']);
    await context.close();
  });

  test('a hidden tool stops rendering and resumes when shown again', async () => {
    const { context, page, frame } = await openTool();
    await analyse(frame);
    await frame.click('#generate3dButton');
    await frame.waitForFunction(() => window.__tarvikScene.frames > 5);

    // Page hide stops the loop and the walk-through clock; page show resizes and resumes both.
    await tool(frame, () => {
      const scene = window.__tarvikScene;
      scene.resizes = 0;
      const resize = scene.resize.bind(scene);
      scene.resize = () => { scene.resizes += 1; resize(); };
      const travel = { ...window.__tarvikTool.project.settings.travel, startPosition: [-2.5, 1.65, 1] };
      if (!scene.setWorkspaceMode('travel', travel)) throw new Error('no walk-through');
    });
    await tool(frame, () => window.dispatchEvent(new PageTransitionEvent('pagehide')));
    assert.deepEqual(await tool(frame, () => [window.__tarvikScene.rendering, window.__tarvikScene.clock.running]), [false, false]);
    const paused = await tool(frame, () => window.__tarvikScene.frames);
    await frame.waitForTimeout(300);
    assert.equal(await tool(frame, () => window.__tarvikScene.frames), paused);
    await tool(frame, () => window.dispatchEvent(new PageTransitionEvent('pageshow')));
    assert.deepEqual(await tool(frame, () => [window.__tarvikScene.rendering, window.__tarvikScene.clock.running, window.__tarvikScene.resizes > 0]), [true, true, true]);
    await frame.waitForFunction((n) => window.__tarvikScene.frames > n + 3, paused);
    await tool(frame, () => window.__tarvikScene.setWorkspaceMode('edit'));

    await page.click('.mode-item[data-mode="自由生成"]');
    await frame.waitForFunction(() => !window.__tarvikScene.rendering);
    const stopped = await tool(frame, () => window.__tarvikScene.frames);
    await frame.waitForTimeout(400);
    assert.equal(await tool(frame, () => window.__tarvikScene.frames), stopped);
    await page.click('.mode-item[data-mode="ZIda"]');
    await frame.waitForFunction((n) => window.__tarvikScene.frames > n + 3, stopped);
    await context.close();
  });
});
