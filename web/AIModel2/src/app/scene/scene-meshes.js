// Plain three.js pieces of the scene's node types: walls cut around their openings, floor and
// ceiling plates, door leaves and the site's terrain. Shared by the view and the walk mode.
import * as THREE from 'three';
import { DEFAULT_WALL_HEIGHT, DEFAULT_WALL_THICKNESS, getWallCurveFrameAt, getWallCurveLength } from '../../geometry/walls.js';
import { wallOpenings } from '../../geometry/open-forms.js';
import { roofsWithSegments } from '../../geometry/roof-solid.js';
import { SCENE_THEMES } from './scene-themes.js';
import { PART_TYPES } from '../../geometry/part-solids.js';

// The first theme's values, for what draws before a theme is chosen.
export const THEME = SCENE_THEMES[0];
export const DOOR_LEAF_THICKNESS = 0.06;

const byParent = (nodes, wall) => Object.values(nodes).filter((n) => n && (n.parentId === wall.id || n.wallId === wall.id));

/** Boxes of one straight wall in its own frame (u along, v up), with its openings left out. */
export function wallPieces(wall, hosted) {
  const length = Math.hypot(wall.end[0] - wall.start[0], wall.end[1] - wall.start[1]);
  const height = wall.height ?? DEFAULT_WALL_HEIGHT;
  const openings = wallOpenings(wall, hosted, height);
  const pieces = [];
  let u = 0;
  for (const o of openings) {
    if (o.u0 > u) pieces.push({ u0: u, u1: o.u0, v0: 0, v1: height });
    const a = Math.max(u, o.u0);
    if (o.u1 > a) {
      if (o.v0 > 0) pieces.push({ u0: a, u1: o.u1, v0: 0, v1: o.v0 });
      if (o.v1 < height) pieces.push({ u0: a, u1: o.u1, v0: o.v1, v1: height });
    }
    u = Math.max(u, o.u1);
  }
  if (u < length) pieces.push({ u0: u, u1: length, v0: 0, v1: height });
  return { length, height, pieces: pieces.filter((p) => p.u1 - p.u0 > 1e-6 && p.v1 - p.v0 > 1e-6), openings };
}

// The wall's frame: origin at its start on the base, x along it, z across it.
export function wallFrame(wall, base = 0) {
  const angle = Math.atan2(wall.end[1] - wall.start[1], wall.end[0] - wall.start[0]);
  const m = new THREE.Matrix4().makeRotationY(-angle);
  m.setPosition(wall.start[0], base, wall.start[1]);
  return m;
}

/**
 * The frame of an opening at distance `u` along the wall's centre line: origin on the centre line
 * at the base, x along the wall there, z across it. In it, x = u' − u places a point at distance
 * u' along a straight wall; on a bent wall the opening's parts stand on the tangent at its middle.
 */
export function openingFrame(wall, u, base = 0) {
  const length = getWallCurveLength(wall);
  const { point, tangent } = getWallCurveFrameAt(wall, length > 0 ? Math.max(0, Math.min(1, u / length)) : 0);
  const m = new THREE.Matrix4().makeRotationY(-Math.atan2(tangent[1], tangent[0]));
  m.setPosition(point[0], base, point[1]);
  return m;
}

// A plate's outline with its holes (stairwells, lift shafts, hand-cut openings) as a shape.
function plateShape(polygon, holes, flip) {
  const point = ([x, z]) => new THREE.Vector2(x, flip * z);
  const shape = new THREE.Shape(polygon.map(point));
  for (const hole of holes ?? []) if (hole?.length >= 3) shape.holes.push(new THREE.Path(hole.map(point)));
  return shape;
}

// Seen only from below: from above the view looks into the room.
export function ceilingGeometry(polygon, holes = []) {
  const geometry = new THREE.ShapeGeometry(plateShape(polygon, holes, 1));
  geometry.rotateX(Math.PI / 2);
  return geometry;
}

export function plateGeometry(polygon, thickness, holes = []) {
  const shape = plateShape(polygon, holes, -1);
  const geometry = new THREE.ExtrudeGeometry(shape, { depth: thickness, bevelEnabled: false });
  geometry.rotateX(-Math.PI / 2);
  return geometry;
}

/** The shown opening of a door: its swing angle, or its operation state for sliding kinds. */
export const OPERATED_DOORS = new Set(['folding', 'pocket', 'barn', 'sliding', 'garage-sectional', 'garage-rollup', 'garage-tiltup']);

