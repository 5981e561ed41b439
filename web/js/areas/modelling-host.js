// What the main document's modelling tool families (AI modelling, quick modelling, viewpoint)
// share when they answer their frames: the active project and its command arguments, the
// desktop and project guards, the chat call with the page's model key, JSON blocks in model
// answers and reading a generated image back as a data URL.
import { state } from '../state.js';
import { invoke, isDesktopRuntime } from '../bridge.js';
import { newApiBaseUrl } from '../service.js';
import { chatAnswerText } from '../smart-prompt/smart-prompt.js';
import { provideHooks } from '../hooks.js';

export const DEFAULT_PROJECT_NAME = '默认项目';
export const CREDENTIALS_MESSAGE = '当前账号模型调用凭据无效，请重新登录';
export const NO_RETRY_SENTENCE = '。请求可能已被中转处理，为避免重复扣费不会自动重试，请稍后手动重试。';

export function activeModellingProject() {
  const projects = state.projects ?? [];
  return projects.find((p) => p.id === state.activeProjectId) ?? null;
}

export function projectCommandFields(project) {
  return {
    outputDir: String(project?.savePath ?? '').trim() || null,
    projectName: project?.name || DEFAULT_PROJECT_NAME,
  };
}

export function requireDesktop(message) {
  if (!isDesktopRuntime()) throw new Error(message);
}

export function sessionCredentials() {
  const session = state.session ?? {};
  return { apiKey: String(session.apiKey ?? ''), userId: session.userId ?? '' };
}

export function requireCredentials() {
  const { apiKey, userId } = sessionCredentials();
  if (!apiKey || userId === '' || userId === null) throw new Error(CREDENTIALS_MESSAGE);
  return { apiKey, userId: String(userId) };
}

// A failure text as the tool shows it; a transport cut may already have been charged, so it
// says that nothing is retried.
export function failureText(error, fallback) {
  const raw = typeof error === 'string' ? error : error?.message;
  const message = typeof raw === 'string' && raw.trim() ? raw.trim() : fallback;
  const lower = message.toLowerCase();
  if (message.includes('请求传输中断') || lower.includes('error sending request')) return `${message}${NO_RETRY_SENTENCE}`;
  return message;
}

export async function chatCompletion(body, { credentials = requireCredentials() } = {}) {
  const answer = await invoke('tarvik_chat_completion', {
    request: { newapiBaseUrl: newApiBaseUrl(), accessToken: credentials.apiKey, userId: credentials.userId, body },
  });
  return { answer, text: chatAnswerText(answer) };
}

// The block from the first "{" to the last "}", or null.
export function jsonBlock(text) {
  const source = String(text ?? '');
  const start = source.indexOf('{');
  const end = source.lastIndexOf('}');
  return start >= 0 && end > start ? source.slice(start, end + 1) : null;
}

export const isImageDataUrl = (value) => typeof value === 'string' && /^data:image\/(png|jpe?g|webp);/i.test(value);

const RATIOS = ['1:1', '4:5', '5:4', '3:4', '4:3', '2:3', '3:2', '9:16', '16:9', '9:21', '21:9'];

export function nearestStructureRatio(width, height) {
  const w = Number(width);
  const h = Number(height);
  const value = w > 0 && h > 0 ? w / h : 16 / 9;
  let best = RATIOS[0];
  for (const ratio of RATIOS) {
    const [a, b] = ratio.split(':').map(Number);
    const [c, d] = best.split(':').map(Number);
    if (Math.abs(a / b - value) < Math.abs(c / d - value)) best = ratio;
  }
  return best;
}

async function blobDataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

export async function generatedImageDataUrl(image) {
  const url = image?.dataUrl || image?.url || '';
  if (typeof url === 'string' && url.startsWith('data:')) return url;
  const filePath = image?.filePath || image?.path || '';
  if (filePath && isDesktopRuntime()) {
    const read = await invoke('read_local_image', { path: filePath });
    return String(read?.dataUrl ?? read ?? '');
  }
  const response = await fetch(url || filePath);
  if (!response.ok) throw new Error(`生成图片读取失败: ${response.status}`);
  return blobDataUrl(await response.blob());
}

// The shell names one hook for "a tool mode was shown"; each family subscribes here.
const modeShownListeners = [];
export function onToolModeShown(mode, listener) {
  modeShownListeners.push({ mode, listener });
}
provideHooks({
  toolModeShown: (mode) => {
    for (const entry of modeShownListeners) {
      if (entry.mode !== mode) continue;
      try {
        entry.listener(mode);
      } catch (error) {
        console.warn('tool mode shown handling failed', error);
      }
    }
  },
});
