import { BUILTIN_THEMES, findTheme } from "./builtin";
import { contrastRatio, mix, shade } from "./colors";
import type { Theme } from "./keys";
import {
  activeTheme,
  applyTheme,
  effectiveUi,
  interfaceFontSize,
  loadThemeList,
  mergeThemeList,
  stepMix,
  terminalFontSize,
  themeCssProperties,
} from "./runtime";

const dark = findTheme(BUILTIN_THEMES, "varnhelm-dark")!;

/** A first-generation theme: only the classic keys. */
const classic: Theme = mergeThemeList([
  {
    id: "old",
    name: "Old",
    ui: {
      bg: "#202020", bgElevated: "#2a2a2a", bgSidebar: "#181818", bgHover: "#282828", bgSelected: "#333366",
      border: "#404040", text: "#dddddd", textMuted: "#999999", accent: "#5599ff", accentText: "#000000",
      danger: "#ff0000", warning: "#ffaa00", success: "#00cc00", tabBg: "#181818", tabActiveBg: "#202020",
      inputBg: "#101010", diffOnly: "#00ff00", diffSize: "#ffff00", diffNewer: "#00ffff", diffType: "#ff00ff",
    },
  },
]).at(-1)!;

describe("theme list", () => {
  it("puts user themes after the built-ins, replacing one of the same id", () => {
    const list = mergeThemeList([
      { id: "mine", name: "Mine" },
      { id: "builtin-nord", name: "My Nord" },
      { id: 5, name: "broken" },
      { id: "MIXED", name: "Mixed" },
    ]);
    expect(list).toHaveLength(21);
    expect(list[18].name).toBe("My Nord");
    expect(list.slice(19).map((t) => t.id)).toEqual(["mine", "MIXED"]);
  });

  it("keeps the built-ins when the user themes cannot be read", async () => {
    expect(await loadThemeList(() => Promise.reject(new Error("no")))).toHaveLength(19);
    expect(await loadThemeList(() => Promise.resolve([{ id: "u", name: "U" }]))).toHaveLength(20);
  });

  it("chooses the preview, then an unsaved choice, then the saved one, then the first", () => {
    const list = mergeThemeList([]);
    const nord = findTheme(list, "builtin-nord")!;
    expect(activeTheme({ list, preview: nord, savedThemeId: "varnhelm-dim" })).toBe(nord);
    expect(activeTheme({ list, draftThemeId: "builtin-nord", savedThemeId: "varnhelm-dim" })).toBe(nord);
    expect(activeTheme({ list, savedThemeId: "ornivale-light" }).id).toBe("varnhelm-light");
    expect(activeTheme({ list, savedThemeId: "gone" }).id).toBe("varnhelm-dark");
  });
});

describe("effectiveUi", () => {
  it("derives the finer keys of a first-generation theme from its own colours", () => {
    const ui = effectiveUi(classic);
    expect(ui.surface0).toBe(shade("#181818", 4));
    expect(ui.text3).toBe(mix("#999999", "#202020", 70, 30));
    expect(ui.lineStrong).toBe(mix("#404040", "#dddddd", 85, 15));
    expect(ui.selected).toBe("#333366");
    expect(ui.hover).toBe("rgba(221, 221, 221, 0.06)");
    expect(ui.envTest).toBe("#8c8af0");
    expect(ui.envProd).toBe("#ff0000");
    expect(Object.keys(ui).slice(0, 20)).toEqual(Object.keys(classic.ui).slice(0, 20));
  });

  it("steps the panel away from the terminal background, or from surface2 when that is no hex colour", () => {
    const hex = effectiveUi(dark);
    expect(hex.panel).toBe(stepMix("#171b21", "#ffffff", 8, (c) => contrastRatio(c, "#171b21") >= 1.2));
    const fromRgb = effectiveUi({ ...dark, terminal: { ...dark.terminal, background: "rgb(0, 0, 0)" } });
    const fromHex = effectiveUi({ ...dark, terminal: { ...dark.terminal, background: "#000000" } });
    expect(fromRgb.panel).toBe(hex.panel); // surface2 is the terminal background here
    expect(fromHex.panel).not.toBe(hex.panel);
    expect(effectiveUi({ ...dark, ui: { ...dark.ui, panel: "#123456" } }).panel).toBe("#123456");
  });

  it("stops stepping at 60 %", () => {
    expect(stepMix("#000000", "#ffffff", 8, () => false)).toBe(mix("#000000", "#ffffff", 40, 60));
    expect(stepMix("#000000", "#ffffff", 8, () => true)).toBe(mix("#000000", "#ffffff", 92, 8));
  });
});

