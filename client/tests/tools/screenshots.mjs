#!/usr/bin/env node
// Screenshots of the real client: its own Xvfb, openbox, session bus and Secret Service, the
// stand-in service on a free loopback port, and the client built with the test seams, driven
// through its control socket. Every window is brought to its minimum size and shot in Chinese
// and in English: sign-in and registration past the invitation code, the keyboard's focus on the
// workspace, each mode, the building editor's panels and dialogs, a finished video task's card
// before Play, the history panel, each dialog, the viewer and its comparison, the retouch window
// and the detached history window, and the quick modelling tool's walk-around tab; also the sign-in error, a page's alert and
// confirmation in the shell's dialog windows, and each tool's and helper window's first showing
// at about 320 ms. Beside each picture, <name>.audit.json lists texts cut by their box or the
// window's edge and, on English screens, texts with Chinese in them (service content included).
//
//   node client/tests/tools/screenshots.mjs [--build build] [--out build/screenshots] [--only NAME,...]
//     [--size minimum|default] [--dmabuf]
//
// With --size default every window keeps the size it opens at instead. With --dmabuf the client
// keeps WebKit's DMA-BUF renderer (composited layers, as scripts/run.sh runs it).
// The build folder must hold corvane_client (configured with -DCORVANE_TEST_SEAMS=ON) and
// corvane-local-service. Pictures go to the out folder as PNG files named language-step.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { xwdToPng } from './xwd-png.mjs';
import { AUDIT_JS } from './screen-audit.mjs';

const SOURCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const USER = 'demo';
// The stand-in's own demo account; it reaches the service through its environment only.
const PASSWORD = 'screenshot-demo-password';

function options(argv) {
  const out = { build: path.join(SOURCE_DIR, 'build'), out: path.join(SOURCE_DIR, 'build', 'screenshots'), only: null, size: 'minimum', dmabuf: false };
  for (let i = 0; i < argv.length; i += 1) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === '--dmabuf') { out.dmabuf = true; continue; }
    if (name === '--build') out.build = path.resolve(value);
    else if (name === '--out') out.out = path.resolve(value);
    else if (name === '--only') out.only = new Set(value.split(','));
    else if (name === '--size' && ['minimum', 'default'].includes(value)) out.size = value;
    else throw new Error(`unknown option ${name}`);
    i += 1;
  }
  return out;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const started = [];

// Each helper in a process group of its own, so ending it ends what it started.
function start(command, args, { env = process.env, stdio = ['ignore', 'ignore', 'ignore'] } = {}) {
  const child = spawn(command, args, { env, stdio, detached: true });
  started.push(child);
  return child;
}

function stopAll() {
  for (const child of started.reverse()) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
}

// The first line a helper prints on `stream`, within `limit` ms.
function firstLine(stream, limit, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), limit);
    stream.on('data', (data) => {
      text += data;
      const end = text.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      stream.removeAllListeners('data');
      stream.resume();
      resolve(text.slice(0, end).trim());
    });
  });
}

async function startDisplay() {
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = `:${await firstLine(xvfb.stdio[3], 10_000, 'Xvfb')}`;
  const env = { ...process.env, DISPLAY: display };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  start('openbox', ['--sm-disable'], { env });
  await sleep(400);
  return display;
}

