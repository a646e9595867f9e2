import { translate } from "../i18n";
import { isObject, section, type PolicySnapshot, type Settings } from "../settings/edit";

const K = "settings.panes.";

/** A member of a policy area, e.g. policyArea(policy, "monitor").allowed. */
export function policyArea(policy: PolicySnapshot | null | undefined, area: string): Readonly<Record<string, unknown>> {
  const value = policy?.[area];
  return isObject(value) ? value : {};
}

/** The policy's own lock text, or the fallback message. */
export function policyText(policy: PolicySnapshot | null | undefined, fallbackKey: string): string {
  return typeof policy?.message === "string" && policy.message !== "" ? policy.message : translate(fallbackKey);
}

// ---- Appearance ----

/** The interface text sizes offered, with the label key of each. */
export const TEXT_SIZES: readonly { readonly size: number; readonly key: string }[] = [
  { size: 12, key: `${K}appearance.sizeSmall` },
  { size: 13, key: `${K}appearance.sizeDefault` },
  { size: 14, key: `${K}appearance.sizeLarge` },
  { size: 15, key: `${K}appearance.sizeLarger` },
  { size: 16, key: `${K}appearance.sizeLargest` },
];
export const DEFAULT_TEXT_SIZE = 13;

/** A stored interface text size as the select shows it: 12 to 16, 13 when missing. */
export function readTextSize(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return DEFAULT_TEXT_SIZE;
  return Math.round(Math.min(16, Math.max(12, value)));
}

// ---- Server resources ----

export interface MonitorValues {
  readonly enabled: boolean;
  readonly intervalSec: number;
  readonly diskIntervalSec: number;
  readonly warnPercent: number;
  readonly dangerPercent: number;
  readonly showVirtualFs: boolean;
  readonly [member: string]: unknown;
}

export const MONITOR_DEFAULTS: MonitorValues = {
  enabled: true, intervalSec: 5, diskIntervalSec: 30, warnPercent: 80, dangerPercent: 90, showVirtualFs: false,
};

/** The defaults overlaid by the document's `monitor`. */
export function monitorValues(settings: Settings): MonitorValues {
  return { ...MONITOR_DEFAULTS, ...section(settings, "monitor") } as MonitorValues;
}

/** The smallest refresh interval: 2 seconds, or the policy's minimum when it is larger. */
export function minIntervalSec(policy: PolicySnapshot | null | undefined): number {
  const min = policyArea(policy, "monitor").minIntervalSec;
  return typeof min === "number" && Number.isFinite(min) ? Math.max(2, Math.ceil(min)) : 2;
}

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

/** The warning level entered, kept below the critical level. */
export const warnLevel = (n: number, danger: number) => clamp(Math.min(n, danger - 1), 50, 98);
/** The critical level entered, kept above the warning level. */
export const dangerLevel = (n: number, warn: number) => clamp(Math.max(n, warn + 1), 51, 99);

// ---- SSH agent ----

export type AgentSource = "auto" | "env" | "pageant" | "openssh-win" | "custom";

/** What the agent select shows for a stored `auth.agentSource`. */
export function agentSourceShown(value: unknown): AgentSource {
  if (isObject(value)) return "custom";
  return value === "env" || value === "pageant" || value === "openssh-win" ? value : "auto";
}

/** The agent locations offered. */
export function agentChoices(windows: boolean, customAllowed: boolean, shown: AgentSource): AgentSource[] {
  const out: AgentSource[] = ["auto", "env"];
  if (windows) out.push("pageant", "openssh-win");
  if (customAllowed || shown === "custom") out.push("custom");
  return out;
}

export const isWindowsAgent = (userAgent: string) => userAgent.toLowerCase().includes("windows");

// ---- Kept-copy name rule ----

export const DEFAULT_BACKUP_PATTERN = "{name}{ext}_{yyMMdd}";
export const SAMPLE_FILE = "remote.jar";
/** The moment and user the rule is checked with before saving, so that the check does not depend on the clock. */
const CHECK_TIME = new Date(2026, 10, 9, 13, 5, 7);
const CHECK_USER = "user";

export type RuleResult = { readonly ok: true; readonly name: string } | { readonly ok: false; readonly why: string };

