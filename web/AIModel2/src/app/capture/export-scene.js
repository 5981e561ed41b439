// The scene as an export: a clone of the render group without helpers and empty meshes, with
// standard materials and the node metadata in each object's extras, written as GLB, STL or OBJ.
// What the view merges for speed is built again per node, so the file names every node.
import * as THREE from 'three';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';
import { STLExporter } from 'three/examples/jsm/exporters/STLExporter.js';
import { OBJExporter } from 'three/examples/jsm/exporters/OBJExporter.js';
import { levelElevations } from '../../geometry/level-layout.js';
import { buildNodeObjects, isViewOnlyMerge, paintItemObjects } from './export-objects.js';
import {
  addNormalMapTangents, exportPictureList, loadExportPictures, MATERIAL_MAP_SLOTS, pictureKey, placeholderPicture, prepareExportTextures, textureReferencePlugin,
} from './export-textures.js';

export const RENDER_GROUP = 'scene-renderer';
export const SPLIT_SCENE_NAME = '拆分场景';
export const SPLIT_COPY_LIMIT = 268435456;
export const SPLIT_TOO_LARGE = '拆分导出需要复制的模型数据超过256MB，请减少场景模型或改用整体导出';

const TYPE_LABELS = {
  wall: 'Wall', door: 'Door', window: 'Window', cabinet: 'Cabinet', 'cabinet-module': 'Cabinet', slab: 'Slab',
  ceiling: 'Ceiling', roof: 'Roof', 'roof-segment': 'Roof', fence: 'Fence', column: 'Column', stair: 'Stairs',
  'duct-segment': 'Duct', 'duct-fitting': 'Duct Fitting', 'duct-terminal': 'Register', 'hvac-equipment': 'HVAC Unit',
  lineset: 'Lineset', 'liquid-line': 'Liquid Line', 'pipe-segment': 'DWV Pipe', 'pipe-fitting': 'Pipe Fitting', 'pipe-trap': 'Pipe Trap',
};

export function nodeLabel(node) {
  if (node?.name) return node.name;
  if (node?.type === 'item') return node.asset?.name || 'Item';
  return TYPE_LABELS[node?.type] ?? node?.type ?? '';
}

export function nodeMetadata(node, clips = []) {
  const meta = { mostrelId: node.id, kind: node.type, label: nodeLabel(node) };
  if (node.camera) meta.camera = node.camera;
  if ((node.type === 'door' || node.type === 'window') && clips.length) Object.assign(meta, { openable: true, clips });
  else if (clips.length) meta.clips = clips;
  if (node.type === 'zone') Object.assign(meta, { polygon: node.polygon, color: node.color });
  if (node.type === 'spawn') meta.rotation = node.rotation;
  return meta;
}

const isRenderable = (o) => o.isMesh || o.isLine || o.isPoints;
const hasPositions = (o) => (o.geometry?.getAttribute?.('position')?.count ?? 0) > 0;
const materialsOf = (o) => (Array.isArray(o.material) ? o.material : [o.material]).filter(Boolean);
const invisible = () => new THREE.MeshBasicMaterial({ visible: false });

// Node-based and other materials as standard ones, with their values and the ten maps.
function toStandard(material) {
  if (material.isMeshStandardMaterial || !material.isMaterial) return material.clone();
  const opacity = material.opacity ?? 1;
  const out = new THREE.MeshStandardMaterial({
    name: material.name, color: material.color ?? 0xffffff, roughness: material.roughness ?? 1, metalness: material.metalness ?? 0,
    opacity, transparent: opacity < 1, side: material.side ?? THREE.FrontSide, alphaTest: material.alphaTest ?? 0,
    depthTest: material.depthTest ?? true, depthWrite: material.depthWrite ?? true, vertexColors: material.vertexColors ?? false,
    toneMapped: material.toneMapped ?? true,
  });
  if (material.emissive) out.emissive.copy(material.emissive);
  if (Number.isFinite(material.emissiveIntensity)) out.emissiveIntensity = material.emissiveIntensity;
  if (material.normalScale) out.normalScale.copy(material.normalScale);
  for (const key of ['aoMapIntensity', 'displacementScale', 'bumpScale', 'lightMapIntensity']) {
    if (Number.isFinite(material[key])) out[key] = material[key];
  }
  for (const slot of MATERIAL_MAP_SLOTS) out[slot] = material[slot] ?? null;
  return out;
}

