// Remote desktops in the real window, by hand: how many places of a moving
// square reach the screen per second, the bytes per second from the server,
// and the time from a key to the marker's new colour on the screen, for the
// program and for a native viewer of the same server, in alternating rounds.
//
// The server's display runs the engine benchmark's picture: a 48 px white
// square moving 8 px at 60 Hz on black, and a marker that flips between red
// and green on each key. VNC: TigerVNC's Xvnc (security None) beside
// vncviewer; RDP: FreeRDP's shadow server (TLS, no sign-in) on Xvfb beside
// xfreerdp. Each viewer reaches the server through one counting relay and
// shows on an Xvfb display of its own, which a small X client samples: a row
// through the square every half millisecond and the marker's point; the keys
// go in by XTEST on that display. Both viewers stay connected throughout,
// so the server's work falls on each alike; the marker flips for both.
// Paint time is the page's own figure, shown by its speed panel (RDP); this
// script does not read it.
//
// The peers draw the desktop 1:1, and so does ours by default (the server's
// size mode "original"); "--mode fit" scales it to the tab, as a server
// without that option shows, which here is a scale just off 1 and costs
// WebKit a filtered repaint of the canvas on every update.
//
// usage (under tests/with-display, for its session bus and home):
//   tests/with-display node bench/remote_window_bench.mjs <varnhelm> [--protocol vnc|rdp] [--size 1920x1080]
//          [--rounds N] [--seconds N] [--keys N] [--mode fit|original]
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection, createServer } from "node:net";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

const argv = process.argv.slice(2);
const program = argv[0];
const option = (name, fallback) => {
  const i = argv.indexOf(`--${name}`);
  return i > 0 ? argv[i + 1] : fallback;
};
if (!program) {
  console.error("usage: remote_window_bench.mjs <varnhelm> [--protocol vnc|rdp] [--size WxH] [--rounds N] [--seconds N] [--keys N] [--mode fit|original]");
  process.exit(64);
}
const PROTOCOL = option("protocol", "vnc");
const [W, H] = option("size", "1920x1080").split("x").map(Number);
const ROUNDS = Number(option("rounds", "3"));
const SECONDS = Number(option("seconds", "10"));
const KEYS = Number(option("keys", "15"));
const MODE = option("mode", "original");
// The viewers' screens: room for the desktop and the program's bars around it.
const VIEW_W = W + 360;
const VIEW_H = H + 160;
const STEP_LIMIT_MS = 60_000;

