// Tabs dragged between two real windows under a headless X server, with no
// window manager or with one (openbox) placing and framing the windows. A tab
// dragged out of the window opens a second window; a tab dragged onto the
// other window's tab strip, from either window, joins that window and opens
// no third one. Each window's title names its active tab and counts the
// others, which is how the test reads where the tabs are; no drag leaves
// selected text on the screen.
//
// usage: tabs_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir> <none|openbox>
//        (under with-display)
import { spawn, spawnSync } from "node:child_process";
import { lookAt } from "./png.mjs";
import { ACCENT, runWindowTest, typeText, until, xdotool } from "./window_harness.mjs";

const manager = process.argv[6];
if (!["none", "openbox"].includes(manager)) {
  console.error("tabs_window: give the window manager, none or openbox");
  process.exit(64);
}

// With no window manager the first window stays where it was made, over the
// whole screen, and is never told of a move or a resize; a manager is given
// a smaller one, 800 x 500 at the origin, so that the second fits beside it.
// In a window's own pixels a tab strip lies under the 36 pixel title bar.
const SCREEN = { width: 1280, height: 800 };
const MAIN = { x: 0, y: 0, width: 800, height: 500 };
// Where the test puts the second window when no manager is there.
const SECOND = { x: 560, y: 360 };
const STRIP_Y = 52;
// The drag preview, small while it says where a tab joins, is told from the windows by its width.
const BIG = 400;
// The engine's selection over the default theme's tab strip and surface.
const SELECTION = ["1c3757", "203a5c"];
// A tab strip's rows in a window's own pixels, and where its tabs begin beside the sidebar.
const STRIP_ROWS = { top: 37, bottom: 68 };
const SIDEBAR = 304;

const visible = (pid) => {
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" });
  return found.status === 0 ? found.stdout.trim().split("\n").filter(Boolean) : [];
};

// Where the window's client area lies on the screen (xdotool's own answer
// counts a window manager's frame twice).
const geometry = (window) => {
  const info = spawnSync("xwininfo", ["-id", window], { encoding: "utf8" }).stdout;
  const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1] ?? NaN);
  return { x: read("Absolute upper-left X"), y: read("Absolute upper-left Y"), width: read("Width"), height: read("Height") };
};

const title = (window) => xdotool("getwindowname", window);

/** The tabs a window holds, read from its title: the active tab's title and "(+N)" for the others. */
const tabs = (window) => {
  const name = title(window);
  if (!name.includes(" — ")) return 0;
  const others = / \(\+(\d+)\)$/.exec(name);
  return 1 + (others ? Number(others[1]) : 0);
};

/** The program's visible windows by their size: the full windows and the drag preview. */
const shown = (pid) => {
  const all = visible(pid).map((id) => ({ id, ...geometry(id) }));
  return { windows: all.filter((w) => w.width >= BIG), previews: all.filter((w) => w.width < BIG) };
};

/**
 * Presses at `from` (screen pixels), moves in steps to `to` and releases
 * there once `ready` holds: the drag as the program shows it.
 */
async function drag(from, to, what, ready) {
  xdotool("mousemove", String(from.x), String(from.y));
  xdotool("mousedown", "1");
  const steps = 16;
  for (let i = 1; i <= steps; ++i) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
    const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
    xdotool("mousemove", String(x), String(y));
  }
  try {
    await until(what, () => {
      // A move to and fro keeps the page's moves coming until the program shows the drag.
      xdotool("mousemove", String(to.x + 1), String(to.y));
      xdotool("mousemove", String(to.x), String(to.y));
      return ready();
    });
  } finally {
    xdotool("mouseup", "1");
  }
}

