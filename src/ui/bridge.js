// The page's one door to the native side, whichever host serves it: the desktop window (WebKitGTK script
// messages) or the headless host on 127.0.0.1 (HTTP for calls, server-sent events for events).
//   vantrel.invoke(cmd, args)  resolves with the command's answer, rejects with its error text
//   vantrel.listen(event, fn)  resolves with an unlisten function once events are flowing; fn gets
//                              { event, payload }
//   vantrel.invokeBytes(cmd, args)  as invoke, through the byte door: resolves with an ArrayBuffer when the
//                              command has a byte form, else with its JSON answer
//   vantrel.previewFrame(advance)  the preview's frame without JSON: advance_preview_frame when advance is
//                              true, else get_preview_frame; resolves with { width, height, frame,
//                              rgba: Uint8ClampedArray, audio_pcm: Int16Array, audio_sample_rate,
//                              audio_channels }, rejects with the command's error text
//   vantrel.host               "desktop" or "headless"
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
  // The headless host serves everything under /<token>/; the desktop host's byte door lies beside the page.
  const base = desktop ? "" : location.pathname.replace(/[^/]*$/, "");

  // One IPC message as a POST; the response goes to `read` once its status is OK.
  function post(route, cmd, args, read) {
    return fetch(base + route, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd, args }),
      cache: "no-store",
      credentials: "omit",
    }).then((response) => {
      if (!response.ok) throw "HTTP " + response.status;
      return read(response);
    });
  }

  function callBytes(cmd, args) {
    return post("ipc-bytes", cmd, args, (response) => {
      const type = response.headers.get("Content-Type") || "";
      if (type.startsWith("application/octet-stream")) return response.arrayBuffer();
      return response.json().then(unwrap);
    });
  }

  // The byte form of a frame: six little-endian u32 (width, height, frame, sample rate, channels, samples),
  // the RGBA rows, then the i16 samples.
  function decodeFrame(buffer) {
    const header = new DataView(buffer, 0, 24);
    const width = header.getUint32(0, true);
    const height = header.getUint32(4, true);
    const pixels = width * height * 4;
    const samples = header.getUint32(20, true);
    return {
      width,
      height,
      frame: header.getUint32(8, true),
      rgba: new Uint8ClampedArray(buffer, 24, pixels),
      audio_pcm: new Int16Array(buffer, 24 + pixels, samples),
      audio_sample_rate: header.getUint32(12, true),
      audio_channels: header.getUint32(16, true),
    };
  }

  if (desktop) {
    call = (cmd, args) => desktop.postMessage(JSON.stringify({ cmd, args })).then(unwrap);
    // The desktop host calls this with each event.
    Object.defineProperty(window, "__vantrelDeliver", { value: deliver, writable: false, configurable: false });
    eventsReady = Promise.resolve();
  } else {
    // A call the server never answers (refused connection) or answers "window closed" means the program
    // has ended: the page is told once, with the DOM event "vantrel-host-gone".
    let gone = false;
    const markGone = () => {
      if (gone) return;
      gone = true;
      window.dispatchEvent(new CustomEvent("vantrel-host-gone"));
    };
    const watched = (promise) =>
      promise.catch((error) => {
        if (error instanceof TypeError || error === "HTTP 503") markGone();
        throw error instanceof TypeError ? "the program does not answer" : error;
      });
    call = (cmd, args) => watched(post("ipc", cmd, args, (response) => response.json().then(unwrap)));
    eventsReady = new Promise((resolve) => {
      const source = new EventSource(base + "events");
      source.addEventListener("ready", () => resolve(), { once: true });
      source.onmessage = (message) => {
        const data = JSON.parse(message.data);
        deliver(data.event, data.payload);
      };
      // The stream broke: one call tells whether the program is still there.
      source.onerror = () => {
        if (!gone) call("get_app_version", {}).catch(() => {});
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

  function invokeBytes(cmd, args) {
    return callBytes(String(cmd), args === undefined ? {} : args);
  }

  function previewFrame(advance) {
    return invokeBytes(advance ? "advance_preview_frame" : "get_preview_frame").then((answer) =>
      answer instanceof ArrayBuffer ? decodeFrame(answer) : answer
    );
  }

  window.vantrel = Object.freeze({
    host: desktop ? "desktop" : "headless",
    invoke,
    listen,
    invokeBytes,
    previewFrame,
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
