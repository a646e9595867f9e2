import { beforeAll, describe, expect, it } from "vitest";
import { applyLanguage } from "../i18n";
import type { CatalogueServer, ServerTree } from "../frame/catalogue";
import { changesNothing, dropTarget, keyboardMove, simulateMove, type DropContext, type Hit } from "./drop";
import { serverMenu } from "./menus";
import { buildView, CatalogueIndex, matchServer, presentPort, topMost, type NodeRef, type SearchContext } from "./model";
import { copyAddress, highlightParts, portSummary, quickSerialPort, serverSubtitle, sshCommand } from "./texts";

beforeAll(() => applyLanguage("en"));

const ctx: SearchContext = { serialWords: ["serial console", "serial", "console"], remoteWords: ["remote", "remote desktop"], ports: [] };
const srv = (id: string, extra: Partial<CatalogueServer> = {}): CatalogueServer => ({ id, name: id, host: `${id}.lan`, port: 22, ...extra });
const g = (id: string): NodeRef => ({ kind: "group", id });
const s = (id: string): NodeRef => ({ kind: "server", id });

/*
 * A: groups A1, A2 and servers a1, a2, a3 (orders 0..2); B top-level group
 * with server b1; top-level servers t1, t2.
 */
const tree: ServerTree = {
  groups: [
    { id: "A", name: "A", parentId: null, order: 0 },
    { id: "B", name: "B", parentId: null, order: 1 },
    { id: "A2", name: "A2", parentId: "A", order: 1 },
    { id: "A1", name: "A1", parentId: "A", order: 0 },
  ],
  servers: [
    srv("a1", { groupId: "A", order: 0 }), srv("a2", { groupId: "A", order: 1 }), srv("a3", { groupId: "A", order: 2 }),
    srv("b1", { groupId: "B", order: 0 }), srv("t1", { groupId: null, order: 0 }), srv("t2", { order: 1 }),
  ],
};
const index = new CatalogueIndex(tree);

describe("catalogue index", () => {
  it("puts groups with a self, unknown or missing parent and servers with unknown groups at the top level", () => {
    const odd = new CatalogueIndex({
      groups: [{ id: "x", name: "x", parentId: "x" }, { id: "y", name: "y", parentId: "nope" }, { id: "z", name: "z" }],
      servers: [srv("s1", { groupId: "ghost" }), srv("s2", { groupId: "z" })],
    });
    expect(odd.childrenOf(null)).toEqual([g("x"), g("y"), g("z"), s("s1")]);
    expect(odd.childrenOf("z")).toEqual([s("s2")]);
  });

  it("sorts siblings by order, stably, groups before servers", () => {
    const idx = new CatalogueIndex({ groups: [], servers: [srv("x", { order: 5 }), srv("y", { order: 3 }), srv("z", { order: 3 }), srv("w", { order: "oops" as never })] });
    expect(idx.serversIn(null).map((x) => x.id)).toEqual(["w", "y", "z", "x"]);
    expect(index.childrenOf("A")).toEqual([g("A1"), g("A2"), s("a1"), s("a2"), s("a3")]);
  });

  it("reduces a set to its top-most items in tree order", () => {
    expect(topMost(index, [s("t1"), s("a2"), g("A"), g("A1")])).toEqual([g("A"), s("t1")]);
  });
});

