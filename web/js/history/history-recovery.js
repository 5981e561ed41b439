// Shared by the main document and the history window: the cache write that fits the quota,
// the merge of disk listings with cached records, and the recovery buttons of pending saves.
import { escapeHtml } from './html.js';
import { dialogLanguage, errorText } from './native.js';
import { isPlainRecord, overlay } from './plain-json.js';

const CACHE_LIMITS = [200, 50, 0];

const hasFile = (record) => Boolean(record?.filePath || record?.path);
const waitsForSave = (record) => Boolean(record?.pendingSave || record?.historyIndexPending);

export function persistProjectCache(storage, key, snapshot) {
  for (const limit of CACHE_LIMITS) {
    const projects = (snapshot.projects ?? []).map((project) => {
      let kept = 0;
      const images = (project.images ?? []).filter((record) => {
        // Records still waiting for recovery, or without a file, are never dropped.
        if (!hasFile(record) || waitsForSave(record)) return true;
        kept += 1;
        return kept <= limit;
      });
      return { ...project, images };
    });
    try {
      storage.setItem(key, JSON.stringify({ ...snapshot, projects }));
      return { saved: true, reduced: limit !== 200 };
    } catch {
      // quota exceeded: try a smaller cache
    }
  }
  return { saved: false, reduced: true };
}

function needsRecovery(record) {
  return Boolean(record?.pendingSave || record?.historyIndexPending || record?.recoveredLocation
    || record?.generation?.storage?.pendingSave);
}

const identity = (value) => String(value ?? '');

export function mergeRecoveredHistory(diskRecords, storedRecords = [], key = identity) {
  const byPath = new Map();
  const byName = new Map();
  const pathKey = (record) => key(record?.filePath || record?.path || '');
  const nameKey = (record) => key(record?.fileName || record?.name || '');
  for (const record of storedRecords ?? []) {
    if (!isPlainRecord(record)) continue;
    const p = pathKey(record);
    const n = nameKey(record);
    if (p) byPath.set(p, record);
    if (n) byName.set(n, record);
  }
  const merged = (diskRecords ?? []).map((disk) => {
    const p = pathKey(disk);
    const n = nameKey(disk);
    const stored = (p && byPath.get(p)) || (n && byName.get(n)) || null;
    if (!stored) return disk;
    return {
      ...overlay(stored, disk),
      name: stored.name || disk.name,
      prompt: stored.prompt || disk.prompt || '',
      model: stored.model || disk.model || '',
      generation: stored.generation || disk.generation || null,
      projectName: disk.projectName || stored.projectName || '',
    };
  });
  const shownPaths = new Set(merged.map(pathKey).filter(Boolean));
  const shownIds = new Set(merged.map((record) => record?.id).filter((id) => id !== undefined && id !== null && id !== ''));
  for (const record of storedRecords ?? []) {
    if (!isPlainRecord(record)) continue;
    const p = pathKey(record);
    if (!p || shownPaths.has(p) || (record.id && shownIds.has(record.id)) || !needsRecovery(record)) continue;
    merged.push(record);
    shownPaths.add(p);
    if (record.id) shownIds.add(record.id);
  }
  return merged;
}

export function recoveryActions(index, record) {
  const pending = Boolean(record?.pendingSave);
  if (!pending && !record?.historyIndexPending && !record?.generation?.storage?.pendingSave) return '';
  const status = record.missingFile ? '本地文件缺失' : pending ? '图片已缓存，待保存' : '图片已保存，历史记录待修复';
  const i = escapeHtml(index);
  return `<div class="history-recovery-actions"><span class="history-recovery-status">${status}</span>`
    + `<button type="button" data-history-recover="${i}">${pending ? '重新保存' : '重建记录'}</button>`
    + `<button type="button" data-history-recover-as="${i}">另存到其他位置</button></div>`;
}

export function bindHistoryRecovery(root, { images, projects, save, refresh, onError, invoke }) {
  const buttons = root?.querySelectorAll?.('[data-history-recover], [data-history-recover-as]') ?? [];
  for (const button of buttons) {
    button.addEventListener('click', async (event) => {
      event.preventDefault();
      event.stopPropagation();
      const saveAs = button.hasAttribute('data-history-recover-as');
      const index = Number(button.getAttribute(saveAs ? 'data-history-recover-as' : 'data-history-recover'));
      const record = images?.[index];
      if (!record) return;
      button.disabled = true;
      try {
        let outputDir = null;
        if (saveAs || (record.pendingSave && !record.targetPath)) {
          outputDir = await invoke('select_save_directory', { language: dialogLanguage() });
          if (!outputDir) return;
        }
        const filePath = record.filePath || record.path;
        const answer = await invoke('retry_history_save', { filePath, outputDir, metadata: record });
        for (const project of projects ?? []) {
          if (!Array.isArray(project.images)) continue;
          project.images = project.images.map((entry) =>
            ((entry?.filePath || entry?.path) === filePath ? overlay(record, isPlainRecord(answer) ? answer : {}) : entry));
        }
        save();
        await refresh();
      } catch (error) {
        onError?.(errorText(error) || error);
      } finally {
        button.disabled = false;
      }
    });
  }
}
