// The SSH road in the real window under a headless X server: the program
// opens a catalogue server from the palette, the host-key and password
// questions are answered from the keyboard as a user would, the shell runs
// what is typed into it, and closing the tab ends the session. What the
// window did is read where it lands: the trust store, the sshd account's
// files, the audit log and the diagnostic log.
//
// Dialogs are seen on the screen: the default theme's accent fills their
// primary button (the close question's is red), which the frame shows
// nowhere else in that size.
//
// usage: ssh_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display; exit 77 = skipped)
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { boxServers, canRunSshd, startSshd } from "../../frontend/browser-tests/sshTools.mjs";

const [program, screenshot, wmClose, artefacts] = process.argv.slice(2);
if (!artefacts) {
  console.error("usage: ssh_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>");
  process.exit(64);
}
if (!canRunSshd()) {
  console.error("ssh_window: running sshd needs root");
  process.exit(77);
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

const scratch = mkdtempSync(join(tmpdir(), "varnhelm-ssh-window-"));
const data = join(scratch, "data");
mkdirSync(data, { recursive: true });
mkdirSync(artefacts, { recursive: true });
const output = join(artefacts, "ssh-window.log");
let child = null;
let sshd = null;
let marker = null;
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
const answered = (channel) => diagLines().some((line) => line.includes("ipc call answered") && line.includes(`channel=${channel} ok=true`));
// The pixels of `colour` on the screen, which is kept as <name>.png.
const pixels = (name, colour) => {
  const done = spawnSync(screenshot, [join(artefacts, `ssh-window-${name}.png`), colour], { encoding: "utf8" });
  return done.status === 0 ? Number(done.stdout) : 0;
};
// The default theme's title bar and window background; its accent.
const SURFACE = "0d1014";
const ACCENT = "3b9cc4";
const DANGER = "e5534b";
const shot = (name) => pixels(name, SURFACE);
const dialogShown = () => pixels("last", ACCENT) > 1500;
const groupAlive = (pgid) => {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
};
const typeText = (text) => xdotool("type", "--delay", "20", "--", text);
const trustedKey = (port) => {
  const file = join(data, "known_hosts.json");
  return existsSync(file) && readFileSync(file, "utf8").includes(`127.0.0.1]:${port}`);
};

try {
  sshd = await startSshd({ user: "vhwindow", password: "window pass 1" });
  marker = `/home/${sshd.user}/varnhelm-window-${process.pid}`;
  rmSync(marker, { force: true });
  writeFileSync(join(data, "servers.json"), JSON.stringify(boxServers(sshd)));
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
  const connects = () => diagLines().filter((line) => line.includes("channel=ssh:connect ok=true")).length;

  // The page takes the keys in order: the palette opens, ranks "box" first and runs it.
  xdotool("key", "ctrl+k");
  typeText("box");
  xdotool("key", "Return");
  await until("the connect request", () => connects() === 1);

  // The host-key question starts on "Cancel connection"; the next button trusts.
  await until("the host-key question", dialogShown);
  shot("host-key");
  xdotool("key", "Tab", "Return");
  // The page closes the question as it answers, before the key is stored.
  await until("the trusted host key", () => trustedKey(sshd.port));

  // The password question has the keyboard in its field.
  await until("the password question", dialogShown);
  shot("password");
  typeText(sshd.password);
  xdotool("key", "Return");
  await until("the signed-in session", () => auditEvents().some((e) => e.event === "ssh.connect.ok"));

  // Into the terminal, and a command whose effect lands on the server's disk.
  // The click hands the keyboard to the terminal only once the page has
  // handled it: an empty line first, so the command itself arrives whole.
  xdotool("mousemove", "--window", window, "800", "500", "click", "1");
  xdotool("key", "Return");
  typeText(`echo typed-$((6*7)) > ${marker}`);
  xdotool("key", "Return");
  await until("the typed command ran on the server", () => existsSync(marker) && readFileSync(marker, "utf8") === "typed-42\n");
  shot("shell");

  // Closing the tab of a live connection asks first, on its red close button.
  xdotool("key", "ctrl+shift+w");
  await until("the close question", () => pixels("close", DANGER) > 1000);
  xdotool("key", "Return");
  await until("the session's end in the audit log", () => auditEvents().some((e) => e.event === "ssh.close"));

  // The window manager's close ends the program cleanly.
  await until("the window closes", () => spawnSync(wmClose, [String(child.pid)]).status === 0);
  const end = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve(null), STEP_LIMIT_MS))]);
  if (!end || end.code !== 0) throw new Error(`the program ended with ${JSON.stringify(end)}`);
  // Its web processes still write to the home folder for a moment after it ends.
  await until("the program's web processes end", () => !groupAlive(child.pid));
} catch (error) {
  failed = true;
  console.error(`ssh_window: ${error.message}`);
} finally {
  shot("end");
  if (child && groupAlive(child.pid)) process.kill(-child.pid, "SIGKILL");
  if (marker) rmSync(marker, { force: true });
  await sshd?.stop();
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
