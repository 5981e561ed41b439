// The workspace's generation tasks: newest first, one generating at a time, reactions to a
// failure decided by its leading code. DOM-free: the page hands in how to prepare, run, persist,
// render and wait, so the policy runs the same under node and in the main document.
import {
  MAX_AUTO_GENERATION_RETRIES,
  MAX_CONCURRENT_GENERATION_TASKS,
  generationErrorDisplay,
  generationFailurePolicy,
  generationRetryDelay,
  generationTaskErrorMessage,
  nextRunnableGenerationTask,
  removeFailedGenerationTask,
} from './failure-policy.js';

export const GENERATION_TASK_STATUSES = Object.freeze([
  'preparing', 'queued', 'generating', 'retrying', 'failed', 'unknown', 'history_index_pending',
]);

export const WAITING_MESSAGE = '正在生成中，请稍等';
export const HISTORY_PENDING_MESSAGE = '图片已保存，历史记录待修复';

function randomTaskId(now) {
  const uuid = globalThis.crypto?.randomUUID?.();
  return uuid || `generation-${now()}-${Math.random()}`;
}

export function createGenerationTask({ projectId = '', projectName = '', mode = '', model = '' } = {}, { now = () => Date.now(), newId } = {}) {
  return {
    id: newId ? newId() : randomTaskId(now),
    projectId: projectId || '',
    projectName: projectName || '默认项目',
    mode: mode || '自由生成',
    model: model || '',
    status: 'preparing',
    phase: '',
    error: '',
    request: null,
    retryCount: 0,
    savedPayload: null,
    createdAt: new Date(now()).toISOString(),
  };
}

// Images of a command result that already lie on disk.
export function savedImagePaths(payload) {
  const lists = [payload?.generatedImages, payload?.data?.generatedImages, payload?.data?.data?.generatedImages, payload?.images, payload?.data?.images];
  const paths = [];
  for (const list of lists) {
    if (!Array.isArray(list)) continue;
    for (const image of list) {
      const path = image?.filePath || image?.file_path || image?.path;
      if (typeof path === 'string' && path) paths.push(path);
    }
  }
  return paths;
}

function hasSaveWarnings(payload) {
  const warnings = payload?.saveWarnings ?? payload?.data?.saveWarnings;
  return Array.isArray(warnings) && warnings.length > 0;
}

