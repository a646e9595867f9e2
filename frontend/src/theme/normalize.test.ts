import { BUILTIN_THEMES, findTheme } from "./builtin";
import { isSafeColor, readTheme, sanitizeThemeFont } from "./normalize";

const dark = findTheme(BUILTIN_THEMES, "varnhelm-dark")!;
const read = (doc: unknown) => readTheme(doc, BUILTIN_THEMES);

describe("isSafeColor", () => {
  it.each(["#abcd", "#ABCDEF12", "rgba(10, 20, 30, 50%)", "HSL(1 2% 3% / .5)", "rgb(1\u00a02\u30003)"])(
    "accepts %j",
    (c) => expect(isSafeColor(c)).toBe(true),
  );
  it.each(["#abcde", "rgb(-1,0,0)", "rgb(1e2,0,0)", "hsl(10deg, 50%, 50%)", "rgb()", "red", "var(--x)", 5, null,
    "rgb(1,2,3);x:y", "rgb (1,2,3)"])("refuses %j", (c) => expect(isSafeColor(c)).toBe(false));
});

describe("readTheme", () => {
  it("leaves out the extended keys whose sources the theme changed", () => {
    const t = read({ id: "Mine", name: "  mine  ", ui: { bg: "#102030" } })!;
    expect([t.id, t.name]).toEqual(["Mine", "  mine  "]); // taken as stored
    expect(t.ui.bg).toBe("#102030");
    expect(t.ui.surface2).toBeUndefined();
    expect(t.ui.text3).toBeUndefined();
    expect(t.ui.surface3).toBe(dark.ui.surface3);
    expect(t.ui.panel).toBeUndefined();
    expect(Object.keys(t)).toEqual(["id", "name", "extends", "appearance", "ui", "terminal"]);
  });

  it("falls back to the base for unsafe colours and keeps every extended key then", () => {
    const t = read({ id: "x", name: "x", version: 2, ui: { bg: "red", panel: "#010101" }, terminal: { red: "#f00", nope: "#fff" } })!;
    expect(t.version).toBe(2);
    expect(t.ui.bg).toBe(dark.ui.bg);
    expect(t.ui.surface2).toBe(dark.ui.surface2);
    expect(t.ui.panel).toBe("#010101");
    expect(t.terminal.red).toBe("#f00");
    expect(Object.keys(t.terminal)).toEqual(Object.keys(dark.terminal));
  });

  it("chooses its base by extends, then by appearance", () => {
    expect(read({ id: "a", name: "a", extends: "ornivale-light" })!.extends).toBe("varnhelm-light");
    const onUser = read({ id: "a", name: "a", extends: "my-own" })!;
    expect([onUser.extends, onUser.appearance]).toEqual(["varnhelm-dark", "dark"]);
    const capital = read({ id: "a", name: "a", appearance: "Light" })!;
    expect([capital.extends, capital.appearance]).toEqual(["varnhelm-dark", "dark"]);
    const lightOnDark = read({ id: "a", name: "a", extends: "builtin-nord", appearance: "light", version: "2" })!;
    expect([lightOnDark.extends, lightOnDark.appearance, lightOnDark.version]).toEqual(["builtin-nord", "light", undefined]);
  });

  it("reads only objects with a text id and name", () => {
    expect(read({ id: 1, name: "x" })).toBeUndefined();
    expect(read([])).toBeUndefined();
    expect(read(null)).toBeUndefined();
  });
});

describe("sanitizeThemeFont", () => {
  it("keeps valid fonts in a fixed order", () => {
    expect(sanitizeThemeFont({ uiSize: 11, terminalSize: 40, uiFamily: "  Segoe UI  ", terminalLineHeight: 1.25 })).toEqual({
      terminalLineHeight: 1.25,
      uiFamily: "Segoe UI",
      uiSize: 11,
    });
    expect(Object.keys(sanitizeThemeFont({ uiSize: 13.5, terminalFamily: "Mono" })!)).toEqual(["terminalFamily", "uiSize"]);
    expect(sanitizeThemeFont({ terminalFamily: "Mono; color: red" })).toBeUndefined();
    expect(sanitizeThemeFont({ uiFamily: "a".repeat(201) })).toBeUndefined();
    expect(sanitizeThemeFont({ uiFamily: "   " })).toBeUndefined();
    expect(sanitizeThemeFont({ uiSize: "12" })).toBeUndefined();
  });
});
