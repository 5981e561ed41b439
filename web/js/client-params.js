// Build parameters of the main document and the names it keeps in local storage.
import { CLIENT_APP_VERSION } from './app-version.generated.js';

// The signing key is a build setting. The service address is the client's one setting, handed
// over by the native side before any document script runs; without it (a plain browser) the
// local stand-in service a development build talks to.
const SERVER_PUBLIC_URL = typeof globalThis.__CORVANE_SERVICE_ORIGIN__ === 'string' && globalThis.__CORVANE_SERVICE_ORIGIN__
  ? globalThis.__CORVANE_SERVICE_ORIGIN__
  : 'http://127.0.0.1:3001';
const APP_ID = 'wodige-ohm09820516';

export const CLIENT_PARAMS = Object.freeze({
  serverPublicUrl: SERVER_PUBLIC_URL,
  configEndpoint: `${SERVER_PUBLIC_URL}/api/client/config?app_id=${APP_ID}`,
  appId: APP_ID,
  appName: 'Ormvel数字科技-MAC客户端',
  platform: 'macos',
  clientIdentifier: APP_ID,
  configVersion: '1',
  configTtlSeconds: 3600,
  signingPublicKey:
    '-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAhFAPYjCgAdaVQV9FQXvV8Ubp0ew+6eM0eERy4qpj77c=\n-----END PUBLIC KEY-----\n',
  signingKeyFingerprint: '154f7980c9cdf1da34b62125c2f34e62a571760ca07a8f71c89690b27cb03ad0',
  updateChannel: 'stable',
  minimumVersion: '',
  minimumVersions: Object.freeze({ windows: '', macos: '' }),
});

export function derivePlatform(params, browserPlatform = globalThis.navigator?.platform || '') {
  if (params.platform) return params.platform;
  return String(browserPlatform).toLowerCase().includes('mac') ? 'macos' : 'windows';
}

export function deviceNameFor(appName, platform) {
  return `${appName} ${platform === 'macos' ? 'Mac' : 'Windows'} 客户端`;
}

export const DEFAULT_SERVER_URL = CLIENT_PARAMS.serverPublicUrl;
export const DEFAULT_APP_ID = CLIENT_PARAMS.appId;
export const DEFAULT_PLATFORM = derivePlatform(CLIENT_PARAMS);
export const DEVICE_NAME = deviceNameFor(CLIENT_PARAMS.appName, DEFAULT_PLATFORM);
export { CLIENT_APP_VERSION };

export const STORAGE_KEYS = Object.freeze({
  login: 'corvane.client.login',
  config: 'corvane.client.config',
  session: 'corvane.client.session',
  device: 'corvane.client.device',
  projects: 'corvane.client.projects',
  customPrompts: 'corvane.client.custom.prompts',
  workspaceLayout: 'corvane.client.workspace.layout',
  historyWindow: 'corvane.client.history.window',
  historyThumbSize: 'corvane.client.history.thumbnail.size',
  imageViewer: 'corvane.client.image.viewer',
  retouchRequest: 'corvane.client.retouch.request',
  modelSettings: 'corvane.client.model.settings',
  interiorStyles: 'corvane.client.interior.styles',
  styleAnalysisCache: 'corvane.client.style.analysis.cache',
  smartPromptEvidenceCache: 'corvane.client.smart.prompt.evidence.cache',
});

export const SMART_PROMPT_EVIDENCE_CACHE_LIMIT = 12;
export const HEARTBEAT_INTERVAL_MS = 60000;
export const LATENCY_REFRESH_INTERVAL_MS = 3000;
export const MIN_HISTORY_WIDTH = 360;
export const MIN_WORKSPACE_WIDTH = 560;
export const MIN_HISTORY_THUMB_SIZE = 150;
export const HISTORY_THUMB_STEP = 30;
export const DEFAULT_HISTORY_THUMB_SIZE = 220;
export const MAX_UPLOAD_IMAGES = 10;
