// Shared rig for the browser tests: static server, chromium, bridge stand-in.
export { startServer, WEB_ROOT, mimeType, TEST_PNG } from './server.mjs';
export { launchBrowser, watchPageErrors, seedLocalStorage, CHROMIUM_ARGS, CHROMIUM_PATH, WAIT_LIMIT_MS } from './browser.mjs';
export { BridgeStub } from './bridge-stub.mjs';
export { installBridgeStandin, diskFiles } from './bridge-standin.mjs';
export { useBrowserRig } from './suite.mjs';
export { loginReply } from './replies.mjs';
export { decodePng } from './png.mjs';
