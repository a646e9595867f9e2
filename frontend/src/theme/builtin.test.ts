// @vitest-environment node
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { BUILTIN_THEMES, findTheme, isBuiltinThemeId } from "./builtin";
import { CLASSIC_KEYS, TERMINAL_KEYS } from "./keys";

/**
 * The back end embeds the built-in list as data generated from these
 * generators. After changing a palette, regenerate it with
 *   UPDATE_BUILTIN_THEMES=1 npx vitest run src/theme/builtin.test.ts
 */
const DATA = fileURLToPath(new URL("../../../libs/orv-store/src/builtin-themes.json", import.meta.url));

describe("built-in themes", () => {
  it("are the back end's data, digit for digit and in key order", () => {
    const text = `${JSON.stringify(BUILTIN_THEMES, null, 2)}\n`;
    if (process.env.UPDATE_BUILTIN_THEMES === "1") writeFileSync(DATA, text);
    expect(readFileSync(DATA, "utf8")).toBe(text);
  });

  it("list 19 complete documents", () => {
    expect(BUILTIN_THEMES).toHaveLength(19);
    expect(BUILTIN_THEMES.slice(0, 6).map((t) => t.id)).toEqual([
      "varnhelm-dark",
      "varnhelm-light",
      "varnhelm-high-contrast",
      "varnhelm-dim",
      "everforest-dark",
      "everforest-light",
    ]);
    for (const t of BUILTIN_THEMES) {
      expect(Object.keys(t)).toEqual(["id", "name", "version", "appearance", "ui", "terminal"]);
      expect(Object.keys(t.terminal)).toEqual([...TERMINAL_KEYS]);
      const ui = Object.keys(t.ui);
      expect(ui).toHaveLength(39);
      expect([...ui.slice(0, 20)].sort()).toEqual([...CLASSIC_KEYS].sort());
      expect(ui.slice(20)).toEqual([
        "surface0", "surface1", "surface2", "surface3", "field", "line", "lineStrong", "text1", "text2",
        "text3", "onAccent", "hover", "selected", "focusRing", "envProd", "envStage", "envDev", "envTest",
        "info",
      ]);
    }
  });

  it("carry the listed background, text and accent colours", () => {
    const rows: [string, string, string, string, string][] = [
      ["varnhelm-dark", "dark", "#171b21", "#e4e7eb", "#3b9cc4"],
      ["varnhelm-light", "light", "#ffffff", "#1a1f26", "#1f7aa0"],
      ["varnhelm-high-contrast", "dark", "#000000", "#ffffff", "#66c7ee"],
      ["varnhelm-dim", "dark", "#262b33", "#d8dce2", "#4aa6cb"],
    ];
    for (const [id, appearance, bg, text, accent] of rows) {
      const t = findTheme(BUILTIN_THEMES, id)!;
      expect([t.appearance, t.ui.surface2, t.ui.text1, t.ui.focusRing]).toEqual([appearance, bg, text, accent]);
    }
    expect(findTheme(BUILTIN_THEMES, "varnhelm-light")!.ui.bgElevated).toBe("#f6f8fa");
    expect(findTheme(BUILTIN_THEMES, "varnhelm-dark")!.ui.bgHover).toBe("#25292f");
    expect(findTheme(BUILTIN_THEMES, "varnhelm-dark")!.ui.bgSelected).toBe("#1e3542");
    const dracula = findTheme(BUILTIN_THEMES, "builtin-dracula")!;
    expect(dracula.terminal.foreground).toBe("#f8f8f2");
    expect(dracula.terminal.cursor).toBe("#f8f8f2");
    expect(dracula.terminal.background).toBe("#282a36");
    expect(findTheme(BUILTIN_THEMES, "everforest-light")!.terminal.background).toBe("#fdf6e3");
  });

  it("know the former ids, exactly", () => {
    expect(findTheme(BUILTIN_THEMES, "ornivale-dim")!.id).toBe("varnhelm-dim");
    expect(findTheme(BUILTIN_THEMES, "quorbel-dim")).toBeUndefined();
    expect(findTheme(BUILTIN_THEMES, "Varnhelm-Dark")).toBeUndefined();
    expect(findTheme(BUILTIN_THEMES, "quorbel-light")!.id).toBe("varnhelm-light");
    expect(isBuiltinThemeId("builtin-nord")).toBe(true);
    expect(isBuiltinThemeId("ornivale-high-contrast")).toBe(true);
    expect(isBuiltinThemeId("varnhelm-dark ")).toBe(false);
    expect(isBuiltinThemeId("toString")).toBe(false);
  });
});