await runWindowTest(`tabs-${manager}`, async (test, cleanup) => {
  let wm = null;
  if (manager === "openbox") {
    wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
    cleanup(() => wm.kill("SIGTERM"));
    await until("the window manager", () => spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" })
      .stdout.includes("window id"));
  }
  // The guard's first-use notice answered: nothing stands between the title bar and the strip.
  test.writeData("settings.json", { ui: { language: "en" }, guard: { notice: 1 } });
  const main = await test.start();
  const pid = test.child.pid;
  if (wm) {
    xdotool("windowsize", "--sync", main, String(MAIN.width), String(MAIN.height));
    xdotool("windowmove", "--sync", main, String(MAIN.x), String(MAIN.y));
  }
  // Three tabs that may move between windows (a local shell stays in its window).
  xdotool("key", "F1");
  await until("the guide's tab", () => tabs(main) === 1);
  for (const [count, tool] of [[2, "logs and audit"], [3, "theme editor"]]) {
    xdotool("key", "ctrl+k");
    typeText(tool);
    xdotool("key", "Return");
    await until(`the ${tool} tab`, () => tabs(main) === count);
  }
  test.shot("three-tabs");
  const at = (window, x, y) => {
    const g = geometry(window);
    return { x: g.x + x, y: g.y + y };
  };
  const unselected = (shot) => {
    const selected = SELECTION.reduce((sum, colour) => sum + test.pixels(shot, colour), 0);
    if (selected > 0) throw new Error(`${selected} pixels of selected text after the drag (${shot})`);
  };

  // A tab dragged along its own strip past the last tab: a marker, a column
  // of the accent across the strip, stands where it would go, and no label
  // is selected on the way.
  let selectedInStrip = null;
  await drag(at(main, SIDEBAR + 26, STRIP_Y), at(main, 780, STRIP_Y + 2), "the insertion marker in the strip", () => {
    const image = lookAt(test, "in-strip");
    const g = geometry(main);
    const rows = [];
    for (let y = g.y + STRIP_ROWS.top; y <= g.y + STRIP_ROWS.bottom; ++y) rows.push(y);
    const xs = [];
    for (let x = g.x + SIDEBAR; x < Math.min(g.x + g.width, SCREEN.width); ++x) xs.push(x);
    if (!xs.some((x) => rows.filter((y) => image.at(x, y) === ACCENT).length >= 24)) return false;
    selectedInStrip = xs.reduce((sum, x) => sum + rows.filter((y) => SELECTION.includes(image.at(x, y))).length, 0);
    return true;
  });
  if (selectedInStrip > 0) throw new Error(`${selectedInStrip} pixels of selected label text while dragging along the strip`);
  await until("three tabs still in the first window", () => tabs(main) === 3);
  const fullWindows = () => shown(pid).windows.length;

  // The first tab dragged out, over the sidebar far below the strip or below
  // the smaller window: a second window, where it was dropped as far as the screen allows.
  const mainTab = at(main, 370, STRIP_Y);
  // The whole screen is the first window's when no manager is there, so no
  // preview shows: the page's report of the move is what tells the drag is seen.
  const reports = () => test.diagLines().filter((line) => line.includes("channel=tabs:dragMove ok=true")).length;
  const reported = reports();
  await drag(mainTab, wm ? { x: 480, y: 540 } : { x: 150, y: 600 }, "the page's report of the drag out",
    () => reports() > reported && (!wm || fullWindows() > 1));
  const second = await until("a second window", () => {
    const made = shown(pid).windows.filter((w) => w.id !== main);
    return made.length === 1 && tabs(made[0].id) === 1 ? made[0].id : null;
  });
  await until("two tabs left in the first window", () => tabs(main) === 2);
  // Dropped low on the screen, it still opens whole on the screen, not past its bottom edge.
  const placed = geometry(second);
  if (placed.x < 0 || placed.y < 0 || placed.x + placed.width > SCREEN.width || placed.y + placed.height > SCREEN.height) {
    throw new Error(`the second window lies off the screen: ${JSON.stringify(placed)}`);
  }
  // With no manager it is as large as the screen and covers the first
  // window: moved to the lower right, it leaves the first window's strip in sight.
  if (!wm) {
    xdotool("windowmove", "--sync", second, String(SECOND.x), String(SECOND.y));
    await until("the second window in the lower right", () => {
      const g = geometry(second);
      return g.x === SECOND.x && g.y === SECOND.y;
    });
  }
  // A window manager may have put it over the first window: the second on
  // top leaves both strips in sight.
  xdotool("windowraise", second);
  unselected("two-windows");

  // A tab of the first window over the second's strip, where the first does
  // not reach: the preview says it joins that window, and dropped there it
  // does, with no third window.
  const over = (window) => {
    const g = geometry(window);
    return { x: Math.min(g.x + g.width, SCREEN.width) - 60, y: g.y + STRIP_Y };
  };
  await drag(mainTab, over(second), "the preview of a tab joining the second window",
    () => shown(pid).previews.length === 1);
  await until("the tab in the second window", () => tabs(second) === 2 && tabs(main) === 1);
  if (fullWindows() !== 2) throw new Error(`${fullWindows()} windows after the drop on the second window`);
  unselected("joined-second");

  // And from the second window back onto the first's strip.
  await drag(at(second, 70, STRIP_Y), at(main, 700, STRIP_Y), "the preview of a tab joining the first window",
    () => shown(pid).previews.length === 1);
  await until("the tab back in the first window", () => tabs(main) === 2 && tabs(second) === 1);
  if (fullWindows() !== 2) throw new Error(`${fullWindows()} windows after the drop on the first window`);
  unselected("joined-first");

  await test.closeAndEnd();
});
