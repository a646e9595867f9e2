import { cleanup, render } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { ImportGrid } from "./ImportGrid";
import type { Choice, Row } from "./importModel";

const row = (i: number): Row => ({
  key: `servers:s${i}`, section: "servers", status: "new", label: `web${i}`, changes: [], defaultAction: "import",
  allowedActions: ["import", "skip"], warnings: [], createsServer: false, security: false, commandReview: false, missingPath: false,
});
const CHOICE: Choice = { mode: "merge", sections: new Set(["servers"]), actions: {}, clearMissingPaths: true, word: "" };

// An engine whose selects make each row 34 pixels tall under a 30-pixel header.
function drawnHeights() {
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const height = this.tagName === "THEAD" ? 30 : this.tagName === "TR" ? 34 : 0;
    return { x: 0, y: 0, top: 0, left: 0, right: 0, bottom: height, width: 0, height, toJSON: () => ({}) } as DOMRect;
  });
}

const grid = (rows: number) =>
  <ImportGrid rows={Array.from({ length: rows }, (_, i) => row(i))} choice={CHOICE} expanded={new Set()} onAction={() => {}} onExpand={() => {}} />;
const shownHeight = (container: HTMLElement) => (container.querySelector(".bk-grid-wrap") as HTMLElement).style.height;
const boxHeight = (rows: number) => shownHeight(render(grid(rows)).container);

beforeEach(() => applyLanguage("en"));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("import grid height", () => {
  it.each([
    [1, "98px"], // room for a second row
    [3, "132px"],
    [10, "370px"],
    [25, "370px"], // ten rows, then it scrolls
  ])("%i drawn rows of 34 px make a box of %s", (rows, height) => {
    drawnHeights();
    expect(boxHeight(rows)).toBe(height);
  });

  it("goes back to the nominal height when its rows are hidden", () => {
    drawnHeights();
    const { container, rerender } = render(grid(10));
    expect(shownHeight(container)).toBe("370px");
    rerender(grid(0));
    expect(shownHeight(container)).toBe("86px");
  });

  it("takes the nominal 28-pixel rows where nothing is laid out", () => {
    expect(boxHeight(3)).toBe("114px");
  });
});
