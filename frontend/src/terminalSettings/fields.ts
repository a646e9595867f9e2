/**
 * The terminal fields as controls: which control each per-server key gets,
 * its bounds and choices, and the pure rules the controls share (preset
 * checks, the KB and line-height mappings, font family texts).
 */
import type { Choice } from "../settings/controls";
import type { Platform } from "../settings/platform";

export type ControlSpec =
  | {
      readonly kind: "number";
      readonly min: number;
      readonly max: number;
      readonly step?: number;
      /** Unit as a message key, or a fixed unit text. */
      readonly unitKey?: string;
      readonly unit?: string;
      /** Shown while the value is null. */
      readonly nullShows?: number;
    }
  | { readonly kind: "select"; readonly choices: readonly Choice[] }
  | { readonly kind: "preset"; readonly presets: readonly Choice[]; readonly placeholderKey: string }
  | { readonly kind: "switch" };

/** The terminal keys a server may override, in the order of the override record. */
export const OVERRIDE_KEYS = [
  "fontSize", "scrollback", "pasteConfirm", "termType", "encoding", "keepaliveSec", "keepaliveCountMax",
  "connectTimeoutSec", "splash", "splashOs", "splashHostKey", "splashRecording", "splashLogo", "splashProbe",
  "backspaceKey", "deleteKey", "bell", "autoReconnectSec", "autoReconnectMax", "textLog",
] as const;
export type OverrideKey = (typeof OVERRIDE_KEYS)[number];

const C = "settings.terminalControls.";
const SWITCH: ControlSpec = { kind: "switch" };

export const TERM_TYPE_PRESETS: readonly Choice[] = ["xterm-256color", "xterm", "vt100", "vt220", "linux", "screen-256color"].map(
  (value) => ({ value, label: value }),
);

export const ENCODING_PRESETS: readonly Choice[] = [
  { value: "utf-8", label: "UTF-8" },
  { value: "euc-kr", label: "EUC-KR (CP949)" },
  { value: "shift_jis", label: "Shift_JIS" },
  { value: "gb18030", label: "GB18030" },
  { value: "big5", label: "Big5" },
  { value: "iso-8859-1", label: "ISO-8859-1" },
  { value: "windows-1252", label: "Windows-1252" },
];

/** The control of each key the settings page and the server editor share. */
export const OVERRIDE_CONTROLS: Readonly<Record<OverrideKey, ControlSpec>> = {
  scrollback: { kind: "number", min: 1000, max: 200000, step: 1000, unitKey: `${C}linesUnit` },
  pasteConfirm: {
    kind: "select",
    choices: [
      { value: "always", labelKey: `${C}pasteAlways` },
      { value: "prod", labelKey: `${C}pasteProd` },
      { value: "off", labelKey: `${C}pasteOff` },
    ],
  },
  termType: { kind: "preset", presets: TERM_TYPE_PRESETS, placeholderKey: `${C}termPlaceholder` },
  encoding: { kind: "preset", presets: ENCODING_PRESETS, placeholderKey: `${C}encodingPlaceholder` },
  keepaliveSec: { kind: "number", min: 0, max: 3600, unitKey: `${C}secondsUnit` },
  keepaliveCountMax: { kind: "number", min: 1, max: 100, unitKey: `${C}timesUnit` },
  connectTimeoutSec: { kind: "number", min: 1, max: 300, unitKey: `${C}secondsUnit` },
  splash: {
    kind: "select",
    choices: [
      { value: "full", labelKey: `${C}splashFull` },
      { value: "oneLine", labelKey: `${C}splashOneLine` },
      { value: "off", labelKey: `${C}splashOff` },
    ],
  },
  splashLogo: {
    kind: "select",
    choices: [
      { value: "app", labelKey: `${C}splashLogoApp` },
      { value: "osBadge", labelKey: `${C}splashLogoOs` },
      { value: "none", labelKey: `${C}splashLogoNone` },
    ],
  },
  backspaceKey: { kind: "select", choices: [{ value: "del", label: "^? (DEL)" }, { value: "ctrlH", label: "^H" }] },
  deleteKey: { kind: "select", choices: [{ value: "vt", label: "ESC[3~" }, { value: "del", label: "^? (DEL)" }] },
  bell: {
    kind: "select",
    choices: [
      { value: "none", labelKey: `${C}bellNone` },
      { value: "flash", labelKey: `${C}bellFlash` },
      { value: "sound", labelKey: `${C}bellSound` },
    ],
  },
  fontSize: { kind: "number", min: 8, max: 32, unit: "pt", nullShows: 14 },
  autoReconnectSec: { kind: "number", min: 0, max: 300, unitKey: `${C}secondsUnit` },
  autoReconnectMax: { kind: "number", min: 1, max: 20, unitKey: `${C}timesUnit` },
  textLog: SWITCH,
  splashOs: SWITCH,
  splashHostKey: SWITCH,
  splashRecording: SWITCH,
  splashProbe: SWITCH,
};

/** Keys whose change takes effect from the next connection. */
export const NEXT_CONNECT_KEYS: ReadonlySet<string> = new Set([
  "termType", "encoding", "keepaliveSec", "keepaliveCountMax", "connectTimeoutSec", "splash", "splashOs",
  "splashHostKey", "splashRecording", "splashLogo", "splashProbe", "textLog",
]);

export const metaLabelKey = (key: string) => `settings.terminalMeta.${key}Label`;
export const metaDescriptionKey = (key: string) => `settings.terminalMeta.${key}Description`;

// ---- preset fields ----

