// Starts the browser-test harness program on a fresh data folder and opens
// pages of the front end it serves.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { isDeepStrictEqual } from "node:util";
import { spawnPeer } from "./peerTools.mjs";

// Limits with room for a machine several times slower than usual; a test
// that passes never waits for them.
const START_LIMIT_MS = 30_000;
const STOP_LIMIT_MS = 30_000;
const STEP_LIMIT_MS = 15_000;

let paths = null;
let browser = null;

/** Set once by the runner: the harness binary, the built front end and the browser. */
export function configure(next) {
  paths = { harness: next.harness, frontend: next.frontend };
  browser = next.browser;
}

/**
 * A running harness on a new data folder, with `settings` as its settings
 * file when given and each of `files` ({"servers.json": value}) written into
 * the data folder as JSON first. `ops` collects the window operations it
 * reports ({"op": "setTitle", ...}); `settings()` reads the data folder's
 * settings file, `dataFile(name)` any JSON file of it. `testStreams` adds
 * the harness's test-only stream commands; `env` adds variables to the
 * harness's environment (SSH_AUTH_SOCK, say); `args` adds flags to its
 * command line (a test update feed's key and CA, say). The administrator
 * policy is read from a folder of the harness's own; `policy` is written
 * there first when given, and `writePolicy(value)` replaces it while the
 * harness runs.
 */
export async function startHarness({ locale = "en_US.UTF-8", settings = null, files = {}, testStreams = false, env: extraEnv = {}, args: extraArgs = [], policy = null } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), "varnhelm-browser-"));
  const policyDir = join(dataDir, "policy");
  // Renamed over the file, so the watcher never reads half of it.
  const writePolicy = (value) => {
    const next = join(policyDir, "policy.json.next");
    writeFileSync(next, typeof value === "string" ? value : JSON.stringify(value), { mode: 0o644 });
    renameSync(next, join(policyDir, "policy.json"));
  };
  mkdirSync(policyDir, { mode: 0o755 });
  if (policy !== null) writePolicy(policy);
  const written = settings ? { ...files, "settings.json": settings } : files;
  for (const [name, value] of Object.entries(written)) {
    mkdirSync(dirname(join(dataDir, "data", name)), { recursive: true });
    writeFileSync(join(dataDir, "data", name), JSON.stringify(value));
  }
  // Off the desktop session too: with no session bus the vault cannot reach
  // the keyring item of the user's own copy of the program.
  const env = { ...process.env, ...extraEnv, LC_ALL: locale, LANG: locale, HOME: dataDir, XDG_RUNTIME_DIR: dataDir };
  for (const name of ["LC_MESSAGES", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"]) delete env[name];
  const args = ["--data", join(dataDir, "data"), "--frontend", paths.frontend];
  if (testStreams) args.push("--test-streams");
  args.push(...extraArgs);
  // Always a folder of its own, so no machine's policy changes what a test sees.
  args.push("--policy-dir", policyDir);
  const child = spawnPeer(paths.harness, args, {
    stdio: ["pipe", "pipe", "inherit"],
    env,
  });
  // Closing the input of a harness that already ended is no error.
  child.stdin.on("error", () => undefined);
  const ops = [];
  const opWaiters = new Set();
  let onReady;
  const ready = new Promise((resolve, reject) => {
    onReady = resolve;
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the harness ended before it listened (code ${code})`)));
  });
  createInterface({ input: child.stdout }).on("line", (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof message.port === "number") {
      onReady(message);
      return;
    }
    ops.push(message);
    for (const waiter of [...opWaiters]) waiter();
  });
  const timer = setTimeout(() => child.kill("SIGKILL"), START_LIMIT_MS);
  let address;
  try {
    address = await ready;
  } finally {
    clearTimeout(timer);
  }
  const dataFile = (name) => {
    const file = join(dataDir, "data", name);
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
  };
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

  return {
    dataDir,
    ops,
    url: `http://127.0.0.1:${address.port}/index.html?harness=${address.port}&token=${address.token}`,
    bareUrl: `http://127.0.0.1:${address.port}/index.html`,
    socketUrl: (token) => `ws://127.0.0.1:${address.port}/__ipc?token=${token}`,
    /** The address of the page of a window the back end created (its "createWindow" operation). */
    windowUrl: ({ window, page }) => {
      const url = new URL(page, `http://127.0.0.1:${address.port}`);
      url.searchParams.set("harness", String(address.port));
      url.searchParams.set("token", address.token);
      url.searchParams.set("window", window);
      return url.href;
    },

    /** Resolves with the first reported operation (from `from` on) that `match` accepts. */
    waitForOp(match, { from = 0, timeout = STEP_LIMIT_MS } = {}) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = ops.slice(from).find(match);
          if (!found) return;
          opWaiters.delete(check);
          clearTimeout(limit);
          resolve(found);
        };
        const limit = setTimeout(() => {
          opWaiters.delete(check);
          reject(new Error(`no matching window operation; saw ${JSON.stringify(ops.slice(from))}`));
        }, timeout);
        opWaiters.add(check);
        check();
      });
    },

    /** The saved settings, or null before the first save. */
    settings() {
      return dataFile("settings.json");
    },

    /** A JSON file of the data folder as the back end last wrote it, or null while there is none. */
    dataFile,

    /** Replaces the administrator policy file (a document, or text as it stands). */
    writePolicy,

    /** Resolves with {code, signal} once the harness has ended by itself. */
    exited,

    /** Ends the harness the way the runner always does: its standard input closes. */
    async stop() {
      child.stdin.end();
      const limit = setTimeout(() => child.kill("SIGKILL"), STOP_LIMIT_MS);
      const end = await exited;
      clearTimeout(limit);
      rmSync(dataDir, { recursive: true, force: true });
      return end;
    },
  };
}

