import { translate } from "../i18n";
import { bindingsProblem, readKeybindings } from "../commands/shortcuts";

/** The application settings document as "settings:load" gives it. */
export type Settings = Readonly<Record<string, unknown>>;

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A member of a section, e.g. section("ui", settings).zoom. */
export function section(settings: Settings | null | undefined, name: string): Readonly<Record<string, unknown>> {
  const value = settings?.[name];
  return isObject(value) ? value : {};
}

/** A copy of the document with one member of one section set (undefined removes it). */
export function withMember(settings: Settings, sectionName: string, key: string, value: unknown): Settings {
  const next = { ...section(settings, sectionName) };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return { ...settings, [sectionName]: next };
}

/** The administrator policy snapshot as "policy:get" gives it. */
export interface PolicySnapshot {
  readonly active?: boolean;
  readonly locked?: readonly string[];
  readonly message?: string;
  readonly [member: string]: unknown;
}

/** The lock text of a row whose settings keys the policy locks; null when none is locked. */
export function policyLockText(policy: PolicySnapshot | null | undefined, keys: readonly string[]): string | null {
  const locked = Array.isArray(policy?.locked) ? policy.locked : [];
  if (!keys.some((k) => locked.includes(k))) return null;
  return typeof policy?.message === "string" && policy.message !== ""
    ? policy.message
    : translate("settings.context.pinnedByPolicy");
}

/** The check of the kept-copy name rule, given by the file-transfer settings when they are present. */
let backupPatternCheck: ((rule: string) => string | null) | null = null;

export function setBackupPatternCheck(check: ((rule: string) => string | null) | null): void {
  backupPatternCheck = check;
}

/** The first problem that blocks saving the edit copy, or null. */
export function settingsProblem(edit: Settings, mac: boolean): string | null {
  const bindings = bindingsProblem(readKeybindings(edit.keybindings), mac);
  if (bindings) return bindings;
  const rule = edit.transferBackupPattern;
  if (typeof rule === "string" && backupPatternCheck) {
    const why = backupPatternCheck(rule);
    if (why) return translate("settings.problem.backupPattern", { why });
  }
  return null;
}

/** Members of `ui` that the window changes by itself as it is used; they never make the page dirty. */
const LAYOUT_FIXED: Readonly<Record<string, unknown>> = {
  sidebarWidth: 0,
  sidebarCollapsed: false,
  confirmCloseMany: true,
  confirmCloseConnected: true,
  confirmCloseBusy: true,
  closeCheckRemote: true,
  sftpRemoteCollapsed: false,
  sftpLocalCollapsed: true,
  sftpSplit: 0.6,
  sftpLocalPath: "",
  sftpLastDownloadDir: "",
  sftpDualSplit: 0.5,
  splitRatio: 0.5,
  splitRatioV: 0.5,
};
const LAYOUT_ABSENT = ["logGroupBy", "logSort", "logDetailOpen", "recGroupBy", "recSort"];

function withoutLayout(settings: Settings): Settings {
  const ui: Record<string, unknown> = { ...section(settings, "ui"), ...LAYOUT_FIXED };
  for (const key of LAYOUT_ABSENT) delete ui[key];
  return { ...settings, ui };
}

/** JSON text with object members in sorted order: a reordered document is the same document. */
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    isObject(v) ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]])) : v,
  );
}

export function settingsDirty(saved: Settings | null, edit: Settings | null): boolean {
  if (!edit) return false;
  return canonical(withoutLayout(saved ?? {})) !== canonical(withoutLayout(edit));
}

function wholeAtLeastZero(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0;
}

/** The edit copy as it is saved: interface font size 8 to 32 (14 when not a number), retention days whole and not negative. */
export function cleanForSave(edit: Settings): Settings {
  const size = edit.fontSize;
  let out: Settings = {
    ...edit,
    fontSize: typeof size === "number" && Number.isFinite(size) ? Math.min(32, Math.max(8, size)) : 14,
  };
  for (const name of ["logging", "recording"]) {
    const days = section(out, name);
    if ("retentionDays" in days) out = withMember(out, name, "retentionDays", wholeAtLeastZero(days.retentionDays));
  }
  return out;
}

/** Members of `ui` that the window itself holds; a save sends the window's values, not the edit copy's older ones. */
const WINDOW_UI_KEYS = [
  "sidebarWidth",
  "sidebarCollapsed",
  "sftpRemoteCollapsed",
  "sftpLocalCollapsed",
  "sftpSplit",
  "sftpLocalPath",
  "sftpLastDownloadDir",
  "sftpDualSplit",
  "splitRatio",
  "editorLastProgram",
] as const;

const programPath = (program: unknown): string | undefined =>
  isObject(program) && typeof program.path === "string" ? program.path : undefined;

/**
 * The document a save sends: the window's layout values (the current settings,
 * then the ones about to be saved) copied in, and the editor programs of the
 * edit copy followed by those another view registered meanwhile.
 */
export function withWindowValues(edit: Settings, current: Settings | null, pending: Readonly<Record<string, unknown>> = {}): Settings {
  const own = { ...section(current, "ui"), ...pending };
  const ui = { ...section(edit, "ui") };
  for (const key of WINDOW_UI_KEYS) if (key in own) ui[key] = own[key];
  const out: Record<string, unknown> = { ...edit, ui };
  const drafted = Array.isArray(edit.editorPrograms) ? edit.editorPrograms : [];
  const stored = Array.isArray(current?.editorPrograms) ? current.editorPrograms : [];
  if (Array.isArray(edit.editorPrograms) || stored.length > 0) {
    const paths = new Set(drafted.map(programPath));
    out.editorPrograms = [...drafted, ...stored.filter((p) => programPath(p) !== undefined && !paths.has(programPath(p)))];
  }
  return out;
}

/** The update channels to offer. */
export function updateChannels(previewOffered: boolean, inUse: readonly unknown[]): string[] {
  return previewOffered || inUse.includes("preview") ? ["stable", "beta", "preview"] : ["stable", "beta"];
}
