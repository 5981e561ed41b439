// Read-only view of the built-in catalogue: the user can look, not edit.
import { DEFAULT_MODEL_SETTINGS } from './default-model-settings.js';
import { modelDisplayName } from '../../shared/models/model-display.js';

const SECTIONS = Object.freeze([
  ['image', '图片模型'],
  ['text', '文字模型'],
  ['analysis', '分析模型'],
  ['video', '视频模型'],
]);

export function renderDefaultModelSettings(container, catalogue = DEFAULT_MODEL_SETTINGS) {
  const doc = container.ownerDocument;
  container.replaceChildren(...SECTIONS.map(([kind, title]) => {
    const section = doc.createElement('section');
    section.className = 'model-settings-section';
    section.dataset.kind = kind;
    const heading = doc.createElement('h3');
    heading.textContent = title;
    const chips = doc.createElement('div');
    chips.className = 'model-settings-chips';
    chips.append(...(catalogue[kind] ?? []).map((id) => {
      const chip = doc.createElement('span');
      chip.className = 'model-chip';
      chip.dataset.model = id;
      chip.textContent = modelDisplayName(id);
      return chip;
    }));
    section.append(heading, chips);
    return section;
  }));
  return container;
}
