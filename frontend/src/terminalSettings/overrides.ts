/**
 * A server's "terminal" object as the server editor edits it: which override
 * keys are set manually, what they inherit, their values in words, and the
 * startup members (environment rows, commands, folder, delay) cleaned by the
 * rules the catalogue applies on save.
 */
import { translate } from "../i18n";
import { fmtNumber } from "../format";
import { policyLockText, section, type PolicySnapshot, type Settings } from "../settings/edit";
import { ENCODING_PRESETS, OVERRIDE_CONTROLS, terminalDefaults, type ControlSpec, type OverrideKey } from "./fields";

export type Overrides = Readonly<Record<string, unknown>>;
type Entry = Readonly<Record<string, unknown>>;

export interface OverrideGroup {
  readonly titleKey: string;
  readonly keys: readonly OverrideKey[];
}

/** The groups of the Terminal tab; the keep-alive group sits in the Advanced tab. */
export const TERMINAL_TAB_GROUPS: readonly OverrideGroup[] = [
  { titleKey: "server.terminalTab.groupScreenInput", keys: ["fontSize", "scrollback", "pasteConfirm", "termType", "encoding", "backspaceKey", "deleteKey", "bell"] },
  { titleKey: "server.terminalTab.groupSplash", keys: ["splash", "splashOs", "splashHostKey", "splashRecording", "splashLogo", "splashProbe"] },
  { titleKey: "server.terminalTab.groupConnectionLog", keys: ["autoReconnectSec", "autoReconnectMax", "textLog"] },
];
export const KEEPALIVE_GROUP: OverrideGroup = { titleKey: "server.advanced.groupKeepalive", keys: ["keepaliveSec", "keepaliveCountMax", "connectTimeoutSec"] };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function overridesOf(entry: Entry): Overrides {
  return isObject(entry.terminal) ? entry.terminal : {};
}

/** The entry with its "terminal" object; without one at all once the object is empty. */
export function withOverrides<E extends Entry>(entry: E, overrides: Overrides): E {
  const { terminal: _old, ...rest } = entry;
  return (Object.keys(overrides).length === 0 ? rest : { ...rest, terminal: overrides }) as unknown as E;
}

export function withMember(overrides: Overrides, key: string, value: unknown): Overrides {
  const next: Record<string, unknown> = { ...overrides };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
}

export const lockedByPolicy = (policy: PolicySnapshot | null | undefined, key: string) => policyLockText(policy, [`terminal.${key}`]) !== null;

/** A row counts as set manually when the server holds the key and the policy does not pin it. */
export function isSetManually(overrides: Overrides, key: string, policy: PolicySnapshot | null | undefined): boolean {
  return Object.hasOwn(overrides, key) && !lockedByPolicy(policy, key);
}

/**
 * What a server inherits: the global section (which carries the policy's
 * locked values), its defaults behind it; the font size falls back to the
 * application-wide size, as the global section's null means.
 */
export function inheritedValue(settings: Settings | null | undefined, key: OverrideKey, platform?: string): unknown {
  const global = section(settings, "terminal");
  const value = Object.hasOwn(global, key) ? global[key] : terminalDefaults(platform)[key];
  if (key !== "fontSize" || typeof value === "number") return value;
  return typeof settings?.fontSize === "number" ? settings.fontSize : 14;
}

export function resetKeys(overrides: Overrides, keys: readonly string[]): Overrides {
  const next: Record<string, unknown> = { ...overrides };
  for (const key of keys) delete next[key];
  return next;
}

/** A value as the row below an inherited control shows it. */
export function valueInWords(key: OverrideKey, value: unknown): string {
  const spec = OVERRIDE_CONTROLS[key];
  const C = "settings.terminalControls.";
  if (spec.kind === "switch") return translate(value === true ? `${C}valueOn` : `${C}valueOff`);
  if (spec.kind === "select") {
    const choice = spec.choices.find((c) => c.value === value);
    return choice ? (choice.labelKey ? translate(choice.labelKey) : (choice.label ?? choice.value)) : String(value ?? "");
  }
  if (key === "encoding") return ENCODING_PRESETS.find((p) => p.value === value)?.label ?? String(value ?? "");
  if (spec.kind === "preset") return String(value ?? "");
  const n = typeof value === "number" ? value : Number(value);
  switch (key) {
    case "scrollback":
      return translate(`${C}lines`, { lines: fmtNumber(n) });
    case "keepaliveSec":
    case "autoReconnectSec":
      return n === 0 ? translate(`${C}valueOff`) : translate(`${C}seconds`, { value: n });
    case "connectTimeoutSec":
      return translate(`${C}seconds`, { value: n });
    case "keepaliveCountMax":
    case "autoReconnectMax":
      return translate(`${C}times`, { value: n });
    default:
      return `${n}pt`;
  }
}

