// Copies of scene meshes for the binary glTF export. A texture transform is baked into a copy
// of the texture coordinates (glTF's own transform extension has no rotation centre, so a
// turned floor picture would come out turned about its corner); an instanced mesh becomes one
// mesh per instance. Every copy made here is listed in `owned` for disposal afterwards.
import * as THREE from 'three';

const UV_NAMES = ['uv', 'uv1', 'uv2', 'uv3'];
const EPS = 1e-9;

function textureEntries(material) {
  return Object.entries(material).filter(([, v]) => v?.isTexture);
}

function sameMatrix(a, b) {
  return a.elements.every((v, i) => Math.abs(v - b.elements[i]) <= EPS);
}

const IDENTITY = new THREE.Matrix3();

// The one UV channel and transform all of a material's textures share, when that transform is
// not the identity; else null (nothing to bake, or the textures disagree).
export function sharedTextureTransform(material) {
  if (!material || Array.isArray(material)) return null;
  const textures = textureEntries(material).map(([, t]) => t);
  if (!textures.length) return null;
  for (const t of textures) if (t.matrixAutoUpdate) t.updateMatrix();
  const channel = textures[0].channel ?? 0;
  const matrix = textures[0].matrix;
  if (textures.some((t) => (t.channel ?? 0) !== channel || !sameMatrix(t.matrix, matrix))) return null;
  if (sameMatrix(matrix, IDENTITY)) return null;
  return { channel, matrix: matrix.clone() };
}

function untransformedTexture(texture) {
  const copy = texture.clone();
  copy.offset.set(0, 0);
  copy.repeat.set(1, 1);
  copy.rotation = 0;
  copy.center.set(0, 0);
  copy.matrixAutoUpdate = true;
  copy.updateMatrix();
  return copy;
}

// Geometry and material for export: the transform baked into a copy of the UVs and copies of
// the textures without one, or the originals when there is nothing to bake.
export function bakeTextureTransform(geometry, material, owned = []) {
  const shared = sharedTextureTransform(material);
  const uvName = shared ? UV_NAMES[shared.channel] : null;
  const uv = uvName ? geometry.getAttribute(uvName) : null;
  if (!shared || !uv) return { geometry, material };
  const baked = geometry.clone();
  const out = new THREE.Float32BufferAttribute(uv.count * 2, 2);
  const p = new THREE.Vector3();
  for (let i = 0; i < uv.count; i += 1) {
    p.set(uv.getX(i), uv.getY(i), 1).applyMatrix3(shared.matrix);
    out.setXY(i, p.x, p.y);
  }
  baked.setAttribute(uvName, out);
  const copy = material.clone();
  for (const [key, texture] of textureEntries(material)) {
    copy[key] = untransformedTexture(texture);
    owned.push(copy[key]);
  }
  owned.push(baked, copy);
  return { geometry: baked, material: copy };
}

const two = (n) => String(n).padStart(2, '0');

// The export copies of one mesh: `matrix` places it relative to the exported root. An
// instanced mesh gives one copy per instance, named "{name}_{nn}" when there are several,
// each in its instance colour when it has one.
export function exportMeshCopies(mesh, matrix, name, owned = []) {
  const { geometry, material } = bakeTextureTransform(mesh.geometry, mesh.material, owned);
  const place = (m, at) => {
    m.matrixAutoUpdate = true;
    at.decompose(m.position, m.quaternion, m.scale);
    m.updateMatrix();
    return m;
  };
  if (!mesh.isInstancedMesh) {
    const m = new THREE.Mesh(geometry, material);
    m.name = name;
    return [place(m, matrix)];
  }
  const count = mesh.count ?? 0;
  const instance = new THREE.Matrix4();
  const tint = new THREE.Color();
  const copies = [];
  for (let i = 0; i < count; i += 1) {
    mesh.getMatrixAt(i, instance);
    let mat = material;
    if (mesh.instanceColor && !Array.isArray(material) && material.color) {
      mesh.getColorAt(i, tint);
      mat = material.clone();
      mat.color.multiply(tint);
      owned.push(mat);
    }
    const m = new THREE.Mesh(geometry, mat);
    m.name = count > 1 ? `${name}_${two(i + 1)}` : name;
    copies.push(place(m, matrix.clone().multiply(instance)));
  }
  return copies;
}

export function disposeOwned(owned) {
  for (const o of owned) o.dispose?.();
  owned.length = 0;
}
