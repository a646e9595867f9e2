// The user guide's scrollbar under the Settings dialog, in the real window
// under a headless X server, on a fresh install in the language given. The
// engine paints its own overlay scrollbars after the whole page, above any
// layer; the page's scrollbars must instead lie under the dialog's backdrop
// as the rest of the guide does: each pixel of the scrollbar's strip after
// the dialog opens is the one before it, darkened by the backdrop.
//
// usage: guide_window.mjs <varnhelm> <screenshot> <wm_close> <artefact-dir> <en|ko>
//        (under with-display)
import { lookAt } from "./png.mjs";
import { runWindowTest, until, xdotool } from "./window_harness.mjs";

const language = process.argv[6];
if (!["en", "ko"].includes(language)) {
  console.error("guide_window: give the interface language, en or ko");
  process.exit(64);
}

// The window fills the 1280x800 screen at its origin; the guide's body runs
// to the window's right edge, and its scrollbar lies in the body's right
// padding, where nothing else is drawn. Settings, 960 pixels wide in the
// middle, leaves that strip to its backdrop.
const STRIP = { left: 1264, right: 1279, top: 130, bottom: 770 };
// Left of the strip, still in the padding: the body's own background.
const PLAIN_X = 1258;
// The backdrop: black at 45 % over the window.
const UNDER_BACKDROP = 0.55;

const channels = (rgb) => [0, 2, 4].map((i) => parseInt(rgb.slice(i, i + 2), 16));
const darkened = (below, shown) =>
  channels(below).every((value, i) => Math.abs(Math.round(value * UNDER_BACKDROP) - channels(shown)[i]) <= 2);

function strip(image) {
  const rows = [];
  for (let y = STRIP.top; y <= STRIP.bottom; ++y) {
    const row = [];
    for (let x = STRIP.left; x <= STRIP.right; ++x) row.push(image.at(x, y));
    rows.push({ y, plain: image.at(PLAIN_X, y), row });
  }
  return rows;
}

await runWindowTest(`guide-${language}`, async (test) => {
  test.writeData("settings.json", { ui: { language } });
  const window = await test.start();

  // The guide, first of all views; the wheel over its text scrolls it until
  // its scrollbar shows, and the scrollbar is taken once it has come to rest.
  xdotool("key", "F1");
  let last = null;
  const before = await until("the guide's scrollbar at rest", () => {
    const rows = strip(lookAt(test, "guide"));
    const thumb = rows.filter(({ plain, row }) => row.some((rgb) => rgb !== plain)).map(({ y }) => y).join(",");
    if (thumb === "") xdotool("mousemove", "--window", window, "800", "400", "click", "5");
    const rest = thumb !== "" && thumb === last;
    last = thumb;
    return rest ? rows : null;
  });

  // Settings over it: once the backdrop lies over the guide's background,
  // every pixel of the strip lies under it too.
  xdotool("key", "ctrl+comma");
  const after = await until("the Settings dialog's backdrop", () => {
    const rows = strip(lookAt(test, "settings"));
    return rows.every(({ plain }, i) => darkened(before[i].plain, plain)) ? rows : null;
  });
  const above = [];
  after.forEach(({ y, row }, i) => row.forEach((rgb, x) => {
    if (!darkened(before[i].row[x], rgb)) above.push(`(${STRIP.left + x},${y}) ${before[i].row[x]} -> ${rgb}`);
  }));
  if (above.length > 0) throw new Error(`${above.length} pixels of the guide's scrollbar are not under the backdrop: ${above.slice(0, 5).join("; ")}`);

  await test.closeAndEnd();
});
