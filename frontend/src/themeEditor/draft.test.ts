import { applyLanguage } from "../i18n";
import { BUILTIN_THEMES } from "../theme/builtin";
import { overlay } from "../theme/colors";
import type { Theme } from "../theme/keys";
import { simplePalette } from "../theme/palette";
import { effectiveUi } from "../theme/runtime";
import {
  contrastChecks, copyId, currentThemeId, editDraft, fieldsFromFont, fontFieldErrors, fontFromFields, hasUnsaved,
  importNotice, loadDraft, orderedChecks, readImportResult, regenerate, savedForm, setColor, setCustom, simpleInputsOf,
  withFonts,
} from "./draft";

const dark = BUILTIN_THEMES[0];
const mine = (): Theme => ({ ...simplePalette("#101418", "#3388ff", "dark", "mine", "Mine"), extends: "varnhelm-dark" });

beforeEach(() => {
  applyLanguage("en");
});

describe("ids and copies", () => {
  it.each<[string, string[], string]>([
    ["varnhelm-dark-copy", [], "varnhelm-dark-copy"],
    ["varnhelm-dark-copy", ["varnhelm-dark-copy"], "varnhelm-dark-copy-2"],
    ["varnhelm-dark-copy", ["varnhelm-dark-copy", "varnhelm-dark-copy-2"], "varnhelm-dark-copy-3"],
    ["My Theme!!", [], "my-theme"],
    ["!!!", [], "theme"],
    ["Varnhelm-Light", [], "varnhelm-light-2"],
    ["a".repeat(60), [], "a".repeat(48)],
  ])("%j with %j taken gives %j", (wanted, taken, id) => {
    const list = [...BUILTIN_THEMES, ...taken.map((t) => ({ ...mine(), id: t }))];
    expect(copyId(wanted, list)).toBe(id);
  });

  it("copies a built-in before the first edit and applies the edit to the copy", () => {
    const draft = loadDraft(dark);
    const edited = editDraft(draft, BUILTIN_THEMES, (t) => setColor(t, "danger", "#ff0000", false));
    expect(edited.working).toMatchObject({ id: "varnhelm-dark-copy", name: "Varnhelm Dark (copy)", extends: dark.extends });
    expect(edited.working.ui.danger).toBe("#ff0000");
    expect(edited.snapshot.ui.danger).toBe(dark.ui.danger);
    expect(edited.unsavedCopy).toBe(true);
    expect(edited.notice).toBe('Built-in themes can\'t be edited, so "Varnhelm Dark (copy)" was created.');
    expect(hasUnsaved(edited)).toBe(true);
    // A second edit changes the copy in place.
    const again = editDraft(edited, BUILTIN_THEMES, (t) => setColor(t, "warning", "#ffff00", false));
    expect(again.working.id).toBe("varnhelm-dark-copy");
    expect(again.working.ui.danger).toBe("#ff0000");
  });

  it("maps former ids of the settings to their current form", () => {
    expect(currentThemeId("ornivale-light")).toBe("varnhelm-light");
    expect(currentThemeId("mine")).toBe("mine");
    expect(currentThemeId(undefined)).toBe("varnhelm-dark");
  });
});

describe("colour edits", () => {
  it("moves focus ring, info, a translucent selection and the cursor along with the accent", () => {
    const theme = mine();
    expect([theme.ui.focusRing, theme.ui.info, theme.ui.selected, theme.terminal.cursor]).toEqual(["#3388ff", "#3388ff", overlay("#3388ff", 0.16), "#3388ff"]);
    const out = setColor(theme, "accent", "#00aa00", false);
    expect([out.ui.accent, out.ui.focusRing, out.ui.info, out.ui.selected, out.terminal.cursor]).toEqual([
      "#00aa00", "#00aa00", "#00aa00", "rgba(0, 170, 0, 0.16)", "#00aa00",
    ]);
    expect(out.version).toBe(2);
    expect(theme.ui.accent).toBe("#3388ff");
  });

  it("leaves keys alone that no longer follow the accent", () => {
    const theme = mine();
    theme.ui.info = "#123456";
    theme.ui.selected = "#222222";
    theme.terminal.cursor = "#eeeeee";
    const out = setColor(theme, "accent", "#00aa00", false);
    expect([out.ui.focusRing, out.ui.info, out.ui.selected, out.terminal.cursor]).toEqual(["#00aa00", "#123456", "#222222", "#eeeeee"]);
  });

  it.each<[string, string[]]>([
    ["surface2", ["bg", "tabActiveBg"]],
    ["surface1", ["bgSidebar", "tabBg"]],
    ["text1", ["text"]],
    ["onAccent", ["accentText"]],
    ["envProd", []],
  ])("setting %s also sets its classic mirrors %j", (key, mirrors) => {
    const out = setColor(mine(), key, "#abcdef", false);
    expect(out.ui[key]).toBe("#abcdef");
    for (const m of mirrors) expect(out.ui[m]).toBe("#abcdef");
  });

  it("sets terminal colours in the terminal object only", () => {
    const theme = mine();
    const out = setColor(theme, "red", "#ff1111", true);
    expect(out.terminal.red).toBe("#ff1111");
    expect(out.ui).toBe(theme.ui);
  });

  it("turns Custom off to derive a key again and on to pin the derived value", () => {
    const theme = { ...mine(), ui: { ...mine().ui, panel: "#010203" } };
    const auto = setCustom(theme, "panel", false);
    expect("panel" in auto.ui).toBe(false);
    const derived = effectiveUi(auto).panel;
    expect(derived).not.toBe("#010203");
    expect(setCustom(auto, "panel", true).ui.panel).toBe(derived);
  });

  it("regenerates from the simple inputs and reads them back", () => {
    const out = regenerate(mine(), { background: "#f4f4f4", accent: "#aa3300", brightness: "light" });
    expect([out.id, out.name, out.appearance, out.version, out.ui.surface2, out.ui.focusRing]).toEqual(["mine", "Mine", "light", 2, "#f4f4f4", "#aa3300"]);
    expect(simpleInputsOf(out)).toEqual({ background: "#f4f4f4", accent: "#aa3300", brightness: "light" });
    // An incomplete colour counts as unparsable: the reference theme's colour is used.
    expect(regenerate(mine(), { background: "#12", accent: "#aa3300", brightness: "dark" }).ui.surface2).toBe(dark.ui.surface2);
  });
});

