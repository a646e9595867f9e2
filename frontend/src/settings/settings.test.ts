import { applyLanguage } from "../i18n";
import { cleanForSave, policyLockText, setBackupPatternCheck, settingsDirty, settingsProblem, updateChannels } from "./edit";
import { sectionVisible } from "./SettingsContext";
import { CATEGORIES, matchCounts, searchSettings, sectionsOf, SETTING_ROWS } from "./settingsIndex";

beforeEach(() => {
  applyLanguage("en");
});

describe("settings index", () => {
  it("holds 218 rows with unique ids in the known categories", () => {
    expect(SETTING_ROWS).toHaveLength(218);
    expect(new Set(SETTING_ROWS.map((r) => r.id)).size).toBe(218);
    const categories = new Set(CATEGORIES.map((c) => c.id));
    expect(SETTING_ROWS.every((r) => categories.has(r.category))).toBe(true);
    expect(sectionsOf("shortcuts")).toEqual(["settings.group.appShortcuts", "settings.group.terminalKeys"]);
    expect(sectionsOf("general")).toEqual(["settings.group.window", "diag.settings.group", "settings.group.about"]);
  });

  it.each<[string, string[] | "all", string[]]>([
    ["", "all", []],
    ["글자 크기", ["appearance.fontSize", "terminal.fontSize"], []],
    ["zoom font", [], ["appearance.fontSize", "appearance.zoom"]],
    ["ZOOM", ["appearance.zoom"], []],
    ["English", ["appearance.language"], []],
    ["ctrl+shift+f", ["shortcut.termFind"], []],
    ["linux title", ["general.titlebar"], []],
  ])("finds %j", (query, included, excluded) => {
    const found = searchSettings(query);
    if (included === "all") expect(found.size).toBe(218);
    else for (const id of included) expect(found.has(id), id).toBe(true);
    for (const id of excluded) expect(found.has(id), id).toBe(false);
  });

  it("counts the matches per category", () => {
    const counts = matchCounts(searchSettings("zoom"));
    expect(counts.appearance).toBeGreaterThan(0);
    expect(counts.backup).toBe(0);
    expect(Object.keys(counts)).toHaveLength(13);
  });

  it("hides a section while a search finds none of its rows", () => {
    const matches = searchSettings("zoom");
    expect(sectionVisible("appearance", "settings.group.scale", "Size", matches)).toBe(true);
    expect(sectionVisible("appearance", "settings.group.colorTheme", "Color theme", matches)).toBe(false);
    expect(sectionVisible("appearance", "some.custom.group", "Custom", matches)).toBe(true);
    expect(sectionVisible("backup", "some.custom.group", "Custom", matches)).toBe(false);
    expect(sectionVisible("backup", "backup.backupSettings.exportGroup", "Export", null)).toBe(true);
  });
});

describe("the edit copy", () => {
  const saved = { fontSize: 13, ui: { language: "en", sidebarWidth: 240, splitRatio: 0.4 } };

  it.each<[string, Record<string, unknown> | null, boolean]>([
    ["no edit copy", null, false],
    ["the same document", { fontSize: 13, ui: { splitRatio: 0.4, language: "en", sidebarWidth: 240 } }, false],
    ["only layout changes", { fontSize: 13, ui: { language: "en", sidebarWidth: 300, splitRatio: 0.7, logSort: "time" } }, false],
    ["a real change", { fontSize: 14, ui: { language: "en", sidebarWidth: 240, splitRatio: 0.4 } }, true],
  ])("%s is dirty: %s", (_name, edit, dirty) => {
    expect(settingsDirty(saved, edit)).toBe(dirty);
  });

  it.each<[Record<string, unknown>, Record<string, unknown>]>([
    [{ fontSize: 40 }, { fontSize: 32 }],
    [{ fontSize: 2 }, { fontSize: 8 }],
    [{ fontSize: "big" }, { fontSize: 14 }],
    [{ fontSize: 12, logging: { retentionDays: 7.8 }, recording: { retentionDays: -3 } }, { fontSize: 12, logging: { retentionDays: 7 }, recording: { retentionDays: 0 } }],
    [{ fontSize: 12, logging: { retentionDays: "x", dir: "/l" } }, { fontSize: 12, logging: { retentionDays: 0, dir: "/l" } }],
    [{ fontSize: 12, logging: { dir: "/l" } }, { fontSize: 12, logging: { dir: "/l" } }],
  ])("cleans %j before saving", (edit, cleaned) => {
    expect(cleanForSave(edit)).toEqual(cleaned);
  });

  it("blocks saving on a key clash, then on a bad kept-copy rule", () => {
    expect(settingsProblem({ keybindings: { tabNext: "Ctrl+K" } }, false)).toContain("they use the same key (Ctrl+K)");
    expect(settingsProblem({ transferBackupPattern: "{x}" }, false)).toBeNull();
    setBackupPatternCheck((rule) => (rule.includes("{x}") ? "Unknown item: {x}" : null));
    try {
      expect(settingsProblem({ transferBackupPattern: "{x}" }, false)).toBe("File transfer > Kept copy name rule: Unknown item: {x}");
      expect(settingsProblem({ transferBackupPattern: "{name}" }, false)).toBeNull();
    } finally {
      setBackupPatternCheck(null);
    }
  });

  it.each<[boolean, unknown[], string[]]>([
    [false, ["stable", "beta"], ["stable", "beta"]],
    [true, ["stable"], ["stable", "beta", "preview"]],
    [false, ["stable", "preview"], ["stable", "beta", "preview"]],
  ])("offers the update channels (preview offered %s, in use %j)", (offered, inUse, channels) => {
    expect(updateChannels(offered, inUse)).toEqual(channels);
  });

  it.each<[Record<string, unknown> | null, string | null]>([
    [null, null],
    [{ locked: ["ui.zoom"] }, null],
    [{ locked: ["ui.language"] }, "Pinned by admin policy"],
    [{ locked: ["ui.language"], message: "Ask IT" }, "Ask IT"],
  ])("lock text under %j", (policy, text) => {
    expect(policyLockText(policy, ["ui.language"])).toBe(text);
  });
});
