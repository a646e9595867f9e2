/**
 * The theme runtime of a window: its theme list, the active theme, the
 * derivation of window colours a theme lacks, and applying a theme to the page.
 */
import { BUILTIN_THEMES, findTheme } from "./builtin";
import { contrastRatio, mix, overlay, shade } from "./colors";
import { CLASSIC_KEYS, EXTENDED_KEYS, type Colors, type Theme } from "./keys";
import { isHexColor, isSafeColor, isSafeFontFamily, readTheme } from "./normalize";

export { findTheme };

/** The built-in themes, then the stored ones; a stored theme with a built-in id takes its place. */
export function mergeThemeList(stored: readonly unknown[]): Theme[] {
  const list = [...BUILTIN_THEMES];
  for (const entry of stored) {
    const theme = readTheme(entry, BUILTIN_THEMES);
    if (!theme) continue;
    const at = list.findIndex((t) => t.id === theme.id);
    if (at >= 0) list[at] = theme;
    else list.push(theme);
  }
  return list;
}

/** Reads the user themes through the request function; a failure leaves only the built-ins. */
export async function loadThemeList(request: (channel: string) => Promise<unknown>): Promise<Theme[]> {
  try {
    const stored = await request("settings:userThemes");
    return mergeThemeList(Array.isArray(stored) ? stored : []);
  } catch {
    return mergeThemeList([]);
  }
}

export interface ActiveThemeInput {
  list: readonly Theme[];
  /** The theme editor's working theme while its tab is visible. */
  preview?: Theme | null;
  /** The unsaved "themeId" of an open settings view. */
  draftThemeId?: string | null;
  savedThemeId?: string | null;
}

export function activeTheme(input: ActiveThemeInput): Theme {
  if (input.preview) return input.preview;
  if (input.draftThemeId && input.draftThemeId !== input.savedThemeId) {
    const draft = findTheme(input.list, input.draftThemeId);
    if (draft) return draft;
  }
  return findTheme(input.list, input.savedThemeId) ?? BUILTIN_THEMES[0];
}

/** The first mix of `color` towards `target` from `start` % in steps of 2 that meets the condition (at most 60 %). */
export function stepMix(color: string, target: string, start: number, meets: (candidate: string) => boolean): string {
  for (let p = start; p <= 60; p += 2) {
    const candidate = mix(color, target, 100 - p, p);
    if (meets(candidate)) return candidate;
  }
  return mix(color, target, 40, 60);
}

const given = (t: Colors, key: string): string | undefined =>
  typeof t[key] === "string" && t[key] !== "" ? t[key] : undefined;

function panelAndEdge(theme: Theme, dark: boolean): { panel: string; edge: string } {
  const t = theme.ui;
  const background = theme.terminal.background;
  const reference = isHexColor(background) ? background : (t.surface2 ?? t.bg ?? "");
  const push = dark ? "#ffffff" : "#000000";
  const panel =
    given(t, "panel") ??
    stepMix(reference, push, dark ? 8 : 6, (c) => contrastRatio(c, reference) >= (dark ? 1.2 : 1.12));
  let edge = given(t, "edge");
  if (edge === undefined) {
    edge = stepMix(
      reference,
      push,
      dark ? 26 : 22,
      (c) => contrastRatio(c, reference) >= (dark ? 2.2 : 1.6) && contrastRatio(c, panel) >= 1.45,
    );
    if (isHexColor(t.lineStrong) && contrastRatio(t.lineStrong, reference) > contrastRatio(edge, reference)) {
      edge = t.lineStrong;
    }
  }
  return { panel, edge };
}

function listColors(theme: Theme, dark: boolean, panel: string): { listHead: string; listStripe: string } {
  const t = theme.ui;
  const own = t.surface2 ?? t.bg;
  const reference = isHexColor(own) ? own : dark ? "#171b21" : "#ffffff";
  const push = dark ? "#ffffff" : "#000000";
  const headTarget = dark ? 1.18 : 1.12;
  const listHead =
    given(t, "listHead") ??
    (isHexColor(panel) && contrastRatio(panel, reference) >= headTarget
      ? panel
      : stepMix(reference, push, dark ? 8 : 6, (c) => contrastRatio(c, reference) >= headTarget));
  const listStripe =
    given(t, "listStripe") ??
    stepMix(reference, push, 2, (c) => contrastRatio(c, reference) >= (dark ? 1.09 : 1.06));
  return { listHead, listStripe };
}

