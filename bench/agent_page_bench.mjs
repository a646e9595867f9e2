// The agent panel, by hand: time from the click on a card's approve button to
// the command's output in the page, in the browser-test harness's headless
// chromium (the whole back end behind its socket) with one terminal tab on a
// loopback sshd and a scripted model answering at once. Each round starts a
// run from the panel's start form (untimed) and times two commands:
//   - `echo <word>`: the click until the word shows in the step's output;
//   - 256 KiB of "a": the click until the step shows the whole output, which
//     the page fetches once the command has ended.
// The page unfolds the step's output block as soon as it appears, from the
// same mutation observer that stops the clock; the click is the page's own
// click event on the button. The peer is `ssh -S` over an OpenSSH master on
// the same sshd, pinned to the algorithms our connection negotiated there, as
// the server's log reports them, timed from the spawn to the end of its
// output; both outputs are checked. Rounds alternate which goes first.
// Beside the page's figure stands the time at which the page's own listener
// of the run events got the first output event (echo) or the command's end
// event (256 KiB): what the back end and the socket take, so the rest is the
// page's; and the time at which the web view's frame that paints the output
// is done (its animation-frame step, then a task after it).
//
// usage (as root: it adds a user and runs sshd):
//   node bench/agent_page_bench.mjs <build dir> [--rounds N (20)] [--trace FILE]
// The build dir needs the target varnhelm-browser-harness and the built front end.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const frontendSrc = resolve(here, "../frontend");
const tools = await import(pathToFileURL(join(frontendSrc, "browser-tests/sshTools.mjs")).href);
const harnessLib = await import(pathToFileURL(join(frontendSrc, "browser-tests/harness.mjs")).href);
const { aiSettings, startScriptedPeer } = await import(pathToFileURL(join(frontendSrc, "browser-tests/aiTools.mjs")).href);
const { chromium } = createRequire(join(frontendSrc, "package.json"))("playwright-core");

const USER = "vhbench";
const PASSWORD = "bench pass 1";
const BIG = 256 * 1024;
const BIG_COMMAND = `head -c ${BIG} /dev/zero | tr '\\0' a`;
// Limits only for a run that went wrong; a sound run never waits for them.
const STEP_LIMIT_MS = 60_000;

const args = process.argv.slice(2);
const buildDir = args[0] && !args[0].startsWith("--") ? resolve(args[0]) : null;
if (!buildDir) {
  console.error("usage: node bench/agent_page_bench.mjs <build dir> [--rounds N]");
  process.exit(2);
}
const at = args.indexOf("--rounds");
const ROUNDS = at >= 0 ? Number(args[at + 1]) : 20;
// --trace FILE: after the timed rounds, five more 256 KiB rounds under a
// chromium trace with V8's sampling profiler, written to FILE, and the page's
// main thread summed up: each trace event's own time by kind, and the samples
// of the page's script apart from the web view's own work, by phase.
const traceAt = args.indexOf("--trace");
const TRACE_FILE = traceAt >= 0 ? resolve(args[traceAt + 1]) : null;

const started = new Set();
process.on("exit", () => {
  for (const child of started) child.kill("SIGKILL");
});
process.on("SIGINT", () => process.exit(130));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const percentile = (values, pct) => {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor((v.length * pct) / 100))];
};

async function until(check, what, limit = STEP_LIMIT_MS) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

function runOk(program, argv, options = {}) {
  const done = spawnSync(program, argv, { encoding: "utf8", ...options });
  if (done.error) throw done.error;
  if (done.status !== 0) throw new Error(`${program} ${argv.join(" ")} failed (${done.status}): ${done.stderr}`);
  return done.stdout;
}

