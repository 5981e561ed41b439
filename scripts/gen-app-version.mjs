#!/usr/bin/env node
// Writes web/js/app-version.generated.js from the project's VERSION file.
// `--check` exits non-zero when the committed file is out of date.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const target = path.join(root, 'web/js/app-version.generated.js');

export function renderAppVersionModule(version) {
  if (!/^\d+\.\d+\.\d+([-+][0-9A-Za-z.-]+)?$/.test(version)) throw new Error(`bad version: ${version}`);
  return `// Generated from VERSION by scripts/gen-app-version.mjs; do not edit.\nexport const CLIENT_APP_VERSION = ${JSON.stringify(version)};\n`;
}

const version = readFileSync(path.join(root, 'VERSION'), 'utf8').trim();
const text = renderAppVersionModule(version);
if (process.argv.includes('--check')) {
  let current = '';
  try {
    current = readFileSync(target, 'utf8');
  } catch {}
  if (current !== text) {
    console.error('web/js/app-version.generated.js is out of date; run node scripts/gen-app-version.mjs');
    process.exit(1);
  }
} else {
  writeFileSync(target, text);
}