// A private session bus without service files: nothing is activated on it.
async function startBus(dir) {
  const config = path.join(dir, 'bus.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${path.join(dir, 'bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
  const bus = start('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  return firstLine(bus.stdout, 10_000, 'the session bus');
}

async function startKeyring(dir, bus) {
  const home = path.join(dir, 'keyring');
  const runtime = path.join(dir, 'keyring-run');
  for (const d of [path.join(home, 'share'), path.join(home, 'cfg'), runtime]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'share'), XDG_CONFIG_HOME: path.join(home, 'cfg'),
    XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: bus };
  // The keyring's password goes in on standard input.
  const result = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'],
    { env, input: 'screenshot-keyring', stdio: ['pipe', 'ignore', 'ignore'], timeout: 10_000 });
  if (result.status !== 0) throw new Error('the Secret Service did not start');
  for (let i = 0; i < 100; i += 1) {
    const owner = spawnSync('dbus-send', [`--bus=${bus}`, '--print-reply=literal', '--dest=org.freedesktop.DBus', '/',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { encoding: 'utf8' });
    if (owner.stdout?.includes('true')) return;
    await sleep(50);
  }
  throw new Error('the Secret Service did not join the bus');
}

async function startService(build) {
  const binary = path.join(build, 'local-service', 'corvane-local-service');
  const service = start(binary, ['--port', '0', '--control'], {
    env: { ...process.env, CORVANE_DEMO_USER: USER, CORVANE_DEMO_PASSWORD: PASSWORD }, stdio: ['ignore', 'pipe', 'ignore'],
  });
  const line = await firstLine(service.stdout, 10_000, 'the stand-in service');
  const origin = line.match(/http:\/\/127\.0\.0\.1:\d+/)?.[0];
  if (!origin) throw new Error(`unexpected service banner: ${line}`);
  return origin;
}

// One JSON request a line on the control socket, answered in order.
function controlClient(socketPath) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(socketPath);
    const waiting = [];
    let buffer = '';
    socket.setEncoding('utf8');
    socket.on('data', (data) => {
      buffer += data;
      for (let end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        waiting.shift()?.(JSON.parse(line));
      }
    });
    socket.on('error', reject);
    socket.on('connect', () => resolve({
      request: (body) => new Promise((answer) => {
        waiting.push(answer);
        socket.write(`${JSON.stringify(body)}\n`);
      }),
      close: () => socket.end(),
    }));
  });
}

async function startClient(build, dir, display, bus, origin, dmabuf) {
  const home = path.join(dir, 'home');
  const control = path.join(home, 'ctl');
  fs.mkdirSync(control, { recursive: true, mode: 0o700 });
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'share'), XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'), DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus, CORVANE_CONTROL_DIR: control,
    CORVANE_RESOURCE_DIR: SOURCE_DIR, CORVANE_SERVICE_URL: origin, WEBKIT_DISABLE_DMABUF_RENDERER: '1', LIBGL_ALWAYS_SOFTWARE: '1',
    NO_AT_BRIDGE: '1',
  };
  if (dmabuf) delete env.WEBKIT_DISABLE_DMABUF_RENDERER;
  delete env.XDG_RUNTIME_DIR;
  delete env.WAYLAND_DISPLAY;
  const err = fs.openSync(path.join(dir, 'client.err'), 'w');
  const client = start(path.join(build, 'client', 'corvane_client'), [], { env, stdio: ['ignore', err, err] });
  const socketPath = path.join(control, 'control.sock');
  for (let i = 0; i < 400 && !fs.existsSync(socketPath); i += 1) {
    if (client.exitCode !== null) throw new Error(`the client ended: ${fs.readFileSync(path.join(dir, 'client.err'), 'utf8').slice(-2000)}`);
    await sleep(25);
  }
  return controlClient(socketPath);
}

