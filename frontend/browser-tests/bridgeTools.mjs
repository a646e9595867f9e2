// The built varnhelm-mcp as the tests' MCP server: started by the MCP SDK's
// stdio transport, or by hand for raw lines and --pair-only, each run with a
// home folder of the test's (where it keeps its key files) and its standard
// error collected. The CTest entry names the program in VARNHELM_MCP_BRIDGE.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { spawnPeer } from "./peerTools.mjs";

export const BRIDGE = process.env.VARNHELM_MCP_BRIDGE ?? "";
export const haveBridge = () => BRIDGE !== "" && existsSync(BRIDGE);

const WAIT_LIMIT_MS = 30_000;

/** A home folder for bridge runs: its key files, and `remove()`. */
export function bridgeHome() {
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-bridge-home-"));
  const keyFile = (label) => join(dir, ".local", "share", "Varnhelm", "mcp", `client-${label}.key`);
  return {
    dir,
    keyFile,
    /** The stored key of a label, or null while there is none. */
    key: (label) => (existsSync(keyFile(label)) ? JSON.parse(readFileSync(keyFile(label), "utf8")) : null),
    mode: (path) => statSync(path).mode & 0o777,
    /** The bridge's diagnostic log, once `diag` exists for it. */
    log: () => readFileSync(join(dir, "diag", "bridge.log"), "utf8"),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/**
 * The whole environment of a run: the SDK passes on only a handful of the
 * test's variables, so the endpoint and a tab's pair go in explicitly. The
 * diagnostic log goes to the home's "diag" folder when that exists; a locale
 * is the agent terminal's, which the bridge speaks.
 */
export function bridgeEnv({ home, endpoint = null, pair = null, locale = null }) {
  const env = { HOME: home.dir, PATH: process.env.PATH ?? "/usr/bin:/bin", VARNHELM_USER_DATA: home.dir };
  if (locale) env.LANG = locale;
  if (endpoint) env.VARNHELM_MCP_ENDPOINT = endpoint;
  if (pair) env.VARNHELM_MCP_PAIR = pair;
  return env;
}

/** Text collected from a stream, with waits on what it holds. */
class Collected {
  constructor(stream) {
    this.text = "";
    this.waiters = new Set();
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      this.text += chunk;
      for (const waiter of [...this.waiters]) waiter();
    });
  }
  /** Resolves with what `test` gives once it gives something. */
  until(test, what, timeout = WAIT_LIMIT_MS) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = test(this.text);
        if (!found) return;
        this.waiters.delete(check);
        clearTimeout(limit);
        resolve(found);
      };
      const limit = setTimeout(() => {
        this.waiters.delete(check);
        reject(new Error(`no ${what} in time; saw ${JSON.stringify(this.text.slice(0, 2000))}`));
      }, timeout);
      this.waiters.add(check);
      check();
    });
  }
  /** The first match of `pattern`. */
  waitFor(pattern, timeout) {
    return this.until((text) => pattern.exec(text), String(pattern), timeout);
  }
}

/** Resolves with the exit code of `child` (null when a signal ended it). */
function exitOf(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once("exit", (code) => resolve(code)));
}

/**
 * An SDK client whose transport spawns the bridge. `connected` settles with
 * the initialize exchange; `stderr` collects what the bridge says to the
 * user; `exited` resolves with its exit code.
 */
export function sdkBridge({ home, endpoint = null, pair = null, locale = null, args = [], name = "SDK bridge agent", version = "0.3.1", command = BRIDGE }) {
  const transport = new StdioClientTransport({ command, args, env: bridgeEnv({ home, endpoint, pair, locale }), stderr: "pipe" });
  const stderr = new Collected(transport.stderr);
  const client = new Client({ name, version });
  const connected = client.connect(transport);
  connected.catch(() => undefined);
  // The SDK keeps its child to itself; the exit code is read off the process
  // object it holds, there from the spawn on.
  const child = transport._process;
  assert.ok(child, "the transport spawned the bridge");
  return {
    client,
    connected,
    stderr,
    exited: exitOf(child),
    close: () => client.close().catch(() => undefined),
  };
}

/**
 * The bridge spawned by hand: `send(text)` writes raw bytes to its input,
 * `line()` takes the next line of its output (parsed), `exited` its code.
 */
export function rawBridge({ home, endpoint = null, pair = null, args = [] }) {
  const child = spawnPeer(BRIDGE, args, { env: bridgeEnv({ home, endpoint, pair }), stdio: ["pipe", "pipe", "pipe"] });
  child.stdin.on("error", () => undefined);
  const stderr = new Collected(child.stderr);
  const stdout = new Collected(child.stdout);
  let taken = 0;
  const exited = exitOf(child);
  return {
    stderr,
    exited,
    send: (text) => new Promise((resolve) => (child.stdin.write(text) ? resolve() : child.stdin.once("drain", resolve))),
    end: () => child.stdin.end(),
    /** The next whole line of output, parsed. */
    async line(timeout) {
      const end = await stdout.until((text) => text.indexOf("\n", taken) + 1, "output line", timeout);
      const text = stdout.text.slice(taken, end - 1);
      taken = end;
      return JSON.parse(text);
    },
    /** Output not yet taken as lines. */
    pending: () => stdout.text.slice(taken),
  };
}

/** The pairing code the bridge shows on standard error, as the user types it. */
export async function shownCode(stderr) {
  const [, code] = await stderr.waitFor(/(?:Enter code|Varnhelm에서 코드) (\d{3}-\d{3})/);
  return code;
}

/**
 * Enters the code the bridge showed and allows the request with `scope`;
 * answers the allowed client record.
 */
export async function allowPairing(ipc, code, { displayName, scope }) {
  let pairing = null;
  const until = Date.now() + WAIT_LIMIT_MS;
  while (!(pairing = (await ipc("mcp:inbox")).pairing)) {
    assert.ok(Date.now() < until, "the pairing request reaches the window");
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.deepEqual(await ipc("mcp:pairSubmitCode", [pairing.pairId, code]), { ok: true });
  const allowed = await ipc("mcp:pairAllow", [{ pairId: pairing.pairId, displayName, scope }]);
  assert.equal(allowed.ok, true, JSON.stringify(allowed));
  return { pairing, client: allowed.client };
}

/** Whether the process `pid` has ended (gone, or a zombie nobody reaped yet). */
export function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}
