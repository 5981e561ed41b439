// Page-side access to the desktop shell's bridge object; null outside the desktop client.
export function desktopBridge(win = globalThis.window) {
  const bridge = win?.__CORVANE__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : null;
}

// A command function (name, args) -> Promise, or null outside the desktop client.
export function commandFunction(bridge) {
  return bridge ? (name, args) => bridge.invoke(name, args) : null;
}

// The shell's asset URL of a local path, or null when the shell offers none.
export function assetUrlFunction(bridge) {
  const convert = bridge?.assetUrl ?? bridge?.convertFileSrc;
  return typeof convert === 'function' ? (path) => convert.call(bridge, path) : null;
}

export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return error == null ? '' : String(error);
}
