// A stand-in of the bridge object the desktop client injects (window.__CORVANE__), with a small
// fake disk kept in local storage so that two pages of one browser context see the same files
// (the history and viewer windows); its assetUrl points at the server's asset stand-in.
import { TEST_PNG } from './server.mjs';

const PNG_DATA_URL = `data:image/png;base64,${TEST_PNG.toString('base64')}`;

function standin({ desktopDir, pngDataUrl }) {
  const DISK_KEY = '__standin.disk';
  const VIEWER_KEY = '__standin.viewer';
  const calls = [];
  const listeners = new Map();
  let nextId = 1;
  const readDisk = () => JSON.parse(localStorage.getItem(DISK_KEY) || '{"files":[],"pending":[]}');
  const writeDisk = (disk) => localStorage.setItem(DISK_KEY, JSON.stringify(disk));
  const fail = (name) => window.__standinFailures?.[name];
  const commands = {
    list_project_images({ projectName, outputDir, limit }) {
      return readDisk().files
        .filter((f) => f.projectName === projectName && (f.outputDir || null) === (outputDir || null))
        .sort((a, b) => b.modified_ms - a.modified_ms)
        .slice(0, limit ?? 60)
        .map((f) => ({ id: f.file_path, name: f.file_name, file_name: f.file_name, file_path: f.file_path, mime: f.mime || 'image/png', size: f.size || 100, modified_ms: f.modified_ms, created_at: '', metadata: f.metadata || {} }));
    },
    list_pending_history: () => readDisk().pending || [],
    delete_project_media({ filePath }) {
      const disk = readDisk();
      const before = disk.files.length;
      disk.files = disk.files.filter((f) => f.file_path !== filePath);
      if (disk.files.length === before) throw '文件不存在';
      writeDisk(disk);
      return { deleted: true, filePath };
    },
    select_save_directory: () => window.__standinNextDir ?? '',
    read_local_image({ path }) {
      if (readDisk().files.some((f) => f.file_path === path) && !path.includes('unreadable')) {
        return { name: path.split('/').pop(), path, size: 1, mime: 'image/png', data_url: pngDataUrl };
      }
      throw `读取本地图片失败: 文件不存在 ${path}`;
    },
    set_history_drag_payload: () => null,
    clear_history_drag_payload: () => null,
    open_image_viewer_window({ viewerId, state }) {
      localStorage.setItem(VIEWER_KEY, JSON.stringify({ viewerId, state }));
      return null;
    },
    get_image_viewer_state: () => JSON.parse(localStorage.getItem(VIEWER_KEY) || 'null')?.state ?? null,
    close_image_viewer_window: () => null,
    open_history_window: () => null,
    close_history_window: () => null,
    open_retouch_window: () => null,
    resolve_history_reference_images: ({ references }) => references,
    persist_generation_history_metadata: ({ metadata }) => metadata,
    retry_history_save: () => ({ pendingSave: false, historyIndexPending: false }),
    desktop_dir: () => desktopDir,
  };
  const bridge = {
    invoke(name, args = {}) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      const failure = fail(name);
      if (failure) return Promise.reject(failure);
      const command = commands[name];
      if (!command) return Promise.reject(`unknown command ${name}`);
      return new Promise((resolve, reject) => {
        try {
          resolve(command(args ?? {}));
        } catch (error) {
          reject(typeof error === 'string' ? error : String(error?.message ?? error));
        }
      });
    },
    // Same shape as the client's object: listen resolves with an id, unlisten takes it.
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('handler must be a function');
      const id = nextId++;
      listeners.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten(id) {
      listeners.delete(id);
    },
    emit: () => Promise.resolve(null),
    assetUrl: (path) => `${location.origin}/__asset/${encodeURIComponent(String(path))}`,
  };
  Object.defineProperty(window, '__CORVANE__', { value: Object.freeze(bridge), enumerable: false });
  window.__standin = {
    calls,
    emit(event, payload = null, source = 'main') {
      for (const entry of [...listeners.values()]) if (entry.event === event) entry.handler({ event, payload, source });
    },
    setDisk: (disk) => writeDisk(disk),
    disk: readDisk,
  };
}

export async function installBridgeStandin(page, { desktopDir = '' } = {}) {
  await page.addInitScript(standin, { desktopDir, pngDataUrl: PNG_DATA_URL });
}

// Disk files for the stand-in: `count` images of a project, newest first.
export function diskFiles(projectName, count, { outputDir = null, folder = '/disk', start = 1_700_000_000_000, metadata } = {}) {
  return Array.from({ length: count }, (_, i) => ({
    projectName, outputDir, file_name: `${projectName}-${i}.png`, file_path: `${folder}/${projectName}/${projectName}-${i}.png`,
    modified_ms: start - i * 1000, metadata: metadata ? metadata(i) : { prompt: `prompt ${i}` },
  }));
}
