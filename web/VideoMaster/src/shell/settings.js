// Settings of the workspace that name outside hosts: never constants in the routes.
import { storageRead } from './models.js';

export const RELAY_BASE_URL_KEY = 'corvane.video-master.relay-base-url.v1';
export const DEFAULT_RELAY_BASE_URL = 'https://pictshare.corvane.app';

export function relayBaseUrl(storage = globalThis.localStorage) {
  const stored = storageRead(RELAY_BASE_URL_KEY, storage).trim();
  return /^https?:\/\//i.test(stored) ? stored : DEFAULT_RELAY_BASE_URL;
}

export const ARK_BASE_URL_KEY = 'corvane.video-master.ark-base-url.v1';
export const DEFAULT_ARK_BASE_URL = 'https://ark.cn-beijing.volces.com/api/v3';

export function arkBaseUrl(storage = globalThis.localStorage) {
  const stored = storageRead(ARK_BASE_URL_KEY, storage).trim();
  return /^https?:\/\//i.test(stored) ? stored : DEFAULT_ARK_BASE_URL;
}
