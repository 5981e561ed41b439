// The language switch of the main document and the helper windows (never inside a tool): marks
// the switch buttons, says while a switch is under way, tells the tool frames and retitles the
// native window.
(function () {
  'use strict';
  if (window.cvLanguageSwitch || !window.cvI18n) return;
  var i18n = window.cvI18n;
  // Resolved against this script, so every document reaches the same bridge module.
  var bridgeModule = new URL('../js/bridge.js', document.currentScript ? document.currentScript.src : document.baseURI).href;

  function sync() {
    var language = i18n.getLanguage();
    var buttons = document.querySelectorAll('.language-switch [data-language]');
    for (var i = 0; i < buttons.length; i += 1) {
      var active = i18n.normalize(buttons[i].getAttribute('data-language')) === language;
      buttons[i].classList.toggle('active', active);
      buttons[i].setAttribute('aria-checked', active ? 'true' : 'false');
    }
  }

  function frameOrigin(frame) {
    var own = window.location.origin;
    var origin = null;
    try {
      origin = new URL(frame.getAttribute('src') || frame.src || '', document.baseURI).origin;
    } catch (error) {
      origin = null;
    }
    if (!origin || origin === 'null') origin = own;
    // A document with an opaque origin cannot name a target; the language is no secret.
    return origin === 'null' ? '*' : origin;
  }

  function broadcast(language) {
    var frames = document.querySelectorAll('iframe');
    for (var i = 0; i < frames.length; i += 1) {
      var target = frames[i].contentWindow;
      if (!target) continue;
      try {
        target.postMessage({ type: 'host:set-language', language: language }, frameOrigin(frames[i]));
      } catch (error) {
        // a frame that cannot receive yet is skipped
      }
    }
  }

  function syncWindowTitle() {
    var root = document.documentElement;
    var key = (root && root.getAttribute('data-i18n-window-title')) || 'window.mainTitle';
    var title = i18n.t(key);
    if (title === key) return Promise.resolve(false);
    return import(bridgeModule)
      .then(function (bridge) {
        if (!bridge.isDesktopRuntime()) return false;
        return bridge.invoke('set_window_title', { title: title, language: i18n.getLanguage() }).then(function () { return true; });
      })
      .catch(function () {
        return false;
      });
  }

  // The tool frames share this document's thread (and the building editor loads itself again):
  // they follow once this document has painted in the new language, so its repaint waits for none.
  function afterPaint(fn) {
    if (typeof window.requestAnimationFrame !== 'function') return setTimeout(fn, 0);
    window.requestAnimationFrame(function () { setTimeout(fn, 0); });
  }

  // Whether every loaded frame of the document shows `language` (one still loading reads the
  // stored language as it starts; one of another origin is not ours to read).
  function framesFollowed(language) {
    var frames = document.querySelectorAll('iframe');
    for (var i = 0; i < frames.length; i += 1) {
      var doc = null;
      try {
        doc = frames[i].contentDocument;
      } catch (error) {
        doc = null;
      }
      if (!doc || !doc.documentElement || doc.readyState === 'loading' || doc.URL === 'about:blank') continue;
      if (i18n.normalize(doc.documentElement.getAttribute('lang')) !== language) return false;
    }
    return true;
  }

  // A switch retranslates the whole document and then every tool frame, one after the other on
  // this thread, for a second or more: the window says so first (a frame drawn before the work
  // starts), and until the last frame has followed.
  var FOLLOW_LIMIT_MS = 10000;
  var switching = 0;
  function switchLanguage(value) {
    var next = i18n.normalize(value);
    var status = document.querySelector('.language-switching');
    if (!status || next === i18n.getLanguage()) {
      i18n.setLanguage(next);
      return;
    }
    switching += 1;
    var mine = switching;
    status.textContent = i18n.t('language.switching', null, next);
    status.hidden = false;
    var done = function () {
      if (mine === switching) status.hidden = true;
    };
    afterPaint(function () {
      if (mine !== switching) return;
      i18n.setLanguage(next);
      var until = Date.now() + FOLLOW_LIMIT_MS;
      var check = function () {
        if (mine !== switching) return;
        if (i18n.getLanguage() !== next || framesFollowed(next) || Date.now() > until) afterPaint(done);
        else afterPaint(check);
      };
      afterPaint(check);
    });
  }

  document.addEventListener('click', function (event) {
    var target = event.target && event.target.closest ? event.target.closest('[data-language]') : null;
    if (!target || !target.closest('.language-switch')) return;
    event.preventDefault();
    switchLanguage(target.getAttribute('data-language'));
  });

  i18n.onChange(function (language) {
    sync();
    afterPaint(function () {
      if (i18n.getLanguage() === language) broadcast(language);
    });
    syncWindowTitle();
  });

  function ready() {
    sync();
    syncWindowTitle();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();

  window.cvLanguageSwitch = { sync: sync, broadcast: broadcast, syncWindowTitle: syncWindowTitle, switchLanguage: switchLanguage };
})();
