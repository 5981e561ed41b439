// The page's language layer: rewrites what is displayed (text nodes and four attributes) into
// the page language, leaving sources and saved data alone. Texts are only ever set as text.
import { EN_ZH, EN_ZH_PATTERNS, EN_ZH_WORDS, MODEL_NAME_WORDS, ZH_EN, ZH_EN_PATTERNS } from './phrases.js';
import { catalogueNameZh } from './catalogue-names.js';

const HAN = /[\u3400-\u9fff]/;
const LATIN = /[A-Za-z]/;
const SKIPPED_PARENTS = new Set(['CODE', 'INPUT', 'PRE', 'SCRIPT', 'STYLE', 'TEXTAREA']);
export const TRANSLATED_ATTRIBUTES = ['alt', 'aria-label', 'placeholder', 'title'];

// Keeps the outer white space aside and collapses the inner.
function split(text) {
  const lead = text.match(/^\s*/)[0];
  const trail = text.slice(lead.length).match(/\s*$/)[0];
  return { lead, trail, core: text.slice(lead.length, text.length - trail.length).replace(/\s+/g, ' ') };
}

function fillTemplate(template, match, depth) {
  return template.replace(/\$(\d+)|\{(\d+)\}/g, (_, plain, translated) => {
    if (plain) return match[Number(plain)] ?? '';
    const capture = match[Number(translated)] ?? '';
    if (!HAN.test(capture) || depth >= 2) return capture;
    return zhToEn(capture, depth + 1) ?? capture;
  });
}

function zhToEn(core, depth) {
  if (Object.hasOwn(ZH_EN, core)) return ZH_EN[core];
  let fallback = null;
  for (const [pattern, template] of ZH_EN_PATTERNS) {
    const match = core.match(pattern);
    if (!match) continue;
    const result = fillTemplate(template, match, depth);
    // A result still in Chinese from a template without any is only a last resort.
    if (HAN.test(result) && !HAN.test(template)) {
      fallback ??= result;
      continue;
    }
    return result;
  }
  return depth === 0 ? fallback : null;
}

const EN_RULES = [
  [/^(\d+) nodes?$/i, (m) => `${m[1]} 个节点`],
  [/^(\d+) planted$/i, (m) => `已种植 ${m[1]} 个`],
  [/^(\d+) scenes?\.?$/i, (m) => `${m[1]} 个场景`],
  [/^Level (\d+)$/i, (m) => `楼层 ${m[1]}`],
  [/^Segment (\d+)$/i, (m) => `分段 ${m[1]}`],
  [/^Material (\d+)$/i, (m) => `材质 ${m[1]}`],
  [/^Uploading (scan|floorplan)\.\.\.\s*(\d+)%$/i, (m) => `正在上传${m[1].toLowerCase() === 'scan' ? '扫描模型' : '平面图'}... ${m[2]}%`],
  [/^Pick a (tree|flower|grass), then click the ground\.$/i, (m) => `选择${{ tree: '树木', flower: '花卉', grass: '草地' }[m[1].toLowerCase()]}后点击地面进行种植。`],
  [/^Levels:\s*(.+)$/i, (m) => `楼层：${enToZh(m[1]) ?? m[1]}`],
  [/^Walls:\s*(.+)$/i, (m) => `墙体：${enToZh(m[1]) ?? m[1]}`],
  [/^Snapping:\s*(.+)$/i, (m) => `吸附：${enToZh(m[1]) ?? m[1]}`],
  [/^Continuation:\s*(.+)$/i, (m) => `连续绘制：${enToZh(m[1]) ?? m[1]}`],
  [/^Grid step:\s*(.+)$/i, (m) => `网格步长：${m[1]}`],
  [/^Grid:\s*(.+)$/i, (m) => `网格：${m[1]}`],
  [/^Delete ["“](.+)["”]$/i, (m) => `删除“${m[1]}”`],
  [/^No results for ["“](.+)["”]$/i, (m) => `未找到“${m[1]}”`],
  [/^Are you sure you want to delete\s+(.+?)\??$/i, (m) => `确定要删除${m[1]}吗？`],
  [/^(.+) Tool$/i, (m) => { const t = enToZh(m[1]); return t ? `${t}工具` : null; }],
];

function enToZh(core) {
  const exact = EN_ZH[core.toLocaleLowerCase('en-US')];
  if (exact !== undefined) return exact;
  const catalogue = catalogueNameZh(core);
  if (catalogue !== null) return catalogue;
  for (const [pattern, template] of EN_ZH_PATTERNS) {
    const match = core.match(pattern);
    if (match) return template.replace(/\$(\d+)/g, (_, n) => match[Number(n)] ?? '');
  }
  for (const [pattern, build] of EN_RULES) {
    const match = core.match(pattern);
    if (match) {
      const result = build(match);
      if (result !== null) return result;
    }
  }
  if (core.length <= 48 && !/[.!?,:;()]/.test(core)) {
    const words = core.split(/[\s/+-]+/).filter(Boolean);
    if (words.length && words.every((w) => Object.hasOwn(EN_ZH_WORDS, w.toLowerCase()))) return words.map((w) => EN_ZH_WORDS[w.toLowerCase()]).join('');
  }
  return null;
}