export const GARAGE_DOORS = new Set(['garage-sectional', 'garage-rollup', 'garage-tiltup']);
// Doors that also open the other way (T): swing doors to the other side, sliding and folding
// leaves to the other end; pocket, barn and garage doors run on one fixed track.
const OTHER_WAY_DOORS = new Set(['hinged', 'double', 'french', 'sliding', 'folding']);
const OTHER_WAY_WINDOWS = new Set(['sliding', 'casement', 'awning', 'hopper']);
// An operated leaf this far open no longer blocks the walker; a garage door's closed part this low neither.
const OPEN_ENOUGH = 0.85;
const LOW_ENOUGH = 0.12;

export function doorLeafMatrix(wall, door, opening, shown) {
  const width = opening.u1 - opening.u0;
  const frame = openingFrame(wall, opening.u0 + width / 2);
  const leaf = new THREE.Matrix4();
  if (GARAGE_DOORS.has(door.doorType)) {
    const closed = (opening.v1 - opening.v0) * (1 - Math.max(0, Math.min(1, shown)));
    leaf.makeTranslation(0, opening.v0 + closed / 2, 0);
  } else if (OPERATED_DOORS.has(door.doorType)) {
    leaf.makeTranslation(-width * shown, opening.v1 / 2, 0);
  } else {
    const side = door.swingDirection === 'outward' ? -1 : 1;
    const hinge = new THREE.Matrix4().makeTranslation(-width / 2, 0, 0);
    const turn = new THREE.Matrix4().makeRotationY(-side * shown);
    const centre = new THREE.Matrix4().makeTranslation(width / 2, opening.v1 / 2, 0);
    leaf.multiplyMatrices(hinge, turn).multiply(centre);
  }
  return frame.multiply(leaf);
}

/** The leaf's box size (a garage door only its still-closed part) and whether it blocks the walker. */
export function doorLeafShape(door, opening, shown) {
  const width = opening.u1 - opening.u0;
  const height = opening.v1 - opening.v0;
  if (GARAGE_DOORS.has(door.doorType)) {
    const closed = height * (1 - Math.max(0, Math.min(1, shown)));
    return { size: [width, Math.max(closed, 1e-4), DOOR_LEAF_THICKNESS], shown: closed > 1e-3, solid: closed > LOW_ENOUGH };
  }
  const solid = !OPERATED_DOORS.has(door.doorType) || Math.abs(shown) < OPEN_ENOUGH;
  return { size: [width, height, DOOR_LEAF_THICKNESS], shown: true, solid };
}

/** Whether T has a second way to open this door or window. */
export function opensOtherWay(node) {
  if (!node || node.openingKind === 'opening') return false;
  if (node.type === 'door') return OTHER_WAY_DOORS.has(node.doorType ?? 'hinged');
  return isOperableWindow(node) && OTHER_WAY_WINDOWS.has(node.windowType);
}

/** Windows whose sash opens, by their `operationState` (0 closed, 1 open). */
export const OPERABLE_WINDOWS = new Set(['sliding', 'casement', 'awning', 'hopper', 'single-hung', 'double-hung', 'louvered']);
export const isOperableWindow = (node) => node?.type === 'window' && node.openingKind !== 'opening' && OPERABLE_WINDOWS.has(node.windowType);

/**
 * Where the sash (the pane of `pane`, in the opening's frame with x from the opening's middle)
 * stands when the window is `shown` open: sliding sashes slide by half the width, hung ones rise
 * by half the height, casements turn on their hinge, awnings and louvres tilt out at the top,
 * hoppers in at the bottom.
 */
export function windowSashMatrix(wall, window, opening, pane, shown) {
  const centre = (opening.u0 + opening.u1) / 2;
  const [w, h] = pane.size;
  const cv = pane.at[1];
  // A negative value opens the other way (T): slid to the other side, turned or tilted inwards.
  const t = Math.max(opensOtherWay(window) ? -1 : 0, Math.min(1, shown));
  const out = window.side === 'front' ? 1 : -1;
  const m = new THREE.Matrix4();
  const at = (x, y, z) => new THREE.Matrix4().makeTranslation(x, y, z);
  switch (window.windowType) {
    case 'sliding':
      m.copy(at(-(w / 2) * t, cv, 0.02 * t));
      break;
    case 'single-hung':
    case 'double-hung':
      m.copy(at(0, cv + (h / 2) * t, 0.02 * t));
      break;
    case 'casement': {
      const hinge = window.hingesSide === 'right' ? w / 2 : -w / 2;
      const turn = (window.hingesSide === 'right' ? 1 : -1) * out * t * (Math.PI / 2);
      m.copy(at(hinge, cv, 0)).multiply(new THREE.Matrix4().makeRotationY(turn)).multiply(at(-hinge, 0, 0));
      break;
    }
    case 'hopper':
      m.copy(at(0, cv - h / 2, 0)).multiply(new THREE.Matrix4().makeRotationX(out * t * (Math.PI / 6))).multiply(at(0, h / 2, 0));
      break;
    default:
      m.copy(at(0, cv + h / 2, 0)).multiply(new THREE.Matrix4().makeRotationX(-out * t * (Math.PI / 6))).multiply(at(0, -h / 2, 0));
  }
  return openingFrame(wall, centre).multiply(m);
}

