/**
 * Reading stored themes: every document is rebuilt from a built-in base with
 * only safe colours and valid fonts, by the same rules the back end applies
 * when it saves, so a hand-edited file shows as it would after a save.
 */
import { findTheme } from "./builtin";
import { isJsWs } from "./colors";
import { CLASSIC_KEYS, EXTENDED_KEYS, TERMINAL_KEYS, type Colors, type Theme, type ThemeFont } from "./keys";

const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** A hexadecimal colour text (#rgb, #rgba, #rrggbb, #rrggbbaa). */
export function isHexColor(value: unknown): value is string {
  return typeof value === "string" && HEX.test(value);
}

/**
 * A colour that cannot escape a style-sheet value: a hexadecimal colour, or
 * rgb(), rgba(), hsl() or hsla() holding only digits, white space and % , . /
 */
export function isSafeColor(value: unknown): value is string {
  if (typeof value !== "string") return false;
  if (HEX.test(value)) return true;
  const m = /^(?:rgba?|hsla?)\((.+)\)$/is.exec(value);
  if (!m) return false;
  for (const ch of m[1]) {
    if (!(ch >= "0" && ch <= "9") && !"%,./".includes(ch) && !isJsWs(ch)) return false;
  }
  return true;
}

type Json = Record<string, unknown>;

function asObject(value: unknown): Json | undefined {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : undefined;
}

/** The base's colours, each replaced by the input's value for that key when it is safe. */
export function pick(base: Colors, input: unknown): Colors {
  const given = asObject(input) ?? {};
  const out: Colors = {};
  for (const [key, value] of Object.entries(base)) {
    out[key] = isSafeColor(given[key]) ? (given[key] as string) : value;
  }
  return out;
}

/** The trimmed family when it is a safe CSS font-family text. */
export function isSafeFontFamily(value: unknown): string | undefined {
  if (typeof value !== "string" || value.length > 200 || /[{};<>\\]/.test(value)) return undefined;
  const trimmed = value.trim();
  return trimmed === "" ? undefined : trimmed;
}

function sizeWithin(value: unknown, lo: number, hi: number): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value >= lo && value <= hi ? value : undefined;
}

/** The valid fonts of a "font" object, or nothing when none is valid. */
export function sanitizeThemeFont(value: unknown): ThemeFont | undefined {
  const f = asObject(value);
  if (!f) return undefined;
  const out: ThemeFont = {};
  const terminalFamily = isSafeFontFamily(f.terminalFamily);
  if (terminalFamily !== undefined) out.terminalFamily = terminalFamily;
  const terminalSize = sizeWithin(f.terminalSize, 8, 32);
  if (terminalSize !== undefined) out.terminalSize = terminalSize;
  const terminalLineHeight = sizeWithin(f.terminalLineHeight, 1, 2);
  if (terminalLineHeight !== undefined) out.terminalLineHeight = terminalLineHeight;
  const uiFamily = isSafeFontFamily(f.uiFamily);
  if (uiFamily !== undefined) out.uiFamily = uiFamily;
  const uiSize = sizeWithin(f.uiSize, 11, 20);
  if (uiSize !== undefined) out.uiSize = uiSize;
  return Object.keys(out).length > 0 ? out : undefined;
}

/**
 * The window colours of a theme on `base`: the classic keys always, and each
 * extended key only where the theme gives it or its sources are the base's.
 */
export function normalizeUi(base: Theme, input: unknown): Colors {
  const given = asObject(input) ?? {};
  const classicBase: Colors = {};
  for (const key of CLASSIC_KEYS) classicBase[key] = base.ui[key];
  const ui = pick(classicBase, given);
  for (const [key, sources] of EXTENDED_KEYS) {
    if (isSafeColor(given[key])) ui[key] = given[key] as string;
    else if (base.ui[key] === undefined) continue;
    else if (sources.every((s) => ui[s] === base.ui[s])) ui[key] = base.ui[key];
  }
  return ui;
}

/**
 * A stored document as the window uses it: id and name as stored, a base from
 * the built-in list by "extends" or else by the appearance, safe colours only.
 * Nothing for a value that is no object with a text id and name.
 */
export function readTheme(stored: unknown, builtins: readonly Theme[]): Theme | undefined {
  const t = asObject(stored);
  if (!t || typeof t.id !== "string" || typeof t.name !== "string") return undefined;
  const base =
    (typeof t.extends === "string" ? findTheme(builtins, t.extends) : undefined) ??
    findTheme(builtins, t.appearance === "light" ? "varnhelm-light" : "varnhelm-dark");
  if (!base) return undefined;
  const out: Theme = { id: t.id, name: t.name } as Theme;
  if (t.version === 2) out.version = 2;
  out.extends = base.id;
  out.appearance = t.appearance === "dark" || t.appearance === "light" ? t.appearance : base.appearance;
  out.ui = normalizeUi(base, t.ui);
  const terminalBase: Colors = {};
  for (const key of TERMINAL_KEYS) terminalBase[key] = base.terminal[key];
  out.terminal = pick(terminalBase, t.terminal);
  const font = sanitizeThemeFont(t.font);
  if (font) out.font = font;
  return out;
}
