// The scene store: the one place the scene changes. Node objects are never changed in place, so a
// history step is five references and equal steps are found by a comparison that stops at shared parts.
import { createStore } from 'zustand/vanilla';
import { generateId } from './ids.js';
import { createDefaultRegistry } from './registry.js';
import { parseNode, parseSceneMaterial } from './schema.js';
import { repairNodes } from './validate.js';
import { managedHoleUpdates } from '../geometry/shaft-holes.js';

export const HISTORY_LIMIT = 50;
const DOC_KEYS = ['nodes', 'rootNodeIds', 'collections', 'materials', 'installedPlugins'];
const IMMUTABLE_FIELDS = ['id', 'type', 'object'];

export function deepEqual(a, b) {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') return Number.isNaN(a) && Number.isNaN(b);
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((x, i) => deepEqual(x, b[i]));
  const ka = Object.keys(a).filter((k) => a[k] !== undefined);
  const kb = Object.keys(b).filter((k) => b[k] !== undefined);
  return ka.length === kb.length && ka.every((k) => deepEqual(a[k], b[k]));
}

const docOf = (state) => Object.fromEntries(DOC_KEYS.map((k) => [k, state[k]]));
const childIds = (node) => (node?.children ?? []).map((c) => (typeof c === 'string' ? c : c?.id));
const withoutChild = (node, id) => ({ ...node, children: (node.children ?? []).filter((c) => (typeof c === 'string' ? c : c?.id) !== id) });
const withChild = (node, id) => (childIds(node).includes(id) ? node : { ...node, children: [...(node.children ?? []), id] });

// Floors and ceilings follow the stairs and lifts that pass through them in the same change, so
// one undo takes both back. Works on a working copy of the map; returns the plates it changed.
function syncManagedHoles(nodes) {
  const updates = managedHoleUpdates(nodes);
  for (const { id, data } of updates) nodes[id] = { ...nodes[id], ...data };
  return updates.map((u) => u.id);
}

function roofPitchDegrees(height, depth) {
  return Math.round((Math.atan2(height, Math.max(depth, 1e-6) / 2) * 180) / Math.PI * 100) / 100;
}

// Brings older stored scenes up to date before they replace the document.
export function migrateNodes(input, makeId = generateId) {
  const nodes = structuredClone(input);
  repairNodes(nodes);
  const removed = new Set();
  for (const [id, node] of Object.entries(nodes)) {
    if (node?.type === 'drawing-sheet') {
      removed.add(id);
      delete nodes[id];
    }
  }
  for (const [id, node] of Object.entries(nodes)) {
    if (node?.type === 'item' && !node.scale) node.scale = [1, 1, 1];
    if (node?.type === 'roof' && !(node.children?.length)) {
      const depth = (node.leftWidth ?? 0) + (node.rightWidth ?? 0) || 4.4;
      const segment = parseNode({
        id: makeId('rseg'), type: 'roof-segment', parentId: id, roofType: 'gable',
        width: node.length ?? 8, depth, pitch: roofPitchDegrees(node.height ?? 2.5, depth),
      }).output;
      nodes[segment.id] = segment;
      node.children = [segment.id];
    }
    if (node?.type === 'roof-segment' && !(node.pitch > 0)) {
      const roofHeight = nodes[node.parentId]?.height;
      node.pitch = roofHeight > 0 ? roofPitchDegrees(roofHeight, node.depth ?? 6) : 40;
    }
    if (node?.type === 'door' || node?.type === 'window' || node?.type === 'stair') {
      const parsed = parseNode(node);
      if (parsed.success) nodes[id] = parsed.output;
      else if (node.type === 'stair') {
        removed.add(id);
        delete nodes[id];
      }
    }
  }
  if (removed.size) {
    for (const node of Object.values(nodes)) {
      if (Array.isArray(node?.children) && childIds(node).some((c) => removed.has(c))) {
        node.children = node.children.filter((c) => !removed.has(typeof c === 'string' ? c : c?.id));
      }
    }
  }
  return { nodes, removed };
}

