// Finds the Chinese display texts of a source file: string literals of scripts (comments and
// regular expressions skipped; a template literal's slots become "1"), and text and translated
// attributes of markup outside data-i18n-skip groups. scriptTexts also reads a literal that is
// markup (a template a module renders) as markup, since the document translates it piece by piece.
const HAN = /[\u3400-\u9fff\uf900-\ufaff]/;
const REGEX_BEFORE = new Set(['(', ',', '=', ':', '[', '!', '&', '|', '?', '{', '}', ';', '+', '-', '*', '%', '<', '>', '~', '^']);
const REGEX_KEYWORDS = new Set(['return', 'typeof', 'case', 'do', 'else', 'in', 'of', 'new', 'delete', 'void', 'throw', 'yield', 'await']);

export function scriptLiterals(source) {
  const out = [];
  let i = 0;
  let last = '';
  let lastWord = '';
  const n = source.length;
  const push = (text, line) => {
    if (HAN.test(text)) out.push({ text, line });
  };
  const lineAt = (pos) => source.slice(0, pos).split('\n').length;

  function readTemplate(start) {
    // source[start] is the backtick; returns [text with slots as "1", end index after the closing backtick]
    let text = '';
    let j = start + 1;
    while (j < n) {
      const c = source[j];
      if (c === '\\') {
        text += source.slice(j, j + 2);
        j += 2;
      } else if (c === '`') {
        return [text, j + 1];
      } else if (c === '$' && source[j + 1] === '{') {
        let depth = 1;
        j += 2;
        const inner = j;
        while (j < n && depth > 0) {
          const d = source[j];
          if (d === '{') depth += 1;
          else if (d === '}') depth -= 1;
          else if (d === '`') {
            const [nested, end] = readTemplate(j);
            push(nested, lineAt(j));
            j = end;
            continue;
          } else if (d === '"' || d === "'") {
            const end = skipString(j);
            push(unescape(source.slice(j + 1, end - 1)), lineAt(j));
            j = end;
            continue;
          }
          j += 1;
        }
        void inner;
        text += '1';
      } else {
        text += c;
        j += 1;
      }
    }
    return [text, j];
  }

  function skipString(start) {
    const quote = source[start];
    let j = start + 1;
    while (j < n && source[j] !== quote) {
      if (source[j] === '\\') j += 1;
      if (source[j] === '\n') break;
      j += 1;
    }
    return j + 1;
  }

  function unescape(text) {
    return text.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|.)/g, (all, e) => {
      if (e[0] === 'u') return String.fromCodePoint(parseInt(e.replace(/[u{}]/g, ''), 16));
      if (e[0] === 'x') return String.fromCharCode(parseInt(e.slice(1), 16));
      return { n: '\n', t: '\t', r: '\r' }[e] ?? e;
    });
  }

  while (i < n) {
    const c = source[i];
    if (c === '/' && source[i + 1] === '/') {
      i = source.indexOf('\n', i);
      if (i === -1) break;
      continue;
    }
    if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      i = end === -1 ? n : end + 2;
      continue;
    }
    if (c === '"' || c === "'") {
      const end = skipString(i);
      push(unescape(source.slice(i + 1, end - 1)), lineAt(i));
      i = end;
      last = '"';
      lastWord = '';
      continue;
    }
    if (c === '`') {
      const [text, end] = readTemplate(i);
      push(unescape(text), lineAt(i));
      i = end;
      last = '`';
      lastWord = '';
      continue;
    }
    if (c === '/' && (last === '' || REGEX_BEFORE.has(last) || REGEX_KEYWORDS.has(lastWord))) {
      let j = i + 1;
      let inClass = false;
      while (j < n) {
        const d = source[j];
        if (d === '\\') j += 1;
        else if (d === '[') inClass = true;
        else if (d === ']') inClass = false;
        else if (d === '/' && !inClass) break;
        else if (d === '\n') break;
        j += 1;
      }
      i = j + 1;
      while (i < n && /[a-z]/i.test(source[i])) i += 1;
      last = 'r';
      lastWord = '';
      continue;
    }
    if (/\s/.test(c)) {
      i += 1;
      continue;
    }
    if (/[A-Za-z_$\u0080-\uffff]/.test(c)) {
      let j = i;
      while (j < n && /[A-Za-z0-9_$\u0080-\uffff]/.test(source[j])) j += 1;
      lastWord = source.slice(i, j);
      last = 'w';
      i = j;
      continue;
    }
    last = c;
    lastWord = '';
    i += 1;
  }
  return out;
}

