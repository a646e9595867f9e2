import { act, fireEvent, render, screen } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { applyLanguage } from "../i18n";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { PaneArea } from "./PaneArea";

// jsdom lays nothing out: the strip is the top 30 pixels of a 1024-pixel window and each tab 100 pixels wide.
const STRIP = { left: 0, top: 0, width: 1024, height: 30 };
function box(el: Element): DOMRect {
  const tab = el.closest("[data-tab-id]");
  const r = el.matches("[data-strip-pane]") ? STRIP
    : tab ? { left: 100 * [...tab.parentElement!.querySelectorAll("[data-tab-id]")].indexOf(tab), top: 0, width: 100, height: 30 }
      : el.matches("[data-pane-area]") ? { left: 0, top: 30, width: 1024, height: 700 }
        : { left: 0, top: 0, width: 1024, height: 730 };
  return { ...r, right: r.left + r.width, bottom: r.top + r.height, x: r.left, y: r.top, toJSON: () => r } as DOMRect;
}

let h: Harness;
beforeEach(async () => {
  applyLanguage("en");
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    return box(this);
  });
  h = await startedStore({ "tabs:dragMove": { mode: "inside" } });
  h.store.openHelp();
  h.store.openBatch();
  render(<FrameProvider value={h.store}><PaneArea /></FrameProvider>);
  await act(() => settle());
});
afterEach(() => {
  h.store.dispose();
  vi.restoreAllMocks();
});

const frame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
const moves = () => h.backend.callsOf("tabs:dragMove").map((args) => (args[0] === null ? "back" : "report"));

describe("dragging a tab", () => {
  it("reports moves inside the window off its strip, and takes the preview away once back on the strip", async () => {
    const [first] = screen.getAllByRole("tab");
    fireEvent.pointerDown(first!, { button: 0, clientX: 20, clientY: 10 });
    fireEvent.pointerMove(window, { clientX: 500, clientY: 400, screenX: 600, screenY: 500 });
    await frame();
    expect(moves()).toEqual(["report"]);
    expect(h.backend.callsOf("tabs:dragMove")[0]!.slice(0, 2)).toEqual([600, 500]);

    fireEvent.pointerMove(window, { clientX: 150, clientY: 10 });
    await frame();
    expect(moves()).toEqual(["report", "back"]);
    fireEvent.pointerMove(window, { clientX: 160, clientY: 12 });
    await frame();
    expect(moves()).toEqual(["report", "back"]);
    fireEvent.pointerUp(window, { clientX: 160, clientY: 12 });
    expect(moves()).toEqual(["report", "back"]);
  });

  it("marks where a tab dragged over this window from another would land, until the drag leaves", async () => {
    act(() => h.backend.emit("tabs:dragHover", [{ clientX: 300, clientY: 12, title: "db-01" }], "main"));
    const mark = screen.getByRole("status");
    expect(mark.textContent).toBe("Add here: db-01");
    expect(mark.style.left).toBe("200px");
    act(() => applyLanguage("ko"));
    expect(screen.getByRole("status").textContent).toBe("여기에 추가: db-01");
    act(() => h.backend.emit("tabs:dragHover", [null], "main"));
    expect(screen.queryByRole("status")).toBeNull();
  });
});
