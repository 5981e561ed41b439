// Native command replies that several tests build: plain data, safe to import from pure tests.

// What client_login answers on success: the service's login record wrapped as the desktop
// core wraps it. `fields` go beside the token pair (user, session, apiTokenId, ...).
export function loginReply(fields = {}) {
  return {
    success: true,
    data: { login: { data: { accessToken: 'managed-session', apiKey: 'managed-session', ...fields } } },
  };
}
