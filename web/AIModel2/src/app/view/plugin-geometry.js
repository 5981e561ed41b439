// What the view draws for node kinds that plug-ins bring: which nodes, and the object their
// registry `geometry` hook builds, made safe to mount, walk on, export and throw away.
import { CORE_PLUGIN_ID } from '../../scene/registry.js';
import { itemLevelId } from '../scene/scene-meshes.js';

/**
 * The plug-in nodes a level's group draws ('' for the group of nodes outside any level): nodes of
 * an enabled plug-in kind whose definition has a `geometry` hook.
 */
export function pluginNodesOf(registry, nodes, levelId, installedPlugins) {
  const out = [];
  for (const node of Object.values(nodes)) {
    if (!node?.type) continue;
    const plugin = registry.getNodePluginId(node.type);
    if (!plugin || plugin === CORE_PLUGIN_ID) continue;
    if (typeof registry.get(node.type)?.geometry !== 'function') continue;
    if (!registry.isNodeKindEnabled(node.type, installedPlugins)) continue;
    if (node.visible === false) continue;
    if (itemLevelId(node, nodes) === levelId) out.push(node);
  }
  return out;
}

/**
 * Calls the kind's hook and wraps what it returns in a group the editor owns: the group carries
 * the node's id (picks and exports name it by the node), is left out of exports when the kind's
 * bake policy is "strip", and its meshes are walk solids only where the hook set userData.solid
 * on them or on the object it returned. A hook that throws or returns no object gives null;
 * `warn` hears of a throw.
 */
export function buildPluginObject(registry, node, { nodes, THREE, warn = () => {} }) {
  let made;
  try {
    made = registry.get(node.type).geometry(node, { nodes, THREE });
  } catch (error) {
    warn(error);
    return null;
  }
  if (!made || !made.isObject3D) return null;
  const root = new THREE.Group();
  root.name = `plugin-node:${node.id}`;
  root.userData = { nodeId: node.id, nodeType: node.type, pluginNode: true };
  if (registry.bakePolicyOf(node.type) === 'strip') root.userData.mostrelExport = 'strip';
  const allSolid = made.userData?.solid === true;
  made.traverse((o) => {
    if (!o.isMesh) return;
    o.userData = { ...o.userData, solid: allSolid || o.userData?.solid === true };
    if (!o.name) o.name = node.id;
  });
  root.add(made);
  return root;
}

/** Frees the geometries, materials and their textures under an object the hook built. */
export function disposePluginObject(root) {
  if (!root) return;
  const done = new Set();
  const free = (thing) => {
    if (!thing || done.has(thing)) return;
    done.add(thing);
    thing.dispose?.();
  };
  root.traverse((o) => {
    free(o.geometry);
    for (const m of Array.isArray(o.material) ? o.material : [o.material]) {
      if (!m) continue;
      for (const value of Object.values(m)) if (value?.isTexture) free(value);
      free(m);
    }
  });
  root.removeFromParent();
}
