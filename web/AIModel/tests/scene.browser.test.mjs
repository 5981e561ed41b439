// The AI modelling tool's 3D tabs in the real main document: the walk-through (start placement,
// pointer lock through a stand-in, the pad, collisions with the walls), model editing, surface
// pictures, the light ball, captures, the material plan and the host's structure generation,
// each against stand-in answers. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { useBrowserRig, WEB_ROOT } from '../../tests/lib/index.mjs';
import { PNG_URL } from '../../tests/support/workspace-page.mjs';
import { analyse, openTool as openToolOn, statusText, tool } from './tool-rig.mjs';

const built = existsSync(path.join(WEB_ROOT, 'dist', 'AIModel', 'index.html'));
const rig = useBrowserRig();

// Pointer lock needs a real gesture and focus; the stand-in keeps its state and its event.
function stubPointerLock() {
  let locked = null;
  Object.defineProperty(Document.prototype, 'pointerLockElement', { configurable: true, get: () => locked });
  HTMLCanvasElement.prototype.requestPointerLock = function requestPointerLock() {
    locked = this;
    document.dispatchEvent(new Event('pointerlockchange'));
    return Promise.resolve();
  };
  Document.prototype.exitPointerLock = function exitPointerLock() {
    locked = null;
    document.dispatchEvent(new Event('pointerlockchange'));
  };
}

async function open3d(options = {}) {
  const opened = await openToolOn(rig, options);
  await opened.frame.evaluate(stubPointerLock);
  await analyse(opened.frame);
  await opened.frame.click('#generate3dButton');
  await opened.frame.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('3D已按当前墙体毫米坐标生成'));
  return opened;
}

// The page position of a scene point, through the scene's own camera.
async function screenOf(page, frame, p) {
  const box = await page.locator('#tarvikFrame').boundingBox();
  const s = await tool(frame, (q) => {
    const scene = window.__tarvikScene;
    const cam = scene.viewMode === 'top' ? scene.topCamera : scene.camera;
    const v = cam.position.clone().set(q.x, q.y, q.z).project(cam);
    const r = scene.renderer.domElement.getBoundingClientRect();
    return { x: r.left + ((v.x + 1) / 2) * r.width, y: r.top + ((1 - v.y) / 2) * r.height };
  }, p);
  return { x: box.x + s.x, y: box.y + s.y };
}

const camera = (frame) => tool(frame, () => {
  const c = window.__tarvikScene.camera;
  return { x: c.position.x, y: c.position.y, z: c.position.z, q: c.quaternion.toArray() };
});

