import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FrameProvider } from "../frame/FrameContext";
import { applyLanguage } from "../i18n";
import { addRecentLocation } from "../storage/local";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { BookmarkControl, type BookmarkControlProps } from "./BookmarkControl";
import { ancestorsOf, FolderTree, joinPath, listingFolders, type FolderSource } from "./FolderTree";
import {
  canSave, formOf, lastComponent, menuLabel, newForm, quickSaveRequest, reorderAfterDrop, saveRequest, scopeList, type Bookmark,
} from "./model";

const fav = (id: string, extra: Partial<Bookmark> = {}): Bookmark => ({ id, serverId: "s1", name: id, order: 0, remotePath: `/${id}`, ...extra });

describe("favourite rules", () => {
  it.each([["/var/www/", "www"], ["/", "/"], ["C:\\Users\\me\\", "me"], ["", "/"]])("the last component of %s is %s", (path, name) => {
    expect(lastComponent(path)).toBe(name);
  });

  it("builds a quick save from what is there, and nothing without a location", () => {
    expect(quickSaveRequest("s1", { local: "C:\\work", remote: "" }, { syncBrowse: true, dirCompare: false }))
      .toEqual({ serverId: "s1", name: "work", localPath: "C:\\work", syncBrowse: true });
    expect(quickSaveRequest("s1", { local: "", remote: "/" }, { syncBrowse: false, dirCompare: false })).toEqual({ serverId: "s1", name: "/", remotePath: "/" });
    expect(quickSaveRequest("s1", { local: "", remote: "" }, { syncBrowse: true, dirCompare: true })).toBeNull();
  });

  it("lists a scope by order and labels a favourite with paths and tags", () => {
    const list = [fav("b", { order: 2 }), fav("g", { serverId: null }), fav("a", { order: 1 }), fav("x", { serverId: "s2" })];
    expect(scopeList(list, "s1").map((b) => b.id)).toEqual(["a", "b"]);
    expect(scopeList(list, null).map((b) => b.id)).toEqual(["g"]);
    const both = fav("web", { localPath: "C:\\site", remotePath: "/var/www", syncBrowse: true, dirCompare: true });
    expect(menuLabel(both, { sync: "Sync", compare: "Compare" })).toBe("web  /var/www | C:\\site  [Sync·Compare]");
    expect(menuLabel(fav("only"), { sync: "Sync", compare: "Compare" })).toBe("only  /only");
  });

  it("offers Save only for a named form with a path that differs from the stored one", () => {
    const stored = fav("a");
    expect(canSave(formOf(stored), stored)).toBe(false);
    expect(canSave({ ...formOf(stored), syncBrowse: true }, stored)).toBe(true);
    expect(canSave({ ...newForm({ local: "", remote: "/x" }), name: "  " }, undefined)).toBe(false);
    expect(canSave({ ...newForm({ local: "", remote: "" }), name: "n" }, undefined)).toBe(false);
    expect(saveRequest({ ...formOf(stored), name: " a ", remotePath: " /b ", scope: "global" }, "s1")).toEqual({ id: "a", serverId: null, name: "a", remotePath: "/b" });
  });

  it.each<[string, string | null, string[] | null]>([
    ["a", "c", ["b", "a", "c"]],
    ["c", "a", ["c", "a", "b"]],
    ["a", null, ["b", "c", "a"]],
    ["c", null, null],
    ["a", "b", null],
    ["a", "other", null],
  ])("dropping %s on %s gives %o", (dragged, target, expected) => {
    expect(reorderAfterDrop(["a", "b", "c"], dragged, target)).toEqual(expected);
  });

  it("joins and splits folder paths of both kinds", () => {
    expect(joinPath("/", "var")).toBe("/var");
    expect(joinPath("/var", "www")).toBe("/var/www");
    expect(joinPath("C:\\", "Users")).toBe("C:\\Users");
    expect(ancestorsOf("/var/www/html", ["/"])).toEqual(["/", "/var", "/var/www"]);
    expect(ancestorsOf("c:\\Users\\me", ["C:\\", "D:\\"])).toEqual(["C:\\", "C:\\Users"]);
    expect(listingFolders({ entries: [{ name: "a", kind: "dir" }, { name: "f", kind: "file" }, { name: "l", kind: "link", linkToDir: true }] }, "/x"))
      .toEqual(["/x/a", "/x/l"]);
  });
});

