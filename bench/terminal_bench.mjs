// The SSH terminal, by hand: throughput of `cat` of a 200 MiB text file until
// the rendered terminal shows the end marker, and keystroke echo latency
// (median and 95th percentile), side by side in one run:
//   - the browser-test harness's headless chromium (DOM renderer, rows read
//     from the page);
//   - the real program under Xvfb, driven with xdotool and sampled through
//     its diagnostic log: the page acknowledges each output chunk once the
//     emulator has taken it in;
//   - OpenSSH's ssh in xterm under the same Xvfb, with tmux inside xterm:
//     tmux send-keys types, tmux capture-pane reads the pane.
// --only guard measures the command guard instead: Enter-to-next-prompt in
// two harness chromium pages on the same sshd, one with the guard on (200
// user rules, 500 exceptions), one with it off, taking turns line by line.
// OpenSSH is pinned to the key exchange, host key and cipher our connection
// negotiated with the same sshd, as its log reports them. All three are open
// at once and the cat rounds take turns (every other round in reverse
// order), so load changes fall on each alike.
//
// usage (as root: it adds a user and runs sshd):
//   node bench/terminal_bench.mjs <build dir> [--rounds N] [--keys N] [--mib N] [--only chromium,window,xterm] [--window-renderer dom,auto] [--baseline <build dir>]
//   node bench/terminal_bench.mjs <build dir> --only guard [--lines N]
// The build dir needs the targets varnhelm, varnhelm-browser-harness and screenshot.
// --baseline opens chromium and the window of a second build as well (an
// older front end, say), in the same turns, and gives each ratio against it.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const frontendSrc = resolve(here, "../frontend");
const tools = await import(pathToFileURL(join(frontendSrc, "browser-tests/sshTools.mjs")).href);
const harnessLib = await import(pathToFileURL(join(frontendSrc, "browser-tests/harness.mjs")).href);
const { chromium } = createRequire(join(frontendSrc, "package.json"))("playwright-core");
const { STEP_LIMIT_MS, benchArguments, fromPalette, launchWindow, runOk, sleep, stampOf, startXvfb, track, until } =
  await import(pathToFileURL(join(here, "window_tools.mjs")).href);
const { startBenchSshd, negotiated } = await import(pathToFileURL(join(here, "bench_sshd.mjs")).href);

const USER = "vhbench";
const PASSWORD = "bench pass 1";
const WIDTH = 1280;
// The X screen: the program's window on the left half, xterm on the right.
const SCREEN_WIDTH = 2560;
const HEIGHT = 800;
// A limit only for a run that went wrong; a sound run never waits for it.
const CAT_LIMIT_MS = 15 * 60_000;
// A key whose echo has not shown by then is counted as missed, and its line given up.
const KEY_LIMIT_MS = 10_000;
const MAX_MISSED = 5;

const { buildDir, option } = benchArguments("usage: node bench/terminal_bench.mjs <build dir> [--rounds N] [--keys N] [--mib N] [--only chromium,window,xterm] [--window-renderer dom,auto] [--baseline <build dir>]");
const ROUNDS = Number(option("rounds", "3"));
const KEYS = Number(option("keys", "200"));
const MIB = Number(option("mib", "200"));
// "auto" (the users' default) takes WebGL where the page has it, as WebKitGTK's page under Xvfb does
// (checked by hand: the page reports its choice to no one); "dom" is the fallback.
const WINDOW_RENDERERS = option("window-renderer", "auto").split(",");
const ONLY = new Set(option("only", "chromium,window,xterm").split(","));
const BASELINE = option("baseline", null);
const GUARD_LINES = Number(option("lines", "200"));
const BUILDS = [{ dir: buildDir, tag: "" }, ...(BASELINE ? [{ dir: resolve(BASELINE), tag: "base" }] : [])];

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const p95 = (v) => [...v].sort((a, b) => a - b)[Math.max(0, Math.ceil(v.length * 0.95) - 1)];

// ---------------------------------------------------------------- sshd ----

/** Text lines of printable characters, then the file's own last line. */
function writeTextFile(path, mib) {
  let line = "";
  for (let i = 0; i < 99; ++i) line += String.fromCharCode(33 + (i % 94));
  const chunk = Buffer.from(`${line}\n`.repeat(Math.ceil(1048576 / 100)).slice(0, 1048576));
  const fd = openSync(path, "w");
  for (let i = 0; i < mib; ++i) writeSync(fd, chunk);
  writeSync(fd, "file-ends-here\n");
  closeSync(fd);
}

