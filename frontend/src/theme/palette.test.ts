import { BUILTIN_THEMES, findTheme } from "./builtin";
import { contrastRatio } from "./colors";
import { composeTheme } from "./compose";
import { TERMINAL_KEYS } from "./keys";
import { schemePalette, simplePalette } from "./palette";

const dark = findTheme(BUILTIN_THEMES, "varnhelm-dark")!;
const light = findTheme(BUILTIN_THEMES, "varnhelm-light")!;

describe("composeTheme", () => {
  it("derives the classic keys, then adds status keys, overrides and extended keys", () => {
    const t = composeTheme(
      "x",
      "X",
      "light",
      { surface1: "#eeeeee", surface2: "#ffffff", surface3: "#fafafa", field: "#f0f0f0", line: "#dddddd",
        text1: "#111111", text2: "#444444", onAccent: "#ffffff", focusRing: "#0066cc" },
      { danger: "#cc0000" },
      {},
      { bgElevated: "#f6f8fa", extra: "#010203" },
    );
    expect(Object.keys(t)).toEqual(["id", "name", "version", "appearance", "ui", "terminal"]);
    expect(Object.keys(t.ui).slice(0, 16)).toEqual([
      "bg", "bgElevated", "bgSidebar", "bgHover", "bgSelected", "border", "text", "textMuted", "accent",
      "accentText", "tabBg", "tabActiveBg", "inputBg", "danger", "extra", "surface1",
    ]);
    expect(t.ui.bgElevated).toBe("#f6f8fa");
    // Light themes select with 14 % of the focus ring.
    expect(t.ui.bgSelected).toBe("#dbeaf8");
  });
});

describe("simplePalette", () => {
  it("falls back to the reference colours and default names", () => {
    const t = simplePalette("not a colour", "#12", "dark");
    expect([t.id, t.name]).toEqual(["generated", "Generated"]);
    expect(t.ui.surface2).toBe(dark.ui.surface2);
    expect(t.ui.focusRing).toBe(dark.ui.focusRing);
    const l = simplePalette("#fff", "rgb(0, 0, 255)", "sepia");
    expect(l.ui.surface2).toBe("#ffffff");
    expect(l.ui.focusRing).toBe("#0000ff");
    expect(l.ui.danger).toBe(light.ui.danger);
    expect(l.terminal.black).toBe("#2b323c");
  });

  it("keeps text readable on every surface and the terminal in order", () => {
    for (const [appearance, bg] of [["dark", "#1b2838"], ["light", "#f4f1e8"]]) {
      const t = simplePalette(bg, "#ffcc00", appearance);
      for (const s of ["surface0", "surface1", "surface2", "surface3", "field"]) {
        expect(contrastRatio(t.ui.text1, t.ui[s])).toBeGreaterThanOrEqual(7);
        expect(contrastRatio(t.ui.text2, t.ui[s])).toBeGreaterThanOrEqual(4.5);
      }
      expect(Object.keys(t.terminal)).toEqual([...TERMINAL_KEYS]);
      expect(t.terminal.background).toBe(bg);
      expect(t.terminal.cursor).toBe("#ffcc00");
      for (const key of ["red", "green", "brightBlue", "white"]) {
        expect(contrastRatio(t.terminal[key], bg)).toBeGreaterThanOrEqual(4.5);
      }
    }
    // A dark text suits a yellow accent better than white.
    expect(simplePalette("#000000", "#ffcc00", "dark").ui.onAccent).toBe("#06201d");
    expect(simplePalette("#000000", "#1d4ed8", "dark").ui.onAccent).toBe("#ffffff");
  });
});

describe("schemePalette", () => {
  it("takes the cursor from the text colour when the scheme has none", () => {
    const ansi = Array.from({ length: 16 }, () => "#808080");
    const t = schemePalette("s", "S", "dark", { bg: "#000000", fg: "#eeeeee", accent: "#ff0000", selection: "#333333", ansi });
    expect(t.terminal.cursor).toBe("#eeeeee");
    expect(t.terminal.selectionBackground).toBe("#333333");
    expect(t.ui.info).toBe(t.ui.focusRing);
  });
});
