import { applyLanguage } from "../i18n";
import type { PaneId, TabKind, TabRecord, TabState } from "../tabs/tab";
import { dropTarget, type DropGeometry } from "./dropTarget";
import {
  activateTab, addTab, canSplit, closeTabs, cycleTab, duplicateNumbers, EMPTY_LAYOUT, firstPaneSize, focusPane,
  isOnlyTab, moveTab, moveToOtherPane, nextActiveAfterRemoval, normalizeLayout, nthTab, paneLabel, shareFromPixels,
  splitTab, tabTooltip, targetTerminal, unsplit, hasRoomToSplit, type PaneLayout,
} from "./layout";

function tab(id: string, paneId?: PaneId, kind: TabKind = "terminal", state: TabState = "connected", extra = {}): TabRecord {
  return { id, kind, serverId: "", title: id, state, ...(paneId ? { paneId } : {}), ...extra };
}

/** "a b | c" : a and b in the left pane, c in the right; active tabs marked with "*". */
function layout(spec: string, focused: PaneId = "left", dir?: "v"): PaneLayout {
  const [left = "", right = ""] = spec.split("|");
  const tabs: TabRecord[] = [];
  const active: Record<PaneId, string | null> = { left: null, right: null };
  for (const [pane, text] of [["left", left], ["right", right]] as const) {
    for (const word of text.trim().split(/\s+/).filter(Boolean)) {
      const id = word.replace("*", "");
      if (word.endsWith("*")) active[pane] = id;
      tabs.push(tab(id, pane));
    }
  }
  return normalizeLayout({ tabs, focused, active, lastTerminal: null, ...(dir ? { dir } : {}) });
}

/** The layout written back in the same form. */
function show(l: PaneLayout): string {
  const side = (pane: PaneId) =>
    l.tabs.filter((t) => (t.paneId ?? "left") === pane).map((t) => (l.active[pane] === t.id ? `${t.id}*` : t.id)).join(" ");
  const right = side("right");
  return `${side("left")}${right ? ` | ${right}` : ""} @${l.focused}${l.dir ? " v" : ""}`;
}

describe("normalizeLayout", () => {
  it("puts every tab without a pane into the left pane", () => {
    const l = normalizeLayout({ tabs: [tab("a"), tab("b")], focused: "left", active: { left: "b", right: null }, lastTerminal: null });
    expect(show(l)).toBe("a b* @left");
  });

  it("moves a lone right pane to the left", () => {
    const l = normalizeLayout({ tabs: [tab("a", "right")], focused: "right", active: { left: null, right: "a" }, lastTerminal: null });
    expect(show(l)).toBe("a* @left");
  });

  it("replaces an active tab that is not in its pane and drops dir without a split", () => {
    const l = normalizeLayout({ tabs: [tab("a", "left")], focused: "left", active: { left: "zz", right: "q" }, lastTerminal: "gone", dir: "v" });
    expect(show(l)).toBe("a* @left");
    expect(l.lastTerminal).toBe("a");
  });

  it("returns the same value when nothing changes", () => {
    const l = layout("a* b | c*");
    expect(normalizeLayout(l)).toBe(l);
    expect(activateTab(l, "zz")).toBe(l);
    expect(focusPane(l, "left")).toBe(l);
  });
});

