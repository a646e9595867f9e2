// Many busy SSH terminals at once, by hand: N terminals each print M MiB
// (`yes | head -c M`) while a key is typed every 250 ms in one more
// terminal, whatever comes back. Figures per side: the typed keys' echo
// (median, 95th percentile, maximum, from the key to its echo), the time
// until every busy terminal showed its end marker, the back end's resident
// memory before, at the peak of, and after the burst, and, so that a slow
// echo can be told from a client or processors too busy to see it sooner,
// how late this client's own timer fired and how busy the pinned
// processors were.
//
// The two sides, in one run, taking turns (every other round in reverse
// order), so load changes fall on each alike:
//   - ours: the browser-test harness (the real back end), read through its
//     own event stream over the harness's socket, each output event
//     acknowledged once taken in, as the page's terminals do;
//   - the page: the same back end in the harness's chromium, every terminal
//     a tab of the page (the typed one in view, DOM renderer); the echo from
//     the page's key event to the row showing it, the output until every
//     busy tab's emulator took in all of it (its acknowledgements);
//   - OpenSSH: one `ssh -tt` per terminal on the same sshd, pinned to the
//     key exchange, host key and cipher our connections negotiated, its
//     output read from a pipe.
// Both sides' output is checked: every busy terminal must show the lines
// `yes` printed that its terminal holds (the back end leaves out what would
// scroll past a terminal's history: at least the scrollback's 10,000 lines
// arrive, never more than were printed), then its end marker, and the typed
// terminal every key, in order.
//
// usage (as root: it adds a user and runs sshd; pin both sides to the same
// processors with taskset, which everything started here inherits):
//   taskset -c 0-3 node --experimental-websocket bench/terminal_load_bench.mjs <build dir>
//       [--terminals 40] [--mib 25] [--rounds 2] [--key-ms 250] [--only ours,page,openssh] [--server-cpus 4-7]
// --server-cpus puts sshd and the busy programs on processors of their own, as
// on a remote server: otherwise the server's pseudo-terminals, whose writes
// cost a good deal more than the clients' reading, take the clients' processors.
// The build dir needs the targets varnhelm-browser-harness and varnhelm-frontend.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const frontendSrc = resolve(here, "../frontend");
const tools = await import(pathToFileURL(join(frontendSrc, "browser-tests/sshTools.mjs")).href);
const harnessLib = await import(pathToFileURL(join(frontendSrc, "browser-tests/harness.mjs")).href);
const { benchArguments, sleep, track, until } = await import(pathToFileURL(join(here, "window_tools.mjs")).href);
const { startBenchSshd, negotiated } = await import(pathToFileURL(join(here, "bench_sshd.mjs")).href);

const USER = "vhbench";
const PASSWORD = "bench pass 1";
// A limit only for a run that went wrong.
const BURST_LIMIT_MS = 20 * 60_000;

const { buildDir, option } = benchArguments(
  "usage: taskset -c 0-3 node --experimental-websocket bench/terminal_load_bench.mjs <build dir> [--terminals N] [--mib N] [--rounds N] [--key-ms N] [--only ours,page,openssh] [--server-cpus LIST]");
const TERMINALS = Number(option("terminals", "40"));
const MIB = Number(option("mib", "25"));
const ROUNDS = Number(option("rounds", "2"));
const KEY_MS = Number(option("key-ms", "250"));
// The period of the timer that measures this client's own delays.
const LAG_MS = 5;
const ONLY = new Set(option("only", "ours,page,openssh").split(","));
const SERVER_CPUS = option("server-cpus", "") || null;
if (typeof WebSocket !== "function") throw new Error("run node with --experimental-websocket");

