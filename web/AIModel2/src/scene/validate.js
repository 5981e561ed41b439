// Checking and repairing a scene document: the same rules for a loaded package and for a scene
// handed to the store, so a file that passes here cannot crash the editor on load. Repair runs on
// data nobody has checked yet, so it takes any shape without throwing.
import { BUILT_IN_TYPES, parseNode } from './schema.js';
import { signedArea as polygonArea } from '../geometry/polygons.js';

const isObject = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
const isTextList = (x) => Array.isArray(x) && x.every((s) => typeof s === 'string');
const plural = (n, noun) => `${n} ${noun}${n === 1 ? '' : 's'}`;
const childId = (entry) => (typeof entry === 'string' ? entry : isObject(entry) && typeof entry.id === 'string' ? entry.id : null);
// Ids come from the file: "__proto__" or "constructor" must not reach Object's own members.
const own = (nodes, id) => (typeof id === 'string' && Object.hasOwn(nodes, id) ? nodes[id] : undefined);
// Keys from the file become own properties, "__proto__" included.
const put = (map, key, value) => Object.defineProperty(map, key, { value, enumerable: true, writable: true, configurable: true });
const bump = (map, key) => put(map, key, (Object.hasOwn(map, key) ? map[key] : 0) + 1);
const isPoint = (p) => Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);

/** Every text the validator writes, by code (the editor's language table has each in Chinese). */
export const VALIDATION_MESSAGES = {
  not_an_object: () => 'File is not a JSON object.',
  missing_nodes: () => 'Missing or invalid "nodes" — expected an object of id → node.',
  missing_root_node_ids: () => 'Missing or invalid "rootNodeIds" — expected an array of node IDs.',
  invalid_installed_plugins: () => 'Ignored invalid "installedPlugins" — expected an array of plugin IDs.',
  auto_repaired: ({ invalidRefs, droppedWalls }) =>
    `Repaired on import: removed ${plural(invalidRefs, 'invalid child reference')} and ${plural(droppedWalls, 'zero-length wall')}.`,
  empty_root_node_ids: () => '"rootNodeIds" is empty — no entry point into the scene.',
  node_not_object: ({ key }) => `Node "${key}" is not an object.`,
  missing_type: ({ key }) => `Node "${key}" has no type.`,
  orphan_parent: ({ key, parent }) => `Node "${key}" has parentId "${parent}" which is not in the file (will be dropped on import).`,
  key_id_mismatch: ({ count }) => `${plural(count, 'node key')} did not match the node's id.`,
  unknown_types: ({ types }) => `Unknown node types: ${types.join(', ')}.`,
  schema_failure: ({ count }) =>
    `${plural(count, 'node')} did not match the expected schema. See details below — these would cause the editor to crash on load.`,
  orphan_root: ({ id }) => `Root node "${id}" is not in the file.`,
  no_valid_roots: () => 'None of the rootNodeIds point to a node in the file.',
  no_building: () => 'No site or building node found.',
  no_levels: () => 'No level nodes found.',
};

function isZeroLengthWall(node) {
  if (!isObject(node) || node.type !== 'wall' || (Array.isArray(node.children) && node.children.length > 0)) return false;
  // A malformed wall is the schema's to refuse, not a zero-length one to drop.
  if (!isPoint(node.start) || !isPoint(node.end)) return false;
  return Math.hypot(node.end[0] - node.start[0], node.end[1] - node.start[1]) <= 0.000001;
}

// Repairs a node map in place: zero-length walls, bad and stale child entries, missing parents.
export function repairNodes(nodes) {
  let droppedWalls = 0;
  let invalidRefs = 0;
  const dropped = new Set();
  for (const [key, node] of Object.entries(nodes)) {
    if (isZeroLengthWall(node)) {
      dropped.add(key);
      if (typeof node.id === 'string') dropped.add(node.id);
      delete nodes[key];
      droppedWalls += 1;
    }
  }
  const listedBy = new Map();
  for (const [key, node] of Object.entries(nodes)) {
    if (!isObject(node) || !Array.isArray(node.children)) continue;
    const ownId = typeof node.id === 'string' ? node.id : key;
    const seen = new Set();
    const kept = [];
    for (const entry of node.children) {
      const id = node.type === 'site' ? childId(entry) : typeof entry === 'string' ? entry : null;
      // A child that is missing from the file would be a dangling link the views trip over.
      if (id === null || dropped.has(id) || !isObject(own(nodes, id))) {
        invalidRefs += 1;
        continue;
      }
      if (seen.has(id)) {
        invalidRefs += 1;
        continue;
      }
      const parent = nodes[id].parentId;
      if (typeof parent === 'string' && parent !== ownId) {
        invalidRefs += 1;
        continue;
      }
      seen.add(id);
      kept.push(entry);
      if (!listedBy.has(id)) listedBy.set(id, []);
      listedBy.get(id).push(ownId);
    }
    if (kept.length !== node.children.length) node.children = kept;
  }
  for (const [id, parents] of listedBy) {
    const node = own(nodes, id);
    if (parents.length === 1 && (node.parentId === undefined || node.parentId === null)) node.parentId = parents[0];
  }
  return { droppedWalls, invalidRefs };
}

const M = VALIDATION_MESSAGES;
const issue = (severity, code, message, nodeId) => ({ severity, code, message, ...(nodeId ? { nodeId } : {}) });

