// Shows the desktop-folder notice under the save-path fields of both history views.
import { DESKTOP_SAVE_WARNING, SAVE_DIRECTORY_CHOSEN_ATTRIBUTE, isDesktopSaveDirectory, normalizeDirectoryPath } from './policy.js';

import { nativeBridge } from '../bridge.js';

// Asks the shell for the user's desktop folder; '' when it cannot tell.
export async function resolveDesktopDirectory(bridge = nativeBridge()) {
  try {
    if (!bridge) return '';
    if (typeof bridge.desktopDir === 'function') return String((await bridge.desktopDir()) ?? '');
    if (typeof bridge.invoke === 'function') return String((await bridge.invoke('desktop_dir', {})) ?? '');
  } catch {
    // no path service: the fallback patterns still apply
  }
  return '';
}

export function bindSaveDirectoryWarning({ input, notice, desktopDirectory = '', notify = () => {}, Observer = globalThis.MutationObserver } = {}) {
  if (!input || !notice || typeof Observer !== 'function') return null;
  let desktop = desktopDirectory;
  let previous = normalizeDirectoryPath(input.value);
  const update = (announce) => {
    const chosen = input.hasAttribute(SAVE_DIRECTORY_CHOSEN_ATTRIBUTE);
    if (chosen) input.removeAttribute(SAVE_DIRECTORY_CHOSEN_ATTRIBUTE);
    const path = normalizeDirectoryPath(input.value);
    const changed = path !== previous;
    previous = path;
    const risky = isDesktopSaveDirectory(path, desktop);
    notice.textContent = risky ? DESKTOP_SAVE_WARNING : '';
    notice.hidden = !risky;
    if (risky) input.setAttribute('data-desktop-save-warning', '');
    else input.removeAttribute('data-desktop-save-warning');
    if (risky && changed && announce && chosen) notify(DESKTOP_SAVE_WARNING);
  };
  // The history views publish a newly chosen path by setting the field's title.
  const observer = new Observer(() => update(true));
  observer.observe(input, { attributes: true, attributeFilter: ['title', 'value'] });
  update(false);
  return {
    setDesktopDirectory(value) {
      desktop = value == null ? '' : String(value);
      update(false);
    },
    disconnect() {
      observer.disconnect();
    },
  };
}

export function installSaveDirectoryWarnings(doc = globalThis.document, win = globalThis.window) {
  if (!doc || !win) return [];
  const bindings = [];
  for (const notice of doc.querySelectorAll('[data-save-directory-notice]')) {
    const input = doc.getElementById(notice.getAttribute('data-save-directory-notice'));
    const binding = bindSaveDirectoryWarning({ input, notice, notify: (text) => win.alert(text), Observer: win.MutationObserver });
    if (binding) bindings.push(binding);
  }
  if (bindings.length) {
    resolveDesktopDirectory().then((desktop) => {
      for (const binding of bindings) binding.setDesktopDirectory(desktop);
    });
    win.addEventListener('pagehide', (event) => {
      if (event.persisted) return;
      for (const binding of bindings) binding.disconnect();
    });
  }
  return bindings;
}

if (typeof document !== 'undefined' && typeof window !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => installSaveDirectoryWarnings(document, window), { once: true });
  else installSaveDirectoryWarnings(document, window);
}
