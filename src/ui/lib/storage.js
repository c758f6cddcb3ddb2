// The page's keys in the web view's local storage; a refused storage reads as empty.

export function readStorage(key) {
  try {
    return typeof localStorage !== "undefined" ? localStorage.getItem(key) : null;
  } catch (error) {
    return null;
  }
}

export function writeStorage(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (error) {
    console.warn("storing " + key + " failed:", error);
  }
}
