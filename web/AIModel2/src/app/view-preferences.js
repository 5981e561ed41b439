// The view choices kept across sessions in local storage. Other fields of the stored record are
// kept as they are; each value read back is checked and falls back to its default.
export const VIEW_PREFERENCES_KEY = 'viewer-preferences';

const FIELDS = {
  textures: { fallback: true, fits: (v) => typeof v === 'boolean' },
};

function readRecord(storage) {
  try {
    const value = JSON.parse(storage.getItem(VIEW_PREFERENCES_KEY) ?? 'null');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

/** The stored view preferences the editor holds, each a fitting value or its default. */
export function readViewPreferences(storage) {
  const stored = readRecord(storage);
  const out = {};
  for (const [name, { fallback, fits }] of Object.entries(FIELDS)) out[name] = fits(stored[name]) ? stored[name] : fallback;
  return out;
}

export function writeViewPreferences(storage, state) {
  const record = readRecord(storage);
  for (const name of Object.keys(FIELDS)) if (FIELDS[name].fits(state[name])) record[name] = state[name];
  try {
    storage.setItem(VIEW_PREFERENCES_KEY, JSON.stringify(record));
  } catch {
    // A full or refused storage only loses the choice for the next session.
  }
}

/** Applies the stored preferences to the editor store and saves them whenever one changes. */
export function persistViewPreferences(editor, storage) {
  editor.setState(readViewPreferences(storage));
  return editor.subscribe((s, prev) => {
    if (Object.keys(FIELDS).some((name) => s[name] !== prev[name])) writeViewPreferences(storage, s);
  });
}