const sorted = (v) => [...v].sort((a, b) => a - b);
const median = (v) => sorted(v)[Math.floor(v.length / 2)];
const p95 = (v) => sorted(v)[Math.max(0, Math.ceil(v.length * 0.95) - 1)];
const BUSY_LINES = (MIB * 1048576) / 2;  // "y\n" each
// The default scrollback: the fewest of the printed lines a terminal holds.
const HELD_LINES = Math.min(BUSY_LINES, 10000);
const showsItsLines = (lines) => lines >= HELD_LINES && lines <= BUSY_LINES;
const KEYS = "abcdefghijklmnopqrstuvwxz";  // no y: the busy terminals print it
const busyCommand = `yes | head -c ${MIB}M; echo done-$((6*7))\n`;

/**
 * What one terminal's output shows, read chunk by chunk: the lines `yes`
 * printed (a pty ends each with CR LF), whether its end marker came, and
 * the letters it echoed for the typed terminal.
 */
class Screen {
  constructor() {
    this.text = "";  // the last characters, for matches across chunks
    this.lines = 0;
    this.done = false;
    this.letters = 0;
    this.typing = false;
    this.bytes = 0;
  }
  take(chunk) {
    this.bytes += chunk.length;
    const joined = this.text + chunk;
    let at = 0;
    while ((at = joined.indexOf("y\r\n", at)) >= 0) {
      // Only a match that ends in this chunk: the kept tail was counted before.
      if (at + 3 > this.text.length) ++this.lines;
      at += 3;
    }
    if (!this.done && joined.includes("done-42")) this.done = true;
    if (this.typing) {
      for (const c of chunk) if (KEYS.includes(c)) ++this.letters;
    }
    this.text = joined.slice(-64);
  }
  has(needle) {
    return this.text.includes(needle);
  }
}

/** The harness processes this run started. */
const harnessPids = () =>
  spawnSync("ps", ["--ppid", String(process.pid), "-o", "pid=,comm="], { encoding: "utf8" }).stdout
    .split("\n").filter((l) => l.includes("varnhelm-brows")).map((l) => Number(l.trim().split(/\s+/)[0]));

/** The harness that `start` starts, and its process. */
async function startHarnessOf(start) {
  const earlier = new Set(harnessPids());
  const harness = await start();
  const pid = harnessPids().find((p) => !earlier.has(p));
  if (!pid) throw new Error("the harness's process was not found");
  return { harness, pid };
}

/** The processors this run may use, from its affinity. */
const pinnedCpus = (() => {
  const list = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync("/proc/self/status", "utf8"))?.[1] ?? "";
  return new Set(list.split(",").flatMap((part) => {
    const [a, b = a] = part.split("-").map(Number);
    return Array.from({ length: b - a + 1 }, (_, i) => a + i);
  }));
})();

/** Busy and total time of the pinned processors so far, in clock ticks. */
function cpuTicks() {
  let busy = 0;
  let total = 0;
  for (const line of readFileSync("/proc/stat", "utf8").split("\n")) {
    const m = /^cpu(\d+) (.*)$/.exec(line);
    if (!m || !pinnedCpus.has(Number(m[1]))) continue;
    const t = m[2].trim().split(/\s+/).map(Number);
    const idle = t[3] + t[4];
    const all = t.slice(0, 8).reduce((a, b) => a + b, 0);
    busy += all - idle;
    total += all;
  }
  return { busy, total };
}

/** The resident memory of process `pid`, in MiB. */
function rssMiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) / 1024 : NaN;
}

/**
 * The burst on one side. `side` starts the busy output of `round`
 * (`begin`), types a key (`key`), says how many keys have echoed
 * (`echoed`) and whether every busy terminal is done (`done`), checks the
 * output (`check`) and erases the typed line (`erase`); `echoTimes`, when
 * given, are the echo times the page measured itself, else they are taken
 * here from the key's sending to the count of echoes reaching it.
 */
