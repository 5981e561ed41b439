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
