// What a model file holds for each scene node, built from the document and not from the view: the
// view merges a storey's walls, plates, frames and glass into a few meshes for speed, a model file
// names one object per node (a door with its leaf, a window with its frame and glass), gives each
// surface a material of its own colour and name, and carries the clips of what opens.
import * as THREE from 'three';
import { mergeGeometries } from 'three/examples/jsm/utils/BufferGeometryUtils.js';
import { calculateLevelMiters } from '../../geometry/walls.js';
import { buildWallSolid } from '../../geometry/wall-solid.js';
import { buildRoofSegmentSolid } from '../../geometry/roof-solid.js';
import { partSolid } from '../../geometry/part-solids.js';
import { materialLabel } from '../../cost/estimate.js';
import {
  doorLeafMatrix, doorLeafShape, isOperableWindow, openingFrame, OPERATED_DOORS, sceneParts, shownDoorValue, shownWindowValue,
  THEME, windowSashMatrix,
} from '../scene/scene-meshes.js';
import { plateSurfaceGeometry, windowParts, WINDOW_FRAME_COLOUR } from '../scene/merged-scene.js';
import { slotColour, wallSurfaceRole } from '../surfaces/surfaces.js';
import { materialColour, pairEffectiveMaterial } from '../surfaces/paint-capability.js';
import { partColour, partMaterial } from '../surfaces/part-colours.js';
import { wallSurfaceUvs } from '../surfaces/wall-textures.js';
import { boxUvs, geometryWithSurfaceUvs, itemPaintFrame, matrixBelow } from '../surfaces/surface-geometry.js';
import { texturedPresets } from '../surfaces/surface-presets.js';
import { hasMaps, presetMaterial } from './export-textures.js';

export const CLIP_POSES = 17;
export const CLIP_SECONDS = 1;
const TOLERANCE = 1e-5;
const DOOR_COLOUR = '#b08b62';
const DOOR_MATERIAL = 'Door';
const FRAME_MATERIAL = 'Window Frame';
const GLASS_MATERIAL = 'Glass';
const DEFAULT_MATERIAL = '默认材质';

export const openClipName = (id) => `${id}: open`;

// One material per name, colour and look, shared by every surface that shows it. A surface with
// a textured preset gets the preset's own material, with its pictures (`pictureOf`).
function materialShelf(pictureOf) {
  const made = new Map();
  return ({ name, colour, opacity = 1, roughness = 0.9, metalness = 0, ref = null, preset = null }) => {
    const textured = preset && pictureOf;
    const key = JSON.stringify(textured ? [name, ref] : [name, colour, opacity, roughness, metalness]);
    if (!made.has(key)) {
      made.set(key, textured ? presetMaterial(name, preset, pictureOf) : new THREE.MeshStandardMaterial({
        name, color: new THREE.Color(colour), roughness, metalness, opacity, transparent: opacity < 1, depthWrite: opacity >= 1,
      }));
    }
    return made.get(key);
  };
}

// A solid's triangles as one mesh with a geometry group per run of one surface; texture
// coordinates (`uvs(positions, normals, roles)`) only where a picture is shown.
function solidMesh(solid, surfaceOf, material, uvs) {
  const n = solid.roles.length;
  if (!n) return null;
  const g = new THREE.BufferGeometry();
  const positions = Float32Array.from(solid.positions);
  const normals = Float32Array.from(solid.normals);
  g.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  g.setAttribute('normal', new THREE.BufferAttribute(normals, 3));
  const list = [];
  const at = new Map();
  let start = 0;
  for (let t = 1; t <= n; t += 1) {
    if (t < n && solid.roles[t] === solid.roles[start]) continue;
    const m = material(surfaceOf(solid.roles[start]));
    if (!at.has(m)) {
      at.set(m, list.length);
      list.push(m);
    }
    g.addGroup(start * 3, (t - start) * 3, at.get(m));
    start = t;
  }
  if (list.length === 1) g.clearGroups();
  if (uvs && list.some(hasMaps)) g.setAttribute('uv', new THREE.BufferAttribute(uvs(positions, normals, solid.roles), 2));
  g.computeBoundingSphere();
  return new THREE.Mesh(g, list.length === 1 ? list[0] : list);
}