// Objects the view places by a matrix of their own (items): a model file with clips writes
// position, rotation and scale, so each takes them from its matrix.
function placeByParts(root) {
  root.traverse((o) => {
    if (o.matrixAutoUpdate) return;
    o.matrix.decompose(o.position, o.quaternion, o.scale);
    o.matrixAutoUpdate = true;
  });
}

// Drops what a model file should not carry; an object with children keeps its place emptied.
function strip(root) {
  const doomed = [];
  root.traverse((o) => {
    if (o === root) return;
    if (o.userData?.mostrelExport === 'strip') doomed.push(o);
    else if (isRenderable(o) && (!materialsOf(o).length || !hasPositions(o) || !materialsOf(o).some((m) => m.visible !== false))) {
      if (o.children.length) {
        o.geometry = new THREE.BufferGeometry();
        o.material = invisible();
      } else doomed.push(o);
    }
  });
  for (const o of doomed) o.removeFromParent();
}

// The view draws every wall in one merged mesh; a model file names each wall, so the merged mesh is
// cut back into one mesh per node along its triangle ranges.
function unmerge(root) {
  const merged = [];
  root.traverse((o) => { if (o.isMesh && Array.isArray(o.userData?.nodeRanges)) merged.push(o); });
  for (const o of merged) {
    const g = o.geometry.index ? o.geometry.toNonIndexed() : o.geometry;
    for (const { nodeId, nodeType, first, count } of o.userData.nodeRanges) {
      const piece = new THREE.BufferGeometry();
      for (const [name, attr] of Object.entries(g.attributes)) {
        const n = attr.itemSize * 3;
        piece.setAttribute(name, new THREE.BufferAttribute(attr.array.slice(first * n, (first + count) * n), attr.itemSize, attr.normalized));
      }
      const mesh = new THREE.Mesh(piece, o.material);
      mesh.position.copy(o.position);
      mesh.quaternion.copy(o.quaternion);
      mesh.scale.copy(o.scale);
      mesh.userData = { nodeId, nodeType };
      o.parent.add(mesh);
    }
    o.removeFromParent();
  }
}

// Puts the per-node objects in the storeys where the view had its merged meshes, each storey at
// its true height and shown, whatever the view's arrangement; answers the clips of what opens.
function rebuildNodeObjects(root, nodes, options) {
  const merged = [];
  root.traverse((o) => { if (o !== root && isViewOnlyMerge(o)) merged.push(o); });
  for (const o of merged) o.removeFromParent();
  const { levels, clips } = buildNodeObjects(nodes, options);
  const elevations = levelElevations(nodes);
  for (const [levelId, objects] of levels) {
    // Only storeys the view draws: the export takes what the scene shows.
    const group = root.children.find((c) => c.name === `level:${levelId || 'none'}`);
    if (!group) continue;
    if (levelId) {
      group.position.y = elevations.get(levelId)?.base ?? group.position.y;
      group.visible = true;
      group.userData = { ...group.userData, nodeId: levelId, nodeType: 'level' };
    }
    if (objects.length) group.add(...objects);
  }
  return clips;
}

/**
 * scene: the render group (or a scene holding it); nodes: the scene document's nodes.
 * options.objectMode "split" lifts every node's object to the top of a new scene; `materials`
 * (the scene's material table), `lookup` (library materials by id) and `theme` colour and name
 * the surfaces.
 */
