// The nodes of plug-in kinds, drawn by their registry `geometry` hook in their level's group.
//
// The hook's contract: `geometry(node, { nodes, THREE })` returns a THREE.Object3D (or null) in
// the node's level frame, built from fresh geometries and materials that the editor then owns.
// It runs again only when that node changes (a new node object in the store); what it built
// before is disposed on a rebuild and on unmount, so it must not hand out shared geometries.
// A hook that throws draws nothing (warned once per kind) and the view goes on. Meshes are walk
// solids only where the hook sets userData.solid; exports name the object by the node unless
// the kind's bake policy is "strip". Captures show it like any scene object.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import * as THREE from 'three';
import { enabledPluginList } from '../../tools/palette-tools.js';
import { buildPluginObject, disposePluginObject, pluginNodesOf } from './plugin-geometry.js';

const warned = new Set();
const warnOnce = (kind) => (error) => {
  if (warned.has(kind)) return;
  warned.add(kind);
  console.warn(`[plugin] geometry of "${kind}" failed; it is not drawn:`, error);
};

function PluginNode({ registry, node, nodes, onDrawn }) {
  // Only this node's own change rebuilds it; `nodes` is read as it stands then.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const object = useMemo(() => buildPluginObject(registry, node, { nodes, THREE, warn: warnOnce(node.type) }), [registry, node]);
  useEffect(() => {
    onDrawn?.();
    return () => disposePluginObject(object);
  }, [object, onDrawn]);
  return object ? <primitive object={object} /> : null;
}

export function PluginNodes({ store, levelId, nodes, onDrawn }) {
  const registry = store.registry;
  const revision = useSyncExternalStore(registry.subscribe, registry.revision);
  const installed = useStore(store, (s) => enabledPluginList(s));
  const list = useMemo(() => pluginNodesOf(registry, nodes, levelId || '', installed), [registry, revision, nodes, levelId, installed]);
  return list.map((node) => <PluginNode key={node.id} registry={registry} node={node} nodes={nodes} onDrawn={onDrawn} />);
}
