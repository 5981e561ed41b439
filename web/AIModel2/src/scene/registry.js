// One definition per node kind, built in or from a plugin, with what the editor asks about it.
import * as v from 'valibot';
import { NODE_SCHEMAS } from './schema.js';

export const CORE_PLUGIN_ID = 'mostrel:core';
export const HOST_API_VERSION = 1;

// Helper kinds that exports leave out.
const STRIP_KINDS = new Set(['guide', 'scan', 'measurement', 'construction-dimension', 'structural-grid', 'spawn']);
const PLACED_KINDS = new Set(['item', 'stair', 'shelf', 'column', 'cabinet', 'spawn', 'elevator', 'roof']);
const FACING_KINDS = { door: true, window: true, item: true, wall: { reversed: true } };

export function createNodeRegistry() {
  const definitions = new Map();
  const pluginOf = new Map();
  // Views that list kinds (the build palette) follow plugins loaded while the page runs.
  const listeners = new Set();
  let revision = 0;

  function registerNode(definition, pluginId = CORE_PLUGIN_ID) {
    const kind = definition?.kind;
    if (typeof kind !== 'string' || kind === '') throw new Error('[registry] NodeDefinition.kind must be a non-empty string');
    if (!Number.isInteger(definition.schemaVersion) || definition.schemaVersion < 1) {
      throw new Error(`[registry] NodeDefinition.schemaVersion must be a positive integer (kind: "${kind}")`);
    }
    if (definitions.has(kind)) throw new Error(`[registry] duplicate node kind: "${kind}" already registered`);
    definitions.set(kind, { bake: 'static', capabilities: {}, floorplanScope: 'level', affordanceTools: [], ...definition });
    pluginOf.set(kind, pluginId);
    revision += 1;
    for (const listener of [...listeners]) listener();
  }

  function loadPlugin(plugin) {
    if (plugin?.apiVersion !== HOST_API_VERSION) {
      throw new Error(`[registry] plugin "${plugin?.id}" requires apiVersion ${plugin?.apiVersion}; host supports ${HOST_API_VERSION}`);
    }
    for (const definition of plugin.nodes ?? []) registerNode(definition, plugin.id);
  }

  const get = (kind) => definitions.get(kind);
  const kinds = () => [...definitions.keys()];

  return {
    registerNode,
    loadPlugin,
    get,
    kinds,
    revision: () => revision,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    discoverPlugins: () => [],
    bakePolicyOf: (kind) => (get(kind)?.bake === 'strip' ? 'strip' : 'static'),
    getNodePluginId: (kind) => pluginOf.get(kind) ?? null,
    isNodeKindEnabled(kind, installedPlugins) {
      const plugin = pluginOf.get(kind);
      if (!plugin || plugin === CORE_PLUGIN_ID || !Array.isArray(installedPlugins)) return true;
      return installedPlugins.includes(plugin);
    },
    tracksDirty: (kind) => get(kind)?.dirtyTracking !== false,
    getSelectableKinds: () => kinds().filter((k) => get(k).capabilities.selectable),
    isRegistrySelectable: (kind) => Boolean(get(kind)?.capabilities.selectable),
    isRegistryMovable(kind) {
      const d = get(kind);
      return Boolean(d && (d.capabilities.movable || d.floorplanMoveTarget || d.affordanceTools.includes('move')));
    },
    hasRegistry3DMoveTool: (kind) => Boolean(get(kind)?.affordanceTools.includes('move')),
    kindsWithFloorplanScope: (scope) => kinds().filter((k) => get(k).floorplanScope === scope),
    // How the kind takes paint (materialTarget, roomScope, resolveRole, buildPatch, …), if at all.
    paintCapability: (kind) => get(kind)?.paint ?? null,
    resolveFacingIndicator(kind) {
      const f = get(kind)?.facingIndicator;
      if (!f) return null;
      return { reversed: f === true ? false : Boolean(f.reversed) };
    },
    // Parses a node of a registered kind; built-in kinds use the scene schemas.
    parse(node) {
      const schema = get(node?.type)?.schema;
      if (!schema) return { success: false, issues: [{ path: 'type', message: `Unknown node type "${node?.type}"` }] };
      const result = v.safeParse(schema, node);
      return result.success
        ? { success: true, output: result.output }
        : { success: false, issues: result.issues.map((i) => ({ path: v.getDotPath(i) ?? '', message: i.message })) };
    },
    pluginSchemas() {
      return Object.fromEntries(kinds().filter((k) => pluginOf.get(k) !== CORE_PLUGIN_ID).map((k) => [k, (n) => this.parse(n)]));
    },
  };
}

/** The built-in kinds; `paint` gives paint capabilities by kind (the editor's view supplies them). */
export function createDefaultRegistry({ paint = {} } = {}) {
  const registry = createNodeRegistry();
  for (const [kind, schema] of Object.entries(NODE_SCHEMAS)) {
    const placed = PLACED_KINDS.has(kind);
    registry.registerNode({
      kind,
      schemaVersion: 1,
      schema,
      bake: STRIP_KINDS.has(kind) ? 'strip' : 'static',
      capabilities: { selectable: kind !== 'site', movable: placed, floorPlaced: placed },
      floorplanScope: kind === 'site' || kind === 'building' ? 'site' : 'level',
      affordanceTools: placed ? ['move'] : [],
      ...(FACING_KINDS[kind] ? { facingIndicator: FACING_KINDS[kind] } : {}),
      ...(paint[kind] ? { paint: paint[kind] } : {}),
    });
  }
  return registry;
}
