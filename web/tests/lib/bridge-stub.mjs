// Stand-in for the client's bridge object (same shape as the real one; documented in
// web/js/bridge.js), installed with
// an init script before page scripts run. Commands are answered on the Node side, per test:
//
//   const bridge = new BridgeStub();
//   bridge.handle('client_config', (args) => ({ success: true, data: { config: {} } }));
//   bridge.fail('client_update_download', 'UPDATE_FAILED: ...');
//   await bridge.install(context);                 // or a page
//   ...
//   bridge.calls                                    // [{ name, args, url }]
//   await bridge.emit(page, 'client-session-state', { ... });   // to the page's listeners
//
// A handler may return a value or a promise, throw a string (the rejection text the page sees)
// or an Error (its message is used). Commands without a handler reject with
// "unknown command: <name>" so a test notices calls it did not expect.

export class BridgeStub {
  constructor({ topOnly = true, listen = true } = {}) {
    this.handlers = new Map();
    this.calls = [];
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

  async install(target) {
    await target.exposeBinding('__corvaneStubInvoke', async (source, name, args) => {
      this.calls.push({ name, args, url: source.frame?.url?.() ?? '' });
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
      this.emitted.push({ event, payload, target, url: source.frame?.url?.() ?? '' });
      return null;
    });
    await target.addInitScript(installStandIn, { topOnly: this.topOnly, listen: this.listenSupported });
  }

  // Delivers a native event to the listeners of one page; resolves with how many were called.
  async emit(page, event, payload) {
    return page.evaluate(([e, p]) => window.__corvaneStub.dispatch(e, p), [event, payload]);
  }

  async listeners(page, event) {
    return page.evaluate((e) => window.__corvaneStub.count(e), event);
  }
}

// Runs inside every document of the page before its scripts.
function installStandIn({ topOnly, listen }) {
  if (topOnly && window.top !== window) return;
  const subscriptions = new Map();
  let nextId = 1;
  const clone = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const bridge = {
    invoke(name, args = {}) {
      if (typeof name !== 'string') return Promise.reject('command name must be a string');
      return window.__corvaneStubInvoke(name, clone(args ?? {})).then((reply) =>
        reply.ok ? reply.value : Promise.reject(reply.error),
      );
    },
    emit(event, payload = null) {
      return window.__corvaneStubEmit(String(event), clone(payload), null).then(() => undefined);
    },
    emitTo(target, event, payload = null) {
      return window.__corvaneStubEmit(String(event), clone(payload), String(target)).then(() => undefined);
    },
    convertFileSrc(path) {
      return `${location.origin}/__asset?path=${encodeURIComponent(String(path))}`;
    },
  };
  if (listen) {
    const unlisten = (event, handler) => {
      for (const [id, entry] of subscriptions) {
        if (entry.event === event && entry.handler === handler) subscriptions.delete(id);
      }
    };
    bridge.listen = (event, handler) => {
      const id = nextId++;
      subscriptions.set(id, { event: String(event), handler });
      return Promise.resolve(() => subscriptions.delete(id));
    };
    bridge.unlisten = unlisten;
  }
  Object.defineProperty(window, '__CORVANE__', { value: Object.freeze(bridge), configurable: false });
  Object.defineProperty(window, '__corvaneStub', {
    value: {
      dispatch(event, payload) {
        let count = 0;
        for (const { event: name, handler } of [...subscriptions.values()]) {
          if (name !== event) continue;
          count += 1;
          try {
            handler({ event, payload: clone(payload), source: 'main' });
          } catch (error) {
            console.error('stand-in listener failed', error);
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