describe("search", () => {
  it.each([
    ["rd", srv("r", { protocol: "rdp", name: "win" }), true],
    ["rd", srv("v", { protocol: "vnc", name: "mac" }), false],
    ["r", srv("r2", { protocol: "rdp", name: "win", host: "10.0.0.1" }), false],
    ["remote", srv("v2", { protocol: "vnc", name: "mac", host: "10.0.0.2" }), true],
    ["lan", srv("h"), true],
    ["console", srv("c", { protocol: "serial", name: "switch", host: "" }), true],
    ["ttyusb0", srv("c2", { protocol: "serial", name: "sw", host: "", serial: { port: "/dev/ttyUSB0" } }), true],
  ])("query %s against %o gives %s", (query, server, expected) => {
    expect(matchServer(server, query, ctx) !== null).toBe(expected);
  });

  it("reports the tag through which alone a server matched", () => {
    expect(matchServer(srv("q", { tags: ["Web"] }), "web", ctx)).toEqual({ tag: "Web" });
    expect(matchServer(srv("web", { tags: ["Web"] }), "web", ctx)).toEqual({});
  });

  it("shows only matching servers and their groups, open whatever their collapsed state", () => {
    const view = buildView(index, "a2", new Set(["A"]), ctx);
    expect(view.rows.map((r) => `${r.kind}:${r.id}@${r.depth}`)).toEqual(["group:A@0", "server:a2@1"]);
    expect(view.counts.get("A")).toBe(1);
    const all = buildView(index, "", new Set(["A"]), ctx);
    expect(all.rows.map((r) => r.id)).toEqual(["A", "B", "b1", "t1", "t2"]);
    expect(all.counts.get("A")).toBe(3);
  });

  it("lists favourites by name and hides pending servers", () => {
    const idx = new CatalogueIndex({ groups: [], servers: [srv("b", { favorite: true, name: "나" }), srv("a", { favorite: true, name: "가" }), srv("p")] }, new Set(["p"]));
    const view = buildView(idx, "", new Set(), ctx);
    expect(view.favorites.map((r) => r.id)).toEqual(["a", "b"]);
    expect(view.rows.map((r) => r.id)).toEqual(["b", "a"]);
  });

  it("hides a group that holds only pending servers and keeps a group the user left empty", () => {
    const grp = (id: string, parentId: string | null = null) => ({ id, name: id, parentId, order: 0 });
    const tree = {
      groups: [grp("quick"), grp("empty"), grp("outer"), grp("inner", "outer"), grp("mixed")],
      servers: [srv("p1", { groupId: "quick" }), srv("p2", { groupId: "inner" }), srv("p3", { groupId: "mixed" }), srv("m", { groupId: "mixed" })],
    };
    const ids = (hidden: Set<string>) => buildView(new CatalogueIndex(tree, hidden), "", new Set(), ctx).rows.map((r) => r.id);
    expect(ids(new Set(["p1", "p2", "p3"]))).toEqual(["empty", "mixed", "m"]);
    // Once connected, the server and its group show.
    expect(ids(new Set(["p2", "p3"]))).toEqual(["quick", "p1", "empty", "mixed", "m"]);
  });

  it("finds a present serial port by path without the device prefix, or by a unique USB identity", () => {
    const ports = [{ path: "\\\\.\\COM3", name: "COM3" }, { path: "COM4", vid: 1027, pid: 24577 }, { path: "COM5", vid: 1027, pid: 24577, serialNumber: "X1" }];
    expect(presentPort(srv("a", { protocol: "serial", serial: { port: "com3" } }), ports)?.name).toBe("COM3");
    expect(presentPort(srv("b", { protocol: "serial", serial: { port: "COM9", match: { vid: 1027, pid: 24577 } } }), ports)).toBeUndefined();
    expect(presentPort(srv("c", { protocol: "serial", serial: { port: "COM9", match: { vid: 1027, pid: 24577, serialNumber: "X1" } } }), ports)?.path).toBe("COM5");
  });
});

