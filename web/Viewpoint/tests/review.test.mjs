// The viewpoint tool's pure decisions: the camera echo tolerances of a space reading, the review
// reading and the ordering of results by score, and the status after a generation.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  analysisKey, applyReview, checkSpaceReading, fillPrompt, generationOutcome, normaliseResults, promptValues, readReviewItems,
} from '../src/review.js';

const camera = { x: 0.5, y: 0.4, angleDeg: 2, fovDeg: 60, heightM: 1.6 };
const reading = (check, extra = {}) => `说明 ${JSON.stringify({
  validSource: true, cameraCheck: { xPercent: 50, yPercent: 40, angleDeg: 2, fovDeg: 60, eyeHeightM: 1.6, ...check },
  sceneDescription: '我站在客厅中央', warnings: [], ...extra,
})} 完`;

describe('space reading check', () => {
  test('camera echo within the tolerances passes, outside names what is wrong in order', () => {
    const cases = [
      [{ angleDeg: 357 }, null],
      [{ angleDeg: 356 }, '空间解读未正确识别方向，请重新分析'],
      [{ xPercent: 51.5, yPercent: 38.5 }, null],
      [{ xPercent: 52 }, '空间解读未正确识别站位，请重新分析'],
      [{ fovDeg: 63 }, null],
      [{ fovDeg: 63.5 }, '空间解读未正确识别视野范围，请重新分析'],
      [{ eyeHeightM: 1.75 }, null],
      [{ xPercent: 52, eyeHeightM: 1.8 }, '空间解读未正确识别站位、摄影机高度，请重新分析'],
      [{ fovDeg: 'wide' }, '空间解读返回的摄影机校验数据不完整，请重新分析'],
    ];
    for (const [check, error] of cases) {
      if (error) assert.throws(() => checkSpaceReading(reading(check), camera), { message: error }, JSON.stringify(check));
      else assert.equal(checkSpaceReading(reading(check), camera).description, '我站在客厅中央', JSON.stringify(check));
    }
  });

  test('answers that are empty, without JSON, or refusing the source', () => {
    const cases = [
      ['', '文字模型没有返回空间解读结果'],
      ['没有JSON', '空间解读未返回摄影机校验数据，请重新分析'],
      [JSON.stringify({ validSource: false, warnings: ['无法识别有效的顶视空间或摄影机标记'] }), '无法识别有效的顶视空间或摄影机标记'],
      [JSON.stringify({ validSource: false }), '无法识别有效的顶视3D空间'],
      [reading({}, { sceneDescription: ' ' }), '空间解读缺少场景描述'],
      [reading({}, { cameraCheck: [] }), '空间解读未返回摄影机校验数据，请重新分析'],
    ];
    for (const [text, error] of cases) assert.throws(() => checkSpaceReading(text, camera), { message: error }, text);
  });

  test('the analysis key changes with the camera; prompts fill known names and blank others', () => {
    const source = { dataUrl: 'data:image/png;base64,AAAA' };
    assert.equal(analysisKey(source, camera), '26:0.500000:0.400000:2:60');
    assert.equal(analysisKey(source, { ...camera, angleDeg: -1 }), '26:0.500000:0.400000:359:60');
    const values = promptValues({ ...camera, x: 0.1234 }, { userRequirements: '  ' });
    assert.equal(fillPrompt('{{CAMERA_X_PERCENT}}|{{CAMERA_HEIGHT_M}}|{{NOPE}}|{{USER_REQUIREMENTS}}', values),
      '12.3|1.6||无额外要求，以主顶视图中的材质、家具和光照为准。');
  });
});

describe('accuracy review', () => {
  const review = (items) => ({ choices: [{ message: { content: [{ text: JSON.stringify({ items, summary: '' }) }] } }] });

  test('passed needs a score of at least 75 and no explicit false', () => {
    const items = readReviewItems(review([
      { candidateIndex: 1, score: 80 }, { candidateIndex: 2, score: 74, passed: true }, { candidateIndex: 0.2, score: 120, passed: false, issues: ['a', '', 'b', 'c', 'd', 'e'] },
    ]));
    assert.deepEqual(items.map((i) => [i.candidateIndex, i.score, i.passed]), [[1, 80, true], [2, 74, false], [1, 100, false]]);
    assert.deepEqual(items[2].issues, ['a', 'b', 'c', 'd']);
    assert.throws(() => readReviewItems('no json'), { message: '精度复核没有返回可识别结果' });
    assert.throws(() => readReviewItems(review([])), { message: '精度复核结果缺少候选图片评分' });
  });

  test('results are ordered by score, highest first, and the status says one failed review', () => {
    const results = normaliseResults([{ dataUrl: 'data:image/png;base64,A' }, { url: 'asset://b.png' }, {}], () => 'uuid');
    assert.deepEqual(results.map((r) => r.name), ['自定义视角 #1', '自定义视角 #2']);
    const { results: ordered, reviewError } = applyReview(results, review([{ candidateIndex: 1, score: 62 }, { candidateIndex: 2, score: 91 }]));
    assert.equal(reviewError, '');
    assert.deepEqual(ordered.map((r) => r.review.score), [91, 62]);
    assert.deepEqual(generationOutcome({ results: ordered }), { state: 'partial', status: '1张未通过精度复核，已按得分排序', allPassed: false });

    const three = normaliseResults([{ url: 'a' }, { url: 'b' }, { url: 'c' }]);
    const partly = applyReview(three, review([{ candidateIndex: 3, score: 90 }]));
    assert.deepEqual(partly.results.map((r) => r.url), ['c', 'a', 'b'], 'unreviewed keep their order, last');
  });

  test('status: failures, unreadable reviews, all passed, nothing usable', () => {
    const one = normaliseResults([{ url: 'a' }, { url: 'b' }]);
    const passed = applyReview(one, review([{ candidateIndex: 1, score: 90 }, { candidateIndex: 2, score: 80 }])).results;
    const broken = applyReview(one, 'garbage');
    assert.equal(broken.reviewError, '精度复核没有返回可识别结果');
    const cases = [
      [{ results: passed, failureCount: 1 }, { state: 'partial', status: '成功2张，失败1张', allPassed: false }],
      [{ results: passed }, { state: 'success', status: '', allPassed: true }],
      [{ results: broken.results, reviewError: broken.reviewError }, { state: 'partial', status: '图片已生成；精度复核没有返回可识别结果', allPassed: false }],
      [{ results: [], failureCount: 2 }, { state: 'error', status: '生成完成，但没有可用图片', allPassed: false }],
    ];
    for (const [input, expected] of cases) assert.deepEqual(generationOutcome(input), expected);
  });
});
