#!/usr/bin/env node
// Lists every Chinese display text of the scanned sources that no locale table turns into
// English, and every native file dialog that is not titled in both languages (the platform
// draws those outside any page, so no table reaches them). A tool with its own text table
// (config `tools`) has its sources read through that table as well as the shared ones.
// Exits non-zero when anything is missing. Options: --json for machine output.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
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
    // Build folders (build, build-run, ...), not sources that merely begin with the word.
    if (name === 'node_modules' || name === '.git' || /^build(?:$|-)/.test(name)) continue;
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

// Native file dialogs (`DialogOptions x;` up to the call that shows it) that set no title or
// leave the dialog's own buttons in one language: each must set `x.title` and `x.english`.
export function dialogFaults(source) {
  const faults = [];
  const shows = /\.(pick_file|pick_folder|save_file)\(|\bnew_chooser\(|\bdialog_script\(/g;
  for (const m of source.matchAll(/\bDialogOptions\s+(\w+)\s*[;{]/g)) {
    shows.lastIndex = m.index;
    const end = shows.exec(source)?.index ?? source.length;
    const body = source.slice(m.index, end);
    const sets = (field) => new RegExp(`\\b${m[1]}\\.${field}\\s*=`).test(body);
    const lacking = ['title', 'english'].filter((field) => !sets(field));
    if (lacking.length) {
      const line = source.slice(0, m.index).split('\n').length;
      faults.push({ line, text: `file dialog "${m[1]}" sets no ${lacking.join(' and no ')}` });
    }
  }
  return faults;
}

const han = /[\u3400-\u9fff\uf900-\ufaff]/;

// The rows of a text table kept in both languages (`texts(language)` gives key -> text, or key ->
// function of the text's values) whose English is missing or still Chinese.
export function pairFaults(texts, name) {
  const zh = texts('zh-CN');
  const en = texts('en');
  const faults = [];
  for (const key of Object.keys(zh)) {
    let english = en[key];
    if (typeof english === 'function') {
      try {
        english = english(1, 1, 1, 1);
      } catch {
        english = 'x';  // a text of other values than numbers: present, its words are not read here
      }
    }
    if (typeof english !== 'string' || !english.trim() || han.test(english)) faults.push(`${name}.${key} has no English`);
  }
  return faults;
}

async function importSource(file) {
  return import(pathToFileURL(path.join(root, file)).href);
}

// The English of each tool's own table: tool -> translate(text), read with the shared tables.
// A tool names its translator module and either uses its makeTranslator(language) or names
// (`translate`) a function of (text, language); `pairs` names "module#export" text tables kept
// in both languages.
async function toolTranslators(config, shared) {
  const out = [];
  for (const tool of config.tools || []) {
    const module = await importSource(tool.translator);
    const saved = globalThis.cvI18n;
    globalThis.cvI18n = shared;
    const translate = tool.translate ? (text) => module[tool.translate](text, 'en') : module.makeTranslator('en');
    globalThis.cvI18n = saved;
    // Further tables the tool shows names through (catalogue names and the like).
    const names = Object.assign({}, ...(tool.tables || []).map((name) => module[name] ?? {}));
    // A table kept in both languages is checked row by row instead of read as a source.
    const paired = [];
    for (const entry of tool.pairs || []) {
      const [file, name] = entry.split('#');
      paired.push({ file, faults: pairFaults((await importSource(file))[name], name) });
    }
    out.push({
      files: tool.files.map(globToRegExp),
      paired,
      translate: (text) => {
        if (Object.prototype.hasOwnProperty.call(names, text)) return names[text];
        const before = globalThis.cvI18n;
        globalThis.cvI18n = shared;
        try {
          return translate(text);
        } finally {
          globalThis.cvI18n = before;
        }
      },
    });
  }
  return out;
}

export async function runCheck({ configPath = path.join(root, 'web/locales/i18n-check.config.json'), sources = readLocaleSources() } = {}) {
  const config = JSON.parse(readFileSync(configPath, 'utf8'));
  const include = [...config.files, ...(config.tools || []).flatMap((tool) => tool.files)].map(globToRegExp);
  const exclude = (config.excludeFiles || []).map(globToRegExp);
  const exact = new Set();
  const patterns = [];
  for (const entry of config.ignore || []) {
    if (entry.startsWith('re:')) patterns.push(new RegExp(entry.slice(3)));
    else exact.add(entry);
  }
  const ignored = (text) => exact.has(text) || patterns.some((re) => re.test(text));
  const i18n = loadRuntime({ bundle: sources, language: 'en' });
  const tools = await toolTranslators(config, i18n);
  const files = walk(root).filter((f) => include.some((re) => re.test(f)) && !exclude.some((re) => re.test(f)));
  const missing = [];
  for (const file of files) {
    const source = readFileSync(path.join(root, file), 'utf8');
    const texts = textsOf(file, source);
    const own = tools.filter((tool) => tool.files.some((re) => re.test(file)));
    const table = own.flatMap((tool) => tool.paired).find((p) => p.file === file);
    if (table) {
      for (const text of table.faults) missing.push({ file, line: 0, text });
      continue;
    }
    for (const { text, line } of texts) {
      if (ignored(text) || ignored(text.trim())) continue;
      if (i18n.hasTranslation(text)) continue;
      if (own.some((tool) => !han.test(tool.translate(text)))) continue;
      missing.push({ file, line, text });
    }
    if (/\.(cpp|cc)$/.test(file)) for (const fault of dialogFaults(source)) missing.push({ file, ...fault });
  }
  return { files, missing };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { files, missing } = await runCheck();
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
