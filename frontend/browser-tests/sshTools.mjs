// OpenSSH's own tools as real peers of the tests: keys and certificates made
// by ssh-keygen in a temporary folder, an ssh-agent on a socket there, an sshd
// on loopback, and the steps that sign in to that server from the frame.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { spawnPeer } from "./peerTools.mjs";

const AGENT_START_LIMIT_MS = 30_000;

function run(program, args, env = process.env) {
  const done = spawnSync(program, args, { encoding: "utf8", env });
  if (done.error) throw done.error;
  return done;
}

function runOk(program, args, env) {
  const done = run(program, args, env);
  if (done.status !== 0) throw new Error(`${program} ${args.join(" ")} failed (${done.status}): ${done.stderr}`);
  return done.stdout;
}

/** A temporary folder for key files; `remove()` deletes it. */
export function keyFolder() {
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-keys-"));
  return {
    dir,
    path: (name) => join(dir, name),
    read: (name) => readFileSync(join(dir, name), "utf8"),
    write: (name, text) => writeFileSync(join(dir, name), text, { mode: 0o600 }),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/** Makes a key pair at `file` (and `file.pub`); `extra` adds ssh-keygen options such as ["-m", "PEM"]. */
export function makeKey(file, { type = "ed25519", bits = null, passphrase = "", comment = "", extra = [] } = {}) {
  const args = ["-q", "-t", type, "-N", passphrase, "-C", comment, "-f", file, ...extra];
  if (bits) args.push("-b", String(bits));
  runOk("ssh-keygen", args);
}

/** The SHA-256 fingerprint ssh-keygen reports for a key or public-key file. */
export function fingerprint(file) {
  const found = /\b(SHA256:[A-Za-z0-9+/]+)/.exec(runOk("ssh-keygen", ["-l", "-E", "sha256", "-f", file]));
  if (!found) throw new Error(`no fingerprint for ${file}`);
  return found[1];
}

/**
 * Signs `publicFile` with the CA key; the certificate lands beside it as
 * `<name>-cert.pub`. No principals make a certificate valid for every user.
 */
export function signUserKey(caFile, publicFile, { id, serial, principals = [], validity }) {
  const named = principals.length > 0 ? ["-n", principals.join(",")] : [];
  runOk("ssh-keygen", ["-q", "-s", caFile, "-I", id, "-z", String(serial), ...named, "-V", validity, publicFile]);
  return publicFile.replace(/\.pub$/, "-cert.pub");
}

/**
 * An ssh-agent in the foreground on `socket`, ready once it answers.
 * `add(file)` loads a key into it; `stop()` ends it.
 */
export async function startAgent(socket) {
  const child = spawnPeer("ssh-agent", ["-D", "-a", socket], { stdio: ["ignore", "ignore", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  // A test run that ends early leaves no agent behind.
  const orphan = () => child.kill("SIGKILL");
  process.once("exit", orphan);
  const env = { ...process.env, SSH_AUTH_SOCK: socket };
  // ssh-add -l exits 1 for an agent without keys and 2 while nothing answers on the socket.
  const until = Date.now() + AGENT_START_LIMIT_MS;
  while (run("ssh-add", ["-l"], env).status === 2) {
    if (child.exitCode !== null || Date.now() > until) {
      process.off("exit", orphan);
      child.kill("SIGKILL");
      throw new Error("ssh-agent did not start");
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    socket,
    add: (file) => runOk("ssh-add", ["-q", file], env),
    async stop() {
      process.off("exit", orphan);
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

const SSHD_START_LIMIT_MS = 30_000;

/** A loopback port the system gives a listener on port 0, given back at once. */
function systemPort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Whether a listener can take the loopback port now. */
function listenable(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

/** The lowest port the system picks on its own (a listen on port 0, outgoing connections). */
function systemRangeStart() {
  try {
    return Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || 0;
  } catch {
    return 0;
  }
}

const LOWEST_FREE_PORT = 10_000;

/**
 * A free loopback port (taken and given back at once), below the range the
 * system picks ports from where it can be: a peer of another test that
 * listens on port 0 meanwhile is then never given it, as the C++ tests'
 * free_port() does.
 */
export async function freePort() {
  const start = systemRangeStart();
  if (start > LOWEST_FREE_PORT + 1000) {
    for (let attempt = 0; attempt < 64; attempt++) {
      const port = LOWEST_FREE_PORT + Math.floor(Math.random() * (start - LOWEST_FREE_PORT));
      if (await listenable(port)) return port;
    }
  }
  return systemPort();
}

/** Whether something accepts connections on the loopback port. */
export function accepting(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

/** Whether this process may add users and run sshd (the CI runs as root). */
export const canRunSshd = () => process.getuid?.() === 0;

/**
 * An OpenSSH server on a free loopback port that lets `user` in with
 * `password` (the account is made once with that password); `stop()` ends it
 * and removes its folder. The host key's fingerprint is `fingerprint`.
 * `sftp` offers the SFTP subsystem; `authorizedKey` (the text of a public
 * key) lets that key sign in too.
 */
export async function startSshd({ user = "vhbrowser", password = "browser pass 1", sftp = false, authorizedKey = null } = {}) {
  // Test programs that share an account may make it at the same time.
  if (run("id", ["-u", user]).status !== 0 && run("useradd", ["-m", "-s", "/bin/sh", user]).status !== 0) {
    runOk("id", ["-u", user]);
  }
  // A home left by an earlier account of that name belongs to its old number.
  const home = runOk("getent", ["passwd", user]).trim().split(":")[5];
  mkdirSync(home, { recursive: true });
  runOk("chown", [`${user}:`, home]);
  const set = spawnSync("chpasswd", [], { input: `${user}:${password}\n`, encoding: "utf8" });
  if (set.status !== 0) throw new Error(`chpasswd failed: ${set.stderr}`);
  // sshd's privilege separation folder; a fresh machine may not have it yet.
  mkdirSync("/run/sshd", { recursive: true, mode: 0o755 });
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-sshd-"));
  const hostKey = join(dir, "host_ed25519");
  makeKey(hostKey);
  const port = await freePort();
  const config = join(dir, "sshd_config");
  const keys = join(dir, "authorized_keys");
  if (authorizedKey !== null) {
    // sshd reads the key file as the user, who needs to pass through the folder.
    chmodSync(dir, 0o711);
    writeFileSync(keys, authorizedKey, { mode: 0o644 });
  }
  writeFileSync(config, [
    `Port ${port}`, "ListenAddress 127.0.0.1", `HostKey ${hostKey}`, `PidFile ${join(dir, "sshd.pid")}`,
    "PasswordAuthentication yes", "KbdInteractiveAuthentication no", "UsePAM no",
    ...(authorizedKey !== null ? ["PubkeyAuthentication yes", `AuthorizedKeysFile ${keys}`] : ["PubkeyAuthentication no"]),
    `AllowUsers ${user}`, "StrictModes no", "LogLevel ERROR", ...(sftp ? ["Subsystem sftp internal-sftp"] : []), "",
  ].join("\n"));
  const child = spawnPeer("/usr/sbin/sshd", ["-D", "-e", "-f", config], { stdio: ["ignore", "ignore", "inherit"] });
  const deadline = Date.now() + SSHD_START_LIMIT_MS;
  while (!(await accepting(port))) {
    if (child.exitCode !== null) throw new Error(`sshd ended at start (code ${child.exitCode})`);
    if (Date.now() > deadline) throw new Error("sshd did not start listening");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    port,
    user,
    password,
    fingerprint: fingerprint(`${hostKey}.pub`),
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The servers.json of one password server "box" (id "s-box") on `sshd`; `extra` adds members to it. */
export function boxServers(sshd, extra = {}) {
  return {
    version: 1,
    groups: [],
    servers: [
      { id: "s-box", name: "box", host: "127.0.0.1", port: sshd.port, username: sshd.user, authMethod: "password", order: 0, ...extra },
    ],
  };
}

/** The host-key question's texts in each interface language. */
export const HOST_KEY_TEXTS = {
  en: { title: "New host", fingerprint: "New fingerprint", trust: "Trust and connect" },
  ko: { title: "새 호스트 확인", fingerprint: "새 지문", trust: "신뢰하고 접속" },
};

/** Trusts the new host key the frame asks about, once it shows `fingerprint`. */
export async function trustNewHost(page, fingerprint, texts = HOST_KEY_TEXTS.en) {
  const hostKey = page.getByRole("dialog", { name: texts.title });
  assert.equal(await hostKey.getByLabel(texts.fingerprint).textContent(), fingerprint);
  await hostKey.getByRole("button", { name: texts.trust }).click();
}

/** Answers box's password question. */
export async function enterPassword(page, password) {
  const dialog = page.getByRole("dialog", { name: /box: enter password/ });
  await dialog.getByLabel("Password").fill(password);
  await dialog.getByRole("button", { name: "Connect" }).click();
  await dialog.waitFor({ state: "detached" });
}

/** Answers box's password question and then the offer to save the typed password: not this time. */
export async function answerPassword(page, password) {
  await enterPassword(page, password);
  await page.getByRole("status").filter({ hasText: "Save the password?" }).getByRole("button", { name: "This time only" }).click();
}

/** Opens box from the catalogue and signs in: its new host key, then its password. */
export async function openBox(page, sshd) {
  await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]").dblclick();
  await trustNewHost(page, sshd.fingerprint);
  await answerPassword(page, sshd.password);
}

/** openBox in the Korean interface: the host key trusted without a look at it, the password typed this time only. */
export async function openBoxInKorean(page, sshd) {
  await page.locator(".catalogue-row[data-section=tree][data-kind=server][data-id=s-box]").dblclick();
  await page.getByRole("dialog").getByRole("button", { name: "신뢰하고 접속" }).click();
  const password = page.getByRole("dialog", { name: /box: 비밀번호 입력/ });
  await password.locator("input[type=password]").fill(sshd.password);
  await password.locator("input[type=password]").press("Enter");
  await page.getByRole("status").filter({ hasText: "비밀번호를 저장할까요?" }).getByRole("button", { name: "이번만" }).click();
}

/** Stops each of `running` (an absent one is passed over), one after the other. */
export async function stopInOrder(...running) {
  for (const r of running) await r?.stop();
}
