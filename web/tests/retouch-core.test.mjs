import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildRetouchGenerationPrompt, buildRoughLegend, composeRoughGenerationImages, createUndoStack,
  detectUsedRoughAnnotationColors, fitCanvasSize, insertMentionText, invalidReferenceMentions, mentionMenuItems,
  mentionQueryAt, nearestRetouchRatio, removeReferenceMentions, squareBrushSegmentPoints, REFERENCE_RULES_HEADING,
} from '../js/retouch/retouch-core.js';
import { buildRetouchGenerationRequest } from '../js/retouch/retouch-main.js';
import { referenceSheetSize } from '../js/retouch/sheet-size.js';

describe('mentions', () => {
  test('invalid mentions name the first missing index; blanks before digits count; 12 is not 1', () => {
    const cases = [
      ['把 @图片12 的沙发放进来', [1, 2], [12]],
      ['参考 @图片 1 和 @图片2', [1, 2], []],
      ['参考 @图片\t3 与 @图片4 @图片3', [1], [3, 4]],
      ['没有引用', [], []],
    ];
    for (const [text, valid, expected] of cases) assert.deepEqual(invalidReferenceMentions(text, valid), expected, text);
  });

  test('removing a reference drops its mentions only, collapses blanks and trims lines', () => {
    assert.equal(removeReferenceMentions('  用 @图片1  和 @图片12\n@图片 1\t换色 ', 1), '用 和 @图片12\n换色');
  });

  test('the query before the caret and the menu it opens', () => {
    assert.deepEqual(mentionQueryAt('换成@图', 4), { query: '@图', start: 2 });
    assert.equal(mentionQueryAt('a@x', 3), null);
    assert.deepEqual(mentionQueryAt('@原', 2), { query: '@原', start: 0 });
    assert.deepEqual(mentionMenuItems('@', [1, 6]), ['@原图', '@图片1', '@图片6']);
    assert.deepEqual(mentionMenuItems('@图片6', [1, 6]), ['@图片6']);
    assert.deepEqual(mentionMenuItems('@原', [1]), ['@原图']);
  });

  test('inserting replaces the typed part and adds a blank unless white space follows', () => {
    assert.deepEqual(insertMentionText('用@图换色', 3, 3, '@图片1', 1), { value: '用@图片1 换色', caret: 6 });
    assert.deepEqual(insertMentionText('用 换色', 1, 1, '@图片2'), { value: '用@图片2 换色', caret: 5 });
  });

  test('the effective prompt adds the rules only with an index sheet', () => {
    assert.equal(buildRetouchGenerationPrompt(' 去掉吊灯 ', false), '去掉吊灯');
    const withSheet = buildRetouchGenerationPrompt('换沙发', true).split('\n');
    assert.equal(withSheet[0], '换沙发');
    assert.equal(withSheet[2], REFERENCE_RULES_HEADING);
    assert.equal(withSheet.length, 7);
  });
});

describe('brush and canvas geometry', () => {
  test('square stamps every size/4 px, end included and start excluded', () => {
    const points = squareBrushSegmentPoints({ x: 0, y: 0 }, { x: 20, y: 0 }, 16);
    assert.deepEqual(points.map((p) => p.x), [4, 8, 12, 16, 20]);
    assert.equal(squareBrushSegmentPoints({ x: 0, y: 0 }, { x: 3, y: 0 }, 2).length, 3); // step at least 1
  });

  test('images fit a 2048 edge and are never enlarged; ratios by nearest proportion', () => {
    assert.deepEqual(fitCanvasSize(4096, 1024), { width: 2048, height: 512 });
    assert.deepEqual(fitCanvasSize(300, 200), { width: 300, height: 200 });
    assert.equal(nearestRetouchRatio(1920, 1080), '16:9');
    assert.equal(nearestRetouchRatio(1000, 1000), '1:1');
    assert.equal(nearestRetouchRatio(1000, 1210), '4:5');
  });

  test('the index sheet has one column for one image, else two', () => {
    assert.deepEqual(referenceSheetSize(1), { columns: 1, rows: 1, width: 460, height: 388 });
    assert.deepEqual(referenceSheetSize(3), { columns: 2, rows: 2, width: 896, height: 684 });
  });
});