/** The last row of a screen that is not blank, without trailing blanks. */
const lastRow = (screen) => screen.split("\n").map((r) => r.trimEnd()).filter((r) => r !== "").at(-1) ?? "";

// A shell command line whose answer row differs from the echoed command line.
const markerCommand = (tag) => ({ typed: `echo ${tag}-$((40+2))`, shown: new RegExp(`^${tag}-42\\s*$`, "m") });

// ------------------------------------------------------------ chromium ----

/** The text of a terminal's rendered rows. */
const readRows = (rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n");
/** The rendered rows of the visible terminal. */
const screenText = (page) => page.locator(".xterm-rows:visible").first().evaluate(readRows);

/** The harness's chromium of `build` with a terminal tab open on `sshd`. */
async function openChromium(sshd, build, guard = null) {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  harnessLib.configure({
    harness: join(build, "tests/browser/varnhelm-browser-harness"),
    frontend: join(build, "frontend/dist"),
    browser,
  });
  const box = { ...tools.boxServers({ port: sshd.port, user: USER }) };
  const harness = await harnessLib.startHarness({
    files: { "servers.json": box },
    settings: { ui: { language: "en" }, terminal: { renderer: "dom" }, ...(guard ? { guard } : {}) },
  });
  const close = async () => {
    await harness.stop();
    await browser.close();
  };
  try {
    const { page } = await harnessLib.openFrame(harness, { width: WIDTH, height: HEIGHT });
    const webgl = await page.evaluate(() => !!document.createElement("canvas").getContext("webgl2"));
    await tools.openBox(page, { fingerprint: sshd.fingerprint, password: PASSWORD });
    const textarea = page.locator(".xterm-helper-textarea:visible").first();
    await textarea.focus();
    const typeLine = async (text) => {
      await textarea.focus();
      await page.keyboard.type(`${text}\n`);
    };
    const size = await sttySize(typeLine, () => screenText(page));
    const algorithms = negotiated(sshd.log);

    return {
      size, algorithms, webglInPage: webgl, close,
      async cat(file, round) {
        await typeLine("clear");
        const m = markerCommand(`cdone${round}x`);
        await textarea.focus();
        await page.keyboard.type(`cat ${file}; ${m.typed}`);
        // Found once: finding the visible one lays the page out, which 40
        // times a second would slow the page down during the flood.
        const rows = await page.locator(".xterm-rows:visible").first().elementHandle();
        const t0 = Date.now();
        await page.keyboard.press("Enter");
        await until(async () => m.shown.test(await rows.evaluate(readRows)), "the end marker in chromium", CAT_LIMIT_MS, 25);
        await rows.dispose();
        return Date.now() - t0;
      },
      async echo() {
        await typeLine("clear");
        return chromiumEcho(page, typeLine);
      },
      async enterToPrompt(n) {
        return chromiumEnterToPrompt(page, typeLine, n);
      },
      guardCounts: () => page.evaluate(async () => (await window.varnhelm.guard.status()).counts),
    };
  } catch (error) {
    await close();
    throw error;
  }
}

/** Asks `stty size` with a marker; the rows and columns of the terminal. */
async function sttySize(typeLine, read) {
  await typeLine("echo size-$(stty size | tr ' ' x)-ok");
  const found = await until(async () => /^size-(\d+)x(\d+)-ok$/m.exec(await read()), "stty size");
  return { rows: Number(found[1]), cols: Number(found[2]) };
}

/**
 * Echo latency: each key waits for its echo in the rendered rows. Timed in
 * the page, from the key's keydown to the row mutation showing it.
 */
async function chromiumEcho(page, typeLine) {
  const latencies = [];
  let missed = 0;
  const perLine = 20;
  for (let line = 0; latencies.length < KEYS && missed < MAX_MISSED; ++line) {
    const prefix = `#k${line}-`;
    await page.keyboard.type(prefix);
    await until(async () => (await screenText(page)).split("\n").some((r) => r.endsWith(prefix)), "the line prefix")
      .catch(async (error) => {
        throw new Error(`${error.message}; the screen:\n${await screenText(page)}`);
      });
    let typed = prefix;
    for (let i = 0; i < perLine && latencies.length < KEYS; ++i) {
      const key = String.fromCharCode(97 + ((line * 7 + i) % 26));
      typed += key;
      await page.evaluate((expect) => {
        const rows = document.querySelector(".xterm-rows");
        const text = () => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd());
        window.__echo = new Promise((resolve) => {
          let down = null;
          const onKey = (event) => { down = event.timeStamp; };
          document.addEventListener("keydown", onKey, { capture: true, once: true });
          const observer = new MutationObserver(() => {
            if (down !== null && text().some((r) => r.endsWith(expect))) {
              observer.disconnect();
              resolve(performance.now() - down);
            }
          });
          observer.observe(rows, { subtree: true, childList: true, characterData: true });
        });
      }, typed);
      await page.keyboard.press(key);
      const latency = await Promise.race([page.evaluate(() => window.__echo), sleep(KEY_LIMIT_MS).then(() => null)]);
      if (latency === null) {
        ++missed;
        console.error(`no echo of a key in chromium; the screen:\n${await screenText(page)}`);
        break;
      }
      latencies.push(latency);
    }
    await page.keyboard.press("Enter");
    // Keys typed before the next prompt would be echoed ahead of it.
    await until(async () => lastRow(await screenText(page)) === "$", "the prompt");
  }
  return { echo: latencies, missed };
}

