// The SSH road in the real window under a headless X server: the program
// opens a catalogue server from the palette, the host-key and password
// questions are answered from the keyboard as a user would, the shell runs
// what is typed into it, and closing the tab ends the session. What the
// window did is read where it lands: the trust store, the sshd account's
// files, the audit log and the diagnostic log.
//
// Dialogs are seen on the screen: their backdrop darkens the window and the
// default theme's accent fills their primary button (the close question's is
// red, which the frame shows nowhere else in that size).
//
// usage: ssh_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display; exit 77 = skipped)
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { boxServers, canRunSshd, startSshd } from "../../frontend/browser-tests/sshTools.mjs";
import { DANGER, runWindowTest, typeText, until, xdotool } from "./window_harness.mjs";

if (!canRunSshd()) {
  console.error("ssh_window: running sshd needs root");
  process.exit(77);
}

await runWindowTest("ssh", async (test, cleanup) => {
  const sshd = await startSshd({ user: "vhwindow", password: "window pass 1" });
  cleanup(() => sshd.stop());
  const marker = `/home/${sshd.user}/varnhelm-window-${process.pid}`;
  rmSync(marker, { force: true });
  cleanup(() => rmSync(marker, { force: true }));
  const trustedKey = (port) => {
    const file = join(test.data, "known_hosts.json");
    return existsSync(file) && readFileSync(file, "utf8").includes(`127.0.0.1]:${port}`);
  };
  test.writeData("servers.json", boxServers(sshd));
  test.writeData("settings.json", { ui: { language: "en" }, terminal: { renderer: "dom" } });
  const window = await test.start();
  const connects = () => test.diagLines().filter((line) => line.includes("channel=ssh:connect ok=true")).length;

  // The page takes the keys in order: the palette opens, ranks "box" first and runs it.
  xdotool("key", "ctrl+k");
  typeText("box");
  xdotool("key", "Return");
  await until("the connect request", () => connects() === 1);

  // The host-key question starts on "Cancel connection"; the next button trusts.
  await until("the host-key question", () => test.dialogShown());
  test.shot("host-key");
  xdotool("key", "Tab", "Return");
  // The page closes the question as it answers, before the key is stored.
  await until("the trusted host key", () => trustedKey(sshd.port));

  // The password question has the keyboard in its field.
  await until("the password question", () => test.dialogShown());
  test.shot("password");
  typeText(sshd.password);
  xdotool("key", "Return");
  await until("the signed-in session", () => test.auditEvents().some((e) => e.event === "ssh.connect.ok"));

  // Into the terminal, and a command whose effect lands on the server's disk.
  // The click hands the keyboard to the terminal only once the page has
  // handled it: an empty line first, so the command itself arrives whole.
  xdotool("mousemove", "--window", window, "800", "500", "click", "1");
  xdotool("key", "Return");
  typeText(`echo typed-$((6*7)) > ${marker}`);
  xdotool("key", "Return");
  await until("the typed command ran on the server", () => existsSync(marker) && readFileSync(marker, "utf8") === "typed-42\n");
  test.shot("shell");

  // Closing the tab of a live connection asks first, on its red close button.
  xdotool("key", "ctrl+shift+w");
  await until("the close question", () => test.pixels("close", DANGER) > 1000);
  xdotool("key", "Return");
  await until("the session's end in the audit log", () => test.auditEvents().some((e) => e.event === "ssh.close"));

  await test.closeAndEnd();
});
