// Reads the model files of one export with readers we did not write and prints one JSON line:
//   node client/tests/e2e/tools/read_model_files.mjs DIR NAME...
// DIR holds split.glb, merged.glb, split.obj, merged.obj and merged.stl; each NAME is a material
// that must be there. Per GLB: the Khronos validator's counts, every primitive that binds a picture
// without the texture coordinates it samples, for each named material the nodes drawing it and
// its pictures as the browser decodes them, three.js's GLTFLoader's reading of it (maps, meshes,
// meshes with coordinates) and whether assimp names it, with assimp's count of embedded pictures;
// then every place where the merged GLB, the OBJ files or the STL (numpy-stl) put a node's
// triangles elsewhere than the split GLB.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import validator from 'gltf-validator';
import { launchBrowser, startServer } from '../../../../web/tests/lib/index.mjs';
import {
  assimpInfo, bareTexturedPrimitives, decodePicture, filesDisagree, glbPrimitives, glbTriangles, infoNumber, LOADER_PAGE, numpyStl, readGlb,
  THREE_ROUTES, threeMaterials,
} from '../../../../web/AIModel2/tests/model-readers.mjs';

const [dir, ...names] = process.argv.slice(2);
const file = (mode, format) => path.join(dir, `${mode}.${format}`);
const out = {
  split: { glb: readFileSync(file('split', 'glb')), obj: readFileSync(file('split', 'obj')) },
  merged: { glb: readFileSync(file('merged', 'glb')), obj: readFileSync(file('merged', 'obj')), stl: readFileSync(file('merged', 'stl')) },
};

const server = await startServer({ routes: THREE_ROUTES });
const browser = await launchBrowser();
const report = {};
try {
  const page = await browser.newPage();
  await page.goto(server.url(LOADER_PAGE));
  for (const mode of ['split', 'merged']) {
    const glb = out[mode].glb;
    const checked = await validator.validateBytes(new Uint8Array(glb), { maxIssues: 0 });
    const prims = glbPrimitives(glb);
    const three = await threeMaterials(page, glb);
    const info = assimpInfo(file(mode, 'glb'));
    const materials = {};
    for (const name of names) {
      const mine = prims.filter((p) => p.material === name);
      const pictures = [];
      for (const p of mine) {
        for (const picture of p.pictures) {
          const { width, height } = await decodePicture(page, picture, [[0, 0]]);
          pictures.push({ slot: picture.slot, mimeType: picture.mimeType, width, height });
        }
      }
      materials[name] = { nodes: [...new Set(mine.map((p) => p.node))].sort(), pictures, three: three[name] ?? null, assimp: info.includes(name) };
    }
    report[mode] = {
      errors: checked.issues.numErrors, warnings: checked.issues.numWarnings,
      messages: checked.issues.messages.filter((m) => m.severity < 2).slice(0, 5).map((m) => `${m.code}: ${m.message}`),
      bare: bareTexturedPrimitives(prims), materials, assimpPictures: infoNumber(info, 'Textures \\(embed\\.\\)'),
    };
  }
} finally {
  await browser.close();
  await server.close();
}

// The nodes of the split file, by the ids and kinds it names.
const { json } = readGlb(out.split.glb);
const nodes = Object.fromEntries(json.nodes.filter((n) => n.extras?.mostrelId).map((n) => [n.extras.mostrelId, { type: n.extras.kind }]));
const split = glbTriangles(out.split.glb);
const ids = [...split.keys()].filter((id) => id && nodes[id] && split.get(id).length > 0);
report.nodes = ids.length;
report.disagree = filesDisagree(out, numpyStl(file('merged', 'stl')), split, ids, nodes);
console.log(JSON.stringify(report));
