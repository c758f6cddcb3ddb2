// The page's one door to the native side, whichever host serves it: the desktop window (WebKitGTK script
// messages) or the headless host on 127.0.0.1 (HTTP for calls, server-sent events for events).
//   vantrel.invoke(cmd, args)  resolves with the command's answer, rejects with its error text
//   vantrel.listen(event, fn)  resolves with an unlisten function once events are flowing; fn gets
//                              { event, payload }
// plus the shell's own operations: vantrel.window, vantrel.dialog and vantrel.shell.
(function () {
  "use strict";

  const listeners = new Map();

  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers)) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error("listener for " + event + " failed:", error);
      }
    }
  }

  function unwrap(envelope) {
    const answer = typeof envelope === "string" ? JSON.parse(envelope) : envelope;
    if (answer && answer.ok === true) return answer.value;
    throw answer ? answer.error : "no answer";
  }

  const desktop = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrel;
  let call;
  let eventsReady;

  if (desktop) {
    call = (cmd, args) => desktop.postMessage(JSON.stringify({ cmd, args })).then(unwrap);
    // The desktop host calls this with each event.
    Object.defineProperty(window, "__vantrelDeliver", { value: deliver, writable: false, configurable: false });
    eventsReady = Promise.resolve();
  } else {
    // The headless host serves everything under /<token>/.
    const base = location.pathname.replace(/[^/]*$/, "");
    call = (cmd, args) =>
      fetch(base + "ipc", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
        cache: "no-store",
        credentials: "omit",
      }).then((response) => {
        if (!response.ok) throw "HTTP " + response.status;
        return response.json().then(unwrap);
      });
    eventsReady = new Promise((resolve) => {
      const source = new EventSource(base + "events");
      source.addEventListener("ready", () => resolve(), { once: true });
      source.onmessage = (message) => {
        const data = JSON.parse(message.data);
        deliver(data.event, data.payload);
      };
    });
  }

  function invoke(cmd, args) {
    return call(String(cmd), args === undefined ? {} : args);
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    const unlisten = () => {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(handler);
    };
    return eventsReady.then(() => unlisten);
  }

  window.vantrel = Object.freeze({
    invoke,
    listen,
    events: Object.freeze({
      dragEnter: "vantrel://drag-enter",
      dragLeave: "vantrel://drag-leave",
      dragDrop: "vantrel://drag-drop",
    }),
    window: Object.freeze({
      minimize: () => invoke("plugin:window|minimize"),
      close: () => invoke("plugin:window|close"),
      startDragging: () => invoke("plugin:window|start_dragging"),
      setTitle: (title) => invoke("plugin:window|set_title", { title }),
    }),
    dialog: Object.freeze({
      // options: { title, defaultPath, multiple, directory, filters: [{ name, extensions }] }
      open: (options) => invoke("plugin:dialog|open", options || {}),
      save: (options) => invoke("plugin:dialog|save", options || {}),
      message: (message, options) => invoke("plugin:dialog|message", Object.assign({}, options, { message })),
      confirm: (message, options) => invoke("plugin:dialog|confirm", Object.assign({}, options, { message })),
    }),
    shell: Object.freeze({
      // An existing local file or folder, or an http(s) link; programs are never started.
      open: (path) => invoke("plugin:shell|open", { path }),
    }),
  });
})();