async function burst(side, round) {
  const before = rssMiB(side.pid);
  let peak = before;
  const sampler = setInterval(() => {
    peak = Math.max(peak, rssMiB(side.pid));
  }, 100);
  const sentAt = [];
  const echoes = [];
  const watchEchoes = setInterval(() => {
    const n = side.echoed();
    while (echoes.length < n && echoes.length < sentAt.length) echoes.push(performance.now() - sentAt[echoes.length]);
  }, 1);
  await side.armed?.(round);
  // This client's own delays: how late its timer fires, as every echo it
  // measures may be late by as much.
  const lags = [];
  let tick = performance.now();
  const lagTimer = setInterval(() => {
    const now = performance.now();
    lags.push(Math.max(0, now - tick - LAG_MS));
    tick = now;
  }, LAG_MS);
  const ticks0 = cpuTicks();
  const t0 = performance.now();
  side.begin(round);
  const keys = setInterval(() => {
    sentAt.push(performance.now());
    side.key(KEYS[sentAt.length % KEYS.length]);
  }, KEY_MS);
  await until(() => side.done(), `${side.name}: every busy terminal's end`, BURST_LIMIT_MS, 5);
  const outputMs = performance.now() - t0;
  const ticks1 = cpuTicks();
  const busy = (ticks1.busy - ticks0.busy) / Math.max(1, ticks1.total - ticks0.total);
  clearInterval(lagTimer);
  clearInterval(keys);
  await until(() => side.echoed() >= sentAt.length, `${side.name}: the last keys' echo`, 60_000, 5);
  while (echoes.length < sentAt.length) echoes.push(performance.now() - sentAt[echoes.length]);
  clearInterval(watchEchoes);
  clearInterval(sampler);
  // Memory given back: what is left once the back end has been quiet a while.
  let after = rssMiB(side.pid);
  for (let i = 0; i < 50; ++i) {
    await sleep(200);
    const now = rssMiB(side.pid);
    if (Math.abs(now - after) < 0.5 && i >= 10) break;
    after = now;
  }
  await side.check(sentAt.length);
  const measured = (await side.echoTimes?.()) ?? echoes;
  const shown = (await side.shownUnits?.()) ?? 0;
  // The typed line is erased (no letters echo), so that it never fills the terminal's line buffer.
  await side.erase();
  return { outputMs, echoes: measured, before, peak, after, keys: sentAt.length, lags, busy, shown };
}

/** A side of plain screens: the busy ones, then the typed one; `write(i, text)` types into terminal i. */
function screensSide(name, screens, write, pid) {
  const typed = screens.at(-1);
  const busy = screens.slice(0, -1);
  return {
    name,
    pid,
    begin() {
      for (const s of busy) Object.assign(s, new Screen());
      typed.letters = 0;
      typed.typing = true;
      busy.forEach((_, i) => write(i, busyCommand));
    },
    key: (letter) => write(screens.length - 1, letter),
    echoed: () => typed.letters,
    done: () => busy.every((s) => s.done),
    check(keys) {
      const wrong = busy.filter((s) => !showsItsLines(s.lines));
      if (wrong.length > 0) throw new Error(`${name}: ${wrong.length} terminals showed other than ${HELD_LINES}-${BUSY_LINES} lines (${wrong.map((s) => s.lines).join(", ")})`);
      if (typed.letters !== keys) throw new Error(`${name}: ${keys} keys typed, ${typed.letters} echoed`);
      typed.typing = false;
    },
    erase: () => write(screens.length - 1, "\x15"),
    shownUnits: () => busy.reduce((n, s) => n + s.bytes, 0),
  };
}

// ---------------------------------------------------------------- ours ----

