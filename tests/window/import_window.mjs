// The import preview in the real window under a headless X server, on a
// fresh install in the language given: an OpenSSH config of ten hosts, the
// most a grid shows before it scrolls, opened from the palette through the
// file chooser. The servers' grid must show every row, however tall the
// engine draws them, with no scrollbar of its own, and the page, made longer
// than the window by a window shorter than the screen, scrolls as a whole.
//
// The page's scrollbars are its own: a thumb in the theme's muted colour,
// which no text draws in a run of this length.
//
// usage: import_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir> <en|ko>
//        (under with-display)
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { lookAt } from "./png.mjs";
import { ACCENT, STEP_LIMIT_MS, runWindowTest, typeText, until, xdotool } from "./window_harness.mjs";

const language = process.argv[6];
if (!["en", "ko"].includes(language)) {
  console.error("import_window: give the interface language, en or ko");
  process.exit(64);
}

const HOSTS = 10;
// The default theme's thumb on its background, and the success colour of the "New" statuses.
const THUMB = [0x48, 0x4d, 0x55];
const SUCCESS = "3fb950";
const THUMB_RUN = 20;
// The window's height: the preview of ten rows is taller than the tab area it leaves.
const WINDOW = { width: 1280, height: 640 };
// The tab area, below the tab strip; the page's own scrollbar lies right of PAGE_BAR.
const AREA = { left: 310, right: 1279, top: 130, bottom: WINDOW.height - 24 };
const PAGE_BAR = 1264;
const RETURN_LIMIT_MS = 3_000;

const isThumb = (rgb) => [0, 2, 4].every((i, c) => Math.abs(parseInt(rgb.slice(i, i + 2), 16) - THUMB[c]) <= 2);

/** The columns of `image` holding a vertical run of thumb-coloured pixels. */
function thumbColumns(image) {
  const columns = [];
  for (let x = AREA.left; x <= AREA.right; ++x) {
    let run = 0;
    for (let y = AREA.top; y <= AREA.bottom && run < THUMB_RUN; ++y) run = isThumb(image.at(x, y)) ? run + 1 : 0;
    if (run >= THUMB_RUN) columns.push(x);
  }
  return columns;
}

const windowsOf = (pid) => {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" });
  return found.status === 0 ? found.stdout.trim().split("\n") : [];
};

await runWindowTest(`import-${language}`, async (test) => {
  const config = join(test.scratch, "config");
  writeFileSync(config, Array.from({ length: HOSTS }, (_, i) => `Host web${i + 1}\n  HostName 10.0.0.${i + 1}\n  User deploy\n`).join("\n"));
  test.writeData("settings.json", { ui: { language } });
  const window = await test.start();
  xdotool("windowsize", "--sync", window, String(WINDOW.width), String(WINDOW.height));

  // The palette finds the import command by its English words in either
  // language; its chosen row is filled with the accent.
  xdotool("key", "ctrl+k");
  typeText("import ssh config");
  await until("the palette offers the import command", () => test.pixels("palette", ACCENT) > 10_000);
  xdotool("key", "Return");
  const chooser = await until("the file chooser", () => windowsOf(test.child.pid).find((id) => id !== window));
  // The path goes in by typing it whole: its leading "/" opens the chooser's
  // location field holding just that, wherever the focus was in the
  // chooser, and a select-all first makes a retyped path replace the field.
  const closed = () => !windowsOf(test.child.pid).includes(chooser);
  const enterPath = () => {
    xdotool("windowfocus", "--sync", chooser);
    xdotool("key", "ctrl+a");
    typeText(config);
  };
  enterPath();
  // The chooser lets a Return pass while it still looks the path up, and on
  // a busy machine the main window may take the focus back, so while the
  // chooser stays open the path is entered again before the next Return. A
  // press it took may be slow to close it: nothing is typed once it is gone.
  for (let presses = 1; ; ++presses) {
    xdotool("key", "Return");
    try {
      await until("the file chooser closes", closed, RETURN_LIMIT_MS);
      break;
    } catch (error) {
      if (presses * RETURN_LIMIT_MS >= STEP_LIMIT_MS) throw error;
    }
    if (!closed()) enterPath();
  }
  await until("the preview of the file", () => test.answered("backup:preview"));

  let last = null;
  const image = await until("the preview drawn and at rest", () => {
    const shot = lookAt(test, "preview");
    let statuses = 0;
    for (let y = AREA.top; y <= AREA.bottom; ++y) for (let x = AREA.left; x <= AREA.right; ++x) if (shot.at(x, y) === SUCCESS) ++statuses;
    const columns = thumbColumns(shot).join(",");
    const rest = statuses > 0 && columns === last;
    last = columns;
    return rest ? shot : null;
  });
  const columns = thumbColumns(image);
  const inside = columns.filter((x) => x < PAGE_BAR);
  if (inside.length > 0) throw new Error(`a scrollbar inside the page, at x ${inside.join(", ")}: the servers' grid scrolls on its own`);
  if (!columns.some((x) => x >= PAGE_BAR)) throw new Error("the import page shows no scrollbar of its own: it does not scroll as a whole");

  await test.closeAndEnd();
});
