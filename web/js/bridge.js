// The one page-side door to the native core. Every module of the web documents reaches the
// client through these functions, never through the global itself, so the real object and the
// test stand-in only have to agree on the shape below.
//
// The client injects, before any page script runs and only into its own top-level documents on
// the app scheme (never into embedded tool frames), a frozen object (client/src/shell/bridge.cpp):
//
//   window.__CORVANE__ = {
//     invoke(name: string, args?: object) -> Promise<any>
//         Runs the named command with one JSON argument record. Resolves with the command's JSON
//         value (null for commands without one); rejects with the bare error text, a string,
//         never an Error object, exactly as the command produced it ("UPDATE_FAILED: ...").
//     listen(event: string, handler: (e: { event, payload, source }) => void) -> Promise<number>
//         Subscribes this document to a native event; resolves with a subscription id.
//         `source` is the label of the window that emitted the event ("" for the shell).
//     unlisten(id: number) -> void
//         Drops a subscription; unknown ids are ignored.
//     emit(event: string, payload?: any, target?: string) -> Promise<void>
//         To every window, or to the window labelled `target`.
//     assetUrl(path: string) -> string
//         URL ("asset://localhost/<encoded path>") under which an allowed local file loads.
//   }
//
// Outside the client (a plain browser serving web/) the global is absent and isDesktopRuntime()
// is false; callers then take their browser route or fail with their own message.

export const BRIDGE_GLOBAL = '__CORVANE__';

export function nativeBridge() {
  const bridge = globalThis[BRIDGE_GLOBAL];
  return bridge && typeof bridge.invoke === 'function' ? bridge : null;
}

export function isDesktopRuntime() {
  return nativeBridge() !== null;
}

export function invoke(name, args = {}) {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject('当前不在桌面客户端中运行');
  try {
    return Promise.resolve(bridge.invoke(name, args ?? {}));
  } catch (error) {
    return Promise.reject(typeof error === 'string' ? error : String(error?.message || error));
  }
}

export function hasEventApi() {
  const bridge = nativeBridge();
  return Boolean(bridge && typeof bridge.listen === 'function');
}

// Resolves with a function that drops the subscription (once; later calls do nothing).
export async function listen(event, handler) {
  const bridge = nativeBridge();
  if (!bridge || typeof bridge.listen !== 'function') {
    throw '当前不在桌面客户端中运行';
  }
  const id = await bridge.listen(event, handler);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    try {
      bridge.unlisten(id);
    } catch {
      // an already closed subscription is not an error
    }
  };
}

export function emit(event, payload = null, target) {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject('当前不在桌面客户端中运行');
  try {
    return Promise.resolve(target === undefined ? bridge.emit(event, payload) : bridge.emit(event, payload, target));
  } catch (error) {
    return Promise.reject(typeof error === 'string' ? error : String(error?.message || error));
  }
}

export function assetUrl(path) {
  const bridge = nativeBridge();
  return typeof bridge?.assetUrl === 'function' ? bridge.assetUrl(path) : '';
}

// Raw bytes for a native upload route (the app scheme's "/upload/<route>"), bound to the token
// the native side minted for them; save chunks cross this way without base64 or JSON text.
// Resolves with the route's JSON value, rejects with the bare error text, like invoke.
export const UPLOAD_TOKEN_HEADER = 'X-Corvane-Upload-Token';

export async function uploadBytes(route, params, token, bytes, { fetchImpl = globalThis.fetch, origin = globalThis.location?.origin } = {}) {
  // Array buffers only: WebKitGTK's scheme handler cannot take a request body made from a Blob
  // (reading it ends the client).
  if (!(bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes))) throw '上传失败';
  const url = `${origin}/upload/${encodeURIComponent(route)}?${new URLSearchParams(params)}`;
  let reply;
  try {
    const response = await fetchImpl(url, {
      method: 'POST', body: bytes, cache: 'no-store', credentials: 'same-origin',
      headers: { 'content-type': 'application/octet-stream', [UPLOAD_TOKEN_HEADER]: token },
    });
    reply = await response.json();
  } catch (error) {
    throw String(error?.message || error);
  }
  if (reply?.ok === true) return reply.value ?? null;
  throw typeof reply?.error === 'string' ? reply.error : '上传失败';
}
