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
import { clamp, isShownWall, normalizeLighting, point, wallLength } from './project.js';
import { kindExportNames, sanitizeExportName, splitWallSections, structureBounds, wallExportNames } from './walls.js';

const WALL_COLORS = { selected: '#ffd43b', candidate: '#f5b942', exterior: '#9bb8cd', interior: '#e5ebf0' };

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
    this.keys = new Set();
    this.clock = new THREE.Clock(false);

    this.loop = createRenderLoop({ visibilityType: 'host:tarvik-visibility', render: () => this.renderFrame() });
    this.loop.start();
    this.resizeObserver = new ResizeObserver(() => this.resize());
    this.resizeObserver.observe(container);
    this.bindPointer();
    this.resize();
  }

  get frames() { return this.loop.frames; }
  get rendering() { return this.loop.rendering; }

  resize() {
    const w = Math.max(1, this.container.clientWidth);
    const h = Math.max(1, this.container.clientHeight);
    this.renderer.setSize(w, h, false);
    this.renderer.domElement.style.width = '100%';
    this.renderer.domElement.style.height = '100%';
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    if (this.viewMode === 'top') this.applyTopFrustum();
    this.renderFrame();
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
    const walls = (project?.walls ?? []).filter((w) => isShownWall(w) && wallLength(w) >= 10);
    if (!walls.length) return;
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

  selectAsset(id) {
    const group = id ? this.assetGroup(id) : null;
    this.selectedAssetId = group ? id : null;
    if (group && this.workspaceMode === 'edit') this.gizmo.attach(group);
    else this.gizmo.detach();
    this.selectionBox.visible = Boolean(group) && this.workspaceMode !== 'travel';
    if (group) this.selectionBox.setFromObject(group);
    this.cb.onAssetSelect?.(this.selectedAssetId);
  }

  setTransformMode(mode) { this.gizmo.setMode(mode); }

  // Floor snapping keeps the model's lowest point on the floor.
  constrain(group) {
    if (this.floorSnap !== false) {
      const box = new THREE.Box3().setFromObject(group);
      if (Number.isFinite(box.min.y)) group.position.y -= box.min.y;
    }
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
    this.cb.onAssetChange?.(asset);
  }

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
    this.cb.onAssetDelete?.(id);
  }

  setFloorSnapEnabled(on) { this.floorSnap = Boolean(on); }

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
    this.camera.position.set(0.85 * s, 0.9 * s, 0.85 * s);
    this.controls.target.set(0, clamp(0.12 * s, 0.8, 1.4), 0);
    this.camera.up.set(0, 1, 0);
    this.controls.update();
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
    this.camera.position.fromArray(state.position);
    this.camera.quaternion.fromArray(state.quaternion);
    this.camera.fov = state.fov;
    this.camera.updateProjectionMatrix();
    this.controls.target.fromArray(state.target);
    this.controls.update();
    return true;
  }

  setWorkspaceMode(mode) {
    this.workspaceMode = mode;
    if (mode !== 'edit') this.gizmo.detach();
    else if (this.selectedAssetId) this.selectAsset(this.selectedAssetId);
  }

  // Travel start: a click on the floor inside the structure bounds.
  setTravelStartPlacementEnabled(on) { this.travelPlacing = Boolean(on); }

  placeTravelStart(hit) {
    const r = this.project?.settings?.travel?.collisionRadius ?? 0.25;
    if (Math.abs(hit.x) > this.halfSize.x - r || Math.abs(hit.z) > this.halfSize.z - r) {
      this.cb.onTravelStartError?.(new Error('旅行起点必须位于当前户型范围内'));
      return false;
    }
    this.travelPlacing = false;
    this.cb.onTravelStartChange?.([hit.x, 0, hit.z]);
    return true;
  }

  enterTravel(start, travel) {
    if (!start) return false;
    this.savedCamera = this.getCameraState();
    this.travelling = true;
    this.travel = travel;
    this.controls.enabled = false;
    this.gizmo.detach();
    this.camera.position.set(start[0], travel.eyeHeight, start[2]);
    this.camera.lookAt(start[0] + 1, travel.eyeHeight, start[2]);
    this.clock.start();
    return true;
  }

  leaveTravel() {
    this.travelling = false;
    this.clock.stop();
    this.controls.enabled = true;
    if (this.savedCamera) this.applyCameraState(this.savedCamera);
  }

  setTravelAction(action, pressed) {
    if (pressed) this.keys.add(action);
    else this.keys.delete(action);
  }

  stepTravel(dt) {
    if (!this.keys.size || !(dt > 0)) return;
    const forward = this.camera.getWorldDirection(new THREE.Vector3());
    if (this.travel.mode === 'walk') forward.y = 0;
    if (forward.lengthSq() < 1e-6) forward.set(0, 0, -1);
    forward.normalize();
    const right = forward.clone().cross(new THREE.Vector3(0, 1, 0));
    const move = new THREE.Vector3();
    if (this.keys.has('forward')) move.add(forward);
    if (this.keys.has('backward')) move.sub(forward);
    if (this.keys.has('right')) move.add(right);
    if (this.keys.has('left')) move.sub(right);
    if (this.travel.mode === 'fly' && this.keys.has('up')) move.y += 1;
    if (this.travel.mode === 'fly' && this.keys.has('down')) move.y -= 1;
    if (move.lengthSq() === 0) return;
    move.normalize().multiplyScalar(this.travel.speed * dt);
    const r = this.travel.collisionRadius;
    const p = this.camera.position.clone().add(move);
    p.x = clamp(p.x, -Math.max(r, this.halfSize.x - r), Math.max(r, this.halfSize.x - r));
    p.z = clamp(p.z, -Math.max(r, this.halfSize.z - r), Math.max(r, this.halfSize.z - r));
    p.y = this.travel.mode === 'walk' ? this.travel.eyeHeight : clamp(p.y, r, Math.max(r, (this.wallHeight ?? 2.8) - r));
    this.camera.position.copy(p);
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
        const floor = hits.find((h) => h.object.userData.type === 'floor');
        const planeHit = floor?.point ?? ray.ray.intersectPlane(new THREE.Plane(new THREE.Vector3(0, 1, 0), 0), new THREE.Vector3());
        if (planeHit) this.placeTravelStart(planeHit);
        return;
      }
      if (this.workspaceMode === 'travel') return;
      for (const hit of hits) {
        let o = hit.object;
        while (o && o.userData.type !== 'asset') o = o.parent;
        if (o) {
          this.selectAsset(o.userData.assetId);
          return;
        }
      }
      this.selectAsset(null);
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
    const copy = (mesh, name) => {
      const m = new THREE.Mesh(mesh.geometry, mesh.material);
      m.name = name;
      m.applyMatrix4(inverse.clone().multiply(mesh.matrixWorld));
      return m;
    };
    wallMeshes.forEach((m, i) => root.add(copy(m, wallNames[i])));
    for (const [type, base] of [['floor', 'Floor'], ['ceiling', 'Ceiling'], ['roof-exterior', 'Roof']]) {
      const list = meshes.filter((o) => o.isMesh && o.userData.type === type);
      const names = kindExportNames(base, list.length);
      list.forEach((m, i) => root.add(copy(m, names[i])));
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
        holder.add(copy(o, sanitizeExportName(o.name, `${name}_Part${String(part).padStart(2, '0')}`)));
      });
      root.add(holder);
    }
    const result = await new GLTFExporter().parseAsync(root, { binary: true, onlyVisible: true });
    root.clear();
    return result;
  }

  dispose() {
    this.loop.dispose();
    this.resizeObserver.disconnect();
    disposeTree(this.model);
    this.renderer.dispose();
  }
}
