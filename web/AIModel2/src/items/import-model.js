// Turns a model the user picked (GLB, OBJ, STL or FBX with its companion files) into an item
// asset: loaded with three.js, scaled to metres, stored as GLB with a rendered thumbnail.
import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { DRACOLoader } from 'three/examples/jsm/loaders/DRACOLoader.js';
import { OBJLoader } from 'three/examples/jsm/loaders/OBJLoader.js';
import { MTLLoader } from 'three/examples/jsm/loaders/MTLLoader.js';
import { STLLoader } from 'three/examples/jsm/loaders/STLLoader.js';
import { FBXLoader } from 'three/examples/jsm/loaders/FBXLoader.js';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';
import { MeshoptDecoder } from 'three/examples/jsm/libs/meshopt_decoder.module.js';
import { chooseModelFiles, createCompanionResolver, extensionOf, getLocalModelUnitScale } from './library.js';
import { checkModelBytes, ModelParseError } from './model-checks.js';
import { encodeCanvasWebp } from '../materials/safe-image.js';
import { FALLBACK_THUMBNAIL } from './fallback-thumbnail.js';

export const DRACO_DECODER_PATH = '/AIModel2/vendor/three/draco/';
export { FALLBACK_THUMBNAIL };
export const THUMBNAIL_SIZE = 320;
export const NO_GEOMETRY = '模型中没有可显示的几何体';
export const THUMBNAIL_FAILED = '无法生成模型缩略图';
const ONE_MTL = 'OBJ 每次只能配套一个 MTL 文件';
const GLB_TYPE = 'model/gltf-binary';

const baseName = (name) => String(name ?? '').split(/[\\/]/).pop().replace(/\.[^.]*$/, '');

// Resolves once every item the loaders started (textures, buffers) has ended, hit or miss.
function trackManager(manager) {
  let pending = 0;
  let waiters = [];
  const start = manager.itemStart.bind(manager);
  const end = manager.itemEnd.bind(manager);
  manager.itemStart = (url) => {
    pending += 1;
    start(url);
  };
  manager.itemEnd = (url) => {
    end(url);
    pending -= 1;
    if (pending === 0) {
      const done = waiters;
      waiters = [];
      for (const fn of done) fn();
    }
  };
  return () => (pending === 0 ? Promise.resolve() : new Promise((resolve) => waiters.push(resolve)));
}

const NEAR_WHITE = 0.92;
function replaceObjMaterial(material, usesVertexColours) {
  if (material.map) {
    material.side = THREE.DoubleSide;
    return material;
  }
  const colour = material.color ? material.color.clone() : new THREE.Color('#b1b7c0');
  // Pure white OBJ defaults read as blank plaster under the editor's lights; a light grey keeps shape.
  // Judged on the colour as written in the file (sRGB), not on three's linear working copy.
  const written = colour.getRGB({ r: 0, g: 0, b: 0 }, THREE.SRGBColorSpace);
  if (!usesVertexColours && written.r > NEAR_WHITE && written.g > NEAR_WHITE && written.b > NEAR_WHITE) colour.set('#aeb4bd');
  const next = new THREE.MeshStandardMaterial({
    name: material.name, color: colour, metalness: 0.04, roughness: 0.72, side: THREE.DoubleSide,
    transparent: Boolean(material.transparent) || (material.opacity ?? 1) < 1, opacity: material.opacity ?? 1,
    vertexColors: usesVertexColours,
  });
  material.dispose?.();
  return next;
}

async function loadObj(primary, companions, manager) {
  const mtls = companions.filter((f) => extensionOf(f.name) === 'mtl');
  if (mtls.length > 1) throw new Error(ONE_MTL);
  const loader = new OBJLoader(manager);
  if (mtls.length) {
    const materials = new MTLLoader(manager).parse(await mtls[0].text(), '');
    materials.preload();
    loader.setMaterials(materials);
  }
  const object = loader.parse(await primary.text());
  object.traverse((node) => {
    if (!node.isMesh) return;
    if (!node.geometry.attributes.normal) node.geometry.computeVertexNormals();
    const vertexColours = Boolean(node.geometry.attributes.color);
    node.material = Array.isArray(node.material)
      ? node.material.map((m) => replaceObjMaterial(m, vertexColours))
      : replaceObjMaterial(node.material, vertexColours);
  });
  return object;
}

