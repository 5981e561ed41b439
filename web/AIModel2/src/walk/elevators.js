// Elevators: the shaft, landing doors, cab and buttons of a lift core in its own frame (x across,
// z out of the front, y up from the shaft's foot), and the cab's run between the stops of its
// building's levels. Buttons beside each landing door call the cab (or open its door when it is
// there); inside the cab one button per stop sends it there and one opens its door.
import * as THREE from 'three';
import { elevatorSizes, elevatorStops, elevatorTurn, SHAFT_WALL } from '../geometry/elevator-core.js';

export { elevatorSizes, elevatorStops };

export const ELEVATOR_SPEED = 1.5;
export const ELEVATOR_DOOR_SECONDS = 1.2;
export const ELEVATOR_HOLD_SECONDS = 4;
export const BUTTON_SIZE = 0.12;
const WALL = SHAFT_WALL;

/** The elevator's frame in the world: its position and turn about the vertical. */
export function elevatorFrame(elevator) {
  const [x, y, z] = elevator.position ?? [0, 0, 0];
  return new THREE.Matrix4().makeRotationY(elevatorTurn(elevator)).setPosition(x, y, z);
}

/**
 * Boxes of the still shaft: back and side walls, and a front wall with a doorway at every stop.
 * Each box is {size, at, part}.
 */
export function shaftBoxes(elevator, { stops, height }) {
  const { w, d, door, doorHeight } = elevatorSizes(elevator);
  const jamb = (w - door) / 2;
  const front = d / 2 - WALL / 2;
  const boxes = [
    { size: [w, height, WALL], at: [0, height / 2, -d / 2 + WALL / 2], part: 'shaft' },
    { size: [WALL, height, d - 2 * WALL], at: [-w / 2 + WALL / 2, height / 2, 0], part: 'shaft' },
    { size: [WALL, height, d - 2 * WALL], at: [w / 2 - WALL / 2, height / 2, 0], part: 'shaft' },
    { size: [jamb, height, WALL], at: [-w / 2 + jamb / 2, height / 2, front], part: 'shaft' },
    { size: [jamb, height, WALL], at: [w / 2 - jamb / 2, height / 2, front], part: 'shaft' },
  ];
  // Over the door of each stop, the front is closed up to the next stop's doorway (or the top).
  stops.forEach((s, i) => {
    const from = s.y + doorHeight;
    const to = i + 1 < stops.length ? stops[i + 1].y : height;
    if (to - from > 1e-3) boxes.push({ size: [door, to - from, WALL], at: [0, (from + to) / 2, front], part: 'shaft' });
  });
  if (stops[0].y > 1e-3) boxes.push({ size: [door, stops[0].y, WALL], at: [0, stops[0].y / 2, front], part: 'shaft' });
  return boxes;
}

// Two panels that part from the middle; `open` 0 closed to 1 open.
function doorPanels(door, doorHeight, y, z, open, part) {
  const panel = door / 2;
  return [-1, 1].map((side) => ({ size: [panel, doorHeight, 0.04], at: [side * (panel / 2 + open * panel * 0.95), y + doorHeight / 2, z], part }));
}

/** Landing doors of one stop, standing just inside the shaft's front wall. */
export function landingDoorBoxes(elevator, stop, open) {
  const { d, door, doorHeight } = elevatorSizes(elevator);
  return doorPanels(door, doorHeight, stop.y, d / 2 - WALL - 0.03, open, 'door');
}

/** The cab in its own frame (y = 0 on its floor): floor, roof, back and sides, and its doors. */
export function cabBoxes(elevator, open) {
  const { d, door, cabHeight, doorHeight, inner } = elevatorSizes(elevator);
  const t = 0.04;
  return [
    { size: [inner.w, 0.08, inner.d], at: [0, 0.04, 0], part: 'cab' },
    { size: [inner.w, 0.08, inner.d], at: [0, cabHeight - 0.04, 0], part: 'cab' },
    { size: [inner.w, cabHeight, t], at: [0, cabHeight / 2, -inner.d / 2 + t / 2], part: 'cab' },
    { size: [t, cabHeight, inner.d], at: [-inner.w / 2 + t / 2, cabHeight / 2, 0], part: 'cab' },
    { size: [t, cabHeight, inner.d], at: [inner.w / 2 - t / 2, cabHeight / 2, 0], part: 'cab' },
    ...doorPanels(door, doorHeight - 0.08, 0.08, d / 2 - WALL - 0.09, open, 'cab-door'),
  ];
}

/**
 * Buttons: a call button beside each landing door (in the shaft's frame), and inside the cab, on
 * its right wall near the door, the door button and one button per stop (in the cab's frame).
 */
