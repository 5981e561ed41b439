// The 3D model of the proofread walls: wall sections cut around openings, floors, ceilings and
// roof faces, placed furniture, light, and the binary glTF export of what is visible. Metres;
// the drawing's x maps to x and its y to z, relative to the centre of the structure bounds.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { TransformControls } from 'three/addons/controls/TransformControls.js';
import { GLTFExporter } from 'three/addons/exporters/GLTFExporter.js';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { createRenderLoop } from '../../toolkit/render-visibility.js';
import { builtinModel, surfacePreset } from './builtins.js';
import { clamp, isShownWall, normalizeLighting, normalizeTravel, point, wallLength } from './project.js';
import { kindExportNames, sanitizeExportName, splitWallSections, structureBounds, wallExportNames } from './walls.js';
import { assetConstraintShift } from './asset-snap.js';
import { fitDistance } from './camera-fit.js';
import { disposeOwned, exportMeshCopies } from './glb-export.js';
import {
  alignedBox, clampTravelPosition, collides, heldDirection, orientedBox, resolveTravelMove, usableStart,
} from './travel.js';

const WALL_COLORS = { selected: '#ffd43b', candidate: '#f5b942', exterior: '#9bb8cd', interior: '#e5ebf0' };
const LOOK_SPEED = 0.002;
const SOURCE_NAME = '当前视角.png';

// The 32-bit string hash (h = h * 31 + code) that gives each placed model its own label colour.
export function assetSemanticColor(id) {
  let h = 0;
  const text = String(id ?? '');
  for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  const hue = (Math.abs(h) % 300) + 20;
  return new THREE.Color().setHSL(hue / 360, 0.72, 0.52, THREE.SRGBColorSpace);
}

function semanticColor(object, project) {
  for (let o = object; o; o = o.parent) {
    const tag = o.userData?.type;
    if (tag === 'wall') {
      const wall = project?.walls?.find((w) => w.id === o.userData.wallId);
      return new THREE.Color(wall?.status === 'candidate' ? '#ffa000' : wall?.kind === 'exterior' ? '#275dff' : '#42a5f5');
    }
    if (tag === 'floor') return new THREE.Color('#31c48d');
    if (tag === 'ceiling') return new THREE.Color('#f4d35e');
    if (tag === 'roof-exterior') return new THREE.Color('#59656c');
    if (tag === 'asset') return assetSemanticColor(o.userData.assetId);
  }
  return new THREE.Color('#777777');
}

function disposeTree(root) {
  root.traverse((o) => {
    o.geometry?.dispose?.();
    const mats = Array.isArray(o.material) ? o.material : o.material ? [o.material] : [];
    for (const m of mats) {
      m.map?.dispose?.();
      m.dispose?.();
    }
  });
}