// A plate with a textured material: the triangles the view textures (a floor's top, all of a
// ceiling) first with the picture, the rest in the plate's colour; box-projected coordinates.
function texturedPlateMesh(source, kind, pictured, plain) {
  const g = source.index ? source.toNonIndexed() : source;
  const p = g.getAttribute('position').array;
  const nrm = g.getAttribute('normal').array;
  const count = p.length / 9;
  const shows = (t) => kind === 'ceiling' || nrm[t * 9 + 1] > 0.5;
  const order = [];
  for (let t = 0; t < count; t += 1) if (shows(t)) order.push(t);
  const first = order.length;
  for (let t = 0; t < count; t += 1) if (!shows(t)) order.push(t);
  const positions = new Float32Array(count * 9);
  const normals = new Float32Array(count * 9);
  order.forEach((t, k) => {
    positions.set(p.subarray(t * 9, t * 9 + 9), k * 9);
    normals.set(nrm.subarray(t * 9, t * 9 + 9), k * 9);
  });
  if (g !== source) g.dispose();
  source.dispose();
  const out = new THREE.BufferGeometry();
  out.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  out.setAttribute('normal', new THREE.BufferAttribute(normals, 3));
  out.setAttribute('uv', new THREE.BufferAttribute(boxUvs(positions, normals), 2));
  out.computeBoundingSphere();
  if (first === count) return new THREE.Mesh(out, pictured);
  out.addGroup(0, first * 3, 0);
  out.addGroup(first * 3, (count - first) * 3, 1);
  return new THREE.Mesh(out, [pictured, plain]);
}

function boxesMesh(boxes, material) {
  if (!boxes.length) return null;
  const pieces = boxes.map(({ size, matrix }) => new THREE.BoxGeometry(size[0], size[1], size[2]).toNonIndexed().applyMatrix4(matrix));
  const g = mergeGeometries(pieces, false);
  for (const p of pieces) p.dispose();
  g.deleteAttribute('uv');
  return new THREE.Mesh(g, material);
}

const nodeObject = (node, object = new THREE.Group()) => {
  object.name = node.id;
  object.userData = { nodeId: node.id, nodeType: node.type };
  return object;
};
const named = (name, mesh) => {
  if (mesh) mesh.name = name;
  return mesh;
};

// Position, rotation and scale of `object` for each pose, as tracks of the parts that move.
function poseTracks(object, matrices, times) {
  const p = new THREE.Vector3();
  const q = new THREE.Quaternion();
  const s = new THREE.Vector3();
  const values = { position: [], quaternion: [], scale: [] };
  for (const m of matrices) {
    m.decompose(p, q, s);
    values.position.push(...p.toArray());
    values.quaternion.push(...q.toArray());
    values.scale.push(...s.toArray());
  }
  const moves = (list, size) => list.some((v, i) => Math.abs(v - list[i % size]) > TOLERANCE);
  const tracks = [];
  if (moves(values.position, 3)) tracks.push(new THREE.VectorKeyframeTrack(`${object.uuid}.position`, times, values.position));
  if (moves(values.quaternion, 4)) tracks.push(new THREE.QuaternionKeyframeTrack(`${object.uuid}.quaternion`, times, values.quaternion));
  if (moves(values.scale, 3)) tracks.push(new THREE.VectorKeyframeTrack(`${object.uuid}.scale`, times, values.scale));
  return tracks;
}

const poseTimes = () => Array.from({ length: CLIP_POSES }, (_, k) => (CLIP_SECONDS * k) / (CLIP_POSES - 1));
const poseValues = (open) => Array.from({ length: CLIP_POSES }, (_, k) => (open * k) / (CLIP_POSES - 1));
const place = (object, matrix) => {
  matrix.decompose(object.position, object.quaternion, object.scale);
  return object;
};

function doorObject(part, door, shelf, clips) {
  const opening = part.openings.find((o) => o.id === door.id);
  const object = nodeObject(door);
  if (!opening || door.openingKind === 'opening') return object;
  const leafMatrix = (shown) => {
    const shape = doorLeafShape(door, opening, shown);
    return doorLeafMatrix(part.wall, door, opening, shown).multiply(new THREE.Matrix4().makeScale(...shape.size));
  };
  const leaf = named(`${door.id} leaf`, new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), shelf({ name: DOOR_MATERIAL, colour: DOOR_COLOUR, roughness: 0.7 })));
  place(leaf, leafMatrix(shownDoorValue(door)));
  object.add(leaf);
  const open = OPERATED_DOORS.has(door.doorType) ? 1 : Math.PI / 2;
  const tracks = poseTracks(leaf, poseValues(open).map(leafMatrix), poseTimes());
  if (tracks.length) clips.push(new THREE.AnimationClip(openClipName(door.id), CLIP_SECONDS, tracks));
  object.userData.exportClips = tracks.length ? [openClipName(door.id)] : [];
  return object;
}