describe("fonts and unsaved changes", () => {
  it.each<[Record<string, string>, Record<string, unknown> | undefined, Record<string, string>]>([
    [{ terminalSize: "40" }, undefined, { terminalSize: "terminalSizeRange" }],
    [{ terminalSize: "13.5", uiFamily: "  Noto Sans  " }, { terminalSize: 13.5, uiFamily: "Noto Sans" }, {}],
    [{ terminalFamily: "Mono; x", terminalLineHeight: "abc" }, undefined, { terminalFamily: "fontNameInvalid", terminalLineHeight: "lineHeightRange" }],
    [{ uiSize: "11", terminalLineHeight: "  " }, { uiSize: 11 }, {}],
    [{ uiSize: "21" }, undefined, { uiSize: "uiSizeRange" }],
  ])("fields %j make %j with errors %j", (given, font, errors) => {
    const fields = { ...fieldsFromFont(undefined), ...given };
    expect(fontFromFields(fields)).toEqual(font);
    expect(fontFieldErrors(fields)).toEqual(errors);
  });

  it("tells unsaved changes by the saved form, fonts included", () => {
    const theme: Theme = { ...mine(), font: { terminalSize: 14 } };
    const draft = loadDraft(theme);
    expect([draft.fontsIncluded, draft.fonts.terminalSize, hasUnsaved(draft)]).toEqual([true, "14", false]);
    const larger = { ...draft, fonts: { ...draft.fonts, terminalSize: "15" } };
    expect(hasUnsaved(larger)).toBe(true);
    expect(hasUnsaved({ ...larger, fonts: { ...larger.fonts, terminalSize: "14" } })).toBe(false);
    expect(hasUnsaved({ ...draft, fontsIncluded: false })).toBe(true);
    expect(withFonts({ ...draft, fontsIncluded: false }).font).toBeUndefined();
  });

  it("writes the saved form in its key order with version 2", () => {
    const { version: _v, ...bare } = mine();
    const doc = savedForm({ ...bare, font: { uiSize: 12 } });
    expect(Object.keys(doc)).toEqual(["id", "name", "version", "extends", "appearance", "ui", "terminal", "font"]);
    expect(doc.version).toBe(2);
  });
});

describe("contrast checks", () => {
  it("checks 21 pairs and puts the failing ones first", () => {
    const theme = mine();
    expect(contrastChecks(theme)).toHaveLength(21);
    const poor = setColor(theme, "text3", "#15191d", false);
    const pairs = orderedChecks(contrastChecks(poor));
    expect(pairs.slice(0, 5).map((p) => [p.label, p.pass, p.min])).toEqual([
      ["Muted text on title bar", false, 3],
      ["Muted text on sidebar", false, 3],
      ["Muted text on main area", false, 3],
      ["Muted text on dialog", false, 3],
      ["Muted text on Input field", false, 3],
    ]);
    expect(pairs[5].pass).toBe(true);
  });

  it("fails a pair whose colour does not parse", () => {
    const theme = { ...mine(), terminal: { ...mine().terminal, foreground: "nope" } };
    const terminal = contrastChecks(theme).at(-1)!;
    expect([terminal.label, Number.isNaN(terminal.ratio), terminal.pass]).toEqual(["Terminal text", true, false]);
  });
});

describe("import results", () => {
  it.each<[unknown, ReturnType<typeof readImportResult>, string | null]>([
    [null, null, null],
    [{ imported: [{ id: "a" }, { id: "b" }], errors: [] }, { firstId: "a", imported: 2, errors: [] }, "Imported 2 themes."],
    [{ imported: [{ id: "a" }], errors: ["x.json: bad"] }, { firstId: "a", imported: 1, errors: ["x.json: bad"] }, "Imported 1 theme. 1 failed."],
    [{ imported: [], errors: ["x.json: bad", 3] }, { firstId: null, imported: 0, errors: ["x.json: bad"] }, "Imported 0 themes. 1 failed."],
  ])("%j", (value, outcome, notice) => {
    const read = readImportResult(value);
    expect(read).toEqual(outcome);
    expect(read ? importNotice(read) : null).toBe(notice);
  });
});
