// The native side as the views call it: the shell bridge's command door (bridge.js).

// Resolves with the command's answer; rejects with its error text.
export function invoke(command, args) {
  return vantrel.invoke(command, args || {});
}
