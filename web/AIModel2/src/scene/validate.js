// Checking and repairing a scene document: the same rules for a loaded package and for a scene
// handed to the store, so a file that passes here cannot crash the editor on load.
import { BUILT_IN_TYPES, parseNode } from './schema.js';
import { signedArea as polygonArea } from '../geometry/polygons.js';

const isObject = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);
const isTextList = (x) => Array.isArray(x) && x.every((s) => typeof s === 'string');
const plural = (n, noun) => `${n} ${noun}${n === 1 ? '' : 's'}`;
const childId = (entry) => (typeof entry === 'string' ? entry : isObject(entry) && typeof entry.id === 'string' ? entry.id : null);

function isZeroLengthWall(node) {
  if (node?.type !== 'wall' || (Array.isArray(node.children) && node.children.length > 0)) return false;
  const [sx, sz] = node.start ?? [];
  const [ex, ez] = node.end ?? [];
  if (![sx, sz, ex, ez].every(Number.isFinite)) return false;
  return Math.hypot(ex - sx, ez - sz) <= 0.000001;
}

// Repairs a node map in place: zero-length walls, bad and stale child entries, missing parents.
export function repairNodes(nodes) {
  let droppedWalls = 0;
  let invalidRefs = 0;
  const dropped = new Set();
  for (const [key, node] of Object.entries(nodes)) {
    if (isZeroLengthWall(node)) {
      dropped.add(key);
      if (node.id) dropped.add(node.id);
      delete nodes[key];
      droppedWalls += 1;
    }
  }
  const listedBy = new Map();
  for (const [key, node] of Object.entries(nodes)) {
    if (!isObject(node) || !Array.isArray(node.children)) continue;
    const ownId = node.id ?? key;
    const seen = new Set();
    const kept = [];
    for (const entry of node.children) {
      const id = node.type === 'site' ? childId(entry) : typeof entry === 'string' ? entry : null;
      // A child that is missing from the file would be a dangling link the views trip over.
      if (id === null || dropped.has(id) || !isObject(nodes[id])) {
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
    const node = nodes[id];
    if (parents.length === 1 && (node.parentId === undefined || node.parentId === null)) node.parentId = parents[0];
  }
  return { droppedWalls, invalidRefs };
}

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
    errors.push(issue('error', 'not_an_object', 'File is not a JSON object.'));
    return done(null);
  }
  if (!isObject(json.nodes)) {
    errors.push(issue('error', 'missing_nodes', 'Missing or invalid "nodes" — expected an object of id → node.'));
  }
  if (!isTextList(json.rootNodeIds)) {
    errors.push(issue('error', 'missing_root_node_ids', 'Missing or invalid "rootNodeIds" — expected an array of node IDs.'));
  }
  if (errors.length) return done(null);

  const nodes = structuredClone(json.nodes);
  const repair = repairNodes(nodes);
  let installedPlugins = [];
  if (json.installedPlugins !== undefined) {
    if (isTextList(json.installedPlugins)) installedPlugins = [...new Set(json.installedPlugins)];
    else warnings.push(issue('warning', 'invalid_installed_plugins', 'Ignored invalid "installedPlugins" — expected an array of plugin IDs.'));
  }
  if (repair.droppedWalls || repair.invalidRefs) {
    warnings.push(issue('warning', 'auto_repaired',
      `Repaired on import: removed ${plural(repair.invalidRefs, 'invalid child reference')} and ${plural(repair.droppedWalls, 'zero-length wall')}.`));
  }
  if (json.rootNodeIds.length === 0) {
    errors.push(issue('error', 'empty_root_node_ids', '"rootNodeIds" is empty — no entry point into the scene.'));
  }

  const known = (type) => BUILT_IN_TYPES.includes(type) || Object.hasOwn(pluginSchemas, type);
  let mismatched = 0;
  const parsedNodes = {};
  for (const [key, node] of Object.entries(nodes)) {
    if (!isObject(node)) {
      warnings.push(issue('warning', 'node_not_object', `Node "${key}" is not an object.`, key));
      continue;
    }
    stats.total += 1;
    if (node.id !== key) mismatched += 1;
    if (typeof node.type !== 'string' || node.type === '') {
      warnings.push(issue('warning', 'missing_type', `Node "${key}" has no type.`, key));
      continue;
    }
    let output = node;
    if (BUILT_IN_TYPES.includes(node.type)) {
      stats.byType[node.type] = (stats.byType[node.type] ?? 0) + 1;
      const checked = Array.isArray(node.children)
        ? { ...node, children: node.children.filter((c) => { const t = nodes[childId(c)]?.type; return t === undefined || known(t); }) }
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
      stats.pluginTypes[node.type] = (stats.pluginTypes[node.type] ?? 0) + 1;
      const result = pluginSchemas[node.type](node);
      if (result.success) output = result.output;
      else schemaIssues.push({ nodeId: key, nodeType: node.type, path: result.issues?.[0]?.path ?? '', message: result.issues?.[0]?.message ?? 'invalid' });
    } else {
      stats.unknownTypes[node.type] = (stats.unknownTypes[node.type] ?? 0) + 1;
    }
    if (typeof node.parentId === 'string' && !isObject(nodes[node.parentId])) {
      warnings.push(issue('warning', 'orphan_parent',
        `Node "${key}" has parentId "${node.parentId}" which is not in the file (will be dropped on import).`, key));
      output = { ...output, parentId: null };
    }
    parsedNodes[key] = output;
  }
  stats.floorAreaM2 = Math.round(stats.floorAreaM2 * 1e6) / 1e6;

  if (mismatched) warnings.push(issue('warning', 'key_id_mismatch', `${plural(mismatched, 'node key')} did not match the node's id.`));
  const unknown = Object.keys(stats.unknownTypes);
  if (unknown.length) warnings.push(issue('warning', 'unknown_types', `Unknown node types: ${unknown.join(', ')}.`));
  if (schemaIssues.length) {
    errors.push(issue('error', 'schema_failure',
      `${plural(schemaIssues.length, 'node')} did not match the expected schema. See details below — these would cause the editor to crash on load.`));
  }

  let validRoots = 0;
  for (const id of json.rootNodeIds) {
    if (isObject(nodes[id])) validRoots += 1;
    else warnings.push(issue('warning', 'orphan_root', `Root node "${id}" is not in the file.`, id));
  }
  if (json.rootNodeIds.length && !validRoots) errors.push(issue('error', 'no_valid_roots', 'None of the rootNodeIds point to a node in the file.'));
  if (!stats.byType.site && !stats.byType.building) warnings.push(issue('warning', 'no_building', 'No site or building node found.'));
  if (!stats.byType.level) warnings.push(issue('warning', 'no_levels', 'No level nodes found.'));

  return done({ nodes: parsedNodes, rootNodeIds: json.rootNodeIds.filter((id) => isObject(nodes[id])), installedPlugins });
}