/**
 * From the keydown of Enter after `true` to the row that shows the next
 * prompt: the whole road of a typed line, the guard's check included when it
 * is on. Each line starts on a clear screen, so the prompt row is the second.
 */
async function chromiumEnterToPrompt(page, typeLine, n) {
  await typeLine("clear");
  // Only the cleared screen's prompt: keys typed before it would be wiped with the screen.
  await until(async () => (await screenText(page)).trim() === "$", "the cleared screen");
  await page.keyboard.type(`true #${n}`);
  await until(async () => (await screenText(page)).includes(`$ true #${n}`), "the typed line").catch(async (error) => {
    throw new Error(`${error.message}; the screen:\n${await screenText(page)}`);
  });
  await page.evaluate((marker) => {
    const rows = document.querySelector(".xterm-rows");
    const lines = () => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd());
    window.__prompt = new Promise((resolve) => {
      let down = null;
      document.addEventListener("keydown", (event) => { down = event.timeStamp; }, { capture: true, once: true });
      const observer = new MutationObserver(() => {
        const shown = lines();
        const at = shown.findIndex((r) => r.endsWith(marker));
        if (down !== null && at >= 0 && shown.slice(at + 1).some((r) => r === "$")) {
          observer.disconnect();
          resolve(performance.now() - down);
        }
      });
      observer.observe(rows, { subtree: true, childList: true, characterData: true });
    });
  }, `$ true #${n}`);
  await page.keyboard.press("Enter");
  const ms = await Promise.race([page.evaluate(() => window.__prompt), sleep(KEY_LIMIT_MS).then(() => null)]);
  if (ms === null) throw new Error(`no prompt after line ${n}; the screen:\n${await screenText(page)}`);
  return ms;
}

/** The guard section of the "on" run: 200 user rules that never match, 500 exceptions. */
function benchGuard() {
  const userRules = Array.from({ length: 200 }, (_, i) => ({
    id: `user.bench-${i}`, name: `Bench ${i}`, enabled: true, severity: "danger", mode: "command", program: `benchtool${i}`,
  }));
  const exceptions = Array.from({ length: 500 }, (_, i) => ({
    id: `bench-ex-${i}`, ruleId: "fs.rm-root", scope: "server", serverId: "s-box",
    sha256: i.toString(16).padStart(64, "0"), text: `rm -rf /tmp/bench-${i}`, createdAt: 0,
  }));
  return { enabled: true, notice: 1, userRules, exceptions };
}

