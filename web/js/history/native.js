// The history views' access to the native core, through the page-side bridge module.
import { assetUrl, invoke, isDesktopRuntime, listen } from '../bridge.js';

// { invoke, assetUrl, listen } inside the desktop client, else null: callers take their
// browser route (in-page viewer, prompt for a folder, downloads) when there is none.
export function nativeAccess() {
  if (!isDesktopRuntime()) return null;
  return { invoke, assetUrl, listen };
}

export function commandFunction(native) {
  return native ? native.invoke : null;
}

export function assetUrlFunction(native) {
  return native ? (path) => native.assetUrl(path) : null;
}

export function listenNative(native, event, handler) {
  if (!native?.listen) return Promise.resolve(() => {});
  return native.listen(event, handler).catch(() => () => {});
}

export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return error == null ? '' : String(error);
}

// Native file dialogs are drawn outside the document, so their texts follow the language named here.
export function dialogLanguage() {
  return globalThis.cvI18n?.getLanguage?.() ?? 'zh-CN';
}
