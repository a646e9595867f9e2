// OpenSSH's own tools as real peers of the key tests: keys and certificates
// made by ssh-keygen in a temporary folder, and an ssh-agent on a socket there.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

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
  const child = spawn("ssh-agent", ["-D", "-a", socket], { stdio: ["ignore", "ignore", "inherit"] });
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
