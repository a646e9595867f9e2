// What the window tests share: the program started under the headless X
// server on a data folder of its own, with the request trace on; waits with
// deadlines; the diagnostic and audit logs read where they land; screenshots
// counted by colour; and the window manager's close that must end the
// program cleanly. Each test's own peers are cleaned up after the program.
//
// Every test takes: <varnhelm> <screenshot> <wm_close> <artefact-dir>.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// Generous for a machine several times slower than usual; a passing run never waits for it.
export const STEP_LIMIT_MS = 60_000;
// The default theme's title bar and window background, and its danger colour.
export const SURFACE = "0d1014";
export const DANGER = "e5534b";
// The default theme's accent, which fills a dialog's primary button.
export const ACCENT = "3b9cc4";

export const xdotool = (...args) => {
  const done = spawnSync("xdotool", args, { encoding: "utf8" });
  if (done.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${done.stderr}`);
  return done.stdout.trim();
};

export const typeText = (text) => xdotool("type", "--delay", "20", "--", text);

export async function until(what, check, limit = STEP_LIMIT_MS) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Every line of the files under `dir` whose names `match` accepts. */
export function linesOf(dir, match) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !match(entry.name)) continue;
    out.push(...readFileSync(join(entry.parentPath ?? entry.path, entry.name), "utf8").split("\n"));
  }
  return out;
}

export const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === "EPERM";
  }
};

export const groupAlive = (pgid) => {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
};

class WindowTest {
  constructor(name, [program, screenshot, wmClose, artefacts]) {
    this.name = name;
    this.program = program;
    this.screenshot = screenshot;
    this.wmClose = wmClose;
    this.artefacts = artefacts;
    this.scratch = mkdtempSync(join(tmpdir(), `varnhelm-${name}-window-`));
    this.data = join(this.scratch, "data");
    mkdirSync(this.data, { recursive: true });
    mkdirSync(artefacts, { recursive: true });
    this.child = null;
    this.ended = null;
  }

  diagLines() {
    return linesOf(join(this.data, "diag"), (name) => name.endsWith(".log"));
  }

  auditEvents() {
    return linesOf(this.data, (name) => /^audit-.*\.jsonl$/.test(name))
      .filter((line) => line.trim() !== "")
      .map((line) => {
        try {
          return JSON.parse(line);
        } catch {
          return {};
        }
      });
  }

  /** The first audit record of `event`, if any. */
  audited(event) {
    return this.auditEvents().find((e) => e.event === event);
  }

  answered(channel) {
    return this.diagLines().some((line) => line.includes("ipc call answered") && line.includes(`channel=${channel} ok=true`));
  }

  /** The pixels of `colour` on the screen, which is kept as <test>-window-<shot>.png. */
  pixels(shot, colour) {
    const file = join(this.artefacts, `${this.name}-window-${shot}.png`);
    const done = spawnSync(this.screenshot, [file, colour], { encoding: "utf8" });
    return done.status === 0 ? Number(done.stdout) : 0;
  }

  shot(name) {
    return this.pixels(name, SURFACE);
  }

  /**
   * Whether a dialog with a primary button is on the screen: its backdrop
   * darkens the whole window, so none of the surface is left. The accent
   * alone is no sign, as the first-run guard notice shows it too.
   */
  dialogShown(shot = "last") {
    return this.shot(shot) < 100 && this.pixels(shot, ACCENT) > 1500;
  }

  writeData(file, content) {
    writeFileSync(join(this.data, file), typeof content === "string" ? content : JSON.stringify(content));
  }

  /**
   * Starts the program in a process group of its own (so that the web
   * processes it starts can be waited for) and waits until its page has
   * asked for its window facts, painted and loaded the catalogue, with the
   * keyboard on the page. Answers the window's id. `env` overrides the
   * program's environment; a name set to undefined is left out.
   */
  async start(env = {}) {
    const log = [];
    const merged = { ...process.env, VARNHELM_USER_DATA: this.data, VARNHELM_LOG: "info,ipc=trace", LC_ALL: "en_US.UTF-8", LANG: "en_US.UTF-8", ...env };
    for (const [name, value] of Object.entries(merged)) if (value === undefined) delete merged[name];
    this.child = spawn(this.program, [], {
      env: merged,
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    for (const stream of [this.child.stdout, this.child.stderr]) stream.on("data", (chunk) => log.push(chunk));
    this.ended = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve({ code, signal })));
    const output = join(this.artefacts, `${this.name}-window.log`);
    process.on("exit", () => writeFileSync(output, Buffer.concat(log)));

    await until("the page asks for its window facts", () => this.answered("window:info"));
    const window = await until("the program's window", () => {
      const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(this.child.pid)], { encoding: "utf8" });
      return found.status === 0 ? found.stdout.trim().split("\n")[0] : null;
    });
    await until("the front end paints", () => this.shot("start") > 5000);
    xdotool("windowfocus", "--sync", window);
    // A click on the empty welcome page gives the page the keyboard.
    xdotool("mousemove", "--window", window, "800", "600", "click", "1");
    await until("the catalogue", () => this.answered("servers:load"));
    return window;
  }

  /** The window manager's close ends the program with code 0, and its web processes after it. */
  async closeAndEnd() {
    await until("the window closes", () => spawnSync(this.wmClose, [String(this.child.pid)]).status === 0);
    const end = await Promise.race([this.ended, new Promise((resolve) => setTimeout(() => resolve(null), STEP_LIMIT_MS))]);
    if (!end || end.code !== 0) throw new Error(`the program ended with ${JSON.stringify(end)}`);
    // Its web processes still write to the home folder for a moment after it ends.
    await until("the program's web processes end", () => !groupAlive(this.child.pid));
  }

  stop() {
    if (this.child && groupAlive(this.child.pid)) process.kill(-this.child.pid, "SIGKILL");
  }
}

/**
 * Runs `body(test, cleanup)` and exits 0 when it passes. `cleanup(fn)` adds
 * a step that runs after the program is killed, in reverse order of adding.
 */
export async function runWindowTest(name, body) {
  const args = process.argv.slice(2);
  if (args.length < 4) {
    console.error(`usage: ${name}_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>`);
    process.exit(64);
  }
  const test = new WindowTest(name, args);
  const cleanups = [];
  let failed = false;
  try {
    await body(test, (step) => cleanups.push(step));
  } catch (error) {
    failed = true;
    console.error(`${name}_window: ${error.message}`);
  } finally {
    test.shot("end");
    test.stop();
    for (const step of cleanups.reverse()) await step();
    rmSync(test.scratch, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}