describe("applying a theme", () => {
  it("names the properties in kebab case", () => {
    const props = themeCssProperties(dark);
    expect(props.get("--or-bg-elevated")).toBe(dark.ui.bgElevated);
    expect(props.get("--or-surface0")).toBe("#0d1014");
    expect(props.get("--qb-text-muted")).toBe(dark.ui.textMuted);
    expect(props.has("--qb-surface0")).toBe(false);
    expect(props.get("--or-list-stripe")).toMatch(/^#[0-9a-f]{6}$/);
  });

  it("writes no unsafe text, even from a theme that skipped reading", () => {
    const hostile: Theme = {
      ...dark,
      ui: { ...dark.ui, bg: "red; background: url(x)", accent: "var(--x)" },
      font: { uiFamily: "x; } body { display: none", terminalFamily: "Mono" },
    };
    const props = themeCssProperties(hostile);
    expect(props.has("--or-bg")).toBe(false);
    expect(props.has("--qb-accent")).toBe(false);
    expect([...props.values()].every((v) => !v.includes(";"))).toBe(true);
    const root = document.createElement("div");
    applyTheme(hostile, 13, root);
    expect(root.style.getPropertyValue("--or-font-ui")).toBe("");
    expect(root.style.getPropertyValue("--or-font-mono")).toBe("Mono");
  });

  it("sets colours, scheme and fonts on the root and clears what the next theme lacks", () => {
    const root = document.createElement("div");
    const fonted: Theme = { ...dark, font: { uiFamily: "Inter", uiSize: 15, terminalFamily: "Mono" } };
    applyTheme(fonted, 13, root);
    expect(root.dataset.theme).toBe("dark");
    expect(root.style.getPropertyValue("color-scheme")).toBe("dark");
    expect(root.style.getPropertyValue("--or-font-ui-size")).toBe("15px");
    expect(root.style.getPropertyValue("--qb-font-ui")).toBe("Inter");
    expect(root.style.getPropertyValue("--or-font-mono")).toBe("Mono");
    expect(root.style.getPropertyValue("--or-focus-ring")).toBe("#3b9cc4");
    applyTheme(fonted, 14, root);
    expect(root.style.getPropertyValue("--or-font-ui-size")).toBe("14px");
    applyTheme(findTheme(BUILTIN_THEMES, "varnhelm-light")!, undefined, root);
    expect(root.dataset.theme).toBe("light");
    expect(root.style.getPropertyValue("--or-font-mono")).toBe("");
    expect(root.style.getPropertyValue("--or-font-ui-size")).toBe("");
  });

  it("sizes fonts by settings, theme and fixed values", () => {
    const sized: Theme = { ...dark, font: { terminalSize: 15, uiSize: 12 } };
    expect(interfaceFontSize(undefined, sized)).toBe(12);
    expect(interfaceFontSize(16, sized)).toBe(16);
    expect(interfaceFontSize(13, dark)).toBeUndefined();
    expect(terminalFontSize(sized, { settingsSize: 13 })).toBe(15);
    expect(terminalFontSize(sized, { settingsSize: 13, useThemeFont: false })).toBe(13);
    expect(terminalFontSize(sized, { settingsSize: 13, fixed: 20 })).toBe(20);
  });
});
