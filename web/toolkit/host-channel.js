// A tool frame's requests to the main document, the tool-side twin of the main document's tool
// families: each request is { type, requestId, payload } posted to the parent window, and the first
// host message of that request id settles it (its reply resolves, "host:error" rejects). Only the
// parent window at the host's origin is heard. What differs between tools is named here once.

// Where the host lives: a same-origin tool frame's host is at our own origin; a frame that may
// have been served from elsewhere takes the parent's origin when readable, else the referrer's.
export const OWN_ORIGIN = 'own';
export const PARENT_ORIGIN = 'parent';

// Which host message answers a request of `type`.
export const resultReply = (data, type) => data.type === `${type}:result`;
export const namedReply = (names) => (data, type) => data.type === names[type];
// Any host message carrying the request id: the host names each reply apart.
export const anyHostReply = (data) => data.type.startsWith('host:');

export const isFramed = (win = window) => {
  try {
    return win.parent !== win;
  } catch {
    return true;
  }
};

const usableOrigin = (origin) => typeof origin === 'string' && origin !== '' && origin !== 'null';

export function hostOrigin(rule = OWN_ORIGIN, win = window) {
  if (rule === PARENT_ORIGIN) {
    try {
      const origin = win.parent.location.origin;
      if (usableOrigin(origin)) return origin;
    } catch {
      // A parent of another origin cannot be read.
    }
    try {
      const origin = win.document.referrer ? new URL(win.document.referrer).origin : '';
      if (usableOrigin(origin)) return origin;
    } catch {
      // An unparsable referrer gives no origin.
    }
  }
  return win.location.origin;
}

export const isHostMessage = (event, win = window, rule = OWN_ORIGIN) =>
  isFramed(win) && event.source === win.parent && event.origin === hostOrigin(rule, win);

// `transfer`: buffers handed over to the host rather than copied (they are empty here afterwards).
export function postToHost(message, win = window, { origin = OWN_ORIGIN, transfer = [] } = {}) {
  if (!isFramed(win)) return;
  if (transfer.length) win.parent.postMessage(message, hostOrigin(origin, win), transfer);
  else win.parent.postMessage(message, hostOrigin(origin, win));
}

const errorText = (payload, fallback) => {
  const message = payload?.message;
  return typeof message === 'string' && message ? message : fallback;
};

/**
 * The channel of one tool window. Named differences:
 * - `origin`: OWN_ORIGIN or PARENT_ORIGIN;
 * - `isReply(data, type)`: resultReply, namedReply({...}) or anyHostReply;
 * - `timeoutMs`: a number or `(type) => number`, 0 for no limit, with `timeoutMessage`;
 * - `failedMessage`: the text of a host error without words;
 * - `notFramedMessage`: outside a frame a request fails with it; without one it is not posted and waits;
 * - `readAnswer(payload)`: what a reply resolves with;
 * - `signIn`: { fingerprint(), key, signedOutMessage, changedMessage, onChange() } for a tool that
 *   belongs to one sign-in: requests need it, a reply under another is refused, and a change of the
 *   stored record (`key`) fails every waiting request and then calls `onChange`.
 * Each request may name its own `timeoutMs`, `timeoutMessage`, `failedMessage`, `requestId`, `transfer`.
 */
export function createHostChannel({
  win = window, timers = win, origin = OWN_ORIGIN, isReply = resultReply,
  newRequestId = () => win.crypto.randomUUID(), timeoutMs = 0, timeoutMessage = '', failedMessage = '',
  notFramedMessage = null, readAnswer = (payload) => payload, signIn = null,
} = {}) {
  const pending = new Map();
  const loadedAs = signIn ? signIn.fingerprint() : '';
  const signInChanged = () => Boolean(signIn) && signIn.fingerprint() !== loadedAs;

  const settle = (requestId) => {
    const entry = pending.get(requestId);
    if (!entry) return null;
    pending.delete(requestId);
    if (entry.timer !== null) timers.clearTimeout(entry.timer);
    if (pending.size === 0) win.removeEventListener('message', onMessage);
    return entry;
  };

  // Heard only while a request waits.
  function onMessage(event) {
    const data = event.data;
    if (!data || typeof data !== 'object' || typeof data.type !== 'string' || !pending.has(data.requestId)) return;
    if (!isHostMessage(event, win, origin)) return;
    const { type } = pending.get(data.requestId);
    const failed = data.type === 'host:error';
    if (!failed && !isReply(data, type)) return;
    const entry = settle(data.requestId);
    if (signInChanged()) entry.reject(new Error(signIn.changedMessage));
    else if (failed) entry.reject(new Error(errorText(data.payload, entry.failedMessage)));
    else entry.resolve(readAnswer(data.payload));
  }

  const onStorage = (event) => {
    if (event.key !== signIn.key && event.key !== null) return;
    if (!signInChanged()) return;
    for (const id of [...pending.keys()]) settle(id).reject(new Error(signIn.changedMessage));
    signIn.onChange();
  };
  if (signIn) win.addEventListener('storage', onStorage);

  function request(type, payload, options = {}) {
    if (signIn && (!loadedAs || signInChanged())) return Promise.reject(new Error(signIn.signedOutMessage));
    if (notFramedMessage && !isFramed(win)) return Promise.reject(new Error(notFramedMessage));
    const requestId = options.requestId ?? newRequestId();
    const limit = options.timeoutMs ?? (typeof timeoutMs === 'function' ? timeoutMs(type) : timeoutMs);
    return new Promise((resolve, reject) => {
      const entry = { type, resolve, reject, timer: null, failedMessage: options.failedMessage ?? failedMessage };
      if (limit > 0) {
        // A late reply finds no entry and is dropped.
        entry.timer = timers.setTimeout(() => {
          if (settle(requestId)) reject(new Error(options.timeoutMessage ?? timeoutMessage));
        }, limit);
      }
      if (pending.size === 0) win.addEventListener('message', onMessage);
      pending.set(requestId, entry);
      postToHost(payload === undefined ? { type, requestId } : { type, requestId, payload }, win, { origin, transfer: options.transfer ?? [] });
    });
  }

  return {
    request,
    fingerprint: loadedAs,
    pendingCount: () => pending.size,
    isHostMessage: (event) => isHostMessage(event, win, origin),
    post: (message, transfer) => postToHost(message, win, { origin, transfer }),
    dispose() {
      win.removeEventListener('message', onMessage);
      if (signIn) win.removeEventListener('storage', onStorage);
    },
  };
}
