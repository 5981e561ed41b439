// Parsed sidecars and cached records are outside input: copy them into plain objects whose keys can
// never reach an object's prototype ("__proto__", "constructor", "prototype" are dropped).
const FORBIDDEN = new Set(['__proto__', 'constructor', 'prototype']);

export function isPlainRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function plainCopy(value, depth = 0) {
  if (Array.isArray(value)) return depth > 32 ? [] : value.map((item) => plainCopy(item, depth + 1));
  if (!isPlainRecord(value)) return value;
  const copy = {};
  if (depth > 32) return copy;
  for (const key of Object.keys(value)) {
    if (!FORBIDDEN.has(key)) copy[key] = plainCopy(value[key], depth + 1);
  }
  return copy;
}

// Object spread of plain copies: later sources win, forbidden keys never land.
export function overlay(...sources) {
  const result = {};
  for (const source of sources) {
    if (!isPlainRecord(source)) continue;
    for (const key of Object.keys(source)) {
      if (!FORBIDDEN.has(key)) result[key] = source[key];
    }
  }
  return result;
}

export function parseJsonPlain(text) {
  return plainCopy(JSON.parse(text));
}
