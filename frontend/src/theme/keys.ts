/** The keys of a theme document and the shapes the theme modules share. */

export type Colors = Record<string, string>;

export interface ThemeFont {
  terminalFamily?: string;
  terminalSize?: number;
  terminalLineHeight?: number;
  uiFamily?: string;
  uiSize?: number;
}

export interface Theme {
  id: string;
  name: string;
  version?: number;
  extends?: string;
  appearance: string;
  ui: Colors;
  terminal: Colors;
  font?: ThemeFont;
}

/** The window keys of the first theme generation, in the order a normalised theme writes them. */
export const CLASSIC_KEYS = [
  "bg",
  "bgElevated",
  "bgSidebar",
  "bgHover",
  "bgSelected",
  "border",
  "text",
  "textMuted",
  "accent",
  "accentText",
  "danger",
  "warning",
  "success",
  "tabBg",
  "tabActiveBg",
  "inputBg",
  "diffOnly",
  "diffSize",
  "diffNewer",
  "diffType",
] as const;

/**
 * The finer window keys, in order, with the classic keys each one follows: a
 * theme that changed any of them gets the key derived from its own colours.
 */
export const EXTENDED_KEYS: readonly (readonly [string, readonly string[]])[] = [
  ["surface0", ["bgSidebar"]],
  ["surface1", ["bgSidebar"]],
  ["surface2", ["bg"]],
  ["surface3", ["bgElevated"]],
  ["field", ["inputBg"]],
  ["line", ["border"]],
  ["lineStrong", ["border", "text"]],
  ["text1", ["text"]],
  ["text2", ["textMuted"]],
  ["text3", ["textMuted", "bg"]],
  ["onAccent", ["accentText"]],
  ["hover", ["text"]],
  ["selected", ["accent", "bgSelected"]],
  ["focusRing", ["accent"]],
  ["envProd", ["danger"]],
  ["envStage", ["warning"]],
  ["envDev", ["success"]],
  ["envTest", []],
  ["info", ["accent"]],
  ["panel", ["bg"]],
  ["edge", ["bg"]],
  ["listHead", ["bg"]],
  ["listStripe", ["bg"]],
];

/** The terminal colours, always all of them, in this order. */
export const TERMINAL_KEYS = [
  "background",
  "foreground",
  "cursor",
  "cursorAccent",
  "selectionBackground",
  "black",
  "red",
  "green",
  "yellow",
  "blue",
  "magenta",
  "cyan",
  "white",
  "brightBlack",
  "brightRed",
  "brightGreen",
  "brightYellow",
  "brightBlue",
  "brightMagenta",
  "brightCyan",
  "brightWhite",
] as const;

/** The ANSI colours in palette order (0 to 15). */
export const ANSI_KEYS = TERMINAL_KEYS.slice(5);
