// The page's state: one slice per view, each defined and written only by its view's module. Setting a field
// of a slice tells the slice's subscribers, once per turn of the event loop however many fields changed.

// A plain copy of a value for a reader outside the page's modules: sets become arrays, maps objects.
function plain(value, depth = 0) {
  if (value === null || typeof value !== "object") return typeof value === "function" ? undefined : value;
  if (depth > 6) return undefined;
  if (value instanceof Set) return Array.from(value, (entry) => plain(entry, depth + 1));
  if (value instanceof Map) return Object.fromEntries(Array.from(value, ([key, entry]) => [key, plain(entry, depth + 1)]));
  if (Array.isArray(value)) return value.map((entry) => plain(entry, depth + 1));
  if (typeof Node !== "undefined" && value instanceof Node) return undefined;
  if (ArrayBuffer.isView(value)) return { length: value.length };
  const copy = {};
  for (const [key, entry] of Object.entries(value)) copy[key] = plain(entry, depth + 1);
  return copy;
}

class Store {
  constructor() {
    this.slices = new Map();
    this.listeners = new Map();
    this.pending = new Set();
  }

  // The slice `name` with its first values; each name is defined once.
  define(name, initial) {
    if (this.slices.has(name)) throw new Error("state " + name + " is defined twice");
    const slice = new Proxy(Object.assign({}, initial), {
      set: (target, key, value) => {
        if (target[key] !== value) {
          target[key] = value;
          this.changed(name);
        }
        return true;
      },
    });
    this.slices.set(name, slice);
    return slice;
  }

  // Calls `listener(slice)` after the slice changed; answers the function that ends the subscription.
  subscribe(name, listener) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name).add(listener);
    return () => this.listeners.get(name).delete(listener);
  }

  // Tells the subscribers of a slice whose objects changed in place (a set or a map filled).
  touch(name) {
    this.changed(name);
  }

  changed(name) {
    if (!this.listeners.has(name) || this.pending.has(name)) return;
    this.pending.add(name);
    if (this.pending.size === 1) queueMicrotask(() => this.flush());
  }

  flush() {
    const names = Array.from(this.pending);
    this.pending.clear();
    for (const name of names) {
      for (const listener of Array.from(this.listeners.get(name) || [])) {
        try {
          listener(this.slices.get(name));
        } catch (error) {
          console.error("a listener of the " + name + " state failed:", error);
        }
      }
    }
  }

  // A plain copy of a slice, for the test-mode hook.
  snapshot(name) {
    const slice = this.slices.get(name);
    return slice === undefined ? undefined : plain(slice);
  }

  names() {
    return Array.from(this.slices.keys());
  }
}

export const store = new Store();
