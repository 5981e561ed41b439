#!/usr/bin/env node
// Lists the hook names that the main document's modules call but no area provides. A call of an
// unprovided name silently does nothing, so a renamed provider would go unnoticed otherwise.
// Exits non-zero when one is missing.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// Called by the shell for tools and areas that are not built yet; each must be optional at its
// call site. Remove a name here once its area provides it.
export const EXTENSION_POINTS = Object.freeze([
  // embedded 3D tools and the video workspace
  'sendToolOutputContext',
  'toolRenderVisible',
  'toolFrameCreated',
  'toolFrameUrl',
  'videoMasterFrameRemoved',
  // in-app update install (not offered on this platform)
  'installDownloadedUpdate',
  // notifications with no listener yet
  'interiorStylesChanged',
  'overlayClosed',
]);

const CALL = /\b(?:callHook|hasHook)\(\s*(['"`])([A-Za-z_$][\w$]*)\1/g;
const PROVIDE = /\bprovideHooks\(\s*\{/g;
const KEY = /^\s*(?:async\s+)?(?:(['"])([A-Za-z_$][\w$]*)\1|([A-Za-z_$][\w$]*))\s*(?=[:,(]|$)/;

// Skips a string, template or comment starting at `i`; yields the index after it, or -1.
function skipLiteral(text, i) {
  const c = text[i];
  if (c === '/' && text[i + 1] === '/') {
    const end = text.indexOf('\n', i);
    return end < 0 ? text.length : end;
  }
  if (c === '/' && text[i + 1] === '*') {
    const end = text.indexOf('*/', i + 2);
    return end < 0 ? text.length : end + 2;
  }
  if (c !== "'" && c !== '"' && c !== '`') return -1;
  for (let j = i + 1; j < text.length; j += 1) {
    if (text[j] === '\\') j += 1;
    else if (text[j] === c) return j + 1;
  }
  return text.length;
}

// The top-level property names of the object literal whose "{" is at `open`.
function objectKeys(text, open) {
  const keys = [];
  let depth = 0;
  let entryStart = open + 1;
  const take = (end) => {
    const match = text.slice(entryStart, end).replace(/^(?:\s*(?:\/\/[^\n]*|\/\*[\s\S]*?\*\/))+/, '').match(KEY);
    if (match) keys.push(match[2] ?? match[3]);
  };
  for (let i = open; i < text.length; i += 1) {
    const skipped = skipLiteral(text, i);
    if (skipped >= 0) {
      i = skipped - 1;
      continue;
    }
    const c = text[i];
    if (c === '{' || c === '(' || c === '[') depth += 1;
    else if (c === '}' || c === ')' || c === ']') {
      depth -= 1;
      if (depth === 0) {
        take(i);
        return keys;
      }
    } else if (c === ',' && depth === 1) {
      take(i);
      entryStart = i + 1;
    }
  }
  return keys;
}

// sources: [{ file, text }] → { called: Map(name → [files]), provided: Set(names) }
export function hookNames(sources) {
  const called = new Map();
  const provided = new Set();
  for (const { file, text } of sources) {
    for (const match of text.matchAll(CALL)) {
      const files = called.get(match[2]) ?? [];
      if (!files.includes(file)) files.push(file);
      called.set(match[2], files);
    }
    for (const match of text.matchAll(PROVIDE)) {
      for (const key of objectKeys(text, match.index + match[0].length - 1)) provided.add(key);
    }
  }
  return { called, provided };
}

export function missingHooks(sources, extensionPoints = EXTENSION_POINTS) {
  const { called, provided } = hookNames(sources);
  const allowed = new Set(extensionPoints);
  return [...called]
    .filter(([name]) => !provided.has(name) && !allowed.has(name))
    .map(([name, files]) => ({ name, files }))
    .sort((a, b) => a.name.localeCompare(b.name));
}

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) out.push(...walk(full));
    else if (name.endsWith('.js')) out.push(full);
  }
  return out;
}

export function mainDocumentSources(dir = path.join(root, 'web/js')) {
  return walk(dir).sort().map((full) => ({ file: path.relative(root, full), text: readFileSync(full, 'utf8') }));
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const missing = missingHooks(mainDocumentSources());
  for (const { name, files } of missing) console.log(`${name}: called in ${files.join(', ')}, provided nowhere`);
  process.exit(missing.length ? 1 : 0);
}
