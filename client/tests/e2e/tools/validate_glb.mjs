// Reads a GLB with the Khronos glTF validator and prints its report's counts as one JSON line:
// node client/tests/e2e/tools/validate_glb.mjs FILE
import { readFileSync } from 'node:fs';
import validator from 'gltf-validator';

const report = await validator.validateBytes(new Uint8Array(readFileSync(process.argv[2])), { maxIssues: 20 });
const { numErrors, numWarnings, messages } = report.issues;
console.log(JSON.stringify({ numErrors, numWarnings, messages: messages.slice(0, 5).map((m) => `${m.code}: ${m.message}`),
  meshes: report.info?.meshCount ?? 0, primitives: report.info?.totalTriangleCount ?? 0 }));
