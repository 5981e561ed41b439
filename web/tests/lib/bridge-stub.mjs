// Stand-in for the client's bridge object (same shape as the real one; documented in
// web/js/bridge.js), installed with an init script before page scripts run. Commands are answered on the Node side, per test:
//
//   const bridge = new BridgeStub();
//   bridge.handle('client_config', (args) => ({ success: true, data: { config: {} } }));
//   bridge.fail('client_update_download', 'UPDATE_FAILED: ...');
//   await bridge.install(context);                 // or a page
//   ...
//   bridge.calls                                    // [{ name, args, url }]
//   await bridge.waitForCalls('open_path', 2)       // until the page has made that many
//   await bridge.emit(page, 'client-session-state', { ... });   // to the page's listeners
//
// A handler may return a value or a promise, throw a string (the rejection text the page sees)
// or an Error (its message is used). Commands without a handler reject with
// "unknown command: <name>" so a test notices calls it did not expect.

import { WAIT_LIMIT_MS } from './browser.mjs';

export class BridgeStub {
  // onEmit({ event, payload, target }) sees the page's own emits (target null when sent to every
  // window), e.g. to relay them to another page.
  constructor({ topOnly = true, listen = true, onEmit = null } = {}) {
    this.onEmit = onEmit;
    this.handlers = new Map();
    this.calls = [];
    this.callWaiters = new Set();
    this.emitted = [];
    this.topOnly = topOnly;
    this.listenSupported = listen;
  }

  handle(name, handler) {
    this.handlers.set(name, typeof handler === 'function' ? handler : () => handler);
    return this;
  }

  fail(name, text) {
    return this.handle(name, () => {
      throw text;
    });
  }

  // A command that never answers (a hung native call).
  hang(name) {
    return this.handle(name, () => new Promise(() => {}));
  }

  callsTo(name) {
    return this.calls.filter((call) => call.name === name);
  }

  // Resolves with the calls of `name` (those that `match`) once there are `count` of them; the
  // rig's ceiling only catches a page that never makes them.
  waitForCalls(name, count = 1, match = () => true) {
    const made = () => this.callsTo(name).filter(match);
    if (made().length >= count) return Promise.resolve(made());
    return new Promise((resolve, reject) => {
      const waiter = () => {
        if (made().length < count) return;
        this.callWaiters.delete(waiter);
        clearTimeout(timer);
        resolve(made());
      };
      const timer = setTimeout(() => {
        this.callWaiters.delete(waiter);
        reject(new Error(`${name}: ${made().length} of ${count} calls after ${WAIT_LIMIT_MS} ms`));
      }, WAIT_LIMIT_MS);
      timer.unref?.();
      this.callWaiters.add(waiter);
    });
  }

  async install(target) {
    await target.exposeBinding('__corvaneStubInvoke', async (source, name, args) => {
      this.calls.push({ name, args, url: source.frame?.url?.() ?? '' });
      for (const waiter of [...this.callWaiters]) waiter();
      const handler = this.handlers.get(name);
      if (!handler) return { ok: false, error: `unknown command: ${name}` };
      try {
        const value = await handler(args, source);
        return { ok: true, value: value === undefined ? null : value };
      } catch (error) {
        return { ok: false, error: typeof error === 'string' ? error : String(error?.message ?? error) };
      }
    });
    await target.exposeBinding('__corvaneStubEmit', (source, event, payload, target) => {
      const record = { event, payload, target, url: source.frame?.url?.() ?? '' };
      this.emitted.push(record);
      return this.onEmit ? Promise.resolve(this.onEmit(record)).then(() => null) : null;
    });
    await target.addInitScript(installStandIn, { topOnly: this.topOnly, listen: this.listenSupported });
  }

  // Delivers a native event to the listeners of one page, as sent by the window labelled
  // `source` ("" for the shell); resolves with how many were called.
  async emit(page, event, payload, source = 'main') {
    return page.evaluate(([e, p, s]) => window.__corvaneStub.dispatch(e, p, s), [event, payload, source]);
  }

  async listeners(page, event) {
    return page.evaluate((e) => window.__corvaneStub.count(e), event);
  }
}

// Runs inside every document of the page before its scripts. Mirrors the object the client
// injects (client/src/shell/bridge.cpp): invoke/listen/unlisten/emit/assetUrl, frozen.
function installStandIn({ topOnly, listen }) {
  if (topOnly && window.top !== window) return;
  const subscriptions = new Map();
  let nextId = 0;
  const clone = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const bridge = {
    invoke(cmd, args) {
      if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
      return window.__corvaneStubInvoke(cmd, args === undefined ? {} : clone(args)).then((reply) =>
        reply.ok ? reply.value : Promise.reject(reply.error),
      );
    },
    // To every window, or to the window labelled `target`.
    emit(event, payload, target) {
      return window.__corvaneStubEmit(String(event), clone(payload), target === undefined ? null : String(target)).then(
        () => null,
      );
    },
    assetUrl(path) {
      return `${location.origin}/__asset/${encodeURIComponent(String(path))}`;
    },
  };
  if (listen) {
    // Resolves with a subscription id for unlisten(id); one handler may be subscribed twice.
    bridge.listen = (event, handler) => {
      if (typeof handler !== 'function') return Promise.reject('handler must be a function');
      const id = ++nextId;
      subscriptions.set(id, { event, handler });
      return Promise.resolve(id);
    };
    bridge.unlisten = (id) => {
      subscriptions.delete(id);
    };
  }
  Object.defineProperty(window, '__CORVANE__', { value: Object.freeze(bridge), enumerable: false });
  Object.defineProperty(window, '__corvaneStub', {
    value: {
      dispatch(event, payload, source = 'main') {
        let count = 0;
        for (const { event: name, handler } of [...subscriptions.values()]) {
          if (name !== event) continue;
          count += 1;
          // As in the client: a throwing listener neither stops the others nor stays silent.
          try {
            handler({ event, payload: clone(payload), source });
          } catch (error) {
            setTimeout(() => {
              throw error;
            });
          }
        }
        return count;
      },
      count(event) {
        return [...subscriptions.values()].filter((s) => s.event === event).length;
      },
    },
  });
}