// The picture and the sampler, in one small X client built for this run.
const HELPER = String.raw`
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1e3 + t.tv_nsec / 1e6; }
static int near(unsigned long p, unsigned long want) {
  for (int s = 0; s < 24; s += 8) if (abs((int)((p >> s) & 255) - (int)((want >> s) & 255)) > 48) return 0;
  return 1;
}

static int pattern(Display* d) {
  int sc = DefaultScreen(d), w = DisplayWidth(d, sc), h = DisplayHeight(d, sc);
  XSetWindowAttributes a = {0};
  a.override_redirect = True; a.background_pixel = 0; a.event_mask = KeyPressMask | StructureNotifyMask;
  Window win = XCreateWindow(d, RootWindow(d, sc), 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
  XMapRaised(d, win);
  for (XEvent e;;) { XNextEvent(d, &e); if (e.type == MapNotify) break; }
  XSetInputFocus(d, win, RevertToPointerRoot, CurrentTime);
  GC gc = XCreateGC(d, win, 0, NULL);
  int green = 0, x = 0, mx = 32, my = h - 32;
  XSetForeground(d, gc, 0xff0000); XFillRectangle(d, win, gc, mx - 16, my - 16, 32, 32);
  double next = now_ms();
  for (;;) {
    XSetForeground(d, gc, 0); XFillRectangle(d, win, gc, x, 200, 48, 48);
    x = (x + 8) % (w - 48);
    XSetForeground(d, gc, 0xffffff); XFillRectangle(d, win, gc, x, 200, 48, 48);
    XFlush(d);
    next += 16.667;
    if (now_ms() > next + 100) next = now_ms();
    for (double t = now_ms(); t < next; t = now_ms()) {
      struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, (int)(next - t) + 1);
      while (XPending(d)) {
        XEvent e; XNextEvent(d, &e);
        if (e.type == KeyPress) {
          green = !green;
          XSetForeground(d, gc, green ? 0x00ff00 : 0xff0000); XFillRectangle(d, win, gc, mx - 16, my - 16, 32, 32);
          XFlush(d);
        }
      }
    }
  }
}

// Finds the square's band and the marker on the screen; 0 when not both are shown.
static int locate(Display* d, int* row, int* mx, int* my) {
  Window root = DefaultRootWindow(d);
  int sc = DefaultScreen(d), w = DisplayWidth(d, sc), h = DisplayHeight(d, sc);
  XImage* im = XGetImage(d, root, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!im) return 0;
  int top = -1, bottom = -1, band = -1; long rx = 0, ry = 0, rn = 0;
  for (int y = 0; y < h; ++y) {
    int run = 0, best = 0;
    for (int x = 0; x < w; ++x) {
      unsigned long p = XGetPixel(im, x, y);
      run = near(p, 0xffffff) ? run + 1 : 0;
      if (run > best) best = run;
      if (near(p, 0xff0000) || near(p, 0x00ff00)) { rx += x; ry += y; ++rn; }
    }
    if (band >= 0) continue;
    if (best >= 16) { if (top < 0) top = y; bottom = y; } else if (top >= 0 && bottom >= top + 8) band = (top + bottom) / 2; else top = bottom = -1;
  }
  XDestroyImage(im);
  if (band < 0 || rn < 64) return 0;
  *row = band; *mx = rx / rn; *my = ry / rn;
  return 1;
}

static int colour_at(Display* d, int x, int y) {
  XImage* im = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  unsigned long p = XGetPixel(im, 0, 0);
  XDestroyImage(im);
  return near(p, 0xff0000) ? 0 : near(p, 0x00ff00) ? 1 : -1;
}

// Samples for the given seconds, then times each key: prints one JSON line.
static int sample(Display* d, double seconds, int keys) {
  int row, mx, my;
  double give_up = now_ms() + 60000;
  while (!locate(d, &row, &mx, &my)) { if (now_ms() > give_up) { printf("{\"error\":\"picture not found\"}\n"); return 1; } poll(NULL, 0, 50); }
  int sc = DefaultScreen(d), w = DisplayWidth(d, sc);
  Window root = DefaultRootWindow(d);
  long moves = 0; int pos = -2;
  double end = now_ms() + seconds * 1000;
  while (now_ms() < end) {
    XImage* im = XGetImage(d, root, 0, row, w, 1, AllPlanes, ZPixmap);
    int found = -1, run = 0;
    for (int x = 0; x < w && found < 0; ++x) { run = near(XGetPixel(im, x, 0), 0xffffff) ? run + 1 : 0; if (run == 4) found = x - 3; }
    XDestroyImage(im);
    if (found >= 0 && found != pos) { pos = found; ++moves; }
    struct timespec ts = {0, 500000}; nanosleep(&ts, NULL);
  }
  KeyCode k = XKeysymToKeycode(d, XK_a);
  printf("{\"moves\":%ld,\"seconds\":%g,\"keys\":[", moves, seconds);
  for (int i = 0; i < keys; ++i) {
    int before = colour_at(d, mx, my);
    double sent = now_ms();
    XTestFakeKeyEvent(d, k, True, CurrentTime); XTestFakeKeyEvent(d, k, False, CurrentTime); XFlush(d);
    double ms = -1;
    while (now_ms() - sent < 3000) {
      int c = colour_at(d, mx, my);
      if (c >= 0 && c != before) { ms = now_ms() - sent; break; }
      struct timespec ts = {0, 500000}; nanosleep(&ts, NULL);
    }
    printf("%s%.1f", i ? "," : "", ms);
    fflush(stdout);
    poll(NULL, 0, 150 + rand() % 100);
  }
  printf("]}\n");
  return 0;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  if (argc > 1 && !strcmp(argv[1], "pattern")) return pattern(d);
  if (argc > 3 && !strcmp(argv[1], "sample")) return sample(d, atof(argv[2]), atoi(argv[3]));
  return 64;
}
`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(what, check, limit = STEP_LIMIT_MS) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}
const quantile = (values, q) => {
  const s = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const median = (values) => quantile(values, 0.5);
const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
const accepting = (port) =>
  new Promise((resolve) => {
    const socket = createConnection(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
// A number whose socket is left over from a killed server would pass the readiness check at once.
function freeDisplay() {
  for (let n = 120; n < 400; ++n)
    if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`) && !taken.has(n)) return taken.add(n), n;
  throw new Error("no free X display number");
}
const taken = new Set();

const scratch = mkdtempSync(join(tmpdir(), "varnhelm-remote-bench-"));
const running = [];
const start = (cmd, args, env = {}) => {
  const p = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
  p.exited = new Promise((resolve) => p.once("exit", resolve));
  p.log = [];
  p.stderr.on("data", (c) => p.log.push(c));
  running.push(p);
  return p;
};
async function xvfb(width, height) {
  const n = freeDisplay();
  const p = start("Xvfb", [`:${n}`, "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-br"]);
  await until(`Xvfb :${n}`, () => existsSync(`/tmp/.X11-unix/X${n}`));
  return { display: `:${n}`, process: p };
}

/** One connection at a time to the server; counts the bytes coming from it. */
function relay(target) {
  const counter = { bytes: 0 };
  const server = createServer((viewer) => {
    viewer.setNoDelay(true);
    const upstream = createConnection(target, "127.0.0.1");
    upstream.setNoDelay(true);
    upstream.on("data", (chunk) => {
      counter.bytes += chunk.length;
      if (!viewer.write(chunk)) upstream.pause();
    });
    viewer.on("drain", () => upstream.resume());
    viewer.pipe(upstream);
    const end = () => {
      viewer.destroy();
      upstream.destroy();
    };
    viewer.on("error", end).on("close", end);
    upstream.on("error", end).on("close", end);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ port: server.address().port, counter, server })));
}

const sampleOn = (helper, display, seconds, keys) =>
  new Promise((resolve, reject) => {
    const p = spawn(helper, ["sample", String(seconds), String(keys)], { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "inherit"] });
    const out = [];
    p.stdout.on("data", (c) => out.push(c));
    p.once("exit", () => {
      try {
        const r = JSON.parse(Buffer.concat(out).toString().trim().split("\n").pop());
        if (r.error) reject(new Error(`${display}: ${r.error}`));
        else resolve(r);
      } catch (e) {
        reject(new Error(`sampler on ${display}: ${e.message}`));
      }
    });
  });

function linesOf(dir, match) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !match(entry.name)) continue;
    out.push(...readFileSync(join(entry.parentPath ?? entry.path, entry.name), "utf8").split("\n"));
  }
  return out;
}

let failed = false;
try {
  const helper = join(scratch, "picture");
  writeFileSync(`${helper}.c`, HELPER);
  const built = spawnSync("cc", ["-O2", "-o", helper, `${helper}.c`, "-lX11", "-lXtst"], { encoding: "utf8" });
  if (built.status !== 0) throw new Error(`building the picture client: ${built.stderr}`);

  // The server.
  const port = await freePort();
  let serverDisplay;
  if (PROTOCOL === "vnc") {
    const n = freeDisplay();
    serverDisplay = `:${n}`;
    start("Xvnc", [serverDisplay, "-rfbport", String(port), "-interface", "127.0.0.1", "-nolisten", "tcp", "-geometry", `${W}x${H}`,
      "-depth", "24", "-SecurityTypes", "None", "-AlwaysShared"]);
  } else {
    serverDisplay = (await xvfb(W, H)).display;
    start("freerdp-shadow-cli", [`/port:${port}`, "/bind-address:127.0.0.1", "-auth", "/sec:tls"], { DISPLAY: serverDisplay });
  }
  await until("the server listens", () => accepting(port));
  start(helper, ["pattern"], { DISPLAY: serverDisplay });

  // Ours: the program on its own screen, its window filling it.
  const ours = await xvfb(VIEW_W, VIEW_H);
  const oursRelay = await relay(port);
  const data = join(scratch, "data");
  mkdirSync(data, { recursive: true });
  writeFileSync(
    join(data, "servers.json"),
    JSON.stringify({ version: 1, groups: [], servers: [{ id: "s-bench", name: "bench-desktop", host: "127.0.0.1", port: oursRelay.port, protocol: PROTOCOL, [PROTOCOL]: { resize: MODE }, ...(PROTOCOL === "rdp" ? { username: "bench" } : {}) }] }),
  );
  writeFileSync(join(data, "settings.json"), JSON.stringify({ ui: { language: "en" } }));
  const app = spawn(program, [], {
    env: { ...process.env, DISPLAY: ours.display, VARNHELM_USER_DATA: data, VARNHELM_LOG: "info,ipc=trace", LC_ALL: "en_US.UTF-8", LANG: "en_US.UTF-8" },
    stdio: ["ignore", "ignore", "ignore"],
    detached: true,
  });
  running.push({ kill: () => process.kill(-app.pid, "SIGKILL") });
  const onOurs = (...args) => {
    const done = spawnSync("xdotool", args, { encoding: "utf8", env: { ...process.env, DISPLAY: ours.display } });
    if (done.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${done.stderr}`);
    return done.stdout.trim();
  };
  const answered = (channel) => linesOf(join(data, "diag"), (n) => n.endsWith(".log")).some((l) => l.includes("ipc call answered") && l.includes(`channel=${channel} ok=true`));
  await until("the catalogue", () => answered("servers:load"));
  const window = await until("the program's window", () => {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(app.pid)], { encoding: "utf8", env: { ...process.env, DISPLAY: ours.display } });
    return found.status === 0 ? found.stdout.trim().split("\n")[0] : null;
  });
  onOurs("windowsize", window, String(VIEW_W), String(VIEW_H));
  onOurs("windowmove", window, "0", "0");
  onOurs("windowfocus", "--sync", window);
  // The page may not take keys yet when its catalogue has loaded: the palette is tried until it runs.
  const connects = () => linesOf(join(data, "diag"), (n) => n.endsWith(".log")).some((l) => l.includes("channel=remote:connect ok=true"));
  await until("the connect request", async () => {
    onOurs("key", "Escape");
    onOurs("mousemove", "--window", window, String(VIEW_W / 2), String(VIEW_H / 2), "click", "1");
    onOurs("key", "ctrl+k");
    onOurs("type", "--delay", "20", "--", "bench-desktop");
    onOurs("key", "Return");
    for (let i = 0; i < 100 && !connects(); ++i) await sleep(100);
    return connects();
  });
  // The shadow server signs in anyone; the program still asks for a password, which has the
  // keyboard, and then about the certificate, whose question starts on "Cancel"; the next button trusts.
  const connected = () => linesOf(data, (n) => /^audit-.*\.jsonl$/.test(n)).some((l) => l.includes('"remote.connect.ok"'));
  if (PROTOCOL === "rdp") {
    await sleep(3000);
    onOurs("type", "--delay", "20", "--", "x");
    onOurs("key", "Return");
    await sleep(3000);
    if (!connected()) onOurs("key", "Tab", "Return");
  }
  await until("the connected session", connected);
  // The screen takes the keyboard once clicked; the click lands on the picture, which ignores it.
  onOurs("mousemove", "--window", window, String(VIEW_W / 2), String(VIEW_H / 2), "click", "1");

  // The peer on a screen of the same size.
  const peer = await xvfb(VIEW_W, VIEW_H);
  const peerRelay = await relay(port);
  const peerName = PROTOCOL === "vnc" ? "vncviewer" : "xfreerdp";
  if (PROTOCOL === "vnc")
    start("vncviewer", ["-FullScreen", "-SecurityTypes=None", "-Shared", "-RemoteResize=0", `127.0.0.1::${peerRelay.port}`], { DISPLAY: peer.display });
  else
    start("xfreerdp", [`/v:127.0.0.1:${peerRelay.port}`, "/u:bench", "/p:x", "/sec:tls", "/cert:ignore", "/f", `/size:${W}x${H}`, "/bpp:32", "/rfx", "-gfx", "-compression", "/network:lan", "-decorations", "/log-level:ERROR"], {
      DISPLAY: peer.display,
    });

  const results = { ours: [], [peerName]: [] };
  const sides = [
    ["ours", ours.display, oursRelay.counter],
    [peerName, peer.display, peerRelay.counter],
  ];
  const loads = [];
  for (let round = 0; round < ROUNDS; ++round) {
    for (const [name, display, counter] of round % 2 === 0 ? sides : [...sides].reverse()) {
      loads.push(loadavg()[0]);
      const before = counter.bytes;
      const started = Date.now();
      const r = await sampleOn(helper, display, SECONDS, 0);
      const bytes = counter.bytes - before;
      const elapsed = (Date.now() - started) / 1000;
      const keys = (await sampleOn(helper, display, 0.1, KEYS)).keys;
      const row = { movesPerSecond: r.moves / r.seconds, mbPerSecond: bytes / elapsed / 1e6, keys: keys.filter((k) => k >= 0), keyMs: median(keys.filter((k) => k >= 0)), missed: keys.filter((k) => k < 0).length };
      results[name].push(row);
      console.log(`round ${round + 1} ${name}: ${row.movesPerSecond.toFixed(1)} moves/s, ${row.mbPerSecond.toFixed(3)} MB/s, key ${row.keyMs.toFixed(1)} ms (${row.missed} missed)`);
    }
  }
  const summary = (name) => ({
    movesPerSecond: median(results[name].map((r) => r.movesPerSecond)),
    mbPerSecond: median(results[name].map((r) => r.mbPerSecond)),
    keyMs: median(results[name].map((r) => r.keyMs)),
    keyP95: quantile(results[name].flatMap((r) => r.keys), 0.95),
  });
  const a = summary("ours");
  const b = summary(peerName);
  console.log(`${PROTOCOL} ${W}x${H} (${MODE}), ${ROUNDS} rounds of ${SECONDS} s, load ${median(loads).toFixed(1)} (1-min, median)`);
  console.log(`ours:        ${a.movesPerSecond.toFixed(1)} moves/s  ${a.mbPerSecond.toFixed(3)} MB/s  key-to-screen ${a.keyMs.toFixed(1)} ms (p95 ${a.keyP95.toFixed(1)})`);
  console.log(`${peerName.padEnd(12)} ${b.movesPerSecond.toFixed(1)} moves/s  ${b.mbPerSecond.toFixed(3)} MB/s  key-to-screen ${b.keyMs.toFixed(1)} ms (p95 ${b.keyP95.toFixed(1)})`);
  console.log(`ratio ours/${peerName}: moves ${(a.movesPerSecond / b.movesPerSecond).toFixed(2)}, bytes ${(a.mbPerSecond / b.mbPerSecond).toFixed(2)}, key-to-screen ${(a.keyMs / b.keyMs).toFixed(2)}`);
} catch (error) {
  failed = true;
  console.error(`remote_window_bench: ${error.message}`);
  for (const p of running) if (p.log?.length) console.error(`${p.spawnargs?.[0]}: ${Buffer.concat(p.log).toString().slice(-2000)}`);
} finally {
  // X servers end on SIGTERM, which removes their lock and socket; killed, they leave both behind.
  const xservers = running.filter((p) => ["Xvfb", "Xvnc"].includes(p.spawnargs?.[0]));
  for (const p of running.reverse()) {
    try {
      p.kill(xservers.includes(p) ? "SIGTERM" : "SIGKILL");
    } catch {}
  }
  await Promise.race([Promise.all(xservers.map((p) => p.exited)), sleep(5000)]);
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