// The engine's parser texts are English and about its internals: a file it cannot read fails with
// an empty message, so each caller shows its own failure text.
async function parsed(work) {
  try {
    return await work();
  } catch (error) {
    if (error instanceof ModelParseError || !(error instanceof Error) || /^[^\u4e00-\u9fff]*$/.test(error.message ?? '')) {
      throw new ModelParseError('', { cause: error });
    }
    throw error;
  }
}

async function loadByFormat(ext, primary, companions, manager) {
  if (ext === 'glb') {
    const bytes = await primary.arrayBuffer();
    await parsed(() => checkModelBytes('glb', bytes));
    const loader = new GLTFLoader(manager);
    // The decoder is the editor's own file, not a companion: it must not go through the
    // companion lookup, which answers anything it does not know with an empty file.
    const draco = new DRACOLoader().setDecoderPath(DRACO_DECODER_PATH);
    loader.setDRACOLoader(draco).setMeshoptDecoder(MeshoptDecoder);
    try {
      const gltf = await parsed(() => loader.parseAsync(bytes, ''));
      return gltf.scene;
    } finally {
      draco.dispose();
    }
  }
  if (ext === 'obj') return parsed(() => loadObj(primary, companions, manager));
  if (ext === 'fbx') {
    const bytes = await primary.arrayBuffer();
    return parsed(() => new FBXLoader(manager).parse(bytes, ''));
  }
  const bytes = await primary.arrayBuffer();
  await parsed(() => checkModelBytes('stl', bytes));
  const geometry = await parsed(() => new STLLoader(manager).parse(bytes));
  const mesh = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({ color: '#d7d7d7', roughness: 0.72, metalness: 0.04 }));
  const group = new THREE.Group();
  group.add(mesh);
  return group;
}

/**
 * Loads the chosen files into a three.js object. Companion requests are answered from the
 * picked files only; anything the model asks for that was not picked fails the load.
 */
export async function loadLocalModel(files, { createUrl, revokeUrl } = {}) {
  // One file, an array or a FileList from the picker.
  const list = files instanceof Blob ? [files] : Array.from(files);
  const { primary, companions } = chooseModelFiles(list);
  const ext = extensionOf(primary.name);
  const resolver = createCompanionResolver(companions, { ...(createUrl ? { createUrl } : {}), ...(revokeUrl ? { revokeUrl } : {}) });
  const manager = new THREE.LoadingManager();
  manager.setURLModifier((url) => resolver.resolve(url));
  const settled = trackManager(manager);
  let object;
  try {
    object = await loadByFormat(ext, primary, companions, manager);
    await settled();
  } catch (error) {
    try {
      resolver.finish();
    } catch {
      // The loader's own failure says more than a list of misses it may have caused.
    }
    throw error;
  }
  resolver.finish();
  return { object, primary, ext };
}

export function measure(object) {
  object.updateMatrixWorld(true);
  return new THREE.Box3().setFromObject(object);
}