export function prepareSceneForExport(group, nodes = {}, { objectMode = 'merged', materials, lookup, theme, textures = 'embed', pictures = null } = {}) {
  const source = group.name === RENDER_GROUP ? group : group.getObjectByName(RENDER_GROUP);
  if (!source) throw new Error('没有可导出的场景');
  source.updateMatrixWorld(true);
  const clone = source.clone(true);
  placeByParts(clone);
  // Surfaces show their pictures: the loaded ones, or in reference mode a placeholder for each.
  const pictureOf = textures === 'reference' ? () => placeholderPicture()
    : pictures ? (url, flipY) => pictures.get(pictureKey(url, flipY)) ?? null : null;
  const animations = rebuildNodeObjects(clone, nodes, { materials, lookup, pictureOf, ...(theme ? { theme } : {}) });
  paintItemObjects(clone, nodes, { materials, lookup, pictureOf });
  unmerge(clone);
  strip(clone);
  clone.traverse((o) => {
    if (isRenderable(o)) {
      o.material = Array.isArray(o.material) ? o.material.map(toStandard) : toStandard(o.material);
      for (const m of materialsOf(o)) if (m.side === THREE.BackSide) m.side = THREE.FrontSide;
    }
    const node = o.userData?.nodeId ? nodes[o.userData.nodeId] ?? { id: o.userData.nodeId, type: o.userData.nodeType } : null;
    o.userData = node ? nodeMetadata(node, o.userData.exportClips ?? []) : {};
    if (node) o.name = node.id;
  });
  prepareExportTextures(clone, { textures });
  addNormalMapTangents(clone);
  if (objectMode !== 'split') {
    const scene = new THREE.Scene();
    scene.add(clone);
    // The OBJ and STL writers read world matrices as they stand.
    scene.updateMatrixWorld(true);
    return { scene, animations };
  }
  return { scene: splitScene(clone), animations };
}

// OBJ keeps only names: every mesh is named by the node it belongs to ("{id}" for the node's own
// mesh, "{id} {part}" for its parts).
function nameMeshesByNode(scene) {
  scene.traverse((o) => {
    if (!o.isMesh) return;
    let owner = o;
    while (owner && !owner.userData?.mostrelId) owner = owner.parent;
    if (!owner) return;
    const id = owner.userData.mostrelId;
    if (owner === o) o.name = id;
    else if (o.name !== id && !o.name.startsWith(`${id} `)) o.name = `${id} ${o.name || 'part'}`;
  });
}

function splitScene(root) {
  root.updateMatrixWorld(true);
  const scene = new THREE.Scene();
  scene.name = SPLIT_SCENE_NAME;
  const lifted = [];
  root.traverse((o) => {
    if (o !== root && o.userData?.mostrelId) lifted.push(o);
  });
  const depth = (o) => { let d = 0; for (let p = o.parent; p; p = p.parent) d += 1; return d; };
  lifted.sort((a, b) => depth(b) - depth(a));
  for (const o of lifted) scene.attach(o);
  let copies = 0;
  const seen = new Set();
  scene.traverse((o) => {
    if (!o.isMesh) return;
    if (seen.has(o.geometry)) copies += (o.geometry.index?.array.byteLength ?? 0)
      + Object.values(o.geometry.attributes).reduce((n, a) => n + a.array.byteLength, 0);
    seen.add(o.geometry);
  });
  if (copies > SPLIT_COPY_LIMIT) throw new Error(SPLIT_TOO_LARGE);
  scene.updateMatrixWorld(true);
  let n = 0;
  scene.traverse((o) => {
    if (!o.isMesh) return;
    o.geometry = o.geometry.clone();
    o.material = Array.isArray(o.material) ? o.material.map((m) => m.clone()) : o.material.clone();
    if (!o.name) {
      n += 1;
      o.name = `独立模型_${n}`;
    }
  });
  return scene;
}

// The GLB as the exporter's own buffer: a desktop save slices it without reading a blob back.
// `readAsset(address)` gives an upload's picture from the asset store.
export async function exportSceneToGlbBytes(group, nodes, options = {}) {
  const textures = options.textures === 'reference' ? 'reference' : 'embed';
  const pictures = textures === 'embed'
    ? options.pictures ?? await loadExportPictures(exportPictureList(nodes, options), { readAsset: options.readAsset })
    : null;
  const { scene, animations } = prepareSceneForExport(group, nodes, { ...options, textures, pictures });
  const exporter = new GLTFExporter().register(textureReferencePlugin(textures));
  return exporter.parseAsync(scene, { binary: true, animations });
}

export async function exportSceneToGlb(group, nodes, options) {
  return new Blob([await exportSceneToGlbBytes(group, nodes, options)], { type: 'model/gltf-binary' });
}

export function exportSceneToStl(group, nodes, options = {}) {
  const { scene } = prepareSceneForExport(group, nodes, { ...options, objectMode: 'merged' });
  const view = new STLExporter().parse(scene, { binary: true });
  return new Blob([view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength)], { type: 'model/stl' });
}

export function exportSceneToObj(group, nodes, options) {
  const { scene } = prepareSceneForExport(group, nodes, options);
  nameMeshesByNode(scene);
  return new Blob([new OBJExporter().parse(scene)], { type: 'model/obj' });
}
