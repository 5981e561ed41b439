// The host's check of a vision model's wall cleanup: what it may delete, which gap completions
// go to review, and which proposed additions are taken.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boundaryToleranceMm, buildWallDeletionDecision, readPoint, selectGapCompletionCandidates, validateAiWallAdditions,
} from '../tarvik/host-ai-repair.js';

const bounds = (width, height, minX = 0, minY = 0) => ({ bounds: { minX, minY, maxX: minX + width, maxY: minY + height } });
const wall = (id, start, end, kind = 'interior') => ({ id, startMm: start, endMm: end, kind, thicknessMm: 120 });

describe('wall deletion decision', () => {
  test('points are read from lists and objects, anything else is no point', () => {
    const cases = [
      [[1, 2], { x: 1, y: 2 }], [[1, 2, 3], { x: 1, y: 2 }], [{ x: 3, y: 4 }, { x: 3, y: 4 }],
      [[1], null], [[1, NaN], null], [{ x: '1', y: 2 }, null], [null, null], ['1,2', null],
    ];
    for (const [input, expected] of cases) assert.deepEqual(readPoint(input), expected, JSON.stringify(input));
  });

  test('boundary tolerance follows the drawing size within 180..600 mm', () => {
    const cases = [[20000, 500], [4000, 180], [40000, 600]];
    for (const [width, expected] of cases) assert.equal(boundaryToleranceMm(bounds(width, 1000)), expected, `${width}`);
    assert.equal(boundaryToleranceMm({ bounds: { minX: 0, minY: 0, maxX: NaN, maxY: 10 } }), 0);
    assert.equal(boundaryToleranceMm({}), 0);
  });

  test('protects exterior walls and walls along one outline edge, never an id that was not sent', () => {
    const summary = bounds(10000, 8000);
    const walls = [
      wall('ext', [4000, 4000], [5000, 4000], 'exterior'),
      wall('bottom', [2000, 150], [6000, 150]),
      wall('slanted', [2000, 150], [6000, 700]),
      wall('right', [9900, 1000], [9950, 5000]),
      wall('inner', [3000, 3000], [3000, 5000]),
      wall('bad-points', [NaN, 0], [1, 0]),
    ];
    const decision = buildWallDeletionDecision(walls, {
      rejectWallIds: ['ext', 'bottom', 'slanted', 'right', 'inner', 'ghost', 'inner', 'bad-points'],
    }, summary);
    assert.deepEqual(decision.protectedWallIds, ['ext', 'bottom', 'right']);
    assert.deepEqual(decision.rejectWallIds, ['slanted', 'inner', 'bad-points']);
    assert.deepEqual(decision.keepWallIds, ['ext', 'bottom', 'right']);
    for (const key of ['uncertainWallIds', 'exteriorWallIds', 'interiorWallIds', 'addWalls']) assert.deepEqual(decision[key], []);
  });

  test('ids compare as text; an empty or missing answer keeps every wall', () => {
    const walls = [wall(7, [3000, 3000], [3000, 5000]), wall('b', [4000, 3000], [4000, 5000])];
    assert.deepEqual(buildWallDeletionDecision(walls, { rejectWallIds: [7] }, bounds(10000, 8000)).rejectWallIds, ['7']);
    for (const answer of [{ rejectWallIds: [] }, {}, { rejectWallIds: 'b' }, null]) {
      const d = buildWallDeletionDecision(walls, answer, bounds(10000, 8000));
      assert.deepEqual(d.rejectWallIds, []);
      assert.deepEqual(d.keepWallIds, ['7', 'b']);
    }
  });

  test('without valid bounds only exterior walls are protected', () => {
    const walls = [wall('edge', [0, 0], [5000, 0]), wall('ext', [0, 0], [0, 5000], 'exterior')];
    const d = buildWallDeletionDecision(walls, { rejectWallIds: ['edge', 'ext'] }, { bounds: { minX: 0 } });
    assert.deepEqual(d.protectedWallIds, ['ext']);
    assert.deepEqual(d.rejectWallIds, ['edge']);
  });
});

