// What the plain-module tool pages share: elements without markup, files as data addresses and
// the host's language switch.
import { isHostMessage } from './host-channel.js';

// Builds an element from plain attributes, listeners (`on`), text and children; never markup.
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'on') for (const [type, fn] of Object.entries(v)) node.addEventListener(type, fn);
    else if (k === 'text') node.textContent = v;
    else if (v !== undefined && v !== null && v !== false) node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c) node.append(c);
  return node;
}

export function readFileAsDataUrl(file, failure) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error(failure));
    reader.readAsDataURL(file);
  });
}

// Follows the host's language switch (and the same key changed by another page) without a
// reload, so a room or a placed camera survives it.
export function watchHostLanguage(onLanguage, win = window) {
  const known = (value) => (value === 'en' || value === 'zh-CN' ? value : null);
  const onMessage = (event) => {
    if (!isHostMessage(event, win) || event.data?.type !== 'host:set-language') return;
    const language = known(event.data.language);
    if (language) onLanguage(language);
  };
  const onStorage = (event) => {
    if (event.key !== 'cv_ui_language') return;
    const language = known(event.newValue);
    if (language) onLanguage(language);
  };
  win.addEventListener('message', onMessage);
  win.addEventListener('storage', onStorage);
  return () => {
    win.removeEventListener('message', onMessage);
    win.removeEventListener('storage', onStorage);
  };
}
