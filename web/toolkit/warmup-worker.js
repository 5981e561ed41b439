// The tools' shader warm-up workers: draw once and answer the main document's warm-up with
// { drawn, ms } or { drawn: false, error }. The warm-up's worker before this one lets go of its
// WebGL context a moment after it ends, and until then no context can be made here: a draw that
// fails for want of a context is tried again a little later.
const CONTEXT_TRIES = 40;
const CONTEXT_WAIT_MS = 25;

/**
 * What the main document keeps in its local storage under `key` (the tools share its origin; a
 * worker has no local storage of its own): asked of the warm-up, null when it does not answer.
 */
export function readStored(key, port = self, waitMs = 1000) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => done(null), waitMs);
    function done(value) {
      clearTimeout(timer);
      port.removeEventListener('message', onMessage);
      resolve(value);
    }
    function onMessage(event) {
      if (event.data?.stored === key) done(typeof event.data.value === 'string' ? event.data.value : null);
    }
    port.addEventListener('message', onMessage);
    port.postMessage({ read: key });
  });
}

export async function answerWarmup(draw, post = (reply) => self.postMessage(reply)) {
  for (let tried = 1; ; tried += 1) {
    try {
      post({ drawn: true, ms: draw() });
      return;
    } catch (error) {
      const message = String(error?.message ?? error);
      if (tried >= CONTEXT_TRIES || !/context/i.test(message)) {
        post({ drawn: false, error: message });
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, CONTEXT_WAIT_MS));
    }
  }
}
