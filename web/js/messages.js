// Message and markup helpers: every failure or service text passes the public filter before it
// is shown, and every piece of markup built from data passes escapeHtml.

// "newapi", "new api", "new_api", "new-api" in any letter case.
const GATEWAY_PRODUCT = /new[ _-]?api/gi;

export function sanitizePublicServiceMessage(value, fallback = '') {
  let text = value === undefined || value === null ? '' : String(value).trim();
  if (!text) text = fallback === undefined || fallback === null ? '' : String(fallback).trim();
  return text.replace(GATEWAY_PRODUCT, '模型服务');
}

function rawErrorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) return error.message;
  return '';
}

export function errorMessage(error, fallback = '操作失败。') {
  return sanitizePublicServiceMessage(rawErrorText(error), fallback);
}

export function normalizeErrorMessage(error, fallback = '操作失败。') {
  const text = errorMessage(error, fallback);
  return text === '注册' || text === '注册失败' ? sanitizePublicServiceMessage(fallback) : text;
}

export function publicHostReplyPayload(type, payload) {
  if (type === 'host:error' && payload && typeof payload === 'object' && !Array.isArray(payload)) {
    return { ...payload, message: sanitizePublicServiceMessage(payload.message, '操作失败。') };
  }
  return payload;
}

export function escapeHtml(value) {
  if (value === undefined || value === null) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}