/** The harness over its socket: commands, its event stream, acknowledgements. */
async function openOurs(sshd) {
  harnessLib.configure({
    harness: join(buildDir, "tests/browser/varnhelm-browser-harness"),
    frontend: join(buildDir, "frontend/dist"),
    browser: null,
  });
  const { harness, pid } = await startHarnessOf(() => harnessLib.startHarness({
    files: { "servers.json": tools.boxServers(sshd) },
    settings: { ui: { language: "en" } },
  }));
  const token = new URL(harness.url).searchParams.get("token");
  const ws = new WebSocket(harness.socketUrl(token));
  ws.binaryType = "arraybuffer";
  await new Promise((r, j) => { ws.onopen = r; ws.onerror = j; });
  let nextId = 1;
  const answers = new Map();
  const screens = new Map();  // session id -> Screen
  const acks = new Map();  // session id -> [units, seq] not yet sent
  let streamId = null;
  let opened = false;
  let pending = new Uint8Array(0);
  const decoder = new TextDecoder();
  const send = (command, payload) => {
    const id = nextId++;
    ws.send(JSON.stringify({ id, command, payload }));
    return new Promise((r) => answers.set(id, r));
  };
  const ipc = (channel, args) => send("ipc", { channel, args });
  const flushAcks = () => {
    for (const [id, [units, seq]] of acks) void ipc("ssh:ack", [id, units, seq]);
    acks.clear();
  };
  const onEvent = (name, args) => {
    if (name === "__events:open") {
      opened = true;
      return;
    }
    if (name === "ssh:data") {
      const [id, text, seq] = args;
      let screen = screens.get(id);
      if (!screen) screens.set(id, (screen = new Screen()));
      screen.take(text);
      if (acks.size === 0) queueMicrotask(flushAcks);
      const [units] = acks.get(id) ?? [0];
      acks.set(id, [units + text.length, seq]);
      return;
    }
    const prompt = args?.[0];
    if (!prompt || typeof prompt.requestId !== "string") return;
    if (name === "ssh:hostKeyPrompt") void ipc("ssh:hostKeyAnswer", [prompt.requestId, true]);
    else if (name === "ssh:passwordPrompt") void ipc("ssh:passwordAnswer", [prompt.requestId, PASSWORD]);
    else if (name === "vault:savePrompt") void ipc("vault:savePromptAnswer", [prompt.requestId, { answer: "never" }]);
  };
  ws.onmessage = ({ data }) => {
    if (typeof data === "string") {
      const m = JSON.parse(data);
      if (typeof m.id === "number" && answers.has(m.id)) {
        const answer = answers.get(m.id);
        answers.delete(m.id);
        answer(m);
      } else if (typeof m.event === "string") {
        onEvent(m.event, m.args);
      }
      return;
    }
    const bytes = new Uint8Array(data);
    const k = new DataView(data).getUint32(0);
    if (k !== streamId) return;
    const body = bytes.subarray(4);
    ws.send(JSON.stringify({ stream: k, credit: body.length }));
    const joined = new Uint8Array(pending.length + body.length);
    joined.set(pending);
    joined.set(body, pending.length);
    let at = 0;
    while (joined.length - at >= 4) {
      const n = new DataView(joined.buffer, joined.byteOffset + at).getUint32(0);
      if (joined.length - at - 4 < n) break;
      if (n > 0) {
        const m = JSON.parse(decoder.decode(joined.subarray(at + 4, at + 4 + n)));
        onEvent(m.event, m.args);
      }
      at += 4 + n;
    }
    pending = joined.slice(at);
  };
  const answer = await send("event_stream", { token: "bench-stream" });
  if (answer.status !== 200 || typeof answer.stream !== "number") throw new Error(`no event stream: ${JSON.stringify(answer)}`);
  streamId = answer.stream;
  await until(() => opened, "the event stream to open");

  const ids = [];
  for (let i = 0; i <= TERMINALS; ++i) {
    const r = await ipc("ssh:connect", ["s-box", 120, 40]);
    const id = JSON.parse(r.body);
    if (typeof id !== "string") throw new Error(`ssh:connect answered ${r.body}`);
    ids.push(id);
    screens.set(id, new Screen());
  }
  const write = (i, text) => void ipc("ssh:write", [ids[i], text]);
  for (let i = 0; i < ids.length; ++i) {
    await until(() => {
      write(i, "echo ready-$((2+3))\n");
      return until(() => screens.get(ids[i]).has("ready-5"), "ready", 3000, 10).then(() => true, () => false);
    }, `terminal ${i} to start`, 120_000, 0);
  }
  write(ids.length - 1, "cat\n");
  await until(() => screens.get(ids.at(-1)).text.endsWith("cat\r\n"), "cat to start");
  return {
    algorithms: negotiated(sshd.log),
    pid,
    side: screensSide("ours", ids.map((id) => screens.get(id)), write, pid),
    async close() {
      ws.close();
      await harness.stop();
    },
  };
}