describe("drop targets", () => {
  const context = (dragged: NodeRef[], searching = false): DropContext => ({ index, dragged: topMost(index, dragged), searching });
  const row = (node: NodeRef, fraction: number, open = true): Hit => ({ zone: "row", node, fraction, open });
  const move = (target: ReturnType<typeof dropTarget>) =>
    target && target.type === "move" ? [target.parent, target.before ? `${target.before.kind}:${target.before.id}` : null] : target;

  it.each<[string, NodeRef[], Hit, unknown, boolean?]>([
    ["server onto a group goes into it before its first child", [s("t1")], row(g("B"), 0.1), ["B", "server:b1"]],
    ["server into a group with subgroups anchors its first group", [s("t1")], row(g("A"), 0.5), ["A", "group:A1"]],
    ["upper half of a server places before it", [s("t1")], row(s("a2"), 0.2), ["A", "server:a2"]],
    ["lower half of a server places before the next one", [s("t1")], row(s("a2"), 0.8), ["A", "server:a3"]],
    ["lower half of the last server places at the end", [s("t1")], row(s("a3"), 0.8), ["A", null]],
    ["a group's top quarter places before it", [g("B")], row(g("A1"), 0.1), ["A", "group:A1"]],
    ["a group's bottom quarter places after it", [g("B")], row(g("A1"), 0.9), ["A", "group:A2"]],
    ["a group's middle moves into it", [g("B")], row(g("A1"), 0.5), ["A1", null]],
    ["the all-servers header is the end of the top level", [s("a1")], { zone: "all" }, [null, null]],
    ["dropping a group on itself is refused", [g("A")], row(g("A"), 0.5), null],
    ["dropping a group into its descendant is refused", [g("A")], row(g("A1"), 0.5), null],
    ["dropping onto a row inside a dragged group is refused", [g("A")], row(s("a1"), 0.2), null],
    ["a move to the current place is refused", [s("a2")], row(s("a3"), 0.2), null],
    ["a move just after itself is refused", [s("a2")], row(s("a1"), 0.9), null],
    ["while searching, rows give no before or after", [s("t1")], row(s("a2"), 0.2), null, true],
    ["while searching, a group row still takes items into it", [g("B")], row(g("A1"), 0.1), ["A1", null], true],
    ["while searching, the all-servers header is no target", [s("a1")], { zone: "all" }, null, true],
  ])("%s", (_name, dragged, hit, expected, searching) => {
    expect(move(dropTarget(context(dragged, searching ?? false), hit))).toEqual(expected);
  });

  it("offers the favourites header only when a dragged server is no favourite yet", () => {
    const idx = new CatalogueIndex({ groups: [], servers: [srv("f", { favorite: true }), srv("n")] });
    expect(dropTarget({ index: idx, dragged: [s("f")], searching: false }, { zone: "favorites" })).toBeNull();
    expect(dropTarget({ index: idx, dragged: [s("f"), s("n")], searching: false }, { zone: "favorites" })).toEqual({ type: "favorite" });
  });

  it("moves a group dragged together with a server inside it alone", () => {
    const target = dropTarget(context([g("A"), s("a1")]), row(g("B"), 0.5));
    expect(move(target)).toEqual(["B", "server:b1"]);
    expect(context([g("A"), s("a1")]).dragged).toEqual([g("A")]);
  });

  it("simulates the store's order: servers go first before a group anchor, groups last before a server", () => {
    expect(simulateMove(index, [g("B"), s("t1")], "A", g("A2"))).toEqual({ groups: ["A1", "B", "A2"], servers: ["t1", "a1", "a2", "a3"] });
    expect(simulateMove(index, [g("B"), s("t1")], "A", s("a2"))).toEqual({ groups: ["A1", "A2", "B"], servers: ["a1", "t1", "a2", "a3"] });
    expect(changesNothing(index, [s("a3")], "A", null)).toBe(true);
  });
});

describe("keyboard moves", () => {
  it.each<[string, NodeRef[], -1 | 1, unknown]>([
    ["up anchors the item before the first", [s("a2"), s("a3")], -1, ["A", "server:a1"]],
    ["down anchors two places after the last", [s("a1")], 1, ["A", "server:a3"]],
    ["down to the end sends no anchor", [s("a2")], 1, ["A", null]],
    ["down on the last server does nothing", [s("a3")], 1, null],
    ["up on the first does nothing", [s("a1")], -1, null],
    ["non-adjacent items do nothing", [s("a1"), s("a3")], -1, null],
    ["mixed kinds do nothing", [g("A1"), s("a1")], 1, null],
    ["mixed parents do nothing", [s("a1"), s("t1")], 1, null],
    ["groups move among groups", [g("A1")], 1, ["A", null]],
  ])("%s", (_name, selection, direction, expected) => {
    const result = keyboardMove(index, selection, direction);
    expect(result ? [result.parent, result.before ? `${result.before.kind}:${result.before.id}` : null] : null).toEqual(expected);
  });
});

