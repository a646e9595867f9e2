import { insideWindow } from "./ContextMenu";

describe("menu placement", () => {
  const win = { w: 800, h: 600 };
  it.each([
    ["where it fits", { x: 100, y: 100 }, { width: 200, height: 100 }, { x: 100, y: 100 }],
    ["moved in from the right edge", { x: 750, y: 100 }, { width: 200, height: 100 }, { x: 596, y: 100 }],
    ["moved up from the bottom", { x: 10, y: 580 }, { width: 200, height: 100 }, { x: 10, y: 496 }],
    ["larger than the window: its top left stays in", { x: 500, y: 500 }, { width: 900, height: 700 }, { x: 4, y: 4 }],
  ])("%s", (_name, at, size, place) => {
    expect(insideWindow(at, size, win)).toEqual(place);
  });

  // Dropped from a control at y 560..580 (a status bar item): without room below it opens upward, never over the control.
  it.each([
    ["room below: under the control", { x: 10, y: 300 }, 250, { width: 200, height: 100 }, { x: 10, y: 300 }],
    ["no room below: its bottom on the control's top", { x: 10, y: 580 }, 560, { width: 200, height: 100 }, { x: 10, y: 460 }],
    ["taller than the room above: its top stays in", { x: 10, y: 580 }, 560, { width: 200, height: 700 }, { x: 10, y: 4 }],
  ])("anchored, %s", (_name, at, anchorTop, size, place) => {
    expect(insideWindow(at, size, win, anchorTop)).toEqual(place);
  });
});