export function createGenerationQueue({
  assembleRequest,
  runGeneration,
  persistResults,
  render = () => {},
  setMessage = () => {},
  debug = () => {},
  refreshAccount = async () => {},
  setTimer = (fn, ms) => setTimeout(fn, ms),
  now = () => Date.now(),
  newId,
} = {}) {
  const queue = { tasks: [], running: 0, preparing: false };

  const find = (id) => queue.tasks.find((task) => task.id === id) ?? null;
  const rerender = (options) => {
    try {
      render(queue.tasks, options);
    } catch (error) {
      debug('生成任务渲染失败', { message: String(error?.message ?? error) });
    }
  };

  function schedule() {
    while (queue.running < MAX_CONCURRENT_GENERATION_TASKS) {
      const task = nextRunnableGenerationTask(queue.tasks);
      if (!task) return;
      queue.running += 1;
      task.status = 'generating';
      task.phase = 'model_response';
      task.error = '';
      rerender();
      execute(task);
    }
  }

  async function prepare(task) {
    task.status = 'preparing';
    task.error = '';
    rerender();
    try {
      const request = task.request || (await assembleRequest(task));
      task.request = request;
      for (const key of ['projectId', 'projectName', 'mode', 'model']) {
        if (request?.[key]) task[key] = request[key];
      }
      task.status = 'queued';
      debug('生成任务已入队', {
        taskId: task.id, projectName: task.projectName, mode: task.mode, model: task.model,
        inputImageCount: Array.isArray(request?.images) ? request.images.length : 0,
      });
      setMessage(WAITING_MESSAGE);
      rerender();
      schedule();
    } catch (error) {
      task.status = 'failed';
      task.error = generationTaskErrorMessage(error);
      setMessage(task.error, 'error');
      rerender();
    }
  }

  function completeMessage(task, payload, outcome) {
    const generated = outcome?.generated ?? [];
    if (generated.some((image) => image?.pendingSave)) {
      return '图片已生成并保存到本地缓存，但目标路径写入失败。图片已保留，可重新选择路径后保存。';
    }
    if (outcome?.historyIndexPending || hasSaveWarnings(payload)) return '图片已保存，历史记录待修复，可在生成历史中重建记录。';
    const project = outcome?.project?.name || task.projectName || '默认项目';
    return `生成成功：${generated.length} 张图片已保存到「${project}」。`;
  }

  async function execute(task) {
    let payload;
    let returned = false;
    try {
      payload = await runGeneration(task.request, (stage) => {
        if (task.status !== 'generating') return;
        task.phase = stage;
        rerender();
      });
      returned = true;
      debug('生成任务返回', { taskId: task.id });
      task.phase = 'file_save';
      rerender();
      const outcome = await persistResults(task.request, payload);
      if (outcome?.historyIndexPending) {
        task.status = 'history_index_pending';
        task.savedPayload = payload;
      } else {
        queue.tasks = queue.tasks.filter((entry) => entry !== task);
      }
      rerender({ relist: true });
      const ok = !outcome?.historyIndexPending && !hasSaveWarnings(payload);
      setMessage(completeMessage(task, payload, outcome), ok ? 'ok' : 'error');
      Promise.resolve().then(() => refreshAccount()).catch(() => {});
    } catch (error) {
      // Images already on disk are never generated again: the task waits for a history repair.
      if (returned && savedImagePaths(payload).length > 0) {
        task.status = 'history_index_pending';
        task.savedPayload = payload;
        task.error = HISTORY_PENDING_MESSAGE;
        setMessage(HISTORY_PENDING_MESSAGE, 'error');
      } else {
        const policy = generationFailurePolicy(error);
        if (policy.retryable && task.retryCount < MAX_AUTO_GENERATION_RETRIES) {
          task.retryCount += 1;
          task.status = 'retrying';
          task.error = generationErrorDisplay(error, { retrying: true });
          setMessage(task.error, 'error');
          setTimer(() => {
            if (task.status !== 'retrying' || !find(task.id)) return;
            task.status = 'queued';
            task.error = '';
            rerender();
            schedule();
          }, generationRetryDelay(task.retryCount));
        } else {
          task.status = policy.unknown ? 'unknown' : 'failed';
          // The raw gateway text stays in the debug log; the user sees the display text.
          task.error = generationErrorDisplay(error, { unknown: policy.unknown });
          debug('生成任务失败', { taskId: task.id, policy: { ...policy, message: filterMessage(policy.message) } });
          setMessage(task.error, 'error');
        }
      }
    } finally {
      queue.running = Math.max(0, queue.running - 1);
      rerender();
      schedule();
    }
  }

  const filterMessage = (text) => generationTaskErrorMessage(text);

  return {
    get tasks() {
      return queue.tasks;
    },
    get running() {
      return queue.running;
    },
    get preparing() {
      return queue.preparing;
    },
    schedule,

    // The generate button. Resolves once the task is queued (or failed to prepare).
    async start(origin) {
      if (queue.preparing) return null;
      const task = createGenerationTask(origin, { now, newId });
      queue.tasks.unshift(task);
      queue.preparing = true;
      setMessage(WAITING_MESSAGE);
      rerender();
      try {
        await prepare(task);
      } finally {
        queue.preparing = false;
      }
      return task;
    },

    async retry(taskId) {
      const task = find(taskId);
      if (!task || task.status !== 'failed') return false;
      // A manual retry spends the automatic budget too.
      task.retryCount += 1;
      if (!task.request) {
        await prepare(task);
        return true;
      }
      task.status = 'queued';
      task.error = '';
      setMessage(WAITING_MESSAGE);
      rerender();
      schedule();
      return true;
    },

    remove(taskId) {
      const before = queue.tasks.length;
      queue.tasks = removeFailedGenerationTask(queue.tasks, taskId);
      rerender();
      return queue.tasks.length !== before;
    },

    async repair(taskId) {
      const task = find(taskId);
      if (!task || !task.savedPayload) return false;
      try {
        const outcome = await persistResults(task.request, task.savedPayload);
        if (!outcome?.historyIndexPending) queue.tasks = queue.tasks.filter((entry) => entry !== task);
        rerender({ relist: true });
        return !outcome?.historyIndexPending;
      } catch {
        setMessage('本地历史记录暂时无法保存，图片仍已保留。', 'error');
        return false;
      }
    },
  };
}
