// Display-time translation. Chinese is the source language; English replaces texts in the
// document only, never in the program's data. Loaded as a classic script in the head, after the
// locale bundle, so the document is translated as it is parsed.
(function () {
  'use strict';
  if (window.cvI18n && window.cvI18n.__ready) return;

  var STORAGE_KEY = 'cv_ui_language';
  // How long a hidden document waits before it follows a stored language change.
  var HIDDEN_FOLLOW_MS = 1000;
  var LANGUAGES = ['zh-CN', 'en'];
  var ATTRS = ['title', 'placeholder', 'aria-label', 'alt', 'data-tooltip'];
  var NEVER = { SCRIPT: 1, STYLE: 1, TEXTAREA: 1, CODE: 1, PRE: 1, NOSCRIPT: 1, TEMPLATE: 1 };
  var HAN = /[\u3400-\u9fff\uf900-\ufaff]/;
  var SKIP_SELECTOR = '[data-i18n-skip],[translate="no"],[contenteditable="true"],[contenteditable=""]';
  var MISS_LIMIT = 2000;
  var SENTENCE_MARK = /([。！？；!?;]\s*)/;
  var CLAUSE_MARK = /([，：、:,]\s*)/;
  var PUNCT = { '。': '. ', '！': '! ', '？': '? ', '；': '; ', '，': ', ', '：': ': ', '、': ', ' };

  function hasHan(text) {
    return HAN.test(text);
  }

  function normalize(value) {
    var text = String(value === undefined || value === null ? '' : value).trim().toLowerCase();
    return text === 'en' || text.indexOf('en-') === 0 || text === 'english' ? 'en' : 'zh-CN';
  }

  var bundle = window.__CV_LOCALES__ || {};
  var messages = bundle.messages || {};
  var zhTable = messages['zh-CN'] || {};
  var enTable = messages.en || {};
  var phraseTable = bundle.phrases || {};
  var patternList = Array.isArray(bundle.patterns) ? bundle.patterns : [];

  function entryOf(value) {
    if (Array.isArray(value)) return { text: String(value[0]), title: value[1] === undefined ? undefined : String(value[1]) };
    return { text: String(value) };
  }

  // English's lookup tables: a Chinese document builds them at its first English lookup, not
  // ahead of its first frame.
  var phrases = null;
  var tokenMap = null;
  var tokenRegex = null;
  var patterns = null;
  function buildTables() {
    if (phrases) return;
    // Phrases: keyed texts first, so a keyed Chinese text translates wherever it is shown; then
    // the phrase table, which wins over them.
    phrases = new Map();
    Object.keys(zhTable).forEach(function (key) {
      var zh = zhTable[key];
      if (typeof zh === 'string' && hasHan(zh) && Object.prototype.hasOwnProperty.call(enTable, key) && !phrases.has(zh)) {
        phrases.set(zh, entryOf(enTable[key]));
      }
    });
    var tokenPairs = [];
    var tokenSource = phraseTable.$tokens;
    if (tokenSource && typeof tokenSource === 'object') {
      Object.keys(tokenSource).forEach(function (source, index) {
        tokenPairs.push({ source: source, text: String(tokenSource[source]), index: index });
      });
    }
    tokenPairs.sort(function (a, b) {
      return b.source.length - a.source.length || a.index - b.index;
    });
    // One pass, longest token first at every position; replaced text is not scanned again.
    tokenMap = new Map(tokenPairs.map(function (p) { return [p.source, p.text]; }));
    tokenRegex = tokenPairs.length
      ? new RegExp(tokenPairs.map(function (p) { return p.source.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }).join('|'), 'g')
      : null;
    Object.keys(phraseTable).forEach(function (source) {
      if (source.charAt(0) === '$') return;
      phrases.set(source, entryOf(phraseTable[source]));
    });
    patterns = [];
    patternList.forEach(function (rule) {
      if (!Array.isArray(rule) || !rule[0]) return;
      try {
        patterns.push({ re: new RegExp(rule[0]), replacement: String(rule[1] === undefined ? '' : rule[1]), title: rule[2] });
      } catch (error) {
        console.warn('[i18n] invalid pattern', rule[0], error);
      }
    });
  }

  var misses = new Set();
  var listeners = [];
  var language = 'zh-CN';
  try {
    language = normalize(window.localStorage.getItem(STORAGE_KEY));
  } catch (error) {
    language = 'zh-CN';
  }
  if (language === 'en') buildTables();

  // ---- lookup ---------------------------------------------------------------------------

  function fillReplacement(replacement, match, withOwn) {
    return replacement.replace(/\{(=?)(\d+)\}|\$(\d+)/g, function (all, own, braced, dollar) {
      if (braced !== undefined) {
        var capture = match[Number(braced)];
        if (own) return withOwn && capture ? capture : '';
        return capture ? translate(capture, false).text : '';
      }
      var raw = match[Number(dollar)];
      return raw === undefined ? '' : raw;
    });
  }

  function lookupEntry(text) {
    buildTables();
    var direct = phrases.get(text);
    if (direct) return direct;
    for (var i = 0; i < patterns.length; i += 1) {
      var rule = patterns[i];
      var match = rule.re.exec(text);
      if (!match) continue;
      // {n}: the capture translated; $n: as it came; {=n}: as it came, and it may stay Chinese
      // (a name the user gave, such as a project's), so it never makes the rule a miss.
      var result = fillReplacement(rule.replacement, match, true);
      var checked = rule.replacement.indexOf('{=') < 0 ? result : fillReplacement(rule.replacement, match, false);
      if (hasHan(checked) && !hasHan(rule.replacement)) continue;
      var title;
      if (rule.title) {
        title = String(rule.title).replace(/\$(\d+)/g, function (all, n) {
          var raw = match[Number(n)];
          return raw === undefined ? '' : raw;
        });
      }
      return { text: result, title: title };
    }
    return null;
  }

  function translatePieces(core, mark, fallbackMark) {
    var parts = core.split(mark);
    if (parts.length < 2) return null;
    var out = '';
    for (var i = 0; i < parts.length; i += 1) {
      var part = parts[i];
      if (part === '') continue;
      if (i % 2 === 1) {
        var symbol = part.charAt(0);
        out += Object.prototype.hasOwnProperty.call(PUNCT, symbol) ? PUNCT[symbol] : part;
        continue;
      }
      if (!hasHan(part)) {
        out += part;
        continue;
      }
      var lead = /^\s*/.exec(part)[0];
      var trail = /\s*$/.exec(part)[0];
      var entry = lookupEntry(part.trim());
      var text = entry ? entry.text : null;
      if (text === null && fallbackMark) {
        var nested = translatePieces(part.trim(), fallbackMark, null);
        text = nested;
      }
      if (text === null) return null;
      out += lead + text + trail;
    }
    out = out.replace(/\s+$/, '');
    return hasHan(out) ? null : out;
  }

  function translate(text, recordMiss) {
    var value = String(text);
    if (!hasHan(value)) return { text: value };
    buildTables();
    var lead = /^\s*/.exec(value)[0];
    var trail = /\s*$/.exec(value)[0];
    var core = value.trim();
    var entry = lookupEntry(core);
    var translated = entry ? entry.text : null;
    var title = entry ? entry.title : undefined;
    if (translated === null) {
      translated = translatePieces(core, SENTENCE_MARK, CLAUSE_MARK);
      if (translated === null) translated = translatePieces(core, CLAUSE_MARK, null);
    }
    if (translated === null && tokenRegex) {
      var replaced = core.replace(tokenRegex, function (token) {
        return tokenMap.get(token);
      });
      if (!hasHan(replaced)) translated = replaced;
    }
    if (translated === null) {
      if (recordMiss && misses.size < MISS_LIMIT) misses.add(core);
      return { text: value };
    }
    return { text: lead + translated + trail, title: title };
  }

  // The tables never change after load, so a text's translation can be kept; cards and lists
  // repeat the same few texts many times.
  var memo = new Map();
  var MEMO_LIMIT = 5000;
  function translateDetailed(text) {
    var key = String(text);
    var known = memo.get(key);
    if (known) return known;
    var answer = translate(key, true);
    if (memo.size >= MEMO_LIMIT) memo.clear();
    memo.set(key, answer);
    return answer;
  }

  function t(key, params, forced) {
    var lang = forced ? normalize(forced) : language;
    var table = lang === 'en' ? enTable : zhTable;
    var value;
    if (Object.prototype.hasOwnProperty.call(table, key)) value = table[key];
    else if (Object.prototype.hasOwnProperty.call(zhTable, key)) value = zhTable[key];
    else value = key;
    var text = Array.isArray(value) ? String(value[0]) : String(value);
    if (params && typeof params === 'object') {
      text = text.replace(/\{([^{}]+)\}/g, function (all, name) {
        return Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : all;
      });
    }
    return text;
  }

  function keyedPair(key) {
    var table = language === 'en' ? enTable : zhTable;
    var value = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
    return Array.isArray(value) ? value : null;
  }

  function tr(text, forced) {
    var lang = forced ? normalize(forced) : language;
    if (lang !== 'en') return text;
    return translateDetailed(text).text;
  }

  // ---- the document -----------------------------------------------------------------------

  var textRecords = new WeakMap();
  var attrRecords = new WeakMap();
  var keyedRecords = new WeakMap();

  function isSkipped(element) {
    return Boolean(element && element.closest && element.closest(SKIP_SELECTOR));
  }

  function marksSkip(element) {
    if (element.hasAttribute('data-i18n-skip') || element.getAttribute('translate') === 'no') return true;
    var editable = element.getAttribute('contenteditable');
    return editable === 'true' || editable === '';
  }

  function setAutoTitle(element, title) {
    element.setAttribute('title', title);
    element.setAttribute('data-i18n-auto-title', '1');
  }

  function removeAutoTitle(element) {
    if (element.getAttribute('data-i18n-auto-title') === '1') {
      element.removeAttribute('title');
      element.removeAttribute('data-i18n-auto-title');
    }
  }

  // While the document loads, the parser may still add text to the last node of the tree (its
  // text arrives in pieces); text written there now would be joined by the rest. Such a node
  // waits for a later mutation or the pass when parsing ends.
  function mayStillGrow(node) {
    if (document.readyState !== 'loading') return false;
    for (var n = node; n && n !== document; n = n.parentNode) if (n.nextSibling) return false;
    return true;
  }

  function applyKeyed(element) {
    var key = element.getAttribute('data-i18n');
    if (key && !isSkipped(element) && !mayStillGrow(element)) {
      var record = keyedRecords.get(element);
      // Code that set another text has taken the element over, until it shows the keyed text again.
      if (!record || element.textContent === record.applied) {
        var text = t(key);
        if (element.textContent !== text) element.textContent = text;
        keyedRecords.set(element, { applied: text });
        var pair = keyedPair(key);
        if (pair && pair[1] !== undefined) {
          if (!element.hasAttribute('data-i18n-title') && element.getAttribute('title') !== String(pair[1])) {
            setAutoTitle(element, String(pair[1]));
          }
        } else {
          removeAutoTitle(element);
        }
      }
    }
    for (var i = 0; i < ATTRS.length; i += 1) {
      var attrKey = element.getAttribute('data-i18n-' + ATTRS[i]);
      if (!attrKey) continue;
      var value = t(attrKey);
      if (element.getAttribute(ATTRS[i]) !== value) element.setAttribute(ATTRS[i], value);
    }
  }

  function hasKeys(element) {
    if (element.hasAttribute('data-i18n')) return true;
    for (var i = 0; i < ATTRS.length; i += 1) if (element.hasAttribute('data-i18n-' + ATTRS[i])) return true;
    return false;
  }

  // ancestorsChecked: called from a walk that already left skipped subtrees out.
  function translateTextNode(node, ancestorsChecked) {
    var parent = node.parentElement;
    if (!parent || NEVER[parent.tagName] || mayStillGrow(node)) return;
    if (!ancestorsChecked && isSkipped(parent)) return;
    var keyed = parent.hasAttribute('data-i18n') ? parent : ancestorsChecked ? null : parent.closest('[data-i18n]');
    if (keyed) {
      var keyedRecord = keyedRecords.get(keyed);
      if (keyedRecord && keyed.textContent === keyedRecord.applied) return;
    }
    var record = textRecords.get(node);
    var data = node.data;
    if (language !== 'en') {
      if (record) {
        if (data === record.replaced) node.data = record.source;
        textRecords.delete(node);
        if (record.titled) removeAutoTitle(parent);
      }
      return;
    }
    if (record && data === record.replaced) return;
    if (!hasHan(data)) return;
    var answer = translateDetailed(data);
    if (answer.text === data) return;
    var titled = false;
    if (answer.title && !parent.hasAttribute('title')) {
      setAutoTitle(parent, answer.title);
      titled = true;
    }
    textRecords.set(node, { source: data, replaced: answer.text, titled: titled });
    node.data = answer.text;
  }

  function translateValue(element, name, read, write) {
    var records = attrRecords.get(element);
    var value = read(element, name);
    if (value === null || value === undefined) return;
    var record = records && records[name];
    if (language !== 'en') {
      if (record) {
        if (value === record.replaced) write(element, name, record.source);
        delete records[name];
      }
      return;
    }
    if (record && value === record.replaced) return;
    if (!hasHan(value)) return;
    var translated = translateDetailed(value).text;
    if (translated === value) return;
    if (!records) {
      records = {};
      attrRecords.set(element, records);
    }
    records[name] = { source: value, replaced: translated };
    write(element, name, translated);
  }

  function readAttribute(element, name) {
    return element.getAttribute(name);
  }

  function writeAttribute(element, name, value) {
    element.setAttribute(name, value);
  }

  function readValue(element) {
    return element.value;
  }

  function writeValue(element, name, value) {
    element.value = value;
  }

  function translateAttributes(element, ancestorsChecked) {
    // Most elements of a fresh card carry no attribute at all: nothing keyed, nothing to translate.
    if (!element.hasAttributes()) return;
    if (hasKeys(element)) applyKeyed(element);
    if (ancestorsChecked ? marksSkip(element) : isSkipped(element)) return;
    var skipAttrs = element.getAttribute('data-i18n-skip-attrs');
    var skipList = skipAttrs ? skipAttrs.split(/\s+/) : null;
    for (var i = 0; i < ATTRS.length; i += 1) {
      var name = ATTRS[i];
      if (element.hasAttribute('data-i18n-' + name) || (skipList && skipList.indexOf(name) !== -1)) continue;
      if (name === 'title' && element.getAttribute('data-i18n-auto-title') === '1') {
        if (language !== 'en') removeAutoTitle(element);
        continue;
      }
      translateValue(element, name, readAttribute, writeAttribute);
    }
    if (element.tagName === 'INPUT' && /^(button|submit|reset)$/i.test(element.type || '')) {
      translateValue(element, 'value', readValue, writeValue);
    }
  }

  function apply(root) {
    var start = root || document;
    if (start.nodeType === 3) {
      translateTextNode(start, false);
      return;
    }
    if (start.nodeType !== 1 && start.nodeType !== 9 && start.nodeType !== 11) return;
    if (start.nodeType === 1) {
      translateAttributes(start, false);
      if (NEVER[start.tagName] || isSkipped(start)) return;
      if (start.shadowRoot) apply(start.shadowRoot);
    } else if (start.nodeType === 11 && start.host && isSkipped(start.host)) {
      return;
    }
    // From here on every ancestor is known not to be skipped; skipped subtrees are left out whole
    // (their own keyed attributes still apply).
    var walker = document.createTreeWalker(start, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: function (node) {
        if (node.nodeType !== 1) return NodeFilter.FILTER_ACCEPT;
        if (NEVER[node.tagName]) {
          if (node.tagName === 'TEXTAREA') translateAttributes(node, true);
          return NodeFilter.FILTER_REJECT;
        }
        if (marksSkip(node)) {
          if (hasKeys(node)) applyKeyed(node);
          return NodeFilter.FILTER_REJECT;
        }
        return NodeFilter.FILTER_ACCEPT;
      },
    });
    var node = walker.nextNode();
    while (node) {
      if (node.nodeType === 3) translateTextNode(node, true);
      else {
        translateAttributes(node, true);
        if (node.shadowRoot) apply(node.shadowRoot);
      }
      node = walker.nextNode();
    }
  }

  function onMutations(records) {
    // A Chinese document as it is parsed already shows its own texts; the pass when parsing ends
    // covers every node. Looking at each parsed node held the first frame.
    if (language !== 'en' && document.readyState === 'loading') return;
    for (var i = 0; i < records.length; i += 1) {
      var record = records[i];
      if (record.type === 'characterData') {
        translateTextNode(record.target, false);
      } else if (record.type === 'attributes') {
        if (record.target.nodeType === 1) translateAttributes(record.target, false);
      } else {
        for (var j = 0; j < record.addedNodes.length; j += 1) apply(record.addedNodes[j]);
        var target = record.target;
        if (target.nodeType === 1 && target.hasAttribute('data-i18n')) applyKeyed(target);
      }
    }
  }

  function writeRootLanguage() {
    var root = document.documentElement;
    if (!root) return;
    if (root.getAttribute('lang') !== language) root.setAttribute('lang', language);
    if (root.getAttribute('data-ui-language') !== language) root.setAttribute('data-ui-language', language);
  }

  function setLanguage(value, options) {
    var opts = options || {};
    var next = normalize(value);
    if (!opts.skipPersist) {
      try {
        window.localStorage.setItem(STORAGE_KEY, next);
      } catch (error) {
        // the language then lives in memory only
      }
    }
    if (next === language && !opts.force) return language;
    language = next;
    writeRootLanguage();
    apply(document);
    listeners.slice().forEach(function (listener) {
      try {
        listener(language);
      } catch (error) {
        console.warn('[i18n] listener failed', error);
      }
    });
    try {
      window.dispatchEvent(new CustomEvent('cv:languagechange', { detail: { language: language } }));
    } catch (error) {
      // a window without custom events gets no notification
    }
    return language;
  }

  function onChange(listener) {
    if (typeof listener !== 'function') return function () {};
    listeners.push(listener);
    return function () {
      var index = listeners.indexOf(listener);
      if (index !== -1) listeners.splice(index, 1);
    };
  }

  function syncSelectTitle(event) {
    var select = event.target;
    if (!select || select.tagName !== 'SELECT') return;
    if (select.hasAttribute('title') && select.getAttribute('data-i18n-auto-title') !== '1') return;
    var option = select.options[select.selectedIndex];
    var title = '';
    if (language === 'en' && option) title = (option.getAttribute('title') || option.textContent || '').trim();
    if (title) setAutoTitle(select, title);
    else removeAutoTitle(select);
  }

  function wrapDialogs() {
    ['alert', 'confirm', 'prompt'].forEach(function (name) {
      var original = window[name];
      if (typeof original !== 'function' || original.__cvWrapped) return;
      var wrapped = function (message) {
        var args = Array.prototype.slice.call(arguments);
        if (typeof message === 'string') args[0] = tr(message);
        return original.apply(window, args);
      };
      wrapped.__cvWrapped = true;
      window[name] = wrapped;
    });
  }

  // Only the parent may set a frame's language, and a top-level document listens only to its
  // own frames; the origin must be empty, opaque or this document's own.
  function acceptsLanguageMessage(event) {
    var origin = event.origin;
    if (!(origin === '' || origin === 'null' || origin === window.location.origin)) return false;
    if (window.parent !== window) return event.source === window.parent;
    var frames = document.querySelectorAll('iframe, frame');
    for (var i = 0; i < frames.length; i += 1) if (frames[i].contentWindow === event.source) return true;
    return false;
  }

  window.cvI18n = {
    t: t,
    tr: tr,
    translateDetailed: translateDetailed,
    getLanguage: function () { return language; },
    setLanguage: setLanguage,
    onChange: onChange,
    apply: function (root) { apply(root || document); },
    misses: function () { return Array.from(misses); },
    hasTranslation: function (text) { return !hasHan(translate(text, false).text); },
    normalize: normalize,
    STORAGE_KEY: STORAGE_KEY,
    LANGUAGES: LANGUAGES.slice(),
    __ready: true,
  };

  writeRootLanguage();
  new MutationObserver(onMutations).observe(document.documentElement, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: ATTRS.concat(['value']),
  });
  wrapDialogs();
  ['pointerover', 'focusin', 'change'].forEach(function (type) {
    document.addEventListener(type, syncSelectTitle, true);
  });
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', function () { apply(document); });
  } else {
    apply(document);
  }
  // Every document of the client shares one web process thread. A document that is not in
  // sight (a hidden helper window) or sits inside another (a tool frame, which the host also
  // tells by message) follows a stored change only after the shown documents have repainted,
  // so their repaint never waits for its translation pass.
  var followTimer = null;
  var followValue;
  function followStored() {
    clearTimeout(followTimer);
    followTimer = null;
    setLanguage(followValue, { skipPersist: true });
  }
  window.addEventListener('storage', function (event) {
    if (event.key !== STORAGE_KEY && event.key !== null) return;
    followValue = event.key === null ? null : event.newValue;
    clearTimeout(followTimer);
    followTimer = null;
    if (document.hidden) {
      followTimer = setTimeout(followStored, HIDDEN_FOLLOW_MS);
    } else if (window.top !== window && typeof window.requestAnimationFrame === 'function') {
      window.requestAnimationFrame(function () { followTimer = setTimeout(followStored, 0); });
    } else {
      followStored();
    }
  });
  // Shown before its turn came: it follows at once.
  document.addEventListener('visibilitychange', function () {
    if (!document.hidden && followTimer !== null) followStored();
  });
  window.addEventListener('message', function (event) {
    var data = event.data;
    if (!data || typeof data !== 'object' || data.type !== 'host:set-language') return;
    if (!acceptsLanguageMessage(event)) return;
    // A frame is told what its host has stored already: storing it again, late, would undo a
    // switch made since in the other documents.
    setLanguage(data.language, window.parent !== window ? { skipPersist: true } : undefined);
  });
})();