describe("operations", () => {
  it.each<[string, string, (l: PaneLayout) => PaneLayout, string]>([
    ["activate a tab of the other pane", "a* b | c*", (l) => activateTab(l, "c"), "a* b | c* @right"],
    ["clear the active tab", "a* b", (l) => activateTab(l, null), "a b @left"],
    ["focus an empty pane (nothing)", "a* b", (l) => focusPane(l, "right"), "a* b @left"],
    ["close the active tab: the nearest before it", "a b c*", (l) => closeTabs(l, ["c"]), "a b* @left"],
    ["close the first active tab: the first remaining", "a* b c", (l) => closeTabs(l, ["a"]), "b* c @left"],
    ["close the last tab of the right pane", "a* b | c*", (l) => closeTabs(l, ["c"]), "a* b @left"],
    ["close the focused pane's last tab", "a* | c*", (l) => closeTabs(activateTab(l, "c"), ["c"]), "a* @left"],
    ["move within a pane", "a* b c", (l) => moveTab(l, "c", "left", "a"), "c a* b @left"],
    ["move across panes", "a* b | c*", (l) => moveTab(l, "a", "right", "c"), "b* | a* c @right"],
    ["move the only left tab right (refused)", "a*", (l) => moveTab(l, "a", "right", null), "a* @left"],
    ["move one of two left tabs right", "a* b", (l) => moveTab(l, "a", "right", null), "b* | a* @right"],
    ["drop a tab on itself", "a* | c*", (l) => moveTab(l, "a", "right", "a"), "a* | c* @left"],
    ["split to the right", "a b* c", (l) => splitTab(l, "b", "right"), "a* c | b* @right"],
    ["split to the bottom", "a b*", (l) => splitTab(l, "b", "bottom"), "a* | b* @right v"],
    ["split to the left", "a b c*", (l) => splitTab(l, "b", "left"), "b* | a c* @left"],
    ["split the active tab to the top", "a b* c", (l) => splitTab(l, "b", "top"), "b* | a* c @left v"],
    ["split a lone tab (refused)", "a*", (l) => splitTab(l, "a", "right"), "a* @left"],
    ["split an already split layout (refused)", "a* b | c*", (l) => splitTab(l, "a", "right"), "a* b | c* @left"],
    ["move to the other pane when split", "a* b | c*", (l) => moveToOtherPane(l, "c"), "a b c* @left"],
    ["move to the other pane when not split", "a* b", (l) => moveToOtherPane(l, "a"), "b* | a* @right"],
    ["add after a tab", "a* b", (l) => addTab(l, tab("n"), "left", "a"), "a n* b @left"],
    ["add to the right pane of an empty layout", "", (l) => addTab(l, tab("n"), "right", null), "n* @left"],
    ["add to the right pane", "a* b", (l) => addTab(l, tab("n"), "right", null), "a* b | n* @right"],
    ["unsplit keeps the focused pane's active tab", "a* | b c*", (l) => unsplit(activateTab(l, "c")), "a b c* @left"],
    ["closing the bottom pane drops dir", "a* | b*", (l) => closeTabs({ ...l, dir: "v" }, ["b"]), "a* @left"],
  ])("%s", (_name, start, operation, expected) => {
    expect(show(operation(layout(start)))).toBe(expected);
  });

  it("reads canSplit and isOnlyTab", () => {
    expect(canSplit(layout("a*"), "a")).toBe(false);
    expect(canSplit(layout("a* b"), "b")).toBe(true);
    expect(canSplit(layout("a* b | c*"), "a")).toBe(false);
    expect(isOnlyTab(layout("a*"), "a")).toBe(true);
    expect(isOnlyTab(layout("a* b"), "a")).toBe(false);
  });

  it.each<[string[], string[], string | null, string | null]>([
    [["a", "b", "c"], ["b"], "c", "c"],
    [["a", "b", "c"], ["c"], "c", "b"],
    [["a", "b", "c"], ["a", "b"], "b", "c"],
    [["a"], ["a"], "a", null],
  ])("nextActiveAfterRemoval(%j, %j, %s) is %s", (ids, removed, current, expected) => {
    expect(nextActiveAfterRemoval(ids.map((id) => tab(id)), removed, current)).toBe(expected);
  });

  it.each<[string, number, string | null]>([
    ["a b* c", 1, "c"],
    ["a b c*", 1, "a"],
    ["a* b c", -1, "c"],
    ["a*", 1, null],
  ])("cycleTab in %s by %d", (start, step, expected) => {
    expect(cycleTab(layout(start), step)).toBe(expected);
  });

  it.each<[number, string | null]>([[1, "a"], [3, "c"], [4, null], [9, "c"], [12, "c"]])("nthTab %d of three", (n, id) => {
    expect(nthTab(layout("a* b c"), n)).toBe(id);
  });
});

describe("targetTerminal and titles", () => {
  it("finds the terminal that terminal-wide actions address", () => {
    const base: PaneLayout = {
      tabs: [tab("t1", "left"), tab("f", "left", "sftp"), tab("r", "right", "remote"), tab("t2", "right")],
      focused: "left", active: { left: "f", right: "r" }, lastTerminal: null,
    };
    expect(targetTerminal(base)?.id).toBe("t1");
    expect(targetTerminal({ ...base, focused: "right" })).toBeNull();
    expect(targetTerminal({ ...base, lastTerminal: "t2" })?.id).toBe("t2");
    const idle = { ...base, tabs: base.tabs.map((t) => (t.id === "t1" ? { ...t, state: "closed" as const } : t)) };
    expect(targetTerminal(idle)?.id).toBe("t2");
  });

  it("numbers repeated terminal and file tabs of one server", () => {
    const tabs = [
      tab("1", "left", "terminal", "connected", { serverId: "s", title: "web" }),
      tab("2", "left", "sftp", "connected", { serverId: "s", title: "web" }),
      tab("3", "left", "terminal", "connected", { serverId: "s", title: "web" }),
      tab("4", "left", "terminal", "connected", { serverId: "", title: "web" }),
      tab("5", "left", "terminal", "connected", { serverId: "s", title: "web" }),
    ];
    expect([...duplicateNumbers(tabs)]).toEqual([["3", 2], ["5", 3]]);
  });

  it.each<[TabRecord, number | undefined, string]>([
    [tab("x", "left", "sftp"), undefined, "SFTP: web"],
    [tab("x", "left", "remote"), undefined, "Remote desktop: web"],
    [tab("x", "left", "terminal", "connected", { shellCwd: "/srv" }), 2, "web (2) · /srv"],
    [tab("x", "left", "terminal", "connected", { cwd: "/a", shellCwd: "/b" }), undefined, "web · /a"],
    [tab("x", "left", "logs"), undefined, "web"],
  ])("tooltip of %j", (t, number, text) => {
    applyLanguage("en");
    expect(tabTooltip(t, "web", number)).toBe(text);
  });

  it("names panes by their direction", () => {
    applyLanguage("en");
    expect([paneLabel("left", undefined), paneLabel("right", "v")]).toEqual(["Left pane", "Bottom pane"]);
  });
});

