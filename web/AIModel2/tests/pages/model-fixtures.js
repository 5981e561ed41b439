// Models the import tests upload, built here rather than kept as files.
import * as THREE from 'three';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';

export const file = (parts, name, type = '', relativePath) => {
  const f = new File(Array.isArray(parts) ? parts : [parts], name, { type });
  if (relativePath) Object.defineProperty(f, 'webkitRelativePath', { value: relativePath });
  return f;
};

// A box of the given size whose base centre sits at `at`.
export async function glbBox([w, h, d], at = [0, 0, 0], colour = '#c0603a') {
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(w, h, d), new THREE.MeshStandardMaterial({ color: colour }));
  mesh.position.set(at[0], at[1] + h / 2, at[2]);
  const scene = new THREE.Scene();
  scene.add(mesh);
  return new GLTFExporter().parseAsync(scene, { binary: true });
}

// Two triangles spanning `extent` along x and half of it along y, with an optional material.
export function objQuad(extent, { mtl, material } = {}) {
  const e = extent;
  return [
    mtl ? `mtllib ${mtl}` : '', material ? `usemtl ${material}` : '',
    `v 0 0 0`, `v ${e} 0 0`, `v ${e} ${e / 2} 0`, `v 0 ${e / 2} 0`,
    'vt 0 0', 'vt 1 0', 'vt 1 1', 'vt 0 1',
    'f 1/1 2/2 3/3', 'f 1/1 3/3 4/4', '',
  ].join('\n');
}

export const mtlText = (entries) => entries.map(({ name, kd = '1 1 1', map }) => [`newmtl ${name}`, `Kd ${kd}`, map ? `map_Kd ${map}` : ''].join('\n')).join('\n');

export const stlText = (s) => `solid t
facet normal 0 0 1
outer loop
vertex 0 0 0
vertex ${s} 0 0
vertex 0 ${s} 0
endloop
endfacet
endsolid t
`;

export const fbxText = (w, h) => `; FBX 7.4.0 project file
FBXHeaderExtension:  {
	FBXVersion: 7400
}
Objects:  {
	Geometry: 100, "Geometry::quad", "Mesh" {
		Vertices: *12 {
			a: 0,0,0,${w},0,0,${w},${h},0,0,${h},0
		}
		PolygonVertexIndex: *4 {
			a: 0,1,2,-4
		}
	}
	Model: 200, "Model::quad", "Mesh" {
	}
}
Connections:  {
	C: "OO",100,200
	C: "OO",200,0
}
`;

export async function pngFile(name, relativePath) {
  const canvas = new OffscreenCanvas(4, 4);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#8a5a2b';
  ctx.fillRect(0, 0, 4, 4);
  return file([await canvas.convertToBlob({ type: 'image/png' })], name, 'image/png', relativePath);
}

export async function storedKeys() {
  return new Promise((resolve) => {
    const open = indexedDB.open('keyval-store');
    open.onupgradeneeded = () => open.result.createObjectStore('keyval');
    open.onsuccess = () => {
      const req = open.result.transaction('keyval').objectStore('keyval').getAllKeys();
      req.onsuccess = () => { open.result.close(); resolve(req.result.length); };
    };
  });
}

// A binary glTF from its JSON and one binary chunk, padded as the format asks.
export function glbFromJson(json, bin = new Uint8Array(0)) {
  const pad = (bytes, fill) => {
    const out = new Uint8Array(Math.ceil(bytes.length / 4) * 4).fill(fill);
    out.set(bytes);
    return out;
  };
  const text = pad(new TextEncoder().encode(JSON.stringify(json)), 0x20);
  const data = pad(bin, 0);
  const out = new Uint8Array(12 + 8 + text.length + 8 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, out.length, true);
  view.setUint32(12, text.length, true);
  view.setUint32(16, 0x4e4f534a, true);
  out.set(text, 20);
  view.setUint32(20 + text.length, data.length, true);
  view.setUint32(24 + text.length, 0x004e4942, true);
  out.set(data, 28 + text.length);
  return out;
}

// One triangle whose positions claim Draco compression but hold no valid Draco data.
export const brokenDracoGlb = () => glbFromJson({
  asset: { version: '2.0' }, extensionsUsed: ['KHR_draco_mesh_compression'], extensionsRequired: ['KHR_draco_mesh_compression'],
  buffers: [{ byteLength: 8 }], bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: 8 }],
  accessors: [{ componentType: 5126, count: 3, type: 'VEC3', max: [1, 1, 0], min: [0, 0, 0] }],
  meshes: [{ primitives: [{ attributes: { POSITION: 0 }, extensions: { KHR_draco_mesh_compression: { bufferView: 0, attributes: { POSITION: 0 } } } }] }],
  nodes: [{ mesh: 0 }], scenes: [{ nodes: [0] }], scene: 0,
}, new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]));