function windowObject(part, window, shelf, clips, glazing) {
  const opening = part.openings.find((o) => o.id === window.id);
  const object = nodeObject(window);
  if (!opening || window.openingKind === 'opening') return object;
  const { members, glass } = windowParts(part.wall, window, opening, part.thickness);
  const centre = (opening.u0 + opening.u1) / 2;
  const frame = openingFrame(part.wall, centre);
  const at = (p) => frame.clone().multiply(new THREE.Matrix4().makeTranslation(p[0] - centre, p[1], p[2]));
  object.add(named(`${window.id} frame`, boxesMesh(members.map((m) => ({ size: m.size, matrix: at(m.at) })), shelf({ name: FRAME_MATERIAL, colour: WINDOW_FRAME_COLOUR, roughness: 0.6 }))));
  const pane = shelf({ name: GLASS_MATERIAL, colour: glazing, opacity: 0.35, roughness: 0.1 });
  if (!isOperableWindow(window)) {
    object.add(named(`${window.id} glass`, boxesMesh([{ size: glass.size, matrix: at(glass.at) }], pane)));
    return object;
  }
  // The pane of an operable window is its sash, posed where it stands and moved by the clip.
  const sash = named(`${window.id} glass`, new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), pane));
  const sashMatrix = (shown) => frame.clone().multiply(windowSashMatrix(part.wall, window, opening, glass, shown)).multiply(new THREE.Matrix4().makeScale(...glass.size));
  place(sash, sashMatrix(shownWindowValue(window)));
  object.add(sash);
  const tracks = poseTracks(sash, poseValues(1).map(sashMatrix), poseTimes());
  if (tracks.length) clips.push(new THREE.AnimationClip(openClipName(window.id), CLIP_SECONDS, tracks));
  object.userData.exportClips = tracks.length ? [openClipName(window.id)] : [];
  return object;
}

/**
 * Per storey, the objects of its walls, doors, windows, slabs, ceilings, roofs and parts (stairs,
 * fences, columns, shelves, cabinets), in the storey's own frame. `materials` is the scene's
 * material table, `lookup` finds library materials by id. Answers {levels: Map level id →
 * objects, clips}.
 */