const ATTRS = ['title', 'placeholder', 'aria-label', 'alt', 'data-tooltip'];

// Markup texts: a small scanner is enough for our own documents (no scripts inline).
export function markupTexts(html) {
  const out = [];
  const stack = [];
  const tag = /<!--[\s\S]*?-->|<(\/?)([a-zA-Z][\w-]*)([^>]*?)(\/?)>|([^<]+)/g;
  const VOID = new Set(['meta', 'link', 'img', 'input', 'br', 'hr', 'source', 'col', 'area', 'base', 'wbr', 'path', 'circle']);
  const lineAt = (pos) => html.slice(0, pos).split('\n').length;
  let m;
  while ((m = tag.exec(html))) {
    if (m[0].startsWith('<!--')) continue;
    if (m[5] !== undefined) {
      const text = m[5].replace(/\s+/g, ' ').trim();
      const skipped = stack.some((s) => s.skip || s.keyed || s.never);
      if (text && HAN.test(text) && !skipped) out.push({ text: decode(text), line: lineAt(m.index) });
      continue;
    }
    const closing = m[1] === '/';
    const name = m[2].toLowerCase();
    if (closing) {
      const at = stack.map((s) => s.name).lastIndexOf(name);
      if (at !== -1) stack.length = at;
      continue;
    }
    const attrs = {};
    for (const a of m[3].matchAll(/([\w:-]+)(?:\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+)))?/g)) {
      attrs[a[1].toLowerCase()] = a[3] ?? a[4] ?? a[5] ?? '';
    }
    const skip = 'data-i18n-skip' in attrs || attrs.translate === 'no' || attrs.contenteditable === 'true' || attrs.contenteditable === '';
    const inSkip = skip || stack.some((s) => s.skip);
    if (!inSkip) {
      for (const attr of ATTRS) {
        if (attr in attrs && !(`data-i18n-${attr}` in attrs) && HAN.test(attrs[attr])) {
          out.push({ text: decode(attrs[attr]), line: lineAt(m.index) });
        }
      }
    }
    if (!VOID.has(name) && m[4] !== '/') {
      stack.push({ name, skip, keyed: 'data-i18n' in attrs, never: ['script', 'style', 'code', 'pre', 'template', 'textarea'].includes(name) });
    }
  }
  return out;
}

