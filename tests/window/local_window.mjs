// A local shell in the real window under a headless X server: the program
// opens a local shell tab from the keyboard, the shell runs what is typed
// into it, its output reaches the page's terminal, and closing the tab ends
// the shell. What the window did is read
// where it lands: the typed command's file, the audit log, the diagnostic log
// and the process table.
//
// The close question is seen on the screen: the default theme's danger
// colour fills its close button, which the frame shows nowhere else in that
// size.
//
// usage: local_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display)
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { DANGER, alive, runWindowTest, typeText, until, xdotool } from "./window_harness.mjs";

await runWindowTest("local", async (test, cleanup) => {
  const marker = join(test.scratch, "typed.txt");
  let shellPid = null;
  cleanup(() => {
    if (shellPid && alive(shellPid)) process.kill(shellPid, "SIGKILL");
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
