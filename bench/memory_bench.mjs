// The program's memory, by hand: the proportional set size (PSS) summed over
// the program and every process below it (WebKit's web and network
// processes), read from /proc/PID/smaps_rollup, at three points of one run
// in the real window under Xvfb:
//   - after start, once the first screen has settled;
//   - after opening N SSH terminals to a loopback sshd (per terminal: the
//     difference over N; and after the first of them, which also brings in
//     what all terminals share, so that the later ones give what one more
//     terminal holds);
//   - after a 1 GiB SFTP download from the same sshd in a file-browser tab;
// beside N sessions of OpenSSH's ssh in xterm to the same sshd (xterm and ssh
// summed the same way) as the floor. Each figure is taken once the sum has
// settled: it is sampled until it stays within a small band for a while.
// Beside PSS each figure is also given "alone": what the processes hold as if
// no other program mapped the libraries they map, which other WebKit programs
// running on the machine at the same time do not move; with --kinds, that
// figure also by process and kind of mapping (libraries, anonymous memory,
// malloc's heap, fonts, shared memory), after start and after the terminals.
//
// usage (as root: it adds a user and runs sshd):
//   node bench/memory_bench.mjs <build dir> [--terminals N] [--mib N] [--baseline <build dir>] [--rounds N] [--kinds 1]
// The build dir needs the target varnhelm. --baseline measures a second
// build (an older one, say) the same way in the same run. The floor is taken
// in every round, and the builds and the floor take turns, every other round
// in reverse order (the floor first), so that a change of load falls on each
// alike; each figure is also given as the median over the rounds (2 unless
// --rounds says otherwise, so that each goes first once).
import { spawn } from "node:child_process";
import { chmodSync, closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, writeSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const tools = await import(pathToFileURL(join(here, "../frontend/browser-tests/sshTools.mjs")).href);
const { benchArguments, fromPalette, launchWindow, startXvfb, track, until } = await import(pathToFileURL(join(here, "window_tools.mjs")).href);

const USER = "vhbench";
const PASSWORD = "bench pass 1";
const WIDTH = 1280;
const HEIGHT = 800;
// The sum counts as settled once its samples over this long stay within the band.
const SETTLE_MS = 10_000;
const SETTLE_BAND = 0.01;
// A sample reads every mapping of the web process (a tenth of a second on a busy machine).
const SAMPLE_MS = 500;
const SETTLE_LIMIT_MS = 180_000;
const DOWNLOAD_LIMIT_MS = 10 * 60_000;
// The first row of the file-browser tab's remote pane, in a 1280 x 800 window.
const REMOTE_ROW = { x: 1000, y: 242 };

const { buildDir, option } = benchArguments("usage: node bench/memory_bench.mjs <build dir> [--terminals N] [--mib N] [--baseline <build dir>] [--rounds N] [--kinds 1]");
const TERMINALS = Number(option("terminals", "10"));
const MIB = Number(option("mib", "1024"));
const BASELINE = option("baseline", null);
const ROUNDS = Number(option("rounds", "2"));
const KINDS = option("kinds", null) !== null;
const mib = (kib) => kib / 1024;

// ------------------------------------------------------------------ PSS ----

/** The parent of every process now running, by process id. */
function parents() {
  const out = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The command name in brackets may hold spaces and brackets: the fields follow the last ")".
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      out.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Ended while the list was read.
    }
  }
  return out;
}

/** `roots` and every process below them. */
function tree(roots) {
  const parentOf = parents();
  const inTree = new Set(roots);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parentOf) {
      if (!inTree.has(pid) && inTree.has(parent)) {
        inTree.add(pid);
        grew = true;
      }
    }
  }
  return [...inTree];
}

/** A process's PSS and its private memory (what it alone holds), in KiB. */
const memoryOf = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return { kib: field("Pss"), own: field("Private_Clean") + field("Private_Dirty") };
  } catch {
    return { kib: 0, own: 0 };
  }
};

const nameOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
};

/**
 * PSS in KiB summed over `roots` and their descendants, with each process's
 * share by name. The private sum (`own`) is given beside it: PSS splits the
 * pages of shared libraries with every other process on the machine that maps
 * them, which on a busy machine moves the figure from run to run.
 */
