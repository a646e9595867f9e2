import { applyLanguage } from "../i18n";
import type { ResolvedCommand } from "../commands/registry";
import type { CatalogueServer } from "../frame/catalogue";
import { fuzzyMatch, fuzzyWord } from "./fuzzy";
import { paletteItems, paletteSections, quickConnectItem, recentIds, scoreItem, type PaletteItem } from "./items";
import { matchingServer, parseQuickAddress, quickServerName } from "./quickAddress";

beforeEach(() => {
  applyLanguage("en");
});

describe("fuzzy match", () => {
  it.each<[string, string, number | null, number[]]>([
    // "a" at 0: bonus 1 + 6 + 4 = 11; "b" right after: 1 + 11 + 8 = 20; minus 0.05 × 2
    ["ab", "ab", 20 - 0.1, [0, 1]],
    // a gap of six characters costs the cap of 5: 11 + 1 - 5, minus 0.05 × 8
    ["ab", "axxxxxxb", 7 - 0.4, [0, 7]],
    // a gap of two costs 2
    ["ab", "axxb", 10 - 0.2, [0, 3]],
    // a word start later in the text: 1 + 6 - 0.5 × 4
    ["b", "abc b", 5 - 0.25, [4]],
    ["", "anything", 0, []],
    ["abc", "ab", null, []],
    ["xz", "abc", null, []],
    // every unit is there, but not in order
    ["ba", "ab", null, []],
    // case is ignored both ways: "b" at 0 is 11; "C" runs on and starts a word: 1 + 6 + 11 + 8 = 26, minus 0.05 × 3
    ["Bc", "bCx", 26 - 0.15, [0, 1]],
    // a unit outside ASCII that lowers to one: the Kelvin sign is a "k" (11, minus 0.05)
    ["k", "\u212A", 11 - 0.05, [0]],
    // one that lowers to two units stays as written: "İ" is no "i"
    ["i", "\u0130", null, []],
  ])("%j in %j", (query, text, score, positions) => {
    const match = fuzzyWord(query, text);
    if (score === null) {
      expect(match).toBeNull();
      return;
    }
    expect(match!.score).toBeCloseTo(score, 10);
    expect(match!.positions).toEqual(positions);
  });

  it("treats a lower-to-upper change as a word start", () => {
    expect(fuzzyWord("s", "openSftp")!.score).toBeCloseTo(1 + 6 - 0.5 * 4 - 0.05 * 8, 10);
    expect(fuzzyWord("F", "openSftp")!.positions).toEqual([5]);
  });

  it("needs every word of a query and sums them", () => {
    expect(fuzzyMatch("sp dow", "View: split down")).not.toBeNull();
    expect(fuzzyMatch("sp zzz", "View: split down")).toBeNull();
    const both = fuzzyMatch("sp dow", "View: split down")!;
    expect(both.score).toBeCloseTo(fuzzyWord("sp", "View: split down")!.score + fuzzyWord("dow", "View: split down")!.score, 10);
  });
});

describe("quick-connect addresses", () => {
  it.each<[string, boolean, object | null]>([
    ["root@10.0.0.5", true, { user: "root", host: "10.0.0.5", port: 22, bracketed: false }],
    ["web.example.com:2222", true, { host: "web.example.com", port: 2222, bracketed: false }],
    ["a@b@host.lan", true, { user: "a@b", host: "host.lan", port: 22, bracketed: false }],
    ["[fe80::1]:2200", true, { host: "fe80::1", port: 2200, bracketed: true }],
    ["LOCALHOST", true, { host: "LOCALHOST", port: 22, bracketed: false }],
    ["12", true, null],
    ["12", false, { host: "12", port: 22, bracketed: false }],
    ["@host.lan", true, null],
    ["host.lan:0", true, null],
    ["host.lan:65536", true, null],
    ["-host.lan", true, null],
    ["my host.lan", true, null],
    ["host.lan:22a", true, null],
  ])("%j (marker needed %s)", (text, requireMarker, address) => {
    expect(parseQuickAddress(text, requireMarker)).toEqual(address);
  });

  it("names saved servers by host, and port when it is not 22", () => {
    expect(quickServerName(parseQuickAddress("h.lan")!)).toBe("h.lan");
    expect(quickServerName(parseQuickAddress("h.lan:2222")!)).toBe("h.lan:2222");
    expect(quickServerName(parseQuickAddress("[fe80::1]:2200")!)).toBe("[fe80::1]:2200");
  });

  it("finds the catalogue SSH server with the same host, port and user", () => {
    const servers = [
      { id: "rdp", host: "web.lan", port: 22, protocol: "rdp" },
      { id: "a", host: "WEB.lan", port: 22, username: "admin" },
      { id: "b", host: "web.lan", port: 2222, username: "root" },
    ];
    expect(matchingServer(servers, parseQuickAddress("web.lan")!)?.id).toBe("a");
    expect(matchingServer(servers, parseQuickAddress("root@web.lan:2222")!)?.id).toBe("b");
    expect(matchingServer(servers, parseQuickAddress("root@web.lan")!)).toBeUndefined();
  });
});

const server = (id: string, lastConnectedAt?: string): CatalogueServer => ({
  id, name: `srv ${id}`, host: `${id}.lan`, port: 22, ...(lastConnectedAt ? { lastConnectedAt } : {}),
});

