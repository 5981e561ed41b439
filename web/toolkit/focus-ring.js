// Which input moved the focus last, for the keyboard ring of focus-ring.css: the root carries
// data-focus-source="pointer" from a press of the pointer until the keyboard moves on. Keys typed
// into a text field do not count (a field clicked into stays without a ring while typing); Tab
// does, and so does any key on another control.
const TEXT_TYPES = new Set(['', 'text', 'search', 'email', 'password', 'number', 'tel', 'url', 'date', 'time', 'datetime-local', 'month', 'week']);
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

function takesText(target) {
  if (!target || target.nodeType !== 1) return false;
  if (target.isContentEditable || target.tagName === 'TEXTAREA') return true;
  return target.tagName === 'INPUT' && TEXT_TYPES.has((target.getAttribute('type') || '').toLowerCase());
}

export function trackFocusSource(doc = document) {
  const win = doc.defaultView;
  const root = doc.documentElement;
  if (!win || !root || win.__focusSourceTracked) return;
  win.__focusSourceTracked = true;
  win.addEventListener('pointerdown', () => {
    root.dataset.focusSource = 'pointer';
  }, true);
  win.addEventListener('keydown', (event) => {
    if (MODIFIERS.has(event.key)) return;
    if (event.key !== 'Tab' && takesText(event.target)) return;
    delete root.dataset.focusSource;
  }, true);
}

trackFocusSource();
