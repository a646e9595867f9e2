import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { FrameProvider } from "../frame/FrameContext";
import { registerTabView, type TabViewProps } from "../frame/registrations";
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

  it("drops on another window's strip that lies over this window's panes, not into a split", async () => {
    h.backend.answer("tabs:dragMove", { mode: "merge" })
      .answer("tabs:dropAt", { label: "w-0000000b", clientX: 40, clientY: 12 })
      .answer("tabs:detach", { moveId: "m1", label: "w-0000000b" });
    const [help] = screen.getAllByRole("tab");
    fireEvent.pointerDown(help!, { button: 0, clientX: 20, clientY: 10 });
    // The left third of the pane: this window alone would split there.
    fireEvent.pointerMove(window, { clientX: 100, clientY: 400, screenX: 200, screenY: 500 });
    expect(screen.getByText("Split left")).toBeTruthy();
    await frame();
    await act(() => settle());
    expect(screen.queryByText("Split left")).toBeNull();
    fireEvent.pointerMove(window, { clientX: 101, clientY: 400, screenX: 201, screenY: 500 });
    expect(screen.queryByText("Split left")).toBeNull();
    fireEvent.pointerUp(window, { clientX: 101, clientY: 400, screenX: 201, screenY: 500 });
    await act(() => settle());
    expect(h.backend.callsOf("tabs:detach")[0]?.[3]).toEqual({ kind: "window", label: "w-0000000b", clientX: 40, clientY: 12 });
    expect(h.store.getState().layout.tabs.map((t) => t.kind)).toEqual(["batch"]);
  });

  it.each([
    ["a terminal splits off a copy, as the menu does", "terminal", ["terminal", "terminal"], null],
    ["another view is told why not", "help", ["help"], "To split, this pane needs one more tab. Use \"Duplicate and split\"."],
  ] as const)("shows the split zone for the only tab: %s", async (_, kind, kinds, toast) => {
    const toasts: string[] = [];
    h.store.setToaster((request) => toasts.push(request.text));
    h.store.update((l) => ({ ...l, tabs: l.tabs.filter((t) => t.kind === "help"), active: { left: l.tabs.find((t) => t.kind === "help")!.id, right: null } }));
    if (kind === "terminal") {
      h.store.update((l) => ({ ...l, tabs: l.tabs.map((t) => ({ ...t, kind: "terminal", serverId: "s1" }) as typeof t) }));
    }
    await act(() => settle());
    const [only] = screen.getAllByRole("tab");
    fireEvent.pointerDown(only!, { button: 0, clientX: 20, clientY: 10 });
    fireEvent.pointerMove(window, { clientX: 1000, clientY: 400, screenX: 1100, screenY: 500 });
    expect(screen.getByText("Split right")).toBeTruthy();
    fireEvent.pointerUp(window, { clientX: 1000, clientY: 400, screenX: 1100, screenY: 500 });
    await act(() => settle());
    expect(h.store.getState().layout.tabs.map((t) => t.kind)).toEqual(kinds);
    expect(toasts).toEqual(toast === null ? [] : [toast]);
  });

  it("marks in the strip where the dragged tab would go, and drops it there", async () => {
    const [help] = screen.getAllByRole("tab");
    const marker = () => document.querySelector<HTMLElement>("[data-insert-marker]");
    fireEvent.pointerDown(help!, { button: 0, clientX: 20, clientY: 10 });
    for (const [x, left] of [[140, "100px"], [160, "200px"], [900, "200px"]] as const) {
      fireEvent.pointerMove(window, { clientX: x, clientY: 12 });
      expect({ x, left: marker()?.style.left }).toEqual({ x, left });
    }
    fireEvent.pointerMove(window, { clientX: 500, clientY: 400 });
    expect(marker()).toBeNull();
    fireEvent.pointerMove(window, { clientX: 160, clientY: 12 });
    fireEvent.pointerUp(window, { clientX: 160, clientY: 12 });
    expect(marker()).toBeNull();
    expect(h.store.getState().layout.tabs.map((t) => t.kind)).toEqual(["batch", "help"]);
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

describe("tabs moved between panes", () => {
  const mounts: string[] = [];
  const unmounts: string[] = [];
  function Probe({ tab }: TabViewProps) {
    useEffect(() => {
      mounts.push(tab.id);
      return () => void unmounts.push(tab.id);
    }, [tab.id]);
    return <span data-probe={tab.id} />;
  }
  const off: (() => void)[] = [];
  beforeEach(() => {
    mounts.length = 0;
    unmounts.length = 0;
    act(() => void off.push(registerTabView("help", Probe), registerTabView("batch", Probe)));
  });
  afterEach(() => act(() => off.splice(0).forEach((f) => f())));

  const area = { width: 1024, height: 700 };
  const paneOfView = (id: string) => document.querySelector(`[data-probe="${id}"]`)?.closest("[data-pane-area]")?.getAttribute("data-pane-area");

  it("keep their views, and the sessions behind them, through splits, drops and an unsplit", async () => {
    act(() => void h.store.openBatch([], true));
    await act(() => settle());
    const [help, batch, second] = h.store.getState().layout.tabs.map((t) => t.id) as [string, string, string];
    expect(mounts.sort()).toEqual([help, batch, second].sort());

    const steps: [string, () => void, Record<string, string>][] = [
      ["split right", () => h.store.split(second, "right", area), { [help]: "left", [batch]: "left", [second]: "right" }],
      ["unsplit", () => h.store.unsplit(), { [help]: "left", [batch]: "left", [second]: "left" }],
      ["split left: the others go right", () => h.store.split(help, "left", area), { [help]: "left", [batch]: "right", [second]: "right" }],
      ["move to the other pane", () => h.store.moveToOtherPane(batch), { [help]: "left", [batch]: "left", [second]: "right" }],
    ];
    for (const [what, step, panes] of steps) {
      act(step);
      await act(() => settle());
      expect({ what, panes: Object.fromEntries(Object.keys(panes).map((id) => [id, paneOfView(id)])) }).toEqual({ what, panes });
    }
    expect(unmounts).toEqual([]);
    expect(mounts).toHaveLength(3);

    // Each pane shows its active tab; a press inside a view focuses that view's pane.
    const shown = [...document.querySelectorAll(".tab-view:not([hidden]) [data-probe]")].map((el) => el.getAttribute("data-probe"));
    expect(shown.sort()).toEqual([batch, second].sort());
    expect(h.store.getState().layout.focused).toBe("left");
    fireEvent.pointerDown(document.querySelector(`[data-probe="${second}"]`)!);
    expect(h.store.getState().layout.focused).toBe("right");

    act(() => h.store.removeTabs([second]));
    expect(unmounts).toEqual([second]);
    expect(document.querySelectorAll(".tab-view")).toHaveLength(2);
  });
});

describe("the keyboard after tabs open and close", () => {
  function Form() {
    return <input aria-label="command" />;
  }
  const off: (() => void)[] = [];
  beforeEach(() => act(() => void off.push(registerTabView("batch", Form))));
  afterEach(() => act(() => off.splice(0).forEach((f) => f())));

  it("stays in a field of the tab in view while a tab behind it closes or opens", async () => {
    const field = screen.getByRole("textbox", { name: "command" });
    act(() => field.focus());
    const help = h.store.getState().layout.tabs.find((t) => t.kind === "help")!.id;
    act(() => h.store.removeTabs([help]));
    await act(() => settle());
    expect(document.activeElement).toBe(field);
    act(() => void h.store.openHelp());
    await act(() => settle());
    // The help tab opened in front: the form is out of sight, so the pane takes the keyboard.
    expect(document.activeElement).not.toBe(field);
  });

  it("leaves a tab that a switch hides, so nothing typed next reaches it", async () => {
    const field = screen.getByRole("textbox", { name: "command" });
    act(() => field.focus());
    const help = h.store.getState().layout.tabs.find((t) => t.kind === "help")!.id;
    act(() => h.store.activate(help));
    await act(() => settle());
    expect(document.activeElement).not.toBe(field);
    expect(document.activeElement?.closest(".tab-view[hidden]") ?? null).toBeNull();
    const batch = h.store.getState().layout.tabs.find((t) => t.kind === "batch")!.id;
    act(() => h.store.activate(batch));
    await act(() => settle());
    expect(field.closest(".tab-view")?.hasAttribute("hidden")).toBe(false);
  });
});