// ---------------------------------------------------------------- page ----

/** The rendered rows of the visible terminal. */
const screenText = (page) => page.locator(".xterm-rows:visible").first().evaluate(
  (rows) => [...rows.children].map((row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"));
const lastRow = (screen) => screen.split("\n").map((r) => r.trimEnd()).filter((r) => r !== "").at(-1) ?? "";

/**
 * The harness's chromium page with every terminal a tab of its own (DOM
 * renderer), the typed one in view. The busy tabs wait for a file of the
 * round to start; the page's acknowledgements say what each tab's emulator
 * took in, its own key and row events give the echo.
 */
async function openPage(sshd, dir) {
  const { chromium } = createRequire(join(frontendSrc, "package.json"))("playwright-core");
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  harnessLib.configure({
    harness: join(buildDir, "tests/browser/varnhelm-browser-harness"),
    frontend: join(buildDir, "frontend/dist"),
    browser,
  });
  const { harness, pid } = await startHarnessOf(() => harnessLib.startHarness({
    files: { "servers.json": tools.boxServers(sshd) },
    settings: { ui: { language: "en" }, terminal: { renderer: "dom" } },
  }));
  const { page } = await harnessLib.openFrame(harness, { width: 1280, height: 800 });
  const rounds = Array.from({ length: ROUNDS }, (_, r) => r).join(" ");
  const go = (round) => join(dir, `go-${round}`);
  const loop = `for r in ${rounds}; do while [ ! -e ${dir}/go-$r ]; do sleep 0.05; done; yes | head -c ${MIB}M; echo done-$((6*7)); done\n`;
  for (let i = 0; i <= TERMINALS; ++i) {
    // A new tab shows its file browser in the sidebar: the catalogue is the rail's first.
    const row = page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]");
    if (!(await row.isVisible())) await page.locator("nav.rail button").first().click();
    await row.dblclick();
    if (i === 0) await tools.trustNewHost(page, sshd.fingerprint);
    await tools.answerPassword(page, PASSWORD);
    await until(async () => lastRow(await screenText(page)) === "$", `tab ${i}'s prompt`);
    await page.locator(".xterm-helper-textarea:visible").first().focus();
    await page.keyboard.type(i < TERMINALS ? loop : "cat\n");
  }
  await until(async () => lastRow(await screenText(page)) === "$ cat", "cat in the typed tab");
  // What the page received and acknowledged, per session: a busy tab is done
  // once its emulator took in everything up to its end marker.
  await page.evaluate(() => {
    const transport = window.__varnhelm_harness;
    const invoke = transport.invoke.bind(transport);
    window.__acked = new Map();
    window.__received = new Map();
    transport.invoke = (command, payload) => {
      if (command === "ipc" && payload?.channel === "ssh:ack") {
        const [id, units] = payload.args;
        window.__acked.set(id, (window.__acked.get(id) ?? 0) + units);
      }
      return invoke(command, payload);
    };
    transport.listen("ssh:data", ([id, text]) => {
      let r = window.__received.get(id);
      if (!r) window.__received.set(id, (r = { units: 0, lines: 0, tail: "", doneAt: null }));
      const joined = r.tail + text;
      for (let at = 0; (at = joined.indexOf("y\r\n", at)) >= 0; at += 3) if (at + 3 > r.tail.length) ++r.lines;
      r.units += text.length;
      if (r.doneAt === null && joined.includes("done-42")) r.doneAt = r.units;
      r.tail = joined.slice(-16);
    });
  });
  let echoed = 0;
  let poller = null;
  return {
    side: {
      name: "page",
      pid,
      async armed() {
        await page.locator(".xterm-helper-textarea:visible").first().focus();
        await page.evaluate((letters) => {
          const rows = [...document.querySelectorAll(".xterm-rows")].find((r) => r.offsetParent !== null);
          const count = () => {
            let n = 0;
            for (const c of rows.textContent) if (letters.includes(c)) ++n;
            return n;
          };
          const base = count();
          window.__acked.clear();
          window.__received.clear();
          window.__downs = [];
          window.__echoTimes = [];
          window.__onKey = (e) => {
            if (e.key.length === 1 && letters.includes(e.key)) window.__downs.push(e.timeStamp);
          };
          document.addEventListener("keydown", window.__onKey, { capture: true });
          window.__rows = new MutationObserver(() => {
            const n = count() - base;
            const times = window.__echoTimes;
            while (times.length < n && times.length < window.__downs.length) times.push(performance.now() - window.__downs[times.length]);
          });
          window.__rows.observe(rows, { subtree: true, childList: true, characterData: true });
        }, KEYS);
        echoed = 0;
        poller = setInterval(async () => {
          echoed = await page.evaluate(() => window.__echoTimes.length).catch(() => echoed);
        }, 20);
      },
      begin: (round) => writeFileSync(go(round), ""),
      key: (letter) => void page.keyboard.press(letter),
      echoed: () => echoed,
      done: () => page.evaluate(() => [...window.__received].filter(([id, r]) => r.doneAt !== null
        && (window.__acked.get(id) ?? 0) >= r.doneAt).length).then((n) => n >= TERMINALS),
      async check(keys) {
        clearInterval(poller);
        const lines = await page.evaluate(() => [...window.__received.values()].filter((r) => r.doneAt !== null).map((r) => r.lines));
        if (lines.length !== TERMINALS || !lines.every(showsItsLines)) {
          throw new Error(`page: the busy tabs took in ${lines.join(", ")} lines, each should ${HELD_LINES}-${BUSY_LINES}`);
        }
        const n = await page.evaluate(() => window.__echoTimes.length);
        if (n !== keys) throw new Error(`page: ${keys} keys typed, ${n} echoed`);
      },
      echoTimes: () => page.evaluate(() => {
        document.removeEventListener("keydown", window.__onKey, { capture: true });
        window.__rows.disconnect();
        return window.__echoTimes;
      }),
      erase: () => page.keyboard.press("Control+U"),
      shownUnits: () => page.evaluate(() => [...window.__received.values()].reduce((n, r) => n + r.units, 0)),
    },
    async close() {
      await harness.stop();
      await browser.close();
    },
  };
}

// ------------------------------------------------------------- OpenSSH ----

async function openOpenSsh(sshd, algorithms, dir) {
  const config = join(dir, "ssh_pinned.conf");
  writeFileSync(config, [
    "Host *", `  User ${USER}`, `  IdentityFile ${sshd.clientKey}`, "  IdentitiesOnly yes", "  BatchMode yes",
    "  StrictHostKeyChecking no", "  UserKnownHostsFile /dev/null", "  GlobalKnownHostsFile /dev/null",
    "  ControlMaster no", "  ControlPath none", "  LogLevel ERROR",
    ...(algorithms?.cipher ? [`  KexAlgorithms ${algorithms.kex}`, `  HostKeyAlgorithms ${algorithms.hostkey}`, `  Ciphers ${algorithms.cipher}`] : []),
    ...(algorithms?.mac ? [`  MACs ${algorithms.mac}`] : []), "",
  ].join("\n"));
  const clients = [];
  const screens = [];
  for (let i = 0; i <= TERMINALS; ++i) {
    const child = track(spawn("ssh", ["-F", config, "-tt", "-p", String(sshd.port), "127.0.0.1"],
      { stdio: ["pipe", "pipe", "inherit"], env: { ...process.env, TERM: "xterm-256color" } }));
    const screen = new Screen();
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => screens[i].take(chunk));
    clients.push(child);
    screens.push(screen);
  }
  const write = (i, text) => clients[i].stdin.write(text);
  for (let i = 0; i < clients.length; ++i) {
    await until(() => {
      write(i, "echo ready-$((2+3))\n");
      return until(() => screens[i].has("ready-5"), "ready", 3000, 10).then(() => true, () => false);
    }, `ssh ${i} to start`, 120_000, 0);
  }
  write(clients.length - 1, "cat\n");
  await until(() => screens.at(-1).text.endsWith("cat\r\n"), "cat to start");
  return {
    // Memory: one ssh client's.
    side: screensSide("openssh", screens, write, clients[0].pid),
    async close() {
      for (const c of clients) c.kill("SIGTERM");
    },
  };
}

// ---------------------------------------------------------------- main ----

const dir = mkdtempSync(join(tmpdir(), "vh-load-"));
// The account's shells look for the round's start file here.
chmodSync(dir, 0o755);
const sshd = await startBenchSshd(dir, USER, PASSWORD, SERVER_CPUS);
const results = { ours: [], page: [], openssh: [] };
try {
  const ours = ONLY.has("ours") ? await openOurs(sshd) : null;
  const inPage = ONLY.has("page") ? await openPage(sshd, dir) : null;
  const peer = ONLY.has("openssh") ? await openOpenSsh(sshd, ours?.algorithms, dir) : null;
  console.log(`${TERMINALS} terminals × ${MIB} MiB, a key every ${KEY_MS} ms in one more; algorithms ${JSON.stringify(ours?.algorithms ?? "OpenSSH's own")}`);
  console.log(`processors: ${spawnSync("taskset", ["-p", "-c", String(process.pid)], { encoding: "utf8" }).stdout.trim()}; the server's: ${SERVER_CPUS ?? "the same"}`);
  for (let round = 0; round < ROUNDS; ++round) {
    const sides = [["ours", ours], ["page", inPage], ["openssh", peer]];
    const order = round % 2 === 0 ? sides : sides.reverse();
    for (const [name, side] of order) {
      if (!side) continue;
      const r = await burst(side.side, round);
      results[name].push(r);
      console.log(`round ${round + 1} ${name.padEnd(7)} output ${(r.outputMs / 1000).toFixed(2)} s; echo median ${median(r.echoes).toFixed(1)} ms, p95 ${p95(r.echoes).toFixed(1)} ms, max ${Math.max(...r.echoes).toFixed(1)} ms (${r.keys} keys); RSS ${r.before.toFixed(0)} → peak ${r.peak.toFixed(0)} → after ${r.after.toFixed(0)} MiB${name === "openssh" ? " (one ssh client)" : ""}; this client's timer late by median ${median(r.lags).toFixed(1)} ms, p95 ${p95(r.lags).toFixed(1)} ms; processors ${(r.busy * 100).toFixed(0)}% busy; the busy terminals took in ${(r.shown / 1048576).toFixed(1)} Mi characters`);
    }
  }
  const spread = (v) => `${Math.min(...v).toFixed(2)}–${Math.max(...v).toFixed(2)}`;
  for (const name of ["ours", "page"]) {
    if (results[name].length === 0) continue;
    if (peer) {
      const ratio = (f) => results[name].map((r, i) => f(r) / f(results.openssh[i]));
      const out = ratio((r) => r.outputMs);
      const echo = ratio((r) => median(r.echoes));
      console.log(`${name} / OpenSSH, per round: output ×${median(out).toFixed(2)} (${spread(out)}), echo median ×${median(echo).toFixed(2)} (${spread(echo)})`);
    }
    const mem = results[name].map((r) => (r.after - r.before) / r.before);
    console.log(`${name}: the back end's memory after the burst against before: ${mem.map((m) => `${m >= 0 ? "+" : ""}${(m * 100).toFixed(1)}%`).join(", ")}`);
  }
  await ours?.close();
  await inPage?.close();
  await peer?.close();
} finally {
  await sshd.stop();
  rmSync(dir, { recursive: true, force: true });
}