async function guardMain(sshd) {
  const on = await openChromium(sshd, buildDir, benchGuard());
  const off = await openChromium(sshd, buildDir, { enabled: false, notice: 1 });
  try {
    const counts = await on.guardCounts();
    console.log(`guard on: ${counts.user} user rules, ${counts.exceptions} exceptions, ${counts.builtin - counts.builtinDisabled} built-in rules on`);
    if (counts.user !== 200 || counts.exceptions !== 500) throw new Error("the guard did not take the benchmark's rules and exceptions");
    const times = { on: [], off: [] };
    for (let n = 0; n < GUARD_LINES; ++n) {
      // Turns alternate, so neither always goes first.
      const order = n % 2 === 0 ? [["on", on], ["off", off]] : [["off", off], ["on", on]];
      for (const [key, run] of order) times[key].push(await run.enterToPrompt(n));
    }
    const line = (name, v) => `${name.padEnd(34)} median ${median(v).toFixed(1)} ms, p95 ${p95(v).toFixed(1)} ms (${v.length} lines)`;
    console.log(line("guard on (200 rules, 500 exceptions)", times.on));
    console.log(line("guard off", times.off));
    console.log(`added by the guard: median ${(median(times.on) - median(times.off)).toFixed(1)} ms,` +
      ` p95 ${(p95(times.on) - p95(times.off)).toFixed(1)} ms; ratio on/off median x${(median(times.on) / median(times.off)).toFixed(2)},` +
      ` p95 x${(p95(times.on) / p95(times.off)).toFixed(2)}`);
  } finally {
    await on.close();
    await off.close();
  }
}

// ------------------------------------------------------- ssh in xterm -----

function tmux(socket, ...argv) {
  return runOk("tmux", ["-L", socket, ...argv]);
}

/** OpenSSH's ssh in xterm, inside tmux, on `sshd`, pinned to `algorithms`. */
async function openXterm(sshd, display, size, algorithms, dir) {
  const config = join(dir, "ssh_pinned.conf");
  writeFileSync(config, [
    "Host *", `  User ${USER}`, `  IdentityFile ${sshd.clientKey}`, "  IdentitiesOnly yes", "  BatchMode yes",
    "  StrictHostKeyChecking no", "  UserKnownHostsFile /dev/null", "  GlobalKnownHostsFile /dev/null",
    "  ControlMaster no", "  ControlPath none", "  LogLevel ERROR",
    // Without a connection of ours to copy (--only xterm), OpenSSH's own choice.
    ...(algorithms.cipher ? [`  KexAlgorithms ${algorithms.kex}`, `  HostKeyAlgorithms ${algorithms.hostkey}`, `  Ciphers ${algorithms.cipher}`] : []),
    ...(algorithms.mac ? [`  MACs ${algorithms.mac}`] : []), "",
  ].join("\n"));
  const socket = `vhbench-${process.pid}`;
  const env = { ...process.env, DISPLAY: display, TERM: "xterm-256color" };
  delete env.TMUX;
  const ssh = `ssh -F ${config} -t -p ${sshd.port} 127.0.0.1`;
  // tmux's status line takes a row: one more row keeps the pane at the size of our terminal.
  const xterm = track(spawn("xterm", ["-geometry", `${size.cols}x${size.rows + 1}+${WIDTH}+0`, "-fa", "Monospace", "-fs", "10",
    "-e", "tmux", "-L", socket, "-f", "/dev/null", "new-session", "-s", "bench", ssh], { env, stdio: "ignore" }));
  const close = async () => {
    spawnSync("tmux", ["-L", socket, "kill-server"]);
    if (xterm.exitCode === null) {
      const ended = new Promise((r) => xterm.once("exit", r));
      xterm.kill("SIGTERM");
      await ended;
    }
  };
  try {
    const pane = () => tmux(socket, "capture-pane", "-p", "-t", "bench");
    await until(() => { try { return /\$\s*$/m.test(pane()); } catch { return false; } }, "the shell in xterm");
    const typeLine = async (text) => {
      tmux(socket, "send-keys", "-t", "bench", "-l", text);
      tmux(socket, "send-keys", "-t", "bench", "Enter");
    };
    const paneSize = await sttySize(typeLine, async () => pane());
    const check = negotiated(sshd.log);

    const cat = async (file, round) => {
      await typeLine("clear");
      const m = markerCommand(`xdone${round}x`);
      tmux(socket, "send-keys", "-t", "bench", "-l", `cat ${file}; ${m.typed}`);
      const t0 = Date.now();
      tmux(socket, "send-keys", "-t", "bench", "Enter");
      await until(async () => m.shown.test(pane()), "the end marker in xterm", CAT_LIMIT_MS, 25);
      return Date.now() - t0;
    };
    const echo = async () => {
    await typeLine("clear");
    const echo = [];
    let missed = 0;
    const missedKey = (error, screen) => {
      ++missed;
      console.error(`${error.message}; the pane:\n${screen}`);
      return false;
    };
    for (let line = 0; echo.length < KEYS && missed < MAX_MISSED; ++line) {
      const prefix = `#k${line}-`;
      tmux(socket, "send-keys", "-t", "bench", "-l", prefix);
      await until(() => pane().split("\n").some((r) => r.trimEnd().endsWith(prefix)), "the line prefix");
      let typed = prefix;
      for (let i = 0; i < 20 && echo.length < KEYS; ++i) {
        const key = String.fromCharCode(97 + ((line * 7 + i) % 26));
        typed += key;
        const t0 = process.hrtime.bigint();
        tmux(socket, "send-keys", "-t", "bench", "-l", key);
        const seen = await until(() => pane().split("\n").some((r) => r.trimEnd().endsWith(typed)), "an echo in xterm", KEY_LIMIT_MS, 0)
          .catch((error) => missedKey(error, pane()));
        if (!seen) break;
        echo.push(Number(process.hrtime.bigint() - t0) / 1e6);
      }
      tmux(socket, "send-keys", "-t", "bench", "Enter");
      await until(() => lastRow(pane()) === "$", "the prompt in xterm");
    }
    return { echo, missed };
    };
    return { size: paneSize, algorithms: check, cat, echo, close };
  } catch (error) {
    await close();
    throw error;
  }
}

