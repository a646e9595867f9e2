/**
 * Theme generators: a whole theme document from a few colours. The built-in
 * themes are made by them, and the editor's simple mode is simplePalette.
 */
import { contrastRatio, mix, overlay, parseColor, raiseContrast, toHex6 } from "./colors";
import { composeTheme, GENERATED_ORDER, ordered, STATUS_ORDER } from "./compose";
import { HOUSE_DARK, HOUSE_LIGHT } from "./house";
import { ANSI_KEYS, TERMINAL_KEYS, type Colors, type Theme } from "./keys";

const WHITE = "#ffffff";
const BLACK = "#000000";

/** The environment badges of generated themes. */
const ENV_DARK: Colors = { envProd: "#e5484d", envStage: "#e9a23b", envDev: "#4cae5e", envTest: "#8c8af0" };
const ENV_LIGHT: Colors = { envProd: "#d93036", envStage: "#c27c0e", envDev: "#2f8a3f", envTest: "#6563d8" };

/** The six-digit form of a colour, or the fallback when it does not parse. */
function hex6(color: string, fallback: string): string {
  const c = parseColor(color);
  return c ? toHex6(c.r, c.g, c.b) : fallback;
}

/** A complete theme from a background, an accent and an appearance. */
export function simplePalette(
  background: string,
  accent: string,
  appearance: string,
  id = "generated",
  name = "Generated",
): Theme {
  const dark = appearance === "dark";
  const ref = dark ? HOUSE_DARK : HOUSE_LIGHT;
  const c = hex6(background, ref.ui.surface2);
  const d = hex6(accent, ref.ui.focusRing);
  const e: Colors = {
    surface0: dark ? mix(c, BLACK, 60, 40) : mix(c, BLACK, 91, 9),
    surface1: dark ? mix(c, BLACK, 80, 20) : mix(c, BLACK, 95, 5),
    surface2: c,
    surface3: dark ? mix(c, WHITE, 96, 4) : mix(c, WHITE, 40, 60),
    field: dark ? mix(c, BLACK, 65, 35) : mix(c, WHITE, 20, 80),
    line: dark ? mix(c, WHITE, 93.5, 6.5) : mix(c, BLACK, 88, 12),
    lineStrong: dark ? mix(c, WHITE, 88, 12) : mix(c, BLACK, 80, 20),
  };
  const surfaces = [e.surface0, e.surface1, e.surface2, e.surface3, e.field];
  e.text1 = raiseContrast(mix(dark ? WHITE : BLACK, c, 90, 10), surfaces, 7);
  e.text2 = raiseContrast(dark ? mix(WHITE, c, 66, 34) : mix(BLACK, c, 70, 30), surfaces, 4.5);
  e.text3 = raiseContrast(dark ? mix(WHITE, c, 42, 58) : mix(BLACK, c, 46, 54), surfaces, 3);
  e.onAccent = contrastRatio("#06201d", d) >= contrastRatio(WHITE, d) ? "#06201d" : WHITE;
  e.hover = overlay(e.text1, dark ? 0.06 : 0.05);
  e.selected = overlay(d, dark ? 0.16 : 0.12);
  e.focusRing = d;
  Object.assign(e, dark ? ENV_DARK : ENV_LIGHT);
  e.info = d;

  const status = ordered(ref.ui, STATUS_ORDER);
  const terminal: Colors = { ...ref.terminal };
  for (const key of ANSI_KEYS) {
    if (key !== "black" && key !== "brightBlack") terminal[key] = raiseContrast(terminal[key], [c], 4.5);
  }
  terminal.background = c;
  terminal.foreground = e.text1;
  terminal.cursor = d;
  terminal.cursorAccent = c;
  terminal.selectionBackground = dark ? mix(c, d, 70, 30) : mix(c, d, 75, 25);
  terminal.black = dark ? mix(c, WHITE, 75, 25) : "#2b323c";
  terminal.brightBlack = raiseContrast(ref.terminal.brightBlack, [c], 3);
  return composeTheme(id, name, appearance, ordered(e, GENERATED_ORDER), status, ordered(terminal, TERMINAL_KEYS));
}

/** The colours of a published terminal scheme. */
export interface SchemeSource {
  bg: string;
  fg: string;
  accent: string;
  cursor?: string;
  selection: string;
  s0?: string;
  s1?: string;
  /** Black, red, green, yellow, blue, magenta, cyan, white, then the bright eight. */
  ansi: readonly string[];
}

