// Walking and copying parts of the node tree.
import { generateId, idPrefixOf } from './ids.js';

const asMap = (nodes) => (Array.isArray(nodes) ? Object.fromEntries(nodes.map((n) => [n.id, n])) : nodes);
const childIds = (node) => (node?.children ?? []).map((c) => (typeof c === 'string' ? c : c?.id)).filter(Boolean);

export function collectSubtree(nodes, id) {
  const map = asMap(nodes);
  const root = map[id];
  if (!root) return { root: undefined, descendants: [] };
  const seen = new Set([id]);
  const descendants = [];
  const queue = [...childIds(root)];
  while (queue.length) {
    const next = queue.shift();
    if (seen.has(next) || !map[next]) continue;
    seen.add(next);
    descendants.push(map[next]);
    queue.push(...childIds(map[next]));
  }
  return { root, descendants };
}

// Replaces every text equal to a copied id (children, parents, anchors of measurements and
// dimensions, host links): ids are long random texts, so an equal text is a reference.
function remap(value, idMap) {
  if (typeof value === 'string') return idMap.get(value) ?? value;
  if (Array.isArray(value)) return value.map((x) => remap(x, idMap));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, x]) => [k, remap(x, idMap)]));
  }
  return value;
}

function copyAll(list, makeId) {
  const idMap = new Map(list.map((n) => [n.id, makeId(idPrefixOf(n.id) ?? n.type)]));
  return { idMap, copies: list.map((n) => remap(structuredClone(n), idMap)) };
}

export function cloneNodesInto(nodes, { rootId, parentId, position } = {}, makeId = generateId) {
  const map = asMap(nodes);
  if (!map[rootId]) throw new Error(`cloneNodesInto: rootId "${rootId}" not found in supplied nodes array`);
  const { root, descendants } = collectSubtree(map, rootId);
  const { idMap, copies } = copyAll([root, ...descendants], makeId);
  const newRoot = copies[0];
  newRoot.parentId = parentId ?? null;
  if (position) newRoot.position = position.slice();
  return { rootId: newRoot.id, nodes: copies, idMap: Object.fromEntries(idMap) };
}

export function cloneLevelSubtree(nodes, levelId, makeId = generateId) {
  const map = asMap(nodes);
  if (map[levelId]?.type !== 'level') throw new Error(`Node "${levelId}" is not a level`);
  const { root, descendants } = collectSubtree(map, levelId);
  const { idMap, copies } = copyAll([root, ...descendants], makeId);
  return { clonedNodes: copies, newLevelId: copies[0].id, idMap: Object.fromEntries(idMap) };
}
