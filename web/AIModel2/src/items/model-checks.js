// Checks a model file's own size claims before a loader trusts them: a header that declares more
// data than the file holds would make the loader allocate or loop for what is not there.
export const DECLARED_TOO_LARGE = '模型文件声明的数据量超出文件实际大小，文件已损坏或不完整';
// Parser texts are the engine's, in English and about its internals; the user sees this instead.
export class ModelParseError extends Error {}

const GLB_MAGIC = 0x46546c67; // "glTF"
const JSON_CHUNK = 0x4e4f534a;
const BIN_CHUNK = 0x004e4942;
// An accessor with no buffer view is zero-filled by the loader: its size is the claim alone.
const MAX_UNBACKED_BYTES = 268435456;
const COMPONENT_BYTES = { 5120: 1, 5121: 1, 5122: 2, 5123: 2, 5125: 4, 5126: 4 };
const TYPE_SIZE = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT2: 4, MAT3: 9, MAT4: 16 };

const count = (x) => (Number.isInteger(x) && x >= 0 ? x : null);

function glbJson(view, length) {
  let at = 12;
  let json = null;
  let bin = null;
  while (at + 8 <= length) {
    const size = view.getUint32(at, true);
    const type = view.getUint32(at + 4, true);
    if (at + 8 + size > length) throw new Error(DECLARED_TOO_LARGE);
    if (type === JSON_CHUNK && !json) json = { at: at + 8, size };
    else if (type === BIN_CHUNK && !bin) bin = { at: at + 8, size };
    at += 8 + size;
  }
  if (!json) throw new ModelParseError('no JSON chunk');
  let doc;
  try {
    doc = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(view.buffer, view.byteOffset + json.at, json.size)));
  } catch {
    throw new ModelParseError('unreadable JSON chunk');
  }
  if (!doc || typeof doc !== 'object') throw new ModelParseError('JSON chunk is not an object');
  return { doc, binSize: bin?.size ?? 0 };
}

function checkGlb(view) {
  if (view.byteLength < 12 || view.getUint32(0, true) !== GLB_MAGIC) throw new ModelParseError('not a binary glTF');
  if (view.getUint32(4, true) !== 2) throw new ModelParseError('unsupported glTF version');
  const length = view.getUint32(8, true);
  if (length > view.byteLength) throw new Error(DECLARED_TOO_LARGE);
  const { doc, binSize } = glbJson(view, length);
  const buffers = Array.isArray(doc.buffers) ? doc.buffers : [];
  buffers.forEach((b, i) => {
    const size = count(b?.byteLength);
    if (size === null) throw new ModelParseError('bad buffer');
    // The first buffer without a uri is the file's own binary chunk.
    if (i === 0 && b.uri === undefined && size > binSize) throw new Error(DECLARED_TOO_LARGE);
  });
  const views = Array.isArray(doc.bufferViews) ? doc.bufferViews : [];
  for (const v of views) {
    const buffer = buffers[v?.buffer];
    const end = (count(v?.byteOffset ?? 0) ?? Infinity) + (count(v?.byteLength) ?? Infinity);
    if (!buffer || end > buffer.byteLength) throw new Error(DECLARED_TOO_LARGE);
  }
  for (const a of Array.isArray(doc.accessors) ? doc.accessors : []) {
    const n = count(a?.count);
    const element = (COMPONENT_BYTES[a?.componentType] ?? 4) * (TYPE_SIZE[a?.type] ?? 16);
    if (n === null) throw new ModelParseError('bad accessor');
    if (a.bufferView === undefined) {
      if (n * element > MAX_UNBACKED_BYTES) throw new Error(DECLARED_TOO_LARGE);
      continue;
    }
    const v = views[a.bufferView];
    if (!v) throw new ModelParseError('bad accessor view');
    const stride = count(v.byteStride) || element;
    const need = n === 0 ? 0 : (count(a.byteOffset ?? 0) ?? Infinity) + stride * (n - 1) + element;
    if (need > v.byteLength) throw new Error(DECLARED_TOO_LARGE);
  }
}

// Text STL starts with "solid" and stays printable; a binary header may start so too, which is
// why the triangle count decides first.
function looksLikeText(bytes) {
  const head = bytes.subarray(0, Math.min(bytes.length, 1024));
  let i = 0;
  while (i < head.length && (head[i] === 0x20 || head[i] === 0x09 || head[i] === 0x0a || head[i] === 0x0d)) i += 1;
  if (String.fromCharCode(...head.subarray(i, i + 5)).toLowerCase() !== 'solid') return false;
  return head.every((b) => b === 0x09 || b === 0x0a || b === 0x0d || (b >= 0x20 && b < 0x7f));
}

function checkStl(view) {
  const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  if (view.byteLength >= 84) {
    const triangles = view.getUint32(80, true);
    const need = 84 + 50 * triangles;
    if (need === view.byteLength || looksLikeText(bytes)) return;
    if (need > view.byteLength) throw new Error(DECLARED_TOO_LARGE);
    return;
  }
  if (!looksLikeText(bytes)) throw new ModelParseError('too short for a binary STL');
}

/** Throws when the file's declared sizes exceed the file, or it is not of its kind at all. */
export function checkModelBytes(ext, buffer) {
  const view = new DataView(buffer);
  if (ext === 'glb') checkGlb(view);
  else if (ext === 'stl') checkStl(view);
}