describe('undo stack', () => {
  test('keeps at most the limit, releasing what it drops; undo stops at the oldest kept', () => {
    const released = [];
    const stack = createUndoStack(12, (entry) => released.push(entry));
    for (let i = 0; i < 20; i += 1) stack.push(i);
    assert.equal(stack.size, 12);
    assert.deepEqual(released, [0, 1, 2, 3, 4, 5, 6, 7]);
    let undos = 0;
    while (stack.undo() !== null) undos += 1;
    assert.equal(undos, 11);
    assert.equal(stack.canUndo(), false);
  });
});

describe('rough annotation colours', () => {
  const px = (...rgba) => Uint8ClampedArray.from(rgba.flat());
  test('nearest palette colour within 48, restricted to the allowed colours', () => {
    // An anti-aliased yellow edge nearer orange than yellow (#F97316 vs #FACC15).
    const edge = [249, 140, 24, 200];
    const pixels = px([250, 204, 21, 255], edge, [0, 0, 0, 10]);
    assert.deepEqual(detectUsedRoughAnnotationColors(pixels, ['yellow']), ['yellow']);
    assert.deepEqual(detectUsedRoughAnnotationColors(pixels, ['yellow', 'orange']), ['yellow', 'orange']);
    assert.deepEqual(detectUsedRoughAnnotationColors(px([128, 128, 128, 255]), null), []);
    assert.deepEqual(detectUsedRoughAnnotationColors(px([239, 68, 68, 23]), ['red']), []);
    assert.deepEqual(detectUsedRoughAnnotationColors(px([239, 68, 68, 24], [250, 204, 21, 255]), null), ['yellow', 'red']);
  });

  test('the legend lists used colours in palette order and names missing labels', () => {
    assert.equal(buildRoughLegend([], {}).error, '请先在原图上涂抹至少一个需要指定的区域。');
    assert.equal(buildRoughLegend(['blue', 'red'], { blue: '沙发' }).error, '请填写红色区域表示的内容。');
    assert.deepEqual(buildRoughLegend(['blue', 'red'], { blue: '沙发', red: '地毯' }).legend.map((r) => r.id), ['red', 'blue']);
  });

  test('two annotation images replace the first task image', () => {
    assert.deepEqual(composeRoughGenerationImages(['a', 'b', 'c'], ['m', 'l']), ['m', 'l', 'b', 'c']);
    assert.deepEqual(composeRoughGenerationImages(['a', 'b'], ['m']), ['a', 'b']);
  });
});

describe('retouch generation request', () => {
  const generation = (refs, sheet) => ({
    request: { requestId: 'r', imageId: 'img-1', name: 'a.png', filePath: '/out/p1/a.png' },
    source: { name: 'a.png', path: '/out/p1/a.png', size: 10, mime: 'image/png' },
    prompt: '换沙发', effectivePrompt: sheet ? '换沙发\n规则' : '换沙发', markedImageDataUrl: 'data:image/png;base64,AA',
    referenceImages: refs.map((index) => ({ index, alias: `@图片${index}`, name: `r${index}.png`, size: 3, type: 'image/png', dataUrl: `data:image/png;base64,R${index}` })),
    referenceIndexImage: sheet ? { name: '辅助参考图索引.png', dataUrl: 'data:image/png;base64,S' } : null,
    model: 'doubao-seedream-5-0-260128', aspectRatio: '1:1', resolution: '2k',
  });
  const project = { id: 'p1', name: 'P1', savePath: '/out/p1' };

  test('without references only the marked image and the plain text', () => {
    const request = buildRetouchGenerationRequest(generation([], false), project);
    assert.equal(request.images.length, 1);
    assert.equal(request.prompt, '换沙发');
    assert.deepEqual(request.historyReferenceInputIndices, [0]);
    assert.equal(request.mode, '图片精修');
    assert.equal(request.verbatimPrompt, true);
  });

  test('two references with an index sheet give input indices 0, 2, 3', () => {
    const request = buildRetouchGenerationRequest(generation([1, 3], true), project);
    assert.deepEqual(request.images.map((i) => i.name), ['a.png', '辅助参考图索引.png', '@图片1-r1.png', '@图片3-r3.png']);
    assert.deepEqual(request.historyReferenceInputIndices, [0, 2, 3]);
    assert.deepEqual(request.historyReferenceImages.map((r) => r.id), ['img-1', 'retouch-reference-1', 'retouch-reference-3']);
    assert.deepEqual(request.retouchReferenceBindings[1], { index: 3, alias: '@图片3', name: 'r3.png' });
  });
});
