// Markup of the unfinished generation tasks shown at the top of the history list.
import { escapeHtml } from '../messages.js';

export const GENERATION_PROGRESS_LABELS = Object.freeze({
  model_response: '生成中',
  response_receive: '正在接收图片',
  image_download: '正在下载图片',
  download_retry_wait: '图片下载重试中',
  base64_decode: '正在处理图片',
  file_save: '正在保存图片',
});

export function generationProgressLabel(stage) {
  return GENERATION_PROGRESS_LABELS[stage] ?? '生成中';
}

const BUSY = new Set(['preparing', 'queued', 'generating', 'retrying']);

function detailOf(task, displayName) {
  const mode = task.mode || '图片生成';
  return task.model ? `${mode} · ${displayName(task.model)}` : mode;
}

export function generationTaskCardContent(task, displayName = (model) => model) {
  const origin = detailOf(task, displayName);
  const withMessage = (fallback = '') => task.error || fallback;
  switch (task.status) {
    case 'preparing': return { title: '正在准备', detail: origin, actions: [] };
    case 'queued': return { title: '等待生成', detail: origin, actions: [] };
    case 'generating': return { title: generationProgressLabel(task.phase), detail: origin, actions: [] };
    case 'retrying': return { title: '等待重试', detail: withMessage('生成失败，稍后自动重试'), actions: [] };
    case 'failed': return { title: '生成失败', detail: withMessage(), actions: [['retry', '重试生成'], ['delete', '删除任务']] };
    case 'unknown': return { title: '生成结果待确认', detail: withMessage(), actions: [] };
    case 'history_index_pending': return { title: '图片已保存，历史记录待修复', detail: origin, actions: [['repair', '重建记录'], ['open', '查看图片']] };
    default: return { title: '生成中', detail: origin, actions: [] };
  }
}

export function renderGenerationTaskCard(task, displayName) {
  const { title, detail, actions } = generationTaskCardContent(task, displayName);
  const id = escapeHtml(task.id);
  const tone = task.status === 'failed' || task.status === 'unknown' ? ' generation-task-failed' : ' generation-task-active';
  const busy = BUSY.has(task.status) ? '<span class="spinner" aria-hidden="true"></span>' : '';
  const buttons = actions
    .map(([kind, label]) => `<button type="button" class="secondary-button small" data-generation-task-${kind}="${id}">${escapeHtml(label)}</button>`)
    .join('');
  return `<article class="generation-task-card${tone}" data-generation-task-id="${id}" data-status="${escapeHtml(task.status)}">`
    + `${busy}<strong class="generation-task-title">${escapeHtml(title)}</strong>`
    + `<p class="generation-task-detail">${escapeHtml(detail)}</p>`
    + (buttons ? `<div class="generation-task-actions">${buttons}</div>` : '')
    + '</article>';
}

export function visibleGenerationTasks(tasks, projectId) {
  return (tasks ?? []).filter((task) => !projectId || !task.projectId || task.projectId === projectId);
}

export function renderGenerationTaskCards(tasks, displayName) {
  if (!tasks?.length) return '';
  return `<div class="generation-task-list">${tasks.map((task) => renderGenerationTaskCard(task, displayName)).join('')}</div>`;
}
