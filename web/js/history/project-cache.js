// The project list in local storage: a cache of what lies on disk, never the source of truth.
import { isPlainRecord, parseJsonPlain, plainCopy } from './plain-json.js';
import { persistProjectCache } from './history-recovery.js';

export const PROJECTS_KEY = 'corvane.client.projects';
export const HISTORY_WINDOW_STATE_KEY = 'corvane.client.history.window';
export const DEFAULT_PROJECT_ID = 'default';
export const DEFAULT_PROJECT_NAME = '默认项目';

const DATA_IMAGE = /^data:image\//i;
const RECORD_DROPPED = ['provider', 'endpoint', 'endpointType', 'providerParams', 'requestMode'];
const GENERATION_DROPPED = ['provider', 'endpoint', 'requestMode', 'providerParams'];

function nowIso(now) {
  return new Date(now ? now() : Date.now()).toISOString();
}

function randomId() {
  try {
    const id = globalThis.crypto?.randomUUID?.();
    if (id) return id;
  } catch {
    // fall through
  }
  return `project-${Date.now()}-${Math.random().toString(36).slice(2, 9)}`;
}

export function defaultProjects(now) {
  return [{ id: DEFAULT_PROJECT_ID, name: DEFAULT_PROJECT_NAME, savePath: '', images: [], createdAt: nowIso(now) }];
}

const isDataImage = (value) => typeof value === 'string' && DATA_IMAGE.test(value);

// Returns a cleaned copy; inline image data and provider details never go into the cache.
export function sanitizeStoredImage(image) {
  if (!isPlainRecord(image)) return image;
  const record = plainCopy(image);
  if (record.source !== '3d-view-capture') {
    if (isDataImage(record.url)) delete record.url;
    if (isDataImage(record.src)) delete record.src;
  }
  if (isDataImage(record.dataUrl)) delete record.dataUrl;
  for (const key of RECORD_DROPPED) delete record[key];
  if (isPlainRecord(record.generation)) {
    for (const key of GENERATION_DROPPED) delete record.generation[key];
    if (isPlainRecord(record.generation.parameters)) delete record.generation.parameters.providerParams;
  }
  return record;
}

function text(value) {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}

function normalizeProject(project, now) {
  const source = isPlainRecord(project) ? project : {};
  return {
    ...plainCopy(source),
    id: text(source.id) || randomId(),
    name: text(source.name) || '未命名项目',
    savePath: typeof source.savePath === 'string' ? source.savePath : '',
    images: Array.isArray(source.images) ? source.images.map(sanitizeStoredImage) : [],
    createdAt: source.createdAt ?? nowIso(now),
  };
}

// -> { projects, activeProjectId }; a damaged cache gives the single default project.
export function loadProjectsFromStorage(storage, now) {
  try {
    const stored = parseJsonPlain(storage.getItem(PROJECTS_KEY) ?? '{}');
    const list = isPlainRecord(stored) && Array.isArray(stored.projects) && stored.projects.length
      ? stored.projects : defaultProjects(now);
    const projects = list.map((project) => normalizeProject(project, now));
    const wanted = isPlainRecord(stored) ? stored.activeProjectId : undefined;
    const active = projects.find((project) => project.id === wanted) ?? projects[0];
    return { projects, activeProjectId: active.id };
  } catch {
    return { projects: defaultProjects(now), activeProjectId: DEFAULT_PROJECT_ID };
  }
}

// `updatedAt` makes every save a change, so the other windows re-list even when a deleted file
// had no cached record (an unchanged value sends no storage event).
export function saveProjectsToStorage(storage, { projects, activeProjectId }, now) {
  return persistProjectCache(storage, PROJECTS_KEY, {
    activeProjectId,
    updatedAt: nowIso(now),
    projects: projects.map((project) => ({ ...project, images: (project.images ?? []).map(sanitizeStoredImage) })),
  });
}

export function activeProject(projects, activeProjectId) {
  return projects.find((project) => project.id === activeProjectId) ?? projects[0] ?? null;
}

export function normalizedThreeDCaptures(captures) {
  if (!Array.isArray(captures)) return [];
  const result = [];
  captures.forEach((capture, n) => {
    const dataUrl = typeof capture?.dataUrl === 'string' ? capture.dataUrl.trim() : '';
    if (!DATA_IMAGE.test(dataUrl)) return;
    const fallback = `3D截图-${n + 1}.png`;
    const fileName = text(capture.fileName || capture.name || fallback).trim() || fallback;
    result.push({ dataUrl, fileName });
  });
  return result;
}

export function saveHistoryWindowState(storage, detached, now) {
  storage.setItem(HISTORY_WINDOW_STATE_KEY, JSON.stringify({ detached: Boolean(detached), updatedAt: nowIso(now) }));
}

// The detached flag another document wrote; docked when unreadable.
export function readHistoryWindowDetached(text) {
  try {
    const value = JSON.parse(text ?? 'null');
    return isPlainRecord(value) && value.detached === true;
  } catch {
    return false;
  }
}
