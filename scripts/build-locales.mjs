#!/usr/bin/env node
// Packs the four locale tables into web/i18n/locales.generated.js, the one file the documents
// load. `--check` exits non-zero when the committed bundle differs from its sources.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const BUNDLE_PATH = path.join(root, 'web/i18n/locales.generated.js');
const LOCALES = path.join(root, 'web/locales');

export function readLocaleSources(dir = LOCALES) {
  const read = (name) => JSON.parse(readFileSync(path.join(dir, name), 'utf8'));
  const sources = {
    messages: { 'zh-CN': read('zh-CN.json'), en: read('en.json') },
    phrases: read('en.phrases.json'),
    patterns: read('en.patterns.json'),
  };
  // JSON.parse keeps the last of two equal keys without a word; parallel edits make them.
  Object.defineProperty(sources, 'duplicateKeys', {
    value: ['zh-CN.json', 'en.json', 'en.phrases.json'].flatMap((name) =>
      duplicateTopLevelKeys(readFileSync(path.join(dir, name), 'utf8')).map((key) => `${name}: ${key}`),
    ),
  });
  return sources;
}

// Keys written more than once at the top level of a flat object table, one entry per line.
export function duplicateTopLevelKeys(text) {
  const seen = new Set();
  const repeated = [];
  for (const line of text.split('\n')) {
    const match = /^ {2}("(?:[^"\\]|\\.)*")\s*:/.exec(line);
    if (!match) continue;
    const key = JSON.parse(match[1]);
    if (seen.has(key)) repeated.push(key);
    seen.add(key);
  }
  return repeated;
}

export function renderBundle(sources) {
  const json = JSON.stringify({ messages: sources.messages, phrases: sources.phrases, patterns: sources.patterns });
  return `// Generated from web/locales by scripts/build-locales.mjs; do not edit.\nwindow.__CV_LOCALES__=${json};\n`;
}

// Keyed tables must pair up exactly; patterns must compile.
export function validateSources(sources) {
  const problems = [];
  const zh = Object.keys(sources.messages['zh-CN']);
  const en = Object.keys(sources.messages.en);
  if (zh.join('\n') !== en.join('\n')) problems.push('zh-CN.json and en.json differ in keys or key order');
  for (const [key, value] of Object.entries(sources.messages['zh-CN'])) {
    if (typeof value !== 'string') problems.push(`zh-CN ${key}: not a text`);
  }
  for (const [key, value] of Object.entries(sources.messages.en)) {
    const ok = typeof value === 'string' || (Array.isArray(value) && value.length === 2 && value.every((v) => typeof v === 'string'));
    if (!ok) problems.push(`en ${key}: not a text or a pair`);
  }
  if (Object.keys(sources.phrases)[0] !== '$tokens') problems.push('en.phrases.json must begin with "$tokens"');
  for (const entry of sources.duplicateKeys ?? []) problems.push(`key written twice: ${entry}`);
  const sourcesSeen = new Set();
  sources.patterns.forEach((rule, index) => {
    if (Array.isArray(rule) && sourcesSeen.has(rule[0])) problems.push(`pattern ${index}: written twice: ${rule[0]}`);
    if (Array.isArray(rule)) sourcesSeen.add(rule[0]);
  });
  sources.patterns.forEach((rule, index) => {
    if (!Array.isArray(rule) || rule.length < 2 || rule.length > 3) return problems.push(`pattern ${index}: not a rule`);
    if (!rule[0].startsWith('^') || !rule[0].endsWith('$')) problems.push(`pattern ${index}: not anchored`);
    try {
      new RegExp(rule[0]);
    } catch (error) {
      problems.push(`pattern ${index}: ${error.message}`);
    }
  });
  return problems;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const sources = readLocaleSources();
  const problems = validateSources(sources);
  if (problems.length) {
    console.error(problems.join('\n'));
    process.exit(1);
  }
  const text = renderBundle(sources);
  if (process.argv.includes('--check')) {
    let current = '';
    try {
      current = readFileSync(BUNDLE_PATH, 'utf8');
    } catch {}
    if (current !== text) {
      console.error('web/i18n/locales.generated.js is out of date; run node scripts/build-locales.mjs');
      process.exit(1);
    }
  } else {
    writeFileSync(BUNDLE_PATH, text);
  }
}
