// The command guard's input gate in the real window under a headless X
// server: on a production server whose user rule blocks `touch`, a typed
// `touch` line is held back: the guard dialog shows, the marker never
// appears on the server's disk and the block is audited; after the dialog
// closes, an ordinary line still runs.
//
// usage: guard_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display; exit 77 = skipped)
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { boxServers, canRunSshd, startSshd } from "../../frontend/browser-tests/sshTools.mjs";
import { DANGER, runWindowTest, typeText, until, xdotool } from "./window_harness.mjs";

if (!canRunSshd()) {
  console.error("guard_window: running sshd needs root");
  process.exit(77);
}

await runWindowTest("guard", async (test, cleanup) => {
  const sshd = await startSshd({ user: "vhwindow", password: "window pass 1" });
  cleanup(() => sshd.stop());
  const home = `/home/${sshd.user}`;
  const blocked = `${home}/varnhelm-guard-blocked-${process.pid}`;
  const passed = `${home}/varnhelm-guard-passed-${process.pid}`;
  for (const file of [blocked, passed]) {
    rmSync(file, { force: true });
    cleanup(() => rmSync(file, { force: true }));
  }
  const trustedKey = (port) => {
    const file = join(test.data, "known_hosts.json");
    return existsSync(file) && readFileSync(file, "utf8").includes(`127.0.0.1]:${port}`);
  };
  test.writeData("servers.json", boxServers(sshd, { environment: "prod" }));
  test.writeData("settings.json", {
    ui: { language: "en" },
    terminal: { renderer: "dom" },
    guard: {
      notice: 1,
      userRules: [{ id: "user.no-touch", name: "No touch", enabled: true, severity: "critical", mode: "command", program: "touch", actions: { prod: "block" } }],
    },
  });
  const window = await test.start();
  const connects = () => test.diagLines().filter((line) => line.includes("channel=ssh:connect ok=true")).length;

  xdotool("key", "ctrl+k");
  typeText("box");
  xdotool("key", "Return");
  await until("the connect request", () => connects() === 1);
  await until("the host-key question", () => test.dialogShown());
  xdotool("key", "Tab", "Return");
  await until("the trusted host key", () => trustedKey(sshd.port));
  await until("the password question", () => test.dialogShown());
  typeText(sshd.password);
  xdotool("key", "Return");
  await until("the signed-in session", () => test.auditEvents().some((e) => e.event === "ssh.connect.ok"));

  xdotool("mousemove", "--window", window, "800", "500", "click", "1");
  xdotool("key", "Return");
  // A dialog's backdrop darkens the whole window, the terminal's surface too.
  const surface = test.shot("before");
  typeText(`touch ${blocked}`);
  xdotool("key", "Return");
  await until("the block in the audit log", () => test.auditEvents().some((e) => e.event === "guard.block" || (e.event === "guard.check" && e.detail?.action === "block")));
  await until("the block dialog", () => test.shot("blocked") < surface / 2);
  if (existsSync(blocked)) throw new Error("the blocked line ran");

  // The dialog closes on Escape; the blocked line is still typed, so clear it
  // first, once the keyboard is back on the terminal (a busy machine can take
  // a while to close the dialog and hand the focus back).
  xdotool("key", "Escape");
  await until("the block dialog closed", () => test.shot("unblocked") > surface * 0.75);
  xdotool("mousemove", "--window", window, "800", "500", "click", "1");
  xdotool("key", "ctrl+u");
  typeText(`echo passed-$((6*7)) > ${passed}`);
  xdotool("key", "Return");
  await until("the ordinary line ran", () => existsSync(passed) && readFileSync(passed, "utf8") === "passed-42\n");
  if (existsSync(blocked)) throw new Error("the blocked line ran later");

  // Closing the tab of a live connection asks first; on a production server Cancel has the keyboard.
  xdotool("key", "ctrl+shift+w");
  await until("the close question", () => test.pixels("close", DANGER) > 1000);
  xdotool("key", "Tab", "Return");
  await until("the session's end in the audit log", () => test.auditEvents().some((e) => e.event === "ssh.close"));

  await test.closeAndEnd();
});
