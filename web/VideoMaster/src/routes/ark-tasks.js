// The direct Ark route's rules that run while its tab is shut: the stored credentials' public
// view, which saved tasks are queried, and how a query answer changes a task.
import { failureText, readList, scopedKey, listWrite } from '../shell/models.js';

export const ARK_POLL_INTERVAL_MS = 10000;
export const ARK_TASKS_KEY = 'corvane.video-master.tasks.v1';

// The native store never hands secrets to the page: only whether each one is set.
export function appliedCredentials(answer) {
  const source = answer && typeof answer === 'object' ? answer : {};
  return {
    accessKeyId: String(source.accessKeyId ?? ''),
    projectName: String(source.projectName ?? '').trim() || 'default',
    apiKeySet: source.apiKeySet === true,
    secretAccessKeySet: source.secretAccessKeySet === true,
  };
}

export function normalizedArkTask(task) {
  return {
    ...task,
    generateAudio: Boolean(task.generateAudio),
    webSearch: Boolean(task.webSearch),
    assets: Array.isArray(task.assets) ? task.assets : [],
    outputDir: typeof task.outputDir === 'string' ? task.outputDir : '',
  };
}

export function readArkTasks(storage = globalThis.localStorage) {
  return readList(scopedKey(ARK_TASKS_KEY, storage), storage)
    .filter((t) => t && typeof t === 'object' && t.taskId && t.model)
    .map(normalizedArkTask);
}

export function writeArkTasks(tasks, storage = globalThis.localStorage) {
  return listWrite(scopedKey(ARK_TASKS_KEY, storage), tasks.filter((t) => t.taskId && t.model), storage);
}

// [task, folder] for each task to query: open ones with a folder, their own first.
export function arkTasksToPoll(tasks, outputDir) {
  return tasks
    .filter((t) => ['queued', 'running', 'retrying'].includes(t.status))
    .map((t) => [t, t.outputDir || outputDir || ''])
    .filter(([, folder]) => folder);
}

export function applyArkAnswer(task, answer = {}) {
  const raw = String(answer.status ?? '').toLowerCase();
  const status = raw === 'succeeded' ? 'success' : raw === 'failed' || raw === 'cancelled' ? 'failed' : raw === 'running' ? 'running' : 'queued';
  let error = '';
  if (answer.error) error = failureText(answer.error);
  else if (raw === 'succeeded' && answer.resolution && task.resolution && String(answer.resolution).toLowerCase() !== String(task.resolution).toLowerCase()) {
    error = `服务端返回分辨率 ${answer.resolution}，与请求的 ${task.resolution} 不一致`;
  }
  const next = { ...task, status, error };
  if (answer.videoUrl) next.videoUrl = answer.videoUrl;
  if (answer.localFilePath) next.localFilePath = answer.localFilePath;
  return next;
}

export function retryingArkTask(task, error) {
  return { ...task, status: 'retrying', error: failureText(error, true) };
}
