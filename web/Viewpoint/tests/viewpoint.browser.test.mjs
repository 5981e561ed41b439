// The built viewpoint tool inside the real main document: a camera placed on an uploaded top
// view, the space reading checked against it (within and outside the angle tolerance), and the
// generated views ranked by their review score. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { BridgeStub, useBrowserRig, WEB_ROOT } from '../../tests/lib/index.mjs';
import { openToolHost } from '../../tests/support/tool-host.mjs';
import { PNG, PNG_URL } from '../../tests/support/workspace-page.mjs';

const built = existsSync(path.join(WEB_ROOT, 'dist', 'Viewpoint', 'index.html'));
const rig = useBrowserRig();
const chat = (content) => ({ choices: [{ message: { content } }] });

// Reads the camera numbers back out of the reading prompt, with the angle shifted by `turn`.
function echoReading(prompt, turn) {
  const [, x, y, angle] = prompt.match(/站位为图片宽度([\d.]+)%、图片高度([\d.]+)%；方向角(\d+)°/);
  return JSON.stringify({
    validSource: true, sceneDescription: '我站在客厅中央，我的眼前是沙发。', warnings: [],
    cameraCheck: { xPercent: Number(x), yPercent: Number(y), angleDeg: (Number(angle) + turn + 360) % 360, fovDeg: 60, eyeHeightM: 1.6 },
  });
}

async function openViewpoint(turn, { language } = {}) {
  const bridge = new BridgeStub();
  bridge.handle('client_analyze_style', ({ request }) => {
    if (request.prompt.includes('质量审核员')) {
      return chat(JSON.stringify({ items: [{ candidateIndex: 1, score: 62, passed: true, cameraMatch: 60, structureMatch: 70, issues: ['方向偏左'] }, { candidateIndex: 2, score: 91, cameraMatch: 92, structureMatch: 90 }], summary: '' }));
    }
    return chat(echoReading(request.prompt, turn));
  });
  bridge.handle('client_generate_image', () => ({ generatedImages: [{ filePath: '/out/p1/v1.png' }, { filePath: '/out/p1/v2.png' }] }));
  bridge.handle('resolve_generated_image_output', () => ({ root: '/out', folder: 'p1', directory: '/out/p1' }));
  bridge.handle('persist_generation_history_metadata', () => ({}));
  bridge.handle('prepare_generation_history_references', ({ referenceImages }) => referenceImages.map((r, n) => ({ ...r, path: `/out/p1/ref-${n}.png` })));
  bridge.handle('read_output_image', () => ({ data_url: PNG_URL, name: 'v.png' }));
  const opened = await openToolHost(rig.browser, rig.server, { mode: '视角图生成', bridge, language, viewport: { width: 1180, height: 760 } });
  const { frame } = opened;
  await frame.waitForFunction(() => document.querySelector('[data-q=text-model] option')?.value);
  await frame.setInputFiles('[data-q=source-input]', [{ name: 'top.png', mimeType: 'image/png', buffer: PNG }]);
  await frame.waitForSelector('[data-q=source-name]');
  const box = await frame.locator('canvas').boundingBox();
  await frame.locator('canvas').click({ position: { x: box.width / 2, y: box.height / 2 } });
  return { ...opened, bridge };
}