export type PresetCheck = { readonly kind: "empty" } | { readonly kind: "invalid" } | { readonly kind: "ok"; readonly value: string };

const TERM_TYPE = /^[A-Za-z0-9][A-Za-z0-9.+_-]{0,63}$/;
const ENCODING = /^[a-z0-9._:-]{1,40}$/;

/** Whether the platform's text decoder knows the label. */
export function decoderKnows(label: string): boolean {
  try {
    new TextDecoder(label);
    return true;
  } catch {
    return false;
  }
}

/** The custom text of a preset field checked as the back end cleans it: the form to store, or why not. */
export function checkPresetText(key: "termType" | "encoding", text: string, knows: (label: string) => boolean = decoderKnows): PresetCheck {
  const trimmed = text.trim();
  if (trimmed === "") return { kind: "empty" };
  if (key === "termType") return TERM_TYPE.test(trimmed) ? { kind: "ok", value: trimmed } : { kind: "invalid" };
  const lower = trimmed.toLowerCase();
  return ENCODING.test(lower) && knows(lower) ? { kind: "ok", value: lower } : { kind: "invalid" };
}

// ---- mappings of single rows ----

/** The stored paste threshold in bytes shown in KB. */
export const bytesToKb = (bytes: unknown) => (typeof bytes === "number" && Number.isFinite(bytes) ? Math.round(bytes / 1024) : 0);
export const kbToBytes = (kb: number) => kb * 1024;

/** The line height shown while the theme's is used. */
export const LINE_HEIGHT_OWN = 1.2;

/** Turning middle-click paste on takes the selection buffer on linux and the clipboard elsewhere. */
export function middleClickOnValue(platform: Platform | undefined): string {
  return platform === "linux" ? "primary" : "clipboard";
}

export const WEIGHT_CHOICES = ["normal", "bold", "100", "200", "300", "400", "500", "600", "700", "800", "900"] as const;

/** A weight choice as stored: the two names as text, the numbers as numbers. */
export function weightValue(choice: string): string | number {
  return choice === "normal" || choice === "bold" ? choice : Number(choice);
}

/** The first `units` UTF-16 code units of a typed text. */
export const cutUnits = (text: string, units: number) => text.slice(0, units);

/** Above this many lines the scrollback row warns about memory. */
export const SCROLLBACK_WARN_LINES = 50000;

// ---- font family ----

export const FONT_CANDIDATES = [
  "D2Coding", "D2Coding ligature", "NanumGothicCoding", "JetBrains Mono", "Fira Code", "Cascadia Mono",
  "Cascadia Code", "Consolas", "Menlo", "Monaco", "SF Mono", "Source Code Pro", "Hack", "IBM Plex Mono",
  "Roboto Mono", "Ubuntu Mono", "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Noto Sans Mono CJK KR",
  "Courier New", "Lucida Console", "Inconsolata", "Iosevka", "Victor Mono", "Meslo LG M", "MesloLGS NF",
] as const;

export const FONT_FALLBACK = '"D2Coding", "Noto Sans Mono CJK KR", "Malgun Gothic", monospace';

/** The stored family for a chosen font: the font in quotes, then the fallback chain. */
export const familyFor = (font: string) => `"${font}", ${FONT_FALLBACK}`;

/** The first font of a family text, without its quotes. */
export function firstFont(family: unknown): string {
  if (typeof family !== "string") return "";
  const first = family.split(",")[0]?.trim() ?? "";
  return first.replace(/^(["'])(.*)\1$/, "$2").trim();
}

// ---- defaults ----

const WORD_SEPARATORS = " ()[]{}',\"`";

/**
 * The default terminal section for a platform ("linux" when none is given):
 * only linux changes the copy keys and the middle-click paste.
 */
export function terminalDefaults(platform: string = "linux"): Readonly<Record<string, unknown>> {
  const linux = platform === "linux";
  return {
    fontWeight: "normal", fontWeightBold: "bold", letterSpacing: 0, lineHeight: null, useThemeFont: true, fontSize: null,
    cursorStyle: "block", cursorBlink: true, cursorInactiveStyle: "outline", unicode11: true, themed256: true,
    scrollback: 10000, copyKeys: linux ? "shift" : "smart", copyOnSelect: false, rightClick: "menu", pasteConfirm: "prod",
    pasteLargeBytes: 5120, pasteNormalizeNewlines: true, pasteTrim: false, links: "ctrlClick", termType: "xterm-256color",
    encoding: "utf-8", keepaliveSec: 30, keepaliveCountMax: 3, connectTimeoutSec: 20, duplicateKeepsCwd: true,
    ctrlW: "shell", duplicateMode: "new", showDisconnectHint: true, disconnectKeys: true, splash: "full", splashOs: true,
    splashHostKey: true, splashRecording: true, splashLogo: "app", splashProbe: true, renderer: "auto",
    minimumContrastRatio: 1, drawBoldBright: true, scrollOnInput: true, wheelSensitivity: 1, fastScrollModifier: "alt",
    middleClickPaste: linux ? "primary" : "off", wordSeparators: WORD_SEPARATORS, altClick: true, osc52: "off",
    backspaceKey: "del", deleteKey: "vt", altIsMeta: true, bell: "flash", bellNotify: true, notify: true, notifyOs: true,
    notifyShowText: false, notifyLongSec: 30, autoReconnectSec: 0, autoReconnectMax: 3, textLog: false, textLogDir: "",
    textLogPattern: "%name_%Y%m%d_%H%M%S", textLogTimestamps: true,
  };
}
