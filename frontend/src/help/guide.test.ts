import { readFileSync } from "node:fs";
import { parseChord } from "../commands/chords";
import { RAIL_BOTTOM, RAIL_TOP, type RailId } from "../frame/sidebar";
import { translateIn } from "../i18n";
import { CATEGORIES, type SettingsCategoryId } from "../settings/settingsIndex";
import { REBINDABLE } from "../commands/shortcuts";
import { keyAction, type KeyContext, type KeySettings } from "../terminal/keys";
import { terminalDefaults } from "../terminalSettings/fields";
import { BUILTIN_THEMES } from "../theme/builtin";
import { contrastRatio } from "../theme/colors";
import { effectiveUi } from "../theme/runtime";
import { blockTexts, parseInline, plainText, queryWords, sectionMatches, type Guide } from "./guide";
import { GUIDE_EN } from "./guide.en";
import { GUIDE_KO } from "./guide.ko";
import { keySettingsOf, terminalKeyRows, type KeyWhen } from "./keyTables";
import { placesOf } from "./places";
import css from "./help.css?raw";

const tablesOf = (guide: Guide) => guide.map((s) => s.blocks.flatMap((b) => ("table" in b ? [b.table] : [])));
const commandsOf = (guide: Guide) =>
  guide.map((s) => s.blocks.flatMap(blockTexts).flatMap((text) => parseInline(text).flatMap((p) => (p.t === "command" ? [p.id] : []))));