function pss(roots) {
  const each = tree(roots).map((pid) => ({ name: nameOf(pid), ...memoryOf(pid) }));
  const sum = (key) => each.reduce((total, p) => total + p[key], 0);
  return { kib: sum("kib"), own: sum("own"), processes: each.length, each };
}

/** What a mapping holds, told by its name and permissions. */
function kindOf(path, perms) {
  if (path === "[heap]") return "malloc heap";
  if (path.startsWith("[stack")) return "stacks";
  if (path === "") return perms.includes("x") ? "jit code" : "anonymous";
  if (path.startsWith("[")) return "other";
  if (/memfd:|\/dev\/shm|SYSV|\/dev\/dri/.test(path)) return "shared memory";
  if (/\.(ttf|otf|ttc|pfb|pcf|woff2?)(\.gz)?$|fontconfig/.test(path)) return "fonts";
  if (/libicudata/.test(path)) return "icu data";
  if (/libLLVM|libgallium|\/dri\/|libGL|libEGL|libgbm|libglapi|mesa/.test(path)) return "gl libraries";
  if (/libwebkit|libjavascriptcore/.test(path)) return "webkit libraries";
  if (/\.so/.test(path)) return "other libraries";
  return "other files";
}

/**
 * What the processes of `roots` hold as if nothing else ran, in KiB, by
 * process and by kind of mapping: their anonymous memory, and the resident
 * pages of each file they map counted once (the most any of them has in,
 * with the process that has them). PSS gives a library's pages shared with
 * other programs only a share, so that a second WebKit program elsewhere on
 * the machine (another window, a test) takes tens of MiB off the sum; this
 * figure does not move with them.
 */
