// The upload diagnostics: what image intake saw (files, drops, native drop events), kept for a
// support session in the console. DOM-free.
export const UPLOAD_DEBUG_LIMIT = 200;

export function createUploadDebug({ limit = UPLOAD_DEBUG_LIMIT, log = (...args) => console.debug(...args), now = () => Date.now() } = {}) {
  const entries = [];
  return {
    entries,
    add(label, data = {}) {
      const entry = { at: new Date(now()).toISOString(), label: String(label), data };
      entries.push(entry);
      if (entries.length > limit) entries.splice(0, entries.length - limit);
      log('[upload]', entry.label, data);
      return entry;
    },
  };
}

// The first entry of a page: where it runs and whether the intake elements exist.
export function uploadInitEntry({ desktop, userAgent, hasDropZone, hasFileInput }) {
  return { runtime: desktop ? 'desktop' : 'browser', userAgent: String(userAgent ?? ''), hasDropZone: Boolean(hasDropZone), hasFileInput: Boolean(hasFileInput) };
}