describe("server texts", () => {
  it.each([
    [srv("a", { username: "root", host: "fe80::1", port: 2222 }), "root@[fe80::1]:2222", "ssh -p 2222 root@fe80::1"],
    [srv("b", { host: "web" }), "web:22", "ssh web"],
  ])("copies %o", (server, address, command) => {
    expect(copyAddress(server)).toBe(address);
    expect(sshCommand(server)).toBe(command);
  });

  it("writes subtitles by kind", () => {
    expect(serverSubtitle(srv("r", { protocol: "rdp", host: "w", port: 3389 }), "Default shell")).toBe("w");
    expect(serverSubtitle(srv("v", { protocol: "vnc", host: "m", port: 5901 }), "Default shell")).toBe("m:5901");
    expect(serverSubtitle(srv("l", { protocol: "local", host: "", local: { shell: "path:/bin/zsh", cwd: "/srv" } }), "Default shell")).toBe("/bin/zsh · /srv");
    expect(serverSubtitle(srv("l2", { protocol: "local", host: "" }), "Default shell")).toBe("Default shell");
    expect(portSummary(srv("c", { protocol: "serial", serial: { port: "COM3", baud: 9600, parity: "even", stopBits: 2 } }))).toBe("COM3 · 9600 8E2");
  });

  it.each([
    ["com7", "COM7"], ["COM1234", null], ["/dev/ttyUSB0", "/dev/ttyUSB0"], ["/dev/cu.usb", "/dev/cu.usb"], ["/dev/tty", null], ["/dev/sda", null],
  ])("reads %s as a quick serial port %s", (text, port) => {
    expect(quickSerialPort(text)).toBe(port);
  });

  it("splits every occurrence of a query for highlighting", () => {
    expect(highlightParts("WebWeb1", "web")).toEqual([{ text: "Web", hit: true }, { text: "Web", hit: true }, { text: "1", hit: false }]);
  });
});

describe("context menus", () => {
  const noop = () => undefined;
  const actions = {
    open: noop, openExternal: noop, openSftp: noop, batch: noop, compare: noop, edit: noop, duplicate: noop, copy: noop,
    moveTo: noop, favorites: noop, remove: noop, newServer: noop, newGroup: noop,
  };
  const labels = (servers: CatalogueServer[], batch = true) =>
    serverMenu(servers, { batch, exportSettings: true }, actions).map((e) => `${e.label}${e.disabled ? " (off)" : ""}`);

  it("offers what fits the kinds of the chosen servers", () => {
    expect(labels([srv("a")])).toEqual([
      "Open terminal", "Open file transfer", "Batch run on this server", "New batch run tab", "Compare folders…", "Edit", "Duplicate",
      "Copy address", "Move to group…", "Add to favorites", "Delete", "New server", "New group",
    ]);
    expect(labels([srv("r", { protocol: "rdp", favorite: true })], false)).toEqual([
      "Open remote desktop", "Open in external viewer…", "Batch run on this server (off)", "New batch run tab (off)", "Edit", "Duplicate",
      "Copy address", "Move to group…", "Remove from favorites", "Delete", "New server", "New group",
    ]);
    expect(labels([srv("v", { protocol: "vnc" })])).toContain("Batch run on this server (off)");
    expect(labels([srv("a"), srv("l", { protocol: "local" })])).toEqual([
      "Open terminal", "Batch run on selected servers (off)", "New batch run tab (off)", "Edit (off)", "Duplicate",
      "Copy address (off)", "Move to group…", "Add to favorites", "Delete (2)", "New server", "New group",
    ]);
  });

  it("copies a port for serial entries and adds the ssh command only for SSH", () => {
    const copy = (s: CatalogueServer) => serverMenu([s], { batch: true, exportSettings: true }, actions).find((e) => e.label === "Copy address")!.submenu!.map((e) => e.label);
    expect(copy(srv("a"))).toEqual(["Address (user@host:port)", "ssh command"]);
    expect(copy(srv("c", { protocol: "serial" }))).toEqual(["Port (COM3 · 115200 8N1)"]);
  });
});