/** Bounds of a number member of the overrides: the number override keys and the startup delay. */
function boundsOf(key: string): { readonly min: number; readonly max: number } | null {
  if (key === "startupDelayMs") return STARTUP_DELAY;
  const spec = (OVERRIDE_CONTROLS as Readonly<Record<string, ControlSpec>>)[key];
  return spec?.kind === "number" ? spec : null;
}

export interface RangeProblem {
  readonly key: string;
  readonly min: number;
  readonly max: number;
}

/**
 * A number member the catalogue would drop on save (outside its bounds, or no
 * number at all), so that such a value is not lost without a word. Keys the
 * policy pins are inherited whatever the server holds, and are not checked.
 */
export function rangeProblem(overrides: Overrides, key: string, policy: PolicySnapshot | null | undefined): RangeProblem | null {
  const bounds = boundsOf(key);
  const value = overrides[key];
  if (!bounds || value === undefined || value === null || lockedByPolicy(policy, key)) return null;
  // As the catalogue reads it: numeric texts count, the lower bound applies to
  // the value and the upper one to the value rounded half up.
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : Number.NaN;
  return Number.isFinite(n) && n >= bounds.min && Math.floor(n + 0.5) <= bounds.max ? null : { key, min: bounds.min, max: bounds.max };
}

/** The problems of the given keys, in their order. */
export function rangeProblems(overrides: Overrides, keys: readonly string[], policy: PolicySnapshot | null | undefined): RangeProblem[] {
  return keys.map((k) => rangeProblem(overrides, k, policy)).filter((p): p is RangeProblem => p !== null);
}

// ---- startup members ----

export interface EnvRow {
  readonly name: string;
  readonly value: string;
}

export const ENV_MAX = 32;
export const COMMANDS_MAX = 20;
export const DEFAULT_DELAY_MS = 300;
export const STARTUP_DELAY = { min: 0, max: 10000 } as const;
const ENV_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
const BREAKS = /[\0\r\n]/;

export function envRowsOf(overrides: Overrides): EnvRow[] {
  const env = overrides.env;
  if (!Array.isArray(env)) return [];
  return env.filter(isObject).map((e) => ({ name: typeof e.name === "string" ? e.name : "", value: typeof e.value === "string" ? e.value : "" }));
}

const blank = (row: EnvRow) => row.name === "" && row.value === "";

/** The message key of the problem of row i, or null; a row with both fields empty is ignored. */
export function envRowError(rows: readonly EnvRow[], i: number): string | null {
  const row = rows[i];
  if (blank(row)) return null;
  if (!ENV_NAME.test(row.name) || row.name.length > 128) return "server.startup.envNameInvalid";
  if (rows.slice(0, i).some((r) => r.name === row.name)) return "server.startup.envNameDuplicate";
  if (BREAKS.test(row.value) || row.value.length > 1024) return "server.startup.envValueNewline";
  return null;
}

/** The rows as "env" stores them: rows in error and blank rows left out, at most 32; undefined when none is left. */
export function cleanEnv(rows: readonly EnvRow[]): EnvRow[] | undefined {
  const out: EnvRow[] = [];
  rows.forEach((row, i) => {
    if (out.length < ENV_MAX && !blank(row) && envRowError(rows, i) === null) out.push({ name: row.name, value: row.value });
  });
  return out.length > 0 ? out : undefined;
}

/** The non-blank typed lines, trimmed. */
const typedLines = (text: string) => text.split(/\r\n|\r|\n/).map((l) => l.trim()).filter((l) => l !== "");

/** The text area's lines as "startupCommands" stores them: the first 20 usable ones; undefined when none. */
export function cleanCommands(text: string): string[] | undefined {
  const out = typedLines(text).filter((l) => l.length <= 1000 && !l.includes("\0")).slice(0, COMMANDS_MAX);
  return out.length > 0 ? out : undefined;
}

export const commandsOver = (text: string) => typedLines(text).length > COMMANDS_MAX;

/** The start folder as stored: trimmed, 1 to 1024 units, no control characters; undefined otherwise. */
export function cleanStartDir(text: string): string | undefined {
  const trimmed = text.trim();
  return trimmed !== "" && trimmed.length <= 1024 && !/[\u0000-\u001f\u007f]/.test(trimmed) ? trimmed : undefined;
}

/** The delay as stored: the default 300 ms is no member at all. */
export const storedDelay = (ms: number) => (ms === DEFAULT_DELAY_MS ? undefined : ms);
