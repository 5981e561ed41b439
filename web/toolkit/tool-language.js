// English for a tool's texts. Chinese is the source and stays in the tool's state; texts are
// translated when shown, so a message shown before a language switch follows the switch. The
// tool's own table and patterns come first, then the client's shared locale tables (the tool
// page loads them), which hold the host's texts: a "host:error" message reads in English too.
const HAN = /[\u3400-\u9fff\uf900-\ufaff]/;

// patterns: [regex, (match, translate) => English]; a rule that gives nothing falls through.
export function makeToolTranslator(language, { table = {}, patterns = [], shared = () => globalThis.cvI18n } = {}) {
  if (language !== 'en') return (text) => String(text ?? '');
  const one = (text) => {
    if (Object.prototype.hasOwnProperty.call(table, text)) return table[text];
    for (const [re, english] of patterns) {
      const match = re.exec(text);
      const out = match ? english(match, translate) : null;
      if (typeof out === 'string') return out;
    }
    const library = shared();
    if (typeof library?.tr === 'function') {
      const out = library.tr(text, 'en');
      if (typeof out === 'string' && !HAN.test(out)) return out;
    }
    return null;
  };
  function translate(value) {
    const text = String(value ?? '');
    if (!HAN.test(text)) return text;
    const whole = one(text.trim());
    if (whole !== null) return whole;
    // Status lines join their parts with "；".
    const parts = text.split('；');
    if (parts.length > 1) return parts.map((p) => one(p.trim()) ?? p.trim()).join('; ');
    return text;
  }
  return translate;
}
