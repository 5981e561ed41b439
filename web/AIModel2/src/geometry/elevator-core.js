// A lift core on the plan, apart from any drawing: its sizes with the editor's defaults, the stops
// of its cab and the outline its shaft takes up. The view, the walk and the slab holes share it.
import { DEFAULT_WALL_HEIGHT } from './walls.js';

export const SHAFT_WALL = 0.1;
// The cab needs this much of the shaft above a stop.
export const MIN_CAB_ROOM = 1.9;
const STOP_TOLERANCE = 0.005;

/** Sizes of an elevator with the editor's defaults. */
export function elevatorSizes(elevator) {
  const w = Math.max(1, elevator.width ?? 1.8);
  const d = Math.max(1, elevator.depth ?? 1.8);
  const door = Math.max(0.5, Math.min(w - 2 * SHAFT_WALL - 0.2, elevator.doorWidth ?? 0.9));
  const cabHeight = Math.max(1.9, elevator.cabHeight ?? 2.2);
  return { w, d, door, cabHeight, doorHeight: cabHeight - 0.1, inner: { w: w - 2 * SHAFT_WALL - 0.1, d: d - 2 * SHAFT_WALL - 0.1 } };
}

/**
 * Stops of an elevator: the bases of its building's levels above its foot, relative to the foot,
 * lowest first; the shaft rises to the top of the highest level (or the elevator's own height).
 */
export function elevatorStops(nodes, elevator, elevations) {
  const foot = elevator.position?.[1] ?? 0;
  const levels = [...elevations].filter(([, e]) => e.buildingId === elevator.parentId && e.base >= foot - STOP_TOLERANCE)
    .sort((a, b) => a[1].base - b[1].base);
  const stops = levels.map(([id, e]) => ({ levelId: id, y: e.base - foot }));
  const top = Math.max(0, ...levels.map(([, e]) => e.base + e.height - foot));
  const height = elevator.height > 0 ? elevator.height : top > 0 ? top : DEFAULT_WALL_HEIGHT;
  const within = stops.filter((s) => s.y <= height - MIN_CAB_ROOM);
  return { stops: within.length ? within : [{ levelId: null, y: 0 }], height };
}

/** The elevator's turn about the vertical (a number, or the y of a rotation triple). */
export const elevatorTurn = (elevator) => (typeof elevator.rotation === 'number' ? elevator.rotation : elevator.rotation?.[1] ?? 0);

/**
 * A point of a frame turned by `turn` about the vertical and set at `origin`, on the plan: the
 * frame's x across, z forward, as three.js turns them (makeRotationY).
 */
export function planPoint([ox, oz], turn, [x, z]) {
  const c = Math.cos(turn);
  const s = Math.sin(turn);
  return [ox + x * c + z * s, oz - x * s + z * c];
}

/** The shaft's outer outline on the plan, [x, z] corners. */
export function elevatorOutline(elevator) {
  const { w, d } = elevatorSizes(elevator);
  const [x, , z] = elevator.position ?? [0, 0, 0];
  const turn = elevatorTurn(elevator);
  return [[-w / 2, -d / 2], [w / 2, -d / 2], [w / 2, d / 2], [-w / 2, d / 2]].map((p) => planPoint([x, z], turn, p));
}

/**
 * The shaft's storeys as the view lays the levels out: one part per stop, from its stop to the
 * next (the first from the foot, the last to the top), moved as its level is moved and shown when
 * its level is. `layout`: the level layout's Map level id → {y, visible, base}.
 */
export function elevatorLevelParts(stops, height, layout) {
  return stops.map((stop, i) => {
    const place = stop.levelId ? layout?.get(stop.levelId) : null;
    return {
      levelId: stop.levelId, stop: i,
      from: i === 0 ? 0 : stop.y,
      to: i + 1 < stops.length ? stops[i + 1].y : height,
      dy: place ? place.y - place.base : 0,
      visible: place ? place.visible !== false : true,
    };
  });
}

/** Boxes ({size, at}) cut to the heights from … to; boxes outside it go. */
export function clipBoxesY(boxes, from, to) {
  const out = [];
  for (const b of boxes) {
    const y0 = Math.max(from, b.at[1] - b.size[1] / 2);
    const y1 = Math.min(to, b.at[1] + b.size[1] / 2);
    if (y1 - y0 > 1e-6) out.push({ ...b, size: [b.size[0], y1 - y0, b.size[2]], at: [b.at[0], (y0 + y1) / 2, b.at[2]] });
  }
  return out;
}
