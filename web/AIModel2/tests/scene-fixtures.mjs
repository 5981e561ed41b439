// Small scenes built by the tests themselves.
import * as THREE from 'three';
import { createSceneStore } from '../src/scene/store.js';
import { RENDER_GROUP } from '../src/app/capture/export-scene.js';

let counter = 0;
export const fixedId = (prefix) => `${prefix}_${String((counter += 1)).padStart(16, '0')}`;

export function baseScene() {
  const site = { object: 'node', id: 'site_0000000000000001', type: 'site', parentId: null, children: ['building_000000000000001'] };
  const building = { object: 'node', id: 'building_000000000000001', type: 'building', parentId: site.id, children: ['level_0000000000000001'] };
  const level = { object: 'node', id: 'level_0000000000000001', type: 'level', parentId: building.id, children: [], level: 0, height: 2.5 };
  return { nodes: { [site.id]: site, [building.id]: building, [level.id]: level }, rootNodeIds: [site.id], levelId: level.id };
}

export function addWall(scene, id, start, end, extra = {}) {
  const wall = { object: 'node', id, type: 'wall', parentId: scene.levelId, children: [], start, end, ...extra };
  scene.nodes[id] = wall;
  scene.nodes[scene.levelId].children.push(id);
  return wall;
}

// An 8 m x 6 m room of four walls, as the editor stores its scene.
export function walledScene() {
  const scene = baseScene();
  const corners = [[-4, -3], [4, -3], [4, 3], [-4, 3]];
  corners.forEach((c, i) => addWall(scene, `wall_${String(i + 1).padStart(16, '0')}`, c, corners[(i + 1) % 4], { thickness: 0.3, height: 3 }));
  const { levelId, ...stored } = scene;
  return stored;
}

export function rectangleWalls(x0, z0, x1, z1, prefix = 'wall_r', extra = {}) {
  const corners = [[x0, z0], [x1, z0], [x1, z1], [x0, z1]];
  return corners.map((c, i) => ({
    object: 'node', type: 'wall', id: `${prefix}${String(i).padStart(15 - prefix.length + 5, '0')}`,
    children: [], start: c, end: corners[(i + 1) % 4], ...extra,
  }));
}

// A local-storage stand-in for the stores under test.
export function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), removeItem: (k) => map.delete(k),
    dump: () => Object.fromEntries(map),
  };
}

// Timers on a clock the test moves; `advance` runs what falls due, in order, awaiting each.
export function manualTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    setTimeout: (fn, ms) => { pending.set(next, { at: now + ms, fn }); return next++; },
    clearTimeout: (id) => pending.delete(id),
    async advance(ms) {
      now += ms;
      for (const [id, t] of [...pending].sort((a, b) => a[1].at - b[1].at)) {
        if (t.at <= now) {
          pending.delete(id);
          await t.fn();
        }
      }
    },
    pendingCount: () => pending.size,
  };
}

/** The box around one or more solids' positions. */
export function solidBounds(...solids) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const { positions } of solids.flat()) {
    for (let i = 0; i < positions.length; i += 3) {
      for (let k = 0; k < 3; k += 1) {
        min[k] = Math.min(min[k], positions[i + k]);
        max[k] = Math.max(max[k], positions[i + k]);
      }
    }
  }
  return { min, max };
}

/** A store holding the default scene, with its one level and a lookup of nodes by type. */
export function emptyLevel() {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  const ofType = (type) => Object.values(store.getState().nodes).filter((n) => n.type === type);
  return { store, levelId, ofType, walls: () => ofType('wall') };
}

/** The GLB exporter reads its binary chunks through FileReader, which Node lacks. */
export function installFileReader() {
  globalThis.FileReader ??= class {
    readAsArrayBuffer(blob) {
      blob.arrayBuffer().then((buffer) => { this.result = buffer; this.onloadend?.(); });
    }
    readAsDataURL(blob) {
      blob.arrayBuffer().then((buffer) => {
        this.result = `data:${blob.type || 'application/octet-stream'};base64,${Buffer.from(buffer).toString('base64')}`;
        this.onloadend?.();
      });
    }
  };
}

// The view's render group with one storey's group in it, as exports find them: {root, level}.
export function renderLevel(levelId) {
  const root = new THREE.Group();
  root.name = RENDER_GROUP;
  const level = new THREE.Group();
  level.name = `level:${levelId}`;
  level.userData = { levelId };
  root.add(level);
  return { root, level };
}