export const shownWindowValue = (window) => window.operationState ?? 0;

const fullOpen = (node) => (node?.type === 'window' || OPERATED_DOORS.has(node?.doorType) ? 1 : Math.PI / 2);

/** The value a door or window moves to when operated (E): closed when half open either way, else open. */
export const openingToggleTarget = (node, shown) => (Math.abs(shown) >= fullOpen(node) / 2 ? 0 : fullOpen(node));

/** The value T moves it to: open the other way, or closed again from there; none without one. */
export function otherWayToggleTarget(node, shown) {
  if (!opensOtherWay(node)) return null;
  return shown <= -fullOpen(node) / 2 ? 0 : -fullOpen(node);
}
export const shownOpeningValue = (node) => (node?.type === 'window' ? shownWindowValue(node) : shownDoorValue(node));

export const shownDoorValue = (door) => (OPERATED_DOORS.has(door.doorType) ? door.operationState ?? 0 : door.swingAngle ?? 0);

/** The value a door moves to when operated. */
export const doorToggleTarget = (door, shown) => openingToggleTarget({ ...door, type: 'door' }, shown);

/** The level whose group draws an item ('' for none), through walls and carrying items. */
export function itemLevelId(node, nodes) {
  const seen = new Set();
  for (let n = node; n && !seen.has(n.id); n = nodes[n.parentId]) {
    if (n.type === 'level') return n.id;
    seen.add(n.id);
  }
  return '';
}

export function sceneParts(nodes) {
  const all = Object.values(nodes).filter(Boolean);
  const walls = all.filter((n) => n.type === 'wall' && Array.isArray(n.start) && Array.isArray(n.end));
  const parts = {
    walls: walls.map((wall) => {
      const hosted = byParent(nodes, wall);
      return { wall, hosted, thickness: wall.thickness ?? DEFAULT_WALL_THICKNESS, ...wallPieces(wall, hosted) };
    }),
    slabs: all.filter((n) => n.type === 'slab' && (n.polygon?.length ?? 0) >= 3),
    ceilings: all.filter((n) => n.type === 'ceiling' && (n.polygon?.length ?? 0) >= 3),
    spawns: all.filter((n) => n.type === 'spawn'),
    elevators: all.filter((n) => n.type === 'elevator'),
    roofs: roofsWithSegments(nodes),
    items: all.filter((n) => n.type === 'item' && n.asset),
    // Stairs, fences, columns, shelves and cabinet runs with their modules, drawn merged per storey.
    parts: all.filter((n) => PART_TYPES.includes(n.type)),
    site: all.find((n) => n.type === 'site') ?? null,
  };
  // Each level's own walls, floors and ceilings, drawn in a group at the level's height.
  const levels = new Map();
  const bucket = (id) => {
    const key = nodes[id]?.type === 'level' ? id : '';
    if (!levels.has(key)) levels.set(key, { walls: [], slabs: [], ceilings: [], roofs: [], items: [], parts: [] });
    return levels.get(key);
  };
  for (const level of all.filter((n) => n.type === 'level')) bucket(level.id);
  for (const part of parts.walls) bucket(part.wall.parentId).walls.push(part);
  for (const slab of parts.slabs) bucket(slab.parentId).slabs.push(slab);
  for (const ceiling of parts.ceilings) bucket(ceiling.parentId).ceilings.push(ceiling);
  for (const roof of parts.roofs) bucket(roof.roof.parentId).roofs.push(roof);
  // Items stand on their level through the wall or item that carries them.
  for (const item of parts.items) bucket(itemLevelId(item, nodes)).items.push(item);
  for (const part of parts.parts) bucket(itemLevelId(part, nodes)).parts.push(part);
  return { ...parts, levels };
}

