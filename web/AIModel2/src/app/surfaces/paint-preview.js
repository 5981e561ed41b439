// A paint preview on a node's surface: slabs, ceilings and roofs are drawn merged, so the surface
// is drawn again over them in the preview colour; other drawn nodes (items) have the materials of
// their meshes for that surface swapped. Either way the answer undoes it.
import * as THREE from 'three';
import { buildRoofSegmentSolid } from '../../geometry/roof-solid.js';
import { ceilingGeometry, plateGeometry } from '../scene/scene-meshes.js';
import { isPartType, partSolid } from '../../geometry/part-solids.js';
import { isRoofAccessory } from '../../geometry/roof-accessories.js';

export const SLAB_THICKNESS = 0.05;

const levelOf = (node, nodes) => (node?.type === 'roof-segment' ? nodes[node.parentId]?.parentId : node?.parentId) ?? '';

// The triangles of solids whose role `keep` accepts, as one geometry.
function solidTriangles(solids, keep) {
  const positions = [];
  const normals = [];
  for (const solid of solids) {
    solid.roles.forEach((r, t) => {
      if (!keep(r)) return;
      positions.push(...solid.positions.subarray(t * 9, t * 9 + 9));
      normals.push(...solid.normals.subarray(t * 9, t * 9 + 9));
    });
  }
  if (!positions.length) return null;
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  g.setAttribute('normal', new THREE.Float32BufferAttribute(normals, 3));
  return g;
}

const roofGeometry = (roof, segments, role) => solidTriangles(segments.map((segment) => buildRoofSegmentSolid(roof, segment)), (r) => r === role);

// A drawn part's surface: its triangles of that role; a part of one role is one surface.
const ROLE_PARTS = new Set(['stair', 'cabinet', 'cabinet-module']);
const partGeometry = (node, role, nodes) => solidTriangles([partSolid(node, nodes)], (r) => (!ROLE_PARTS.has(node.type) && !isRoofAccessory(node.type)) || r === role);

/** The geometry of one surface of a merged-drawn node, in its level's frame; null for others. */
export function surfaceGeometry(node, role, nodes = {}) {
  switch (node?.type) {
    case 'slab': {
      if (!(node.polygon?.length >= 3)) return null;
      const g = plateGeometry(node.polygon, SLAB_THICKNESS, node.holes ?? []);
      g.translate(0, (node.elevation ?? 0.05) - SLAB_THICKNESS, 0);
      return g;
    }
    case 'ceiling': {
      if (!(node.polygon?.length >= 3)) return null;
      const g = ceilingGeometry(node.polygon, node.holes ?? []);
      g.translate(0, node.height ?? nodes[node.parentId]?.height ?? 2.5, 0);
      return g;
    }
    case 'roof-segment': {
      const roof = nodes[node.parentId];
      return roof?.type === 'roof' ? roofGeometry(roof, [node], role) : null;
    }
    case 'roof':
      return roofGeometry(node, (node.children ?? []).map((id) => nodes[id]).filter((n) => n?.type === 'roof-segment'), role);
    default:
      return isPartType(node?.type) ? partGeometry(node, role, nodes) : null;
  }
}

// Meshes of a drawn node whose surface is `role`: named by material or slot, or all of them
// when the node has one surface.
function nodeMeshes(scene, node, role) {
  const out = [];
  scene?.traverse((o) => {
    if (!o.isMesh || o.userData.paintPreview) return;
    let owner = o;
    while (owner && owner.userData?.nodeId === undefined) owner = owner.parent;
    if (owner?.userData.nodeId !== node.id) return;
    const names = [o.userData.itemSlot, o.userData.slotId, o.material?.name, o.name];
    if (role === 'default' || names.includes(role)) out.push(o);
  });
  return out;
}

const previewMaterial = (colour) => new THREE.MeshLambertMaterial({ color: colour ?? '#cccccc', polygonOffset: true, polygonOffsetFactor: -2, polygonOffsetUnits: -8 });

/**
 * Shows `colour` on the node's surface: a mesh in `root` placed in the node's level frame (from
 * `context.scene`), or the node's own meshes with their materials swapped. Answers the undo, or
 * nothing when there is nothing drawn to preview on.
 */
export function surfacePreviewMesh(node, role, colour, root, { nodes = {}, scene = null } = {}) {
  const geometry = surfaceGeometry(node, role, nodes);
  const material = previewMaterial(colour);
  if (geometry) {
    const mesh = new THREE.Mesh(geometry, material);
    mesh.name = `paint-preview:${node.id}:${role}`;
    mesh.userData.paintPreview = true;
    mesh.raycast = () => {};
    const level = scene?.getObjectByName(`level:${levelOf(node, nodes) || 'none'}`);
    if (level) {
      level.updateWorldMatrix(true, false);
      mesh.matrixAutoUpdate = false;
      mesh.matrix.copy(level.matrixWorld);
    }
    root.add(mesh);
    return () => {
      root.remove(mesh);
      geometry.dispose();
      material.dispose();
    };
  }
  const meshes = nodeMeshes(scene, node, role);
  if (!meshes.length) {
    material.dispose();
    return null;
  }
  const kept = meshes.map((m) => [m, m.material]);
  for (const m of meshes) m.material = material;
  return () => {
    for (const [m, old] of kept) if (m.material === material) m.material = old;
    material.dispose();
  };
}