describe('gap completion choice', () => {
  const gap = (id, extra = {}) => ({
    id, kind: 'exterior', source: 'endpoint-segment', anchorWallIds: ['w1', 'w2'], lengthMm: 500, ...extra,
  });

  test('explicit accepted ids win, minus rejected ones, in their own order', () => {
    const result = selectGapCompletionCandidates([gap('a'), gap('b'), gap('c')], ['c', 'x', 'a', 'c', 'b'], ['b']);
    assert.equal(result.mode, 'ai');
    assert.deepEqual(result.selectedIds, ['c', 'a']);
  });

  test('the review fallback takes only short exterior endpoint gaps between two walls', () => {
    const candidates = [
      gap('ok1'), gap('interior', { kind: 'interior' }), gap('other-source', { source: 'ai' }),
      gap('one-anchor', { anchorWallIds: ['w1', 'w1'] }), gap('short', { lengthMm: 299 }), gap('long', { lengthMm: 701 }),
      gap('rejected'), gap('ok2'), gap('ok3'),
    ];
    const cases = [[undefined, ['ok1', 'ok2']], [0, ['ok1', 'ok2']], [NaN, ['ok1', 'ok2']], [1, ['ok1']], [9, ['ok1', 'ok2', 'ok3']], [-1, []]];
    for (const [max, expected] of cases) {
      const result = selectGapCompletionCandidates(candidates, [], ['rejected'], max);
      assert.deepEqual(result.selectedIds, expected, `max ${max}`);
      assert.equal(result.mode, expected.length ? 'local-review' : 'none');
    }
  });
});

describe('wall addition check', () => {
  // A 10 m square of exterior walls.
  const square = [
    wall('s', [0, 0], [10000, 0], 'exterior'), wall('e', [10000, 0], [10000, 10000], 'exterior'),
    wall('n', [10000, 10000], [0, 10000], 'exterior'), wall('w', [0, 10000], [0, 0], 'exterior'),
  ];
  const summary = { ...bounds(10000, 10000), wallHeightMm: 9000 };
  const proposal = (startMm, endMm, extra = {}) => ({ startMm, endMm, confidence: 0.9, ...extra });

  test('each proposal is counted under its first failing test', () => {
    const proposals = [
      proposal([5000, 20], [5000, 9990], { kind: 'exterior', reason: 'x'.repeat(300) }),
      proposal(null, [1, 1]),
      proposal([5000, -2000], [5000, 5000]),
      proposal([3000, 0], [3000, 10000], { confidence: 0.5 }),
      proposal([3000, 3000], [3000, 10000]),
      proposal([6000, 0], [6200, 0]),
      proposal([100, 0], [100, 10000]),
    ];
    const { addWalls, validation } = validateAiWallAdditions(proposals, square, summary);
    assert.deepEqual(validation.rejected, { invalid: 1, bounds: 1, unsnapped: 1, length: 1, duplicate: 1, confidence: 1, limit: 0 });
    assert.equal(validation.accepted, 1);
    assert.equal(validation.snapToleranceMm, 400);
    const [added] = addWalls;
    assert.equal(added.id, 'ai-add-001');
    assert.deepEqual(added.startMm, { x: 5000, y: 0 });
    assert.deepEqual(added.endMm, { x: 5000, y: 10000 });
    assert.deepEqual(added.anchorWallIds, ['s', 'n']);
    assert.equal(added.kind, 'exterior');
    assert.equal(added.thicknessMm, 240);
    assert.equal(added.heightMm, 6000);
    assert.equal(added.reason.length, 180);
  });

  test('a short topology candidate passes at 120 mm; defaults for kind and reason', () => {
    const { addWalls } = validateAiWallAdditions([proposal([5000, 0], [5000, 150], { topologyCandidate: true })], [
      ...square, wall('stub', [3000, 150], [7000, 150]),
    ], summary);
    assert.equal(addWalls.length, 1);
    assert.equal(addWalls[0].kind, 'interior');
    assert.equal(addWalls[0].thicknessMm, 120);
    assert.equal(addWalls[0].reason, 'AI发现原始CAD中存在结构缺口');
  });

  test('fifty proposals: 24 accepted, 16 over the limit, the rest not looked at', () => {
    const proposals = Array.from({ length: 50 }, (_, i) => proposal([1000 + i * 170, 0], [1000 + i * 170, 10000]));
    const { validation } = validateAiWallAdditions(proposals, square, summary);
    assert.equal(validation.accepted, 24);
    assert.equal(validation.rejected.limit, 16);
    assert.equal(Object.values(validation.rejected).reduce((a, b) => a + b, 0), 16);
  });

  test('a wall 100 mm beside an existing parallel wall over its whole length is a duplicate', () => {
    const walls = [...square, wall('mid', [2000, 0], [2000, 10000])];
    const { validation } = validateAiWallAdditions([proposal([2100, 0], [2100, 10000])], walls, summary);
    assert.equal(validation.rejected.duplicate, 1);
  });
});
