// Whether a save folder is the user's desktop (or inside it). Advice only: nothing is blocked.
export const DESKTOP_SAVE_WARNING = '请改选非桌面的本地文件夹（如 D:\\AI图片）。桌面或同步桌面可能影响生成历史识别，导致图片已保存但软件未显示。已有图片不会被移动或删除。';

// Set on a path field together with a path the user has just chosen in this document; the
// field's next update takes it away. Other windows show the same path without it and stay
// silent, so one choice raises one alert across all windows (a blocking alert stalls every
// document of the shared web process).
export const SAVE_DIRECTORY_CHOSEN_ATTRIBUTE = 'data-save-directory-chosen';

export function normalizeDirectoryPath(value) {
  let path = (value == null ? '' : String(value)).trim();
  path = path.replace(/^\\\\\?\\UNC\\/i, '//').replace(/^\\\\\?\\/, '').replace(/\\/g, '/');
  const drive = /^[a-z]:\//i.test(path);
  const windows = drive || path.startsWith('//');
  if (!path.startsWith('/') && !drive) return '';
  if (windows) path = path.toLowerCase();
  const prefix = path.startsWith('//') ? '//' : path.startsWith('/') ? '/' : path.slice(0, 3);
  const kept = [];
  for (const segment of path.slice(prefix.length).split('/')) {
    if (!segment || segment === '.') continue;
    if (segment === '..') kept.pop();
    else kept.push(segment);
  }
  return prefix + kept.join('/');
}

// A former or synchronised desktop when the shell cannot name the desktop folder.
const FALLBACK_PATTERNS = [
  /^(?:[a-z]:)?\/(?:users|documents and settings)\/[^/]+\/(?:onedrive(?: - [^/]+)?\/)?(?:desktop|桌面)(?:\/|$)/i,
  /^[a-z]:\/(?:desktop|桌面)(?:\/|$)/i,
];

export function isDesktopSaveDirectory(value, desktopDirectory = '') {
  const path = normalizeDirectoryPath(value);
  if (!path) return false;
  const desktop = normalizeDirectoryPath(desktopDirectory).replace(/\/$/, '');
  if (desktop && (path === desktop || path.startsWith(`${desktop}/`))) return true;
  return FALLBACK_PATTERNS.some((pattern) => pattern.test(path));
}