/** An sshd on a free loopback port: USER by password (ours) and by key (OpenSSH's client), logging the negotiated algorithms. */
async function startSshd(dir) {
  if (spawnSync("id", ["-u", USER]).status !== 0) runOk("useradd", ["-m", "-s", "/bin/sh", USER]);
  runOk("chpasswd", [], { input: `${USER}:${PASSWORD}\n` });
  mkdirSync("/run/sshd", { recursive: true, mode: 0o755 });
  const hostKey = join(dir, "host_ed25519");
  tools.makeKey(hostKey);
  const clientKey = join(dir, "client_ed25519");
  tools.makeKey(clientKey);
  // sshd reads the key file as the user, who needs to pass through the folder.
  chmodSync(dir, 0o711);
  writeFileSync(join(dir, "authorized_keys"), readFileSync(`${clientKey}.pub`), { mode: 0o644 });
  const port = await tools.freePort();
  const config = join(dir, "sshd_config");
  const log = join(dir, "sshd.log");
  writeFileSync(config, [
    `Port ${port}`, "ListenAddress 127.0.0.1", `HostKey ${hostKey}`, `PidFile ${join(dir, "sshd.pid")}`,
    "PasswordAuthentication yes", "KbdInteractiveAuthentication no", "UsePAM no",
    "PubkeyAuthentication yes", `AuthorizedKeysFile ${join(dir, "authorized_keys")}`,
    `AllowUsers ${USER}`, "StrictModes no", "LogLevel DEBUG1", "",
  ].join("\n"));
  const child = spawn("/usr/sbin/sshd", ["-D", "-f", config, "-E", log], { stdio: "ignore" });
  started.add(child);
  await until(() => tools.accepting(port), "sshd to listen");
  return {
    port, log, clientKey, user: USER, password: PASSWORD,
    fingerprint: tools.fingerprint(`${hostKey}.pub`),
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await ended;
      started.delete(child);
    },
  };
}

/** The algorithms sshd reports for the newest connection it logged. */
function negotiated(sshdLog) {
  const text = readFileSync(sshdLog, "utf8");
  const last = (re) => [...text.matchAll(re)].map((m) => m[1]).at(-1);
  const mac = last(/kex: client->server cipher: \S+ MAC: (\S+)/g);
  return {
    kex: last(/kex: algorithm: (\S+)/g),
    hostkey: last(/kex: host key algorithm: (\S+)/g),
    cipher: last(/kex: client->server cipher: (\S+)/g),
    mac: mac && mac !== "<implicit>" ? mac : null,
  };
}

/** An OpenSSH master on `sshd`, pinned to `algorithms`; `argv(command)` runs a command over it. */
async function startMaster(dir, sshd, algorithms) {
  const config = join(dir, "ssh_pinned.conf");
  writeFileSync(config, [
    "Host *", `  User ${USER}`, `  IdentityFile ${sshd.clientKey}`, "  IdentitiesOnly yes", "  BatchMode yes",
    "  StrictHostKeyChecking no", "  UserKnownHostsFile /dev/null", "  LogLevel ERROR",
    `  KexAlgorithms ${algorithms.kex}`, `  HostKeyAlgorithms ${algorithms.hostkey}`, `  Ciphers ${algorithms.cipher}`,
    ...(algorithms.mac ? [`  MACs ${algorithms.mac}`] : []), "",
  ].join("\n"));
  const socket = join(dir, "mux");
  const base = ["-F", config, "-S", socket, "-p", String(sshd.port)];
  const child = spawn("ssh", [...base, "-M", "-N", "127.0.0.1"], { stdio: "ignore" });
  started.add(child);
  await until(() => spawnSync("ssh", [...base, "-O", "check", "127.0.0.1"], { stdio: "ignore" }).status === 0, "the OpenSSH master");
  return {
    argv: (command) => [...base, "127.0.0.1", command],
    async stop() {
      spawnSync("ssh", [...base, "-O", "exit", "127.0.0.1"], { stdio: "ignore" });
      if (child.exitCode === null) await new Promise((r) => child.once("exit", r));
      started.delete(child);
    },
  };
}

/** `ssh -S`: spawn to the end of its output, which must hold `want` (or be it, when `whole`). */
function viaMaster(master, command, want, whole) {
  const t0 = process.hrtime.bigint();
  const done = spawnSync("ssh", master.argv(command), { encoding: "utf8", maxBuffer: 4 * BIG });
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (done.status !== 0) throw new Error(`ssh -S failed: ${done.stderr}`);
  if (whole ? done.stdout !== want : !done.stdout.includes(want)) throw new Error("the peer's output differs");
  return ms;
}