describe("the guide's texts", () => {
  it("has the same sections, live tables and shortcut tokens in both languages", () => {
    expect(GUIDE_KO.map((s) => s.id)).toEqual(GUIDE_EN.map((s) => s.id));
    expect(new Set(GUIDE_EN.map((s) => s.id)).size).toBe(GUIDE_EN.length);
    expect(tablesOf(GUIDE_KO)).toEqual(tablesOf(GUIDE_EN));
    expect(commandsOf(GUIDE_KO)).toEqual(commandsOf(GUIDE_EN));
  });

  it("names only commands with a rebindable shortcut and leaves no markup unclosed", () => {
    const rebindable = new Set(REBINDABLE.map((r) => r.command));
    for (const guide of [GUIDE_EN, GUIDE_KO]) {
      for (const id of commandsOf(guide).flat()) expect(rebindable, id).toContain(id);
      for (const text of guide.flatMap((s) => [s.title, ...s.blocks.flatMap(blockTexts)])) {
        for (const piece of parseInline(text)) {
          if (piece.t !== "command") expect(piece.text, text).not.toMatch(/\*\*|`|\{\{|\}\}|\[\[|\]\]/);
        }
      }
    }
  });
});

// The section that explains each area of the activity bar and each settings category.
const RAIL_SECTION: Record<RailId, string> = {
  sessions: "servers", files: "files", tunnels: "tunnels", batch: "batch", logs: "recordings", vault: "keys", ai: "ai",
  settings: "settings",
};
const SETTINGS_SECTION: Record<SettingsCategoryId, string> = {
  general: "settings", appearance: "settings", terminal: "connect", shortcuts: "settings", security: "guard",
  extpm: "extpm", remote: "remote", logging: "recordings", recording: "recordings", transfer: "files", ai: "ai",
  backup: "backup", updates: "updates",
};

describe("the guide's coverage", () => {
  const guides = [["en", GUIDE_EN], ["ko", GUIDE_KO]] as const;
  const areas = [
    ...[...RAIL_TOP, ...RAIL_BOTTOM].map((id) => ({ area: `rail ${id}`, section: RAIL_SECTION[id], label: `shell.rail.${id}` })),
    ...CATEGORIES.map(({ id }) => ({ area: `settings ${id}`, section: SETTINGS_SECTION[id], label: `settings.category.${id}` })),
  ];
  const textOf = (guide: Guide, id: string) => {
    const section = guide.find((s) => s.id === id);
    return section ? [section.title, ...section.blocks.flatMap(blockTexts)].map((t) => plainText(t, () => "")).join("\n") : null;
  };

  it.each(guides)("explains every area of the activity bar and every settings category by its name on screen (%s)", (lang, guide) => {
    for (const { area, section, label } of areas) {
      expect(section, `${area} has no section`).toBeDefined();
      const text = textOf(guide, section!);
      expect(text, `${area}: no section "${section}"`).not.toBeNull();
      expect(text!.toLocaleLowerCase(), area).toContain(translateIn(lang, label).toLocaleLowerCase());
    }
  });

  it.each([
    ["en", ["guard", "batch", "policy", "backup", "password manager", "update", "mcp", "resetTimeoutOnProgress"]],
    ["ko", ["일괄", "명령 보호", "백업", "정책", "비밀번호 관리자", "업데이트", "에이전트", "resetTimeoutOnProgress"]],
  ] as const)("finds the newer areas by search (%s)", (lang, queries) => {
    const guide = lang === "ko" ? GUIDE_KO : GUIDE_EN;
    for (const query of queries) {
      expect(guide.some((s) => sectionMatches(s, queryWords(query), () => "")), query).toBe(true);
    }
  });
});

describe("the page of what is missing", () => {
  it("says what the README's list says, item by item", () => {
    const readme = readFileSync("../README.md", "utf8");
    const list = readme.split("## What it does not do yet")[1]!.split(/\n## /)[0]!;
    const items = list.split(/\n- /).slice(1).map((item) => item.replace(/\s+/g, " ").trim());
    const page = GUIDE_EN.find((s) => s.id === "missing")!.blocks.flatMap(blockTexts);
    expect(page).toEqual(items);
    expect(GUIDE_KO.find((s) => s.id === "missing")!.blocks.flatMap(blockTexts)).toHaveLength(items.length);
  });
});

/** A press of the chord in the context a row of the table names. */
function pressIn(chord: string, when: KeyWhen): { press: Parameters<typeof keyAction>[0]; cx: KeyContext } {
  const parsed = parseChord(chord)!;
  const key = parsed.key.length === 1 ? parsed.key.toLowerCase() : parsed.key;
  return {
    press: {
      key, code: /^[A-Z]$/.test(parsed.key) ? `Key${parsed.key}` : "",
      ctrlKey: parsed.mods.has("Ctrl"), shiftKey: parsed.mods.has("Shift"), altKey: parsed.mods.has("Alt"), metaKey: false,
      repeat: false, isComposing: false,
    },
    cx: { mac: false, connecting: when === "connecting", hasSelection: when === "selection", disconnectedFor: when === "ended" ? 5000 : null },
  };
}

describe("the terminal keys table", () => {
  const linux = keySettingsOf(terminalDefaults("linux"));
  const variants: [string, KeySettings][] = [
    ["the Linux defaults", linux],
    ["smart copy keys, Ctrl+W closing tabs and no keys after the end", { ...linux, copyKeys: "smart", ctrlW: "closeTab", disconnectKeys: false }],
  ];

  it.each(variants)("lists what the terminal does with each key under %s", (_name, settings) => {
    for (const row of terminalKeyRows(settings)) {
      const { press, cx } = pressIn(row.chord, row.when);
      expect(keyAction(press, settings, cx), `${row.chord} ${row.when}`).toEqual(row.action);
    }
  });

  it("leaves out keys the settings hand to the program", () => {
    const chords = (s: KeySettings) => terminalKeyRows(s).map((r) => r.chord);
    expect(chords(linux)).not.toContain("Ctrl+V");
    expect(keyAction(pressIn("Ctrl+V", "always").press, linux, pressIn("Ctrl+V", "always").cx)).toBeNull();
    expect(chords({ ...linux, disconnectKeys: false })).not.toContain("Enter");
  });
});

describe("this copy's folders", () => {
  it("follows the settings' folders and falls back below the data folder", () => {
    const dirs = (settings: Record<string, unknown> | null, diag: string | null = null) =>
      Object.fromEntries(placesOf("/d/", settings, diag).map((p) => [p.id, p.dir]));
    expect(dirs(null)).toEqual({ data: "/d/", audit: "/d/logs", recordings: "/d/logs/sessions", textLogs: "/d/logs/text", diag: "/d/diag" });
    expect(dirs({ logging: { dir: "/var/audit" }, terminal: { textLogDir: "  " } }, "/elsewhere/diag")).toEqual({
      data: "/d/", audit: "/var/audit", recordings: "/var/audit/sessions", textLogs: "/var/audit/text", diag: "/elsewhere/diag",
    });
    expect(dirs({ recording: { dir: "/rec" } }).recordings).toBe("/rec");
    expect(placesOf("", null, null)).toEqual([]);
  });
});

describe("readability", () => {
  // The colours the guide's style sheet may use, and what each must reach on the backgrounds it is drawn on.
  const TEXT = ["text"];
  const BACKGROUNDS = ["bg", "surface-2"];
  const LINES = ["border", "accent"];
  const uiKey: Readonly<Record<string, string>> = { text: "text1", bg: "surface2", "surface-2": "bgHover", accent: "accent" };

  it("uses only colours that are checked below", () => {
    const used = new Set([...css.matchAll(/var\(--([a-z0-9-]+)/g)].map((m) => m[1]!));
    used.delete("mono-fallback");
    expect([...used].filter((v) => ![...TEXT, ...BACKGROUNDS, ...LINES].includes(v))).toEqual([]);
  });

  it.each(BUILTIN_THEMES.map((t) => [t.name, t] as const))("reads in %s", (_name, theme) => {
    const ui = effectiveUi(theme);
    for (const text of TEXT) {
      for (const background of BACKGROUNDS) {
        expect(contrastRatio(ui[uiKey[text]!]!, ui[uiKey[background]!]!), `${text} on ${background}`).toBeGreaterThanOrEqual(4.5);
      }
    }
    // The search marks and focus rings are drawn in the accent colour.
    expect(contrastRatio(ui.accent!, ui.surface2!), "accent on bg").toBeGreaterThanOrEqual(3);
  });
});
