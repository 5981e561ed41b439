// The fence tool's "curved" run: one fence whose path grows by a point at each click, smoothed
// through its points with tangents taken from their neighbours. The run ends when it comes back
// to its first point (closing the loop smoothly) or when it is cancelled; each click is one undo
// step.
import { createNodeOfType } from '../scene/schema.js';
import { generateId } from '../scene/ids.js';
import { WALL_JOIN_SNAP_RADIUS } from '../geometry/snapping.js';
import { neighbourTangents } from '../geometry/fence-curve.js';

const MIN_LENGTH = 0.01;
// A loop needs this many points before coming back to the first closes it.
const MIN_LOOP_POINTS = 3;
const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);

/** The fields of a curved fence through `points`. */
export function curvedFenceFields(points) {
  const path = points.map((p) => [p[0], p[1]]);
  return { start: path[0], end: path[path.length - 1], path, tangents: neighbourTangents(path) };
}

export function createCurvedFenceDrawing(store, levelId, { makeId = generateId, settings = {} } = {}) {
  let points = [];
  let fenceId = null;
  const end = () => { points = []; fenceId = null; };
  const write = (next) => {
    const fields = curvedFenceFields(next);
    if (!fenceId) {
      if (!store.getState().nodes[levelId]) return null;
      const node = createNodeOfType('fence', { ...settings, ...fields }, makeId);
      store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, levelId));
      fenceId = node.id;
    } else {
      store.runAsSingleSceneHistoryStep(() => store.getState().updateNode(fenceId, fields));
    }
    points = next;
    return store.getState().nodes[fenceId] ?? null;
  };
  return {
    get drafting() { return points.length > 0; },
    get start() { return points.length ? points[points.length - 1] : null; },
    get points() { return points.slice(); },
    click(point) {
      const p = [point[0], point[1]];
      if (!points.length) {
        points = [p];
        return { started: p };
      }
      if (dist(p, points[points.length - 1]) < MIN_LENGTH) return { ignored: true };
      const closes = points.length >= MIN_LOOP_POINTS && dist(p, points[0]) <= WALL_JOIN_SNAP_RADIUS;
      const fence = write([...points, closes ? points[0] : p]);
      if (!fence) {
        end();
        return { refused: true };
      }
      if (closes) end();
      return { fence, finished: closes };
    },
    cancel: end,
  };
}
