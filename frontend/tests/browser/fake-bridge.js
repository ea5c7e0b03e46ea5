// Stands in for the desktop shell's bridge in the browser tests. Put in by an init script
// before the page's own scripts: every invocation is recorded in window.__calls, and answered
// by window.__replies[command] (a value, or a function of the arguments that returns a value
// or a promise; a thrown error or a rejected promise becomes the rejection). window.__emit
// sends a back-end event to the listeners.
(() => {
  const listeners = new Map();
  let nextId = 1;
  window.__calls = [];
  window.__replies = window.__replies ?? {};
  window.__clipboard = [];
  window.__TROVIA_OS_PLUGIN_INTERNALS__ = { platform: 'linux' };
  window.__TROVIA_INTERNALS__ = {
    invoke(command, args) {
      window.__calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})), at: Date.now() });
      if (command === 'plugin:clipboard-manager|write_text') window.__clipboard.push(args.text);
      const reply = window.__replies[command];
      try {
        return Promise.resolve(typeof reply === 'function' ? reply(args) : (reply ?? null));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return Promise.resolve(() => {
        listeners.delete(id);
      });
    },
  };
  window.__emit = (event, payload) => {
    for (const l of listeners.values()) if (l.event === event) l.handler({ event, payload });
  };
  window.__listenerCount = (event) => [...listeners.values()].filter((l) => l.event === event).length;
})();
