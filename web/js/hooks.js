// Operations that other areas of the main document own (account panel, history panel,
// generation workspace, tools). The shell calls them by name; an area that lands sets its
// entries with provideHooks, and an absent entry is simply skipped.
const hooks = Object.create(null);

export function provideHooks(entries) {
  for (const [name, fn] of Object.entries(entries)) {
    if (typeof fn !== 'function') throw new TypeError(`hook ${name} is not a function`);
    hooks[name] = fn;
  }
}

export function hasHook(name) {
  return typeof hooks[name] === 'function';
}

export function callHook(name, ...args) {
  const fn = hooks[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}