/** The name and extension (with its dot) of a file name. */
export function splitName(file: string): { name: string; ext: string } {
  const tar = /\.tar\.[A-Za-z0-9]{1,5}$/.exec(file);
  if (tar && tar.index > 0) return { name: file.slice(0, tar.index), ext: file.slice(tar.index) };
  const dot = file.lastIndexOf(".");
  if (dot > 0 && dot < file.length - 1) return { name: file.slice(0, dot), ext: file.slice(dot) };
  return { name: file, ext: "" };
}

const DATE_PARTS = ["yyyy", "yy", "MM", "dd", "HH", "mm", "ss"] as const;
const DATE_SEPARATORS = "-_. ";

/** The text of a date item, or null when the item is not made only of date parts and separators. */
function dateItem(item: string, at: Date): string | null {
  const two = (n: number) => String(n).padStart(2, "0");
  const values: Record<(typeof DATE_PARTS)[number], string> = {
    yyyy: String(at.getFullYear()).padStart(4, "0"),
    yy: two(at.getFullYear() % 100),
    MM: two(at.getMonth() + 1),
    dd: two(at.getDate()),
    HH: two(at.getHours()),
    mm: two(at.getMinutes()),
    ss: two(at.getSeconds()),
  };
  let out = "";
  let parts = 0;
  for (let i = 0; i < item.length;) {
    const part = DATE_PARTS.find((p) => item.startsWith(p, i));
    if (part) {
      out += values[part];
      parts++;
      i += part.length;
    } else if (DATE_SEPARATORS.includes(item[i]!)) {
      out += item[i];
      i++;
    } else {
      return null;
    }
  }
  return parts > 0 ? out : null;
}

const R = `${K}transfer.rule.`;

/** The name a kept-copy rule gives a file at a moment for a user, or why the rule can't be used. */
export function applyBackupRule(pattern: string, file: string, at: Date, user: string): RuleResult {
  const fail = (key: string, args?: Record<string, string>): RuleResult => ({ ok: false, why: translate(`${R}${key}`, args) });
  if (pattern.trim() === "") return fail("empty");
  if ([...pattern].length > 200) return fail("tooLong");
  const { name, ext } = splitName(file);
  let out = "";
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    if (c === "}") return fail("unopened");
    if (c !== "{") {
      out += c;
      continue;
    }
    const end = pattern.indexOf("}", i + 1);
    const item = end < 0 ? null : pattern.slice(i + 1, end);
    if (item === null || item.includes("{")) return fail("unclosed");
    if (item === "name") out += name;
    else if (item === "ext") out += ext;
    else if (item === "user") out += user;
    else {
      const date = dateItem(item, at);
      if (date === null) return fail("unknownItem", { token: `{${item}}` });
      out += date;
    }
    i = end;
  }
  const trimmed = out.trim();
  if (trimmed === "" || trimmed === "." || trimmed === "..") return fail("emptyResult");
  if (out.includes("/") || out.includes("\u0000")) return fail("slash");
  if (new TextEncoder().encode(out).length > 255) return fail("resultTooLong");
  if (out === file) return fail("sameName");
  return { ok: true, name: out };
}

/** Why the rule can't be saved, judged at a fixed moment; null when it can. */
export function backupRuleProblem(pattern: string): string | null {
  const result = applyBackupRule(pattern, SAMPLE_FILE, CHECK_TIME, CHECK_USER);
  return result.ok ? null : result.why;
}

/** The preview of the rule for the sample file now. */
export function backupRulePreview(pattern: string, now: Date = new Date()): RuleResult {
  return applyBackupRule(pattern, SAMPLE_FILE, now, CHECK_USER);
}

// ---- Editor programs ----

export const MAX_EXTENSIONS = 64;

export type ExtensionsResult = { readonly ok: true; readonly extensions: string[] } | { readonly ok: false; readonly why: string };

/** The extensions typed into the add line, checked against the table. */
export function parseExtensions(text: string, existing: readonly string[]): ExtensionsResult {
  const pieces: string[] = [];
  for (const raw of text.split(/[\s,;]+/)) {
    const piece = (raw.startsWith(".") ? raw.slice(1) : raw).toLowerCase();
    if (piece !== "" && !pieces.includes(piece)) pieces.push(piece);
  }
  const E = `${K}transfer.extensions.`;
  if (pieces.length === 0 || pieces.some((p) => !/^[a-z0-9]{1,16}$/.test(p))) return { ok: false, why: translate(`${E}invalid`) };
  const repeated = pieces.filter((p) => existing.includes(p));
  if (repeated.length > 0) return { ok: false, why: translate(`${E}exists`, { list: repeated.map((p) => `.${p}`).join(", ") }) };
  if (existing.length + pieces.length > MAX_EXTENSIONS) return { ok: false, why: translate(`${E}tooMany`) };
  return { ok: true, extensions: pieces };
}

