// Small form pieces the panels build their inspectors from.

// A blank or unreadable field keeps the value it had.
export function fieldNumber(input, previous) {
  const text = String(input?.value ?? '').trim();
  const value = Number(text);
  return text !== '' && Number.isFinite(value) ? value : previous;
}

export function rangeField(label, value, { min, max, step }, onInput, format = (v) => String(v)) {
  const l = Object.assign(document.createElement('label'), { className: 'field range' });
  const shown = Object.assign(document.createElement('output'), { textContent: format(value) });
  const head = document.createElement('span');
  head.append(label, shown);
  const i = Object.assign(document.createElement('input'), { type: 'range', min, max, step, value });
  i.addEventListener('input', () => { shown.textContent = format(Number(i.value)); onInput(Number(i.value)); });
  l.append(head, i);
  return l;
}

export const heading = (text) => Object.assign(document.createElement('h4'), { textContent: text });

export function toolButton(text, onClick, { active = false, disabled = false, name, wide = false } = {}) {
  const b = Object.assign(document.createElement('button'), { type: 'button', textContent: text, disabled });
  b.classList.toggle('active', active);
  b.classList.toggle('wide', wide);
  if (name) b.dataset.name = name;
  b.addEventListener('click', onClick);
  return b;
}

// Keys typed into a field belong to the field, not to the tool.
export const typingFocus = () => ['INPUT', 'SELECT', 'TEXTAREA'].includes(document.activeElement?.tagName);
