// Reads a GLB with the Khronos glTF validator and prints its report's counts as one JSON line:
// node client/tests/e2e/tools/validate_glb.mjs FILE
import { readFileSync } from 'node:fs';
import validator from 'gltf-validator';

// No cap on the issues: the validator stops at the cap, and a report cut short counts nothing after it.
const report = await validator.validateBytes(new Uint8Array(readFileSync(process.argv[2])), { maxIssues: 0 });
const { numErrors, numWarnings, messages } = report.issues;
console.log(JSON.stringify({ numErrors, numWarnings, messages: messages.filter((m) => m.severity < 2).slice(0, 5).map((m) => `${m.code}: ${m.message}`),
  defaultScene: report.info?.hasDefaultScene ?? false, drawCalls: report.info?.drawCallCount ?? 0,
  vertices: report.info?.totalVertexCount ?? 0, primitives: report.info?.totalTriangleCount ?? 0 }));
