import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CatalogueServer, ServerTree } from "../frame/catalogue";
import { FrameProvider } from "../frame/FrameContext";
import { registerAction, registerTabView } from "../frame/registrations";
import { ModalHost } from "../frame/ModalHost";
import { applyLanguage } from "../i18n";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { installTips } from "../ui/tips";
import { ToastProvider } from "../ui/toast";
import { CatalogueSidebar } from "./CatalogueSidebar";

const srv = (id: string, extra: Partial<CatalogueServer> = {}): CatalogueServer => ({ id, name: id, host: `${id}.lan`, port: 22, ...extra });

const TREE: ServerTree = {
  groups: [
    { id: "G", name: "Web", parentId: null, order: 0 },
    { id: "H", name: "Db", parentId: "H", order: 1 },
  ],
  servers: [
    srv("w1", { groupId: "G", order: 0, favorite: true }),
    srv("w2", { groupId: "G", order: 1, tags: ["nginx"] }),
    srv("w3", { groupId: "G", order: 2, via: { serverId: "w1" } }),
    srv("t1", { groupId: null, order: 0, via: { serverId: "w1" } }),
  ],
};

let h: Harness;

async function mount(tree: ServerTree = TREE, overrides: Record<string, unknown> = {}) {
  h = await startedStore({ "servers:load": tree, "serial:listPorts": [], "localpty:shells": { shells: [] }, ...overrides });
  const view = render(
    <ToastProvider>
      <FrameProvider value={h.store}>
        <CatalogueSidebar view="sessions" />
        <ModalHost />
      </FrameProvider>
    </ToastProvider>,
  );
  await act(() => settle());
  return view;
}

const treeRows = () => [...document.querySelectorAll<HTMLElement>('[role=treeitem][data-section="tree"]')].map((r) => r.dataset.id);
const row = (id: string, section = "tree") => document.querySelector<HTMLElement>(`[role=treeitem][data-section="${section}"][data-id="${id}"]`)!;
const tree = () => screen.getByRole("tree");

/** A drag from one row to a point of another row (rows are 20 pixels high here). */
async function dragTo(from: HTMLElement, to: HTMLElement, y: number) {
  await act(async () => {
    fireEvent.pointerDown(from, { button: 0, clientX: 5, clientY: 5 });
    fireEvent.pointerMove(to, { clientX: 5, clientY: 30 });
    fireEvent.pointerMove(to, { clientX: 5, clientY: y });
    fireEvent.pointerUp(to, { clientX: 5, clientY: y });
    await settle();
  });
}

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(
    { top: 0, bottom: 20, height: 20, left: 0, right: 200, width: 200, x: 0, y: 0, toJSON: () => ({}) } as DOMRect,
  );
});

afterEach(() => {
  vi.restoreAllMocks();
  h?.store.dispose();
});

