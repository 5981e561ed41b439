// Static server for browser tests: serves web/ on 127.0.0.1 at a free port, with the MIME types
// the client's own scheme gives, plus per-test routes (for the plain-browser service paths) and a
// small asset endpoint that the bridge stand-in's assetUrl points at.
import http from 'node:http';
import { createReadStream } from 'node:fs';
import { readFileSync } from 'node:fs';
import { stat, realpath } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const WEB_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const TOOLS = JSON.parse(readFileSync(path.join(WEB_ROOT, 'toolkit', 'tools.json'), 'utf8'));

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.gif': 'image/gif',
  '.ico': 'image/x-icon',
  '.wasm': 'application/wasm',
  '.woff2': 'font/woff2',
  '.mp4': 'video/mp4',
  '.webm': 'video/webm',
  '.glb': 'model/gltf-binary',
  '.txt': 'text/plain; charset=utf-8',
};

export function mimeType(file) {
  return MIME[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

async function sendFile(res, file, method) {
  const info = await stat(file);
  res.writeHead(200, {
    'content-type': mimeType(file),
    'content-length': info.size,
    'cache-control': 'no-store',
  });
  if (method === 'HEAD') return res.end();
  createReadStream(file).pipe(res);
}

// A 4x3 PNG: with `assetImage` set to it, the server's asset stand-in answers every local image.
export const TEST_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAIAAAA7ljmRAAAAEElEQVR4nGM4kWIERww4OQBHKhBpqqu7qgAAAABJRU5ErkJggg==', 'base64');

function notFound(res) {
  res.writeHead(404, { 'content-type': 'text/plain' });
  res.end('not found');
}

// The file under `dir` that `rel` names, canonical and inside `dir`, or null.
async function inside(dir, rel) {
  let real;
  try {
    const root = await realpath(dir);
    real = await realpath(path.resolve(root, '.' + rel));
    if (real !== root && !real.startsWith(root + path.sep)) return null;
    return (await stat(real)).isFile() ? real : null;
  } catch {
    return null;
  }
}

// As the test client serves them: a tool's address maps into its test build (web/dist/<tool>/, or the
// folder given in `tools`), never its sources; its document falls back to the not-available page.
async function resolveFile(root, rel, tools) {
  const [, first, ...rest] = rel.split('/');
  if (!TOOLS.includes(first) || rest.length === 0) return inside(root, rel);
  const inner = '/' + rest.join('/');
  const built = await inside(tools[first] || path.join(root, 'dist', first), inner);
  if (built) return built;
  return inner === '/index.html' ? inside(root, '/tool-unavailable.html') : null;
}

// Routes: { 'GET /api/client/config': (req, res, url, body) => ... } or { '/path': handler }.
// A handler may return a plain object, which is sent as JSON with status 200, or
// { status, json, headers } / { status, body, headers }, or write to res itself.
// `tools`: { QuickModel: '/tmp/built-fixture' } serves a build from elsewhere at a tool's address.
// `assetImage`: the bytes every asset path answers that allowAsset did not name, except a path
// naming "broken" (a missing file).
export async function startServer({ root = WEB_ROOT, routes = {}, tools = {}, assetImage = null } = {}) {
  const table = new Map(Object.entries(routes));
  const assets = new Set();
  const requests = [];
  const canonicalRoot = await realpath(root);

  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      requests.push({ method: req.method, path: url.pathname, search: url.search, headers: req.headers });
      const handler = table.get(`${req.method} ${url.pathname}`) || table.get(url.pathname);
      if (handler) {
        const chunks = [];
        for await (const chunk of req) chunks.push(chunk);
        const raw = Buffer.concat(chunks);
        const out = await handler(req, res, url, raw.toString('utf8'), raw);
        if (res.writableEnded || res.headersSent) return;
        const reply = out && (out.status || out.json !== undefined || out.body !== undefined) ? out : { json: out ?? null };
        const headers = { 'cache-control': 'no-store', ...(reply.headers || {}) };
        if (reply.body !== undefined) {
          res.writeHead(reply.status || 200, headers);
          res.end(reply.body);
        } else {
          res.writeHead(reply.status || 200, { 'content-type': 'application/json; charset=utf-8', ...headers });
          res.end(JSON.stringify(reply.json ?? null));
        }
        return;
      }
      // The stand-in of the client's asset scheme: /__asset/<encoded absolute path>.
      if (url.pathname.startsWith('/__asset/')) {
        let file = '';
        try {
          file = decodeURIComponent(url.pathname.slice('/__asset/'.length));
        } catch {
          return notFound(res);
        }
        if (assets.has(file)) return await sendFile(res, file, req.method);
        if (!assetImage || file.includes('broken')) return notFound(res);
        res.writeHead(200, { 'content-type': 'image/png', 'cache-control': 'no-store' });
        return res.end(req.method === 'HEAD' ? undefined : assetImage);
      }
      let rel = decodeURIComponent(url.pathname);
      if (rel.endsWith('/')) rel += 'index.html';
      // Canonicalised before the prefix check so neither ".." nor a link leads outside web/.
      const real = await resolveFile(canonicalRoot, rel, tools);
      if (!real) return notFound(res);
      await sendFile(res, real, req.method);
    } catch (error) {
      if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(error?.stack || error));
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    port,
    url: (p = '/') => origin + p,
    requests,
    route(key, handler) {
      table.set(key, handler);
    },
    unroute(key) {
      table.delete(key);
    },
    allowAsset(file) {
      assets.add(file);
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