/**
 * In the page: clicks the open card's approve button and resolves with the
 * milliseconds until the step's output holds `want` (is `want`, when
 * `whole`), unfolding the output block as it appears, and until the event
 * that carried it (the first output, or the end when `whole`) arrived, and,
 * when `whole`, until the page asked the back end for the whole output and
 * until that answer came. The same moments are left as user-timing marks
 * (vh-click, vh-event, vh-asked, vh-answered, vh-shown) for a trace.
 */
function clickAndWatch({ want, whole, limit }) {
  const panel = document.querySelector("section.ai-panel");
  const button = panel.querySelector(".agent-card button[data-approve]");
  let t0 = 0;
  let arrived = null;
  let asked = null;
  let answered = null;
  const mark = (name) => performance.mark(name);
  const unlisten = window.varnhelm.aiAgent.onEvent((e) => {
    if (arrived === null && e.kind === (whole ? "execEnd" : "execOutput")) {
      arrived = performance.now() - t0;
      mark("vh-event");
    }
  });
  // The facade is frozen: the whole output's request and answer are seen
  // on the harness's socket instead, by the id of the request.
  const send = WebSocket.prototype.send;
  let rawId = null;
  let socket = null;
  const onMessage = (m) => {
    if (rawId === null || answered !== null || typeof m.data !== "string" || !m.data.includes(`"id":${rawId},"status":`)) return;
    answered = performance.now() - t0;
    mark("vh-answered");
  };
  WebSocket.prototype.send = function (data) {
    if (asked === null && typeof data === "string" && data.includes('"channel":"aiAgent:raw"')) {
      asked = performance.now() - t0;
      mark("vh-asked");
      rawId = JSON.parse(data).id;
      socket = this;
      socket.addEventListener("message", onMessage);
    }
    return send.call(this, data);
  };
  return new Promise((resolveMs, reject) => {
    const observer = new MutationObserver(() => check());
    const finish = () => {
      observer.disconnect();
      unlisten();
      WebSocket.prototype.send = send;
      socket?.removeEventListener("message", onMessage);
    };
    const timer = setTimeout(() => {
      finish();
      reject(new Error("the output did not show"));
    }, limit);
    const check = () => {
      const exec = panel.querySelector(".agent-timeline .agent-exec");
      if (!exec) return;
      const toggle = exec.querySelector("button[aria-expanded]");
      if (toggle.getAttribute("aria-expanded") !== "true") {
        toggle.click();
        return;
      }
      const text = exec.querySelector("pre.agent-output")?.textContent ?? "";
      if (whole ? text !== want : !text.includes(want)) return;
      const ms = performance.now() - t0;
      mark("vh-shown");
      finish();
      clearTimeout(timer);
      // The web view's frame that paints it: its animation-frame step, then
      // a task that runs once that frame's layout and paint are done.
      requestAnimationFrame(() =>
        setTimeout(() => {
          mark("vh-frame");
          resolveMs({ ms, arrived, asked, answered, framed: performance.now() - t0 });
        }, 0),
      );
    };
    observer.observe(panel, { subtree: true, childList: true, characterData: true, attributes: true });
    t0 = performance.now();
    mark("vh-click");
    button.click();
  });
}