function kinds(roots) {
  const byProcess = new Map();
  const files = new Map();
  for (const pid of tree(roots)) {
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps`, "utf8");
    } catch {
      continue;
    }
    const name = `${nameOf(pid)}[${pid}]`;
    const own = new Map();
    byProcess.set(name, own);
    let head = null;
    let rss = 0;
    let anon = 0;
    // The written copies of a file's pages are anonymous: counted as such, not with the file.
    const close = () => {
      if (!head) return;
      const kind = kindOf(head.path, head.perms);
      own.set(kind, (own.get(kind) ?? 0) + anon);
      if (head.file) {
        const seen = files.get(head.file);
        if (!seen || seen.kib < rss - anon) files.set(head.file, { kib: rss - anon, kind, name });
      }
    };
    for (const line of text.split("\n")) {
      const m = /^[0-9a-f]+-[0-9a-f]+ (\S+) ([0-9a-f]+) (\S+) (\d+)\s*(.*)$/.exec(line);
      if (m) {
        close();
        // A mapping of a file has an inode; the file is told by it, not by its
        // path, which deleted files and shared memory segments share.
        head = { perms: m[1], path: m[5], file: m[4] !== "0" ? `${m[3]}:${m[4]}@${m[2]}` : null };
        rss = 0;
        anon = 0;
      } else if (line.startsWith("Rss:")) {
        rss = Number(line.split(/\s+/)[1]);
      } else if (line.startsWith("Anonymous:")) {
        anon = Number(line.split(/\s+/)[1]);
      }
    }
    close();
  }
  for (const { kib, kind, name } of files.values()) {
    const own = byProcess.get(name);
    own.set(kind, (own.get(kind) ?? 0) + kib);
  }
  return byProcess;
}

const total = (own) => [...own.values()].reduce((a, b) => a + b, 0);
const alone = (roots) => [...kinds(roots).values()].reduce((sum, own) => sum + total(own), 0);

const kindsText = (byProcess) => [...byProcess].map(([name, own]) => {
  const parts = [...own].filter(([, kib]) => kib >= 512).sort((a, b) => b[1] - a[1]).map(([kind, kib]) => `${kind} ${mib(kib).toFixed(1)}`);
  return `    ${name} ${mib(total(own)).toFixed(1)} MiB: ${parts.join(", ")}`;
}).join("\n");

const breakdown = (sample) => `alone ${mib(sample.alone).toFixed(1)} MiB, private ${mib(sample.own).toFixed(1)} MiB; ` +
  sample.each.map((p) => `${p.name} ${mib(p.kib).toFixed(1)}`).join(", ");

/**
 * The sums once they have settled: the last sample of a run of samples within
 * the band. The figure as if alone is the one that must settle, as PSS moves
 * whenever a WebKit program elsewhere on a busy machine starts or ends.
 */
async function settledPss(roots) {
  const samples = [];
  let last = null;
  await until(() => {
    last = { at: Date.now(), ...pss(roots), alone: alone(roots) };
    samples.push(last);
    while (samples.length > 1 && samples[0].at < last.at - SETTLE_MS) samples.shift();
    if (last.at - samples[0].at < SETTLE_MS * 0.9) return false;
    const values = samples.map((s) => s.alone);
    return Math.max(...values) - Math.min(...values) <= SETTLE_BAND * last.alone;
  }, "the memory to settle", SETTLE_LIMIT_MS, SAMPLE_MS);
  return last;
}

// ---------------------------------------------------------------- peers ----

/** A file of `mib` MiB of random bytes (SSH does not compress here, but nothing can be skipped). */
function writeRandomFile(path, mib) {
  const chunk = randomBytes(1 << 20);
  const fd = openSync(path, "w");
  for (let i = 0; i < mib; ++i) writeSync(fd, chunk);
  closeSync(fd);
}

const serverName = (i) => `box${String(i + 1).padStart(2, "0")}`;

function catalogue(port) {
  return {
    version: 1,
    groups: [],
    servers: Array.from({ length: TERMINALS }, (_, i) => ({
      id: `s-${serverName(i)}`, name: serverName(i), host: "127.0.0.1", port, username: USER, authMethod: "agent", order: i,
    })),
  };
}

// --------------------------------------------------------------- ours -----

/** The program of `build`: the figures after start, after the terminals and after the download. */
async function measureWindow(build, { sshd, agent, display, dir, remoteFile }) {
  const root = mkdtempSync(join(dir, "window-"));
  const w = await launchWindow({
    buildDir: build, display, root,
    files: {
      "servers.json": catalogue(sshd.port),
      // The guard's first-use notice is taken as read: it would move the file browser's rows down.
      "settings.json": { ui: { language: "en" }, guard: { notice: 1 } },
      "known_hosts.json": {
        [`[127.0.0.1]:${sshd.port}`]: { algorithm: "ssh-ed25519", fingerprint: sshd.fingerprint, addedAt: Date.now() },
      },
    },
    env: { SSH_AUTH_SOCK: agent.socket },
  });
  const roots = [w.program.pid];
  const acks = () => w.answered("ssh:ack");
  try {
    w.raise();
    await w.quiet(2000);
    const start = await settledPss(roots);
    console.log(`  ${build}: after start ${mib(start.kib).toFixed(1)} MiB (${breakdown(start)})`);
    if (KINDS) console.log(kindsText(kinds(roots)));

    let first = null;
    for (let i = 0; i < TERMINALS; ++i) {
      const before = acks();
      await fromPalette(w, serverName(i), "ssh:connect");
      // The shell's first output, taken in by the page.
      await until(() => acks() > before, `the shell of ${serverName(i)}`);
      if (i === 0 && TERMINALS > 1) {
        // The first terminal also brings in what every terminal shares (the
        // emulator's code, compiled as it runs, its fonts): the later ones
        // show what one more terminal holds.
        await w.quiet(2000);
        first = await settledPss(roots);
        console.log(`  ${build}: with 1 terminal ${mib(first.kib).toFixed(1)} MiB (${breakdown(first)})`);
        if (KINDS) console.log(kindsText(kinds(roots)));
      }
    }
    await w.quiet(2000);
    const terminals = await settledPss(roots);
    console.log(`  ${build}: with ${TERMINALS} terminals ${mib(terminals.kib).toFixed(1)} MiB (${breakdown(terminals)})`);
    if (KINDS) console.log(kindsText(kinds(roots)));

    // The file browser of the last terminal's server, in a tab: the remote
    // pane holds the user's home, where the file is; the local pane is the
    // program's home, where it goes.
    const target = join(root, "home", remoteFile.name);
    await fromPalette(w, "file browser in a tab", "sftp:list");
    await w.quiet(1000);
    // A click on the remote pane's first row gives it the keyboard (the row
    // is found by its place: nothing above it changes in this run); typing
    // the name selects the file, and Ctrl+Enter downloads the selection.
    w.xdo("mousemove", "--window", w.window, String(REMOTE_ROW.x), String(REMOTE_ROW.y), "click", "1");
    w.xdo("type", "--delay", "20", "--", remoteFile.name);
    w.xdo("key", "ctrl+Return");
    await until(() => existsSync(target) || existsSync(`${target}.part`) || readdirSync(join(root, "home")).some((n) => n.includes(remoteFile.name)),
      "the download to start", 20_000).catch((error) => {
      throw new Error(`${error.message}: the remote pane's first row was not where the benchmark clicks`);
    });
    const t0 = Date.now();
    await until(() => existsSync(target) && statSync(target).size === remoteFile.size && w.quiet(1000).then(() => true),
      "the download", DOWNLOAD_LIMIT_MS, 250);
    const seconds = (Date.now() - t0) / 1000;
    const downloaded = await settledPss(roots);
    console.log(`  ${build}: after the download (${seconds.toFixed(1)} s) ${mib(downloaded.kib).toFixed(1)} MiB (${breakdown(downloaded)})`);
    rmSync(target, { force: true });
    return { start, first, terminals, downloaded };
  } finally {
    await w.close();
  }
}

