// Which language the editor shows, and switching it: in place where the page can (its address
// then follows, so a later load comes up in the same language), else by loading it again.
import { isTarvik2HostMessage } from '../host/bridge.js';

export const LANGUAGE_KEY = 'cv_ui_language';
export const LANGUAGES = Object.freeze(['zh-CN', 'en']);

export const normalizeLanguage = (value) => (value === 'en' ? 'en' : 'zh-CN');

export function chooseLanguage(location, storage) {
  const fromAddress = new URL(location.href).searchParams.get('ui_language');
  if (fromAddress) return normalizeLanguage(fromAddress);
  let stored = null;
  try {
    stored = storage.getItem(LANGUAGE_KEY);
  } catch {
    stored = null;
  }
  return normalizeLanguage(stored);
}

// The address to load for a new language: the same one with its language replaced, or none
// (a plain reload) when the address does not carry one.
export function addressForLanguage(href, language) {
  const url = new URL(href);
  if (!url.searchParams.has('ui_language')) return null;
  url.searchParams.set('ui_language', language);
  return url.toString();
}

/**
 * Follows the host's language switch and the same key changed by another page. A switch is
 * taken only from the host (parent window at the host origin) and only for a known language.
 * With `apply`, the page shows the new language itself; without, it is loaded again.
 */
export function watchLanguageSwitch({ current, win = window, navigate, apply } = {}) {
  const go = navigate ?? ((href) => (href ? win.location.assign(href) : win.location.reload()));
  let shown = current;
  // The page that switched has stored the choice already (the host shares this storage). Storing
  // it again here, late, would undo a switch made since in every other document.
  const switchTo = (language) => {
    if (!LANGUAGES.includes(language) || language === shown) return;
    const address = addressForLanguage(win.location.href, language);
    if (!apply) {
      go(address);
      return;
    }
    shown = language;
    if (address) win.history.replaceState(win.history.state, '', address);
    apply(language);
  };
  // Inside the host's frame the switch waits for the host's repaint in the new language: the
  // two pages share one thread, and this page's own pass would hold that repaint up.
  const soon = (language) => {
    if (win.top === win || typeof win.requestAnimationFrame !== 'function') switchTo(language);
    else win.requestAnimationFrame(() => win.setTimeout(() => switchTo(language), 0));
  };
  const onMessage = (event) => {
    if (event.data?.type !== 'host:set-language' || !isTarvik2HostMessage(event, win)) return;
    const language = event.data.payload?.language ?? event.data.language;
    if (apply) soon(language);
    else switchTo(language);
  };
  const onStorage = (event) => {
    if (event.key !== LANGUAGE_KEY || typeof event.newValue !== 'string') return;
    soon(event.newValue);
  };
  win.addEventListener('message', onMessage);
  win.addEventListener('storage', onStorage);
  return () => {
    win.removeEventListener('message', onMessage);
    win.removeEventListener('storage', onStorage);
  };
}
