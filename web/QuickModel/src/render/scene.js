// Builds the three.js scene of a room: floor and ceiling from the footprint, walls (boxes or
// extruded arcs), items as white boxes replaced by their models, door face lines, outlines and
// the start marker. Scene units are metres with the origin at the room's centre.
import * as THREE from 'three';
import { roomFootprintPoints, wallArcMetrics, wallArcPoints } from '../geometry/wall-curve.js';
import { GLASS_ITEMS, catalogueEntry, isWallMounted, itemModelUrl } from '../model/catalogue.js';

export const COLOURS = Object.freeze({
  background: '#07131d', floor: '#e7e5dc', wall: '#f3f5f2', selectedWall: '#f6d66f', draft: '#67e8f9',
  item: '#f4f4f0', glass: '#dff8ff', failed: '#fb7185', failedGlow: '#3b0712', edge: '#293241', selectedEdge: '#67e8f9',
});

// The views' renderers and lights; the shader warm-up draws with the same, so the GL driver's
// cache holds the very programs the views need.
export const RENDERER_OPTIONS = Object.freeze({ antialias: true });
const LIGHTS = Object.freeze({ edit: [2.2, 2.8, [-3.4, 6.8, 4.5]], walk: [2.15, 2.35, [-2.8, 5.4, 3.8]] });

export function addLights(scene, view = 'edit') {
  const [sky, sun, [x, y, z]] = LIGHTS[view];
  scene.add(new THREE.HemisphereLight('#f4fbff', '#8a745d', sky));
  const light = new THREE.DirectionalLight('#ffffff', sun);
  light.position.set(x, y, z);
  scene.add(light);
}

export const toScene = (room, xMm, zMm) => ({ x: xMm / 1000 - room.length / 2000, z: zMm / 1000 - room.width / 2000 });

export function outlineOpacity(clarity, selected = false) {
  if (clarity <= 0) return 0;
  const base = 0.14 + (clarity / 100) * 0.58;
  return selected ? Math.min(1, 0.42 + (clarity / 100) * 0.58) : base;
}

function shapeOf(room, points) {
  const shape = new THREE.Shape();
  points.forEach((p, i) => {
    const s = toScene(room, p.x, p.z);
    // Shapes lie in x-y; the floor is laid down by turning x-y onto x-(-z).
    if (i === 0) shape.moveTo(s.x, -s.z);
    else shape.lineTo(s.x, -s.z);
  });
  return shape;
}

function slab(room, footprint, depth, top, material) {
  const geometry = new THREE.ExtrudeGeometry(shapeOf(room, footprint), { depth, bevelEnabled: false });
  geometry.rotateX(-Math.PI / 2);
  const mesh = new THREE.Mesh(geometry, material);
  mesh.position.y = top - depth;
  return mesh;
}

function addEdges(mesh, clarity, selected, minOpacity = 0) {
  if (clarity <= 0) return;
  const opacity = Math.max(minOpacity, outlineOpacity(clarity, selected));
  const lines = new THREE.LineSegments(
    new THREE.EdgesGeometry(mesh.geometry, 26),
    new THREE.LineBasicMaterial({ color: selected ? COLOURS.selectedEdge : COLOURS.edge, transparent: true, opacity }),
  );
  lines.userData.outline = true;
  mesh.add(lines);
}

function wallMesh(wall, room, { colour, opacity = 1, clarity }) {
  const m = wallArcMetrics(wall, room);
  const height = Math.max(0.3, (wall.height || room.height) / 1000);
  const thickness = Math.max(0.05, wall.thickness / 1000);
  const material = new THREE.MeshStandardMaterial({ color: colour, roughness: 0.66, transparent: opacity < 1, opacity });
  let mesh;
  if (m.straight) {
    mesh = new THREE.Mesh(new THREE.BoxGeometry(Math.max(0.08, m.chord / 1000), height, thickness), material);
    const mid = toScene(room, (m.a.x + m.b.x) / 2, (m.a.z + m.b.z) / 2);
    mesh.position.set(mid.x, height / 2, mid.z);
    mesh.rotation.y = -Math.atan2(m.b.z - m.a.z, m.b.x - m.a.x);
  } else {
    const points = wallArcPoints(wall, room);
    const half = wall.thickness / 2;
    const left = points.map((p) => ({ x: p.x + p.normal.x * half, z: p.z + p.normal.z * half }));
    const right = points.map((p) => ({ x: p.x - p.normal.x * half, z: p.z - p.normal.z * half })).reverse();
    const geometry = new THREE.ExtrudeGeometry(shapeOf(room, [...left, ...right]), { depth: height, bevelEnabled: false });
    geometry.rotateX(-Math.PI / 2);
    mesh = new THREE.Mesh(geometry, material);
  }
  addEdges(mesh, clarity, false);
  return mesh;
}

