/*
 * The terminal settings a tab applies: the global section over the defaults,
 * the server's own values for the keys a server may override (unless the
 * administrator locked the key), and the emulator options they give.
 */
import type { ITerminalOptions, ITheme } from "@xterm/xterm";
import { section, type PolicySnapshot, type Settings } from "../settings/edit";
import { terminalDefaults } from "../terminalSettings/fields";
import { lockedByPolicy } from "../terminalSettings/overrides";
import type { Theme } from "../theme/keys";
import { TERMINAL_KEYS } from "../theme/keys";
import { themed256 } from "./palette256";

export type TerminalSettings = Readonly<Record<string, unknown>>;

const SERVER_KEYS = [
  "scrollback", "pasteConfirm", "termType", "encoding", "keepaliveSec", "keepaliveCountMax", "connectTimeoutSec", "splash",
  "splashOs", "splashHostKey", "splashRecording", "splashLogo", "splashProbe", "backspaceKey", "deleteKey", "bell",
  "autoReconnectSec", "autoReconnectMax", "textLog", "fontSize",
];

export function effectiveTerminal(
  settings: Settings | null,
  serverTerminal: unknown,
  policy: PolicySnapshot | null,
  platform = "linux",
): TerminalSettings {
  const out: Record<string, unknown> = { ...terminalDefaults(platform), ...section(settings, "terminal") };
  const own = typeof serverTerminal === "object" && serverTerminal !== null ? (serverTerminal as Record<string, unknown>) : {};
  for (const key of SERVER_KEYS) {
    if (Object.hasOwn(own, key) && own[key] !== undefined && !lockedByPolicy(policy, key)) out[key] = own[key];
  }
  if (typeof out.fontSize !== "number") out.fontSize = typeof settings?.fontSize === "number" ? settings.fontSize : 14;
  return out;
}

const num = (v: unknown, lo: number, hi: number, d: number) =>
  typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : d;
const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);
const oneOf = <T extends string>(v: unknown, values: readonly T[], d: T): T => (values.includes(v as T) ? (v as T) : d);
type Weight = NonNullable<ITerminalOptions["fontWeight"]>;
const weight = (v: unknown, d: Weight): Weight => (typeof v === "string" || typeof v === "number" ? (v as Weight) : d);

export function emulatorTheme(theme: Theme, withPalette: boolean): ITheme {
  const out: Record<string, unknown> = {};
  for (const key of TERMINAL_KEYS) if (typeof theme.terminal[key] === "string") out[key] = theme.terminal[key];
  const extended = withPalette ? themed256(theme.terminal) : null;
  if (extended) out.extendedAnsi = extended;
  return out as ITheme;
}

/** The emulator options of the settings, the theme and the zoomed font size. */
export function emulatorOptions(s: TerminalSettings, theme: Theme, fontSize: number, fontFamily: string): ITerminalOptions {
  const fast = s.fastScrollModifier === "alt";
  return {
    theme: emulatorTheme(theme, s.themed256 !== false),
    fontFamily,
    fontSize,
    fontWeight: weight(s.fontWeight, "normal"),
    fontWeightBold: weight(s.fontWeightBold, "bold"),
    letterSpacing: num(s.letterSpacing, -5, 20, 0),
    lineHeight: num(s.lineHeight ?? theme.font?.terminalLineHeight, 1, 3, 1),
    cursorStyle: oneOf(s.cursorStyle, ["block", "underline", "bar"] as const, "block"),
    cursorBlink: bool(s.cursorBlink, true),
    cursorInactiveStyle: oneOf(s.cursorInactiveStyle, ["outline", "block", "bar", "underline", "none"] as const, "outline"),
    scrollback: Math.round(num(s.scrollback, 0, 1_000_000, 10000)),
    minimumContrastRatio: num(s.minimumContrastRatio, 1, 21, 1),
    drawBoldTextInBrightColors: bool(s.drawBoldBright, true),
    scrollOnUserInput: bool(s.scrollOnInput, true),
    scrollSensitivity: num(s.wheelSensitivity, 0.1, 10, 1),
    fastScrollSensitivity: fast ? 5 : 1,
    wordSeparator: typeof s.wordSeparators === "string" ? s.wordSeparators : " ()[]{}',\"`",
    altClickMovesCursor: bool(s.altClick, true),
    macOptionIsMeta: bool(s.altIsMeta, true),
  };
}

/** The options whose values changed (the theme compared as a whole). */
export function changedOptions(before: ITerminalOptions | null, after: ITerminalOptions): Partial<ITerminalOptions> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(after)) {
    const old = before?.[key as keyof ITerminalOptions];
    if (JSON.stringify(old) !== JSON.stringify(value)) out[key] = value;
  }
  return out as Partial<ITerminalOptions>;
}
