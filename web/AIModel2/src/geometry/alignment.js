// Alignment guides while a point is drafted: lines along the plan axes through points that are
// already in the scene (wall ends and midpoints, item and column centres, the run's own points),
// so a new corner can line up with one far away.
import { getWallCurveFrameAt } from './walls.js';

export const ALIGNMENT_THRESHOLD = 0.08;
export const ALIGNMENT_SHOW_RADIUS = 0.05;

const POINT_TYPES = new Set(['item', 'column', 'stair', 'shelf', 'cabinet']);

/** Anchors on one level: [{ point: [x, z], nodeId }]. `extra` adds points of the current run. */
export function collectAlignmentAnchors(nodes, levelId, { ignoreIds = [], extra = [] } = {}) {
  const skip = new Set(ignoreIds);
  const anchors = [];
  for (const id of nodes[levelId]?.children ?? []) {
    const n = nodes[id];
    if (!n || skip.has(id)) continue;
    if (n.type === 'wall') {
      anchors.push({ point: n.start, nodeId: id }, { point: n.end, nodeId: id }, { point: getWallCurveFrameAt(n, 0.5).point, nodeId: id });
    } else if (POINT_TYPES.has(n.type) && Array.isArray(n.position) && !n.wallId) {
      anchors.push({ point: [n.position[0], n.position[2]], nodeId: id });
    }
  }
  for (const point of extra) anchors.push({ point, nodeId: null });
  return anchors;
}

// The nearest anchor along one axis within the threshold (then the closest along the guide);
// an anchor at the point itself draws no guide.
function nearestOnAxis(point, anchors, axis, threshold) {
  let best = null;
  for (const a of anchors) {
    const gap = Math.abs(a.point[axis] - point[axis]);
    const along = Math.abs(a.point[1 - axis] - point[1 - axis]);
    if (gap > threshold || Math.hypot(gap, along) < 1e-9) continue;
    if (!best || gap < best.gap || (gap === best.gap && along < best.along)) best = { anchor: a, gap, along };
  }
  return best;
}

/**
 * Guides for a drafted point: a vertical guide (`axis` "x", x fixed) and a horizontal one
 * (`axis` "z"), each through its nearest anchor. With magnetic snapping all found guides show
 * and, unless an angle ray holds the point, it moves onto them; otherwise only guides within
 * 5 cm show and the point stays.
 */
export function alignDraftPoint({ point, anchors, magnetic = false, angleSnap = false, threshold = ALIGNMENT_THRESHOLD }) {
  const found = [
    ['x', nearestOnAxis(point, anchors, 0, threshold)],
    ['z', nearestOnAxis(point, anchors, 1, threshold)],
  ].filter(([, hit]) => hit);
  const shown = magnetic ? found : found.filter(([, hit]) => hit.gap <= ALIGNMENT_SHOW_RADIUS);
  const moved = point.slice();
  if (magnetic && !angleSnap) {
    for (const [axis, hit] of found) moved[axis === 'x' ? 0 : 1] = hit.anchor.point[axis === 'x' ? 0 : 1];
  }
  const guides = shown.map(([axis, hit]) => ({
    axis, value: hit.anchor.point[axis === 'x' ? 0 : 1], from: hit.anchor.point.slice(), to: moved.slice(), nodeId: hit.anchor.nodeId,
  }));
  return { point: moved, guides };
}