export function defaultScene(makeId = generateId) {
  const site = parseNode({ id: makeId('site'), type: 'site' }).output;
  const building = parseNode({ id: makeId('building'), type: 'building', parentId: site.id }).output;
  const level = parseNode({ id: makeId('level'), type: 'level', parentId: building.id, level: 0, height: 2.5 }).output;
  site.children = [building.id];
  building.children = [level.id];
  return { nodes: { [site.id]: site, [building.id]: building, [level.id]: level }, rootNodeIds: [site.id] };
}

export function createSceneStore({ registry = createDefaultRegistry(), makeId = generateId, logger = console } = {}) {
  const store = createStore(() => ({
    nodes: {}, rootNodeIds: [], collections: {}, materials: {}, installedPlugins: [],
    hasExplicitPluginInstallState: false, dirtyNodes: new Set(), readOnly: false,
  }));
  const history = { past: [], future: [], pause: 0 };
  const listeners = new Set();
  const interactions = new Map();
  let step = null;
  let leases = 0;
  let flagBeforeLeases = false;

  const state = () => store.getState();
  const writable = () => !state().readOnly;

  function notify(origin, before, current) {
    for (const listener of [...listeners]) {
      try {
        listener({ origin, before, current });
      } catch (error) {
        logger.error?.('scene commit listener failed', error);
      }
    }
  }

  function record(before) {
    if (history.pause > 0) return;
    history.past.push(before);
    if (history.past.length > HISTORY_LIMIT) history.past.shift();
    history.future = [];
  }

  // Replaces document fields, marks dirty ids, records history and tells the listeners.
  function commit(patch, dirty = [], origin = 'local') {
    const before = docOf(state());
    const next = { ...state(), ...patch };
    const current = docOf(next);
    if (DOC_KEYS.every((k) => before[k] === current[k]) && dirty.length === 0) return false;
    const dirtyNodes = new Set(state().dirtyNodes);
    for (const id of dirty) if (canMarkDirty(next.nodes, id)) dirtyNodes.add(id);
    store.setState({ ...patch, dirtyNodes });
    if (deepEqual(before, current)) return false;
    if (step) {
      step.last = current;
      step.origin ??= origin;
      return true;
    }
    if (origin === 'local') record(before);
    // Subscribers (room detection) may have added their own changes to this edit.
    notify(origin, before, docOf(state()));
    return true;
  }

  function canMarkDirty(nodes, id) {
    const node = nodes[id];
    if (!node) return false;
    if (!registry.tracksDirty(node.type)) return false;
    return registry.isNodeKindEnabled(node.type, state().hasExplicitPluginInstallState ? state().installedPlugins : undefined);
  }

  function siblingsOf(nodes, parentId) {
    return parentId && nodes[parentId] ? childIds(nodes[parentId]) : [];
  }

  // Node changes on a working copy of the map; returns the dirty ids.
  function applyCreates(nodes, roots, entries) {
    const dirty = [];
    for (const { node, parentId } of entries) {
      if (!node?.id) continue;
      const parent = parentId ?? node.parentId ?? null;
      nodes[node.id] = { ...node, parentId: parent && nodes[parent] ? parent : null };
      if (parent && nodes[parent]) {
        nodes[parent] = withChild(nodes[parent], node.id);
        dirty.push(parent, ...siblingsOf(nodes, parent));
      } else if (!roots.includes(node.id)) roots.push(node.id);
      dirty.push(node.id);
    }
    return dirty;
  }

  function applyUpdates(nodes, entries) {
    const dirty = [];
    for (const { id, data } of entries) {
      const old = nodes[id];
      if (!old) continue;
      const next = { ...old, ...data, id: old.id, type: old.type };
      nodes[id] = next;
      dirty.push(id);
      if ('parentId' in (data ?? {}) && data.parentId !== old.parentId) {
        if (old.parentId && nodes[old.parentId]) {
          nodes[old.parentId] = withoutChild(nodes[old.parentId], id);
          dirty.push(old.parentId, ...siblingsOf(nodes, old.parentId));
        }
        if (next.parentId && nodes[next.parentId]) {
          nodes[next.parentId] = withChild(nodes[next.parentId], id);
          dirty.push(next.parentId, ...siblingsOf(nodes, next.parentId));
        }
      }
      if (old.type === 'roof-segment' && old.parentId && nodes[old.parentId]) dirty.push(...siblingsOf(nodes, old.parentId));
    }
    return dirty;
  }

  function applyDeletes(nodes, roots, collections, ids) {
    const dirty = [];
    const gone = new Set();
    const queue = [...ids].filter((id) => nodes[id]);
    while (queue.length) {
      const id = queue.shift();
      if (gone.has(id) || !nodes[id]) continue;
      gone.add(id);
      queue.push(...childIds(nodes[id]));
    }
    for (const id of gone) {
      const parent = nodes[id].parentId;
      if (parent && nodes[parent] && !gone.has(parent)) {
        nodes[parent] = withoutChild(nodes[parent], id);
        dirty.push(parent, ...siblingsOf(nodes, parent));
      }
    }
    for (const id of gone) delete nodes[id];
    const keptRoots = roots.filter((id) => !gone.has(id));
    let nextCollections = collections;
    for (const [cid, c] of Object.entries(collections)) {
      if (c.nodeIds.some((id) => gone.has(id))) {
        if (nextCollections === collections) nextCollections = { ...collections };
        nextCollections[cid] = { ...c, nodeIds: c.nodeIds.filter((id) => !gone.has(id)) };
      }
    }
    return { dirty: dirty.filter((id) => !gone.has(id)), roots: keptRoots, collections: nextCollections, removed: gone.size };
  }

  function change({ create = [], update = [], remove = [] }) {
    if (!writable()) return false;
    const nodes = { ...state().nodes };
    const roots = [...state().rootNodeIds];
    const dirty = [...applyUpdates(nodes, update), ...applyCreates(nodes, roots, create)];
    const deleted = applyDeletes(nodes, roots, state().collections, remove);
    const holes = syncManagedHoles(nodes);
    return commit({ nodes, rootNodeIds: deleted.roots, collections: deleted.collections }, [...dirty, ...deleted.dirty, ...holes]);
  }

  const guard = (fn) => (...args) => (writable() ? fn(...args) : undefined);

  function setDocument(doc, { markAll = true } = {}) {
    const { nodes } = migrateNodes(doc.nodes ?? {}, makeId);
    syncManagedHoles(nodes);
    const patch = {
      nodes,
      rootNodeIds: (doc.rootNodeIds ?? []).filter((id) => nodes[id]),
      collections: doc.collections ?? {},
      materials: doc.materials ?? {},
      installedPlugins: doc.installedPlugins ?? [],
      hasExplicitPluginInstallState: Boolean(doc.hasExplicitPluginInstallState),
    };
    return commit(patch, markAll ? Object.keys(nodes) : []);
  }

  const actions = {
    loadScene: guard(() => {
      if (state().rootNodeIds.length) return commit({}, Object.keys(state().nodes));
      const scene = defaultScene(makeId);
      return commit(scene, Object.keys(scene.nodes));
    }),
    setScene: guard((nodes, rootNodeIds, options = {}) => setDocument({ nodes, rootNodeIds, ...options })),
    unloadScene: guard(() => {
      commit({ nodes: {}, rootNodeIds: [], collections: {}, materials: {}, installedPlugins: [], hasExplicitPluginInstallState: false });
      store.setState({ dirtyNodes: new Set() });
    }),
    clearScene: guard(() => {
      const { installedPlugins, hasExplicitPluginInstallState } = state();
      const scene = defaultScene(makeId);
      return commit({ ...scene, collections: {}, materials: {}, installedPlugins, hasExplicitPluginInstallState }, Object.keys(scene.nodes));
    }),
    createNode: guard((node, parentId) => change({ create: [{ node, parentId }] })),
    createNodes: guard((entries) => change({ create: entries })),
    updateNode: guard((id, data) => change({ update: [{ id, data }] })),
    updateNodes: guard((entries) => change({ update: entries })),
    deleteNode: guard((id) => change({ remove: [id] })),
    deleteNodes: guard((ids) => change({ remove: ids })),
    applyNodeChanges: guard(({ create = [], update = [], delete: remove = [] }) => change({ create, update, remove })),

    createCollection: guard((name, nodeIds = []) => {
      const id = makeId('collection');
      const members = nodeIds.filter((n) => state().nodes[n]);
      const nodes = { ...state().nodes };
      for (const n of members) nodes[n] = { ...nodes[n], collectionIds: [...new Set([...(nodes[n].collectionIds ?? []), id])] };
      commit({ nodes, collections: { ...state().collections, [id]: { id, name, nodeIds: members } } }, members);
      return id;
    }),
    deleteCollection: guard((id) => {
      const c = state().collections[id];
      if (!c) return;
      const nodes = { ...state().nodes };
      for (const n of c.nodeIds) if (nodes[n]) nodes[n] = { ...nodes[n], collectionIds: (nodes[n].collectionIds ?? []).filter((x) => x !== id) };
      const { [id]: _gone, ...rest } = state().collections;
      commit({ nodes, collections: rest });
    }),
    updateCollection: guard((id, data) => {
      const c = state().collections[id];
      if (c) commit({ collections: { ...state().collections, [id]: { ...c, ...data, id } } });
    }),
    addToCollection: guard((id, nodeId) => {
      const c = state().collections[id];
      const node = state().nodes[nodeId];
      if (!c || !node || c.nodeIds.includes(nodeId)) return;
      commit({
        collections: { ...state().collections, [id]: { ...c, nodeIds: [...c.nodeIds, nodeId] } },
        nodes: { ...state().nodes, [nodeId]: { ...node, collectionIds: [...(node.collectionIds ?? []), id] } },
      });
    }),
    removeFromCollection: guard((id, nodeId) => {
      const c = state().collections[id];
      if (!c || !c.nodeIds.includes(nodeId)) return;
      const node = state().nodes[nodeId];
      commit({
        collections: { ...state().collections, [id]: { ...c, nodeIds: c.nodeIds.filter((x) => x !== nodeId) } },
        ...(node ? { nodes: { ...state().nodes, [nodeId]: { ...node, collectionIds: (node.collectionIds ?? []).filter((x) => x !== id) } } } : {}),
      });
    }),

    addSceneMaterial: guard((material) => {
      const id = material.id ?? makeId('mat');
      commit({ materials: { ...state().materials, [id]: { ...material, id } } });
      return id;
    }),
    updateSceneMaterial: guard((id, data) => {
      const m = state().materials[id];
      if (m) commit({ materials: { ...state().materials, [id]: { ...m, ...data, id } } });
    }),
    removeSceneMaterial: guard((id) => {
      if (!state().materials[id]) return;
      const { [id]: _gone, ...rest } = state().materials;
      commit({ materials: rest });
    }),

    markDirty: (id) => {
      if (!canMarkDirty(state().nodes, id)) return;
      store.setState({ dirtyNodes: new Set(state().dirtyNodes).add(id) });
    },
    clearDirty: (id) => {
      if (!state().dirtyNodes.has(id)) return;
      const next = new Set(state().dirtyNodes);
      next.delete(id);
      store.setState({ dirtyNodes: next });
    },
  };
  store.setState(actions);

  // --- history -------------------------------------------------------------------------------
  function restore(doc) {
    const dirty = new Set([...Object.keys(state().nodes), ...Object.keys(doc.nodes)]);
    const before = docOf(state());
    store.setState({ ...doc, dirtyNodes: new Set([...state().dirtyNodes, ...[...dirty].filter((id) => doc.nodes[id])]) });
    notify('local', before, docOf(state()));
  }

  const sceneHistory = {
    undo() {
      if (!writable() || step || !history.past.length) return false;
      history.future.push(docOf(state()));
      restore(history.past.pop());
      return true;
    },
    redo() {
      if (!writable() || step || !history.future.length) return false;
      history.past.push(docOf(state()));
      restore(history.future.pop());
      return true;
    },
    canUndo: () => history.past.length > 0,
    canRedo: () => history.future.length > 0,
    steps: () => history.past.length,
    pause: () => { history.pause += 1; },
    resume: () => { history.pause = Math.max(0, history.pause - 1); },
    depth: () => history.pause,
    clear: () => { history.past = []; history.future = []; history.pause = 0; },
  };

  // Everything the action changes becomes one step; changes that cancel out leave none.
  function runAsSingleStep(action) {
    if (step) return action();
    step = { before: docOf(state()), last: null, origin: null };
    const opened = step;
    try {
      return action();
    } finally {
      step = null;
      if (opened.last && !deepEqual(opened.before, opened.last)) {
        if ((opened.origin ?? 'local') === 'local') record(opened.before);
        notify(opened.origin ?? 'local', opened.before, docOf(state()));
      }
    }
  }

  // --- host patches and snapshots ---------------------------------------------------------------
  function beginInteraction(nodeIds = []) {
    const token = Symbol('interaction');
    interactions.set(token, new Set(nodeIds));
    return () => interactions.delete(token);
  }
  const heldByInteraction = (id) => [...interactions.values()].some((held) => held.has(id));

  function parseAny(node) {
    return registry.get(node.type) ? registry.parse(node) : parseNode(node);
  }

  function applyScenePatch({ nodeUpdates = [], materialChanges = [] } = {}) {
    if (!writable()) return false;
    const { nodes, materials } = state();
    const seen = new Set();
    const nextNodes = { ...nodes };
    for (const { id, data = {}, removeFields = [] } of nodeUpdates) {
      const node = nodes[id];
      if (!node || seen.has(id) || heldByInteraction(id)) return false;
      seen.add(id);
      if (IMMUTABLE_FIELDS.some((f) => (f in data && data[f] !== node[f]) || removeFields.includes(f))) return false;
      if (removeFields.some((f) => f in data)) return false;
      const next = { ...node, ...data };
      for (const f of removeFields) delete next[f];
      const parsed = parseAny(next);
      if (!parsed.success) return false;
      nextNodes[id] = next;
    }
    const nextMaterials = { ...materials };
    const changedRefs = new Set();
    for (const { id, material } of materialChanges) {
      if (material === null) delete nextMaterials[id];
      else if (material?.id !== id || !parseSceneMaterial(material)) return false;
      else nextMaterials[id] = material;
      changedRefs.add(`scene:${id}`);
    }
    const dirty = [...seen, ...syncManagedHoles(nextNodes)];
    for (const node of Object.values(nextNodes)) {
      if (node.slots && Object.values(node.slots).some((ref) => changedRefs.has(ref))) dirty.push(node.id);
    }
    sceneHistory.pause();
    try {
      return commit({ nodes: nextNodes, materials: nextMaterials }, dirty, 'host') || dirty.length > 0;
    } finally {
      sceneHistory.resume();
    }
  }

  function applySceneSnapshot(document, { origin = 'snapshot' } = {}) {
    if (interactions.size) throw new Error('Cannot replace the scene snapshot during an active interaction');
    if (!writable()) return false;
    const { nodes } = migrateNodes(document.nodes ?? {}, makeId);
    syncManagedHoles(nodes);
    const changed = commit({
      nodes, rootNodeIds: document.rootNodeIds ?? [], collections: document.collections ?? {},
      materials: document.materials ?? {}, installedPlugins: document.installedPlugins ?? [],
    }, Object.keys(nodes), origin);
    sceneHistory.clear();
    return changed;
  }

  function acquireSceneReadOnlyLease() {
    if (leases === 0) flagBeforeLeases = state().readOnly;
    leases += 1;
    store.setState({ readOnly: true });
    let released = false;
    return () => {
      if (released) return;
      released = true;
      leases -= 1;
      if (leases === 0) store.setState({ readOnly: flagBeforeLeases });
    };
  }

  return Object.assign(store, {
    registry,
    history: sceneHistory,
    runAsSingleSceneHistoryStep: runAsSingleStep,
    onCommit: (listener) => { listeners.add(listener); return () => listeners.delete(listener); },
    beginInteraction,
    applyScenePatch,
    applySceneSnapshot,
    acquireSceneReadOnlyLease,
    document: () => docOf(state()),
  });
}

// Free functions under the names the editor's tools use.
export const runAsSingleSceneHistoryStep = (store, action) => store.runAsSingleSceneHistoryStep(action);
export const pauseSceneHistory = (store) => store.history.pause();
export const resumeSceneHistory = (store) => store.history.resume();
export const getSceneHistoryPauseDepth = (store) => store.history.depth();
export const clearSceneHistory = (store) => store.history.clear();
