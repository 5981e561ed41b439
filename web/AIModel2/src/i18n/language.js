// Which language the editor shows, and switching it. The language is fixed for the life of the
// page: a switch stores it and loads the page again.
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
 */
export function watchLanguageSwitch({ current, win = window, navigate } = {}) {
  const go = navigate ?? ((href) => (href ? win.location.assign(href) : win.location.reload()));
  // The page that switched has stored the choice already (the host shares this storage). Storing
  // it again here, late, would undo a switch made since in every other document.
  const switchTo = (language) => {
    if (!LANGUAGES.includes(language) || language === current) return;
    go(addressForLanguage(win.location.href, language));
  };
  const onMessage = (event) => {
    if (event.data?.type !== 'host:set-language' || !isTarvik2HostMessage(event, win)) return;
    switchTo(event.data.payload?.language ?? event.data.language);
  };
  // Inside the host's frame the switch waits for the host's repaint in the new language: the
  // two pages share one thread, and loading this one again would hold that repaint up.
  const onStorage = (event) => {
    if (event.key !== LANGUAGE_KEY || typeof event.newValue !== 'string') return;
    const language = event.newValue;
    if (win.top === win || typeof win.requestAnimationFrame !== 'function') switchTo(language);
    else win.requestAnimationFrame(() => win.setTimeout(() => switchTo(language), 0));
  };
  win.addEventListener('message', onMessage);
  win.addEventListener('storage', onStorage);
  return () => {
    win.removeEventListener('message', onMessage);
    win.removeEventListener('storage', onStorage);
  };
}
