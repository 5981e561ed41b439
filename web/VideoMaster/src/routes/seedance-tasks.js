// The gateway Seedance workspace's task rules, apart from its screen: which tasks are polled,
// how a query answer changes a task, and which resolutions a model offers.
import { failureText, familyResolutions, normalizedVideoModel } from '../shell/models.js';

export const POLL_INTERVAL_MS = 8000;
export const STILL_CHECKING = '正在核对原任务状态，不会重新提交';
export const KEEP_QUERYING = '暂未获取结果，正在继续查询原任务，不会重新提交';
export const DOWNLOAD_PENDING = '视频已生成，下载暂未完成，正在继续获取原任务结果';

const SUCCESS = new Set(['succeeded', 'success', 'completed', 'complete', 'done']);
const FAILURE = new Set(['failed', 'fail', 'failure', 'error', 'errored', 'cancelled', 'canceled', 'rejected', 'aborted', 'terminated', 'generation_failed']);
const RUNNING = new Set(['running', 'processing', 'in_progress', 'in-progress', 'pending', 'submitted']);

export function isSeedanceModel(name) {
  const id = normalizedVideoModel(name);
  return /^(?:seedance-|doubao-seedance-|divevezu-)/i.test(id) || /^doruzurod/i.test(id);
}

export function offeredSeedanceModels(catalogue) {
  const names = (Array.isArray(catalogue?.models) ? catalogue.models : []).map(normalizedVideoModel).filter(isSeedanceModel);
  const models = [...new Set(names)];
  const selected = normalizedVideoModel(catalogue?.selectedModel);
  return { models, selected: models.includes(selected) ? selected : models[0] ?? 'doubao-seedance-2.0' };
}

// Only the whole leading word: "doubao-seedancex" is another name, and "seedance-…" ids are
// shown as they are.
export function displaySeedanceModel(name) {
  return String(name ?? '').replace(/^doubao-seedance(?=-|$)/, 'Orvid-seedance');
}

const RESOLUTION_SEGMENT = /(?:^|[-_])(480p|720p|1080p|4k)(?=$|[-_])/i;

// { options, value, fixed }: a resolution in the model's own name is fixed.
export function seedanceResolution(model, chosen) {
  const options = familyResolutions(model);
  const named = String(model ?? '').match(RESOLUTION_SEGMENT)?.[1]?.toLowerCase();
  if (named && options.includes(named)) return { options, value: named, fixed: true };
  return { options, value: options.includes(chosen) ? chosen : '720p', fixed: false };
}

export function resolutionAfterModelPick(model, current) {
  if (normalizedVideoModel(model) === 'doubao-seedance-2.0') return '1080p';
  return familyResolutions(model).includes(current) ? current : '720p';
}

// A failed record the store did not mark as a generation failure is checked again, not resent.
export function listedTask(task) {
  if (task?.status === 'failed' && !task.generationFailed) return { ...task, status: 'retrying', error: STILL_CHECKING };
  return task;
}

export function tasksToPoll(tasks) {
  return tasks.filter((t) => t.taskId && (['queued', 'running', 'retrying'].includes(t.status) || (t.status === 'success' && !t.localFilePath)));
}

export function applySeedanceAnswer(task, answer = {}) {
  const raw = String(answer.status ?? '').toLowerCase();
  let status = SUCCESS.has(raw) ? 'success' : FAILURE.has(raw) ? 'failed' : RUNNING.has(raw) ? 'running' : 'queued';
  const generationFailed = status === 'failed';
  if (task.status === 'success') status = 'success';
  let error = '';
  if (answer.downloadError) error = DOWNLOAD_PENDING;
  else if (generationFailed && status === 'failed') error = failureText(answer.error || '生成失败');
  else if (answer.error && status !== 'success') error = KEEP_QUERYING;
  else if (raw === 'succeeded' && answer.resolution && task.resolution && String(answer.resolution).toLowerCase() !== String(task.resolution).toLowerCase()) {
    error = `服务端返回分辨率 ${answer.resolution}，与请求的 ${task.resolution} 不一致`;
  }
  const next = { ...task, status, generationFailed, error, downloadError: answer.downloadError ?? '' };
  if (answer.videoUrl) next.videoUrl = answer.videoUrl;
  if (answer.localFilePath) next.localFilePath = answer.localFilePath;
  return next;
}