// ------------------------------------------------------- ssh in xterm -----

/** N xterm windows, each running OpenSSH's ssh into a login shell on `sshd`. */
async function measureXterm({ sshd, agent, display, dir }) {
  const config = join(dir, "ssh.conf");
  writeFileSync(config, [
    "Host *", `  User ${USER}`, "  BatchMode yes", "  StrictHostKeyChecking no", "  UserKnownHostsFile /dev/null",
    "  GlobalKnownHostsFile /dev/null", "  ControlMaster no", "  ControlPath none", "  LogLevel ERROR", "",
  ].join("\n"));
  const env = { ...process.env, DISPLAY: display, TERM: "xterm-256color", SSH_AUTH_SOCK: agent.socket };
  const home = `/home/${USER}`;
  const xterms = [];
  try {
    for (let i = 0; i < TERMINALS; ++i) {
      // The login shell starts once the session is up; a file tells that it did.
      const ready = join(home, `xterm-ready-${process.pid}-${i}`);
      rmSync(ready, { force: true });
      const remote = `touch ${ready}; exec sh -l`;
      const ssh = `ssh -F ${config} -t -p ${sshd.port} 127.0.0.1 '${remote}'`;
      xterms.push(track(spawn("xterm", ["-geometry", "150x45+0+0", "-fa", "Monospace", "-fs", "10", "-e", ssh], { env, stdio: "ignore" })));
      await until(() => existsSync(ready), "the shell in xterm");
      rmSync(ready, { force: true });
    }
    return await settledPss(xterms.map((x) => x.pid));
  } finally {
    for (const x of xterms) {
      if (x.exitCode !== null || x.signalCode !== null) continue;
      const ended = new Promise((r) => x.once("exit", r));
      x.kill("SIGTERM");
      await ended;
    }
  }
}

// --------------------------------------------------------------- report ---

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** The median of each figure over the rounds of one build, as PSS and as if alone. */
function medians(build, rounds) {
  const figure = (pick) => ["kib", "alone"].map((key) => mib(median(rounds.map((r) => pick(r, key)))));
  const line = (name, [kib, aloneKib], digits = 1) => `${name} ${kib.toFixed(digits)} (alone ${aloneKib.toFixed(digits)})`;
  const parts = [
    line("after start", figure((r, key) => r.start[key])),
    line(`with ${TERMINALS} terminals`, figure((r, key) => r.terminals[key])),
    line("per terminal", figure((r, key) => (r.terminals[key] - r.start[key]) / TERMINALS), 2),
    ...(rounds[0].first ? [
      line("first terminal", figure((r, key) => r.first[key] - r.start[key])),
      line("each after the first", figure((r, key) => (r.terminals[key] - r.first[key]) / (TERMINALS - 1)), 2),
    ] : []),
    line("after the download", figure((r, key) => r.downloaded[key])),
  ];
  console.log(`${build}: median of ${rounds.length} rounds, MiB: ${parts.join(", ")}`);
}