function driver(control, display, outDir, only, size) {
  const run = async (body) => {
    const answer = await control.request(body);
    if (!answer.ok) throw new Error(`${body.op}: ${answer.error}`);
    return answer.value;
  };
  const evalIn = (window, js) => run({ op: 'eval', window, js });
  const x = (...args) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  const d = {
    run,
    eval: evalIn,
    async waitFor(window, js, limit = 15_000) {
      const end = Date.now() + limit;
      for (;;) {
        let value = null;
        try {
          value = await evalIn(window, js);
        } catch {
          value = null;
        }
        if (value !== null && value !== false) return value;
        if (Date.now() > end) throw new Error(`timed out in ${window}: ${js.slice(0, 160)}`);
        await sleep(100);
      }
    },
    async window(label) {
      return (await run({ op: 'windows' })).find((w) => w.label === label) ?? null;
    },
    // The window at its minimum size (the window manager holds it to the size hints), unless
    // every window keeps its opening size.
    async minimise(label) {
      const w = await d.window(label);
      if (!w?.xid) throw new Error(`no window ${label}`);
      if (size === 'default') return w;
      x('windowsize', String(w.xid), '100', '100');
      await sleep(500);
      return d.window(label);
    },
    async shot(label, name, { settle = 350 } = {}) {
      if (only && !only.has(name.replace(/^(zh-CN|en)-/, ''))) return;
      const w = await d.window(label);
      x('windowraise', String(w.xid));
      // The pointer off the window, so no tooltip or hover look lands in the picture.
      x('mousemove', '1919', '1199');
      await sleep(settle);
      const dump = spawnSync('xwd', ['-id', String(w.xid), '-silent'], { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
      if (dump.status !== 0) throw new Error(`xwd failed for ${label}`);
      const file = path.join(outDir, `${name}.png`);
      fs.writeFileSync(file, xwdToPng(dump.stdout));
      console.log(`${file} (${w.windowWidth}x${w.windowHeight})`);
      // Where to look closer: cut texts and, in English, Chinese ones, beside the picture.
      const audit = await evalIn(label, AUDIT_JS).catch((error) => ({ error: String(error) }));
      fs.writeFileSync(path.join(outDir, `${name}.audit.json`), `${JSON.stringify(audit, null, 1)}\n`);
    },
    // Tab pressed through the X server, one at a time, until `until` (a function body) holds
    // in the window's page: the keyboard's own focus, with its ring.
    async tabUntil(label, until, limit = 80) {
      const w = await d.window(label);
      x('windowactivate', '--sync', String(w.xid));
      const trail = [];
      for (let i = 0; i < limit; i += 1) {
        if (await evalIn(label, until)) return;
        x('key', 'Tab');
        await sleep(120);
        trail.push(await evalIn(label, `const a = document.activeElement; return a ? a.tagName + '#' + a.id + '.' + a.className : '';`));
      }
      throw new Error(`Tab never reached: ${until.slice(0, 120)} (focus went ${trail.join(' ')})`);
    },
    // A page's alert or confirm, opened from a click that runs well after this request is
    // answered (a page waiting in a dialog answers nothing), shot in its own window, then cancelled.
    async scriptDialog(label, click, name) {
      await evalIn(label, `setTimeout(() => { ${click} }, 500); return true;`);
      let open = [];
      for (let i = 0; i < 100 && !open.length; i += 1) {
        await sleep(100);
        open = await run({ op: 'script_dialogs' });
      }
      if (!open.length) throw new Error(`no script dialog for ${name}`);
      await sleep(400);
      if (!only || only.has(name.replace(/^(zh-CN|en)-/, ''))) {
        const dump = spawnSync('xwd', ['-id', String(open[0].xid), '-silent'], { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
        if (dump.status !== 0) throw new Error(`xwd failed for ${name}`);
        const file = path.join(outDir, `${name}.png`);
        fs.writeFileSync(file, xwdToPng(dump.stdout));
        fs.writeFileSync(path.join(outDir, `${name}.audit.json`), `${JSON.stringify({ dialog: open[0] }, null, 1)}\n`);
        console.log(`${file} (${open[0].buttons.join(', ')})`);
      }
      await run({ op: 'script_dialog', answer: false });
    },
  };
  return d;
}

const js = (value) => JSON.stringify(value);
const MODES = ['自由生成', '室内鸟瞰图', '毛胚图渲染', '3D塑膜渲染', '视角图生成', '快速建模', 'ZIda', 'AI建模2', 'AIzivo'];

async function signIn(d, origin) {
  // The old document is marked, so the wait below cannot pass on it before the reload.
  await d.eval('main', `window.__beforeReload = true;
    localStorage.setItem('corvane.client.config', JSON.stringify({ serverUrl: ${js(origin)} })); location.reload(); return true;`);
  await d.waitFor('main', `const b = document.getElementById('loginButton');
    return !window.__beforeReload && document.readyState === 'complete' && !!window.cvI18n && !!b && !b.disabled && document.getElementById('noticeTitle')?.textContent !== '正在获取公告';`);
}

// Registration with the stand-in's invitation code, shot once the account fields show.
async function register(d, name) {
  await d.eval('main', `document.getElementById('showRegisterButton').click();
    const input = document.getElementById('inviteCode'); input.value = 'CORVANE-INVITE';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('registerButton').click(); return true;`);
  await d.waitFor('main', `return !document.getElementById('registerFields').hidden;`);
  await sleep(400);
  await d.shot('main', name);
  await d.eval('main', `document.getElementById('backToLoginButton').click(); return true;`);
}

// A refused password: the form's own error line.
async function signInError(d, name) {
  await d.eval('main', `const type = (id, value) => { const input = document.getElementById(id); input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true })); };
    type('username', ${js(USER)}); type('password', 'not-the-password');
    document.getElementById('loginMessage').textContent = ''; document.getElementById('loginButton').click(); return true;`);
  await d.waitFor('main', `const b = document.getElementById('loginButton');
    return !!document.getElementById('loginMessage').textContent.trim() && !b.disabled;`);
  await sleep(300);
  await d.shot('main', name);
  await d.eval('main', `document.getElementById('password').value = ''; document.getElementById('loginMessage').textContent = ''; return true;`);
}

async function submitSignIn(d) {
  await d.eval('main', `const type = (id, value) => { const input = document.getElementById(id); input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true })); input.dispatchEvent(new Event('change', { bubbles: true })); };
    type('username', ${js(USER)}); type('password', ${js(PASSWORD)});
    document.getElementById('loginButton').click(); return true;`);
  await d.waitFor('main', `const el = document.getElementById('appShell'); return !!el && !el.hidden;`);
}

// One free generation against the stand-in gateway, saved into `folder` (picked in the save dialog).
async function generate(d, folder, prompt, count) {
  await d.run({ op: 'dialogs', answers: [folder] });
  await d.eval('main', `document.querySelector('.mode-item[data-mode="自由生成"]').click();
    const model = document.getElementById('generationModelSelect');
    model.value = 'grok-imagine-image'; model.dispatchEvent(new Event('change', { bubbles: true }));
    const input = document.getElementById('promptInput'); input.value = ${js(prompt)};
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('generateButton').click(); return true;`);
  await d.waitFor('main', `const list = document.getElementById('historyList');
    return list.querySelectorAll('article[data-history-index]').length >= ${count} && !list.querySelector('.generation-task-list');`, 60_000);
}

// One video task, finished at its first query, saved into the chosen folder; its card is shot
// once it shows its first picture, before Play.
async function videoCard(d, name) {
  const v = `const f = document.getElementById('videoMasterFrame'); const d = f?.contentDocument; const w = f?.contentWindow;`;
  await d.eval('main', `const { state } = await import('./js/state.js');
    state.modelSettings = { ...state.modelSettings, videoModels: ['doubao-seedance-2.0'], videoModel: 'doubao-seedance-2.0' };
    document.querySelector('.mode-item[data-mode="AIzivo"]').click(); return true;`);
  await d.waitFor('main', `${v} const b = d?.querySelector('.vm-seedance .vm-primary'); return !!b && !b.disabled;`, 20_000);
  const done = await d.eval('main', `${v} return d.querySelectorAll('.vm-seedance .vm-task[data-status="success"]').length;`);
  await d.eval('main', `${v} const prompt = d.querySelector('.vm-seedance textarea');
    Object.getOwnPropertyDescriptor(w.HTMLTextAreaElement.prototype, 'value').set.call(prompt, '镜头沿走廊推进到客厅');
    prompt.dispatchEvent(new w.Event('input', { bubbles: true }));
    d.querySelector('.vm-seedance .vm-primary').click(); return true;`);
  await d.waitFor('main', `${v} const cards = d.querySelectorAll('.vm-seedance .vm-task[data-status="success"]');
    const video = cards.length > ${done} ? cards[0].querySelector('video') : null;
    return !!video && video.paused && video.dataset.firstPicture === 'shown';`, 90_000).catch(() => null);
  await sleep(600);
  await d.shot('main', name);
}

async function shotsInLanguage(d, language) {
  const p = (name) => `${language}-${name}`;
  const main = 'main';
  // The keyboard's focus on the workspace: Tab from the top of the page to the model's channel and
  // field, the ratio, the prompt and the generate button, each with its ring.
  await d.eval(main, `window.scrollTo(0, 0); document.querySelector('.mode-item[data-mode="自由生成"]').click();
    document.activeElement?.blur?.(); return true;`);
  const focusSteps = [['channel', `a?.name === 'imageModelChannel'`], ['model', `!!a?.classList.contains('model-picker-button')`],
    ['ratio', `a?.id === 'aspectRatioSelect'`],
    ['prompt', `a?.id === 'promptInput'`], ['generate', `a?.id === 'generateButton'`]];
  for (const [name, test] of focusSteps) {
    await d.tabUntil(main, `const a = document.activeElement; return ${test};`);
    await d.shot(main, p(`focus-${name}`));
  }
  await d.eval(main, `document.activeElement?.blur?.(); return true;`);
  for (const [i, mode] of MODES.entries()) {
    const clicked = Date.now();
    await d.eval(main, `window.scrollTo(0, 0); document.querySelector('.mode-item[data-mode=${js(mode)}]').click(); return true;`);
    // A tool's first visit, a little after 300 ms: what shows while its frame loads must say so.
    if (language === 'zh-CN' && await d.eval(main, `const f = document.querySelector('.tool-workspace:not([hidden]) iframe'); return !!f && f.dataset.loaded !== 'true';`)) {
      await sleep(Math.max(0, 320 - (Date.now() - clicked)));
      await d.shot(main, p(`mode-${i + 1}-loading`), { settle: 0 });
    }
    // A tool's first visit loads its frame; the quick modelling tool has drawn once it says so.
    await d.waitFor(main, `const f = document.querySelector('.tool-workspace:not([hidden]) iframe');
      return !f || (f.dataset.loaded === 'true' && (f.id !== 'quickModelingFrame' || f.contentDocument?.documentElement.dataset.viewReady === 'true'));`, 20_000).catch(() => null);
    await sleep(mode.startsWith('AI') || mode === 'ZIda' || mode === '视角图生成' || mode === '快速建模' ? 1500 : 500);
    await d.shot(main, p(`mode-${i + 1}`));
  }
  // The building editor's panels, inside its frame: material painting, the walk-through tab's
  // photo and video parts, the CAD section with its wall tools, and the 2D plan.
  const inEditor = (body) => `document.querySelector('.mode-item[data-mode="AI建模2"]').click();
    const doc = document.getElementById('tarvik2Frame')?.contentDocument; if (!doc) return false;
    const q = (s) => doc.querySelector(s); ${body} return true;`;
  // A room of four walls, one face in a textured brick, for the material panels.
  const room = (() => {
    const level = 'level_0000000000000001';
    const nodes = {
      site_0000000000000001: { object: 'node', id: 'site_0000000000000001', type: 'site', parentId: null, children: ['building_000000000000001'] },
      building_000000000000001: { object: 'node', id: 'building_000000000000001', type: 'building', parentId: 'site_0000000000000001', children: [level] },
      [level]: { object: 'node', id: level, type: 'level', parentId: 'building_000000000000001', children: [], level: 0, height: 3 },
    };
    const corners = [[-4, -3], [4, -3], [4, 3], [-4, 3]];
    corners.forEach((c, i) => {
      const id = `wall_${String(i + 1).padStart(16, '0')}`;
      nodes[id] = { object: 'node', id, type: 'wall', parentId: level, children: [], start: c, end: corners[(i + 1) % 4], thickness: 0.3, height: 3,
        ...(i === 0 ? { slots: { interior: 'library:flooring-rusticbrick' } } : {}) };
      nodes[level].children.push(id);
    });
    return { nodes, rootNodeIds: ['site_0000000000000001'] };
  })();
  const editorSteps = [
    ['wall-material', `const probe = doc.defaultView.__editorProbe; if (!probe?.setScene) return false; probe.setScene(${js(room)});
      probe.setCamera([0, 4.5, 7.5], [0, 1.2, -2]); probe.editWallSurface('wall_0000000000000001', 'interior');`,
      // The brick's texture is drawn once its file has loaded.
      `return !!doc.defaultView.__editorProbe.texture('wall-texture:wall_0000000000000001:interior')?.width;`],
    ['wall-material-plain', `doc.defaultView.__editorProbe.editWallSurface('wall_0000000000000002', 'interior');`],
    ['paint', `q('.side-panel.wall-material .close').click(); q('[data-tab="material-paint"]').click();`],
    ['paint-wood', `q('[data-category="wood"]').click();`],
    // The user's own textures: the upload tile, then one texture uploaded through its input, and
    // the dialog that removes it (cancelled in the next step).
    ['paint-mine', `q('[data-panel="material-picker"] [data-source="mine"]').click();`],
    ['paint-mine-texture', `if (!q('[data-tile^="user-material-"]')) {
        const c = doc.createElement('canvas'); c.width = 256; c.height = 256;
        const g = c.getContext('2d'); g.fillStyle = '#b7864f'; g.fillRect(0, 0, 256, 256);
        g.fillStyle = '#8a5a2b'; for (let y = 0; y < 256; y += 32) g.fillRect(0, y, 256, 4);
        c.toBlob((blob) => {
          const input = q('[data-input="texture-upload"]'); const files = new DataTransfer();
          files.items.add(new File([blob], 'oak-veneer.png', { type: 'image/png' })); input.files = files.files;
          input.dispatchEvent(new Event('change', { bubbles: true }));
        }, 'image/png');
      }`, `return !!doc.querySelector('[data-tile^="user-material-"] img')?.naturalWidth;`],
    ['paint-delete', `q('[data-action="delete-texture"]').click();`],
    ['roam-photo', `q('[data-dialog="delete-texture"] button')?.click(); q('[data-tab="roam"]').click(); q('[data-part="photo"]').click();`],
    ['roam-video', `q('[data-part="video"]').click();`],
    ['cad', `q('[data-tab="cad-import"]').click();`],
    ['cad-editing', `q('[data-action="edit-walls"]').click();`],
    ['plan', `q('[data-action="edit-walls"]').click(); q('[data-tab="cad-import"]').click(); q('[data-action="view-mode"]').click();`],
    ['split', `q('[data-action="view-mode"]').click();`],
    ['images', `q('[data-action="image-upload"]').click();`],
    // Retried until the palette shows, so each click is made only when still needed.
    ['build', `if (q('.action-popover')) q('[data-action="image-upload"]').click();
      if (q('[data-tab="build"]').getAttribute('aria-selected') !== 'true') q('[data-tab="build"]').click();
      const door = q('.build-palette [data-tool="door"]'); if (!door) return false; door.click();`],
    ['mep', `if (!q('[data-mep-row]')) q('.build-palette [data-tool="mep"]').click();
      const duct = q('[data-mep-row] [data-tool="duct-segment"]'); if (!duct) return false; duct.click();`],
    ['roof-features', `q('.build-palette [data-tool="roof"]').click(); return !!q('[data-panel="roof-features"]');`],
    ['items', `if (q('[data-tab="items"]').getAttribute('aria-selected') !== 'true') q('[data-tab="items"]').click();
      return !!q('[data-panel="items"]');`],
    ['cabinet', `const tile = q('[data-item="cabinet"] .items-pick'); if (!tile) return false; tile.click();`],
    ['display', `q('[data-tab="items"]').click(); q('[data-action="display"]').click();`],
    ['snapshot', `q('[data-action="display"]').click(); q('[data-action="snapshot"]').click();`],
  ];
  for (const [name, body, ready] of editorSteps) {
    await d.waitFor(main, inEditor(body));
    if (ready) await d.waitFor(main, `const doc = document.getElementById('tarvik2Frame')?.contentDocument; if (!doc) return false; ${ready}`);
    await sleep(ready ? 1500 : 700);
    await d.shot(main, p(`editor-${name}`));
  }
  await d.eval(main, inEditor(`q('[data-action="snapshot"]').click();`));
  await d.eval(main, inEditor(`q('[data-action="view-mode"]').click();`));
  // The side tabs' other panels, the price dialog of the item library, the view bar's popovers
  // and the wall tidy dialog.
  const tab = (id) => `if (q('[data-tab="${id}"]').getAttribute('aria-selected') !== 'true') q('[data-tab="${id}"]').click();`;
  const deeperSteps = [
    ['site', tab('site'), `return !!doc.querySelector('[data-panel="site"]');`],
    ['settings', tab('settings'), `return !!doc.querySelector('[data-panel="settings"]');`],
    ['export', tab('model-share'), `return !!doc.querySelector('[data-panel="export"]');`],
    ['export-merged', `[...doc.querySelectorAll('[data-panel="export"] .dock-row button')].at(-1)?.click();`],
    ['price', `${tab('items')} const b = q('[data-action="set-price"]'); if (!b) return false; b.click();`,
      `return !!doc.querySelector('[data-action="save-price"]');`],
    ['levels', `[...doc.querySelectorAll('.dialog-buttons button')].find((b) => !b.dataset.action)?.click();
      q('[data-tab="items"]').click(); q('[data-action="arrange-levels"]').click();`],
    ['lighting', `q('[data-action="arrange-levels"]').click(); q('[data-action="lighting"]').click();`],
    ['tidy', `q('[data-action="lighting"]').click(); q('[data-action="tidy-walls"]').click();`],
  ];
  for (const [name, body, ready] of deeperSteps) {
    await d.waitFor(main, inEditor(body));
    if (ready) await d.waitFor(main, `const doc = document.getElementById('tarvik2Frame')?.contentDocument; if (!doc) return false; ${ready}`);
    await sleep(700);
    await d.shot(main, p(`editor-${name}`));
  }
  await d.eval(main, inEditor(`doc.querySelector('.dialog-buttons button')?.click();`));

  // The quick modelling tool's walk-around tab, before and after a render of its view.
  const quick = `const d = document.getElementById('quickModelingFrame')?.contentDocument;`;
  await d.eval(main, `document.querySelector('.mode-item[data-mode="快速建模"]').click(); ${quick}
    d.querySelector('[data-q=tab-walk]').click(); return true;`);
  await sleep(1500);
  await d.shot(main, p('quick-walk'));
  await d.eval(main, `${quick} d.querySelector('[data-q=generate]').click(); return true;`);
  await d.waitFor(main, `${quick} const m = d.querySelector('[data-q=message]');
    return !d.querySelector('[data-q=generate]').disabled && (m.classList.contains('error') || !!d.querySelector('[data-q=history] .entry'));`, 60_000);
  await sleep(800);
  await d.shot(main, p('quick-walk-generated'));
  await d.eval(main, `${quick} d.querySelector('[data-q=tab-preview]').click(); return true;`);

  // The video workspace's second route, inside its frame.
  const videoTab = (id) => `document.querySelector('.mode-item[data-mode="AIzivo"]').click();
    document.getElementById('videoMasterFrame')?.contentDocument?.getElementById('video-workspace-tab-${id}')?.click(); return true;`;
  await d.eval(main, videoTab('h3'));
  await sleep(800);
  await d.shot(main, p('video-h3'));
  await d.eval(main, videoTab('divevezu'));
  await videoCard(d, p('video-card'));
  await d.eval(main, `document.querySelector('.mode-item[data-mode="自由生成"]').click(); document.querySelector('.history-panel').scrollIntoView(); return true;`);
  await sleep(600);
  await d.shot(main, p('history-panel'));
  await d.eval(main, `document.getElementById('historyCollapseButton').click(); return true;`);
  await sleep(400);
  await d.shot(main, p('history-collapsed'));
  await d.eval(main, `document.getElementById('historyCollapseButton').click(); window.scrollTo(0, 0); return true;`);

  // Dialogs of the main window.
  const dialogs = [
    ['settings', null, `document.getElementById('modelSettingsButton').click();`],
    ['prompt-library', '自由生成', `const s = document.getElementById('customPromptSelect'); s.value = '__settings'; s.dispatchEvent(new Event('change', { bubbles: true }));`],
    ['style-manager', '室内鸟瞰图', `const s = document.getElementById('topViewStyleSelect'); s.value = '__settings'; s.dispatchEvent(new Event('change', { bubbles: true }));`],
    ['smart-prompt', '室内鸟瞰图', `document.getElementById('openSmartPromptButton').click();`],
  ];
  for (const [name, mode, open] of dialogs) {
    if (mode) await d.eval(main, `document.querySelector('.mode-item[data-mode=${js(mode)}]').click(); return true;`);
    await d.eval(main, `${open} return true;`);
    await sleep(600);
    await d.shot(main, p(`dialog-${name}`));
    await d.eval(main, `document.activeElement?.blur?.();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      for (const dialog of document.querySelectorAll('dialog[open]')) dialog.close();
      for (const overlay of document.querySelectorAll('.modal-overlay:not([hidden])')) overlay.querySelector('.modal-close, [data-smart-prompt="close"]')?.click();
      return true;`);
    await sleep(300);
  }

  // The page's own alert and confirmation, in the shell's dialog windows.
  await d.scriptDialog(main, `document.getElementById('billingButton').click();`, p('dialog-billing-alert'));
  await d.scriptDialog(main, `document.querySelector('#historyList [data-history-delete]').click();`, p('dialog-delete-confirm'));

  // The annotation editor on an uploaded bare-room photo.
  await d.eval(main, `document.querySelector('.mode-item[data-mode="毛胚图渲染"]').click();
    const c = document.createElement('canvas'); c.width = 640; c.height = 420;
    const g = c.getContext('2d'); g.fillStyle = '#7a8594'; g.fillRect(0, 0, 640, 420); g.fillStyle = '#b9a27a'; g.fillRect(60, 260, 520, 160);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    const dt = new DataTransfer(); dt.items.add(new File([blob], 'room.png', { type: 'image/png' }));
    const input = document.getElementById('designFileInput'); input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true })); return true;`);
  await d.waitFor(main, `return !!document.querySelector('[data-edit-annotation]');`).catch(() => null);
  if (await d.eval(main, `const b = document.querySelector('[data-edit-annotation]'); b?.click(); return !!b;`)) {
    await sleep(800);
    await d.shot(main, p('dialog-annotation'));
    await d.eval(main, `document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;`);
    await sleep(300);
  }
  await d.eval(main, `document.querySelector('.mode-item[data-mode="自由生成"]').click(); return true;`);

  // A helper window's first showing, a little after 300 ms: a surface still loading must say so.
  const opening = async (label) => {
    if (language !== 'zh-CN') return;
    const end = Date.now() + 10_000;
    let shown = null;
    while (!shown && Date.now() < end) {
      shown = (await d.window(label))?.visible ? Date.now() : null;
      if (!shown) await sleep(20);
    }
    if (!shown) return;
    await sleep(Math.max(0, 320 - (Date.now() - shown)));
    await d.shot(label, p(`${label}-opening`), { settle: 0 });
  };

  // Helper windows, each at its minimum size.
  await d.eval(main, `document.querySelector('#historyList [data-history-preview]').click(); return true;`);
  await opening('image-viewer-main');
  await d.waitFor('image-viewer-main', `return !!document.querySelector('.viewer-image')?.complete;`);
  await d.minimise('image-viewer-main');
  await d.shot('image-viewer-main', p('viewer'));
  await d.run({ op: 'close', window: 'image-viewer-main' });
  // The viewer comparing a picture with the one it was made from, where a card offers it.
  if (await d.eval(main, `const b = document.querySelector('[data-history-compare]'); b?.click(); return !!b;`)) {
    await d.waitFor('image-viewer-main', `return !!document.querySelector('.viewer-image')?.complete;`);
    await d.minimise('image-viewer-main');
    await d.shot('image-viewer-main', p('viewer-compare'));
    await d.run({ op: 'close', window: 'image-viewer-main' });
  }

  await d.eval(main, `document.querySelector('#historyList [data-history-retouch]').click(); return true;`);
  await opening('retouch-editor');
  await d.waitFor('retouch-editor', `return document.querySelector('[data-r="size"]')?.textContent.includes('×');`);
  await d.minimise('retouch-editor');
  await d.shot('retouch-editor', p('retouch'));
  await d.run({ op: 'close', window: 'retouch-editor' });

  await d.eval(main, `document.getElementById('historyDetachButton').click(); return true;`);
  await opening('history');
  await d.waitFor('history', `return document.querySelectorAll('[data-history-index]').length > 0;`);
  await d.minimise('history');
  await d.shot('history', p('history-window'));
  await d.run({ op: 'close', window: 'history' });
  await sleep(500);
}

async function main() {
  const opts = options(process.argv.slice(2));
  fs.mkdirSync(opts.out, { recursive: true });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-shots-'));
  let control = null;
  try {
    const display = await startDisplay();
    const bus = await startBus(dir);
    await startKeyring(dir, bus);
    const origin = await startService(opts.build);
    control = await startClient(opts.build, dir, display, bus, origin, opts.dmabuf);
    const d = driver(control, display, opts.out, opts.only, opts.size);
    await d.waitFor('main', `return document.readyState === 'complete' && typeof window.__CORVANE__ === 'object';`, 30_000);
    await d.minimise('main');
    await signIn(d, origin);
    for (const language of ['zh-CN', 'en']) {
      await d.eval('main', `window.cvI18n.setLanguage(${js(language)}); return true;`);
      // The notice comes from the stand-in ("本地服务") once the switch has fetched it again.
      await d.waitFor('main', `return document.getElementById('noticeTitle')?.textContent === '本地服务'
        && !/检查|Checking/.test(document.getElementById('updateHint')?.textContent ?? '');`).catch(() => null);
      await d.shot('main', `${language}-signin`);
      await register(d, `${language}-register-fields`);
      await signInError(d, `${language}-signin-error`);
    }
    await d.eval('main', `window.cvI18n.setLanguage('zh-CN'); return true;`);
    await submitSignIn(d);
    const folder = path.join(dir, 'output');
    fs.mkdirSync(folder);
    await generate(d, folder, '现代客厅，落地窗，暖色灯光', 1);
    await generate(d, folder, '北欧风卧室，木地板', 2);
    // Video tasks finish at their first query.
    await fetch(`${origin}/__control/videos`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ steps: ['succeeded'] }) });
    for (const language of ['zh-CN', 'en']) {
      await d.eval('main', `window.cvI18n.setLanguage(${js(language)}); return true;`);
      await sleep(600);
      await shotsInLanguage(d, language);
    }
  } finally {
    control?.close();
    stopAll();
    await sleep(300);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.stack || String(error));
  stopAll();
  process.exit(1);
});
