// The remembered account. Only the user name is kept in local storage; inside the client the
// password lives in the login keyring through the native core, outside it is not remembered.
import { els } from './state.js';
import { STORAGE_KEYS } from './client-params.js';
import { invoke, isDesktopRuntime } from './bridge.js';

// The native commands keep the password in the login keyring under the account name.
export const PASSWORD_COMMANDS = Object.freeze({
  save: 'save_login_password',
  load: 'load_login_password',
  remove: 'delete_login_password',
});

export function readSavedLogin(storage = localStorage) {
  const raw = storage.getItem(STORAGE_KEYS.login);
  if (raw === null) return null;
  try {
    const record = JSON.parse(raw);
    if (record && typeof record === 'object' && !Array.isArray(record)) return record;
  } catch {
    // falls through: an unreadable record is removed
  }
  storage.removeItem(STORAGE_KEYS.login);
  return null;
}

export async function loadSavedLogin() {
  const record = readSavedLogin();
  if (!record) return;
  const username = String(record.username ?? '').trim();
  const remember = record.remember === true;
  if (els.username) els.username.value = username;
  if (els.remember) els.remember.checked = remember;
  if (!remember || !username || !isDesktopRuntime()) return;
  try {
    // The stored password, or null when none is kept for this account.
    const password = await invoke(PASSWORD_COMMANDS.load, { username });
    // The user may have started typing meanwhile; never overwrite that.
    if (typeof password === 'string' && password && els.password && !els.password.value && els.username?.value === username) {
      els.password.value = password;
    }
  } catch (error) {
    console.warn('remembered password unavailable', error);
  }
}

export async function forgetSavedLogin(username) {
  const previous = readSavedLogin();
  localStorage.removeItem(STORAGE_KEYS.login);
  if (!isDesktopRuntime()) return;
  const names = new Set([String(previous?.username ?? '').trim(), String(username ?? '').trim()].filter(Boolean));
  for (const name of names) {
    await invoke(PASSWORD_COMMANDS.remove, { username: name }).catch((error) =>
      console.warn('remembered password not removed', error),
    );
  }
}

export async function saveLogin(username = els.username?.value, password = els.password?.value) {
  const name = String(username ?? '').trim();
  if (!els.remember?.checked) {
    await forgetSavedLogin(name);
    return;
  }
  const previous = readSavedLogin();
  localStorage.setItem(
    STORAGE_KEYS.login,
    JSON.stringify({ username: name, remember: true, savedAt: new Date().toISOString() }),
  );
  if (!isDesktopRuntime()) return;
  const before = String(previous?.username ?? '').trim();
  if (before && before !== name) {
    await invoke(PASSWORD_COMMANDS.remove, { username: before }).catch(() => {});
  }
  if (name && password) {
    await invoke(PASSWORD_COMMANDS.save, { username: name, password: String(password) }).catch((error) =>
      console.warn('remembered password not stored', error),
    );
  }
}