// --------------------------------------------------------- real window ----

/**
 * The real program under the bench's Xvfb, on a throwaway data folder. It is
 * driven with xdotool (there is no window manager: the bench gives its
 * window the input focus); what it showed is read from its log, where the
 * page's acknowledgement of each output chunk is answered once the emulator
 * has taken the chunk in.
 */
async function openWindow(sshd, display, dir, renderer, build) {
  const root = join(dir, `window-${renderer}${build.tag}`);
  const w = await launchWindow({
    buildDir: build.dir, display, root,
    files: {
      "servers.json": tools.boxServers({ port: sshd.port, user: USER }),
      "settings.json": { ui: { language: "en" }, terminal: { renderer } },
      "known_hosts.json": {
        [`[127.0.0.1]:${sshd.port}`]: { algorithm: "ssh-ed25519", fingerprint: sshd.fingerprint, addedAt: Date.now() },
      },
    },
  });
  const { env, xdo, raise, diagLines, quiet, close } = w;
  // The times at which the page's acknowledgements of output were answered.
  const ackTimes = () => diagLines().filter((l) => l.includes("ipc call answered channel=ssh:ack ")).map(stampOf);
  // The accent fills a dialog's primary button, which the frame shows nowhere else in that size.
  const dialogShown = () => {
    const done = spawnSync(join(build.dir, "tests/screenshot"), [join(root, "shot.png"), "3b9cc4"], { env, encoding: "utf8" });
    return done.status === 0 && Number(done.stdout) > 1500;
  };
  try {
    await fromPalette(w, "box", "ssh:connect");
    // The host key was trusted beforehand; the password question has the keyboard in its field.
    await until(dialogShown, "the password question");
    xdo("type", "--delay", "20", "--", PASSWORD);
    xdo("key", "Return");
    await until(() => ackTimes().length > 0, "the shell's first output");
    // Into the terminal.
    xdo("mousemove", "--window", w.window, "800", "500", "click", "1");
    await quiet(1500);

    const typeLine = async (text) => {
      xdo("type", "--delay", "20", "--", text);
      xdo("key", "Return");
    };
    // The shell runs on this machine: it tells its size through a file.
    const sizeFile = `/home/${USER}/size-${process.pid}`;
    rmSync(sizeFile, { force: true });
    await typeLine(`stty size > ${sizeFile}`);
    const sizeText = await until(() => existsSync(sizeFile) && readFileSync(sizeFile, "utf8").trim(), "stty size in the window");
    rmSync(sizeFile, { force: true });
    const [rows, cols] = sizeText.split(" ").map(Number);

    const cat = async (file, round) => {
      raise();
      await typeLine("clear");
      await quiet(1000);
      xdo("type", "--delay", "20", "--", `cat ${file}; echo wdone${round}x-$((40+2))`);
      await quiet(500);
      const before = ackTimes().length;
      const t0 = Date.now();
      xdo("key", "Return");
      // The end: output acknowledged, then none for a while.
      await until(() => ackTimes().length > before, "output in the window", STEP_LIMIT_MS, 50);
      await quiet(3000, CAT_LIMIT_MS);
      const acks = ackTimes();
      return acks[acks.length - 1] - t0;
    };
    const echoes = async () => {
    raise();
    await typeLine("clear");
    await quiet(1000);
    const echo = [];
    const inPage = [];
    let missed = 0;
    for (let line = 0; echo.length < KEYS && missed < MAX_MISSED; ++line) {
      xdo("type", "--delay", "20", "--", `#k${line}-`);
      await quiet(300);
      for (let i = 0; i < 20 && echo.length < KEYS; ++i) {
        const key = String.fromCharCode(97 + ((line * 7 + i) % 26));
        const before = diagLines().length;
        const t0 = Date.now();
        xdo("key", key);
        // The acknowledgement of the key's echo (and the key's own request, when it is logged before it).
        const seen = await until(() => {
          const lines = diagLines().slice(before);
          const ack = lines.findIndex((l) => l.includes("ipc call answered channel=ssh:ack "));
          if (ack < 0) return null;
          const write = lines.slice(0, ack).find((l) => l.includes("ipc call answered channel=ssh:write "));
          return { write: write ? stampOf(write) : null, ack: stampOf(lines[ack]) };
        }, "an echo in the window", KEY_LIMIT_MS, 2).catch((error) => {
          ++missed;
          console.error(`${error.message}; the log since the key:\n${diagLines().slice(before).join("\n")}`);
          return null;
        });
        if (!seen) break;
        echo.push(seen.ack - t0);
        if (seen.write !== null) inPage.push(seen.ack - seen.write);
      }
      xdo("key", "Return");
      await quiet(300);
    }
    return { echo, inPage, missed };
    };
    return { size: { rows, cols }, renderer, cat, echo: echoes, close };
  } catch (error) {
    await close();
    throw error;
  }
}