export function elevatorButtons(elevator, stops) {
  const { d, door, inner } = elevatorSizes(elevator);
  const calls = stops.map((s, i) => ({ kind: 'call', stop: i, frame: 'shaft', size: [BUTTON_SIZE, BUTTON_SIZE, 0.04], at: [door / 2 + 0.2, s.y + 1.1, d / 2 + 0.02] }));
  const x = inner.w / 2 - 0.06;
  const z = inner.d / 2 - 0.3;
  const panel = [{ kind: 'door', stop: null }, ...stops.map((_, i) => ({ kind: 'cab', stop: i }))];
  const cab = panel.map((b, k) => ({ ...b, frame: 'cab', size: [0.04, BUTTON_SIZE, BUTTON_SIZE], at: [x, 0.95 + k * (BUTTON_SIZE + 0.04), z] }));
  return [...calls, ...cab];
}

export const buttonLabel = (button) => (button.kind === 'door' ? 'door button' : 'elevator button');

/**
 * The cab's run. `press` takes a button ({kind: "call" | "cab" | "door", stop}); `step(dt)`
 * moves time on and answers what to show: {cabY, door (0 closed … 1 open), at (stop index or
 * none while moving), moved (the cab's rise in this step)}. Doors open at a stop, stay open for a
 * while, close, and only then does the cab leave for the next stop asked for.
 */
export function createElevatorRun(stops, { startStop = 0, door = 0, speed = ELEVATOR_SPEED, doorSeconds = ELEVATOR_DOOR_SECONDS, holdSeconds = ELEVATOR_HOLD_SECONDS } = {}) {
  let at = Math.max(0, Math.min(stops.length - 1, startStop | 0));
  let cabY = stops[at].y;
  let open = Math.max(0, Math.min(1, door));
  let phase = open > 0 ? 'open' : 'closed';
  let hold = holdSeconds;
  let target = null;
  const queue = [];
  const openHere = () => {
    if (phase === 'open') hold = holdSeconds;
    else phase = 'opening';
  };
  return {
    get phase() { return phase; },
    get state() { return { cabY, door: open, at: phase === 'moving' ? null : at, moved: 0 }; },
    press(button) {
      if (button.kind === 'door') {
        if (phase !== 'moving') openHere();
        return;
      }
      const stop = button.stop;
      if (!(stop >= 0 && stop < stops.length)) return;
      // A call at the cab's own stop opens its doors, also while they close.
      if (phase !== 'moving' && stop === at) openHere();
      else if (stop !== target && !queue.includes(stop)) queue.push(stop);
    },
    step(dt) {
      const h = Math.max(0, dt);
      let moved = 0;
      if (phase === 'opening') {
        open = Math.min(1, open + h / doorSeconds);
        if (open >= 1) {
          phase = 'open';
          hold = holdSeconds;
        }
      } else if (phase === 'open') {
        hold -= h;
        if (hold <= 0) phase = 'closing';
      } else if (phase === 'closing') {
        open = Math.max(0, open - h / doorSeconds);
        if (open <= 0) phase = 'closed';
      } else if (phase === 'closed' && queue.length) {
        target = queue.shift();
        phase = target === at ? 'opening' : 'moving';
      } else if (phase === 'moving') {
        const goal = stops[target].y;
        const stepY = Math.sign(goal - cabY) * Math.min(Math.abs(goal - cabY), speed * h);
        cabY += stepY;
        moved = stepY;
        if (Math.abs(goal - cabY) < 1e-9) {
          at = target;
          target = null;
          phase = 'opening';
        }
      }
      return { cabY, door: open, at: phase === 'moving' ? null : at, moved };
    },
  };
}

/** Whether a world point stands in the cab (inside its walls, from its floor to its roof). */
export function insideCab(elevator, frameInverse, cabY, point) {
  const { cabHeight, inner } = elevatorSizes(elevator);
  const p = new THREE.Vector3(...point).applyMatrix4(frameInverse);
  return Math.abs(p.x) < inner.w / 2 && Math.abs(p.z) < inner.d / 2 && p.y >= cabY - 0.05 && p.y <= cabY + cabHeight;
}

/** The moving colliders of elevators as one world-space geometry (shaft, landing doors, cab). */
export function elevatorColliderGeometry(items) {
  const positions = [];
  for (const { elevator, stops, height, run } of items) {
    const frame = elevatorFrame(elevator);
    const add = (boxes, lift = 0) => {
      for (const b of boxes) {
        const g = new THREE.BoxGeometry(...b.size).toNonIndexed();
        g.translate(b.at[0], b.at[1] + lift, b.at[2]);
        g.applyMatrix4(frame);
        positions.push(...g.getAttribute('position').array);
        g.dispose();
      }
    };
    add(shaftBoxes(elevator, { stops, height }));
    stops.forEach((s, i) => add(landingDoorBoxes(elevator, s, run.at === i ? run.door : 0)));
    add(cabBoxes(elevator, run.door), run.cabY);
  }
  if (!positions.length) return null;
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  return geometry;
}