/** One displayed text in the page language; the text itself when there is nothing to change. */
export function translateText(text, language) {
  if (typeof text !== 'string') return text;
  const english = language === 'en';
  if (!(english ? HAN : LATIN).test(text)) return text;
  const { lead, trail, core } = split(text);
  const result = english ? zhToEn(core, 0) : enToZh(core);
  return result === null || result === core ? text : `${lead}${result}${trail}`;
}

/**
 * A model name from the service as the page shows it: in English by the tables, else word by
 * word; the name itself when it would still read Chinese. Only for display: the name stays the
 * value that is sent back.
 */
export function modelLabel(name, language) {
  const text = String(name ?? '');
  if (language !== 'en' || !HAN.test(text)) return text;
  const whole = translateText(text, language);
  if (!HAN.test(whole)) return whole;
  let words = text.trim();
  // A word glued to a Latin name ("ZephraV3快速") gets a blank before it.
  for (const [zh, en] of MODEL_NAME_WORDS) {
    words = words.replaceAll(zh, (_, at, source) => (/[A-Za-z0-9]$/.test(source.slice(0, at)) ? ` ${en}` : en));
  }
  return HAN.test(words) ? text : words;
}

function skipped(element) {
  if (!element) return true;
  if (SKIPPED_PARENTS.has(element.tagName)) return true;
  return Boolean(element.closest('[data-no-translate], [contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]'));
}

// What the program wrote into each translated text node or attribute, beside what is shown in
// its place: a later switch translates the program's own text again, never a translation (the
// tables do not go back and forth exactly).
function sourceOf(shown, record) {
  return record && record.shown === shown ? record.source : shown;
}

function createTranslator(initial) {
  let language = initial;
  const texts = new WeakMap();
  const attributes = new WeakMap();

  const translateTextNode = (node) => {
    if (skipped(node.parentElement)) return;
    const source = sourceOf(node.nodeValue, texts.get(node));
    const next = translateText(source, language);
    if (next === source) texts.delete(node);
    else texts.set(node, { source, shown: next });
    if (next !== node.nodeValue) node.nodeValue = next;
  };
  const translateAttribute = (element, name) => {
    const value = element.getAttribute(name);
    if (value === null) return;
    let records = attributes.get(element);
    const source = sourceOf(value, records?.get(name));
    const next = translateText(source, language);
    if (next === source) records?.delete(name);
    else {
      if (!records) attributes.set(element, (records = new Map()));
      records.set(name, { source, shown: next });
    }
    if (next !== value) element.setAttribute(name, next);
  };
  const translateNode = (node) => {
    if (node.nodeType === 3) {
      translateTextNode(node);
      return;
    }
    if (node.nodeType !== 1 || skipped(node)) return;
    for (const name of TRANSLATED_ATTRIBUTES) translateAttribute(node, name);
    for (const child of node.childNodes) translateNode(child);
  };
  return {
    translateNode,
    translateAttribute,
    get language() {
      return language;
    },
    set language(next) {
      language = next;
    },
  };
}

function markLanguage(doc, language) {
  doc.documentElement.lang = language;
  doc.documentElement.dataset.localeReady = language;
}

/**
 * Marks the document with its language, translates the body and follows every later change.
 * `setLanguage` shows the same page in another language in place; `stop` lets the page go.
 */
export function startPageLanguage(doc, language) {
  const translator = createTranslator(language);
  markLanguage(doc, language);
  translator.translateNode(doc.body);
  const follow = (records) => {
    for (const record of records) {
      if (record.type === 'childList') record.addedNodes.forEach((n) => translator.translateNode(n));
      else if (record.type === 'characterData') translator.translateNode(record.target);
      else if (record.type === 'attributes' && record.target.nodeType === 1 && !skipped(record.target)) {
        translator.translateAttribute(record.target, record.attributeName);
      }
    }
  };
  const observer = new doc.defaultView.MutationObserver(follow);
  observer.observe(doc.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: TRANSLATED_ATTRIBUTES });
  return {
    setLanguage(next) {
      if (next === translator.language) return;
      // Changes made before the switch are the program's own texts: taken as such first.
      follow(observer.takeRecords());
      translator.language = next;
      markLanguage(doc, next);
      translator.translateNode(doc.body);
      // The pass's own writes are no changes of the program's.
      observer.takeRecords();
    },
    stop: () => observer.disconnect(),
  };
}
