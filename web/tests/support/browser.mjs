// Serves web/ from 127.0.0.1, with a stand-in of the shell's asset scheme under /__asset/.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB_ROOT = fileURLToPath(new URL('../../', import.meta.url));
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml',
  '.jpg': 'image/jpeg', '.txt': 'text/plain; charset=utf-8',
};

// A 4x3 PNG that stands in for every local image served through the asset stand-in.
export const TEST_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAIAAAA7ljmRAAAAEElEQVR4nGM4kWIERww4OQBHKhBpqqu7qgAAAABJRU5ErkJggg==', 'base64');

export async function startWebServer(root = WEB_ROOT) {
  const server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      // Stand-in of the shell's asset scheme: any path serves the test image, unless it names "broken".
      if (path.startsWith('/__asset/')) {
        if (path.includes('broken')) res.writeHead(404).end();
        else res.writeHead(200, { 'content-type': 'image/png', 'cache-control': 'no-store' }).end(TEST_PNG);
        return;
      }
      const file = normalize(join(root, path));
      if (!file.startsWith(root.endsWith(sep) ? root : root + sep)) throw new Error('outside root');
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

// The shared rig launches chromium; this file only adds the asset stand-in server.
export { launchBrowser, watchPageErrors as watchErrors } from '../lib/index.mjs';