function command(id: string, title: string, group: ResolvedCommand["group"], more: Partial<ResolvedCommand> = {}): ResolvedCommand {
  return { id, title, group, keywords: [], searchTerms: [], enabled: true, inPalette: true, ...more };
}

describe("palette items", () => {
  it("builds items with hints, icons, other-language group names and the close-key setting", () => {
    const items = paletteItems([
      command("server.connect:a", "Open srv a", "server"),
      command("settings.entry:x", "Settings: Zoom", "settings"),
      command("palette.open", "Open palette", "view", { inPalette: false }),
      command("tab.close", "Close tab", "session", { enabled: false,
        shortcut: { keys: "Mod+W", terminalKeys: "Ctrl+Shift+W" } }),
    ], { servers: [server("a")], mac: false });
    expect(items.map((i) => i.id)).toEqual(["server.connect:a", "settings.entry:x", "tab.close"]);
    expect(items[0]).toMatchObject({ hint: "a.lan:22", icon: "terminal", group: "Server", searchTerms: ["서버"] });
    expect(items[1]!.icon).toBe("settings");
    expect(items[2]).toMatchObject({ disabled: true, shortcut: "Ctrl+Shift+W" });
    const withCloseKey = paletteItems([command("tab.close", "Close tab", "session", {
      shortcut: { keys: "Mod+W", terminalKeys: "Ctrl+Shift+W" } })], { servers: [], mac: false, ctrlW: "closeTab" });
    expect(withCloseKey[0]!.shortcut).toBe("Ctrl+W");
  });

  const item = (id: string, title: string, group: string, more: Partial<PaletteItem> = {}): PaletteItem =>
    ({ id, title, group, keywords: [], searchTerms: [], disabled: false, ...more });

  it("lowers a title match that lies wholly inside the group qualifier", () => {
    const split = item("view.splitDown", "View: split down", "View");
    const inQualifier = scoreItem(split, "view")!;
    const asTitle = fuzzyMatch("view", "View: split down")!.score;
    const asGroup = fuzzyMatch("view", "View")!.score * 0.4 + 8 * 0.4;
    expect(inQualifier.score).toBeCloseTo(Math.max(asTitle - 30, asGroup), 10);
    expect(inQualifier.positions).toEqual([0, 1, 2, 3]);
  });

  it("adds the prefix bonus after the qualifier, and reads a title that begins with the query from there", () => {
    const split = item("view.splitDown", "View: split down", "View");
    // read from "split down": its first-character bonus of 4 is not counted
    expect(scoreItem(split, "split")!.score).toBeCloseTo(fuzzyMatch("split", "split down")!.score - 4 + 8, 10);
    expect(scoreItem(split, "split")!.positions).toEqual([6, 7, 8, 9, 10]);
    expect(scoreItem(split, "down")!.score).toBeCloseTo(fuzzyMatch("down", "View: split down")!.score, 10);
    expect(scoreItem(split, "zzz")).toBeNull();
    // a longer group name no longer ranks the shorter title below a longer one
    const help = item("help.update", "도움말: 업데이트 확인", "도움말");
    const interval = item("settings.entry:updates.interval", "설정: 업데이트 확인 간격", "설정");
    expect(scoreItem(help, "업데이트 확인")!.score).toBeGreaterThan(scoreItem(interval, "업데이트 확인")!.score);
  });

  it("lists recent commands, then the five servers last connected, then the rest", () => {
    const servers = [
      server("old", "2024-01-01T00:00:00.000Z"), server("new", "2024-06-01T00:00:00.000Z"), server("never"),
      server("bad", "not a date"),
    ];
    const recent = recentIds(["tab.next", "server.connect:new"], servers);
    expect(recent).toEqual(["tab.next", "server.connect:new", "server.connect:new", "server.connect:old"]);
    const items = [
      item("server.connect:old", "Open old", "Server"), item("server.connect:new", "Open new", "Server"),
      item("server.connect:never", "Open never", "Server"), item("tab.next", "Next tab", "Session"),
    ];
    const sections = paletteSections(items, "", recent, servers);
    expect(sections.map((s) => [s.heading, s.items.map((i) => i.id)])).toEqual([
      ["Recent", ["tab.next", "server.connect:new", "server.connect:old"]],
      ["Server", ["server.connect:never"]],
    ]);
  });

  it("orders groups by their best item and keeps score order inside them", () => {
    const items = [
      item("a", "Split left", "View"), item("b", "Resize splitter", "Tools"), item("c", "Reset split ratio", "View"),
    ];
    const sections = paletteSections(items, "split", [], []);
    expect(sections.map((s) => [s.heading, s.items.map((i) => i.id)])).toEqual([["View", ["a", "c"]], ["Tools", ["b"]]]);
  });

  it("puts the quick-connect item first for an address and not for two digits", () => {
    const servers = [server("web")];
    expect(quickConnectItem("12", servers)).toBeNull();
    expect(quickConnectItem("root@10.1.2.3", servers)).toMatchObject({
      id: "quick.connect:root@10.1.2.3", title: "Quick connect: root@10.1.2.3", hint: "Save as a new server and connect",
    });
    expect(quickConnectItem(" web.lan ", servers)?.hint).toBe("→ srv web");
    const sections = paletteSections([item("x", "root", "Server")], "root@10.1.2.3", [], servers);
    expect(sections[0]!.items[0]!.id).toBe("quick.connect:root@10.1.2.3");
  });
});
