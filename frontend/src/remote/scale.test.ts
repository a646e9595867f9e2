import { desktopRequest, displaySize, placeMonitors, readMonitorView, viewScale } from "./scale";

describe("remote scale", () => {
  it.each([
    ["auto at 140 %", "auto", 1.4, 1.4, { scale: 150, pixelRatio: 1.5 }],
    ["auto at 137.5 %, a tie", "auto", 1.375, 1.375, { scale: 125, pixelRatio: 1.25 }],
    ["auto at 150 %", "auto", 1.5, 1.5, { scale: 150, pixelRatio: 1.5 }],
    ["a fixed 175", 175, 2, 2, { scale: 175, pixelRatio: 1 }],
    ["below 100", 80, 1, 1, { scale: 100, pixelRatio: 1 }],
  ] as const)("%s", (_name, option, system, dpr, want) => {
    expect(viewScale(option, system, dpr)).toEqual(want);
  });
});

describe("desktop request", () => {
  it.each([
    ["1,001 × 801 at 1", 1001, 801, 1, { width: 1000, height: 800 }],
    ["1,000 × 601 at 1.5", 1000, 601, 1.5, { width: 1500, height: 900 }],
    ["a huge stage", 9000, 9000, 1, { width: 8192, height: 8192 }],
    ["199 pixels high", 800, 199, 1, null],
    ["199 pixels wide", 199, 800, 1, null],
  ])("%s", (_name, w, h, ratio, want) => {
    expect(desktopRequest(w, h, ratio)).toEqual(want);
  });
});

describe("shown sizes", () => {
  it.each([
    ["fit keeps the aspect", "fit", 1920, 1080, 960, 1000, 1, { width: 960, height: 540 }],
    ["original divides by the pixel ratio", "original", 1920, 1080, 100, 100, 1.5, { width: 1280, height: 720 }],
    ["an unknown size", "fit", 0, 0, 100, 100, 1, { width: 1, height: 1 }],
  ] as const)("%s", (_name, mode, rw, rh, sw, sh, ratio, want) => {
    expect(displaySize(mode, rw, rh, sw, sh, ratio)).toEqual(want);
  });

  const two = [
    { x: 0, y: 0, w: 1000, h: 500, primary: true },
    { x: 1000, y: 0, w: 1000, h: 500, primary: false },
  ];
  it("places all monitors scaled into the stage", () => {
    expect(placeMonitors(two, "all", "fit", 1000, 1000, 1)).toEqual({
      tiles: [
        { left: 0, top: 0, width: 500, height: 250, hidden: false },
        { left: 500, top: 0, width: 500, height: 250, hidden: false },
      ],
      width: 1000,
      height: 250,
    });
  });

  it("shows one monitor alone at its own origin", () => {
    const placed = placeMonitors(two, 1, "fit", 500, 500, 1);
    expect(placed.tiles[0]!.hidden).toBe(true);
    expect(placed.tiles[1]).toEqual({ left: 0, top: 0, width: 500, height: 250, hidden: false });
    expect([placed.width, placed.height]).toEqual([500, 250]);
  });

  it.each([
    ["all", 2, "all"], ["1", 2, 1], [1, 2, 1], ["2", 2, "all"], ["01", 3, 1], ["123", 200, "all"], [null, 2, "all"], ["-1", 2, "all"],
  ] as const)("the stored view %j of %d monitors reads as %j", (stored, count, want) => {
    expect(readMonitorView(stored, count)).toBe(want);
  });
});