// --------------------------------------------------------------- report ---

function report(name, run, peer, base) {
  const mibs = run.cat.map((ms) => (MIB / ms) * 1000);
  console.log(`${name.padEnd(28)} cat ${MIB} MiB: median ${(median(run.cat) / 1000).toFixed(2)} s (${median(mibs).toFixed(1)} MiB/s)` +
    ` [${run.cat.map((ms) => (ms / 1000).toFixed(1)).join(", ")} s]` +
    `  echo: median ${median(run.echo).toFixed(1)} ms, p95 ${p95(run.echo).toFixed(1)} ms (${run.echo.length} keys)`);
  if (peer) {
    console.log(`${"".padEnd(28)} vs ssh in xterm: cat time x${(median(run.cat) / median(peer.cat)).toFixed(2)},` +
      ` echo median x${(median(run.echo) / median(peer.echo)).toFixed(2)}, p95 x${(p95(run.echo) / p95(peer.echo)).toFixed(2)}`);
  }
  if (base) {
    console.log(`${"".padEnd(28)} vs the baseline build: cat time x${(median(run.cat) / median(base.cat)).toFixed(2)},` +
      ` echo median x${(median(run.echo) / median(base.echo)).toFixed(2)}, p95 x${(p95(run.echo) / p95(base.echo)).toFixed(2)}`);
  }
}

