// A local shell in the real window under a headless X server: the program
// opens a local shell tab from the keyboard, the shell runs what is typed
// into it, its output reaches the page's terminal, and closing the tab ends
// the shell. What the window did is read
// where it lands: the typed command's file, the audit log, the diagnostic log
// and the process table.
//
// A middle click pastes, once, what another program holds as the X primary
// selection, and not what the terminal itself selected.
//
// The close question is seen on the screen: the default theme's danger
// colour fills its close button, which the frame shows nowhere else in that
// size.
//
// usage: local_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir> <primary_owner>
//        (under with-display)
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { DANGER, alive, runWindowTest, typeText, until, xdotool } from "./window_harness.mjs";

await runWindowTest("local", async (test, cleanup) => {
  const marker = join(test.scratch, "typed.txt");
  const pastedMarker = join(test.scratch, "pasted.txt");
  const primaryOwner = process.argv[6];
  if (!primaryOwner) throw new Error("no primary_owner given");
  let shellPid = null;
  let owner = null;
  cleanup(() => {
    if (shellPid && alive(shellPid)) process.kill(shellPid, "SIGKILL");
    if (owner && owner.exitCode === null) owner.kill("SIGTERM");
  });
  test.writeData("settings.json", { ui: { language: "en" }, terminal: { renderer: "dom" } });
  const window = await test.start();

  // The new local shell shortcut starts the user's shell in a tab of its own.
  xdotool("key", "ctrl+shift+t");
  const opened = await until("the shell's start in the audit log", () => test.audited("local.open"));
  if (!String(opened.detail?.shell ?? "").startsWith("path:")) throw new Error(`unexpected start ${JSON.stringify(opened)}`);

  // Into the terminal, and a command whose effect lands on the disk. Its
  // output ends in a cursor position query that only the page's terminal
  // answers, after it has drawn the "out-" before it: the answer (row;column)
  // is written to the file with the shell's own process id. The click hands
  // the keyboard to the terminal only once the page has handled it: an empty
  // line first, so the command itself arrives whole.
  xdotool("mousemove", "--window", window, "800", "500", "click", "1");
  xdotool("key", "Return");
  typeText(`printf 'out-\\033[6n'; IFS= read -rs -d R pos; echo "typed-$((6*7)) $$ \${pos#*[}" > ${marker}`);
  xdotool("key", "Return");
  const written = await until("the typed command ran in the shell and its output reached the page", () => {
    const text = existsSync(marker) ? readFileSync(marker, "utf8") : "";
    return /^typed-42 \d+ \d+;5\n$/.test(text) ? text : null;
  });
  shellPid = Number(written.trim().split(" ")[1]);
  if (!alive(shellPid)) throw new Error(`the shell ${shellPid} is not running`);
  test.shot("shell");

  // Another program owns the primary selection; a middle click on the
  // terminal pastes it, once, and Return runs it.
  owner = spawn(primaryOwner, [`echo "pasted-$((7*6))" >> ${pastedMarker}`], { stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolve, reject) => {
    owner.stdout.once("data", resolve);
    owner.once("exit", (code) => reject(new Error(`primary_owner ended with ${code}`)));
  });
  xdotool("mousemove", "--window", window, "800", "500", "click", "2");
  xdotool("key", "Return");
  const pasted = await until("the middle click pasted the primary selection", () =>
    existsSync(pastedMarker) ? readFileSync(pastedMarker, "utf8") : null);
  if (pasted !== "pasted-42\n") throw new Error(`the paste ran as ${JSON.stringify(pasted)}`);

  // Closing the tab of a running shell asks first, on its red close button.
  xdotool("key", "ctrl+shift+w");
  await until("the close question", () => test.pixels("close", DANGER) > 1000);
  xdotool("key", "Return");
  const closed = await until("the shell's end in the audit log", () => test.audited("local.close"));
  if (closed.detail?.reason !== "closed by user" || closed.connId !== opened.connId) {
    throw new Error(`unexpected close ${JSON.stringify(closed)} after ${JSON.stringify(opened)}`);
  }
  await until("the shell process ends", () => !alive(shellPid));

  await test.closeAndEnd();
});
