// The style and time selectors of the top-view modes and the manager of the user's own styles.
import { DEFAULT_INTERIOR_STYLE_VALUE } from './interior-style-presets.js';
import { STYLE_SETTINGS_VALUE, keptStyleValue, topViewStyleOptions, topViewTimeOptions } from './style-options.js';
import { DEFAULT_MODEL_SETTINGS } from '../models/default-model-settings.js';
import { modelDisplayName } from '../../shared/models/model-display.js';

function element(doc, tag, props = {}, children = []) {
  const node = doc.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'dataset') Object.assign(node.dataset, value);
    else node[key] = value;
  }
  node.append(...children);
  return node;
}

function fillSelect(select, options, keep) {
  const doc = select.ownerDocument;
  const current = select.value;
  select.replaceChildren(...options.map(({ value, label, own }) => element(doc, 'option', { value, textContent: label, ...(own ? { dataset: { i18nSkip: '' } } : {}) })));
  select.value = keep(current);
  return select.value;
}

// Text-model selectors keep their choice when still offered, else take the first.
function fillTextModelSelect(select, models) {
  if (!select) return;
  fillSelect(select, models.map((id) => ({ value: id, label: modelDisplayName(id) })),
    (current) => (models.includes(current) ? current : models[0] ?? ''));
}

// onStylesChanged(styles) runs after every stored change (the workspace re-sends tool contexts).
export function createStyleManager({
  styleSelect, timeSelect, analysisModelSelect, smartPromptModelSelect, dialogHost, library,
  getTextModels = () => [], onStylesChanged,
}) {
  const doc = styleSelect.ownerDocument;
  const nameInput = element(doc, 'input', { type: 'text', className: 'style-name', placeholder: '风格名称', maxLength: 40, dataset: { i18nPlaceholder: 'styleSettings.styleName' } });
  const promptInput = element(doc, 'textarea', { className: 'style-prompt', rows: 6, placeholder: '专业风格提示词', dataset: { i18nPlaceholder: 'styleSettings.professionalStylePrompt' } });
  const message = element(doc, 'p', { className: 'style-message' });
  message.setAttribute('role', 'alert');
  const saveButton = element(doc, 'button', { type: 'button', className: 'style-save', textContent: '保存风格', dataset: { i18n: 'styleSettings.saveStyle' } });
  const closeButton = element(doc, 'button', { type: 'button', className: 'style-close', textContent: '关闭' });
  const list = element(doc, 'ul', { className: 'style-list' });
  const dialog = element(doc, 'dialog', { className: 'style-manager-dialog' }, [
    element(doc, 'h2', { textContent: '管理我的风格' }), nameInput, promptInput, message,
    element(doc, 'div', { className: 'dialog-actions' }, [saveButton, closeButton]), list,
  ]);
  dialogHost.append(dialog);
  let editingId = null;

  const manager = {
    dialog,
    loadInteriorStyles() {
      library.load();
      manager.renderTopViewStyleOptions();
      return library.list();
    },
    renderTopViewStyleOptions() {
      const options = topViewStyleOptions(library.list());
      const value = fillSelect(styleSelect, options, (current) => keptStyleValue(current, options));
      const textModels = getTextModels()?.length ? getTextModels() : [...DEFAULT_MODEL_SETTINGS.text];
      fillTextModelSelect(analysisModelSelect, textModels);
      fillTextModelSelect(smartPromptModelSelect, textModels);
      return value;
    },
    renderTopViewTimeOptions() {
      if (!timeSelect) return '';
      const options = topViewTimeOptions();
      return fillSelect(timeSelect, options, (current) => (options.some((o) => o.value === current) ? current : 'noon'));
    },
    renderStyleSettingsList() {
      const styles = library.list();
      if (!styles.length) {
        list.replaceChildren(element(doc, 'li', { className: 'style-empty', textContent: '暂未添加自定义装修风格。' }));
        return;
      }
      list.replaceChildren(...styles.map((style) => element(doc, 'li', { className: 'style-item', dataset: { id: style.id } }, [
        element(doc, 'span', { className: 'style-item-name', textContent: style.name, dataset: { i18nSkip: '' } }),
        element(doc, 'button', { type: 'button', className: 'style-edit', textContent: '编辑', dataset: { action: 'edit' } }),
        element(doc, 'button', { type: 'button', className: 'style-delete', textContent: '删除', dataset: { action: 'delete' } }),
      ])));
    },
    open() {
      editingId = null;
      nameInput.value = '';
      promptInput.value = '';
      message.textContent = '';
      manager.renderStyleSettingsList();
      if (!dialog.open) dialog.showModal();
    },
    close() {
      if (dialog.open) dialog.close();
    },
    saveStyleSetting() {
      try {
        library.save({ id: editingId, name: nameInput.value, prompt: promptInput.value });
      } catch (error) {
        message.textContent = error.message;
        return false;
      }
      editingId = null;
      nameInput.value = '';
      promptInput.value = '';
      message.textContent = '';
      manager.changed();
      return true;
    },
    editStyle(id) {
      const style = library.get(id);
      if (!style) return;
      editingId = id;
      nameInput.value = style.name;
      promptInput.value = style.prompt;
    },
    deleteStyle(id) {
      if (!library.remove(id)) return;
      if (editingId === id) editingId = null;
      manager.changed();
    },
    changed() {
      manager.renderStyleSettingsList();
      manager.renderTopViewStyleOptions();
      onStylesChanged?.(library.list());
    },
  };

  styleSelect.addEventListener('change', () => {
    if (styleSelect.value !== STYLE_SETTINGS_VALUE) return;
    styleSelect.value = DEFAULT_INTERIOR_STYLE_VALUE;
    styleSelect.dispatchEvent(new doc.defaultView.Event('change', { bubbles: true }));
    manager.open();
  });
  saveButton.addEventListener('click', () => manager.saveStyleSetting());
  closeButton.addEventListener('click', () => manager.close());
  list.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-action]');
    const id = button?.closest('li')?.dataset.id;
    if (!id) return;
    if (button.dataset.action === 'edit') manager.editStyle(id);
    else manager.deleteStyle(id);
  });
  return manager;
}
