// The language switch of the main document and the helper windows (never inside a tool): marks
// the switch buttons, tells the tool frames and retitles the native window.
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

  document.addEventListener('click', function (event) {
    var target = event.target && event.target.closest ? event.target.closest('[data-language]') : null;
    if (!target || !target.closest('.language-switch')) return;
    event.preventDefault();
    i18n.setLanguage(target.getAttribute('data-language'));
  });

  // The tool frames share this document's thread (and the building editor loads itself again):
  // they follow once this document has painted in the new language, so its repaint waits for none.
  function afterPaint(fn) {
    if (typeof window.requestAnimationFrame !== 'function') return setTimeout(fn, 0);
    window.requestAnimationFrame(function () { setTimeout(fn, 0); });
  }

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

  window.cvLanguageSwitch = { sync: sync, broadcast: broadcast, syncWindowTitle: syncWindowTitle };
})();