export function schemePalette(id: string, name: string, appearance: string, src: SchemeSource): Theme {
  const dark = appearance === "dark";
  const e: Colors = { ...simplePalette(src.bg, src.accent, appearance).ui };
  if (src.s0 !== undefined) e.surface0 = src.s0;
  if (src.s1 !== undefined) e.surface1 = src.s1;
  const surfaces = [e.surface0, e.surface1, e.surface2, e.surface3, e.field];
  e.text1 = raiseContrast(src.fg, surfaces, 4.5);
  e.text2 = raiseContrast(e.text2, surfaces, 4.5);
  e.text3 = raiseContrast(e.text3, surfaces, 3);
  e.focusRing = raiseContrast(src.accent, surfaces, 3);
  e.info = e.focusRing;
  let best = src.bg;
  for (const candidate of [WHITE, BLACK]) {
    if (contrastRatio(candidate, e.focusRing) > contrastRatio(best, e.focusRing)) best = candidate;
  }
  e.onAccent = raiseContrast(best, [e.focusRing], 4.5);
  e.selected = overlay(e.focusRing, dark ? 0.18 : 0.14);
  e.hover = overlay(e.text1, dark ? 0.07 : 0.06);

  const [, red, green, yellow, blue] = src.ansi;
  const terminal: Colors = {
    background: src.bg,
    foreground: raiseContrast(src.fg, [src.bg], 7),
    cursor: src.cursor ?? src.fg,
    cursorAccent: src.bg,
    selectionBackground: src.selection,
  };
  ANSI_KEYS.forEach((key, i) => {
    const plain = key === "black" || key === "white" || key === "brightBlack" || key === "brightWhite";
    terminal[key] = plain ? src.ansi[i] : raiseContrast(src.ansi[i], [src.bg], 3);
  });
  const s = (x: string) => raiseContrast(x, surfaces, 3);
  const status: Colors = {
    danger: s(red),
    warning: s(yellow),
    success: s(green),
    diffOnly: s(green),
    diffSize: s(yellow),
    diffNewer: s(blue),
    diffType: s(red),
  };
  return composeTheme(id, name, appearance, ordered(e, GENERATED_ORDER), status, terminal);
}

/** The colours of an Everforest variant. */
export interface ForestSource {
  bgDim: string;
  bg0: string;
  bg1: string;
  bg2: string;
  bg3: string;
  bg4: string;
  fg: string;
  grey1: string;
  grey2: string;
  red: string;
  orange: string;
  yellow: string;
  green: string;
  aqua: string;
  blue: string;
  purple: string;
  onAccent: string;
}

export function forestPalette(id: string, name: string, appearance: string, src: ForestSource): Theme {
  const dark = appearance === "dark";
  const surfaces = [src.bgDim, src.bg1, src.bg0, src.bg2, src.bg0];
  const r = (x: string, t: number) => raiseContrast(x, surfaces, t);
  const focusRing = r(src.green, dark ? 3 : 4.5);
  const e: Colors = {
    surface0: src.bgDim,
    surface1: src.bg1,
    surface2: src.bg0,
    surface3: src.bg2,
    field: src.bg0,
    line: src.bg3,
    lineStrong: src.bg4,
    text1: r(src.fg, 4.5),
    text2: r(src.grey2, 4.5),
    text3: r(src.grey1, 3),
    onAccent: raiseContrast(src.onAccent, [focusRing], 4.5),
    hover: overlay(src.fg, dark ? 0.07 : 0.06),
    selected: overlay(src.green, dark ? 0.18 : 0.16),
    focusRing,
    envProd: r(src.red, 3),
    envStage: r(src.orange, 3),
    envDev: r(src.green, 3),
    envTest: r(src.purple, 3),
    info: r(src.blue, 3),
  };
  const status: Colors = {
    danger: r(src.red, 3),
    warning: r(src.yellow, 3),
    success: r(src.green, 3),
    diffOnly: r(src.green, 3),
    diffSize: r(src.yellow, 3),
    diffNewer: r(src.blue, 3),
    diffType: r(src.red, 3),
  };
  const l = (x: string) => raiseContrast(x, [src.bg0], 3);
  const terminal: Colors = {
    background: src.bg0,
    foreground: raiseContrast(src.fg, [src.bg0], 7),
    cursor: src.fg,
    cursorAccent: src.bg0,
    selectionBackground: src.bg3,
    black: dark ? src.bg3 : src.fg,
    red: l(src.red),
    green: l(src.green),
    yellow: l(src.yellow),
    blue: l(src.blue),
    magenta: l(src.purple),
    cyan: l(src.aqua),
    white: dark ? src.fg : src.bg3,
    brightBlack: dark ? src.grey1 : src.grey2,
    brightRed: l(src.red),
    brightGreen: l(src.green),
    brightYellow: l(src.yellow),
    brightBlue: l(src.blue),
    brightMagenta: l(src.purple),
    brightCyan: l(src.aqua),
    brightWhite: dark ? src.grey2 : src.bg4,
  };
  return composeTheme(id, name, appearance, e, status, terminal);
}
