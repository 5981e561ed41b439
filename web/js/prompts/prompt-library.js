// The user's own prompt and style libraries, kept in local storage. DOM-free: the dialogs and
// the tools share these functions; every change is written at once.

export const CUSTOM_PROMPTS_STORAGE_KEY = 'corvane.client.custom.prompts';
export const INTERIOR_STYLES_STORAGE_KEY = 'corvane.client.interior.styles';
export const DEFAULT_CUSTOM_PROMPT_NAME = '自定义提示词';
const NAME_FROM_CONTENT_LIMIT = 24;

function text(value) {
  return typeof value === 'string' ? value.trim() : '';
}

function newId(prefix, now, randomId) {
  try {
    const id = randomId ? randomId() : globalThis.crypto?.randomUUID?.();
    if (id) return String(id);
  } catch {
    // No secure context: fall back to a time-based id.
  }
  return `${prefix}-${now()}`;
}

// Reads a JSON list; a damaged value is removed so the next write starts clean.
function readList(storage, key) {
  const raw = storage.getItem(key);
  if (raw === null) return [];
  try {
    const parsed = JSON.parse(raw);
    if (Array.isArray(parsed)) return parsed;
  } catch {
    // fall through
  }
  storage.removeItem(key);
  return [];
}

// Copies only the known fields, so a stored value can never smuggle in other properties.
function promptRecord(entry) {
  if (entry === null || typeof entry !== 'object') return null;
  const content = typeof entry.content === 'string' ? entry.content : '';
  if (!content.trim()) return null;
  const record = {
    id: text(entry.id) || '',
    name: text(entry.name) || DEFAULT_CUSTOM_PROMPT_NAME,
    content,
    createdAt: text(entry.createdAt),
  };
  if (text(entry.updatedAt)) record.updatedAt = text(entry.updatedAt);
  return record;
}

export function customPromptNameFor(name, content) {
  const typed = text(name);
  if (typed) return typed;
  const chars = [...text(content)];
  return chars.length <= NAME_FROM_CONTENT_LIMIT ? chars.join('') : `${chars.slice(0, NAME_FROM_CONTENT_LIMIT).join('')}...`;
}

export function createCustomPromptLibrary({ storage, now = () => Date.now(), randomId } = {}) {
  let prompts = [];
  const store = () => storage.setItem(CUSTOM_PROMPTS_STORAGE_KEY, JSON.stringify(prompts));
  const stamp = () => new Date(now()).toISOString();

  const library = {
    load() {
      prompts = readList(storage, CUSTOM_PROMPTS_STORAGE_KEY).map(promptRecord).filter(Boolean);
      for (const prompt of prompts) if (!prompt.id) prompt.id = newId('prompt', now, randomId);
      return library.list();
    },
    list() {
      return prompts.map((prompt) => ({ ...prompt }));
    },
    get(id) {
      const found = prompts.find((prompt) => prompt.id === id);
      return found ? { ...found } : null;
    },
    // Adds a prompt, or updates the one with `id`. Throws the text the dialog shows.
    save({ id, name, content }) {
      const body = typeof content === 'string' ? content.trim() : '';
      if (!body) throw new Error('请填写提示词内容。');
      const finalName = customPromptNameFor(name, body);
      const existing = id ? prompts.find((prompt) => prompt.id === id) : null;
      let saved;
      if (existing) {
        existing.name = finalName;
        existing.content = body;
        existing.updatedAt = stamp();
        saved = existing;
      } else {
        saved = { id: newId('prompt', now, randomId), name: finalName, content: body, createdAt: stamp() };
        prompts.push(saved);
      }
      store();
      return { ...saved };
    },
    remove(id) {
      const before = prompts.length;
      prompts = prompts.filter((prompt) => prompt.id !== id);
      if (prompts.length !== before) store();
      return prompts.length !== before;
    },
    // Moves an entry one place up (-1) or down (+1); the ends do not wrap.
    move(id, direction) {
      const index = prompts.findIndex((prompt) => prompt.id === id);
      const target = index + (direction < 0 ? -1 : 1);
      if (index < 0 || target < 0 || target >= prompts.length) return false;
      [prompts[index], prompts[target]] = [prompts[target], prompts[index]];
      store();
      return true;
    },
  };
  return library;
}

function styleRecord(entry) {
  if (entry === null || typeof entry !== 'object') return null;
  const name = text(entry.name);
  const prompt = text(entry.prompt);
  const id = text(entry.id);
  return name && prompt && id ? { id, name, prompt } : null;
}

export function customStyleValue(style) {
  return `custom:${style.id}`;
}

export function customStyleLabel(style) {
  return `我的风格 · ${style.name}`;
}

export function createInteriorStyleLibrary({ storage, now = () => Date.now(), randomId } = {}) {
  let styles = [];
  const store = () => storage.setItem(INTERIOR_STYLES_STORAGE_KEY, JSON.stringify(styles));
  const library = {
    load() {
      styles = readList(storage, INTERIOR_STYLES_STORAGE_KEY).map(styleRecord).filter(Boolean);
      return library.list();
    },
    list() {
      return styles.map((style) => ({ ...style }));
    },
    get(id) {
      const found = styles.find((style) => style.id === id);
      return found ? { ...found } : null;
    },
    save({ id, name, prompt }) {
      const finalName = text(name);
      const finalPrompt = text(prompt);
      if (!finalName || !finalPrompt) throw new Error('请填写风格名称和专业风格提示词。');
      const existing = id ? styles.find((style) => style.id === id) : null;
      let saved;
      if (existing) {
        existing.name = finalName;
        existing.prompt = finalPrompt;
        saved = existing;
      } else {
        saved = { id: newId('style', now, randomId), name: finalName, prompt: finalPrompt };
        styles.push(saved);
      }
      store();
      return { ...saved };
    },
    remove(id) {
      const before = styles.length;
      styles = styles.filter((style) => style.id !== id);
      if (styles.length !== before) store();
      return styles.length !== before;
    },
  };
  return library;
}
