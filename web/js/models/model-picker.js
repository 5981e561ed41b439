// The workspace's model picker: a native <select> stays the source of truth (drafts and the
// request read it); a custom drop-down shows display names and descriptions over it.
import { DEFAULT_MODEL_SETTINGS } from './default-model-settings.js';
import { imageModelForChannel, imageModelsForChannel } from './image-model-channels.js';
import { modelDisplayName } from '../../shared/models/model-display.js';
import { generationModelDescription } from './model-descriptions.js';
import { generationModelRoute } from './generation-route.js';
import { replaceAspectRatioOptions, replaceResolutionOptions } from './image-model-capabilities.js';

const TOOLTIP_GAP = 10;

// Fills the select with the catalogue mapped to the channel; keeps the previous choice when offered.
export function refreshGenerationModelOptions(select, models, channel) {
  const previous = select.value ? imageModelForChannel(select.value, channel) : '';
  const catalogue = models?.length ? models : DEFAULT_MODEL_SETTINGS.image;
  const options = imageModelsForChannel(catalogue, channel);
  const doc = select.ownerDocument;
  select.replaceChildren(...options.map((id) => {
    const option = doc.createElement('option');
    option.value = id;
    option.textContent = modelDisplayName(id);
    return option;
  }));
  select.value = options.includes(previous) ? previous : options[0] ?? '';
  return select.value;
}

// Tooltip to the right of the menu when it fits, else above it; always 10 px inside the window.
export function placeModelTooltip(menu, tip, viewport) {
  const clamp = (value, size, limit) => Math.max(TOOLTIP_GAP, Math.min(value, limit - size - TOOLTIP_GAP));
  const right = menu.right + TOOLTIP_GAP;
  if (right + tip.width + TOOLTIP_GAP <= viewport.width) {
    return { left: right, top: clamp(menu.top, tip.height, viewport.height), side: 'right' };
  }
  return {
    left: clamp(menu.left, tip.width, viewport.width),
    top: clamp(menu.top - tip.height - TOOLTIP_GAP, tip.height, viewport.height),
    side: 'above',
  };
}

// Ratio and resolution options for the picked model; reasoning back to medium.
export function updateGenerationModelRoute({ select, ratioSelect, resolutionSelect, reasoningSelect, promptInput }) {
  const model = select.value;
  if (ratioSelect) replaceAspectRatioOptions(ratioSelect, model, '16:9');
  if (resolutionSelect) replaceResolutionOptions(resolutionSelect, model, '2k');
  if (reasoningSelect) reasoningSelect.value = 'medium';
  if (promptInput) promptInput.removeAttribute('maxlength');
  return generationModelRoute(model);
}

export function renderGenerationModelPicker(picker) {
  const { select, button, menu } = picker;
  const doc = select.ownerDocument;
  const selected = select.value;
  button.textContent = modelDisplayName(selected) || '未选择模型';
  button.dataset.model = selected;
  menu.replaceChildren(...[...select.options].map((option) => {
    const item = doc.createElement('button');
    item.type = 'button';
    item.className = 'model-picker-option';
    item.setAttribute('role', 'option');
    item.dataset.value = option.value;
    item.textContent = modelDisplayName(option.value);
    const isSelected = option.value === selected;
    item.setAttribute('aria-selected', String(isSelected));
    if (isSelected) item.classList.add('selected');
    return item;
  }));
}

// Builds the drop-down inside `container` and wires it to `select` and the channel radios.
export function bindGenerationModelPicker({ select, container, channelRoot, getModels = () => [], getChannel, onModelChange, onChannelChange }) {
  const doc = select.ownerDocument;
  const win = doc.defaultView;
  const button = doc.createElement('button');
  button.type = 'button';
  button.className = 'model-picker-button';
  button.setAttribute('aria-haspopup', 'listbox');
  button.setAttribute('aria-expanded', 'false');
  const menu = doc.createElement('div');
  menu.className = 'model-picker-menu';
  menu.setAttribute('role', 'listbox');
  menu.hidden = true;
  const tooltip = doc.createElement('div');
  tooltip.className = 'model-picker-tooltip';
  tooltip.setAttribute('role', 'tooltip');
  tooltip.hidden = true;
  container.append(button, menu);
  doc.body.append(tooltip);
  select.hidden = true;
  const picker = { select, button, menu, tooltip };
  const channel = () => (getChannel ? getChannel() : 'stable');

  const hideTooltip = () => { tooltip.hidden = true; };
  const showTooltip = (item) => {
    const description = generationModelDescription(item.dataset.value);
    if (!description) return hideTooltip();
    tooltip.textContent = description;
    tooltip.hidden = false;
    const rect = menu.getBoundingClientRect();
    const tip = tooltip.getBoundingClientRect();
    const place = placeModelTooltip(rect, tip, { width: win.innerWidth, height: win.innerHeight });
    tooltip.style.left = `${place.left}px`;
    tooltip.style.top = `${place.top}px`;
    tooltip.dataset.side = place.side;
  };
  const close = () => {
    menu.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    hideTooltip();
  };
  const open = () => {
    renderGenerationModelPicker(picker);
    menu.hidden = false;
    button.setAttribute('aria-expanded', 'true');
  };
  const refresh = () => {
    refreshGenerationModelOptions(select, getModels(), channel());
    renderGenerationModelPicker(picker);
  };

  const listeners = [];
  const on = (target, type, handler, options) => {
    target.addEventListener(type, handler, options);
    listeners.push(() => target.removeEventListener(type, handler, options));
  };
  on(button, 'click', () => (menu.hidden ? open() : close()));
  on(menu, 'click', (event) => {
    const item = event.target.closest('.model-picker-option');
    if (!item) return;
    select.value = item.dataset.value;
    close();
    select.dispatchEvent(new win.Event('change', { bubbles: true }));
  });
  on(menu, 'mouseover', (event) => { const item = event.target.closest('.model-picker-option'); if (item) showTooltip(item); });
  on(menu, 'focusin', (event) => { const item = event.target.closest('.model-picker-option'); if (item) showTooltip(item); });
  on(menu, 'mouseleave', hideTooltip);
  on(menu, 'focusout', (event) => { if (!menu.contains(event.relatedTarget)) hideTooltip(); });
  on(win, 'resize', hideTooltip);
  on(doc, 'pointerdown', (event) => { if (!menu.hidden && !container.contains(event.target)) close(); });
  on(doc, 'keydown', (event) => { if (event.key === 'Escape' && !menu.hidden) close(); });
  on(select, 'change', () => {
    renderGenerationModelPicker(picker);
    onModelChange?.(select.value);
  });
  if (channelRoot) {
    on(channelRoot, 'change', (event) => {
      if (event.target?.name !== 'imageModelChannel') return;
      close();
      refresh();
      onModelChange?.(select.value);
      onChannelChange?.(channel());
    });
  }
  refresh();
  return {
    ...picker,
    refresh,
    open,
    close,
    hideTooltip,
    destroy() {
      for (const off of listeners.splice(0)) off();
      button.remove();
      menu.remove();
      tooltip.remove();
      select.hidden = false;
    },
  };
}
