// The main document's retouch area on its own: session, projects and the workspace's generation
// hook are the page's; the generation goes to the stand-in bridge as client_generate_image.
import { callHook, provideHooks } from '../../js/hooks.js';
import { state } from '../../js/state.js';
import { invoke } from '../../js/bridge.js';
import '../../js/areas/retouch-area.js';

const setup = JSON.parse(localStorage.getItem('__retouch.setup') ?? '{}');
state.session = setup.session ?? null;
state.projects = setup.projects ?? [];
state.activeProjectId = state.projects[0]?.id ?? '';
provideHooks({
  runUnqueuedGeneration: (request) => invoke('client_generate_image', { request }),
});
callHook('bindRetouchWindowEvents').then(() => {
  document.body.dataset.ready = 'true';
});
