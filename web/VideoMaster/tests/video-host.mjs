// The real main document, signed in, with the video mode open in its frame (whatever build
// the rig serves at the workspace's address), against the bridge stand-in.
import { BridgeStub } from '../../tests/lib/index.mjs';
import { openToolHost } from '../../tests/support/tool-host.mjs';

export const SESSION = { userId: 7, sessionId: 's', sessionGeneration: 1, serverUrl: 'http://127.0.0.1:3001', accessToken: 'managed-session', apiKey: 'managed-session' };

// Records, in the main document, every message a frame posts to it.
function recordFramePosts() {
  if (window.top !== window) return;
  window.__framePosts = [];
  window.__outcomes = [];
  window.addEventListener('message', (event) => {
    if (event.source !== window) window.__framePosts.push(event.data);
  });
}

// The shell's asset scheme, as far as a page's fetch sees it: a saved file reads as a few bytes of
// video, or as the clip at `videoPath` on the rig's server; each document records the URLs it read.
function standInAssetScheme(videoPath) {
  const real = window.fetch.bind(window);
  window.__assetReads = [];
  window.fetch = (url, options) => {
    if (!/^asset:/i.test(String(url))) return real(url, options);
    window.__assetReads.push(String(url));
    if (videoPath) return real(videoPath);
    return Promise.resolve(new Response(new Blob([new Uint8Array(32)], { type: 'video/mp4' })));
  };
}

export async function openVideoHost(rig, { bridge = new BridgeStub(), session = SESSION, savePath, clock, ready = () => window.__vm, settings, assetVideo = '' } = {}) {
  const opened = await openToolHost(rig.browser, rig.server, {
    mode: 'AIzivo', bridge, savePath, clock, prepare: async (context) => {
      await context.addInitScript(recordFramePosts);
      await context.addInitScript(standInAssetScheme, assetVideo);
    },
  });
  await opened.frame.waitForFunction(session ? () => document.readyState === 'complete' : ready);
  // The booted main document keeps no stored session; writing one is a sign-in, which the
  // frame loaded signed out follows by loading again.
  if (session) {
    await opened.frame.evaluate(() => { window.__signedOut = true; });
    await opened.page.evaluate(async ([record, modelSettings]) => {
      const { state } = await import('/js/state.js');
      state.session = { ...state.session, ...record };
      if (modelSettings) state.modelSettings = { ...state.modelSettings, ...modelSettings };
      localStorage.setItem('corvane.client.session', JSON.stringify(record));
    }, [session, settings]);
    opened.frame = await (await opened.page.$(`#${opened.frameId}`)).contentFrame();
    await opened.frame.waitForFunction(() => document.readyState === 'complete' && !window.__signedOut);
    await opened.frame.waitForFunction(ready);
  }
  const ask = (type, payload = {}, message, limit) => opened.frame.evaluate(
    ([t, p, m, l]) => window.__vm.request(t, p, m, l), [type, payload, message, limit],
  );
  return { ...opened, bridge, ask };
}