describe("catalogue tree", () => {
  it("lists groups before servers by order, puts a self-parented group at the top and shows favourites", async () => {
    await mount();
    expect(treeRows()).toEqual(["G", "w1", "w2", "w3", "H", "t1"]);
    expect(row("w1", "favorites")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Collapse Web" }));
    expect(treeRows()).toEqual(["G", "H", "t1"]);
  });

  it("shows the empty state without servers and the favourites hint without favourites", async () => {
    await mount({ groups: [], servers: [] });
    expect(screen.getByText("No servers yet")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Add server" })).toBeTruthy();
  });

  it("searches names, hosts and tags, marks a tag-only match and reports no results", async () => {
    await mount();
    const search = screen.getByPlaceholderText("Search servers or connect");
    fireEvent.change(search, { target: { value: "NGINX" } });
    expect(treeRows()).toEqual(["G", "w2"]);
    expect(row("w2").textContent).toContain("#nginx");
    fireEvent.change(search, { target: { value: "nothing-like-it" } });
    expect(screen.getByText("No results.")).toBeTruthy();
    fireEvent.keyDown(search, { key: "Escape" });
    expect((search as HTMLInputElement).value).toBe("");
  });

  it("drops a server before another and replaces the tree with the answer", async () => {
    await mount();
    const moved = { ...TREE, servers: TREE.servers.map((s) => (s.id === "t1" ? { ...s, groupId: "G", order: 0 } : s)) };
    h.backend.answer("servers:moveMany", moved);
    await dragTo(row("t1"), row("w2"), 2);
    expect(h.backend.callsOf("servers:moveMany")).toEqual([[[{ kind: "server", id: "t1" }], "G", "w2"]]);
    expect(treeRows()).toContain("t1");
    expect(row("t1").getAttribute("aria-selected")).toBe("true");
  });

  it("drops into a group, refuses a group onto itself and offers no row places while searching", async () => {
    await mount();
    h.backend.answer("servers:moveMany", TREE);
    await dragTo(row("G"), row("G"), 10);
    expect(h.backend.callsOf("servers:moveMany")).toEqual([]);
    fireEvent.change(screen.getByPlaceholderText("Search servers or connect"), { target: { value: "lan" } });
    await dragTo(row("t1"), row("w2"), 2);
    expect(h.backend.callsOf("servers:moveMany")).toEqual([]);
    await dragTo(row("t1"), row("G"), 10);
    expect(h.backend.callsOf("servers:moveMany")).toEqual([[[{ kind: "server", id: "t1" }], "G", "w1"]]);
  });

  it("previews the dragged rows at their new place and marks a new parent far from the line", async () => {
    await mount();
    act(() => {
      fireEvent.pointerDown(row("t1"), { button: 0, clientX: 5, clientY: 5 });
      // the lower half of the group's last server: after it, at the end of the group
      fireEvent.pointerMove(row("w3"), { clientX: 5, clientY: 15 });
    });
    expect(treeRows()).toEqual(["G", "w1", "w2", "w3", "t1", "H"]);
    expect(row("t1").className).toContain("catalogue-dragged");
    expect(row("t1").getAttribute("aria-level")).toBe("2");
    expect(row("G").className).toContain("catalogue-drop-parent");
    // the pointer over the previewed row keeps the place
    act(() => void fireEvent.pointerMove(row("t1"), { clientX: 5, clientY: 5 }));
    expect(treeRows()).toEqual(["G", "w1", "w2", "w3", "t1", "H"]);
    // before the group's first server the line is next to the parent, which is not marked
    act(() => void fireEvent.pointerMove(row("w1"), { clientX: 5, clientY: 2 }));
    expect(treeRows()).toEqual(["G", "t1", "w1", "w2", "w3", "H"]);
    expect(row("G").className).not.toContain("catalogue-drop-parent");
    act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    expect(treeRows()).toEqual(["G", "w1", "w2", "w3", "H", "t1"]);
  });

  it("moves the selection with Alt+Down and does nothing at the edge", async () => {
    await mount();
    h.backend.answer("servers:moveMany", TREE);
    fireEvent.click(row("w1"));
    await act(async () => {
      fireEvent.keyDown(tree(), { key: "ArrowDown", altKey: true });
      await settle();
    });
    expect(h.backend.callsOf("servers:moveMany")).toEqual([[[{ kind: "server", id: "w1" }], "G", "w3"]]);
    fireEvent.click(row("w3"));
    await act(async () => {
      fireEvent.keyDown(tree(), { key: "ArrowDown", altKey: true });
      await settle();
    });
    expect(h.backend.callsOf("servers:moveMany")).toHaveLength(1);
  });

  it("renames with F2 and Enter, and keeps the name on Escape", async () => {
    await mount();
    h.backend.on("servers:saveServer", () => TREE);
    fireEvent.click(row("w2"));
    fireEvent.keyDown(tree(), { key: "F2" });
    const field = screen.getByRole("textbox", { name: "Rename" });
    fireEvent.change(field, { target: { value: "  api  " } });
    await act(async () => {
      fireEvent.keyDown(field, { key: "Enter" });
      await settle();
    });
    expect(h.backend.callsOf("servers:saveServer")).toEqual([[expect.objectContaining({ id: "w2", name: "api", tags: ["nginx"] })]]);
    fireEvent.keyDown(tree(), { key: "F2" });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Rename" }), { key: "Escape" });
    expect(h.backend.callsOf("servers:saveServer")).toHaveLength(1);
  });

  it("asks before deleting, counts the servers that lose their jump host, and deletes one by one", async () => {
    await mount();
    h.backend.on("servers:deleteServer", () => TREE);
    fireEvent.click(row("w1"));
    fireEvent.click(row("w2"), { ctrlKey: true });
    fireEvent.keyDown(tree(), { key: "Delete" });
    await act(() => settle());
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("Delete the 2 selected servers? (w1, w2) 2 items that go through this server lose");
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
      await settle();
    });
    expect(h.backend.callsOf("servers:deleteServer")).toEqual([["w1"], ["w2"]]);
  });

  it("stops a bulk change at the first failure and shows its message", async () => {
    await mount();
    h.backend.on("servers:saveServer", (record) => {
      if ((record as CatalogueServer).id === "w2") throw { code: "failed", message: "disk full" };
      return TREE;
    });
    fireEvent.click(row("w2"));
    fireEvent.click(row("w3"), { ctrlKey: true });
    fireEvent.contextMenu(row("w3"));
    await act(async () => {
      fireEvent.click(screen.getByRole("menuitem", { name: "Add to favorites" }));
      await settle();
    });
    expect(h.backend.callsOf("servers:saveServer")).toHaveLength(1);
    expect(h.toasts.map((t) => t.text).join()).toContain("disk full");
  });

  it("takes a server's tip away when its menu opens, so that the tip cannot cover the menu", async () => {
    const uninstall = installTips();
    try {
      await mount();
      expect(row("w3").hasAttribute("title")).toBe(false);
      const tip = document.getElementById("app-tip")!;
      fireEvent.pointerOver(row("w3"));
      await waitFor(() => expect(tip.hidden).toBe(false), { timeout: 10_000 });
      expect(tip.textContent).toBe(row("w3").dataset.tip);
      fireEvent.contextMenu(row("w3"));
      screen.getByRole("menu");
      await act(() => settle());
      expect(tip.hidden).toBe(true);
    } finally {
      uninstall();
    }
  });

  it("offers Undo after removing a favourite with its star", async () => {
    await mount();
    let current = TREE;
    h.backend.on("servers:saveServer", (record) => {
      const saved = record as CatalogueServer;
      current = { ...current, servers: current.servers.map((x) => (x.id === saved.id ? saved : x)) };
      return current;
    });
    await act(async () => {
      fireEvent.click(within(row("w1")).getByRole("button", { name: "Remove from favorites" }));
      await settle();
    });
    expect(h.backend.callsOf("servers:saveServer")[0]![0]).not.toHaveProperty("favorite");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Undo" }));
      await settle();
    });
    expect(h.backend.callsOf("servers:saveServer")[1]![0]).toMatchObject({ id: "w1", favorite: true });
  });

  it("quick connect to a saved server opens it and saves nothing", async () => {
    await mount();
    const search = screen.getByPlaceholderText("Search servers or connect");
    fireEvent.change(search, { target: { value: "w2.lan" } });
    expect(screen.getByText("→ w2")).toBeTruthy();
    await act(async () => {
      fireEvent.keyDown(search, { key: "Enter" });
      await settle();
    });
    expect(h.store.getState().layout.tabs.map((t) => t.serverId)).toEqual(["w2"]);
    expect(h.backend.callsOf("servers:saveServer")).toEqual([]);
  });

  it("moves the chosen items through the move dialog to the top level", async () => {
    await mount();
    h.backend.answer("servers:moveMany", TREE);
    fireEvent.contextMenu(row("w2"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Move to group…" }));
    const dialog = screen.getByRole("dialog", { name: "Move 'w2'" });
    fireEvent.click(within(dialog).getByRole("option", { name: "Top level" }));
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Move" }));
      await settle();
    });
    expect(h.backend.callsOf("servers:moveMany")).toEqual([[[{ kind: "server", id: "w2" }], null, null]]);
  });
  it("edits a group's AI notes within 2048 bytes and creates a group inside the clicked one", async () => {
    await mount();
    h.backend.on("servers:saveGroup", () => TREE);
    fireEvent.contextMenu(row("G"));
    fireEvent.click(screen.getByRole("menuitem", { name: "AI notes…" }));
    const dialog = screen.getByRole("dialog", { name: "Group AI notes: Web" });
    const notes = within(dialog).getByRole("textbox", { name: "AI notes" });
    fireEvent.change(notes, { target: { value: "가".repeat(683) } });
    expect((within(dialog).getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(notes, { target: { value: "nginx only" } });
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
      await settle();
    });
    expect(h.backend.callsOf("servers:saveGroup")).toEqual([[{ id: "G", name: "Web", parentId: null, order: 0, aiNotes: "nginx only" }]]);
    fireEvent.contextMenu(row("G"));
    fireEvent.click(screen.getByRole("menuitem", { name: "New group" }));
    await act(() => settle());
    const prompt = screen.getByRole("dialog", { name: "New group" });
    fireEvent.change(within(prompt).getByRole("textbox"), { target: { value: " Edge " } });
    await act(async () => {
      fireEvent.click(within(prompt).getByRole("button", { name: "OK" }));
      await settle();
    });
    expect(h.backend.callsOf("servers:saveGroup")[1]).toEqual([{ id: "", name: "Edge", parentId: "G", order: 0 }]);
  });
  it("opens a collapsed group hovered for 700 ms and ends the drag on Escape without a change", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Collapse Web" }));
    vi.useFakeTimers();
    try {
      act(() => {
        fireEvent.pointerDown(row("t1"), { button: 0, clientX: 5, clientY: 5 });
        fireEvent.pointerMove(row("G"), { clientX: 5, clientY: 10 });
      });
      expect(row("G").className).toContain("catalogue-drop-into");
      act(() => vi.advanceTimersByTime(700));
      expect(treeRows()).toContain("w1");
      act(() => {
        fireEvent.keyDown(window, { key: "Escape" });
        fireEvent.pointerUp(row("G"), { clientX: 5, clientY: 10 });
      });
    } finally {
      vi.useRealTimers();
    }
    await act(() => settle());
    expect(h.backend.callsOf("servers:moveMany")).toEqual([]);
    expect(document.querySelector(".catalogue-drop-into")).toBeNull();
  });
  it("hands new and edited servers to the server editor's actions", async () => {
    await mount();
    const calls: unknown[][] = [];
    const offs = [
      registerAction("file.newServer", (...args) => calls.push(["new", ...args])),
      registerAction("server.edit", (...args) => calls.push(["edit", ...args])),
    ];
    try {
      fireEvent.contextMenu(row("G"));
      fireEvent.click(screen.getByRole("menuitem", { name: "New server" }));
      fireEvent.contextMenu(row("w2"));
      fireEvent.click(screen.getByRole("menuitem", { name: "Edit" }));
      fireEvent.click(screen.getByRole("button", { name: "Add new server" }));
    } finally {
      offs.forEach((off) => off());
    }
    expect(calls).toEqual([["new", "G"], ["edit", "w2"], ["new", null]]);
  });
  it("indents a top-level server after an open empty group like the group, and children deeper", async () => {
    await mount({
      groups: [{ id: "E", name: "Empty", parentId: null, order: 0 }, { id: "G", name: "Web", parentId: null, order: 1 }],
      servers: [srv("in", { groupId: "G", order: 0 }), srv("top", { groupId: null, order: 0 })],
    });
    expect(treeRows()).toEqual(["E", "G", "in", "top"]);
    const indent = (id: string) => parseFloat(row(id).style.paddingLeft);
    expect(indent("top")).toBe(indent("E"));
    expect(indent("top")).toBe(indent("G"));
    expect(indent("in")).toBeGreaterThan(indent("G"));
  });

  it("marks a server by what its tab's view reports, and not connecting while no view runs it", async () => {
    await mount();
    const mark = () => within(row("t1")).getByRole("img").getAttribute("aria-label");
    let tabId: string | null = null;
    act(() => {
      tabId = h.store.openServer("t1");
    });
    expect(mark()).toBe("Not connected");
    let off = () => {};
    act(() => {
      off = registerTabView("terminal", () => null);
    });
    try {
      expect(mark()).toBe("Connecting");
      act(() => h.store.updateTab(tabId!, { state: "connected" }));
      expect(mark()).toBe("Connected");
    } finally {
      act(() => off());
    }
    expect(mark()).toBe("Not connected");
  });
});

