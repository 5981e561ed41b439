// The notice and update panel of the sign-in screen: one configuration request feeds the notice,
// the version status, the download routes and the sign-in gate.
import { els, state } from './state.js';
import { invoke, isDesktopRuntime, listen } from './bridge.js';
import { sanitizePublicServiceMessage } from './messages.js';
import { clientUpdateRequiredFor, normalizeUpdateConfig, updateHintText } from './client-version.js';
import { createUpdateDownloads } from './update-download.js';
import { apiUrl } from './service.js';

// Remote notice HTML is shown beside the native bridge, so it is cut down to an allow-list:
// formatting, lists, tables, links and images; nothing that runs, loads a document, submits or
// rebases. Elements of DROP go with their content, other unknown elements are unwrapped.
const ALLOWED_ELEMENTS = new Set([
  'a', 'img', 'p', 'br', 'hr', 'div', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'strike', 'del', 'ins',
  'mark', 'small', 'big', 'sub', 'sup', 'font', 'center', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote',
  'code', 'pre', 'ul', 'ol', 'li', 'dl', 'dt', 'dd', 'table', 'caption', 'colgroup', 'col', 'thead', 'tbody',
  'tfoot', 'tr', 'th', 'td', 'figure', 'figcaption', 'section', 'article', 'header', 'footer',
]);
const DROP_ELEMENTS = new Set([
  'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'link', 'meta', 'base',
  'form', 'input', 'button', 'select', 'option', 'textarea', 'svg', 'math', 'template', 'noscript',
  'audio', 'video', 'source', 'track', 'canvas', 'portal', 'dialog', 'title', 'head',
]);
const ALLOWED_ATTRIBUTES = new Set(['href', 'src', 'style', 'class', 'title', 'alt']);
const URL_ATTRIBUTES = new Set(['href', 'src']);
const ALLOWED_URL = /^(https?:|data:image\/|\/)/i;
// Style that would place notice content outside its box (over the sign-in form, over the window).
const PLACING_STYLE = /^(?:position|inset(?:-.*)?|top|right|bottom|left|z-index|transform(?:-.*)?|translate|rotate|scale|offset(?:-.*)?|zoom)$/;

function dropPlacingStyle(element) {
  const style = element.style;
  if (!style) return;
  const placing = [...style].filter((name) => PLACING_STYLE.test(name));
  if (!placing.length) return;
  for (const name of placing) style.removeProperty(name);
  if (!style.length) element.removeAttribute('style');
}

export function sanitizeNoticeHtml(html, doc = document) {
  // Template content is inert: nothing in it runs or loads while it is examined (the policy of
  // the document still reports, and blocks, an inline handler seen by the parser).
  const template = doc.createElement('template');
  template.innerHTML = html === undefined || html === null ? '' : String(html);
  const content = template.content;
  const drop = [];
  const unwrap = [];
  for (const element of content.querySelectorAll('*')) {
    const name = element.localName.toLowerCase();
    if (DROP_ELEMENTS.has(name) || element.namespaceURI !== 'http://www.w3.org/1999/xhtml') {
      drop.push(element);
      continue;
    }
    if (!ALLOWED_ELEMENTS.has(name)) unwrap.push(element);
    for (const attribute of [...element.attributes]) {
      const attr = attribute.name.toLowerCase();
      // The prefix is tested on the raw value: browsers strip leading blanks from addresses.
      const keep = ALLOWED_ATTRIBUTES.has(attr) && (!URL_ATTRIBUTES.has(attr) || ALLOWED_URL.test(attribute.value));
      if (!keep) element.removeAttribute(attribute.name);
    }
    if (element.hasAttribute('style')) dropPlacingStyle(element);
  }
  for (const element of drop) element.remove();
  for (const element of unwrap) {
    if (element.parentNode) element.replaceWith(...element.childNodes);
  }
  return template.innerHTML;
}

export function setNoticeServerContent(element, on) {
  if (!element) return;
  if (on) element.setAttribute('data-i18n-skip', '');
  else element.removeAttribute('data-i18n-skip');
}

export async function requestClientConfig() {
  const request = {
    server_url: state.serverUrl,
    app_id: state.appId,
    platform: state.platform,
    version: state.appVersion,
  };
  if (isDesktopRuntime()) return invoke('client_config', { request });
  const url = new URL(apiUrl('/api/client/config'));
  url.searchParams.set('app_id', state.appId);
  url.searchParams.set('platform', state.platform);
  url.searchParams.set('version', state.appVersion);
  const response = await fetch(url, { headers: { accept: 'application/json' } });
  let body = {};
  try {
    body = (await response.json()) ?? {};
  } catch {
    body = {};
  }
  if (!response.ok || body.success === false) {
    throw new Error(body.message || `服务端返回 ${response.status}`);
  }
  return body;
}

