// Where an item's model stands: the asset's corrections fit the model file to the item, the node
// places the item on its level, on the wall that hosts it or on the item that carries it.
import * as THREE from 'three';
import { openingFrame } from '../scene/scene-meshes.js';
import { isSitePath } from '../../scene/schema.js';

const vec = (v, d) => (Array.isArray(v) && v.length === 3 && v.every(Number.isFinite) ? v : d);

/** position · rotation (XYZ) · scale, as an object with those fields would be placed. */
export function trsMatrix(position, rotation, scale) {
  const q = new THREE.Quaternion().setFromEuler(new THREE.Euler(...vec(rotation, [0, 0, 0]), 'XYZ'));
  return new THREE.Matrix4().compose(new THREE.Vector3(...vec(position, [0, 0, 0])), q, new THREE.Vector3(...vec(scale, [1, 1, 1])));
}

/** The asset's own corrections: the model scaled, turned, then moved by the offset. */
export const assetCorrection = (asset) => trsMatrix(asset?.offset, asset?.rotation, asset?.scale);

const HOSTS = new Set(['item', 'shelf']);

/**
 * The item's frame in its level's coordinates (the level's height is the level group's).
 * On a wall the position is in the wall's frame (x along it, y up, z across); the back side
 * faces the other way. On an item or shelf it is in that node's frame.
 */
export function itemNodeMatrix(node, nodes, seen = new Set()) {
  const own = trsMatrix(node.position, node.rotation, node.scale);
  const parent = nodes[node.parentId];
  const wall = nodes[node.wallId] ?? (parent?.type === 'wall' ? parent : null);
  if (wall && Array.isArray(wall.start) && Array.isArray(wall.end)) {
    const [u, y, z] = vec(node.position, [0, 0, 0]);
    const frame = openingFrame(wall, u).multiply(new THREE.Matrix4().makeTranslation(0, y, z));
    if (node.side === 'back') frame.multiply(new THREE.Matrix4().makeRotationY(Math.PI));
    return frame.multiply(trsMatrix([0, 0, 0], node.rotation, node.scale));
  }
  if (parent && HOSTS.has(parent.type) && !seen.has(parent.id)) {
    seen.add(node.id);
    return itemNodeMatrix(parent, nodes, seen).multiply(own);
  }
  return own;
}

/** The full matrix a model file's object takes in its level group. */
export const itemModelMatrix = (node, nodes) => itemNodeMatrix(node, nodes).multiply(assetCorrection(node.asset));

/** A stand-in box of the asset's dimensions, standing on the item's origin: {size, at}. */
export function placeholderBox(asset) {
  const size = vec(asset?.dimensions, [1, 1, 1]).map((d) => Math.max(0.01, Math.abs(d)));
  return { size, at: [0, size[1] / 2, 0] };
}

/** How a model address is read: an asset-store address, a path of the tool, a blob, or refused. */
export function itemSourceKind(src) {
  if (typeof src !== 'string') return null;
  if (src.startsWith('asset://')) return src.length > 'asset://'.length ? 'asset' : null;
  if (src.startsWith('blob:')) return 'blob';
  if (isSitePath(src)) return 'path';
  return null;
}

/** The item a picked object belongs to: {nodeId, type, slot} from its own or an ancestor's data. */
export function nodeIdFromHit(object) {
  const slot = object?.userData?.itemSlot ?? null;
  for (let o = object; o; o = o.parent) {
    if (o.userData?.nodeId && o.userData.nodeType === 'item') return { nodeId: o.userData.nodeId, type: 'item', slot };
  }
  return null;
}

const clamp = (x, lo, hi) => Math.max(lo, Math.min(hi, x));

// Every light costs every lit pixel; past this many lamps the rest stay dark.
export const MAX_ITEM_LIGHTS = 8;

/** The ids of the lamps among `items` that are given their lights (by id, up to MAX_ITEM_LIGHTS). */
export function litLampIds(items) {
  return items.filter((n) => itemLights(n.asset).length).map((n) => n.id).sort().slice(0, MAX_ITEM_LIGHTS);
}

/**
 * The lights a lamp gives: for each light effect while its toggle is on, {offset, color,
 * intensity} with the intensity scaled by the dial (0 to 100 %).
 */
export function itemLights(asset) {
  const interactive = asset?.interactive;
  if (!interactive || !Array.isArray(interactive.effects)) return [];
  const controls = Array.isArray(interactive.controls) ? interactive.controls : [];
  const toggle = controls.find((c) => c?.kind === 'toggle');
  const dial = controls.find((c) => c?.kind === 'slider');
  const on = toggle ? (toggle.value ?? toggle.default ?? true) !== false : true;
  if (!on) return [];
  const lo = Number.isFinite(dial?.min) ? dial.min : 0;
  const hi = Number.isFinite(dial?.max) ? dial.max : 100;
  const raw = Number(dial?.value ?? dial?.default ?? hi);
  const share = dial && hi > lo ? clamp((Number.isFinite(raw) ? raw : hi) - lo, 0, hi - lo) / (hi - lo) : 1;
  return interactive.effects.filter((e) => e?.kind === 'light').map((e) => {
    const [a, b] = Array.isArray(e.intensityRange) ? e.intensityRange : [0, 1];
    return { offset: vec(e.offset, [0, 0, 0]), color: typeof e.color === 'string' ? e.color : '#ffffff', intensity: a + (b - a) * share };
  }).filter((l) => l.intensity > 0);
}
