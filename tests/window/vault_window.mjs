// The keyboard through the vault's nested dialogs in the real window, with a
// local shell's terminal active: the vault opened from the activity rail, a
// first master password set, the recovery key skipped. The vault then has
// the keyboard, so Escape closes it, and the keyboard goes back to the
// terminal, not to the rail's button (where typing a space would open the
// vault again). What the keys did is read on the disk and the screen.
//
// usage: vault_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display)
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { ACCENT, runWindowTest, typeText, until, xdotool } from "./window_harness.mjs";

// The activity rail's vault button in the 1280x800 window.
const RAIL_VAULT = ["21", "268"];

await runWindowTest("vault", async (test) => {
  const before = join(test.scratch, "before.txt");
  const after = join(test.scratch, "after.txt");
  const ran = (file) => existsSync(file) && readFileSync(file, "utf8") === "42\n";
  // A dialog's backdrop darkens the whole window; only the top dialog's primary button shows the accent whole.
  const modal = (shot) => test.shot(shot) < 100;
  const primary = (shot) => test.pixels(shot, ACCENT) > 600;
  test.writeData("settings.json", { ui: { language: "en" }, terminal: { renderer: "dom" } });
  const window = await test.start();

  xdotool("key", "ctrl+shift+t");
  await until("the shell's start in the audit log", () => test.audited("local.open"));
  xdotool("mousemove", "--window", window, "800", "500", "click", "1");
  xdotool("key", "Return");
  typeText(`echo $((6*7)) > ${before}`);
  xdotool("key", "Return");
  await until("the terminal has the keyboard", () => ran(before));

  // The vault opens with the keyboard on its first control, the band's Set master password.
  xdotool("mousemove", "--window", window, ...RAIL_VAULT, "click", "1");
  await until("the vault", () => modal("vault") && !primary("vault"));
  xdotool("key", "Return");
  await until("the master password form", () => primary("master"));
  typeText("correct horse 9");
  xdotool("key", "Tab");
  typeText("correct horse 9");
  xdotool("key", "Return");
  await until("the master password is set", () => test.answered("vault:setMaster"));
  // The recovery key question, with the keyboard on Skip; then the vault alone.
  await until("the recovery key question", () => primary("recovery"));
  xdotool("key", "Return");
  await until("the vault alone again", () => modal("vault-again") && !primary("vault-again"));

  // The vault has the keyboard again: Escape closes it, and the terminal takes what is typed.
  xdotool("key", "Escape");
  await until("the vault closes", () => !modal("closed"));
  typeText(`echo $((6*7)) > ${after}`);
  xdotool("key", "Return");
  await until("the terminal took the keys after the vault closed", () => ran(after));
  if (modal("end-state")) throw new Error("a dialog opened again");

  await test.closeAndEnd();
});
