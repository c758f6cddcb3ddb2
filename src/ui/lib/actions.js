// The markup's event attributes: data-on-<event>="action(arg, …)" runs a registered action of a view; args
// are JSON literals or this, event, this.value, this.checked, this.dataset.<name>. Nothing else is callable.

// Splits "a, 'b, c', 3" at the commas outside quotes.
export function splitHandlerArgs(text) {
  const args = [];
  let current = "";
  let quote = null;
  for (const char of text) {
    if (quote) {
      current += char;
      if (char === quote) quote = null;
    } else if (char === "'" || char === '"') {
      quote = char;
      current += char;
    } else if (char === ",") {
      args.push(current.trim());
      current = "";
    } else {
      current += char;
    }
  }
  if (current.trim()) args.push(current.trim());
  return args;
}

// "method(arg, …)" of a data-on-<event> attribute; null when it does not read as one.
export function parseHandler(text) {
  const match = /^\s*([A-Za-z_$][\w$]*)\s*(?:\((.*)\))?\s*$/s.exec(String(text || ""));
  return match ? { method: match[1], args: splitHandlerArgs(match[2] || "") } : null;
}

export function handlerArgValue(token, element, event) {
  if (token === "this") return element;
  if (token === "event") return event;
  if (token === "this.value") return element.value;
  if (token === "this.checked") return element.checked;
  const data = /^this\.dataset\.([A-Za-z]\w*)$/.exec(token);
  if (data) return element.dataset[data[1]];
  if (token.length >= 2 && token.startsWith("'") && token.endsWith("'")) return token.slice(1, -1);
  return JSON.parse(token);
}

export const HANDLED_EVENTS = Object.freeze(["click", "dblclick", "change", "input", "contextmenu", "keydown"]);
// ---- The registry: the only functions the markup can call ----

const registry = new Map();

// Registers the named methods of a view as actions of the markup; `before`, when given, runs ahead of each.
export function registerActions(view, names, { before } = {}) {
  for (const name of names) {
    if (registry.has(name)) throw new Error("action " + name + " is registered twice");
    if (typeof view[name] !== "function") throw new Error("action " + name + " names no method");
    const method = view[name].bind(view);
    registry.set(name, before ? (...args) => (before(name), method(...args)) : method);
  }
}

export function hasAction(name) {
  return registry.has(name);
}

// Runs a registered action; its failure (thrown or rejected) is written to the console.
export function runAction(name, ...args) {
  const action = registry.get(name);
  if (!action) throw new Error("no action " + name);
  const result = action(...args);
  if (result && typeof result.catch === "function") {
    result.catch((error) => console.warn(name + " failed:", error));
  }
  return result;
}

// The nearest element with a data-on-<type> attribute takes the event, so a button inside a card does not
// pass its click on to the card.
function dispatchEventAttribute(type, event) {
  const attribute = "data-on-" + type;
  const element = event.target && event.target.closest ? event.target.closest("[" + attribute + "]") : null;
  if (!element) return;
  const handler = parseHandler(element.getAttribute(attribute));
  if (!handler || !registry.has(handler.method)) {
    console.warn("no action for " + attribute + ":", element.getAttribute(attribute));
    return;
  }
  let args;
  try {
    args = handler.args.map((token) => handlerArgValue(token, element, event));
  } catch (error) {
    console.warn("bad arguments in " + attribute + ":", element.getAttribute(attribute));
    return;
  }
  runAction(handler.method, ...args);
}

export function bindEventAttributes(root = document) {
  for (const type of HANDLED_EVENTS) root.addEventListener(type, (event) => dispatchEventAttribute(type, event));
}
