import { applyLanguage, loadAllLanguages } from "../i18n";
import { CommandRegistry, type ResolvedCommand } from "../commands/registry";
import { startedStore } from "../test/frameHarness";
import { registerAppCommands, registerFrameCommands } from "./appCommands";
import { buildMenuModel, buildMenus, syncMenuModel } from "./appMenu";

beforeEach(() => {
  applyLanguage("en");
});

const command = (id: string, more: Partial<ResolvedCommand> = {}): ResolvedCommand =>
  ({ id, title: id, group: "view", keywords: [], searchTerms: [], enabled: true, inPalette: true, ...more });

describe("menus", () => {
  it("expands favourites, drops unknown ids and keeps one separator between items", () => {
    const commands = [
      command("bookmark.save"), command("bookmark.manage"), command("bookmark.open:a"), command("bookmark.open:b"), command("bookmark.open:c"),
    ];
    const bookmarks = buildMenus(commands, false).find((m) => m.id === "bookmarks")!;
    expect(bookmarks.items.map((i) => [i.id, i.separatorBefore])).toEqual([
      ["bookmark.save", false], ["bookmark.manage", false], ["bookmark.open:a", true], ["bookmark.open:b", false], ["bookmark.open:c", false],
    ]);
    const none = buildMenus(commands.slice(0, 2), false).find((m) => m.id === "bookmarks")!;
    expect(none.items.map((i) => i.id)).toEqual(["bookmark.save", "bookmark.manage"]);
  });

  it("starts a menu without a separator and collapses separators around missing items", () => {
    const file = buildMenus([command("backup.import"), command("app.quit", { enabled: false, shortcut: { keys: "Mod+Q" } })], false)
      .find((m) => m.id === "file")!;
    expect(file.items).toEqual([
      { id: "backup.import", label: "backup.import", disabled: false, separatorBefore: false },
      { id: "app.quit", label: "app.quit", shortcut: "Ctrl+Q", disabled: true, separatorBefore: true },
    ]);
    expect(buildMenus([], false).map((m) => m.label)).toEqual(["File", "Session", "View", "Path favorites", "Tools", "Help"]);
  });

  it("builds the model without the application items and without empty menus", () => {
    const model = buildMenuModel([command("help.about", { title: "About" }), command("settings.open"), command("app.quit"),
      command("help.guide", { enabled: false })], true) as { app: object; menus: { id: string; items: object[] }[]; labels: Record<string, string> };
    expect(Object.keys(model)).toEqual(["appName", "labels", "app", "menus"]);
    expect(model.app).toEqual({ about: "About", settings: "settings.open", quit: "app.quit" });
    expect(model.menus).toEqual([{ id: "help", label: "Help", items: [{ id: "help.guide", label: "help.guide", enabled: false, separatorBefore: false }] }]);
    expect(model.labels.hide).toBe("Hide Varnhelm");
    expect(Object.keys(model.labels)).toHaveLength(14);
  });

  it.each([
    ["en", "New local shell", "Open settings", "Quit", "Known host keys"],
    ["ko", "새 로컬 셸", "설정 열기", "끝내기", "알려진 호스트 키"],
  ])("names the items in %s without their menu's name, with a new local shell under File", async (language, first, settings, quit, hostKeys) => {
    const { store } = await startedStore({ "settings:load": { ui: { language }, terminal: {} } });
    await loadAllLanguages();
    const registry = new CommandRegistry();
    const host = { store, api: undefined, paneArea: () => null } as unknown as Parameters<typeof registerAppCommands>[0];
    const offs = [registerAppCommands(host, registry), registerFrameCommands(host, registry)];
    const menus = buildMenus(registry.list(), false);
    const labels = (id: string) => menus.find((m) => m.id === id)!.items.map((i) => i.label);
    expect(labels("file")[0]).toBe(first);
    expect(labels("file")).toEqual(expect.arrayContaining([settings, quit]));
    expect(labels("tools")).toContain(hostKeys);
    expect(menus.flatMap((m) => m.items).filter((i) => i.label.includes(": "))).toEqual([]);
    offs.forEach((off) => off());
    store.dispose();
  });

  it("sends the model once, then again only when it changed", () => {
    vi.useFakeTimers();
    try {
      const registry = new CommandRegistry();
      const sent: unknown[] = [];
      const stop = syncMenuModel(registry, (m) => sent.push(m));
      registry.register({ id: "help.guide", title: "Guide", group: "help", run: () => undefined });
      vi.advanceTimersByTime(149);
      expect(sent).toHaveLength(1);
      vi.advanceTimersByTime(1);
      expect(sent).toHaveLength(2);
      window.dispatchEvent(new Event("focus"));
      vi.advanceTimersByTime(150);
      expect(sent).toHaveLength(2);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