async function setRange(frame, selector, value) {
  await frame.evaluate(([sel, v]) => {
    const input = document.querySelector(sel);
    input.value = String(v);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, [selector, value]);
}

async function addBed(frame) {
  await frame.click('#addModelButton');
  await frame.click('#addModelMenu button:text("双人床")');
  await frame.waitForFunction(() => document.getElementById('statusText').textContent === '已加入内置模型：双人床');
  return tool(frame, () => window.__tarvikTool.selectedAssetId);
}

describe('AI modelling 3D scene', { skip: !built && 'the tool is not built' }, () => {
  test('walk-through: start placement, pointer lock, the pad and walls that stop the walker', async () => {
    const { context, page, frame, errors } = await open3d();
    await frame.click('#tabs [data-tab="travel"]');
    assert.equal(await frame.locator('#travelEnterButton').isDisabled(), true);
    await frame.click('#topViewButton');
    await frame.click('#travelPanel [data-name="place"]');
    assert.equal(await statusText(frame), '请在3D地面上点击旅行起始位置');
    // Outside the plan: refused, nothing stored.
    const outside = await screenOf(page, frame, { x: 5.4, y: 0, z: 0 });
    await page.mouse.click(outside.x, outside.y);
    assert.equal(await statusText(frame), '旅行起点必须位于当前户型范围内');
    assert.equal(await tool(frame, () => window.__tarvikTool.project.settings.travel.startPosition), null);
    // On the partition wall: refused as overlapping.
    const onWall = await screenOf(page, frame, { x: 0, y: 0, z: 2.5 });
    await page.mouse.click(onWall.x, onWall.y);
    assert.equal(await statusText(frame), '该位置与墙体或家具重叠，请选择空旷位置');
    const open = await screenOf(page, frame, { x: -2.5, y: 0, z: 1 });
    await page.mouse.click(open.x, open.y);
    assert.equal(await statusText(frame), '旅行起始位置已设置，可点击“进入视角”');
    const start = await tool(frame, () => window.__tarvikTool.project.settings.travel.startPosition);
    assert.ok(Math.abs(start[0] + 2.5) < 0.05 && Math.abs(start[2] - 1) < 0.05, JSON.stringify(start));
    assert.match(await frame.locator('#travelPanel').textContent(), /X -2\.\d\d · Z 1\.\d\d 米/);
    assert.equal(await tool(frame, () => window.__tarvikScene.marker.visible), true);

    await setRange(frame, '#travelPanel input[type="range"]', 8);
    assert.equal(await frame.locator('#travelPanel output').first().textContent(), '8.0 m/s');
    await frame.click('#travelEnterButton');
    assert.equal(await frame.locator('#travelEnterButton').textContent(), '释放鼠标');
    assert.equal(await frame.locator('#travelPad').isVisible(), true);
    assert.equal(await frame.locator('#travelPad button:text("升")').isVisible(), false);
    assert.equal(await tool(frame, () => window.__tarvikScene.marker.visible), false);
    const entered = await camera(frame);
    assert.deepEqual([entered.x.toFixed(2), entered.y.toFixed(2), entered.z.toFixed(2)], [start[0].toFixed(2), '1.65', start[2].toFixed(2)]);

    // The mouse turns the view while locked.
    await frame.evaluate(() => document.dispatchEvent(new MouseEvent('mousemove', { movementX: 120, movementY: 0 })));
    assert.notDeepEqual((await camera(frame)).q, entered.q);

    // Held forward at 8 m/s for 2 s: far enough to reach a wall, which stops the walker at its
    // radius (0.25 m) from the inner face, not at the plan's edge.
    const pad = frame.locator('#travelPad button:text("↑")');
    // Boxes of frame elements are already in page coordinates.
    const padBox = await pad.boundingBox();
    await page.mouse.move(padBox.x + padBox.width / 2, padBox.y + padBox.height / 2);
    await page.mouse.down();
    await frame.waitForTimeout(2000);
    await page.mouse.up();
    const walked = await camera(frame);
    assert.ok(Math.hypot(walked.x - entered.x, walked.z - entered.z) > 0.5, JSON.stringify(walked));
    assert.ok(Math.abs(walked.x) <= 4.88 - 0.25 + 1e-3 && Math.abs(walked.z) <= 3.88 - 0.25 + 1e-3, JSON.stringify(walked));
    assert.equal(walked.y.toFixed(2), '1.65');
    await frame.waitForTimeout(200);
    const still = await camera(frame);
    assert.deepEqual([still.x, still.z], [walked.x, walked.z]);

    // The browser's Esc releases the lock; the walk-through goes on and the button takes it again.
    await frame.evaluate(() => document.exitPointerLock());
    assert.equal(await frame.locator('#travelEnterButton').textContent(), '重新进入视角');
    assert.equal(await tool(frame, () => window.__tarvikScene.travelling), true);
    await frame.click('#travelEnterButton');
    assert.equal(await frame.locator('#travelEnterButton').textContent(), '释放鼠标');
    await frame.click('#travelPanel [data-name="enter"]');
    assert.equal(await statusText(frame), '已退出旅行视角，可继续调整3D场景或重新设置起点');
    assert.equal(await tool(frame, () => document.pointerLockElement), null);
    const left = await camera(frame);
    assert.ok(left.y > 3, 'the outside view comes back');
    assert.equal(await frame.locator('#travelPad').isVisible(), false);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('model editing: tools, turn, duplicate, floor and surface snapping, delete', async () => {
    const { context, frame } = await open3d();
    const id = await addBed(frame);
    assert.ok(id);
    await frame.click('#assetPanel [data-name="rotate"]');
    assert.equal(await statusText(frame), '模型编辑工具：旋转');
    assert.equal(await tool(frame, () => window.__tarvikScene.gizmo.mode), 'rotate');
    await frame.click('#assetPanel [data-name="turn90"]');
    assert.equal(await tool(frame, () => Math.round((window.__tarvikTool.project.assets[0].rotation[1] * 180) / Math.PI)), 90);
    await frame.click('#assetPanel [data-name="reset"]');

    // Floor snapping off keeps a lifted model up; on again drops it at once.
    await frame.click('#assetPanel [data-name="floorSnap"]');
    assert.equal(await statusText(frame), '模型贴合地面已关闭');
    await frame.fill('#assetPanel [name="y"]', '0.5');
    await frame.locator('#assetPanel [name="y"]').blur();
    assert.equal(await tool(frame, () => window.__tarvikTool.project.assets[0].position[1]), 0.5);
    await frame.click('#assetPanel [data-name="floorSnap"]');
    assert.equal(await tool(frame, () => Math.abs(window.__tarvikTool.project.assets[0].position[1]) < 1e-9), true);

    // Pushed into the right exterior wall (inner face at x 4.88): it ends flush against it.
    await frame.fill('#assetPanel [name="x"]', '4.6');
    await frame.locator('#assetPanel [name="x"]').blur();
    const flush = await tool(frame, () => {
      const g = window.__tarvikScene.assetGroup(window.__tarvikTool.selectedAssetId);
      const box = new g.position.constructor();
      const b = { max: -Infinity };
      g.updateMatrixWorld(true);
      g.traverse((o) => {
        if (!o.isMesh) return;
        o.geometry.computeBoundingBox();
        for (const x of [o.geometry.boundingBox.min.x, o.geometry.boundingBox.max.x]) {
          box.set(x, 0, 0).applyMatrix4(o.matrixWorld);
          b.max = Math.max(b.max, box.x);
        }
      });
      return b.max;
    });
    assert.ok(Math.abs(flush - 4.88) < 0.01, `right side at ${flush}`);
    await frame.click('#assetPanel [data-name="assetSnap"]');
    assert.equal(await statusText(frame), '模型表面磁吸已关闭');
    await frame.fill('#assetPanel [name="x"]', '4.6');
    await frame.locator('#assetPanel [name="x"]').blur();
    assert.equal(await tool(frame, () => window.__tarvikTool.project.assets[0].position[0]), 4.6);

    await frame.click('#assetPanel [data-name="duplicate"]');
    await frame.waitForFunction(() => window.__tarvikTool.project.assets.length === 2);
    assert.equal(await statusText(frame), '已复制模型：双人床');
    const copy = await tool(frame, () => window.__tarvikTool.project.assets[1]);
    assert.equal(copy.name, '双人床 副本');
    assert.notEqual(copy.id, id);
    assert.deepEqual(copy.position.map((v) => v.toFixed(2)), ['4.85', '0.00', '0.25']);
    assert.equal(await tool(frame, () => window.__tarvikTool.selectedAssetId), copy.id);

    await frame.locator('#sceneHost canvas').focus().catch(() => {});
    await frame.evaluate(() => document.activeElement?.blur());
    await frame.press('body', 'Delete');
    assert.equal(await statusText(frame), '已删除选中的场景模型');
    assert.deepEqual(await tool(frame, () => window.__tarvikTool.project.assets.map((a) => a.id)), [id]);
    assert.equal(await frame.locator('#assetPanel').textContent().then((t) => t.includes('未选择模型')), true);
    await context.close();
  });

  test('surface pictures, the light ball and captures', async () => {
    const { context, page, frame } = await open3d();
    const id = await addBed(frame);
    const wide = await tool(frame, () => {
      const c = Object.assign(document.createElement('canvas'), { width: 2048, height: 1024 });
      const g = c.getContext('2d');
      g.fillStyle = '#8a5a30';
      g.fillRect(0, 0, 2048, 1024);
      return c.toDataURL('image/png').split(',')[1];
    });
    await frame.selectOption('#floorPresetSelect', 'upload');
    await frame.setInputFiles('#surfaceFileInput', { name: 'wood.png', mimeType: 'image/png', buffer: Buffer.from(wide, 'base64') });
    await frame.waitForFunction(() => document.getElementById('statusText').textContent === '地板贴图已应用');
    const stored = await tool(frame, async () => {
      const s = window.__tarvikTool.project.settings.floorSurface;
      const img = new Image();
      img.src = s.dataUrl;
      await img.decode();
      return { head: s.dataUrl.slice(0, 23), fileName: s.fileName, preset: s.preset, size: [img.width, img.height] };
    });
    assert.deepEqual(stored, { head: 'data:image/jpeg;base64,', fileName: 'wood.png', preset: 'custom', size: [1024, 512] });
    assert.equal(await frame.inputValue('#floorPresetSelect'), 'custom');
    assert.equal(await frame.locator('#surfacePanel h3').textContent(), '地板属性');
    assert.equal(await frame.locator('#surfacePanel .hint').textContent(), '自定义贴图：wood.png');
    await frame.selectOption('#surfacePanel [name="textureMode"]', 'stretch');
    assert.equal(await frame.locator('#surfacePanel .field.range:has-text("重复次数")').isVisible(), false);
    assert.equal(await tool(frame, () => window.__tarvikTool.project.settings.floorSurface.textureMode), 'stretch');

    await frame.selectOption('#ceilingPresetSelect', 'upload');
    await frame.setInputFiles('#surfaceFileInput', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('x') });
    await frame.waitForFunction(() => document.getElementById('statusText').textContent === '请选择PNG、JPG或WebP图片');
    assert.equal(await frame.inputValue('#ceilingPresetSelect'), 'warm-white');
    assert.equal(await tool(frame, () => window.__tarvikTool.project.settings.ceilingSurface.dataUrl), undefined);

    await frame.selectOption('#floorPresetSelect', 'marble');
    const marble = await tool(frame, () => window.__tarvikTool.project.settings.floorSurface);
    assert.deepEqual([marble.preset, marble.dataUrl, marble.fileName], ['marble', undefined, undefined]);
    assert.equal(await frame.locator('#surfacePanel .hint').textContent(), '预设材质');

    // The ball: three quarters across and a tenth down is azimuth 90°, elevation 81°.
    await frame.click('#lightButton');
    const ball = await frame.locator('#lightBall').boundingBox();
    await page.mouse.click(ball.x + ball.width * 0.75, ball.y + ball.height * 0.1);
    const light = await tool(frame, () => ({ l: window.__tarvikTool.project.settings.lighting, sun: window.__tarvikScene.sun.position.toArray() }));
    assert.deepEqual([light.l.azimuth, light.l.elevation], [90, 81]);
    const e = (81 * Math.PI) / 180;
    assert.ok(Math.abs(light.sun[1] - 18 * Math.sin(e)) < 1e-6 && Math.abs(light.sun[0]) < 1e-6 && Math.abs(light.sun[2] - 18 * Math.cos(e)) < 1e-6);
    assert.equal(await frame.locator('#lightPanel .light-handle').evaluate((h) => [h.style.left, h.style.top].join(' ')), '71% 16.4%');
    await frame.click('#lightPanel button:text("晚上")');
    assert.equal(await tool(frame, () => window.__tarvikTool.project.settings.lighting.color), '#ff9366');

    // Captures: the view, depth, region labels and the selected model's mask; helpers come back.
    await frame.click('#tabs [data-tab="model"]');
    await tool(frame, (asset) => window.__tarvikScene.selectAsset(asset), id);
    const bundle = await tool(frame, async (asset) => {
      const scene = window.__tarvikScene;
      const result = await scene.captureRenderBundle({ selectedAssetId: asset, maxDimension: 400 });
      const pixels = async (url) => {
        const img = new Image();
        img.src = url;
        await img.decode();
        const c = Object.assign(document.createElement('canvas'), { width: img.width, height: img.height });
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const d = g.getImageData(0, 0, img.width, img.height).data;
        const seen = new Map();
        for (let i = 0; i < d.length; i += 4) {
          const key = `#${[d[i], d[i + 1], d[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
          seen.set(key, (seen.get(key) ?? 0) + 1);
        }
        return seen;
      };
      const semantic = await pixels(result.semantic.dataUrl);
      const mask = await pixels(result.mask.dataUrl);
      return {
        names: [result.source.name, result.depth.name, result.semantic.name, result.mask.name],
        longest: Math.max(result.source.width, result.source.height),
        floor: semantic.get('#31c48d') ?? 0, exterior: semantic.get('#275dff') ?? 0,
        maskColours: [...mask.keys()].filter((k) => mask.get(k) > 20).sort(),
        helpersBack: scene.selectionBox.visible && scene.model.children.find((o) => o.userData.type === 'grid').visible,
      };
    }, id);
    assert.deepEqual(bundle.names, ['当前视角.png', '深度图.png', '区域标识图.png', '选中模型蒙版.png']);
    assert.equal(bundle.longest, 400);
    assert.ok(bundle.floor > 100 && bundle.exterior > 100, JSON.stringify(bundle));
    assert.deepEqual(bundle.maskColours, ['#000000', '#ffffff']);
    assert.equal(bundle.helpersBack, true);
    await context.close();
  });

  test('material plan: the text model answer is normalised, applied to the scene and saved', async () => {
    let planBody = null;
    const chat = (args) => {
      const body = args.request.body;
      if (typeof body.messages[0].content !== 'string') return { choices: [{ message: { content: '{"rejectWallIds":[]}' } }] };
      planBody = body;
      const inventory = JSON.parse(body.messages[0].content.split('场景清单：')[1]);
      const plan = {
        walls: { exterior: { name: '灰泥', color: '#AABBCC', roughness: 0.7, metalness: 0 }, interior: { name: '乳胶漆', color: '#f0e6d2', roughness: 3, metalness: -1 } },
        floor: { name: '橡木', color: '#FFF', roughness: 0.6, metalness: 0 },
        ceiling: { name: '白顶', color: '#fafafa' },
        assets: inventory.assets.map((a) => ({ assetId: a.id, name: '胡桃木', color: '#5b3a29', roughness: 0.5, metalness: 0.1 })),
      };
      return { choices: [{ message: { content: `\`\`\`json\n${JSON.stringify(plan)}\n\`\`\`` } }] };
    };
    const { context, frame, bridge } = await open3d({ chat });
    const id = await addBed(frame);
    await frame.click('#tabs [data-tab="render"]');
    await frame.fill('#renderPrompt', '暖色现代风');
    await frame.click('#renderPanel button.primary');
    await frame.waitForFunction(() => document.getElementById('statusState').textContent === '已完成' || document.getElementById('statusState').textContent === '错误');
    assert.equal(await statusText(frame), '材质渲染完成，已应用到墙地顶和 1 个3D模型');
    assert.match(await frame.locator('#renderPanel .applied-at').textContent(), /^应用时间：\d{4}-\d\d-\d\d \d\d:\d\d$/);
    const appliedAt = await tool(frame, () => window.__tarvikTool.project.settings.render.appliedAt);
    assert.ok(Math.abs(Date.parse(appliedAt) - Date.now()) < 60_000, appliedAt);
    assert.equal(planBody.model, 'gpt-5');
    assert.equal(planBody.temperature, 0);
    assert.match(planBody.messages[0].content, /用户要求：暖色现代风/);
    const settings = await tool(frame, () => window.__tarvikTool.project.settings);
    assert.deepEqual(settings.render.plan.floor, { name: '橡木', color: '#b69f82', roughness: 0.6, metalness: 0 });
    assert.deepEqual(settings.render.plan.walls.exterior.color, '#aabbcc');
    assert.deepEqual([settings.render.plan.walls.interior.roughness, settings.render.plan.walls.interior.metalness], [1, 0]);
    assert.deepEqual([settings.floorSurface.color, settings.floorSurface.preset], ['#b69f82', undefined]);
    const applied = await tool(frame, (asset) => {
      const scene = window.__tarvikScene;
      const wall = scene.model.children.find((o) => o.userData.type === 'wall' && o.userData.wallId === 'w1');
      let mesh = null;
      scene.assetGroup(asset).traverse((o) => { if (o.isMesh && !mesh) mesh = o; });
      return { wall: `#${wall.material.color.getHexString()}`, asset: `#${mesh.material.color.getHexString()}`, material: window.__tarvikTool.project.assets[0].material };
    }, id);
    assert.deepEqual(applied, { wall: '#aabbcc', asset: '#5b3a29', material: { name: '胡桃木', color: '#5b3a29', roughness: 0.5, metalness: 0.1 } });
    const saved = bridge.callsTo('tarvik_save_project').at(-1).args.request.project;
    assert.equal(saved.settings.render.plan.assets[0].assetId, id);
    assert.equal(await frame.locator('#saveButton').isDisabled(), true);
    await context.close();
  });

  test('the material plan offers the accepted text models as gateway ids and stores the choice', async () => {
    const { context, page, frame } = await open3d();
    await page.evaluate(async () => {
      const { state } = await import('/js/state.js');
      state.modelSettings = { ...state.modelSettings, textModels: ['Doravudi-推理快速5.5', 'gpt-5 turbo', 'gpt-image-2', 'Doravudi-推理质量5.6'], imageModels: ['gpt-image-2'] };
      (await import('/js/areas/ai-modelling-area.js')).sendTarvikContext();
    });
    await frame.waitForFunction(() => window.__tarvikTool.context?.textModels?.length === 4);
    await tool(frame, () => { window.__tarvikTool.project.settings.render.model = 'Doravudi-推理质量5.6'; });
    await frame.click('#tabs [data-tab="render"]');
    const options = await frame.locator('#renderModelSelect option').evaluateAll((list) => list.map((o) => o.value));
    assert.deepEqual(options, ['gpt-5.5', 'gpt-5.6']);
    assert.equal(await frame.inputValue('#renderModelSelect'), 'gpt-5.6');
    assert.equal(await tool(frame, () => window.__tarvikTool.project.settings.render.model), 'gpt-5.6');
    // A stored model no longer offered falls back to the first, which is stored too.
    await tool(frame, () => { window.__tarvikTool.project.settings.render.model = 'gone'; });
    await frame.click('#tabs [data-tab="model"]');
    await frame.click('#tabs [data-tab="render"]');
    assert.equal(await tool(frame, () => window.__tarvikTool.project.settings.render.model), 'gpt-5.5');
    await context.close();
  });

  test('structure generation from the tool frame: a 2k image of the nearest ratio and the read dimensions', async () => {
    const prepareBridge = (bridge) => {
      bridge.handle('client_generate_image', () => ({ generatedImages: [{ filePath: '/out/p1/structure-1.png' }] }));
      bridge.handle('resolve_generated_image_output', () => ({ root: '/out', folder: 'p1', directory: '/out/p1' }));
      bridge.handle('prepare_generation_history_references', ({ referenceImages }) => referenceImages ?? []);
      bridge.handle('persist_generation_history_metadata', () => ({}));
      bridge.handle('read_local_image', () => ({ dataUrl: PNG_URL }));
    };
    const chat = () => ({ choices: [{ message: { content: '尺寸：{"overallWidthMm":12000,"overallDepthMm":9000,"confidence":0.8}' } }] });
    const { context, page, request, bridge } = await openToolOn(rig, { chat, prepareBridge });
    await page.evaluate(async () => {
      const { state } = await import('/js/state.js');
      state.modelSettings = { ...state.modelSettings, imageModels: ['seedream-4'] };
    });
    const answer = await request('tarvik:generate-structure', {
      model: 'seedream-4', prompt: '生成户型结构图',
      source: { name: '户型.png', dataUrl: PNG_URL, width: 1200, height: 900 },
    });
    assert.equal(answer.data.type, 'tarvik:generate-structure:result', JSON.stringify(answer.data.payload));
    assert.equal(answer.data.payload.imageDataUrl, PNG_URL);
    assert.equal(answer.data.payload.generated.filePath, '/out/p1/structure-1.png');
    assert.deepEqual(answer.data.payload.dimensions, { overallWidthMm: 12000, overallDepthMm: 9000, confidence: 0.8 });
    const sent = bridge.callsTo('client_generate_image')[0].args.request;
    assert.deepEqual([sent.history_metadata.mode, sent.aspect_ratio, sent.resolution, sent.image_count, sent.prompt], ['ZIda', '4:3', '2k', 1, '生成户型结构图']);
    assert.equal(bridge.callsTo('persist_generation_history_metadata').length, 0);
    const dimensionAsk = bridge.callsTo('tarvik_chat_completion').map((c) => c.args.request.body).find((b) => Array.isArray(b.messages[0].content));
    assert.match(dimensionAsk.messages[0].content[0].text, /^读取户型图尺寸标注。/);

    const refused = await request('tarvik:generate-structure', { source: { name: 'a.png', dataUrl: PNG_URL, width: 4, height: 3 } });
    assert.deepEqual([refused.data.type, refused.data.payload.message], ['host:error', '请先选择在线图片模型']);
    const noSource = await request('tarvik:generate-structure', { model: 'seedream-4' });
    assert.deepEqual([noSource.data.type, noSource.data.payload.message], ['host:error', '缺少参考图片']);
    await context.close();
  });
});