// Checks a scene JSON value; `pluginSchemas` maps plugin node kinds to a parse function.
export function validateBuildJson(json, { pluginSchemas = {} } = {}) {
  const errors = [];
  const warnings = [];
  const schemaIssues = [];
  const stats = { total: 0, byType: {}, pluginTypes: {}, unknownTypes: {}, floorAreaM2: 0 };
  const done = (parsed) => ({
    ok: errors.length === 0, parsed: errors.length === 0 ? parsed : null, stats, errors, warnings, schemaIssues,
    schemaIssueCount: schemaIssues.length,
  });

  if (!isObject(json)) {
    errors.push(issue('error', 'not_an_object', M.not_an_object()));
    return done(null);
  }
  if (!isObject(json.nodes)) {
    errors.push(issue('error', 'missing_nodes', M.missing_nodes()));
  }
  if (!isTextList(json.rootNodeIds)) {
    errors.push(issue('error', 'missing_root_node_ids', M.missing_root_node_ids()));
  }
  if (errors.length) return done(null);

  const nodes = structuredClone(json.nodes);
  const repair = repairNodes(nodes);
  let installedPlugins = [];
  if (json.installedPlugins !== undefined) {
    if (isTextList(json.installedPlugins)) installedPlugins = [...new Set(json.installedPlugins)];
    else warnings.push(issue('warning', 'invalid_installed_plugins', M.invalid_installed_plugins()));
  }
  if (repair.droppedWalls || repair.invalidRefs) {
    warnings.push(issue('warning', 'auto_repaired', M.auto_repaired(repair)));
  }
  if (json.rootNodeIds.length === 0) {
    errors.push(issue('error', 'empty_root_node_ids', M.empty_root_node_ids()));
  }

  const known = (type) => BUILT_IN_TYPES.includes(type) || Object.hasOwn(pluginSchemas, type);
  let mismatched = 0;
  const parsedNodes = {};
  for (const [key, node] of Object.entries(nodes)) {
    if (!isObject(node)) {
      warnings.push(issue('warning', 'node_not_object', M.node_not_object({ key }), key));
      continue;
    }
    stats.total += 1;
    if (node.id !== key) mismatched += 1;
    if (typeof node.type !== 'string' || node.type === '') {
      warnings.push(issue('warning', 'missing_type', M.missing_type({ key }), key));
      continue;
    }
    let output = node;
    if (BUILT_IN_TYPES.includes(node.type)) {
      bump(stats.byType, node.type);
      const checked = Array.isArray(node.children)
        ? { ...node, children: node.children.filter((c) => { const t = own(nodes, childId(c))?.type; return t === undefined || known(t); }) }
        : node;
      const result = parseNode(checked);
      if (result.success) {
        output = result.output;
        if (node.type === 'slab') {
          stats.floorAreaM2 += Math.abs(polygonArea(output.polygon)) - output.holes.reduce((s, h) => s + Math.abs(polygonArea(h)), 0);
        }
      } else {
        schemaIssues.push({ nodeId: key, nodeType: node.type, path: result.issues[0].path, message: result.issues[0].message });
      }
    } else if (Object.hasOwn(pluginSchemas, node.type)) {
      bump(stats.pluginTypes, node.type);
      const result = pluginSchemas[node.type](node);
      if (result.success) output = result.output;
      else schemaIssues.push({ nodeId: key, nodeType: node.type, path: result.issues?.[0]?.path ?? '', message: result.issues?.[0]?.message ?? 'invalid' });
    } else {
      bump(stats.unknownTypes, node.type);
    }
    if (typeof node.parentId === 'string' && !isObject(own(nodes, node.parentId))) {
      warnings.push(issue('warning', 'orphan_parent', M.orphan_parent({ key, parent: node.parentId }), key));
      output = { ...output, parentId: null };
    }
    put(parsedNodes, key, output);
  }
  stats.floorAreaM2 = Math.round(stats.floorAreaM2 * 1e6) / 1e6;

  if (mismatched) warnings.push(issue('warning', 'key_id_mismatch', M.key_id_mismatch({ count: mismatched })));
  const unknown = Object.keys(stats.unknownTypes);
  if (unknown.length) warnings.push(issue('warning', 'unknown_types', M.unknown_types({ types: unknown })));
  if (schemaIssues.length) {
    errors.push(issue('error', 'schema_failure', M.schema_failure({ count: schemaIssues.length })));
  }

  let validRoots = 0;
  for (const id of json.rootNodeIds) {
    // A root left out above (not an object, no type) is no entry point either.
    if (isObject(own(nodes, id))) validRoots += Object.hasOwn(parsedNodes, id) ? 1 : 0;
    else warnings.push(issue('warning', 'orphan_root', M.orphan_root({ id }), id));
  }
  if (json.rootNodeIds.length && !validRoots) errors.push(issue('error', 'no_valid_roots', M.no_valid_roots()));
  if (!stats.byType.site && !stats.byType.building) warnings.push(issue('warning', 'no_building', M.no_building()));
  if (!stats.byType.level) warnings.push(issue('warning', 'no_levels', M.no_levels()));

  // Nodes left out above (not objects, no type) must not stay named as roots or children.
  for (const [key, node] of Object.entries(parsedNodes)) {
    if (!Array.isArray(node.children)) continue;
    const kept = node.children.filter((c) => Object.hasOwn(parsedNodes, childId(c) ?? ''));
    if (kept.length !== node.children.length) put(parsedNodes, key, { ...node, children: kept });
  }
  return done({ nodes: parsedNodes, rootNodeIds: json.rootNodeIds.filter((id) => Object.hasOwn(parsedNodes, id)), installedPlugins });
}
