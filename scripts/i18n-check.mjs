#!/usr/bin/env node
// Lists every Chinese display text of the scanned sources that no locale table turns into
// English. Exits non-zero when one is missing. Options: --json for machine output.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadRuntime } from './lib/i18n-vm.mjs';
import { readLocaleSources } from './build-locales.mjs';
import { cppTexts, markupTexts, scriptTexts } from './lib/extract-texts.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export function globToRegExp(glob) {
  let re = '';
  for (let i = 0; i < glob.length; i += 1) {
    const c = glob[i];
    if (c === '*' && glob[i + 1] === '*') {
      re += glob[i + 2] === '/' ? '(?:.*/)?' : '.*';
      i += glob[i + 2] === '/' ? 2 : 1;
    } else if (c === '*') re += '[^/]*';
    else if (c === '?') re += '[^/]';
    else re += c.replace(/[.+^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${re}$`);
}

function walk(dir, base = '') {
  const out = [];
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name === '.git' || name.startsWith('build')) continue;
    const full = path.join(dir, name);
    const rel = base ? `${base}/${name}` : name;
    if (statSync(full).isDirectory()) out.push(...walk(full, rel));
    else out.push(rel);
  }
  return out;
}

export function textsOf(file, source) {
  if (/\.html?$/.test(file)) return markupTexts(source);
  if (/\.(cpp|cc|h|hpp)$/.test(file)) return cppTexts(source);
  return scriptTexts(source);
}

export function runCheck({ configPath = path.join(root, 'web/locales/i18n-check.config.json'), sources = readLocaleSources() } = {}) {
  const config = JSON.parse(readFileSync(configPath, 'utf8'));
  const include = config.files.map(globToRegExp);
  const exclude = (config.excludeFiles || []).map(globToRegExp);
  const exact = new Set();
  const patterns = [];
  for (const entry of config.ignore || []) {
    if (entry.startsWith('re:')) patterns.push(new RegExp(entry.slice(3)));
    else exact.add(entry);
  }
  const ignored = (text) => exact.has(text) || patterns.some((re) => re.test(text));
  const i18n = loadRuntime({ bundle: sources, language: 'en' });
  const files = walk(root).filter((f) => include.some((re) => re.test(f)) && !exclude.some((re) => re.test(f)));
  const missing = [];
  for (const file of files) {
    const source = readFileSync(path.join(root, file), 'utf8');
    const texts = textsOf(file, source);
    for (const { text, line } of texts) {
      if (ignored(text) || ignored(text.trim())) continue;
      if (!i18n.hasTranslation(text)) missing.push({ file, line, text });
    }
  }
  return { files, missing };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { files, missing } = runCheck();
  if (process.argv.includes('--json')) console.log(JSON.stringify({ files: files.length, missing }, null, 2));
  else {
    for (const m of missing) console.log(`${m.file}:${m.line}: ${m.text}`);
    console.log(`${files.length} files scanned, ${missing.length} texts without English`);
    if (missing.length) {
      console.log(
        'Give each an English entry: a key in zh-CN.json and en.json for markup, a phrase in en.phrases.json ' +
          'for a whole message, or a rule in en.patterns.json for one with variable parts ("1" above stands ' +
          'for a slot); texts that stay Chinese go under ignore in web/locales/i18n-check.config.json.',
      );
    }
  }
  process.exit(missing.length ? 1 : 0);
}