function decode(text) {
  return text.replace(/&quot;/g, '"').replace(/&#0?39;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
}

const MARKUP = /^\s*<[a-zA-Z][\w-]*[\s/>]/;

export function scriptTexts(source) {
  return scriptLiterals(source).flatMap((literal) =>
    MARKUP.test(literal.text)
      ? markupTexts(literal.text).map((inner) => ({ text: inner.text, line: literal.line + inner.line - 1 }))
      : [literal],
  );
}

// String literals of C++ sources as the user sees them: adjacent literals joined, fmt slots
// ("{}", "{:>4}", "{0}") and text joined on with "+" filled with "1", like a template slot.
// Character literals, comments and #include lines are skipped.
export function cppTexts(source) {
  const out = [];
  const n = source.length;
  const lineAt = (pos) => source.slice(0, pos).split('\n').length;
  const ESC = { n: '\n', t: '\t', r: '\r', '0': '\0' };
  const unescape = (text) =>
    text.replace(/\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|x[0-9a-fA-F]{2}|.)/g, (all, e) =>
      /^[uU]/.test(e) && e.length > 1 ? String.fromCodePoint(parseInt(e.slice(1), 16)) : e[0] === 'x' && e.length === 3 ? String.fromCharCode(parseInt(e.slice(1), 16)) : ESC[e] ?? e,
    );
  // Position after white space and comments from `at`.
  const skipSpace = (at) => {
    for (;;) {
      while (at < n && /\s/.test(source[at])) at += 1;
      if (source.startsWith('//', at)) at = source.indexOf('\n', at) === -1 ? n : source.indexOf('\n', at);
      else if (source.startsWith('/*', at)) at = source.indexOf('*/', at + 2) === -1 ? n : source.indexOf('*/', at + 2) + 2;
      else return at;
    }
  };
  // A literal (with optional encoding prefix, raw or not) starting at `at`: [text, end] or null.
  const literalAt = (at) => {
    const m = /^(?:u8|u|U|L)?(R?)"/.exec(source.slice(at, at + 4));
    if (!m) return null;
    let j = at + m[0].length;
    if (m[1]) {
      const open = source.indexOf('(', j);
      const close = `)${source.slice(j, open)}"`;
      const end = source.indexOf(close, open);
      return [source.slice(open + 1, end), end + close.length];
    }
    const start = j;
    while (j < n && source[j] !== '"' && source[j] !== '\n') j += source[j] === '\\' ? 2 : 1;
    return [unescape(source.slice(start, j)), j + 1];
  };
  let i = 0;
  let prev = '';
  while (i < n) {
    const c = source[i];
    if (source.startsWith('//', i) || source.startsWith('/*', i)) {
      i = skipSpace(i);
      continue;
    }
    if (c === '#' && /^#\s*include/.test(source.slice(i, i + 12))) {
      i = source.indexOf('\n', i) === -1 ? n : source.indexOf('\n', i);
      continue;
    }
    if (c === "'") {
      let j = i + 1;
      while (j < n && source[j] !== "'" && source[j] !== '\n') j += source[j] === '\\' ? 2 : 1;
      i = j + 1;
      prev = "'";
      continue;
    }
    const first = /[A-Za-z0-9_]/.test(source[i - 1] || '') ? null : literalAt(i);
    if (first) {
      let [text, end] = first;
      const begin = i;
      for (let next = literalAt(skipSpace(end)); next; next = literalAt(skipSpace(end))) {
        text += next[0];
        end = next[1];
      }
      text = text.replace(/\{[0-9]*(?::[^{}]*)?\}/g, '1');
      if (prev === '+') text = `1${text}`;
      // "a" + x + "b" is one message: follow the chain of operands at this nesting level.
      for (;;) {
        let after = skipSpace(end);
        while (source[after] === ')') after = skipSpace(after + 1);
        if (!(source[after] === '+' && source[after + 1] !== '+' && source[after + 1] !== '=')) break;
        const operand = skipSpace(after + 1);
        const next = literalAt(operand);
        if (next) {
          text += next[0].replace(/\{[0-9]*(?::[^{}]*)?\}/g, '1');
          end = next[1];
          continue;
        }
        text += '1';
        let depth = 0;
        let j = operand;
        for (; j < n; j += 1) {
          const d = source[j];
          if (d === '(' || d === '[') depth += 1;
          else if (d === ')' || d === ']') {
            if (depth === 0) break;
            depth -= 1;
          } else if (depth === 0 && (d === ';' || d === ',' || d === '}' || d === '?' || (d === '+' && source[j + 1] !== '+'))) break;
          else if (d === '"' && depth > 0) j = literalAt(j) ? literalAt(j)[1] - 1 : j;
        }
        if (source[j] !== '+') break;
        end = j - 1;
        const lit = literalAt(skipSpace(j + 1));
        if (!lit) break;
        text += lit[0].replace(/\{[0-9]*(?::[^{}]*)?\}/g, '1');
        end = lit[1];
      }
      // A label kept apart and joined to its detail later ("…失败: " + error).
      if (/[:：] ?$/.test(text)) text += '1';
      if (HAN.test(text)) out.push({ text, line: lineAt(begin) });
      i = end;
      prev = '"';
      continue;
    }
    if (!/\s/.test(c)) prev = c === '+' && source[i + 1] !== '+' && source[i + 1] !== '=' && source[i - 1] !== '+' ? '+' : c;
    i += 1;
  }
  return out;
}