describe('viewpoint tool', { skip: !built && 'the tool is not built' }, () => {
  test('a reading 6° off the camera fails naming the direction; within 5° it passes and views come back ranked by score', async () => {
    const off = await openViewpoint(6);
    assert.equal(await off.frame.textContent('[data-q=camera-position]'), '50.0%, 50.0%');
    assert.equal(await off.frame.textContent('[data-q=camera-angle]'), '0°');
    await off.frame.click('[data-q=analyze]');
    await off.frame.waitForFunction(() => document.querySelector('[data-q=analysis-status]').textContent.includes('方向'));
    assert.ok((await off.frame.textContent('[data-q=analysis-status]')).includes('空间解读未正确识别方向，请重新分析'));
    assert.equal(await off.frame.isDisabled('[data-q=generate]'), true);
    await off.context.close();

    const { context, page, frame, bridge } = await openViewpoint(-5);
    await frame.click('[data-q=analyze]');
    await frame.waitForFunction(() => document.querySelector('[data-q=description]').value.startsWith('我站在'));
    await frame.selectOption('[data-q=count]', '2');
    await frame.click('[data-q=generate]');
    await frame.waitForFunction(() => document.querySelectorAll('[data-q=result]').length === 2);
    assert.deepEqual(await frame.locator('[data-q=result] .score').allTextContents(), ['91分', '62分']);
    assert.equal(await frame.textContent('[data-q=generation-status]'), '1张未通过精度复核，已按得分排序');
    const generated = bridge.calls.find((c) => c.name === 'client_generate_image').args.request;
    assert.ok(JSON.stringify(generated).includes('IMAGE_2_CAMERA_GUIDE.png'));
    const reviewCall = bridge.calls.filter((c) => c.name === 'client_analyze_style').at(-1).args.request;
    assert.deepEqual(reviewCall.images.map((i) => i.name), ['IMAGE_1_CLEAN_SOURCE.png', 'IMAGE_2_CAMERA_GUIDE.png', 'CANDIDATE_1.png', 'CANDIDATE_2.png']);
    // In English a score is out of 100: "pts" is the account's credits.
    await page.evaluate(() => window.cvI18n.setLanguage('en'));
    await frame.waitForFunction(() => document.documentElement.lang === 'en');
    assert.deepEqual(await frame.locator('[data-q=result] .score').allTextContents(), ['91/100', '62/100']);
    await frame.click('[data-q=result] >> nth=0');
    assert.equal(await frame.locator('[data-q=preview] div').first().textContent(), '91/100 · Passed the accuracy review');
    await context.close();
  });

  test('the camera canvas starts on the first screen of the frame at the default and the minimum window size', async () => {
    for (const viewport of [{ width: 1600, height: 1000 }, { width: 1180, height: 760 }]) {
      for (const language of ['zh-CN', 'en']) {
        const bridge = new BridgeStub();
        const { context, frame } = await openToolHost(rig.browser, rig.server, { mode: '视角图生成', bridge, language, viewport });
        await frame.waitForSelector('[data-q=canvas]');
        const box = await frame.evaluate(() => {
          const r = document.querySelector('[data-q=canvas]').getBoundingClientRect();
          return { top: r.top, height: r.height, width: r.width, frame: window.innerHeight, scroll: document.scrollingElement.scrollTop };
        });
        const where = `${viewport.width}×${viewport.height} ${language}: ${JSON.stringify(box)}`;
        assert.equal(box.scroll, 0, where);
        // Its top, and a usable part of it, in view without scrolling.
        assert.ok(box.top >= 0 && box.top + 320 <= box.frame, where);
        assert.ok(box.width >= 360 && box.height >= 320, where);
        await context.close();
      }
    }
  });

  test('in English the reading check and the host failure read in English, and follow a switch back to Chinese', async () => {
    const { context, page, frame, bridge } = await openViewpoint(6, { language: 'en' });
    const status = () => frame.textContent('[data-q=analysis-status]');
    await frame.click('[data-q=analyze]');
    await frame.waitForFunction(() => document.querySelector('[data-q=analysis-status]').classList.contains('error'));
    assert.equal(await status(), 'The space reading got the direction wrong. Read the space again');
    await page.evaluate(() => window.cvI18n.setLanguage('zh-CN'));
    await frame.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    assert.equal(await status(), '空间解读未正确识别方向，请重新分析');

    await page.evaluate(() => window.cvI18n.setLanguage('en'));
    await frame.waitForFunction(() => document.documentElement.lang === 'en');
    bridge.fail('client_analyze_style', 'GENERATION_FATAL: 生成图片失败，请重试。');
    await frame.click('[data-q=analyze]');
    await frame.waitForFunction(() => /error code/.test(document.querySelector('[data-q=analysis-status]').textContent));
    assert.equal(await status(), 'Generation failed (error code: GENERATION_FATAL) Image generation failed. Please retry.');
    await context.close();
  });
});