/**
 * A fresh browser context on the harness's page, loaded up to the frame.
 * `errors` collects uncaught page errors; a test expects none. `commands`
 * lists what the page sent on the harness socket ({id, command, payload}).
 * `settled()` resolves once every command sent so far has been answered and
 * the page has rendered since: what an input was going to do has been done.
 * `url` opens another page than the main window's (harness.windowUrl).
 */
export async function openFrame(harness, { width = 1280, height = 800, url = harness.url } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  context.setDefaultTimeout(STEP_LIMIT_MS);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  const commands = [];
  const unanswered = new Set();
  const answerWaiters = new Set();
  page.on("websocket", (socket) => {
    socket.on("framesent", ({ payload }) => {
      const message = typeof payload === "string" ? parseJson(payload) : null;
      if (!message || typeof message.id !== "number") return;
      commands.push(message);
      unanswered.add(message.id);
    });
    socket.on("framereceived", ({ payload }) => {
      const message = typeof payload === "string" ? parseJson(payload) : null;
      if (!message || typeof message.id !== "number") return;
      unanswered.delete(message.id);
      for (const waiter of [...answerWaiters]) waiter();
    });
  });
  const answered = () =>
    new Promise((resolve, reject) => {
      const check = () => {
        if (unanswered.size > 0) return;
        answerWaiters.delete(check);
        clearTimeout(limit);
        resolve();
      };
      const limit = setTimeout(() => {
        answerWaiters.delete(check);
        reject(new Error(`commands still unanswered: ${[...unanswered].join(", ")}`));
      }, STEP_LIMIT_MS);
      answerWaiters.add(check);
      check();
    });
  const settled = async () => {
    // An answer may lead to another command: settle until a render sends none.
    for (;;) {
      const sent = commands.length;
      await answered();
      await page.evaluate(
        () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
      );
      if (commands.length === sent && unanswered.size === 0) return;
    }
  };
  await page.goto(url);
  await page.locator(".app-frame").waitFor();
  return { context, page, errors, commands, settled };
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function newContext() {
  return browser.newContext();
}

/**
 * Picks an option of one of the window's list boxes with the pointer, as a
 * user does: `wanted` is the option's value, or { label } its shown text.
 */
export async function choose(combobox, wanted) {
  if ((await combobox.getAttribute("aria-expanded")) !== "true") await combobox.click();
  // One list is open at a time: a press anywhere else closes it.
  const list = combobox.page().locator(".dropdown-list");
  const option = typeof wanted === "string"
    ? list.locator(`[role=option][data-value="${wanted}"]`)
    : list.getByRole("option", { name: wanted.label, exact: true });
  await option.click();
}

/** The texts of a list box's options, opening its list. */
export async function optionTexts(combobox) {
  if ((await combobox.getAttribute("aria-expanded")) !== "true") await combobox.click();
  const options = combobox.page().locator(".dropdown-list [role=option]");
  await options.first().waitFor();
  return options.allTextContents();
}

/** A screenshot of the page named `name`, when BROWSER_TESTS_SCREENSHOTS names a folder to keep them in. */
export async function shot(page, name) {
  const folder = process.env.BROWSER_TESTS_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

/** Reads until the value deep-equals `expected` (the page may render a moment later). */
export async function expectSoon(read, expected, message, timeout = STEP_LIMIT_MS) {
  const until = Date.now() + timeout;
  let actual;
  for (;;) {
    actual = await read();
    if (isDeepStrictEqual(actual, expected)) return;
    if (Date.now() > until) break;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.deepEqual(actual, expected, message);
}
