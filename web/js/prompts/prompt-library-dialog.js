// The workspace's custom prompt selector and its library dialog.
export const PROMPT_SETTINGS_VALUE = '__settings';

function element(doc, tag, props = {}, children = []) {
  const node = doc.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value);
  }
  node.append(...children);
  return node;
}

// library: createCustomPromptLibrary(); promptInput: the workspace's prompt field;
// onApplied({ origin }) lets the workspace mark the text as typed and save the draft.
export function createCustomPromptControls({ select, promptInput, dialogHost, library, confirm, onApplied }) {
  const doc = select.ownerDocument;
  const ask = confirm ?? ((message) => doc.defaultView.confirm(message));
  const nameInput = element(doc, 'input', { type: 'text', className: 'custom-prompt-name', placeholder: '提示词名称（可选）', maxLength: 60 });
  const contentInput = element(doc, 'textarea', { className: 'custom-prompt-content', rows: 5, placeholder: '提示词内容', dataset: { i18nPlaceholder: 'customPrompt.promptText' } });
  const message = element(doc, 'p', { className: 'custom-prompt-message', role: 'alert' });
  const saveButton = element(doc, 'button', { type: 'button', className: 'custom-prompt-save', textContent: '保存提示词', dataset: { i18n: 'customPrompt.savePrompt' } });
  const closeButton = element(doc, 'button', { type: 'button', className: 'custom-prompt-close', textContent: '关闭' });
  const list = element(doc, 'ul', { className: 'custom-prompt-list' });
  const dialog = element(doc, 'dialog', { className: 'custom-prompt-dialog' }, [
    element(doc, 'h2', { textContent: '自定义提示词' }),
    nameInput, contentInput, message,
    element(doc, 'div', { className: 'dialog-actions' }, [saveButton, closeButton]),
    list,
  ]);
  dialogHost.append(dialog);
  let editingId = null;

  const controls = {
    dialog,
    loadCustomPrompts() {
      library.load();
      controls.renderSelector();
      return library.list();
    },
    renderSelector() {
      const current = select.value;
      const prompts = library.list();
      select.replaceChildren(
        element(doc, 'option', { value: PROMPT_SETTINGS_VALUE, textContent: '设置' }),
        element(doc, 'option', { value: '', textContent: '选择提示词' }),
        ...prompts.map((prompt) => element(doc, 'option', { value: prompt.id, textContent: prompt.name, dataset: { i18nSkip: '' } })),
      );
      select.value = prompts.some((prompt) => prompt.id === current) ? current : '';
    },
    renderList() {
      const prompts = library.list();
      if (!prompts.length) {
        list.replaceChildren(element(doc, 'li', { className: 'custom-prompt-empty', textContent: '暂无自定义提示词。' }));
        return;
      }
      list.replaceChildren(...prompts.map((prompt, index) => element(doc, 'li', { className: 'custom-prompt-item', dataset: { id: prompt.id } }, [
        element(doc, 'span', { className: 'custom-prompt-item-name', textContent: prompt.name, dataset: { i18nSkip: '' } }),
        element(doc, 'button', { type: 'button', className: 'custom-prompt-up', textContent: '上移', disabled: index === 0, dataset: { action: 'up' } }),
        element(doc, 'button', { type: 'button', className: 'custom-prompt-down', textContent: '下移', disabled: index === prompts.length - 1, dataset: { action: 'down' } }),
        element(doc, 'button', { type: 'button', className: 'custom-prompt-edit', textContent: '编辑', dataset: { action: 'edit' } }),
        element(doc, 'button', { type: 'button', className: 'custom-prompt-delete', textContent: '删除', dataset: { action: 'delete' } }),
      ])));
    },
    refresh() {
      controls.renderSelector();
      controls.renderList();
    },
    open(prefill = '') {
      editingId = null;
      nameInput.value = '';
      contentInput.value = prefill;
      message.textContent = '';
      controls.renderList();
      if (!dialog.open) dialog.showModal();
    },
    close() {
      if (dialog.open) dialog.close();
    },
    applyCustomPrompt(id) {
      const prompt = library.get(id);
      if (!prompt) return false;
      promptInput.value = prompt.content;
      promptInput.dispatchEvent(new doc.defaultView.Event('input', { bubbles: true }));
      onApplied?.({ origin: 'manual', prompt });
      return true;
    },
    saveCustomPromptFromDialog() {
      try {
        library.save({ id: editingId, name: nameInput.value, content: contentInput.value });
      } catch (error) {
        message.textContent = error.message;
        return false;
      }
      editingId = null;
      nameInput.value = '';
      contentInput.value = '';
      message.textContent = '';
      controls.refresh();
      return true;
    },
    editCustomPrompt(id) {
      const prompt = library.get(id);
      if (!prompt) return;
      editingId = id;
      nameInput.value = prompt.name;
      contentInput.value = prompt.content;
      saveButton.textContent = '更新提示词';
      contentInput.focus();
    },
    deleteCustomPrompt(id) {
      const prompt = library.get(id);
      if (!prompt || !ask(`确定删除提示词「${prompt.name}」吗？`)) return false;
      library.remove(id);
      if (editingId === id) editingId = null;
      controls.refresh();
      return true;
    },
    moveCustomPrompt(id, direction) {
      if (library.move(id, direction)) controls.refresh();
    },
  };

  select.addEventListener('change', () => {
    const value = select.value;
    if (value === PROMPT_SETTINGS_VALUE) {
      select.value = '';
      controls.open(promptInput.value);
    } else if (value) {
      controls.applyCustomPrompt(value);
    }
  });
  saveButton.addEventListener('click', () => {
    if (controls.saveCustomPromptFromDialog()) saveButton.textContent = '保存提示词';
  });
  closeButton.addEventListener('click', () => controls.close());
  list.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-action]');
    const id = button?.closest('li')?.dataset.id;
    if (!id) return;
    const action = button.dataset.action;
    if (action === 'edit') controls.editCustomPrompt(id);
    else if (action === 'delete') controls.deleteCustomPrompt(id);
    else controls.moveCustomPrompt(id, action === 'up' ? -1 : 1);
  });
  return controls;
}