/** Every key of the theme's "ui", plus each extended key, taken from the theme or derived from its classic colours. */
export function effectiveUi(theme: Theme): Colors {
  const t = theme.ui;
  const dark = theme.appearance === "dark";
  const c = (key: string) => t[key] ?? "";
  const { panel, edge } = panelAndEdge(theme, dark);
  const derived: Colors = {
    surface0: shade(c("bgSidebar"), 4),
    surface1: c("bgSidebar"),
    surface2: c("bg"),
    surface3: c("bgElevated"),
    field: c("inputBg"),
    line: c("border"),
    lineStrong: mix(c("border"), c("text"), 85, 15),
    text1: c("text"),
    text2: c("textMuted"),
    text3: mix(c("textMuted"), c("bg"), 70, 30),
    onAccent: c("accentText"),
    hover: overlay(c("text"), dark ? 0.06 : 0.05),
    selected: given(t, "bgSelected") ?? overlay(c("accent"), dark ? 0.16 : 0.12),
    focusRing: c("accent"),
    envProd: c("danger"),
    envStage: c("warning"),
    envDev: c("success"),
    envTest: "#8c8af0",
    info: c("accent"),
    panel,
    edge,
    ...listColors(theme, dark, panel),
  };
  const out: Colors = { ...t };
  for (const [key] of EXTENDED_KEYS) out[key] = given(t, key) ?? derived[key];
  return out;
}

/** "bgElevated" becomes "bg-elevated". */
function kebab(key: string): string {
  return key.replace(/[A-Z]/g, (ch) => `-${ch.toLowerCase()}`);
}

/**
 * The colour properties of a theme: "--or-" for every effective key, "--qb-"
 * for the classic ones. Only safe colours become properties, whatever
 * document the theme came from.
 */
export function themeCssProperties(theme: Theme): Map<string, string> {
  const ui = effectiveUi(theme);
  const props = new Map<string, string>();
  for (const [key, value] of Object.entries(ui)) {
    if (isSafeColor(value)) props.set(`--or-${kebab(key)}`, value);
  }
  for (const key of CLASSIC_KEYS) {
    if (isSafeColor(ui[key])) props.set(`--qb-${kebab(key)}`, ui[key]);
  }
  return props;
}

/** The settings' interface size when it is not the default 13, else the theme's, else none. */
export function interfaceFontSize(settingsSize: number | null | undefined, theme: Theme): number | undefined {
  if (typeof settingsSize === "number" && settingsSize !== 13) return settingsSize;
  return theme.font?.uiSize;
}

/**
 * The terminal font size: one fixed by the policy or the server, else the
 * theme's unless the terminal settings turn theme fonts off, else the settings'.
 */
export function terminalFontSize(
  theme: Theme,
  options: { fixed?: number | null; useThemeFont?: boolean; settingsSize: number },
): number {
  if (typeof options.fixed === "number") return options.fixed;
  if (options.useThemeFont !== false && theme.font?.terminalSize !== undefined) return theme.font.terminalSize;
  return options.settingsSize;
}

let applied = new Set<string>();

/** Sets the theme's properties, colour scheme and fonts on the page's root element. */
export function applyTheme(theme: Theme, settingsFontSize?: number | null, root: HTMLElement = document.documentElement): void {
  const style = root.style;
  const props = themeCssProperties(theme);
  for (const name of applied) if (!props.has(name)) style.removeProperty(name);
  for (const [name, value] of props) style.setProperty(name, value);
  applied = new Set(props.keys());
  style.setProperty("color-scheme", theme.appearance);
  root.dataset.theme = theme.appearance;

  const set = (names: readonly string[], value: string | undefined) => {
    for (const name of names) {
      if (value === undefined) style.removeProperty(name);
      else style.setProperty(name, value);
    }
  };
  set(["--or-font-ui", "--qb-font-ui"], isSafeFontFamily(theme.font?.uiFamily));
  const size = interfaceFontSize(settingsFontSize, theme);
  set(["--or-font-ui-size", "--qb-font-ui-size"], size === undefined ? undefined : `${size}px`);
  set(["--or-font-mono"], isSafeFontFamily(theme.font?.terminalFamily));
}
