// The real window under a Korean locale on a bare X display with no
// input-method server, on a fresh data folder: GTK's choice for the keyboard
// is then its X input method, and the window must still take clicks and
// typing, and paint what the terminal shows without being resized. The
// locale is made in the test's own scratch folder when the machine has its
// sources, and the test is skipped when it has neither the locale nor its
// sources.
//
// usage: korean_locale_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir>
//        (under with-display)
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { lookAt } from "./png.mjs";
import { runWindowTest, typeText, until, xdotool } from "./window_harness.mjs";

const LOCALE = "ko_KR.UTF-8";

/** The LOCPATH under which the locale loads ("" for the system's), or null when it cannot be had. */
function koreanLocale() {
  const known = spawnSync("locale", ["-a"], { encoding: "utf8" });
  if (known.status === 0 && /^ko_KR\.utf-?8$/im.test(known.stdout)) return "";
  if (!existsSync("/usr/share/i18n/locales/ko_KR")) return null;
  const dir = mkdtempSync(join(tmpdir(), "varnhelm-locale-"));
  const made = spawnSync("localedef", ["-i", "ko_KR", "-f", "UTF-8", join(dir, LOCALE)], { encoding: "utf8" });
  if (made.error || !existsSync(join(dir, LOCALE, "LC_CTYPE"))) {
    rmSync(dir, { recursive: true, force: true });
    return null;
  }
  process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// GTK's X input method module, which it picks for Korean; without it GTK
// takes its built-in one and there is nothing here to test.
const XIM_MODULE = "im-xim.so";
const gtkVariable = (name) => spawnSync("pkg-config", [`--variable=${name}`, "gtk+-3.0"], { encoding: "utf8" }).stdout?.trim();
const ximPath = join(gtkVariable("libdir") ?? "", "gtk-3.0", gtkVariable("gtk_binary_version") ?? "", "immodules", XIM_MODULE);
if (!existsSync(ximPath)) {
  console.log(`korean_locale_window: skipped, GTK has no ${XIM_MODULE}`);
  process.exit(77);
}
const locpath = koreanLocale();
if (locpath === null) {
  console.log(`korean_locale_window: skipped, no ${LOCALE} locale and no way to make one`);
  process.exit(77);
}

// The terminal's part of the screen: right of the side panel, under the tab strip, over the status bar.
const PANE = { left: 320, top: 130, right: 1270, bottom: 770 };

/** The runs of pixel rows in the pane that hold text: pixels far brighter than the dark background. */
function textLines(png) {
  let lines = 0;
  let inLine = false;
  for (let y = PANE.top; y < PANE.bottom; y++) {
    let lit = 0;
    for (let x = PANE.left; x < PANE.right && lit < 3; x++) {
      const [r, g, b] = [0, 2, 4].map((i) => parseInt(png.at(x, y).slice(i, i + 2), 16));
      if (r + g + b > 3 * 140) lit++;
    }
    if (lit >= 3 && !inLine) lines++;
    inLine = lit >= 3;
  }
  return lines;
}

await runWindowTest("korean-locale", async (test) => {
  const marker = join(test.scratch, "typed.txt");
  // As on a desktop whose session names an input-method server that is not running.
  const window = await test.start({
    LANG: LOCALE,
    LC_ALL: undefined,
    LOCPATH: locpath || undefined,
    GTK_IM_MODULE: undefined,
    XMODIFIERS: "@im=ibus",
  });

  const maps = readFileSync(`/proc/${test.child.pid}/maps`, "utf8");
  if (!maps.includes(`/${XIM_MODULE}`)) throw new Error(`GTK did not consider its X input method (${XIM_MODULE}) for ${LOCALE}`);

  // A shortcut reaches the page: the local shell opens.
  xdotool("key", "ctrl+shift+t");
  await until("the shell's start in the audit log", () => test.audited("local.open"));

  // A click gives the terminal the keyboard, and typed text reaches the shell.
  xdotool("mousemove", "--window", window, "800", "500", "click", "1");
  xdotool("key", "Return");
  typeText(`echo "typed-$((6*7))" > ${marker}`);
  xdotool("key", "Return");
  await until("the typed command ran in the shell", () =>
    existsSync(marker) && readFileSync(marker, "utf8") === "typed-42\n");

  // What the shell writes shows on the screen, with no resize to make the window paint: the
  // prompts, the commands and the output, one line of text each.
  const before = textLines(lookAt(test, "shell"));
  typeText("echo painted-$((6*7))");
  xdotool("key", "Return");
  await until("the command and its output painted in the terminal", () => {
    const lines = textLines(lookAt(test, "painted"));
    return lines >= 4 && lines >= before + 2;
  });

  await test.closeAndEnd();
});