async function main() {
  if (process.getuid?.() !== 0) {
    console.error("run as root: the benchmark adds a user and runs sshd");
    process.exit(2);
  }
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-memory-bench-"));
  chmodSync(dir, 0o755);
  const running = [];
  const loads = [loadavg()[0]];
  try {
    const keyFile = join(dir, "client_ed25519");
    tools.makeKey(keyFile);
    const sshd = await tools.startSshd({ user: USER, password: PASSWORD, sftp: true, authorizedKey: readFileSync(`${keyFile}.pub`, "utf8") });
    running.push(sshd);
    const agent = await tools.startAgent(join(dir, "agent.sock"));
    running.push(agent);
    agent.add(keyFile);
    const xvfb = await startXvfb(dir, WIDTH, HEIGHT);
    running.push(xvfb);

    const name = `memory-bench-${process.pid}.bin`;
    const remotePath = `/home/${USER}/${name}`;
    writeRandomFile(remotePath, MIB);
    chmodSync(remotePath, 0o644);
    const peers = { sshd, agent, display: xvfb.display, dir, remoteFile: { name, size: MIB * 1048576 } };
    try {
      const builds = [buildDir, ...(BASELINE ? [resolve(BASELINE)] : [])];
      const XTERM = Symbol("ssh in xterm");
      const results = [];
      const floors = [];
      for (let round = 0; round < ROUNDS; ++round) {
        const sides = [...builds, XTERM];
        for (const side of round % 2 === 0 ? sides : sides.reverse()) {
          if (side === XTERM) floors.push({ round, ...(await measureXterm(peers)) });
          else results.push({ build: side, round, ...(await measureWindow(side, peers)) });
          loads.push(loadavg()[0]);
        }
      }

      console.log("");
      console.log(`load average (1 min) during the run: ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}`);
      for (const r of results) {
        const per = (key) => mib((r.terminals[key] - r.start[key]) / TERMINALS).toFixed(2);
        const further = (key) => r.first ? `, first ${mib(r.first[key] - r.start[key]).toFixed(1)} MiB, ` +
          `${mib((r.terminals[key] - r.first[key]) / (TERMINALS - 1)).toFixed(2)} MiB each after the first` : "";
        console.log(`${r.build}${ROUNDS > 1 ? ` (round ${r.round + 1})` : ""}: PSS after start ${mib(r.start.kib).toFixed(1)} MiB, with ${TERMINALS} SSH terminals` +
          ` ${mib(r.terminals.kib).toFixed(1)} MiB (${per("kib")} MiB per terminal${further("kib")}),` +
          ` after a ${MIB} MiB SFTP download ${mib(r.downloaded.kib).toFixed(1)} MiB;` +
          ` private ${mib(r.start.own).toFixed(1)}, ${mib(r.terminals.own).toFixed(1)} (${per("own")} per terminal), ${mib(r.downloaded.own).toFixed(1)} MiB;` +
          ` alone ${mib(r.start.alone).toFixed(1)}, ${mib(r.terminals.alone).toFixed(1)} (${per("alone")} per terminal${further("alone")}), ${mib(r.downloaded.alone).toFixed(1)} MiB`);
      }
      if (ROUNDS > 1) for (const build of builds) medians(build, results.filter((r) => r.build === build));
      for (const floor of floors) {
        console.log(`${TERMINALS} ssh in xterm${ROUNDS > 1 ? ` (round ${floor.round + 1})` : ""}: ${mib(floor.kib).toFixed(1)} MiB (${mib(floor.kib / TERMINALS).toFixed(2)} MiB per session),` +
          ` private ${mib(floor.own).toFixed(1)} MiB, alone ${mib(floor.alone).toFixed(1)} MiB, in ${floor.processes} processes`);
      }
      if (ROUNDS > 1) {
        const figure = (key) => mib(median(floors.map((f) => f[key])));
        console.log(`${TERMINALS} ssh in xterm: median of ${ROUNDS} rounds ${figure("kib").toFixed(1)} MiB` +
          ` (${(figure("kib") / TERMINALS).toFixed(2)} MiB per session), alone ${figure("alone").toFixed(1)} MiB`);
      }
    } finally {
      rmSync(remotePath, { force: true });
    }
  } finally {
    for (const r of running.reverse()) await r.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