export function buildNodeObjects(nodes, { materials = {}, lookup, theme = THEME, pictureOf = null } = {}) {
  const shelf = materialShelf(pictureOf);
  const presetOf = pictureOf ? texturedPresets(materials, lookup) : () => null;
  const label = (ref, fallback) => (typeof ref === 'string' && ref ? materialLabel(ref, { materials, lookup }) : fallback);
  const clips = [];
  const parts = sceneParts(nodes);
  const levels = new Map();
  for (const [levelId, level] of parts.levels) {
    const out = [];
    const miters = calculateLevelMiters(level.walls.map((p) => p.wall));
    for (const p of level.walls) {
      const { wall } = p;
      const solid = buildWallSolid(wall, miters, { openings: p.openings, height: p.height });
      const mesh = solidMesh(solid, (face) => {
        const role = wallSurfaceRole(wall, face);
        const side = /Interior$|^interior$/.test(role) ? 'interior' : /Exterior$|^exterior$/.test(role) ? 'exterior' : null;
        const ref = wall.slots?.[role] ?? (side ? wall.slots?.[side] : undefined);
        return { name: label(ref, '默认墙面材质'), colour: slotColour(ref, materials) ?? theme.wall, ref, preset: presetOf({ materialPreset: ref }) };
      }, shelf, (positions, normals, roles) => wallSurfaceUvs(wall, positions, roles));
      out.push(nodeObject(wall, mesh ?? new THREE.Group()));
      for (const h of p.hosted) {
        if (h.type === 'door') out.push(doorObject(p, h, shelf, clips));
        else if (h.type === 'window') out.push(windowObject(p, h, shelf, clips, theme.glazing));
      }
    }
    const heightOf = (c) => c.height ?? nodes[c.parentId]?.height ?? 2.5;
    for (const [kind, list, colour] of [['slab', level.slabs, theme.floor], ['ceiling', level.ceilings, theme.ceiling]]) {
      for (const n of list) {
        const ref = n.slots?.surface ?? n.materialPreset;
        const g = plateSurfaceGeometry(n, kind, heightOf);
        const value = { materialPreset: ref, material: n.material };
        const look = { name: label(ref, DEFAULT_MATERIAL), colour: materialColour(value, materials) ?? colour };
        const m = shelf(look);
        const preset = presetOf(value);
        const pictured = preset ? shelf({ ...look, ref: ref ?? `${n.id}:own`, preset }) : null;
        out.push(nodeObject(n, hasMaps(pictured) ? texturedPlateMesh(g, kind, pictured, m) : new THREE.Mesh(g, m)));
      }
    }
    for (const { roof, segments } of level.roofs) {
      const group = nodeObject(roof);
      for (const segment of segments) {
        const mesh = solidMesh(buildRoofSegmentSolid(roof, segment), (role) => {
          const value = pairEffectiveMaterial(segment, role, nodes);
          const preset = presetOf(value);
          return {
            name: label(value?.materialPreset, DEFAULT_MATERIAL), colour: materialColour(value, materials) ?? (role === 'wall' ? theme.wall : theme.roof),
            ...(preset ? { ref: value?.materialPreset ?? `${segment.id}:${role}`, preset } : {}),
          };
        }, shelf, (positions, normals) => boxUvs(positions, normals));
        group.add(nodeObject(segment, mesh ?? new THREE.Group()));
      }
      out.push(group);
    }
    for (const n of level.parts) {
      const solid = partSolid(n, nodes);
      if (!solid?.roles?.length) continue;
      out.push(nodeObject(n, solidMesh(solid, (role) => {
        const value = partMaterial(n, role, nodes);
        const preset = presetOf(value);
        return {
          name: label(value?.materialPreset, DEFAULT_MATERIAL), colour: partColour(n, role, { materials, theme }),
          ...(preset ? { ref: value?.materialPreset ?? `${n.id}:${role}`, preset } : {}),
        };
      }, shelf, (positions, normals) => boxUvs(positions, normals))));
    }
    levels.set(levelId, out);
  }
  return { levels, clips };
}

// What the view draws merged, or as the moving leaves and sashes; the export builds these anew.
export function isViewOnlyMerge(o) {
  return ['walls', 'windows', 'glazing', 'slab', 'ceiling', 'roofs', 'parts'].includes(o.userData?.role)
    || typeof o.userData?.doorId === 'string' || typeof o.userData?.windowId === 'string';
}

/**
 * Painted item surfaces as the view draws them, from the document: a textured material of the
 * library's name with its pictures (`pictureOf`) on coordinates laid out as the view lays them,
 * else the material the view shows in the painted colour, named by the material. `root` holds
 * the view's item objects.
 */
export function paintItemObjects(root, nodes, { materials = {}, lookup, pictureOf = null } = {}) {
  const shelf = materialShelf(pictureOf);
  const presetOf = pictureOf ? texturedPresets(materials, lookup) : () => null;
  const items = [];
  root.traverse((o) => { if (o.userData?.nodeType === 'item' && nodes[o.userData.nodeId]?.slots) items.push(o); });
  for (const group of items) {
    const node = nodes[group.userData.nodeId];
    group.traverse((o) => {
      const ref = o.isMesh ? node.slots[o.userData?.itemSlot] : null;
      if (typeof ref !== 'string' || !ref) return;
      const name = materialLabel(ref, { materials, lookup });
      const preset = presetOf({ materialPreset: ref });
      const pictured = preset ? shelf({ name, ref, preset }) : null;
      if (hasMaps(pictured)) {
        o.material = pictured;
        o.geometry = geometryWithSurfaceUvs(o.geometry, itemPaintFrame(node.scale, matrixBelow(o, group)));
        return;
      }
      if (Array.isArray(o.material) || !o.material?.isMaterial) return;
      const plain = o.material.clone();
      const colour = slotColour(ref, materials);
      if (colour) {
        plain.map = null;
        plain.color?.set(colour);
      }
      plain.name = name;
      o.material = plain;
    });
  }
}