// What the page's main thread did between two marks of a chromium trace:
// each event's own time (less the events nested in it), by kind, and the
// time it did nothing (waiting for the back end, or for a frame).
const TRACE_KINDS = [
  ["script", /^(FunctionCall|EvaluateScript|v8\.|TimerFire|EventDispatch|FireAnimationFrame|RunMicrotasks|V8\.|MajorGC|MinorGC|BlinkGC|GCEvent|ScheduledAction|HandlePostMessage|XHRReadyStateChange|RunTask)/],
  ["style", /^(UpdateLayoutTree|RecalculateStyles|ParseAuthorStyleSheet|StyleInvalidatorInvalidationTracking)/],
  ["layout", /^(Layout|UpdateLayout|LayoutShift|IntersectionObserverController|ResizeObserverController)/],
  ["paint", /^(Paint|PrePaint|Layerize|UpdateLayer|CompositeLayers|Commit|PaintImage|RasterTask|UpdateLayerTree|BeginMainThreadFrame|BeginFrame|Animation|ScrollLayer|Decode)/],
  ["DOM", /^(ParseHTML|MutationObserver|HitTest|Document::|Node::|TextContent)/],
];
function kindOf(name) {
  for (const [kind, re] of TRACE_KINDS) if (re.test(name)) return kind;
  return "other";
}
// The page's main-thread samples of the trace's V8 profile, in time order:
// [ts, what], where what is "script" (the page's code and the calls it makes
// into the page, layouts it forces included), "gc", "idle", or "browser"
// (the web view's own work outside script: receiving messages, style,
// layout, paint and the frame).
function profileSamples(events, pid, tid) {
  const nodes = new Map();
  const samples = [];
  for (const profile of events.filter((e) => e.name === "Profile" && e.pid === pid && e.tid === tid)) {
    let time = profile.args?.data?.startTime ?? 0;
    for (const chunk of events.filter((e) => e.name === "ProfileChunk" && e.pid === pid && e.id === profile.id)) {
      const data = chunk.args?.data ?? {};
      for (const node of data.cpuProfile?.nodes ?? []) nodes.set(node.id, node);
      const ids = data.cpuProfile?.samples ?? [];
      const deltas = data.timeDeltas ?? [];
      for (let i = 0; i < ids.length; i++) {
        time += deltas[i] ?? 0;
        samples.push([time, ids[i]]);
      }
    }
  }
  const kinds = { "(program)": "browser", "(idle)": "idle", "(garbage collector)": "gc", "(root)": "browser" };
  return samples
    .sort((a, b) => a[0] - b[0])
    .map(([ts, id]) => [ts, kinds[nodes.get(id)?.callFrame?.functionName] ?? "script"]);
}

// Milliseconds of each kind of sample between `from` and `to`.
function sampledBetween(samples, from, to) {
  const out = { script: 0, browser: 0, gc: 0, idle: 0 };
  for (let i = 0; i + 1 < samples.length; i++) {
    const [ts, kind] = samples[i];
    if (ts < from || ts >= to) continue;
    out[kind] += Math.min(samples[i + 1][0], to) - ts;
  }
  return Object.fromEntries(Object.entries(out).map(([k, v]) => [k, v / 1000]));
}

function traceBreakdown(trace) {
  const events = trace.traceEvents ?? trace;
  const marks = events.filter((e) => e.cat?.includes("blink.user_timing") && e.name?.startsWith("vh-"));
  if (marks.length === 0) return [];
  const pid = marks[0].pid;
  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.pid === pid && e.args?.name === "CrRendererMain");
  const tid = main ? main.tid : marks[0].tid;
  const slices = events
    .filter((e) => e.pid === pid && e.tid === tid && e.ph === "X" && typeof e.dur === "number" && e.dur > 0)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const samples = profileSamples(events, pid, tid);
  const rounds = [];
  const byName = (name) => marks.filter((m) => m.name === name).map((m) => m.ts).sort((a, b) => a - b);
  const clicks = byName("vh-click");
  const shown = byName("vh-shown");
  const point = (name, from, to) => byName(name).find((ts) => ts >= from && ts <= to);
  const frames = byName("vh-frame");
  for (const from of clicks) {
    const seen = shown.find((ts) => ts > from);
    if (seen === undefined) continue;
    const to = frames.find((ts) => ts >= seen) ?? seen;
    const own = { script: 0, style: 0, layout: 0, paint: 0, DOM: 0, other: 0 };
    const top = {};
    // Own time of each slice clipped to the window, nested slices taken out.
    const stack = [];
    const clip = (a, b) => Math.max(0, Math.min(b, to) - Math.max(a, from));
    const cover = (e) => [e.ts, e.ts + e.dur];
    let busy = 0;
    for (const e of slices) {
      const [a, b] = cover(e);
      if (b <= from || a >= to) continue;
      while (stack.length > 0 && cover(stack.at(-1))[1] <= a) stack.pop();
      const parent = stack.at(-1);
      const span = clip(a, b);
      const kind = kindOf(e.name);
      own[kind] += span;
      top[e.name] = (top[e.name] ?? 0) + span;
      if (parent) {
        const pk = kindOf(parent.name);
        own[pk] -= span;
        top[parent.name] -= span;
      } else {
        busy += span;
      }
      stack.push(e);
    }
    const ms = (us) => us / 1000;
    rounds.push({
      total: ms(to - from),
      idle: ms(to - from - busy),
      own: Object.fromEntries(Object.entries(own).map(([k, v]) => [k, ms(v)])),
      top: Object.entries(top).filter(([, v]) => v > 100).sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, v]) => [k, ms(v)]),
      event: ms((point("vh-event", from, to) ?? to) - from),
      asked: ms((point("vh-asked", from, to) ?? to) - from),
      answered: ms((point("vh-answered", from, to) ?? to) - from),
      // Click to the end event (the back end and the socket), to the page's
      // request for the whole output, to its answer, to the output in the
      // page, to the end of the frame that paints it.
      phases: (() => {
        const cuts = [from, ...["vh-event", "vh-asked", "vh-answered"].map((n) => point(n, from, seen) ?? seen), seen, to];
        return cuts.slice(1).map((b, i) => ({ ms: ms(b - cuts[i]), ...sampledBetween(samples, cuts[i], b) }));
      })(),
    });
  }
  return rounds;
}

