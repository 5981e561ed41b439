// History entries on the web side: listing from disk, merging with the cache, media sources and
// reference records. Shared by both history views, the image viewer and the workspace.
import { mergeRecoveredHistory } from './history-recovery.js';
import { DEFAULT_PROJECT_NAME } from './project-cache.js';
import { isPlainRecord, overlay, plainCopy } from './plain-json.js';

export const TOP_VIEW_OUTPUT_FOLDERS = Object.freeze([
  '室内鸟瞰图', '毛胚图渲染', '3D塑膜渲染', '软装分析图', '3D塑模渲染', '顶视渲染', '毛胚渲染', '顶视图生成',
]);
export const DEFAULT_DISK_LIMIT = 60;

const DIRECT_URL = /^(?:https?:|blob:|asset:|corvane:)/i;
const DATA_IMAGE = /^data:image\//i;
const VIDEO_PATH = /\.(?:webm|mp4)(?:[?#].*)?$/i;

function text(value) {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}

const first = (...values) => values.find((value) => value !== undefined && value !== null && value !== '');

export function normalizeHistoryKey(value) {
  return text(value).trim().replace(/\\/g, '/').toLowerCase();
}

export function sanitizePublicServiceMessage(value, fallback = '') {
  const message = text(value).trim() || text(fallback).trim();
  return message.replace(/new(?:\s|_|-)?api/gi, '模型服务');
}

// Inside the desktop shell a local path becomes the shell's asset URL.
export function resolveHistoryImageSrc(path, assetUrl) {
  const value = text(path).trim();
  if (!value) return '';
  if (DIRECT_URL.test(value) || DATA_IMAGE.test(value)) return value;
  return typeof assetUrl === 'function' ? assetUrl(value) : '';
}

export function imageDisplaySrc(entry) {
  for (const candidate of [entry?.url, entry?.src]) {
    const value = text(candidate).trim();
    if (value && (DIRECT_URL.test(value) || DATA_IMAGE.test(value))) return value;
  }
  return '';
}

export function historyEntryPath(entry) {
  return text(entry?.filePath || entry?.path).trim();
}

export function isHistoryVideo(entry) {
  if (text(entry?.mime).toLowerCase().startsWith('video/')) return true;
  return [entry?.filePath || entry?.path, entry?.url, entry?.src].some((value) => VIDEO_PATH.test(text(value).trim()));
}

export function historyMediaSrc(entry, assetUrl) {
  return resolveHistoryImageSrc(entry?.filePath || entry?.path, assetUrl) || imageDisplaySrc(entry);
}

export function historyImageViewerItem(entry, assetUrl) {
  const src = historyMediaSrc(entry, assetUrl);
  if (!src) return null;
  return {
    id: text(first(entry.id, entry.filePath, entry.path, entry.name, 'generated-image')),
    name: text(entry.fileName || entry.name || '生成图片'),
    path: text(entry.filePath || entry.path || ''),
    src,
  };
}

function modifiedIso(row) {
  const ms = Number(row?.modified_ms ?? row?.modifiedMs ?? 0);
  if (!Number.isFinite(ms) || ms === 0) return '';
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? '' : date.toISOString();
}

// One listed file (or pending row) as a history entry; the row's own keys win over the sidecar's.
export function normalizeDiskImage(row, project = {}, source = {}) {
  const metadata = isPlainRecord(row?.metadata) ? plainCopy(row.metadata) : {};
  const generation = isPlainRecord(metadata.generation) ? metadata.generation : {};
  const storage = isPlainRecord(generation.storage) ? generation.storage : {};
  const path = text(first(row?.file_path, row?.filePath, row?.path, ''));
  return {
    ...metadata,
    id: text(first(metadata.id, row?.id, row?.file_path, row?.filePath, row?.path, row?.name)),
    name: text(first(row?.name, row?.file_name, row?.fileName, '生成图片')),
    fileName: text(first(row?.file_name, row?.fileName, row?.name, '')),
    filePath: path,
    path,
    mime: text(first(row?.mime, 'image/png')),
    size: Number(first(row?.size, 0)) || 0,
    pendingSave: Boolean(first(row?.pendingSave, metadata.pendingSave, storage.pendingSave)),
    historyIndexPending: Boolean(first(row?.historyIndexPending, metadata.historyIndexPending)),
    recoveredLocation: Boolean(row?.recoveredLocation),
    missingFile: Boolean(row?.missingFile),
    targetPath: text(first(row?.targetPath, metadata.targetPath, storage.targetPath, '')),
    createdAt: modifiedIso(row),
    projectId: text(first(metadata.projectId, generation.projectId, project.id, '')),
    projectName: text(first(metadata.projectName, generation.projectName, project.name, '')),
    historyOutputDir: first(source.outputDir, project.savePath, '') ?? '',
    historyProjectName: text(first(source.projectName, project.name, DEFAULT_PROJECT_NAME)),
  };
}

export function diskHistorySources(project) {
  const name = text(project?.name);
  const savePath = text(project?.savePath).trim();
  if (savePath) return [{ projectName: name, outputDir: project.savePath }];
  return [{ projectName: name, outputDir: null }, ...TOP_VIEW_OUTPUT_FOLDERS.map((folder) => ({ projectName: `${name}-${folder}`, outputDir: null }))];
}

export function dedupeDisplayImages(entries) {
  const seen = new Set();
  const result = [];
  for (const entry of entries ?? []) {
    const path = normalizeHistoryKey(entry?.filePath || entry?.path);
    const key = path ? `path:${path}` : [entry?.mime, entry?.size, entry?.url || entry?.src || entry?.name].map(text).join(':');
    if (seen.has(key)) continue;
    seen.add(key);
    result.push(entry);
  }
  return result;
}

export function sortByCreatedDesc(entries) {
  return [...entries].sort((a, b) => {
    const x = text(a?.createdAt);
    const y = text(b?.createdAt);
    return x < y ? 1 : x > y ? -1 : 0;
  });
}

export function mergeHistoryImageMetadata(diskEntries, storedEntries) {
  return mergeRecoveredHistory(diskEntries, storedEntries, normalizeHistoryKey);
}

function pendingOwner(row) {
  const metadata = isPlainRecord(row?.metadata) ? row.metadata : {};
  return text(first(metadata.generation?.projectId, metadata.projectId, ''));
}

// Entries of one project from disk, or null outside the desktop shell.
export async function listProjectImagesFromDisk(project, limit = DEFAULT_DISK_LIMIT, invoke = null) {
  if (typeof invoke !== 'function') return null;
  const sources = diskHistorySources(project);
  const listed = await Promise.all(sources.map(async (source) => {
    const rows = await invoke('list_project_images', {
      projectName: source.projectName, project_name: source.projectName,
      outputDir: source.outputDir, output_dir: source.outputDir, limit,
    });
    return (Array.isArray(rows) ? rows : []).map((row) => normalizeDiskImage(row, project, source));
  }));
  let pending = [];
  try {
    const rows = await invoke('list_pending_history', {});
    pending = (Array.isArray(rows) ? rows : [])
      .filter((row) => { const owner = pendingOwner(row); return !owner || owner === project.id; })
      .map((row) => normalizeDiskImage(row, project, {}));
  } catch {
    // the pending listing is best effort
  }
  const entries = sortByCreatedDesc(dedupeDisplayImages(listed.flat())).slice(0, limit);
  return mergeHistoryImageMetadata(entries, pending);
}

export function removeHistoryMediaRecord(projects, path) {
  const key = normalizeHistoryKey(path);
  if (!key) return 0;
  let removed = 0;
  for (const project of projects ?? []) {
    if (!Array.isArray(project.images)) continue;
    const before = project.images.length;
    project.images = project.images.filter((entry) => normalizeHistoryKey(entry?.filePath || entry?.path) !== key);
    removed += before - project.images.length;
  }
  return removed;
}

export function referenceImagePath(reference) {
  return text(reference?.persistedPath || reference?.originalPath || reference?.path || reference?.filePath || '');
}

export function referenceImageThumb(reference, assetUrl) {
  return resolveHistoryImageSrc(reference?.thumbnailPath || referenceImagePath(reference), assetUrl)
    || resolveHistoryImageSrc(reference?.thumbnailSrc || reference?.thumbnailUrl || reference?.url || reference?.src, assetUrl);
}

function generationReferences(entry) {
  const refs = entry?.generation?.referenceImages;
  return Array.isArray(refs) ? refs : [];
}

// Whether a reference has something to show (a path or a thumbnail source).
export function hasReferenceSource(entry) {
  return generationReferences(entry).some((ref) => referenceImagePath(ref)
    || text(ref?.thumbnailPath || ref?.thumbnailSrc || ref?.thumbnailUrl || ref?.url || ref?.src).trim());
}

export function historyReferenceImages(entry, assetUrl) {
  const items = [];
  generationReferences(entry).forEach((reference, i) => {
    const n = i + 1;
    const src = referenceImageThumb(reference, assetUrl);
    if (!src) return;
    const path = referenceImagePath(reference);
    items.push({
      id: text(reference?.id || path || `reference-${n}`),
      name: text(reference?.name || `参考图 ${n}`),
      path,
      src,
      size: Number(reference?.size || reference?.originalSize || 0) || 0,
      mime: text(reference?.mime || 'image/png'),
    });
  });
  return items;
}

const dataImageOf = (payload) => {
  const value = text(payload?.dataUrl || payload?.url);
  return DATA_IMAGE.test(value) ? value : '';
};

export function buildHistoryReferencePayloads({ references = [], preparedImages = [], explicitPayloads = [], inputIndices = [] } = {}) {
  const result = [];
  (references ?? []).forEach((reference, n) => {
    const explicit = explicitPayloads?.[n];
    let payload = dataImageOf(explicit) ? explicit : null;
    if (!payload) {
      const index = typeof inputIndices?.[n] === 'number' ? inputIndices[n] : n;
      const prepared = preparedImages?.[index];
      payload = dataImageOf(prepared) ? prepared : null;
    }
    if (!payload) return;
    result.push({
      ...overlay(reference),
      name: text(reference?.name || payload.name || `参考图 ${n + 1}`),
      dataUrl: dataImageOf(payload),
    });
  });
  return result;
}

export async function resolveHistoryReferenceRecords(entry, invoke) {
  const references = generationReferences(entry);
  if (!references.length || typeof invoke !== 'function') return references;
  const answer = await invoke('resolve_history_reference_images', { references });
  if (!Array.isArray(answer)) return references;
  entry.generation = { ...entry.generation, referenceImages: answer };
  return answer;
}

export function applyResolvedHistoryReferences(projects, entry, references) {
  const path = normalizeHistoryKey(entry?.filePath || entry?.path);
  const name = normalizeHistoryKey(entry?.fileName || entry?.name);
  for (const project of projects ?? []) {
    for (const cached of project.images ?? []) {
      const match = path
        ? normalizeHistoryKey(cached?.filePath || cached?.path) === path
        : name && normalizeHistoryKey(cached?.fileName || cached?.name) === name;
      if (match) {
        cached.generation = { ...(isPlainRecord(cached.generation) ? cached.generation : {}), referenceImages: references };
        return true;
      }
    }
  }
  return false;
}

const GENERATION_TEXT_FIELDS = Object.freeze(['prompt', 'effectivePrompt', 'model', 'mode', 'type']);
const PARAMETER_TEXT_FIELDS = Object.freeze(['aspectRatio', 'resolution', 'reasoningStrength']);

// The sidecar metadata of an entry: each value from its generation record (or its parameters),
// else from the entry itself, else the default.
export function generationHistoryMetadataSnapshot(entry) {
  const generation = isPlainRecord(entry?.generation) ? plainCopy(entry.generation) : {};
  const parameters = isPlainRecord(generation.parameters) ? generation.parameters : {};
  const snapshot = { schemaVersion: 1 };
  for (const key of GENERATION_TEXT_FIELDS) snapshot[key] = text(first(generation[key], entry?.[key], ''));
  for (const key of PARAMETER_TEXT_FIELDS) snapshot[key] = text(first(parameters[key], entry?.[key], ''));
  snapshot.imageCount = Number(first(parameters.imageCount, entry?.imageCount, 1)) || 1;
  snapshot.projectName = text(first(generation.projectName, entry?.projectName, ''));
  snapshot.createdAt = text(first(generation.createdAt, entry?.createdAt, ''));
  snapshot.generation = generation;
  return snapshot;
}

export async function persistHistoryMetadataSidecar(entry, invoke) {
  const imagePath = historyEntryPath(entry);
  if (!imagePath || !isPlainRecord(entry?.generation) || typeof invoke !== 'function') return false;
  await invoke('persist_generation_history_metadata', { imagePath, metadata: generationHistoryMetadataSnapshot(entry) });
  return true;
}