function patternTexture(preset, repeat, rotation) {
  if (preset.pattern === 'solid' || typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = 512;
  canvas.height = 512;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = preset.color;
  ctx.fillRect(0, 0, 512, 512);
  ctx.strokeStyle = preset.accent;
  ctx.globalAlpha = 0.42;
  ctx.beginPath();
  if (preset.pattern === 'tile') {
    ctx.lineWidth = 3;
    for (let v = 0; v <= 512; v += 128) { ctx.moveTo(v, 0); ctx.lineTo(v, 512); ctx.moveTo(0, v); ctx.lineTo(512, v); }
  } else if (preset.pattern === 'wood') {
    ctx.lineWidth = 3;
    for (let y = 0; y <= 512; y += 64) { ctx.moveTo(0, y); ctx.bezierCurveTo(120, y + 12, 320, y - 10, 512, y + 4); }
    for (let x = 0; x <= 512; x += 170) { ctx.moveTo(x, 0); ctx.lineTo(x, 512); }
  } else {
    ctx.lineWidth = 4;
    for (let y = -80; y < 600; y += 86) { ctx.moveTo(0, y); ctx.bezierCurveTo(150, y + 100, 300, y - 70, 512, y + 50); }
  }
  ctx.stroke();
  const texture = new THREE.CanvasTexture(canvas);
  texture.wrapS = THREE.RepeatWrapping;
  texture.wrapT = THREE.RepeatWrapping;
  texture.repeat.set(repeat, repeat);
  texture.center.set(0.5, 0.5);
  texture.rotation = (rotation * Math.PI) / 180;
  texture.colorSpace = THREE.SRGBColorSpace;
  return texture;
}

export function createSurfaceMaterial(settings = {}) {
  const preset = surfacePreset(settings.preset);
  const brightness = clamp(Number(settings.brightness) || 1, 0.2, 2);
  const repeat = clamp(Math.round(Number(settings.repeat) || 4), 1, 20);
  const rotation = Number(settings.rotation) || 0;
  const hasPicture = typeof settings.dataUrl === 'string' && settings.dataUrl.startsWith('data:image/');
  const color = new THREE.Color(hasPicture ? '#ffffff' : settings.color || preset.color).multiplyScalar(brightness);
  const material = new THREE.MeshStandardMaterial({
    color,
    roughness: clamp(Number(settings.roughness ?? 0.86), 0.05, 1),
    metalness: clamp(Number(settings.metalness ?? 0.02), 0, 1),
    side: THREE.DoubleSide,
  });
  if (hasPicture) {
    const texture = new THREE.TextureLoader().load(settings.dataUrl);
    texture.colorSpace = THREE.SRGBColorSpace;
    texture.center.set(0.5, 0.5);
    texture.rotation = (rotation * Math.PI) / 180;
    if (settings.textureMode === 'stretch') {
      texture.wrapS = THREE.ClampToEdgeWrapping;
      texture.wrapT = THREE.ClampToEdgeWrapping;
    } else {
      texture.wrapS = THREE.RepeatWrapping;
      texture.wrapT = THREE.RepeatWrapping;
      texture.repeat.set(repeat, repeat);
    }
    material.map = texture;
  } else if (!settings.color) {
    material.map = patternTexture(preset, repeat, rotation);
  }
  return material;
}

function roomOutline(room) {
  const list = room?.polygon ?? room?.points ?? room?.boundary;
  if (!Array.isArray(list)) return null;
  const pts = list.map(point).filter(Boolean);
  return pts.length >= 3 ? pts : null;
}

export class ModelScene {
  constructor(container, callbacks = {}) {
    this.container = container;
    this.cb = callbacks;
    this.project = null;
    this.selectedAssetId = null;
    this.workspaceMode = 'edit';
    this.viewMode = 'perspective';
    this.showFloor = true;
    this.showCeiling = false;
    this.generation = 0;
    this.rebuilding = Promise.resolve();
    this.center = { x: 0, y: 0 };
    this.halfSize = { x: 1, z: 1 };
    this.size = 1;
    this.travelPlacing = false;
    this.travelling = false;
    this.travel = null;
    this.pointerLocked = false;
    this.markerWanted = false;
    this.assetSnap = true;
    this.floorSnap = true;
    this.wallSections = [];
    this.colliders = [];
    this.wallHeight = 2.8;

    this.renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
    this.renderer.shadowMap.enabled = true;
    container.append(this.renderer.domElement);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color('#081018');
    this.camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1000);
    this.camera.position.set(14, 14, 14);
    this.topCamera = new THREE.OrthographicCamera(-10, 10, 10, -10, 0.01, 1000);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.enableDamping = true;
    this.controls.dampingFactor = 0.08;
    this.controls.target.set(0, 0.8, 0);
    // A fitted view follows the view's size until the user moves the camera.
    this.keepFit = false;
    this.controls.addEventListener('start', () => { this.keepFit = false; });
    this.hemi = new THREE.HemisphereLight('#e8f4ff', '#23303a', 1.25);
    this.ambient = new THREE.AmbientLight('#ffffff', 0.4);
    this.sun = new THREE.DirectionalLight('#ffffff', 1.5);
    this.sun.position.set(8, 14, 7);
    this.sun.castShadow = true;
    this.scene.add(this.hemi, this.ambient, this.sun);
    this.model = new THREE.Group();
    this.model.name = 'Model';
    this.scene.add(this.model);
    this.helpers = new THREE.Group();
    this.scene.add(this.helpers);
    this.gizmo = new TransformControls(this.camera, this.renderer.domElement);
    this.gizmo.setTranslationSnap(0.05);
    this.gizmo.setRotationSnap(THREE.MathUtils.degToRad(5));
    this.gizmo.addEventListener('dragging-changed', (e) => { this.controls.enabled = !e.value; });
    this.gizmo.addEventListener('objectChange', () => this.commitSelectedTransform());
    this.scene.add(this.gizmo.getHelper());
    this.selectionBox = new THREE.BoxHelper(undefined, '#5eead4');
    this.selectionBox.visible = false;
    this.helpers.add(this.selectionBox);
    this.marker = this.createStartMarker();
    this.helpers.add(this.marker);
    this.keys = new Set();
    this.clock = new THREE.Clock(false);
    this.look = new THREE.Euler(0, 0, 0, 'YXZ');

    this.clockPaused = false;
    this.loop = createRenderLoop({
      visibilityType: 'host:tarvik-visibility',
      render: () => this.renderFrame(),
      onPause: () => this.pauseClock(),
      onResume: () => this.resumeRendering(),
    });
    this.loop.start();
    this.resizeObserver = new ResizeObserver(() => this.resize());
    this.resizeObserver.observe(container);
    this.bindPointer();
    this.bindPointerLock();
    this.resize();
  }

  createStartMarker() {
    const marker = new THREE.Group();
    marker.userData.type = 'travel-start-helper';
    const disc = new THREE.Mesh(new THREE.CircleGeometry(0.34, 40), new THREE.MeshBasicMaterial({ color: '#22c98f', transparent: true, opacity: 0.24, depthWrite: false }));
    const ring = new THREE.Mesh(new THREE.RingGeometry(0.25, 0.36, 40), new THREE.MeshBasicMaterial({ color: '#63f2bf', side: THREE.DoubleSide }));
    for (const m of [disc, ring]) { m.rotation.x = -Math.PI / 2; marker.add(m); }
    marker.position.y = 0.018;
    marker.visible = false;
    return marker;
  }

  get frames() { return this.loop.frames; }
  get rendering() { return this.loop.rendering; }

  setRenderingActive(on) {
    if (on) this.loop.start();
    else this.loop.stop();
  }

  // While nothing draws, the walk-through clock stands still, so no time piles up for the
  // first step after a return.
  pauseClock() {
    if (!this.clock.running) return;
    this.clock.stop();
    this.clockPaused = true;
  }

  // The container may have changed size while hidden.
  resumeRendering() {
    this.resize();
    if (this.clockPaused && this.travelling) this.clock.start();
    this.clockPaused = false;
  }

  resize() {
    const w = Math.max(1, this.container.clientWidth);
    const h = Math.max(1, this.container.clientHeight);
    this.renderer.setSize(w, h, false);
    this.renderer.domElement.style.width = '100%';
    this.renderer.domElement.style.height = '100%';
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    if (this.viewMode === 'top') this.applyTopFrustum();
    else if (this.keepFit && !this.travelling) this.fit();
    if (this.loop?.active) this.renderFrame();
  }

  renderFrame() {
    const dt = Math.min(0.05, this.clock.running ? this.clock.getDelta() : 0);
    if (this.travelling) this.stepTravel(dt);
    else this.controls.update();
    if (this.selectionBox.visible) this.selectionBox.update();
    this.renderer.render(this.scene, this.viewMode === 'top' ? this.topCamera : this.camera);
  }

  toScene(p) { return new THREE.Vector3((p.x - this.center.x) / 1000, 0, -(p.y - this.center.y) / 1000); }

  // Rebuilds everything from the record; a newer record set meanwhile stops the asset loop.
  setProject(project, selectedWallId = null) {
    this.project = project;
    if (!this.travelling) this.travel = null;
    const generation = ++this.generation;
    this.rebuilding = this.rebuild(project, selectedWallId, generation);
    return this.rebuilding;
  }

  async rebuild(project, selectedWallId, generation) {
    this.gizmo.detach();
    if (this.selectedAssetId) {
      this.selectedAssetId = null;
      this.cb.onAssetSelect?.(null);
    }
    this.selectionBox.visible = false;
    disposeTree(this.model);
    this.model.clear();
    this.wallSections = [];
    this.colliders = [];
    const walls = (project?.walls ?? []).filter((w) => isShownWall(w) && wallLength(w) >= 10);
    if (!walls.length) {
      this.updateStartMarker();
      return;
    }
    const b = structureBounds(project);
    this.center = { x: (b.minX + b.maxX) / 2, y: (b.minY + b.maxY) / 2 };
    this.halfSize = { x: (b.maxX - b.minX) / 2000, z: (b.maxY - b.minY) / 2000 };
    this.size = Math.max(b.maxX - b.minX, b.maxY - b.minY) / 1000;
    const n = Math.max(6, Math.min(100, Math.ceil(this.size + 4)));
    const grid = new THREE.GridHelper(n, n, '#2d6d88', '#183447');
    grid.position.y = -0.012;
    grid.userData.type = 'grid';
    this.model.add(grid);

    const plan = project.settings?.render?.plan ?? null;
    const edgeMaterial = new THREE.LineBasicMaterial({ color: '#29404f' });
    for (const wall of walls) {
      const a = point(wall.startMm);
      const c = point(wall.endMm);
      const angle = Math.atan2(c.y - a.y, c.x - a.x);
      const sections = splitWallSections(wall, project.openings ?? []);
      const thickness = Math.max(1, Number(wall.thicknessMm) || 120) / 1000;
      const planMaterial = plan?.walls?.[wall.kind === 'exterior' ? 'exterior' : 'interior'];
      const color = planMaterial?.color
        ?? (wall.id === selectedWallId ? WALL_COLORS.selected : wall.status === 'candidate' ? WALL_COLORS.candidate
          : wall.kind === 'exterior' ? WALL_COLORS.exterior : WALL_COLORS.interior);
      sections.forEach((s, k) => {
        const length = (s.end - s.start) / 1000;
        const height = s.height / 1000;
        const geometry = new THREE.BoxGeometry(length, height, thickness);
        const material = new THREE.MeshStandardMaterial({
          color,
          roughness: clamp(planMaterial?.roughness ?? 0.82, 0.05, 1),
          metalness: clamp(planMaterial?.metalness ?? 0.02, 0, 1),
        });
        const mesh = new THREE.Mesh(geometry, material);
        const along = (s.start + s.end) / 2;
        const mid = { x: a.x + Math.cos(angle) * along, y: a.y + Math.sin(angle) * along };
        const at = this.toScene(mid);
        mesh.position.set(at.x, s.bottom / 1000 + height / 2, at.z);
        mesh.rotation.y = angle;
        mesh.name = sections.length > 1 ? `${wall.id}:${k + 1}` : String(wall.id);
        mesh.castShadow = true;
        mesh.receiveShadow = true;
        mesh.userData = { type: 'wall', wallId: wall.id, section: k };
        const edges = new THREE.LineSegments(new THREE.EdgesGeometry(geometry), edgeMaterial);
        edges.userData.type = 'edges';
        mesh.add(edges);
        this.model.add(mesh);
        mesh.updateMatrixWorld(true);
        this.wallSections.push({
          center: { x: at.x, y: mesh.position.y, z: at.z }, length, thickness, height, angle,
          box: new THREE.Box3().setFromObject(mesh),
        });
      });
    }

    const h = Math.max(2.4, ...walls.map((w) => (Number(w.heightMm) || 2800) / 1000));
    this.wallHeight = h;
    const rooms = (project.rooms ?? []).map(roomOutline).filter(Boolean);
    const outlines = rooms.length ? rooms : [[
      { x: b.minX, y: b.minY }, { x: b.maxX, y: b.minY }, { x: b.maxX, y: b.maxY }, { x: b.minX, y: b.maxY },
    ]];
    for (const outline of outlines) {
      const shape = new THREE.Shape(outline.map((p) => new THREE.Vector2((p.x - this.center.x) / 1000, (p.y - this.center.y) / 1000)));
      const add = (type, y, material, flip) => {
        const geometry = new THREE.ShapeGeometry(shape);
        const mesh = new THREE.Mesh(geometry, material);
        mesh.rotation.x = flip ? Math.PI / 2 : -Math.PI / 2;
        if (flip) mesh.scale.y = -1;
        mesh.position.y = y;
        mesh.receiveShadow = type === 'floor';
        mesh.userData.type = type;
        mesh.visible = type === 'floor' ? this.showFloor : this.showCeiling;
        this.model.add(mesh);
      };
      add('floor', 0.002, createSurfaceMaterial(project.settings?.floorSurface), false);
      add('ceiling', h - 0.003, createSurfaceMaterial(project.settings?.ceilingSurface), true);
      add('roof-exterior', h + 0.003, new THREE.MeshStandardMaterial({ color: '#697982', roughness: 0.96, side: THREE.DoubleSide }), true);
    }
    this.setLighting(project.settings?.lighting);

    for (const asset of project.assets ?? []) {
      if (generation !== this.generation) return;
      if (asset.visible === false) continue;
      try {
        await this.addAssetObject(asset, plan, generation);
      } catch (error) {
        this.cb.onAssetError?.(asset, error);
      }
    }
    if (generation !== this.generation) return;
    this.rebuildColliders();
    this.updateStartMarker();
  }

  // ---- walk-through ----------------------------------------------------------------------------

  rebuildColliders() {
    const walls = this.wallSections.map((w) => orientedBox(w.center, { x: w.length / 2, y: w.height / 2, z: w.thickness / 2 }, w.angle));
    const assets = this.model.children.filter((o) => o.userData.type === 'asset' && o.visible).map((group) => {
      const b = new THREE.Box3().setFromObject(group);
      return alignedBox(b.min.clone(), b.max.clone());
    }).filter((b) => Number.isFinite(b.min.x));
    this.colliders = [...walls, ...assets];
  }

  travelWorld() { return { half: this.halfSize, ceiling: this.wallHeight ?? 2.8, colliders: this.colliders }; }

  travelSettings() { return normalizeTravel(this.travel ?? this.project?.settings?.travel); }

  setTravelSettings(travel) {
    this.travel = normalizeTravel(travel);
    if (this.travelling) {
      const here = this.camera.position;
      const p = resolveTravelMove(here, here, this.travelWorld(), this.travel);
      this.camera.position.set(p.x, p.y, p.z);
    }
    this.updateStartMarker();
  }

  setTravelStartMarkerVisible(on) {
    this.markerWanted = Boolean(on);
    this.updateStartMarker();
  }

  updateStartMarker() {
    const travel = this.travelSettings();
    const start = this.model.children.length ? usableStart(travel.startPosition, this.travelWorld(), travel) : null;
    this.marker.visible = Boolean(start) && this.markerWanted && !this.travelling;
    if (start) this.marker.position.set(start.x, 0.018, start.z);
  }

  async addAssetObject(asset, plan, generation) {
    let content;
    if (asset.builtinType) {
      const model = builtinModel(asset.builtinType);
      if (!model) throw new Error('找不到内置模型');
      content = new THREE.Group();
      model.parts.forEach((part) => {
        const mesh = new THREE.Mesh(new THREE.BoxGeometry(...part.size), new THREE.MeshStandardMaterial({ color: part.color, roughness: 0.82, metalness: 0.02 }));
        mesh.position.set(...part.at);
        mesh.castShadow = true;
        mesh.receiveShadow = true;
        content.add(mesh);
      });
    } else {
      const bytes = await this.cb.resolveAsset?.(asset.libraryModelId);
      if (!bytes || generation !== this.generation || !this.project?.assets?.includes(asset)) return;
      const gltf = await new GLTFLoader().parseAsync(bytes instanceof ArrayBuffer ? bytes : bytes.buffer, '');
      if (!gltf.scene) throw new Error('GLB中没有可显示场景');
      content = gltf.scene;
    }
    const box = new THREE.Box3().setFromObject(content);
    const c = box.getCenter(new THREE.Vector3());
    content.position.sub(new THREE.Vector3(c.x, box.min.y, c.z));
    const group = new THREE.Group();
    group.name = asset.name || '导入模型';
    group.add(content);
    group.position.fromArray(asset.position ?? [0, 0, 0]);
    group.rotation.set(...(asset.rotation ?? [0, 0, 0]));
    group.scale.fromArray(asset.scale ?? [1, 1, 1]);
    group.userData = { type: 'asset', assetId: asset.id };
    const material = asset.material ?? plan?.assets?.find((m) => m.assetId === asset.id);
    if (material) {
      group.traverse((o) => {
        if (!o.isMesh) return;
        o.material = o.material.clone();
        o.material.color?.set(material.color);
        o.material.roughness = clamp(material.roughness, 0.05, 1);
        o.material.metalness = clamp(material.metalness, 0, 1);
      });
    }
    this.model.add(group);
    return group;
  }

  assetGroup(id) { return this.model.children.find((o) => o.userData.type === 'asset' && o.userData.assetId === id) ?? null; }

  selectAsset(id, byUser = false) {
    const group = id ? this.assetGroup(id) : null;
    this.selectedAssetId = group ? id : null;
    if (group && this.workspaceMode === 'edit') this.gizmo.attach(group);
    else this.gizmo.detach();
    this.selectionBox.visible = Boolean(group) && this.workspaceMode !== 'travel';
    if (group) this.selectionBox.setFromObject(group);
    this.cb.onAssetSelect?.(this.selectedAssetId, byUser);
  }

  setTransformMode(mode) { this.gizmo.setMode(mode); }

  // Floor, outline and wall snapping, then out of any wall it still stands in.
  constrain(group) {
    group.updateMatrixWorld(true);
    const box = new THREE.Box3().setFromObject(group);
    if (!Number.isFinite(box.min.x)) return;
    const d = assetConstraintShift(box, {
      half: this.halfSize, walls: this.wallSections, floorSnap: this.floorSnap, assetSnap: this.assetSnap,
    });
    group.position.x += d.x;
    group.position.y += d.y;
    group.position.z += d.z;
    group.updateMatrixWorld(true);
  }

  commitSelectedTransform() {
    const group = this.selectedAssetId ? this.assetGroup(this.selectedAssetId) : null;
    const asset = this.project?.assets?.find((a) => a.id === this.selectedAssetId);
    if (!group || !asset) return;
    this.constrain(group);
    group.scale.set(...group.scale.toArray().map((v) => clamp(v, 0.05, 20)));
    asset.position = group.position.toArray();
    asset.rotation = [group.rotation.x, group.rotation.y, group.rotation.z];
    asset.scale = group.scale.toArray();
    this.selectionBox.setFromObject(group);
    this.rebuildColliders();
    this.updateStartMarker();
    this.cb.onAssetChange?.(asset);
  }

  constrainSelectedAsset() { this.commitSelectedTransform(); }

  updateSelectedAssetTransform({ position, rotationY, scale }) {
    const group = this.selectedAssetId ? this.assetGroup(this.selectedAssetId) : null;
    if (!group) return;
    if (Array.isArray(position) && position.length === 3 && position.every(Number.isFinite)) group.position.fromArray(position);
    if (Number.isFinite(rotationY)) group.rotation.y = rotationY;
    if (Array.isArray(scale) && scale.length === 3) group.scale.fromArray(scale.map((v) => (Number.isFinite(v) ? clamp(v, 0.05, 20) : 1)));
    this.commitSelectedTransform();
  }

  deleteSelectedAsset() {
    const id = this.selectedAssetId;
    if (!id || !this.project) return;
    this.project.assets = this.project.assets.filter((a) => a.id !== id);
    const group = this.assetGroup(id);
    this.gizmo.detach();
    if (group) {
      this.model.remove(group);
      disposeTree(group);
    }
    this.selectedAssetId = null;
    this.selectionBox.visible = false;
    this.rebuildColliders();
    this.updateStartMarker();
    this.cb.onAssetDelete?.(id);
  }

  setFloorSnapEnabled(on) { this.floorSnap = Boolean(on); }

  setAssetSnapEnabled(on) { this.assetSnap = Boolean(on); }

  toggleFloor(on = !this.showFloor) {
    this.showFloor = on;
    for (const o of this.model.children) if (o.userData.type === 'floor') o.visible = on;
  }

  toggleRoof(on = !this.showCeiling) {
    this.showCeiling = on;
    for (const o of this.model.children) if (o.userData.type === 'ceiling' || o.userData.type === 'roof-exterior') o.visible = on;
  }

  setSurface(which, settings) {
    for (const o of this.model.children) {
      if (o.userData.type !== which) continue;
      o.material.map?.dispose();
      o.material.dispose();
      o.material = createSurfaceMaterial(settings);
    }
  }

  setLighting(settings) {
    const l = normalizeLighting(settings);
    const a = THREE.MathUtils.degToRad(l.azimuth);
    const e = THREE.MathUtils.degToRad(l.elevation);
    this.sun.position.set(18 * Math.cos(e) * Math.cos(a), 18 * Math.sin(e), 18 * Math.cos(e) * Math.sin(a));
    this.sun.intensity = l.intensity;
    this.sun.color.set(l.color);
    this.hemi.intensity = l.ambient;
    this.ambient.intensity = l.ambient * 0.32;
  }

  applyMaterialPlan(plan) {
    if (!this.project) return this.rebuilding;
    const settings = this.project.settings;
    settings.render = { ...(settings.render ?? {}), plan: structuredClone(plan) };
    for (const [key, material] of [['floorSurface', plan.floor], ['ceilingSurface', plan.ceiling]]) {
      const { preset, dataUrl, fileName, ...rest } = settings[key] ?? {};
      settings[key] = { ...rest, name: material.name, color: material.color, roughness: material.roughness, metalness: material.metalness };
    }
    for (const asset of this.project.assets ?? []) {
      const entry = plan.assets?.find((m) => m.assetId === asset.id);
      if (entry) asset.material = { name: entry.name, color: entry.color, roughness: entry.roughness, metalness: entry.metalness };
    }
    const selected = this.selectedAssetId;
    return this.setProject(this.project).then(() => selected && this.selectAsset(selected));
  }

  fit() {
    if (this.viewMode === 'top') return this.top();
    const s = Math.max(1, this.size);
    const target = [0, clamp(0.12 * s, 0.8, 1.4), 0];
    const toCamera = new THREE.Vector3(0.85, 0.9, 0.85).normalize();
    const distance = fitDistance({
      halfX: this.halfSize.x, halfZ: this.halfSize.z, height: this.wallHeight ?? 2.8, target,
      toCamera: toCamera.toArray(), fovDeg: this.camera.fov, aspect: this.camera.aspect,
    });
    this.controls.target.set(...target);
    this.camera.position.copy(toCamera.multiplyScalar(Math.max(distance, 0.5))).add(this.controls.target);
    this.camera.up.set(0, 1, 0);
    this.controls.update();
    this.keepFit = true;
    return undefined;
  }

  applyTopFrustum() {
    const k = Math.max(0.1, this.container.clientWidth / Math.max(1, this.container.clientHeight));
    const w = this.halfSize.x * 2 * 1.12;
    const d = this.halfSize.z * 2 * 1.12;
    const height = Math.max(d, w / k);
    const width = height * k;
    Object.assign(this.topCamera, { left: -width / 2, right: width / 2, top: height / 2, bottom: -height / 2 });
    this.topCamera.updateProjectionMatrix();
  }

  top() {
    if (this.viewMode !== 'top') this.rememberedTarget = this.controls.target.clone();
    this.viewMode = 'top';
    this.topCamera.position.set(0, Math.max(20, 2 * this.size), 0.001);
    this.topCamera.up.set(0, 0, -1);
    this.topCamera.lookAt(0, 0, 0);
    this.applyTopFrustum();
    this.controls.enabled = false;
    this.cb.onViewModeChange?.('top');
  }

  perspective(refit = true) {
    this.viewMode = 'perspective';
    this.camera.up.set(0, 1, 0);
    this.controls.enabled = this.workspaceMode !== 'travel';
    if (refit) this.fit();
    else if (this.rememberedTarget) this.controls.target.copy(this.rememberedTarget);
    this.cb.onViewModeChange?.('perspective');
  }

  getCameraState() {
    let target = this.controls.target.toArray();
    if (this.travelling) target = this.camera.position.clone().add(this.camera.getWorldDirection(new THREE.Vector3())).toArray();
    else if (this.viewMode === 'top' && this.rememberedTarget) target = this.rememberedTarget.toArray();
    return { mode: 'perspective', position: this.camera.position.toArray(), quaternion: this.camera.quaternion.toArray(), target, fov: this.camera.fov };
  }

  applyCameraState(state) {
    if (!state) return false;
    this.keepFit = false;
    this.camera.position.fromArray(state.position);
    this.camera.quaternion.fromArray(state.quaternion);
    this.camera.fov = state.fov;
    this.camera.updateProjectionMatrix();
    this.controls.target.fromArray(state.target);
    this.controls.update();
    return true;
  }

  // "travel" enters the walk-through and answers whether it could; the others leave it.
  setWorkspaceMode(mode, travel) {
    if (mode === 'travel') return this.enterTravel(travel);
    if (this.travelling) this.leaveTravel();
    this.workspaceMode = mode;
    this.controls.enabled = this.viewMode !== 'top';
    if (mode !== 'edit') this.gizmo.detach();
    if (this.selectedAssetId) this.selectAsset(this.selectedAssetId);
    return true;
  }

  setTravelStartPlacementEnabled(on) { this.travelPlacing = Boolean(on); }

  // Travel start: a floor point inside the plan, clear of walls and furniture.
  placeTravelStart(hit) {
    const travel = this.travelSettings();
    const r = travel.collisionRadius;
    if (!hit) {
      this.cb.onTravelStartError?.(new Error('没有识别到可用地面，请调整视角后重试'));
      return false;
    }
    if (Math.abs(hit.x) > this.halfSize.x || Math.abs(hit.z) > this.halfSize.z) {
      this.cb.onTravelStartError?.(new Error('旅行起点必须位于当前户型范围内'));
      return false;
    }
    const y = travel.mode === 'walk' ? travel.eyeHeight : clamp(travel.eyeHeight, r, Math.max(r, this.wallHeight - r));
    const p = clampTravelPosition({ x: hit.x, y, z: hit.z }, this.travelWorld(), travel);
    if (collides(p, this.colliders, travel)) {
      this.cb.onTravelStartError?.(new Error('该位置与墙体或家具重叠，请选择空旷位置'));
      return false;
    }
    this.travelPlacing = false;
    const start = [p.x, p.y, p.z];
    this.travel = { ...travel, startPosition: start };
    this.cb.onTravelStartChange?.(start);
    this.updateStartMarker();
    return true;
  }

  // The horizontal direction, of 16, with the most room ahead, favouring the current view.
  bestTravelHeading(from) {
    const current = this.camera.getWorldDirection(new THREE.Vector3()).setY(0);
    if (current.lengthSq() > 1e-9) current.normalize();
    const targets = this.model.children.filter((o) => o.userData.type === 'wall' || o.userData.type === 'asset');
    const ray = new THREE.Raycaster();
    let best = null;
    for (let k = 0; k < 16; k += 1) {
      const a = (k * Math.PI) / 8;
      const dir = new THREE.Vector3(Math.cos(a), 0, Math.sin(a));
      ray.set(from, dir);
      const hit = ray.intersectObjects(targets, true).find((h) => h.object.isMesh);
      const score = (hit ? hit.distance : 1000) + 0.01 * Math.max(0, dir.dot(current));
      if (!best || score > best.score) best = { score, dir };
    }
    return best.dir;
  }

  enterTravel(travelSettings) {
    const travel = normalizeTravel(travelSettings ?? this.project?.settings?.travel);
    const start = usableStart(travel.startPosition, this.travelWorld(), travel);
    if (!start) return false;
    this.savedCamera = this.getCameraState();
    this.travel = travel;
    this.workspaceMode = 'travel';
    if (this.viewMode === 'top') this.perspective(false);
    this.travelling = true;
    this.controls.enabled = false;
    this.gizmo.detach();
    this.selectionBox.visible = false;
    this.camera.up.set(0, 1, 0);
    this.camera.position.set(start.x, start.y, start.z);
    this.camera.updateMatrixWorld(true);
    const dir = this.bestTravelHeading(this.camera.position.clone());
    this.camera.lookAt(start.x + dir.x, start.y, start.z + dir.z);
    this.look.setFromQuaternion(this.camera.quaternion, 'YXZ');
    this.keys.clear();
    this.clock.start();
    this.updateStartMarker();
    return true;
  }

  leaveTravel() {
    if (!this.travelling) return;
    this.unlockTravelPointer();
    this.travelling = false;
    this.workspaceMode = 'edit';
    this.keys.clear();
    this.clock.stop();
    this.controls.enabled = true;
    const restored = this.savedCamera && this.applyCameraState(this.savedCamera);
    if (!restored) {
      const ahead = this.camera.getWorldDirection(new THREE.Vector3());
      this.controls.target.copy(this.camera.position).add(ahead);
    }
    this.savedCamera = null;
    this.updateStartMarker();
  }

  setTravelAction(action, pressed) {
    if (pressed) this.keys.add(action);
    else this.keys.delete(action);
  }

  stepTravel(dt) {
    if (!this.keys.size || !(dt > 0)) return;
    const travel = this.travel;
    const forward = this.camera.getWorldDirection(new THREE.Vector3());
    const dir = heldDirection(this.keys, forward, travel.mode);
    if (!dir) return;
    const s = travel.speed * dt;
    const from = this.camera.position;
    const to = { x: from.x + dir.x * s, y: travel.mode === 'walk' ? travel.eyeHeight : from.y + dir.y * s, z: from.z + dir.z * s };
    const p = resolveTravelMove(from, to, this.travelWorld(), travel);
    if (Math.hypot(p.x - from.x, p.y - from.y, p.z - from.z) >= 0.0003) this.camera.position.set(p.x, p.y, p.z);
  }

  lockTravelPointer() {
    if (!this.travelling) return false;
    try {
      const request = this.renderer.domElement.requestPointerLock?.();
      request?.catch?.(() => {});
    } catch {
      return false;
    }
    return true;
  }

  unlockTravelPointer() {
    if (document.pointerLockElement === this.renderer.domElement) document.exitPointerLock?.();
  }

  // The mouse turns the view only while the pointer is locked; the browser releases it on Esc.
  bindPointerLock() {
    const el = this.renderer.domElement;
    this.onPointerLockChange = () => {
      const locked = document.pointerLockElement === el;
      if (locked === this.pointerLocked) return;
      this.pointerLocked = locked;
      this.cb.onTravelLockChange?.(locked);
    };
    document.addEventListener('pointerlockchange', this.onPointerLockChange);
    this.onLookMove = (e) => {
      if (!this.travelling || !this.pointerLocked) return;
      this.turnView(e.movementX || 0, e.movementY || 0);
    };
    document.addEventListener('mousemove', this.onLookMove);
  }

  turnView(dx, dy) {
    this.look.setFromQuaternion(this.camera.quaternion, 'YXZ');
    this.look.y -= dx * LOOK_SPEED;
    this.look.x = clamp(this.look.x - dy * LOOK_SPEED, -Math.PI / 2, Math.PI / 2);
    this.look.z = 0;
    this.camera.quaternion.setFromEuler(this.look);
  }

  bindPointer() {
    const el = this.renderer.domElement;
    let press = null;
    el.addEventListener('pointerdown', (e) => { press = { x: e.clientX, y: e.clientY }; });
    el.addEventListener('pointerup', (e) => {
      if (!press || this.gizmo.dragging || this.travelling) return;
      const moved = Math.hypot(e.clientX - press.x, e.clientY - press.y);
      press = null;
      if (moved > 5) return;
      const rect = el.getBoundingClientRect();
      const ndc = new THREE.Vector2(((e.clientX - rect.left) / rect.width) * 2 - 1, -((e.clientY - rect.top) / rect.height) * 2 + 1);
      const ray = new THREE.Raycaster();
      ray.setFromCamera(ndc, this.viewMode === 'top' ? this.topCamera : this.camera);
      const hits = ray.intersectObjects(this.model.children, true);
      if (this.travelPlacing) {
        const floor = hits.find((h) => h.object.userData.type === 'floor' && h.object.visible);
        const planeHit = floor?.point ?? ray.ray.intersectPlane(new THREE.Plane(new THREE.Vector3(0, 1, 0), 0), new THREE.Vector3());
        this.placeTravelStart(planeHit);
        return;
      }
      if (this.workspaceMode === 'travel') return;
      for (const hit of hits) {
        let o = hit.object;
        while (o && o.userData.type !== 'asset') o = o.parent;
        if (o) {
          this.selectAsset(o.userData.assetId, true);
          return;
        }
      }
      this.selectAsset(null, true);
    });
  }

  // The visible model as binary glTF with the export names; temporary copies are disposed.
  async exportGlb() {
    await this.rebuilding;
    const root = new THREE.Scene();
    root.name = 'Model';
    this.model.updateMatrixWorld(true);
    const visible = (o) => { for (let p = o; p && p !== this.model; p = p.parent) if (!p.visible) return false; return true; };
    const meshes = this.model.children.filter((o) => visible(o));
    const wallMeshes = meshes.filter((o) => o.isMesh && o.userData.type === 'wall');
    const wallNames = wallExportNames(wallMeshes.map((m) => ({ wallId: m.userData.wallId })));
    const inverse = this.model.matrixWorld.clone().invert();
    const owned = [];
    const copies = (mesh, name) => exportMeshCopies(mesh, inverse.clone().multiply(mesh.matrixWorld), name, owned);
    wallMeshes.forEach((m, i) => root.add(...copies(m, wallNames[i])));
    for (const [type, base] of [['floor', 'Floor'], ['ceiling', 'Ceiling'], ['roof-exterior', 'Roof']]) {
      const list = meshes.filter((o) => o.isMesh && o.userData.type === type);
      const names = kindExportNames(base, list.length);
      list.forEach((m, i) => root.add(...copies(m, names[i])));
    }
    const perName = new Map();
    for (const group of meshes.filter((o) => o.userData.type === 'asset')) {
      const name = sanitizeExportName(group.name, '导入模型');
      const count = (perName.get(name) ?? 0) + 1;
      perName.set(name, count);
      const holder = new THREE.Group();
      holder.name = `${name}_${String(count).padStart(2, '0')}`;
      let part = 0;
      group.traverse((o) => {
        if (!o.isMesh || !visible(o)) return;
        part += 1;
        const made = copies(o, sanitizeExportName(o.name, `${name}_Part${String(part).padStart(2, '0')}`));
        if (made.length) holder.add(...made);
      });
      root.add(holder);
    }
    try {
      return await new GLTFExporter().parseAsync(root, { binary: true, onlyVisible: true });
    } finally {
      root.clear();
      disposeOwned(owned);
    }
  }

  // ---- captures --------------------------------------------------------------------------------

  // The drawn view as a PNG, at most maxDimension on its longer side and never enlarged.
  snapshot(name, maxDimension = 2048) {
    const src = this.renderer.domElement;
    const k = Math.min(1, Math.max(1, Number(maxDimension) || 2048) / Math.max(src.width, src.height, 1));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(src.width * k));
    canvas.height = Math.max(1, Math.round(src.height * k));
    canvas.getContext('2d').drawImage(src, 0, 0, canvas.width, canvas.height);
    return { name, dataUrl: canvas.toDataURL('image/png'), width: canvas.width, height: canvas.height };
  }

  // Hides the helpers (and lines when asked) for one capture, then brings them and the view back.
  async withCaptureView(cameraState, { hideLines = false } = {}, capture) {
    await this.rebuilding;
    const before = this.getCameraState();
    const beforeView = this.viewMode;
    const hidden = [];
    const hide = (o) => { if (o.visible) { hidden.push(o); o.visible = false; } };
    hide(this.gizmo.getHelper());
    hide(this.selectionBox);
    hide(this.marker);
    this.model.traverse((o) => {
      if (o.userData.type === 'grid' || (hideLines && (o.isLine || o.isLineSegments || o.isPoints))) hide(o);
    });
    const applied = cameraState ? this.applyCameraState(cameraState) : false;
    if (applied && this.viewMode === 'top') this.viewMode = 'perspective';
    try {
      return capture(this.viewMode === 'top' ? this.topCamera : this.camera);
    } finally {
      for (const o of hidden) o.visible = true;
      if (applied) {
        this.viewMode = beforeView;
        this.applyCameraState(before);
      }
      this.renderFrame();
    }
  }

  captureSourceView(cameraState = null, maxDimension = 2048) {
    return this.withCaptureView(cameraState, {}, (camera) => {
      this.renderer.render(this.scene, camera);
      return { source: this.snapshot(SOURCE_NAME, maxDimension), camera: this.getCameraState() };
    });
  }

  // The view, its depth, its region labels and the selected model's mask, all of one camera.
  captureRenderBundle({ selectedAssetId = null, cameraState = null, maxDimension = 2048 } = {}) {
    return this.withCaptureView(cameraState, { hideLines: true }, (camera) => {
      const render = () => this.renderer.render(this.scene, camera);
      render();
      const source = this.snapshot(SOURCE_NAME, maxDimension);
      const background = this.scene.background;
      this.scene.background = new THREE.Color('#000000');
      const depthMaterial = new THREE.MeshDepthMaterial();
      this.scene.overrideMaterial = depthMaterial;
      render();
      const depth = this.snapshot('深度图.png', maxDimension);
      this.scene.overrideMaterial = null;
      depthMaterial.dispose();
      const meshes = [];
      this.model.traverse((o) => { if (o.isMesh) meshes.push(o); });
      const swap = (colorOf) => {
        const made = [];
        for (const m of meshes) {
          m.userData.captureMaterial = m.material;
          const flat = new THREE.MeshBasicMaterial({ color: colorOf(m), side: THREE.DoubleSide });
          made.push(flat);
          m.material = flat;
        }
        return () => {
          for (const m of meshes) { m.material = m.userData.captureMaterial; delete m.userData.captureMaterial; }
          for (const f of made) f.dispose();
        };
      };
      let restore = swap((m) => semanticColor(m, this.project));
      render();
      const semantic = this.snapshot('区域标识图.png', maxDimension);
      restore();
      let mask = null;
      const group = selectedAssetId ? this.assetGroup(selectedAssetId) : null;
      if (group) {
        const inside = new Set();
        group.traverse((o) => inside.add(o));
        restore = swap((m) => (inside.has(m) ? '#ffffff' : '#000000'));
        render();
        mask = this.snapshot('选中模型蒙版.png', maxDimension);
        restore();
      }
      this.scene.background = background;
      return { source, depth, semantic, ...(mask ? { mask } : {}), camera: this.getCameraState() };
    });
  }

  dispose() {
    document.removeEventListener('pointerlockchange', this.onPointerLockChange);
    document.removeEventListener('mousemove', this.onLookMove);
    this.loop.dispose();
    this.resizeObserver.disconnect();
    disposeTree(this.model);
    this.renderer.dispose();
  }
}
