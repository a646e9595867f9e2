// A VNC desktop in the real window under a headless X server: the program
// opens a catalogue server from the palette against a loopback Xvnc, the
// server's screen shows in the window, a click and typed keys reach the
// server, and closing the tab ends the session. The server's screen is one
// xterm in a colour the program's theme never paints, whose shell writes
// the typed line to a file; the rest is read from the audit and diagnostic
// logs.
//
// usage: remote_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display)
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { accepting, freePort } from "../../frontend/browser-tests/sshTools.mjs";

const [program, screenshot, wmClose, artefacts] = process.argv.slice(2);
if (!artefacts) {
  console.error("usage: remote_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>");
  process.exit(64);
}

// Generous for a machine several times slower than usual; a passing run never waits for it.
const STEP_LIMIT_MS = 60_000;
// The server's desktop, smaller than the window so that it shows unscaled or scaled down.
const DESKTOP = "800x600";
// The xterm's background; nothing in the default theme has it.
const PAINT = "c83cb4";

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

function linesOf(dir, match) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !match(entry.name)) continue;
    out.push(...readFileSync(join(entry.parentPath ?? entry.path, entry.name), "utf8").split("\n"));
  }
  return out;
}

/** A display number free on this machine, from `from` on. */
function freeDisplay(from) {
  for (let n = from; n < from + 200; ++n)
    if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) return n;
  throw new Error("no free X display number");
}

const scratch = mkdtempSync(join(tmpdir(), "varnhelm-remote-window-"));
const data = join(scratch, "data");
mkdirSync(data, { recursive: true });
mkdirSync(artefacts, { recursive: true });
const output = join(artefacts, "remote-window.log");
const typed = join(scratch, "typed");
let child = null;
let xvnc = null;
let xterm = null;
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
const audited = (event) => auditEvents().some((e) => e.event === event);
const answered = (channel) => diagLines().some((line) => line.includes("ipc call answered") && line.includes(`channel=${channel} ok=true`));
const pixels = (name, colour) => {
  const done = spawnSync(screenshot, [join(artefacts, `remote-window-${name}.png`), colour], { encoding: "utf8" });
  return done.status === 0 ? Number(done.stdout) : 0;
};
const SURFACE = "0d1014";
const DANGER = "e5534b";
const groupAlive = (pgid) => {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
};
const serverPointer = (display) => {
  const done = spawnSync("xdotool", ["getmouselocation"], { encoding: "utf8", env: { ...process.env, DISPLAY: display } });
  return done.status === 0 ? done.stdout.trim() : "";
};

try {
  const port = await freePort();
  const number = freeDisplay(70);
  const display = `:${number}`;
  xvnc = spawn(
    "Xvnc",
    [display, "-rfbport", String(port), "-interface", "127.0.0.1", "-nolisten", "tcp", "-geometry", DESKTOP, "-depth", "24",
      "-SecurityTypes", "None", "-AlwaysShared"],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  const xvncLog = [];
  xvnc.stderr.on("data", (chunk) => xvncLog.push(chunk));
  await until("Xvnc listens", async () => {
    if (xvnc.exitCode !== null) throw new Error(`Xvnc ended: ${Buffer.concat(xvncLog)}`);
    return existsSync(`/tmp/.X11-unix/X${number}`) && (await accepting(port));
  });
  // Larger than the desktop, so that every point of the screen is the xterm and takes the keys.
  xterm = spawn(
    "xterm",
    ["-bg", `#${PAINT}`, "-fg", "#ffffff", "-geometry", "200x80+0+0", "-e", "sh", "-c", `read line; printf '%s' "$line" > '${typed}'; sleep 600`],
    { env: { ...process.env, DISPLAY: display }, stdio: "ignore" },
  );
  const serverPointerAtStart = await until("the xterm on the server", () => {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(xterm.pid)], {
      encoding: "utf8",
      env: { ...process.env, DISPLAY: display },
    });
    return found.status === 0 ? serverPointer(display) : null;
  });

  writeFileSync(
    join(data, "servers.json"),
    JSON.stringify({ version: 1, groups: [], servers: [{ id: "s-vnc", name: "lab-vnc", host: "127.0.0.1", port, protocol: "vnc" }] }),
  );
  writeFileSync(join(data, "settings.json"), JSON.stringify({ ui: { language: "en" } }));

  const log = [];
  child = spawn(program, [], {
    env: { ...process.env, VARNHELM_USER_DATA: data, VARNHELM_LOG: "info,ipc=trace", LC_ALL: "en_US.UTF-8", LANG: "en_US.UTF-8" },
    stdio: ["ignore", "pipe", "pipe"],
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
  await until("the front end paints", () => pixels("start", SURFACE) > 5000);
  xdotool("windowfocus", "--sync", window);
  xdotool("mousemove", "--window", window, "800", "600", "click", "1");
  await until("the catalogue", () => answered("servers:load"));

  xdotool("key", "ctrl+k");
  xdotool("type", "--delay", "20", "--", "lab-vnc");
  xdotool("key", "Return");
  await until("the connected session", () => audited("remote.connect.ok"));
  // Most of the server's screen lands in the window, scaled or not.
  await until("the server's screen in the window", () => pixels("screen", PAINT) > 100_000);

  // A click on the screen moves the server's pointer and gives the screen the keyboard.
  const geometry = xdotool("getwindowgeometry", "--shell", window);
  const size = Object.fromEntries(geometry.split("\n").map((l) => l.split("=")));
  xdotool("mousemove", "--window", window, String(Math.round(Number(size.WIDTH) * 0.6)), String(Math.round(Number(size.HEIGHT) * 0.55)), "click", "1");
  await until("the server sees the pointer", () => serverPointer(display) !== serverPointerAtStart);
  xdotool("type", "--delay", "30", "--", "typed-42");
  xdotool("key", "Return");
  await until("the typed line on the server", () => existsSync(typed) && readFileSync(typed, "utf8") === "typed-42");
  pixels("typed", PAINT);

  // Closing the tab of a live connection may ask first, on its red close button.
  xdotool("key", "ctrl+shift+w");
  await until("the session's end", async () => {
    if (audited("remote.disconnect")) return true;
    if (pixels("close", DANGER) > 1000) xdotool("key", "Return");
    return false;
  });
  await until("the server's screen leaves the window", () => pixels("closed", PAINT) < 1000);

  await until("the window closes", () => spawnSync(wmClose, [String(child.pid)]).status === 0);
  const end = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve(null), STEP_LIMIT_MS))]);
  if (!end || end.code !== 0) throw new Error(`the program ended with ${JSON.stringify(end)}`);
  await until("the program's web processes end", () => !groupAlive(child.pid));
} catch (error) {
  failed = true;
  console.error(`remote_window: ${error.message}`);
} finally {
  pixels("end", SURFACE);
  if (child && groupAlive(child.pid)) process.kill(-child.pid, "SIGKILL");
  xterm?.kill("SIGKILL");
  if (xvnc && xvnc.exitCode === null) {
    const gone = new Promise((resolve) => xvnc.once("exit", resolve));
    xvnc.kill("SIGTERM");
    await gone;
  }
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