const scratch = mkdtempSync(join(tmpdir(), "varnhelm-agent-page-bench-"));
const sshd = await startSshd(scratch);
const peer = await startScriptedPeer();
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--disable-gpu", "--no-first-run"] });
harnessLib.configure({ harness: join(buildDir, "tests/browser/varnhelm-browser-harness"), frontend: join(buildDir, "frontend/dist"), browser });
const ai = aiSettings(peer.baseUrl, { agent: { enabled: true, maxSteps: 50 }, notices: { agent: 1 } });
ai.profiles[0].agentTools = "native";
const harness = await harnessLib.startHarness({
  files: { "servers.json": { version: 1, groups: [], servers: [{ id: "s-box", name: "box", host: "127.0.0.1", port: sshd.port, username: USER, authMethod: "password", order: 0, environment: "dev" }] } },
  settings: { ui: { language: "en" }, terminal: { renderer: "dom", pasteConfirm: "off" }, ai },
});
let master = null;
try {
  const { context, page } = await harnessLib.openFrame(harness);
  context.setDefaultTimeout(STEP_LIMIT_MS);
  await tools.openBox(page, sshd);
  await page.locator(".xterm-rows").first().waitFor();
  const algorithms = await until(() => {
    const found = negotiated(sshd.log);
    return found.kex && found.cipher ? found : null;
  }, "our connection in the server's log");
  master = await startMaster(scratch, sshd, algorithms);

  await page.getByRole("navigation").getByRole("button", { name: "AI", exact: true }).click();
  const panel = page.locator("section.ai-panel");
  await panel.getByRole("tab", { name: "Agent" }).click();

  let calls = 0;
  const echoEvent = [];
  const bigEvent = [];
  const bigAsked = [];
  const echoFramed = [];
  const bigFramed = [];
  const bigAnswered = [];
  const ours = async (command, want, whole) => {
    calls += 1;
    peer.next({ calls: [{ name: "run_command", args: { command, reason: "bench" } }] });
    peer.next({ calls: [{ name: "finish", args: { summary: `bench run ${calls} done` } }] });
    await panel.getByRole("checkbox", { name: /box/, checked: true }).waitFor();
    await panel.getByLabel("Goal").fill(`bench ${calls}`);
    await panel.getByRole("radio", { name: "Allow changes" }).check();
    await panel.getByRole("button", { name: "Start", exact: true }).click();
    await panel.locator(".agent-card button[data-approve]:not([disabled])").waitFor();
    const { ms, arrived, asked, answered, framed } = await page.evaluate(clickAndWatch, { want, whole, limit: STEP_LIMIT_MS });
    if (arrived === null) throw new Error("the shown output came without its event");
    if (whole && asked !== null && answered !== null) {
      bigAsked.push(asked);
      bigAnswered.push(answered);
    }
    (whole ? bigFramed : echoFramed).push(framed);
    await panel.getByText(`bench run ${calls} done`).first().waitFor();
    await panel.getByRole("button", { name: "New run" }).click();
    (whole ? bigEvent : echoEvent).push(arrived);
    return ms;
  };
  const big = "a".repeat(BIG);

  // A run and a command each, untimed: the page, the connections and the caches warmed up.
  await ours("echo warm-up", "warm-up", false);
  viaMaster(master, "echo warm-up", "warm-up", false);
  echoEvent.length = 0;
  echoFramed.length = 0;

  const echoOurs = [];
  const echoPeer = [];
  const bigOurs = [];
  const bigPeer = [];
  for (let i = 0; i < ROUNDS; i++) {
    const word = `agent-page-bench-${i}`;
    const mine = async () => {
      echoOurs.push(await ours(`echo ${word}`, word, false));
      bigOurs.push(await ours(`${BIG_COMMAND} # ${word}`, big, true));
    };
    const theirs = () => {
      echoPeer.push(viaMaster(master, `echo ${word}`, word, false));
      bigPeer.push(viaMaster(master, BIG_COMMAND, big, true));
    };
    if (i % 2 === 0) {
      await mine();
      theirs();
    } else {
      theirs();
      await mine();
    }
  }
  let traced = [];
  if (TRACE_FILE) {
    await browser.startTracing(page, {
      categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink.user_timing", "v8.execute", "blink", "cc", "toplevel",
        "disabled-by-default-v8.cpu_profiler"],
    });
    for (let i = 0; i < 5; i++) await ours(`${BIG_COMMAND} # traced ${i}`, big, true);
    const buffer = await browser.stopTracing();
    writeFileSync(TRACE_FILE, buffer);
    traced = traceBreakdown(JSON.parse(buffer.toString("utf8")));
  }
  await context.close();
  const report = (what, a, event, framed, b) => {
    const am = percentile(a, 50);
    const bm = percentile(b, 50);
    console.log(`${what}, ${a.length} rounds`);
    console.log(`  page:    median ${am.toFixed(2)} ms, p95 ${percentile(a, 95).toFixed(2)} ms`);
    console.log(`  frame:   median ${percentile(framed, 50).toFixed(2)} ms, p95 ${percentile(framed, 95).toFixed(2)} ms (the web view's frame that paints it done)`);
    console.log(`  event:   median ${percentile(event, 50).toFixed(2)} ms, p95 ${percentile(event, 95).toFixed(2)} ms (its event at the page's listener)`);
    console.log(`  ssh -S:  median ${bm.toFixed(2)} ms, p95 ${percentile(b, 95).toFixed(2)} ms`);
    // Each round holds one of ours and one of the peer's: their ratios give the spread.
    const ratios = a.map((v, i) => v / b[i]);
    console.log(`  ratio median ${(am / bm).toFixed(2)} (rounds ${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)})`);
  };
  console.log(`OpenSSH pinned to kex ${algorithms.kex}, host key ${algorithms.hostkey}, cipher ${algorithms.cipher}${algorithms.mac ? `, MAC ${algorithms.mac}` : ""}`);
  report("approval click to the first output line of echo in the page", echoOurs, echoEvent, echoFramed, echoPeer);
  report("approval click to a 256 KiB output shown to its end in the page", bigOurs, bigEvent, bigFramed, bigPeer);
  if (bigAsked.length > 0) {
    console.log(`  in the page: the whole output asked for at median ${percentile(bigAsked, 50).toFixed(2)} ms, its answer at ${percentile(bigAnswered, 50).toFixed(2)} ms`);
  }
  for (const [i, r] of traced.entries()) {
    const own = Object.entries(r.own).filter(([, v]) => v >= 0.05).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(", ");
    console.log(`  traced round ${i + 1}: ${r.total.toFixed(2)} ms to its frame; end event ${r.event.toFixed(2)}, asked ${r.asked.toFixed(2)}, answered ${r.answered.toFixed(2)}; main thread idle ${r.idle.toFixed(2)} ms, ${own}`);
    console.log(`    most own time: ${r.top.map(([k, v]) => `${k} ${v.toFixed(2)}`).join(", ")}`);
    const names = ["click to end event", "to the page's request", "to its answer", "to shown", "to its frame"];
    console.log(`    sampled (script / web view outside script / gc / idle, ms): ${r.phases
      .map((p, k) => `${names[k]} ${p.ms.toFixed(1)}: ${p.script.toFixed(1)} / ${p.browser.toFixed(1)} / ${p.gc.toFixed(1)} / ${p.idle.toFixed(1)}`)
      .join("; ")}`);
  }
} finally {
  await master?.stop();
  await harness.stop();
  await peer.stop();
  await browser.close();
  await sshd.stop();
  rmSync(scratch, { recursive: true, force: true });
}
