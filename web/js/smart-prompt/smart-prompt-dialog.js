// The smart-prompt dialog of the main document. It owns its own elements; the workspace
// passes a host with its state and hooks (installSmartPromptDialog), so wiring stays small.
//
// host: {
//   type() -> 'render' | 'rough' | 'model' | other, typeLabel(), isTopView(),
//   taskImages(), styleImages(), styleReferenceEnabled(), textModels() -> [id], selectedTextModel(),
//   session() -> { apiKey, userId }, newApiBaseUrl(), parameters(), timeName(), resolutionLabel(),
//   prepareImages(images, options), currentPrompt(), promptField() -> element to focus,
//   applySmartPrompt(prompt)   style refs off, "__custom", prompt text, origin "smart", draft saved
//   showWorkspaceMessage(text), debug?(label, detail), failureDisplayText?(raw), refreshAccountStatus?()
// }

import { runSmartPrompt, smartPromptCredentialHint, smartPromptModeTitle } from './smart-prompt.js';

let host = null;
let root = null;
let running = false;

const IDLE_LABEL = '生成专业提示词';
const RUNNING_LABEL = '正在生成专业提示词...';

function el(tag, attrs = {}, text = '') {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  if (text) node.textContent = text;
  return node;
}

function build() {
  // The shared dialog look of the main document (styles.css): dimmed backdrop, themed panel.
  root = el('div', { class: 'modal-overlay smart-prompt-backdrop', 'data-smart-prompt': 'backdrop', hidden: '' });
  const dialog = el('div', { class: 'modal-dialog smart-prompt-dialog', role: 'dialog', 'aria-modal': 'true' });
  const field = (label, control) => {
    const wrap = el('label', { class: 'field' });
    wrap.append(el('span', {}, label), control);
    return wrap;
  };
  // One way out in the actions (Cancel); the header's × is the dialogs' usual close.
  const header = el('header', { class: 'modal-header' });
  header.append(
    el('h2', { 'data-smart-prompt': 'title' }),
    el('button', {
      type: 'button', class: 'modal-close', 'data-smart-prompt': 'close',
      'aria-label': '关闭智能模式', 'data-i18n-aria-label': 'smartPrompt.closeSmartModeLabel',
    }, '×'),
  );
  dialog.append(
    header,
    el('p', { class: 'dialog-summary', 'data-smart-prompt': 'summary' }),
    field('文字模型', el('select', { 'data-smart-prompt': 'model' })),
    field('补充要求', el('textarea', { 'data-smart-prompt': 'input', rows: '6' })),
    el('p', { class: 'message', 'data-smart-prompt': 'message', role: 'status' }),
  );
  const actions = el('div', { class: 'dialog-actions smart-prompt-actions' });
  actions.append(
    el('button', { type: 'button', 'data-smart-prompt': 'cancel', 'data-i18n': 'smartPrompt.cancel' }, '取消'),
    el('button', { type: 'button', class: 'dialog-primary', 'data-smart-prompt': 'generate', 'data-i18n': 'smartPrompt.generatePrompt' }, IDLE_LABEL),
  );
  dialog.append(actions);
  root.append(dialog);
  document.body.append(root);
  setHidden(true);
  part('generate').addEventListener('click', () => { generateSmartPrompt(); });
  part('cancel').addEventListener('click', () => closeSmartPromptDialog());
  part('close').addEventListener('click', () => closeSmartPromptDialog());
  root.addEventListener('click', (event) => { if (event.target === root) closeSmartPromptDialog(); });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && root && !root.hidden) closeSmartPromptDialog();
  });
}

function setHidden(hidden) {
  root.hidden = hidden;
  document.body.classList.toggle('modal-open', !hidden);
}

function part(name) {
  return root.querySelector(`[data-smart-prompt="${name}"]`);
}

function setMessage(text) {
  part('message').textContent = text;
}

function setRunning(value) {
  running = value;
  part('generate').textContent = value ? RUNNING_LABEL : IDLE_LABEL;
  for (const name of ['cancel', 'close', 'model', 'input']) part(name).disabled = value;
}

export function installSmartPromptDialog(workspaceHost) {
  host = workspaceHost;
  if (!root) build();
}

export function openSmartPromptDialog() {
  if (!host || !host.isTopView()) return false;
  const type = host.type();
  const select = part('model');
  select.replaceChildren(...(host.textModels() || []).map((id) => el('option', { value: id }, id)));
  if (host.selectedTextModel()) select.value = host.selectedTextModel();
  part('title').textContent = smartPromptModeTitle(type);
  const styleCount = host.styleReferenceEnabled() ? host.styleImages().length : 0;
  const p = host.parameters() || {};
  part('summary').textContent = `${host.typeLabel()} · ${host.taskImages().length} 张任务图片 · ${styleCount} 张风格参考图 · ${host.timeName()} · ${p.output?.aspectRatio || '1:1'} · ${host.resolutionLabel() || '2K'}`;
  part('input').value = host.currentPrompt() || '';
  setMessage('');
  setHidden(false);
  part('input').focus();
  return true;
}

export function closeSmartPromptDialog() {
  if (!root || running) return false;
  setHidden(true);
  return true;
}

export async function generateSmartPrompt() {
  if (!host || running) return null;
  setRunning(true);
  try {
    const { prompt } = await runSmartPrompt({
      type: host.type(),
      model: part('model').value,
      taskImages: host.taskImages(),
      styleImages: host.styleImages(),
      styleReferenceEnabled: host.styleReferenceEnabled(),
      session: host.session(),
      newApiBaseUrl: host.newApiBaseUrl(),
      userRequirement: part('input').value,
      parameters: host.parameters(),
      prepareImages: host.prepareImages,
      onMessage: setMessage,
    });
    host.applySmartPrompt(prompt);
    host.showWorkspaceMessage('智能模式已生成分段专业提示词，可继续修改后开始生成。');
    Promise.resolve(host.refreshAccountStatus?.({ silent: true })).catch(() => {});
    setMessage('专业提示词已生成。');
    setRunning(false);
    closeSmartPromptDialog();
    host.promptField?.()?.focus();
    return prompt;
  } catch (error) {
    const raw = String(error?.message || error);
    host.debug?.('智能模式生成失败', raw);
    setMessage(host.failureDisplayText ? host.failureDisplayText(raw) : raw);
    if (smartPromptCredentialHint(raw)) host.showWorkspaceMessage('当前账号模型调用凭据可能已失效，请重新登录。');
    return null;
  } finally {
    if (running) setRunning(false);
  }
}
