// A local shell in the real window under a headless X server: the program
// opens a local shell tab from the keyboard, the shell runs what is typed
// into it, its output reaches the page's terminal, and closing the tab ends
// the shell. What the window did is read
// where it lands: the typed command's file, the audit log, the diagnostic log
// and the process table.
//
// The close question is seen on the screen: the default theme's danger
// colour fills its close button, which the frame shows nowhere else in that
// size.
//
// usage: local_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display)
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [program, screenshot, wmClose, artefacts] = process.argv.slice(2);
if (!artefacts) {
  console.error("usage: local_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>");
  process.exit(64);
}

// Generous for a machine several times slower than usual; a passing run never waits for it.
const STEP_LIMIT_MS = 60_000;

const xdotool = (...args) => {
  const done = spawnSync("xdotool", args, { encoding: "utf8" });
  if (done.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${done.stderr}`);
  return done.stdout.trim();
};

async function until(what, check, limit = STEP_LIMIT_MS) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Every line of the files under `dir` whose names `match` accepts. */
function linesOf(dir, match) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !match(entry.name)) continue;
    out.push(...readFileSync(join(entry.parentPath ?? entry.path, entry.name), "utf8").split("\n"));
  }
  return out;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === "EPERM";
  }
};

const scratch = mkdtempSync(join(tmpdir(), "varnhelm-local-window-"));
const data = join(scratch, "data");
const marker = join(scratch, "typed.txt");
mkdirSync(data, { recursive: true });
mkdirSync(artefacts, { recursive: true });
const output = join(artefacts, "local-window.log");
let child = null;
let shellPid = null;
let failed = false;

const diagLines = () => linesOf(join(data, "diag"), (name) => name.endsWith(".log"));
const auditEvents = () =>
  linesOf(data, (name) => /^audit-.*\.jsonl$/.test(name))
    .filter((line) => line.trim() !== "")
    .map((line) => {
      try {
        return JSON.parse(line);
      } catch {
        return {};
      }
    });
const audited = (event) => auditEvents().find((e) => e.event === event);
const answered = (channel) => diagLines().some((line) => line.includes("ipc call answered") && line.includes(`channel=${channel} ok=true`));
// The pixels of `colour` on the screen, which is kept as <name>.png.
const pixels = (name, colour) => {
  const done = spawnSync(screenshot, [join(artefacts, `local-window-${name}.png`), colour], { encoding: "utf8" });
  return done.status === 0 ? Number(done.stdout) : 0;
};
// The default theme's title bar and window background; its danger colour.
const SURFACE = "0d1014";
const DANGER = "e5534b";
const shot = (name) => pixels(name, SURFACE);
const groupAlive = (pgid) => {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
};
const typeText = (text) => xdotool("type", "--delay", "20", "--", text);

try {
  writeFileSync(join(data, "settings.json"), JSON.stringify({ ui: { language: "en" }, terminal: { renderer: "dom" } }));

  const log = [];
  child = spawn(program, [], {
    env: { ...process.env, VARNHELM_USER_DATA: data, VARNHELM_LOG: "info,ipc=trace", LC_ALL: "en_US.UTF-8", LANG: "en_US.UTF-8" },
    stdio: ["ignore", "pipe", "pipe"],
    // A group of its own, so that the web processes it starts can be waited for.
    detached: true,
  });
  for (const stream of [child.stdout, child.stderr]) stream.on("data", (chunk) => log.push(chunk));
  const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  process.on("exit", () => writeFileSync(output, Buffer.concat(log)));

  await until("the page asks for its window facts", () => answered("window:info"));
  const window = await until("the program's window", () => {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid)], { encoding: "utf8" });
    return found.status === 0 ? found.stdout.trim().split("\n")[0] : null;
  });
  await until("the front end paints", () => shot("start") > 5000);
  xdotool("windowfocus", "--sync", window);
  // A click on the empty welcome page gives the page the keyboard.
  xdotool("mousemove", "--window", window, "800", "600", "click", "1");
  await until("the catalogue", () => answered("servers:load"));

  // The new local shell shortcut starts the user's shell in a tab of its own.
  xdotool("key", "ctrl+shift+t");
  const opened = await until("the shell's start in the audit log", () => audited("local.open"));
  if (!String(opened.detail?.shell ?? "").startsWith("path:")) throw new Error(`unexpected start ${JSON.stringify(opened)}`);

  // Into the terminal, and a command whose effect lands on the disk. Its
  // output ends in a cursor position query that only the page's terminal
  // answers, after it has drawn the "out-" before it: the answer (row;column)
  // is written to the file with the shell's own process id. The click hands
  // the keyboard to the terminal only once the page has handled it: an empty
  // line first, so the command itself arrives whole.
  xdotool("mousemove", "--window", window, "800", "500", "click", "1");
  xdotool("key", "Return");
  typeText(`printf 'out-\\033[6n'; IFS= read -rs -d R pos; echo "typed-$((6*7)) $$ \${pos#*[}" > ${marker}`);
  xdotool("key", "Return");
  const written = await until("the typed command ran in the shell and its output reached the page", () => {
    const text = existsSync(marker) ? readFileSync(marker, "utf8") : "";
    return /^typed-42 \d+ \d+;5\n$/.test(text) ? text : null;
  });
  shellPid = Number(written.trim().split(" ")[1]);
  if (!alive(shellPid)) throw new Error(`the shell ${shellPid} is not running`);
  shot("shell");

  // Closing the tab of a running shell asks first, on its red close button.
  xdotool("key", "ctrl+shift+w");
  await until("the close question", () => pixels("close", DANGER) > 1000);
  xdotool("key", "Return");
  const closed = await until("the shell's end in the audit log", () => audited("local.close"));
  if (closed.detail?.reason !== "closed by user" || closed.connId !== opened.connId) {
    throw new Error(`unexpected close ${JSON.stringify(closed)} after ${JSON.stringify(opened)}`);
  }
  await until("the shell process ends", () => !alive(shellPid));

  // The window manager's close ends the program cleanly.
  await until("the window closes", () => spawnSync(wmClose, [String(child.pid)]).status === 0);
  const end = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve(null), STEP_LIMIT_MS))]);
  if (!end || end.code !== 0) throw new Error(`the program ended with ${JSON.stringify(end)}`);
  // Its web processes still write to the home folder for a moment after it ends.
  await until("the program's web processes end", () => !groupAlive(child.pid));
} catch (error) {
  failed = true;
  console.error(`local_window: ${error.message}`);
} finally {
  shot("end");
  if (child && groupAlive(child.pid)) process.kill(-child.pid, "SIGKILL");
  if (shellPid && alive(shellPid)) process.kill(shellPid, "SIGKILL");
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