export function clientUpdateRequired() {
  return clientUpdateRequiredFor(state.clientConfig || {}, state.appVersion);
}

export function updateLoginButtonState() {
  const button = els.loginButton;
  if (!button) return;
  if (clientUpdateRequired()) {
    button.disabled = true;
    button.textContent = '需要更新';
    return;
  }
  button.disabled = Boolean(state.loading);
  button.textContent = state.loading ? '正在登录中' : '登录';
}

export function renderUpdateHint(update) {
  const normalized = normalizeUpdateConfig(update || {}, state.appVersion);
  updateDownloads.configure(normalized);
  const hint = updateHintText(normalized);
  if (hint) {
    if (els.updateHint) els.updateHint.textContent = hint;
    if (els.loginUpdateHint) els.loginUpdateHint.textContent = hint;
  } else {
    if (els.updateHint) els.updateHint.textContent = '已是最新版本';
    if (els.loginUpdateHint) els.loginUpdateHint.textContent = '';
  }
  updateLoginButtonState();
}

export async function loadClientConfig() {
  const title = els.noticeTitle;
  const content = els.noticeContent;
  setNoticeServerContent(title, false);
  setNoticeServerContent(content, false);
  if (content) {
    content.classList.add('skeleton');
    content.textContent = '正在获取公告...';
  }
  if (title) title.textContent = '正在获取公告';
  try {
    const reply = await requestClientConfig();
    state.clientConfig = reply?.data?.config ?? {};
    const notice = state.clientConfig.notice || {};
    const noticeTitle = String(notice.title ?? '').trim();
    const rawContent =
      notice.content === undefined || notice.content === null || notice.content === '' ? notice.description : notice.content;
    const noticeContent = String(rawContent ?? '').trim();
    setNoticeServerContent(title, noticeTitle !== '');
    setNoticeServerContent(content, noticeContent !== '');
    if (title) title.textContent = noticeTitle;
    if (content) {
      content.classList.remove('skeleton');
      content.innerHTML = noticeContent ? sanitizeNoticeHtml(noticeContent) : '';
    }
    renderUpdateHint(state.clientConfig.update || {});
  } catch (error) {
    setNoticeServerContent(title, false);
    setNoticeServerContent(content, false);
    if (title) title.textContent = '公告获取失败';
    if (content) {
      content.classList.add('skeleton');
      // The command's failure is a bare text without a message member: it shows the fallback.
      content.textContent = sanitizePublicServiceMessage(error?.message, '公告暂时不可用');
    }
    if (els.updateHint) els.updateHint.textContent = '版本检查失败';
    if (els.loginUpdateHint) els.loginUpdateHint.textContent = '';
    updateDownloads.configure({});
    state.clientConfig = null;
    updateLoginButtonState();
  }
}

export async function openExternalUrl(address) {
  const url = String(address ?? '').trim();
  if (!url) return;
  if (isDesktopRuntime()) {
    await invoke('open_external_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

function renderUpdateDownloads({ routes, busy, message }) {
  if (els.updateLines) els.updateLines.hidden = routes.length === 0;
  const rows = [
    ['primary', els.primaryUpdateLine, els.downloadUpdate],
    ['backup', els.backupUpdateLine, els.downloadBackupUpdate],
  ];
  for (const [id, row, button] of rows) {
    const route = routes.find((r) => r.id === id);
    if (row) row.hidden = !route;
    if (button) {
      button.disabled = busy;
      button.textContent = route?.mode === 'internal' ? '下载安装' : '打开下载页面';
    }
  }
  if (els.updateDownloadStatus) {
    els.updateDownloadStatus.hidden = !message;
    els.updateDownloadStatus.textContent = message;
  }
  if (els.updateDownloadProgress) {
    els.updateDownloadProgress.hidden = !busy;
    els.updateDownloadProgress.removeAttribute('value');
  }
  if (els.cancelUpdateDownload) els.cancelUpdateDownload.hidden = !busy;
  if (els.installDownloadedUpdate) els.installDownloadedUpdate.hidden = true;
}

export const updateDownloads = createUpdateDownloads({
  invoke: (name, args) => invoke(name, args),
  listen: (event, handler) => listen(event, handler),
  open: (url) => openExternalUrl(url),
  onChange: renderUpdateDownloads,
});

// Links in the notice open in the browser, never inside the client's window.
export function bindNoticeLinks() {
  els.noticeContent?.addEventListener('click', (event) => {
    const link = event.target?.closest?.('a[href]');
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute('href') || '';
    if (!/^https?:/i.test(href.trim())) return;
    openExternalUrl(href).catch((error) => console.warn('open notice link failed', error));
  });
}
