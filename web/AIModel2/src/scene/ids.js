// Node and record ids: a type prefix, "_" and 16 characters of 0-9a-z from the platform's
// cryptographic source, so ids made on two machines do not collide when scenes are merged.
const ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

export function randomTail(length = 16) {
  const out = [];
  // 252 is the largest multiple of 36 below 256: rejecting above it keeps every character equally likely.
  while (out.length < length) {
    const bytes = globalThis.crypto.getRandomValues(new Uint8Array(length * 2));
    for (const b of bytes) {
      if (b < 252 && out.length < length) out.push(ALPHABET[b % 36]);
    }
  }
  return out.join('');
}

export function generateId(prefix) {
  return `${prefix}_${randomTail()}`;
}

export function idPrefixOf(id) {
  const cut = typeof id === 'string' ? id.lastIndexOf('_') : -1;
  return cut > 0 ? id.slice(0, cut) : null;
}