const modelCache = new Map();

// One load a folder, shared; a failed load is forgotten so that the next use tries again.
export function loadItemModel(folder, loader) {
  if (!modelCache.has(folder)) {
    const pending = loader.loadAsync(itemModelUrl(folder)).then((gltf) => gltf.scene).catch((error) => {
      modelCache.delete(folder);
      throw error;
    });
    modelCache.set(folder, pending);
  }
  return modelCache.get(folder);
}

function doorLines(width, height, depth, opacity) {
  const points = [];
  const rect = (x0, x1, y0, y1, z) => {
    points.push(x0, y0, z, x1, y0, z, x1, y0, z, x1, y1, z, x1, y1, z, x0, y1, z, x0, y1, z, x0, y0, z);
  };
  for (const z of [depth / 2 + 0.006, -depth / 2 - 0.006]) {
    rect(-0.39 * width, 0.39 * width, 0.06 * height, 0.94 * height, z);
    rect(-0.31 * width, 0.31 * width, 0.56 * height, 0.84 * height, z);
    rect(-0.31 * width, 0.31 * width, 0.18 * height, 0.43 * height, z);
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(points, 3));
  return new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: COLOURS.edge, transparent: true, opacity: Math.max(0.68, opacity) }));
}

function itemGroup(item, room, { selected, clarity, loader, onModel }) {
  const group = new THREE.Group();
  const c = toScene(room, item.nx * room.length, item.nz * room.width);
  group.position.set(c.x, (item.sillHeight || 0) / 1000, c.z);
  group.rotation.y = -(item.rotation || 0) * Math.PI / 180;
  const wallItem = isWallMounted(item.name);
  const w = Math.max(0.2, item.width / 1000);
  const h = Math.max(0.1, item.height / 1000);
  const d = Math.max(wallItem ? 0.01 : 0.1, item.depth / 1000);
  const glass = GLASS_ITEMS.has(item.name);
  const material = new THREE.MeshStandardMaterial(glass
    ? { color: COLOURS.glass, roughness: 0.18, transparent: true, opacity: 0.46 }
    : { color: COLOURS.item, roughness: 0.68 });
  const box = new THREE.Mesh(new THREE.BoxGeometry(w, h, d), material);
  box.position.y = h / 2;
  box.userData.itemId = item.id;
  addEdges(box, clarity, selected);
  group.add(box);
  if (selected) {
    const outline = new THREE.Mesh(new THREE.BoxGeometry(w * 1.04, h * 1.04, d * 1.04), new THREE.MeshBasicMaterial({ color: COLOURS.selectedEdge, wireframe: true }));
    outline.position.y = h / 2;
    group.add(outline);
  }
  if (catalogueEntry(item.name)?.mount === 'door') group.add(doorLines(w, h, d, outlineOpacity(clarity)));
  group.userData.itemId = item.id;
  const folder = catalogueEntry(item.name)?.folder;
  if (folder && loader) {
    loadItemModel(folder, loader).then((model) => {
      const copy = model.clone(true);
      const bounds = new THREE.Box3().setFromObject(copy);
      const size = bounds.getSize(new THREE.Vector3());
      copy.scale.set(w / (size.x || 1), h / (size.y || 1), d / (size.z || 1));
      const scaled = new THREE.Box3().setFromObject(copy);
      const centre = scaled.getCenter(new THREE.Vector3());
      copy.position.set(-centre.x, -scaled.min.y, -centre.z);
      copy.traverse((node) => {
        if (!node.isMesh) return;
        node.material = material;
        node.userData.itemId = item.id;
        addEdges(node, clarity, selected);
      });
      box.visible = false;
      box.userData.replaced = true;
      group.add(copy);
      onModel?.();
    }).catch(() => {
      material.color.set(COLOURS.failed);
      material.emissive = new THREE.Color(COLOURS.failedGlow);
      onModel?.();
    });
  }
  return group;
}