describe("folder tree", () => {
  beforeEach(() => applyLanguage("en"));

  it("expands the ancestors of the selected folder and shows a failed listing below the tree", async () => {
    const folders: Record<string, string[]> = { "/": ["/var", "/etc"], "/var": ["/var/www"] };
    const source: FolderSource = {
      roots: async () => ["/"],
      folders: async (path) => {
        if (path === "/etc") throw { code: "failed", message: "Permission denied" };
        return folders[path] ?? [];
      },
    };
    render(<FolderTree source={source} selected="/var/www" label="Remote folder tree" onSelect={() => undefined} />);
    await act(() => settle());
    const selected = screen.getByRole("treeitem", { selected: true });
    expect(selected.textContent).toBe("▸www");
    const open = screen.getAllByRole("treeitem").filter((e) => e.getAttribute("aria-expanded") === "true");
    expect(open.map((e) => e.querySelector(".folder-row")?.textContent)).toEqual(["▾/", "▾var"]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "/etc" }));
      await settle();
    });
    expect(screen.getByRole("alert").textContent).toBe("The operation couldn't be completed. (Permission denied)");
  });
});

describe("favourites control", () => {
  let h: Harness;
  let saved: unknown[];
  const notices: [string, string][] = [];
  const opened: unknown[] = [];

  const props = (extra: Partial<BookmarkControlProps> = {}): BookmarkControlProps => ({
    serverId: "s1", serverName: "web", location: { local: "C:\\site", remote: "" }, options: { syncBrowse: false, dirCompare: false },
    onOpen: (b) => opened.push(b), notify: (tone, text) => notices.push([tone, text]),
    manageRequest: 0, saveRequest: 0, remoteSource: null, ...extra,
  });

  async function mount(list: Bookmark[], extra: Partial<BookmarkControlProps> = {}) {
    let current = list;
    saved = [];
    h = await startedStore({ "bookmarks:list": () => current, "local:roots": [], "serial:listPorts": [] });
    h.backend.on("bookmarks:save", (request) => {
      saved.push(request);
      const r = request as Bookmark;
      const made: Bookmark = { ...r, id: r.id ?? `new${saved.length}`, order: 9 };
      current = [...current.filter((b) => b.id !== made.id), made];
      return current;
    });
    h.backend.on("bookmarks:remove", (id) => (current = current.filter((b) => b.id !== id)));
    h.backend.on("bookmarks:reorder", (_scope, ids) => (current = (ids as string[]).map((id, i) => ({ ...current.find((b) => b.id === id)!, order: i }))));
    const view = render(<FrameProvider value={h.store}><BookmarkControl {...props(extra)} /></FrameProvider>);
    await act(() => settle());
    return { view, setList: (l: Bookmark[]) => (current = l) };
  }

  beforeEach(() => {
    applyLanguage("en");
    localStorage.clear();
    notices.length = 0;
    opened.length = 0;
  });
  afterEach(() => h?.store.dispose());

  it("quick-saves the local side alone when the remote is not connected and warns without a location", async () => {
    const { view } = await mount([]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /^Save path favorite/ }));
      await settle();
    });
    expect(saved).toEqual([{ serverId: "s1", name: "site", localPath: "C:\\site" }]);
    expect(notices).toEqual([["info", "Saved to path favorites: site"]]);
    expect(h.store.getState().bookmarks.map((b) => b.id)).toEqual(["new1"]);
    view.rerender(<FrameProvider value={h.store}><BookmarkControl {...props({ location: { local: "", remote: "" }, saveRequest: 1 })} /></FrameProvider>);
    await act(() => settle());
    expect(notices[1]).toEqual(["warn", "There is no location to save."]);
    expect(saved).toHaveLength(1);
  });

  it("reloads the list before its menu opens and hands a chosen favourite or recent folder to the host", async () => {
    const { setList } = await mount([]);
    setList([fav("logs", { remotePath: "/var/log" }), fav("g", { serverId: null, localPath: "C:\\g", remotePath: undefined })]);
    addRecentLocation({ serverId: "s1", path: "/srv", at: 1 });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Path favorites list" }));
      await settle();
    });
    const menu = screen.getByRole("menu");
    expect(within(menu).getAllByRole("menuitem").map((e) => e.textContent)).toEqual([
      "web", "logs  /var/log", "Global", "g  C:\\g", "★ Save current location", "Manage", "Recent locations ›",
    ]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: /^logs/ }));
    expect(opened).toEqual([expect.objectContaining({ id: "logs" })]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Path favorites list" }));
      await settle();
    });
    fireEvent.click(screen.getByRole("menuitem", { name: /Recent locations/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: "/srv" }));
    expect(opened[1]).toEqual({ serverId: "s1", remotePath: "/srv" });
  });

  it("starts the manager with a new form from the location, saves it and then edits what was saved", async () => {
    await mount([]);
    fireEvent.click(screen.getByRole("button", { name: "Manage path favorites" }));
    await act(() => settle());
    const dialog = screen.getByRole("dialog", { name: /Manage path favorites/ });
    const name = within(dialog).getByRole("textbox", { name: "Name" }) as HTMLInputElement;
    expect(name.value).toBe("site");
    expect(within(dialog).getByText("The tree can't open without a remote connection. You can type the path instead.")).toBeTruthy();
    expect(within(dialog).getByRole("note").textContent).toMatch(/^No path favorites yet\./);
    const save = within(dialog).getByRole("button", { name: "Save" }) as HTMLButtonElement;
    fireEvent.change(name, { target: { value: "  " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(name, { target: { value: " Site " } });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Remote path" }), { target: { value: "/var/www " } });
    await act(async () => {
      fireEvent.click(save);
      await settle();
    });
    expect(saved).toEqual([{ serverId: "s1", name: "Site", localPath: "C:\\site", remotePath: "/var/www" }]);
    expect((within(dialog).getByRole("button", { name: "Delete" }) as HTMLButtonElement).disabled).toBe(false);
    expect(save.disabled).toBe(true);
    expect(within(dialog).queryByRole("note")).toBeNull();
  });

  it("deletes after confirmation and falls back to a new form when none is left", async () => {
    await mount([fav("only", { name: "Only" })]);
    fireEvent.click(screen.getByRole("button", { name: "Manage path favorites" }));
    await act(() => settle());
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const confirm = screen.getByRole("dialog", { name: "Delete path favorite" });
    expect(confirm.textContent).toContain("Delete the path favorite 'Only'?");
    await act(async () => {
      fireEvent.click(within(confirm).getByRole("button", { name: "Delete" }));
      await settle();
    });
    expect(h.backend.callsOf("bookmarks:remove")).toEqual([["only"]]);
    expect((screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement).value).toBe("site");
  });

  it("reorders by dragging within a group and never across groups", async () => {
    await mount([fav("a", { order: 0 }), fav("b", { order: 1 }), fav("g", { serverId: null })]);
    fireEvent.click(screen.getByRole("button", { name: "Manage path favorites" }));
    await act(() => settle());
    const item = (name: string) => screen.getAllByRole("treeitem").find((e) => e.getAttribute("draggable") === "true" && e.textContent?.includes(name))!;
    await act(async () => {
      fireEvent.dragStart(item("g"));
      fireEvent.drop(item("a"));
      await settle();
    });
    expect(h.backend.callsOf("bookmarks:reorder")).toEqual([]);
    await act(async () => {
      fireEvent.dragStart(item("a"));
      fireEvent.drop(screen.getByText("web", { selector: ".bookmark-group" }));
      await settle();
    });
    expect(h.backend.callsOf("bookmarks:reorder")).toEqual([["s1", ["b", "a"]]]);
  });

  it("reloads the window list when an import was applied and keeps it when a reload fails", async () => {
    const { setList } = await mount([fav("a")]);
    setList([fav("a"), fav("b")]);
    await act(async () => {
      h.backend.emit("backup:applied", []);
      await settle();
    });
    expect(h.store.getState().bookmarks.map((b) => b.id)).toEqual(["a", "b"]);
    h.backend.on("bookmarks:list", () => {
      throw { code: "failed", message: "no" };
    });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Path favorites list" }));
      await settle();
    });
    expect(h.store.getState().bookmarks.map((b) => b.id)).toEqual(["a", "b"]);
  });
});

