// Makes the quick modelling tool's placeholder item models: one white GLB a catalogue folder,
// shaped from the catalogue's mounting kind and exported by three.js's GLTFExporter. The tool
// scales each model to the item's box, so a model is one unit wide, deep and high, standing on
// its origin. Output lands in web/QuickModel/public/assets/items/, copied by the tool's build.
// Run: node scripts/generate-quick-model-assets.mjs [--out DIR]
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import * as THREE from 'three';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';
import { CATALOGUE } from '../web/QuickModel/src/model/catalogue.js';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// The exporter reads its binary output through FileReader, which Node lacks.
class BlobReader {
  readAsArrayBuffer(blob) {
    blob.arrayBuffer().then((result) => {
      this.result = result;
      this.onloadend?.();
    });
  }
  readAsDataURL(blob) {
    blob.arrayBuffer().then((buffer) => {
      this.result = `data:${blob.type || 'application/octet-stream'};base64,${Buffer.from(buffer).toString('base64')}`;
      this.onloadend?.();
    });
  }
}
globalThis.FileReader ??= BlobReader;

const white = new THREE.MeshStandardMaterial({ color: 0xf4f4f0, roughness: 0.68 });

function box(group, w, h, d, x, y, z) {
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(w, h, d), white);
  mesh.position.set(x, y + h / 2, z);
  group.add(mesh);
}

// A few boxes by kind, all within the unit box standing on the origin.
export function placeholderModel({ folder, mount }) {
  const group = new THREE.Group();
  group.name = folder;
  if (mount === 'door' || mount === 'window') {
    box(group, 1, 0.06, 1, 0, 0, 0);
    box(group, 1, 0.06, 1, 0, 0.94, 0);
    box(group, 0.06, 0.88, 1, -0.47, 0.06, 0);
    box(group, 0.06, 0.88, 1, 0.47, 0.06, 0);
    box(group, 0.88, 0.88, 0.4, 0, 0.06, 0);
  } else if (mount === 'wall' || mount === 'ceiling') {
    box(group, 1, 1, 1, 0, 0, 0);
  } else {
    box(group, 1, 0.85, 1, 0, 0.15, 0);
    for (const [x, z] of [[-0.42, -0.42], [0.42, -0.42], [-0.42, 0.42], [0.42, 0.42]]) box(group, 0.12, 0.15, 0.12, x, 0, z);
  }
  return group;
}

export async function modelGlb(row) {
  const exporter = new GLTFExporter();
  const result = await exporter.parseAsync(placeholderModel(row), { binary: true });
  return Buffer.from(result);
}

export async function generateQuickModelAssets({ out = path.join(repo, 'web', 'QuickModel', 'public', 'assets', 'items') } = {}) {
  const folders = new Map();
  for (const row of CATALOGUE) if (!folders.has(row.folder)) folders.set(row.folder, row);
  for (const [folder, row] of folders) {
    const dir = path.join(out, folder);
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, 'model.glb'), await modelGlb(row));
  }
  return { models: folders.size, out };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({ options: { out: { type: 'string' } } });
  const result = await generateQuickModelAssets(values.out ? { out: path.resolve(values.out) } : {});
  console.log(`quick model assets: ${result.models} item models in ${path.relative(repo, result.out)}`);
}
