// A termination signal in the real window under a headless X server: with a
// live SSH tab, one SIGTERM ends the program as it does with no tab, with
// exit code 0, the session closed and its web processes gone; no close
// question is left on the screen for nobody to answer.
//
// usage: sigterm_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display; exit 77 = skipped)
import { existsSync, readFileSync, rmSync } from "node:fs";
import { boxServers, canRunSshd, keyFolder, makeKey, startAgent, startSshd } from "../../frontend/browser-tests/sshTools.mjs";
import { STEP_LIMIT_MS, groupAlive, runWindowTest, typeText, until, xdotool } from "./window_harness.mjs";

if (!canRunSshd()) {
  console.error("sigterm_window: running sshd needs root");
  process.exit(77);
}

await runWindowTest("sigterm", async (test, cleanup) => {
  // Signed in by the agent with a trusted host key: the tab connects without a question.
  const keys = keyFolder();
  cleanup(() => keys.remove());
  makeKey(keys.path("id"), { comment: "sigterm@test" });
  const agent = await startAgent(keys.path("agent.sock"));
  cleanup(() => agent.stop());
  agent.add(keys.path("id"));
  const sshd = await startSshd({ user: "vhsigterm", authorizedKey: keys.read("id.pub") });
  cleanup(() => sshd.stop());
  test.writeData("servers.json", boxServers(sshd, { authMethod: "agent" }));
  test.writeData("known_hosts.json", {
    [`[127.0.0.1]:${sshd.port}`]: { algorithm: "ssh-ed25519", fingerprint: sshd.fingerprint, addedAt: Date.now() },
  });
  test.writeData("settings.json", { ui: { language: "en" }, terminal: { renderer: "dom" } });
  const window = await test.start({ SSH_AUTH_SOCK: agent.socket });

  xdotool("key", "ctrl+k");
  typeText("box");
  xdotool("key", "Return");
  await until("the signed-in session", () => test.auditEvents().some((e) => e.event === "ssh.connect.ok"));
  // The tab is live in the page: what is typed into it runs on the server.
  const marker = `/home/${sshd.user}/varnhelm-sigterm-${process.pid}`;
  rmSync(marker, { force: true });
  cleanup(() => rmSync(marker, { force: true }));
  xdotool("mousemove", "--window", window, "800", "500", "click", "1");
  xdotool("key", "Return");
  typeText(`echo live-$((6*7)) > ${marker}`);
  xdotool("key", "Return");
  await until("the typed command ran on the server", () => existsSync(marker) && readFileSync(marker, "utf8") === "live-42\n");

  process.kill(test.child.pid, "SIGTERM");
  const end = await Promise.race([test.ended, new Promise((resolve) => setTimeout(() => resolve(null), STEP_LIMIT_MS))]);
  if (!end || end.code !== 0) throw new Error(`one SIGTERM ended the program with ${JSON.stringify(end)}`);
  if (!test.auditEvents().some((e) => e.event === "ssh.close")) throw new Error("the session's end is not in the audit log");
  await until("the program's web processes end", () => !groupAlive(test.child.pid));
});