describe("serial entries in the tree", () => {
  it("titles a serial entry by its description, plugged in or not, and offers a quick serial row for a typed port", async () => {
    const unregister = registerAction("serial.quick", () => undefined);
    const serialTree: ServerTree = { groups: [], servers: [
      srv("s1", { name: "switch", host: "", port: 0, protocol: "serial", serial: { port: "/dev/ttyUSB0" } } as Partial<CatalogueServer>),
      srv("s2", { name: "router", host: "", port: 0, protocol: "serial", serial: { port: "COM9" } } as Partial<CatalogueServer>),
    ] };
    await mount(serialTree, { "serial:listPorts": [{ name: "ttyUSB0", path: "/dev/ttyUSB0", kind: "usb", byId: [], label: "" }] });
    expect(row("s1").dataset.tip).toMatch(/^switch\nSerial \/dev\/ttyUSB0 · \d+ 8N1 · plugged in now$/);
    expect(row("s2").dataset.tip).toMatch(/^router\nSerial COM9 · \d+ 8N1$/);
    await act(async () => {
      fireEvent.change(screen.getByRole("searchbox"), { target: { value: " com7 " } });
      await settle();
    });
    const quick = screen.getByRole("button", { name: "Quick serial COM7" });
    expect(quick.dataset.tip).toBe("Open the quick serial connection window for this port (Enter)");
    unregister();
  });
});
