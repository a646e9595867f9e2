// What the benchmarks of the real window share: the processes a run starts
// (ended with it), waiting for a condition, Xvfb, and the program on a
// throwaway data folder, driven with xdotool and read through its
// diagnostic log.
import { spawn, spawnSync } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, readSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

// Limits only for a run that went wrong; a sound run never waits for them.
export const STEP_LIMIT_MS = 60_000;

// Whatever this run started ends with it, also when it is interrupted.
const started = new Set();
export const track = (child) => {
  started.add(child);
  child.once("exit", () => started.delete(child));
  return child;
};
process.on("exit", () => {
  for (const child of started) child.kill("SIGKILL");
});
process.on("SIGINT", () => process.exit(130));

/** The build folder (the first argument) and a reader of `--name value` options; without a folder, `usage` and exit. */
export function benchArguments(usage) {
  const args = process.argv.slice(2);
  const buildDir = args[0] && !args[0].startsWith("--") ? resolve(args[0]) : null;
  if (!buildDir) {
    console.error(usage);
    process.exit(2);
  }
  const option = (name, fallback) => {
    const at = args.indexOf(`--${name}`);
    return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
  };
  return { buildDir, option };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(check, what, limit = STEP_LIMIT_MS, every = 20) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

export function runOk(program, argv, options = {}) {
  const done = spawnSync(program, argv, { encoding: "utf8", ...options });
  if (done.error) throw done.error;
  if (done.status !== 0) throw new Error(`${program} ${argv.join(" ")} failed (${done.status}): ${done.stderr}`);
  return done.stdout;
}

/** Ends `child` with SIGTERM and waits for it. */
async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await ended;
}

export async function startXvfb(dir, width, height) {
  const displayFile = join(dir, "displayfd");
  writeFileSync(displayFile, "");
  const fd = openSync(displayFile, "r+");
  const child = track(spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-br", "-nolisten", "tcp", "-noreset"],
    { stdio: ["ignore", "ignore", "ignore", fd] }));
  closeSync(fd);
  const display = await until(() => readFileSync(displayFile, "utf8").trim(), "Xvfb to start");
  return { display: `:${display}`, stop: () => stopChild(child) };
}

const LOG_STAMP = /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d{3})([+-]\d\d:\d\d) /;

export const stampOf = (line) => {
  const m = LOG_STAMP.exec(line);
  return m ? Date.parse(`${m[1]}T${m[2]}${m[3]}`) : null;
};

/** The program's diagnostic log, read on from where the last call stopped (it grows by megabytes during a run). */
export function diagReader(data) {
  const folder = join(data, "diag");
  const files = new Map();
  const lines = [];
  return () => {
    if (!existsSync(folder)) return lines;
    for (const name of readdirSync(folder).filter((n) => n.endsWith(".log")).sort()) {
      const file = files.get(name) ?? { offset: 0, partial: "" };
      files.set(name, file);
      const fd = openSync(join(folder, name), "r");
      const chunk = Buffer.alloc(1 << 20);
      for (;;) {
        const n = readSync(fd, chunk, 0, chunk.length, file.offset);
        if (n <= 0) break;
        file.offset += n;
        const parts = (file.partial + chunk.toString("utf8", 0, n)).split("\n");
        file.partial = parts.pop();
        for (const line of parts) lines.push(line);
      }
      closeSync(fd);
    }
    return lines;
  };
}

/**
 * The program of `buildDir` under `display`, on the data folder `root`/data
 * with the given files (name to JSON value) and a home of its own under
 * `root`; `env` adds to its environment. There is no window manager: the
 * caller raises and focuses the window it measures.
 */
export async function launchWindow({ buildDir, display, root, files, env: extraEnv = {} }) {
  const data = join(root, "data");
  mkdirSync(join(root, "home"), { recursive: true });
  mkdirSync(join(root, "runtime"), { recursive: true, mode: 0o700 });
  mkdirSync(data, { recursive: true });
  for (const [name, value] of Object.entries(files)) writeFileSync(join(data, name), JSON.stringify(value));
  const env = {
    ...process.env, DISPLAY: display, HOME: join(root, "home"), XDG_RUNTIME_DIR: join(root, "runtime"),
    XDG_CONFIG_HOME: join(root, "home/.config"), XDG_DATA_HOME: join(root, "home/.local/share"),
    XDG_CACHE_HOME: join(root, "home/.cache"), NO_AT_BRIDGE: "1", LC_ALL: "en_US.UTF-8", LANG: "en_US.UTF-8",
    VARNHELM_USER_DATA: data, VARNHELM_LOG: "info,ipc=trace", ...extraEnv,
  };
  for (const name of ["DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "LC_MESSAGES"]) delete env[name];
  const program = track(spawn(join(buildDir, "app/varnhelm"), [], { env, stdio: ["ignore", "ignore", "ignore"] }));
  const xdo = (...argv) => runOk("xdotool", argv, { env });
  const diagLines = diagReader(data);
  const quiet = async (ms, limit = STEP_LIMIT_MS) => {
    // Until the page has sent no request for `ms`: what an input started is done.
    let count = -1;
    let since = Date.now();
    await until(() => {
      const now = diagLines().filter((l) => !l.includes("policy:get")).length;
      if (now !== count) {
        count = now;
        since = Date.now();
      }
      return Date.now() - since >= ms;
    }, "the window to settle", limit, 50);
  };
  const answered = (channel) => diagLines().filter((l) => l.includes(`ipc call answered channel=${channel} ok=true`)).length;
  const close = async () => {
    if (program.exitCode !== null) return;
    const ended = new Promise((r) => program.once("exit", r));
    program.kill("SIGTERM");
    const limit = setTimeout(() => program.kill("SIGKILL"), 30_000);
    await ended;
    clearTimeout(limit);
  };
  try {
    const window = await until(() => {
      const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(program.pid)], { env, encoding: "utf8" });
      return found.stdout.trim().split("\n")[0];
    }, "the program's window", STEP_LIMIT_MS, 100);
    // Without a window manager the window mapped last covers the others: the
    // window under test goes on top first, so that each is measured in view.
    const raise = () => {
      xdo("windowraise", window);
      xdo("windowfocus", "--sync", window);
    };
    await until(() => answered("servers:load"), "the catalogue");
    return { program, env, data, window, xdo, raise, diagLines, quiet, answered, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/**
 * Types `query` into the command palette of the launched window `w` and
 * takes the first item, until the page's request on `channel` is answered
 * once more (a page still starting may miss the first keys).
 */
export async function fromPalette(w, query, channel) {
  const before = w.answered(channel);
  for (let attempt = 1; ; ++attempt) {
    w.raise();
    // A click on the page gives it the keyboard.
    w.xdo("mousemove", "--window", w.window, "800", "600", "click", "1");
    await w.quiet(1000);
    w.xdo("key", "ctrl+k");
    w.xdo("type", "--delay", "20", "--", query);
    w.xdo("key", "Return");
    try {
      await until(() => w.answered(channel) > before, `the ${channel} request`, 15_000);
      return;
    } catch (error) {
      if (attempt === 3) throw error;
      w.xdo("key", "Escape");
    }
  }
}
