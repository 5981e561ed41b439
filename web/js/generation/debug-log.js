// The workspace's generation debug log. Rows are cleaned before they are kept: image data hidden,
// secrets replaced, long texts cut, so the log can be copied into a support message as it is.
export const DEBUG_LOG_LIMIT = 200;
const MAX_DEPTH = 8;
const TEXT_LIMIT = 6000;
const SECRET_KEY = /(access[_-]?token|authorization|api[_-]?key|password|secret|bearer|token)$/i;
const DATA_IMAGE = /^data:(image\/[^;,]+)[;,]/i;

export function cleanDebugValue(value, depth = 0, key = '') {
  if (key && SECRET_KEY.test(key) && (typeof value === 'string' || typeof value === 'number')) {
    return value === '' ? '' : '[已隐藏]';
  }
  if (typeof value === 'string') {
    const image = DATA_IMAGE.exec(value);
    if (image) return `[${image[1]} base64 已隐藏, ${value.length.toLocaleString('en-US')} 字符]`;
    return value.length > TEXT_LIMIT ? `${value.slice(0, TEXT_LIMIT)}\n...[已截断 ${value.length - TEXT_LIMIT} 字符]` : value;
  }
  if (value === null || typeof value !== 'object') return value;
  if (depth >= MAX_DEPTH) return '[省略: 嵌套过深]';
  if (value instanceof Error) return { name: value.name, message: value.message, stack: value.stack };
  if (Array.isArray(value)) return value.map((entry) => cleanDebugValue(entry, depth + 1));
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, cleanDebugValue(v, depth + 1, k)]));
}

export const DEBUG_LOG_EMPTY = '主窗口生成调试等待开始...';

// The log's own words, for an English page: its stage names come from the page's phrase
// table, and the markers the cleaning leaves are put in English here. What a row carries
// (service answers, the user's prompt) stays as it came.
const ENGLISH_MARKERS = [
  [/\[已隐藏\]/g, '[hidden]'],
  [/\[(\S+) base64 已隐藏, ([\d,]+) 字符\]/g, '[$1 base64 hidden, $2 characters]'],
  [/\[已截断 (\d+) 字符\]/g, '[cut $1 characters]'],
  [/\[省略: 嵌套过深\]/g, '[left out: nested too deep]'],
];

export function debugLogText(rows, { language = 'zh-CN', translate = (text) => text } = {}) {
  if (!rows.length) return DEBUG_LOG_EMPTY;
  const english = language === 'en';
  return rows.map((row) => {
    let data = JSON.stringify(row.data, null, 2);
    if (english) for (const [pattern, words] of ENGLISH_MARKERS) data = data.replace(pattern, words);
    return `[${row.time}] ${english ? translate(row.stage) : row.stage}\n${data}`;
  }).join('\n\n');
}

const pageI18n = () => globalThis.cvI18n;

// `emptyElement`: shows the empty log's line instead of the log element, where the page's
// language applies. The rows are shown, and copied, in the page's language.
export function createDebugLog({ element = null, emptyElement = null, notify = () => {}, now = () => new Date(), clipboard = globalThis.navigator?.clipboard, i18n = pageI18n } = {}) {
  let rows = [];
  const textOf = () => {
    const runtime = i18n();
    return debugLogText(rows, {
      language: runtime?.getLanguage?.() ?? 'zh-CN',
      translate: (text) => (typeof runtime?.tr === 'function' ? runtime.tr(text) : text),
    });
  };
  const render = () => {
    if (emptyElement) emptyElement.hidden = rows.length > 0;
    if (!element) return;
    element.textContent = emptyElement && !rows.length ? '' : textOf();
    // Reading the height lays the document out; the empty log at start-up has nothing to scroll.
    if (rows.length) element.scrollTop = element.scrollHeight;
  };
  // The rows are written as one text the page's translation does not reach: it is written
  // again when the language changes.
  globalThis.addEventListener?.('cv:languagechange', () => { if (rows.length) render(); });
  const log = {
    push(stage, data) {
      const row = { time: now().toLocaleTimeString('zh-CN', { hour12: false }), stage: String(stage), data: cleanDebugValue(data ?? null) };
      rows = [...rows, row].slice(-DEBUG_LOG_LIMIT);
      console.debug('[主窗口生成调试]', row.stage, row.data);
      render();
    },
    clear() {
      rows = [];
      render();
    },
    get rows() {
      return rows;
    },
    text: textOf,
    async copy() {
      try {
        await clipboard.writeText(textOf());
        log.push('调试日志已复制', null);
      } catch {
        log.push('调试日志复制失败', null);
        notify('复制调试日志失败，请手动选择复制。');
      }
    },
  };
  render();
  return log;
}
