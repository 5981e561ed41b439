// Reads one DWG file with LibreDWG (WebAssembly) and prints, one compact JSON object per
// line: the header, the layers, the model-space lines, light-weight polylines, arcs and
// circles, then an end marker. Started by tarvik-cad-normalizer as `node dwg-helper.mjs <file>`.
// Failures go to standard error as one line, with exit code 1.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const DWG_ERR_CRITICAL = 128;
const LWPLINE_CLOSED = 512;
const DWG_TYPE_BLOCK = 4;
const DWG_TYPE_ENDBLK = 5;

// R13 (AC1012) and later keep a model-space block record; older files list block
// definitions between BLOCK and ENDBLK entities instead.
function beforeR13(hdr) {
  const m = /^AC1(\d{3})$/.exec(hdr ?? '');
  return !(m && Number(m[1]) >= 12);
}

// Handles of the entities that lie inside block definitions, in object order.
function blockContentHandles(lib, data) {
  const inside = new Set();
  let depth = 0;
  const count = lib.dwg_get_num_objects(data);
  for (let i = 0; i < count; i++) {
    const obj = lib.dwg_get_object(data, i);
    if (!obj) continue;
    const type = lib.dwg_object_get_fixedtype(obj);
    if (type === DWG_TYPE_BLOCK) depth++;
    else if (type === DWG_TYPE_ENDBLK) depth = Math.max(0, depth - 1);
    else if (depth > 0) inside.add(BigInt(lib.dwg_obj_get_handle_value(obj)).toString(16).toUpperCase());
  }
  return inside;
}

function fail(message) {
  process.stderr.write(String(message).replace(/[\r\n]+/g, ' ') + '\n');
  process.exit(1);
}

// Output can be large: write in big pieces and respect back-pressure at the end.
let pending = [];
let pendingSize = 0;
function emit(obj) {
  const line = JSON.stringify(obj) + '\n';
  pending.push(line);
  pendingSize += line.length;
  if (pendingSize > 1 << 20) flush();
}
function flush() {
  if (pending.length) process.stdout.write(pending.join(''));
  pending = [];
  pendingSize = 0;
}

function point(p) {
  return [Number(p?.x ?? 0), Number(p?.y ?? 0)];
}

function extrusionOf(e) {
  const x = e.extrusionDirection;
  if (!x) return undefined;
  const v = [Number(x.x ?? 0), Number(x.y ?? 0), Number(x.z ?? 1)];
  return v[0] === 0 && v[1] === 0 && v[2] === 1 ? undefined : v;
}

function entityRecord(e) {
  const base = { h: String(e.handle ?? ''), t: e.type, l: e.layer ?? null, c: e.colorIndex ?? 256 };
  switch (e.type) {
    case 'LINE':
      return { ...base, v: [...point(e.startPoint), ...point(e.endPoint)] };
    case 'LWPOLYLINE': {
      const v = [];
      for (const p of e.vertices ?? []) v.push(Number(p.x), Number(p.y));
      // In the DWG object's flag word 512 is "closed" (1 only says an extrusion is stored).
      return { ...base, v, closed: ((e.flag ?? 0) & LWPLINE_CLOSED) !== 0, e: extrusionOf(e) };
    }
    case 'ARC':
      return {
        ...base,
        v: [...point(e.center), Number(e.radius), Number(e.startAngle), Number(e.endAngle)],
        e: extrusionOf(e),
      };
    case 'CIRCLE':
      return { ...base, v: [...point(e.center), Number(e.radius)], e: extrusionOf(e) };
    default:
      return null;
  }
}

async function main() {
  const file = process.argv[2];
  if (!file) fail('用法: node dwg-helper.mjs <dwg文件>');
  let bytes;
  try {
    bytes = readFileSync(file);
  } catch (err) {
    fail(`无法读取DWG文件: ${err.message}`);
  }

  const here = dirname(fileURLToPath(import.meta.url));
  const wasmDir = join(here, 'node_modules', '@mlightcad', 'libredwg-web', 'wasm');
  const { LibreDwg } = await import('@mlightcad/libredwg-web');
  // The package's wrapper logs warnings on stdout, which carries our data.
  const log = console.log;
  const warn = console.warn;
  console.log = (...a) => process.stderr.write(a.join(' ') + '\n');
  console.warn = console.log;
  const lib = await LibreDwg.create(wasmDir);

  // The wrapper's reader only warns on errors; read through the module to see the code.
  const name = 'input.dwg';
  lib.FS.writeFile(name, new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
  bytes = undefined;
  const result = lib.dwg_read_file(name);
  lib.FS.unlink(name);
  if (!result || result.error >= DWG_ERR_CRITICAL || !result.data) {
    fail(`DWG文件无法解析（LibreDWG错误码 ${result ? result.error : '未知'}）`);
  }
  const data = result.data;
  const version = lib.dwg_get_version_type(data);
  const preR13 = beforeR13(version?.hdr);
  const inBlocks = preR13 ? blockContentHandles(lib, data) : new Set();
  const db = lib.convert(data);
  lib.dwg_free(data);
  console.log = log;
  console.warn = warn;

  emit({ header: { version: version?.hdr ?? '', insunits: Number(db.header?.INSUNITS ?? 0) } });
  for (const layer of db.tables?.LAYER?.entries ?? []) {
    emit({ layer: { name: layer.name ?? '', color: Math.abs(Number(layer.colorIndex ?? 7)) } });
  }
  const model = (db.tables?.BLOCK_RECORD?.entries ?? []).find(
    (b) => String(b.name ?? '').toUpperCase() === '*MODEL_SPACE'
  );
  const modelEntities =
    model && Array.isArray(model.entities)
      ? model.entities
      : (db.entities ?? []).filter((e) => !e.isInPaperSpace && (!model || e.ownerBlockRecordSoftId === model.handle));
  let count = 0;
  for (const e of modelEntities) {
    if (inBlocks.has(String(e.handle ?? '').toUpperCase())) continue;
    const rec = entityRecord(e);
    if (!rec) continue;
    emit({ entity: rec });
    count++;
  }
  emit({ end: { entities: count } });
  flush();
}

main().catch((err) => fail(`DWG读取失败: ${err?.message ?? err}`));