async function main() {
  if (process.getuid?.() !== 0) {
    console.error("run as root: the benchmark adds a user and runs sshd");
    process.exit(2);
  }
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-terminal-bench-"));
  chmodSync(dir, 0o755);
  if (ONLY.has("guard")) {
    const sshd = await startBenchSshd(dir, USER, PASSWORD);
    try {
      await guardMain(sshd);
    } finally {
      await sshd.stop();
      rmSync(dir, { recursive: true, force: true });
    }
    return;
  }
  const file = join(dir, "big.txt");
  writeTextFile(file, MIB);
  const running = [];
  const runners = [];
  const results = {};
  const loads = [loadavg()[0]];
  try {
    const sshd = await startBenchSshd(dir, USER, PASSWORD);
    running.push(sshd);
    const xvfb = await startXvfb(dir, SCREEN_WIDTH, HEIGHT);
    running.push(xvfb);
    console.log(`Xvfb on ${xvfb.display}`);
    // Warm the page cache so the first round reads the file as the others do.
    readFileSync(file);

    // All are open at once so that the rounds can take turns.
    let chromiumFacts = null;
    const suffix = (build) => (build.tag ? `@${build.tag}` : "");
    for (const build of BUILDS) {
      if (!ONLY.has("chromium")) break;
      const c = await openChromium(sshd, build.dir);
      running.push(c);
      chromiumFacts ??= c;
      runners.push({ key: `chromium${suffix(build)}`, name: `harness chromium (dom)${build.tag ? ` ${build.tag}` : ""}`, run: c });
    }
    for (const build of BUILDS) {
      if (!ONLY.has("window")) break;
      for (const renderer of WINDOW_RENDERERS) {
        const w = await openWindow(sshd, xvfb.display, dir, renderer, build);
        running.push(w);
        runners.push({ key: `window-${renderer}${suffix(build)}`, name: `real window (${renderer})${build.tag ? ` ${build.tag}` : ""}`, run: w });
      }
    }
    if (ONLY.has("xterm")) {
      const size = chromiumFacts?.size ?? runners[0]?.run.size ?? { cols: 150, rows: 45 };
      const x = await openXterm(sshd, xvfb.display, size, chromiumFacts?.algorithms ?? negotiated(sshd.log), dir);
      running.push(x);
      runners.unshift({ key: "xterm", name: "ssh in xterm (tmux)", run: x });
    }
    for (const r of runners) results[r.key] = { cat: [], echo: [], inPage: [] };
    for (let round = 0; round < ROUNDS; ++round) {
      // Every other round runs backwards, so that no runner always comes first after the others.
      for (const r of round % 2 === 0 ? runners : [...runners].reverse()) {
        const ms = await r.run.cat(file, round);
        results[r.key].cat.push(ms);
        loads.push(loadavg()[0]);
        console.log(`  round ${round + 1} ${r.name}: cat ${(ms / 1000).toFixed(2)} s`);
      }
    }
    for (const r of runners) {
      Object.assign(results[r.key], await r.run.echo());
      loads.push(loadavg()[0]);
      const e = results[r.key].echo;
      console.log(`  ${r.name}: echo of ${e.length} keys, median ${median(e).toFixed(1)} ms, p95 ${p95(e).toFixed(1)} ms,` +
        ` ${results[r.key].missed} missed`);
    }
    console.log("");
    console.log(`load average (1 min) during the run: ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)},` +
      ` median ${median(loads).toFixed(1)}; ${ROUNDS} cat rounds taking turns, ${KEYS} keys each`);
    if (chromiumFacts) {
      const a = chromiumFacts.algorithms;
      console.log(`our connection: kex ${a.kex}, host key ${a.hostkey}, cipher ${a.cipher}${a.mac ? `, MAC ${a.mac}` : ""}`);
      console.log(`harness chromium: terminal ${chromiumFacts.size.cols}x${chromiumFacts.size.rows}, DOM renderer, rows read from the page` +
        ` (WebGL ${chromiumFacts.webglInPage ? "is" : "is not"} available in the headless page)`);
    }
    for (const r of runners) {
      if (r.key === "xterm") {
        console.log(`ssh in xterm: pane ${r.run.size.cols}x${r.run.size.rows}, cipher ${r.run.algorithms.cipher};` +
          " typed with tmux send-keys, read with tmux capture-pane (tmux's view, not xterm's pixels)");
      } else if (r.key.startsWith("window-")) {
        console.log(`${r.name}: terminal ${r.run.size.cols}x${r.run.size.rows}, renderer setting ${r.run.renderer};` +
          " keys by xdotool, the end read from the log's answered ssh:ack (the emulator took the chunk in)");
      }
    }
    for (const r of runners) {
      const base = BASELINE && !r.key.includes("@") && r.key !== "xterm" ? results[`${r.key}@base`] : null;
      report(r.name, results[r.key], r.key === "xterm" ? null : results.xterm, base);
      const inPage = results[r.key].inPage ?? [];
      if (inPage.length > 0) {
        console.log(`${"".padEnd(28)} echo from the key's ssh:write to its ssh:ack: median ${median(inPage).toFixed(1)} ms,` +
          ` p95 ${p95(inPage).toFixed(1)} ms (${inPage.length} keys)`);
      }
    }
  } finally {
    for (const r of running.reverse()) await (r.close ?? r.stop).call(r);
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