export function startMarker(opacity = 1) {
  const group = new THREE.Group();
  const mat = (color) => new THREE.MeshBasicMaterial({ color, transparent: true, opacity, depthTest: false });
  const ring = new THREE.Mesh(new THREE.TorusGeometry(0.18, 0.012, 8, 48), mat('#f7d774'));
  ring.rotation.x = Math.PI / 2;
  const pin = new THREE.Mesh(new THREE.ConeGeometry(0.095, 0.24, 24), mat('#67e8f9'));
  pin.position.y = 0.18;
  pin.rotation.x = Math.PI;
  const core = new THREE.Mesh(new THREE.SphereGeometry(0.045, 16, 12), mat('#06111a'));
  core.position.y = 0.05;
  for (const part of [ring, pin, core]) {
    part.renderOrder = 10;
    group.add(part);
  }
  group.position.y = 0.026;
  return group;
}

/**
 * The room as a scene. view: 'edit' (ceiling see-through in the preview tab, hidden while
 * walking) or 'walk' (solid ceiling with a glow).
 */
export function buildRoomScene(room, { view = 'edit', tab = 'preview', selection = {}, draft = null, clarity = 70, loader = null, marker = null, onModel } = {}) {
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(COLOURS.background);
  const footprint = roomFootprintPoints(room.walls, room);
  scene.add(slab(room, footprint, 0.05, 0, new THREE.MeshStandardMaterial({ color: COLOURS.floor, roughness: 0.74 })));
  const heightM = room.height / 1000;
  const ceilingMaterial = view === 'walk'
    ? new THREE.MeshStandardMaterial({ color: '#ffffff', emissive: new THREE.Color('#ffffff'), emissiveIntensity: 0.48, side: THREE.DoubleSide })
    : new THREE.MeshStandardMaterial({ color: '#ffffff', transparent: true, opacity: 0.18, depthWrite: false });
  const ceiling = slab(room, footprint, 0.04, heightM + 0.04, ceilingMaterial);
  ceiling.visible = view === 'walk' || tab === 'preview';
  scene.add(ceiling);
  const walls = new THREE.Group();
  for (const wall of room.walls) {
    const mesh = wallMesh(wall, room, { colour: wall.id === selection.wallId ? COLOURS.selectedWall : COLOURS.wall, clarity });
    mesh.userData.wallId = wall.id;
    walls.add(mesh);
  }
  scene.add(walls);
  if (draft) walls.add(wallMesh(draft, room, { colour: COLOURS.draft, opacity: 0.68, clarity: 0 }));
  const items = new THREE.Group();
  for (const item of room.furniture) items.add(itemGroup(item, room, { selected: item.id === selection.itemId, clarity, loader, onModel }));
  scene.add(items);
  const handles = new THREE.Group();
  const selectedWall = view === 'edit' ? room.walls.find((w) => w.id === selection.wallId) : null;
  if (selectedWall) {
    const m = wallArcMetrics(selectedWall, room);
    const y = Math.max(0.35, (selectedWall.height || room.height) / 1000 + 0.08);
    for (const [end, p] of [['a', m.a], ['b', m.b]]) {
      const s = toScene(room, p.x, p.z);
      const sphere = new THREE.Mesh(new THREE.SphereGeometry(0.095, 16, 12), new THREE.MeshBasicMaterial({ color: '#67e8f9' }));
      sphere.position.set(s.x, y, s.z);
      sphere.userData.handle = end;
      handles.add(sphere);
    }
  }
  scene.add(handles);
  if (marker) {
    const pin = startMarker(marker.opacity ?? 1);
    const s = toScene(room, marker.nx * room.length, marker.nz * room.width);
    pin.position.x = s.x;
    pin.position.z = s.z;
    scene.add(pin);
  }
  return { scene, walls, items, handles, footprint };
}

export function disposeScene(scene) {
  scene?.traverse((node) => {
    node.geometry?.dispose?.();
    const materials = Array.isArray(node.material) ? node.material : node.material ? [node.material] : [];
    for (const m of materials) m.dispose?.();
  });
}
