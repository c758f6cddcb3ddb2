// The real program for the page tests: `vantrel --headless --test-mode` with a temporary HOME.
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";

// Starts the program with HOME and TMPDIR inside `home` (plus `extraEnv`); `address` resolves with the printed
// address, `exited` with the exit code and signal. `testMode: false` starts it as a user would.
export function startProgram(binary, home, extraEnv = {}, { testMode = true } = {}) {
  const env = { ...process.env, HOME: home, TMPDIR: path.join(home, "tmp"), ...extraEnv };
  for (const name of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DISPLAY", "WAYLAND_DISPLAY"]) delete env[name];
  mkdirSync(env.TMPDIR, { recursive: true });
  const args = testMode ? ["--headless", "--test-mode"] : ["--headless"];
  const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const address = new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const match = text.match(/Open (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/) in a browser\./);
      if (match) resolve(match[1]);
    });
    child.on("exit", () => reject(new Error("the program ended before printing its address: " + text)));
  });
  return { child, address, exited };
}

// The program's exit code and signal, or null when it is still running after `ms`.
export function exitWithin(program, ms = 20_000) {
  return Promise.race([program.exited, new Promise((resolve) => setTimeout(() => resolve(null), ms))]);
}