/** A program as "edit:programs" lists it. */
export interface ProgramEntry {
  readonly name: string;
  readonly path: string;
  readonly kind: string;
  readonly missing: boolean;
}

export function readPrograms(value: unknown): ProgramEntry[] {
  const list = isObject(value) && Array.isArray(value.programs) ? value.programs : [];
  return list.flatMap((p: unknown) => (isObject(p) && typeof p.path === "string" && p.path !== ""
    ? [{ name: typeof p.name === "string" && p.name !== "" ? p.name : p.path, path: p.path, kind: p.kind === "detected" ? "detected" : "custom", missing: p.missing === true }]
    : []));
}

export const OS_DEFAULT = "@os";
export const BROWSE = "@browse";

export interface PickerOption {
  readonly value: string;
  readonly label: string;
}

const lastComponent = (path: string) => path.split(/[\\/]/).filter((s) => s !== "").at(-1) ?? path;

/** The options of a program picker for its current value. */
export function pickerOptions(programs: readonly ProgramEntry[], current: string, offerAsk: boolean): PickerOption[] {
  const P = `${K}transfer.picker.`;
  const out: PickerOption[] = [];
  if (offerAsk) out.push({ value: "", label: translate(`${P}ask`) });
  for (const kind of ["detected", "custom"]) {
    for (const p of programs.filter((e) => e.kind === kind)) {
      if (out.some((o) => o.value === p.path)) continue;
      out.push({ value: p.path, label: p.missing ? translate(`${P}notFound`, { name: p.name }) : p.name });
    }
  }
  if (current !== "" && current !== OS_DEFAULT && current !== BROWSE && !out.some((o) => o.value === current)) {
    out.push({ value: current, label: translate(`${P}notInList`, { name: lastComponent(current) }) });
  }
  out.push({ value: OS_DEFAULT, label: translate(`${P}osDefault`) });
  out.push({ value: BROWSE, label: translate(`${P}browse`) });
  return out;
}

/** The value a picker shows: the current one when offered, else the first option. */
export function pickerShown(options: readonly PickerOption[], current: string): string {
  return options.some((o) => o.value === current && o.value !== BROWSE) ? current : (options[0]?.value ?? "");
}

/** The editor programs of a document. */
export function editorPrograms(settings: Settings): { name: string; path: string }[] {
  const list = Array.isArray(settings.editorPrograms) ? settings.editorPrograms : [];
  return list.flatMap((p: unknown) => (isObject(p) && typeof p.path === "string" ? [{ name: typeof p.name === "string" ? p.name : p.path, path: p.path }] : []));
}

// ---- Remote desktop ----

/** The message keys of what the policy's "remoteDesktop" block restricts, in the row's order. */
export function remoteRestrictions(policy: PolicySnapshot | null | undefined): string[] {
  const r = policyArea(policy, "remoteDesktop");
  const keys: string[] = [];
  if (r.allowVnc === false) keys.push("remote.policy.blockVnc");
  if (r.allowRdp === false) keys.push("remote.policy.blockRdp");
  if (r.clipboard === "off") keys.push("remote.policy.blockClipboard");
  if (r.externalViewer === false) keys.push("remote.policy.blockExternal");
  if (r.requireTunnel === true) keys.push("remote.policy.viaOnly");
  if (r.requireNla === true) keys.push("remote.policy.nlaOnly");
  if (r.allowUnencryptedVnc === false) keys.push("remote.policy.blockPlainVnc");
  return keys;
}

/** The "remote" settings as the external viewers read them. */
export function externalViewerValues(settings: Settings) {
  const remote = section(settings, "remote");
  return {
    externalPassword: remote.externalPassword === "auto" ? "auto" : "viewer",
    mstscAutoPassword: remote.mstscAutoPassword === true,
    externalTunnel: remote.externalTunnel !== false,
  } as const;
}
