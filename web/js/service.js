// Addresses of the client service and the gateway as the main document sees them.
import { state } from './state.js';

export function apiUrl(path, base = globalThis.location?.origin) {
  return new URL(path, base).toString();
}

function configuredGatewayUrl(config) {
  const value = config?.newApiBaseUrl || config?.newapiBaseUrl || '';
  return String(value).replace(/\/+$/, '');
}

export function newApiBaseUrl(config = state.clientConfig) {
  return configuredGatewayUrl(config);
}

export function newApiVideoBaseUrl(config = state.clientConfig, origin = globalThis.location?.origin, serverUrl = state.serverUrl) {
  const text = configuredGatewayUrl(config) || serverUrl || origin;
  try {
    const url = new URL(text, origin);
    url.pathname = '/';
    url.search = '';
    url.hash = '';
    return url.toString().replace(/\/+$/, '');
  } catch {
    return String(origin ?? '').replace(/\/+$/, '');
  }
}