describe("pane sizes", () => {
  it.each([
    [1000, 0.5, 0, 320, 500],
    [1000, 0.97, 0, 320, 500],
    [1000, 0.9, 0, 320, 680],
    [1000, 0.1, 0, 320, 320],
    [500, 0.2, 0, 320, 250],
    [1004, 0.5, 4, 320, 500],
    [2, 0.5, 10, 320, 0],
  ])("firstPaneSize(%d, %d, %d, %d) is %d", (total, share, gap, minimum, size) => {
    expect(firstPaneSize(total, share, gap, minimum)).toBe(size);
  });

  it.each([
    [500, 1000, 0, 0.5],
    [10, 1000, 0, 0.05],
    [990, 1000, 0, 0.95],
    [333, 1000, 0, 0.333],
    [1, 0, 0, 0.95],
  ])("shareFromPixels(%d, %d, %d) is %d", (pixels, total, gap, share) => {
    expect(shareFromPixels(pixels, total, gap)).toBe(share);
  });

  it.each([
    [{ width: 643, height: 800 }, false, false],
    [{ width: 644, height: 800 }, false, true],
    [{ width: 900, height: 403 }, true, false],
    [{ width: 900, height: 404 }, true, true],
  ])("room to split %j (stacked %s): %s", (area, vertical, room) => {
    expect(hasRoomToSplit(area, vertical)).toBe(room);
  });
});

describe("dropTarget", () => {
  const rect = (left: number, top: number, width: number, height: number) => ({ left, top, width, height });
  const base: DropGeometry = {
    pointer: { x: 0, y: 0 },
    window: { width: 1000, height: 800 },
    strips: [{
      pane: "left", rect: rect(0, 40, 1000, 30),
      tabs: [{ id: "a", rect: rect(0, 40, 100, 30) }, { id: "b", rect: rect(100, 40, 100, 30) }],
    }],
    panes: [{ pane: "left", rect: rect(0, 70, 1000, 700) }],
    split: false,
    dragged: { id: "a", pane: "left" },
    splitAllowed: true,
  };
  const at = (x: number, y: number, more: Partial<DropGeometry> = {}) => dropTarget({ ...base, ...more, pointer: { x, y } });

  it.each<[string, number, number, Partial<DropGeometry>, unknown]>([
    ["outside the window", -5, 100, {}, { kind: "tearOut" }],
    ["on the strip before b's centre", 120, 50, {}, { kind: "strip", pane: "left", before: "b" }],
    ["on the strip past every centre", 190, 50, {}, { kind: "strip", pane: "left", before: null }],
    ["near the left edge", 100, 400, {}, { kind: "split", side: "left" }],
    ["near the bottom edge", 500, 700, {}, { kind: "split", side: "bottom" }],
    ["in the middle", 500, 400, {}, null],
    ["near an edge without split permission", 10, 400, { splitAllowed: false }, null],
    ["far below the strip outside the panes", 500, 790, { panes: [] }, { kind: "tearOut" }],
    ["just below the strip outside the panes", 500, 100, { panes: [] }, null],
  ])("%s", (_name, x, y, more, target) => {
    expect(at(x, y, more)).toEqual(target);
  });

  it("targets the other pane of a split layout but not the own one", () => {
    const split: Partial<DropGeometry> = {
      split: true,
      panes: [{ pane: "left", rect: rect(0, 70, 500, 700) }, { pane: "right", rect: rect(500, 70, 500, 700) }],
    };
    expect(at(700, 300, split)).toEqual({ kind: "pane", pane: "right" });
    expect(at(200, 300, split)).toBeNull();
  });

  it("offers only the sides with room", () => {
    const narrow: Partial<DropGeometry> = { panes: [{ pane: "left", rect: rect(0, 70, 600, 700) }] };
    expect(at(10, 400, narrow)).toBeNull();
    expect(at(300, 120, narrow)).toEqual({ kind: "split", side: "top" });
  });
});

it("starts from the empty layout", () => {
  expect(show(EMPTY_LAYOUT)).toBe(" @left");
});