/** A 320 × 320 WebP of the model from above the front right corner. */
export async function renderModelThumbnail(object, box, { canvas } = {}) {
  const target = canvas ?? (typeof document === 'undefined' ? new OffscreenCanvas(THUMBNAIL_SIZE, THUMBNAIL_SIZE) : document.createElement('canvas'));
  target.width = THUMBNAIL_SIZE;
  target.height = THUMBNAIL_SIZE;
  const renderer = new THREE.WebGLRenderer({ canvas: target, antialias: true, alpha: false, preserveDrawingBuffer: true });
  const former = object.parent;
  const scene = new THREE.Scene();
  try {
    renderer.setPixelRatio(1);
    renderer.setSize(THUMBNAIL_SIZE, THUMBNAIL_SIZE, false);
    renderer.outputColorSpace = THREE.SRGBColorSpace;
    renderer.toneMapping = THREE.ACESFilmicToneMapping;
    renderer.toneMappingExposure = 1.05;
    scene.background = new THREE.Color('#e8eaed');
    scene.add(new THREE.HemisphereLight('#ffffff', '#7b8087', 2.1));
    const sun = new THREE.DirectionalLight('#ffffff', 3.2);
    sun.position.set(4, 6, 5);
    scene.add(sun);
    scene.add(object);
    const centre = box.getCenter(new THREE.Vector3());
    const r = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 0.01);
    const camera = new THREE.PerspectiveCamera(34, 1, Math.max(r / 100, 0.001), 20 * r + 10);
    camera.position.copy(centre).add(new THREE.Vector3(1.25, 0.85, 1.25).normalize().multiplyScalar(3.35 * r));
    camera.lookAt(centre);
    renderer.render(scene, camera);
    const blob = await encodeCanvasWebp(target, 0.88).catch(() => null);
    if (!blob) throw new Error(THUMBNAIL_FAILED);
    return blob;
  } finally {
    scene.remove(object);
    if (former) former.add(object);
    renderer.dispose();
    renderer.forceContextLoss();
  }
}

async function exportGlb(object) {
  const buffer = await new GLTFExporter().parseAsync(object, { binary: true });
  return buffer;
}

/**
 * Imports a model: `assets` is the asset store (`saveAsset`, `deleteAsset`). Returns the item
 * asset for the user library or the item tool; nothing is stored when the model has no geometry.
 */
export async function importLocalModel(files, { modelUnit = 'auto', name, category } = {}, {
  assets, randomUUID = () => globalThis.crypto.randomUUID(), now = () => new Date(), logger = console,
  renderThumbnail = renderModelThumbnail, createUrl, revokeUrl,
} = {}) {
  const { object, primary, ext } = await loadLocalModel(files, { createUrl, revokeUrl });
  let box = measure(object);
  const size = box.isEmpty() ? [0, 0, 0] : box.getSize(new THREE.Vector3()).toArray();
  const scale = getLocalModelUnitScale(ext, modelUnit, size);
  if (scale !== 1) {
    object.scale.multiplyScalar(scale);
    box = measure(object);
  }
  // A lone point or an empty group has nothing to show or to place.
  const extent = box.isEmpty() ? [0, 0, 0] : box.getSize(new THREE.Vector3()).toArray();
  if (!extent.every(Number.isFinite) || extent.every((d) => d === 0)) throw new Error(NO_GEOMETRY);

  const base = baseName(primary.name) || '导入模型';
  const modelFile = ext === 'glb' && scale === 1
    ? primary
    : new File([await exportGlb(object)], `${base}.glb`, { type: GLB_TYPE });
  const src = await assets.saveAsset(modelFile);
  const label = String(name ?? '').trim() || base;
  let thumbnail = FALLBACK_THUMBNAIL;
  try {
    const picture = await renderThumbnail(object, box);
    thumbnail = await assets.saveAsset(new File([picture], `${label}-thumbnail.webp`, { type: 'image/webp' }));
  } catch (error) {
    logger.warn?.('[model import] thumbnail failed', error);
  }
  const centre = box.getCenter(new THREE.Vector3());
  const dims = box.getSize(new THREE.Vector3()).toArray().map((d) => Math.max(d, 0.001));
  return {
    id: `local-${randomUUID()}`, category: category || 'furniture', name: label, thumbnail, source: 'mine', src,
    dimensions: dims, offset: [-centre.x, -box.min.y, -centre.z], rotation: [0, 0, 0], scale: [1, 1, 1],
    tags: ['imported', 'floor'], sourceFormat: ext, createdAt: now().toISOString(),
  };
}
