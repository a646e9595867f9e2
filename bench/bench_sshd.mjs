// The sshd the terminal benchmarks share: on a free loopback port, letting
// one account in by password (our program) and by key (OpenSSH's client),
// and logging the algorithms each connection negotiated, so that OpenSSH
// can be pinned to the ones ours took.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const tools = await import(pathToFileURL(resolve(here, "../frontend/browser-tests/sshTools.mjs")).href);
const { runOk, track, until } = await import(pathToFileURL(join(here, "window_tools.mjs")).href);

/**
 * sshd in `dir` for `user` (made when missing) with `password`; `clientKey` is the key OpenSSH signs in with.
 * `cpus`, a taskset list, puts the server and all it starts on processors of its own, as a remote server is.
 */
export async function startBenchSshd(dir, user, password, cpus = null) {
  if (spawnSync("id", ["-u", user]).status !== 0) runOk("useradd", ["-m", "-s", "/bin/sh", user]);
  runOk("chpasswd", [], { input: `${user}:${password}\n` });
  mkdirSync("/run/sshd", { recursive: true, mode: 0o755 });
  const hostKey = join(dir, "host_ed25519");
  tools.makeKey(hostKey);
  const clientKey = join(dir, "client_ed25519");
  tools.makeKey(clientKey);
  writeFileSync(join(dir, "authorized_keys"), readFileSync(`${clientKey}.pub`));
  const port = await tools.freePort();
  const config = join(dir, "sshd_config");
  const log = join(dir, "sshd.log");
  writeFileSync(config, [
    `Port ${port}`, "ListenAddress 127.0.0.1", `HostKey ${hostKey}`, `PidFile ${join(dir, "sshd.pid")}`,
    "PasswordAuthentication yes", "KbdInteractiveAuthentication no", "UsePAM no",
    "PubkeyAuthentication yes", `AuthorizedKeysFile ${join(dir, "authorized_keys")}`,
    `AllowUsers ${user}`, "StrictModes no", "LogLevel DEBUG1", "MaxStartups 100:30:200", "MaxSessions 100", "",
  ].join("\n"));
  const command = ["/usr/sbin/sshd", "-D", "-f", config, "-E", log];
  const argv = cpus ? ["taskset", "-c", cpus, ...command] : command;
  const child = track(spawn(argv[0], argv.slice(1), { stdio: "ignore" }));
  await until(() => tools.accepting(port), "sshd to listen");
  return {
    port,
    log,
    clientKey,
    user,
    password,
    fingerprint: tools.fingerprint(`${hostKey}.pub`),
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await ended;
    },
  };
}

/** The algorithms sshd reports for the connections logged so far, newest last. */
export function negotiated(sshdLog) {
  const text = readFileSync(sshdLog, "utf8");
  const all = (re) => [...text.matchAll(re)].map((m) => m[1]);
  const last = (list) => list[list.length - 1];
  const cipher = last(all(/kex: client->server cipher: (\S+)/g));
  const mac = last(all(/kex: client->server cipher: \S+ MAC: (\S+)/g));
  return {
    kex: last(all(/kex: algorithm: (\S+)/g)),
    hostkey: last(all(/kex: host key algorithm: (\S+)/g)),
    cipher,
    mac: mac && mac !== "<implicit>" ? mac : null,
  };
}
