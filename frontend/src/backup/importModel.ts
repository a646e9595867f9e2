/*
 * The import tab's model: reading the preview answer, the default-action
 * table shared by every mode, bulk and security choices, what an apply
 * would write and the request it sends.
 */
import { isSection, type ImportSource, type Section } from "./sections";

export type Status = "new" | "same" | "different" | "policy" | "invalid";
export type Action = "import" | "keep" | "both" | "skip";
export type Mode = "merge" | "preferImported" | "newOnly" | "replace";

export const MODES: readonly Mode[] = ["merge", "preferImported", "newOnly", "replace"];
export const ACTIONS: readonly Action[] = ["import", "keep", "both", "skip"];
const STATUSES: readonly Status[] = ["new", "same", "different", "policy", "invalid"];

export interface FieldChange {
  readonly field: string;
  readonly before: string | null;
  readonly after: string | null;
  readonly secret: boolean;
}

export interface Row {
  readonly key: string;
  readonly section: Section;
  readonly status: Status;
  readonly label: string;
  readonly detail?: string;
  readonly changes: readonly FieldChange[];
  readonly defaultAction: Action;
  readonly allowedActions: readonly Action[];
  readonly warnings: readonly string[];
  readonly createsServer: boolean;
  readonly security: boolean;
  readonly hostKeyChange?: { readonly before: string; readonly after: string };
  readonly viaPath?: string;
  readonly commandReview: boolean;
  readonly missingPath: boolean;
}

export type Counts = Readonly<Record<Status, number>>;

export interface PreviewSection {
  readonly section: Section;
  readonly counts: Counts;
  readonly rows: readonly Row[];
}

export interface Preview {
  readonly previewId: string;
  readonly source: ImportSource;
  readonly fileName: string;
  readonly encrypted: boolean;
  readonly integrityOk: boolean;
  readonly warnings: readonly string[];
  readonly sections: readonly PreviewSection[];
  readonly kindCounts?: Readonly<Record<"ssh" | "rdp" | "vnc" | "serial", number>>;
  readonly skipped?: readonly { readonly label: string; readonly count: number }[];
  /** What the vault section brings to seal, and whether the vault needs a master password first to keep it. */
  readonly vaultSecrets?: { readonly passwords: number; readonly keys: number; readonly needsMaster: boolean };
  readonly createdAt?: string;
  readonly appVersion?: string;
  readonly platform?: string;
}

export type Answer =
  | { readonly kind: "needsPassword"; readonly error: string }
  | { readonly kind: "vaultLocked" }
  | { readonly kind: "preview"; readonly preview: Preview };

type Obj = Readonly<Record<string, unknown>>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((e): e is string => typeof e === "string") : []);
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
const isAction = (v: unknown): v is Action => (ACTIONS as readonly unknown[]).includes(v);

function readRow(v: unknown, section: Section): Row | null {
  if (!isObj(v) || typeof v.key !== "string") return null;
  const status = (STATUSES as readonly unknown[]).includes(v.status) ? (v.status as Status) : "invalid";
  const hk = isObj(v.hostKeyChange) ? v.hostKeyChange : null;
  const changes = Array.isArray(v.changes)
    ? v.changes.filter(isObj).map((c) => ({ field: text(c.field) ?? "", before: text(c.before) ?? null, after: text(c.after) ?? null, secret: c.secret === true }))
    : [];
  return {
    key: v.key,
    section,
    status,
    label: text(v.label) ?? v.key,
    ...(text(v.detail) !== undefined ? { detail: text(v.detail)! } : {}),
    changes,
    defaultAction: isAction(v.defaultAction) ? v.defaultAction : "skip",
    allowedActions: Array.isArray(v.allowedActions) ? v.allowedActions.filter(isAction) : [],
    warnings: texts(v.warnings),
    createsServer: v.createsServer === true,
    security: v.security === true,
    ...(hk ? { hostKeyChange: { before: text(hk.before) ?? "", after: text(hk.after) ?? "" } } : {}),
    ...(text(v.viaPath) !== undefined ? { viaPath: text(v.viaPath)! } : {}),
    commandReview: v.commandReview === true,
    missingPath: v.missingPath === true,
  };
}

function readSection(v: unknown): PreviewSection | null {
  if (!isObj(v) || !isSection(v.section)) return null;
  const section = v.section;
  const c = isObj(v.counts) ? v.counts : {};
  const rows = Array.isArray(v.rows) ? v.rows.map((r) => readRow(r, section)).filter((r): r is Row => r !== null) : [];
  return { section, counts: { new: count(c.new), same: count(c.same), different: count(c.different), policy: count(c.policy), invalid: count(c.invalid) }, rows };
}

/** The answer of "backup:preview"; null for anything else. */
export function readAnswer(value: unknown): Answer | null {
  if (!isObj(value)) return null;
  if (value.kind === "needsPassword") return { kind: "needsPassword", error: text(value.error) ?? "" };
  if (value.kind === "vaultLocked") return { kind: "vaultLocked" };
  if (value.kind !== "preview" || typeof value.previewId !== "string") return null;
  const src = isObj(value.source) ? value.source : {};
  const kc = isObj(value.kindCounts) ? value.kindCounts : null;
  const preview: Preview = {
    previewId: value.previewId,
    source: {
      kind: (text(src.kind) ?? "orbackup") as ImportSource["kind"],
      path: text(src.path) ?? "",
      ...(typeof src.includePasswords === "boolean" ? { includePasswords: src.includePasswords } : {}),
    },
    fileName: text(value.fileName) ?? "",
    encrypted: value.encrypted === true,
    integrityOk: value.integrityOk !== false,
    warnings: texts(value.warnings),
    sections: Array.isArray(value.sections) ? value.sections.map(readSection).filter((s): s is PreviewSection => s !== null) : [],
    ...(isObj(value.vaultSecrets) ? { vaultSecrets: {
      passwords: count(value.vaultSecrets.passwords), keys: count(value.vaultSecrets.keys), needsMaster: value.vaultSecrets.needs === "masterPassword",
    } } : {}),
    ...(kc ? { kindCounts: { ssh: count(kc.ssh), rdp: count(kc.rdp), vnc: count(kc.vnc), serial: count(kc.serial) } } : {}),
    ...(Array.isArray(value.skipped)
      ? { skipped: value.skipped.filter(isObj).map((s) => ({ label: text(s.label) ?? "", count: count(s.count) })) }
      : {}),
    ...(text(value.createdAt) ? { createdAt: text(value.createdAt)! } : {}),
    ...(text(value.appVersion) ? { appVersion: text(value.appVersion)! } : {}),
    ...(text(value.platform) ? { platform: text(value.platform)! } : {}),
  };
  return { kind: "preview", preview };
}

// ---- actions ----

const unusable = (row: Row): boolean => row.status === "policy" || row.status === "invalid";

/** The wanted action when the row allows it, else its default, else its first allowed one, else skip. */
export function fit(row: Row, wanted: Action): Action {
  if (row.allowedActions.includes(wanted)) return wanted;
  if (row.allowedActions.includes(row.defaultAction)) return row.defaultAction;
  return row.allowedActions[0] ?? "skip";
}

/** The default-action table: what a row gets in a mode before the user chooses. */
export function defaultAction(row: Row, mode: Mode): Action {
  if (unusable(row) || row.security) return fit(row, "skip");
  switch (row.status) {
    case "new":
      return fit(row, "import");
    case "same":
      return fit(row, mode === "replace" ? "import" : row.defaultAction);
    default:
      if (row.hostKeyChange) return fit(row, mode === "newOnly" ? "skip" : "keep");
      if (mode === "preferImported" || mode === "replace") return fit(row, "import");
      return fit(row, mode === "newOnly" ? "skip" : "keep");
  }
}

export const selectorDisabled = (row: Row): boolean => unusable(row) || row.allowedActions.length <= 1;

/** Import or keep-both replaces a trusted host key: the user confirms that first. */
export const needsHostKeyConsent = (row: Row, action: Action): boolean =>
  row.hostKeyChange !== undefined && (action === "import" || action === "both");

export interface Choice {
  readonly mode: Mode;
  readonly sections: ReadonlySet<Section>;
  readonly actions: Readonly<Record<string, Action>>;
  readonly clearMissingPaths: boolean;
  readonly word: string;
}

const allRows = (preview: Preview): Row[] => preview.sections.flatMap((s) => s.rows);

const defaults = (preview: Preview, mode: Mode): Record<string, Action> =>
  Object.fromEntries(allRows(preview).map((r) => [r.key, defaultAction(r, mode)]));

export function initialChoice(preview: Preview): Choice {
  const usable = preview.sections.filter((s) => s.rows.some((r) => !unusable(r))).map((s) => s.section);
  return { mode: "merge", sections: new Set(usable), actions: defaults(preview, "merge"), clearMissingPaths: true, word: "" };
}

export const withMode = (choice: Choice, preview: Preview, mode: Mode): Choice =>
  ({ ...choice, mode, actions: defaults(preview, mode), word: "" });

export const actionOf = (choice: Choice, row: Row): Action => choice.actions[row.key] ?? defaultAction(row, choice.mode);

export const withAction = (choice: Choice, row: Row, action: Action): Choice =>
  ({ ...choice, actions: { ...choice.actions, [row.key]: action } });

export function withSectionChosen(choice: Choice, section: Section, on: boolean): Choice {
  const sections = new Set(choice.sections);
  if (on) sections.add(section);
  else sections.delete(section);
  return { ...choice, sections };
}

const bulkEligible = (row: Row, action: Action): boolean =>
  row.status === "different" && !selectorDisabled(row) && !row.security && row.allowedActions.includes(action) &&
  !needsHostKeyConsent(row, action);

/** The actions the section's "same action for all that differ" selector offers. */
export const bulkOffers = (section: PreviewSection): Action[] =>
  ACTIONS.filter((a) => section.rows.some((r) => bulkEligible(r, a)));

export function withBulk(choice: Choice, section: PreviewSection, action: Action): Choice {
  const actions = { ...choice.actions };
  for (const row of section.rows) if (bulkEligible(row, action)) actions[row.key] = action;
  return { ...choice, actions };
}

export interface SecurityToggle {
  readonly shown: boolean;
  readonly checked: boolean;
  readonly disabled: boolean;
}

export function securityToggle(choice: Choice, section: PreviewSection): SecurityToggle {
  const security = section.rows.filter((r) => r.security);
  const usable = security.filter((r) => !unusable(r));
  return {
    shown: security.length > 0,
    checked: usable.length > 0 && usable.every((r) => actionOf(choice, r) === "import"),
    disabled: usable.length === 0,
  };
}

/** Switches every usable security row of every section at once. */
export function withSecurity(choice: Choice, preview: Preview, on: boolean): Choice {
  const actions = { ...choice.actions };
  for (const row of allRows(preview)) {
    if (row.security && !unusable(row)) actions[row.key] = fit(row, on ? "import" : "skip");
  }
  return { ...choice, actions };
}

const chosenRows = (choice: Choice, preview: Preview): Row[] =>
  preview.sections.filter((s) => choice.sections.has(s.section)).flatMap((s) => s.rows);

export const writes = (choice: Choice, preview: Preview): number =>
  chosenRows(choice, preview).filter((r) => !unusable(r) && ["import", "both"].includes(actionOf(choice, r))).length;

/** The key of what keeps the apply button disabled, or null. */
export function blockedReason(choice: Choice, preview: Preview, replaceWord: string): string | null {
  if (choice.sections.size === 0) return "backup.importModel.pickSection";
  if (choice.mode === "replace" && choice.word.trim() !== replaceWord) return "backup.importModel.replaceNeeded";
  if (writes(choice, preview) === 0) return "backup.importModel.nothingToImport";
  return null;
}

export interface ApplyRequest {
  readonly mode: Mode;
  readonly sections: readonly Section[];
  readonly actions: Readonly<Record<string, Action>>;
  readonly clearMissingPaths: boolean;
}

export function applyRequest(choice: Choice, preview: Preview): ApplyRequest {
  const rows = chosenRows(choice, preview).filter((r) => choice.mode === "replace" || r.status !== "same");
  return {
    mode: choice.mode,
    sections: preview.sections.map((s) => s.section).filter((s) => choice.sections.has(s)),
    actions: Object.fromEntries(rows.map((r) => [r.key, fit(r, actionOf(choice, r))])),
    clearMissingPaths: choice.clearMissingPaths,
  };
}

export const anyMissingPath = (preview: Preview): boolean => allRows(preview).some((r) => r.missingPath);
export const anySecurity = (preview: Preview): boolean => allRows(preview).some((r) => r.security);

export function totalCounts(preview: Preview): Counts {
  const sum = (k: Status) => preview.sections.reduce((n, s) => n + s.counts[k], 0);
  return { new: sum("new"), same: sum("same"), different: sum("different"), policy: sum("policy"), invalid: sum("invalid") };
}

/** "SSH 3 · RDP 1 · Skipped: Telnet 2"; empty when nothing counts. */
export function kindLine(preview: Preview, skippedText: (list: string) => string): string {
  const parts: string[] = [];
  const kinds = preview.kindCounts;
  if (kinds) {
    for (const [key, name] of [["ssh", "SSH"], ["rdp", "RDP"], ["vnc", "VNC"], ["serial", "Serial"]] as const) {
      if (kinds[key] > 0) parts.push(`${name} ${kinds[key]}`);
    }
  }
  const skipped = (preview.skipped ?? []).filter((s) => s.count > 0).map((s) => `${s.label} ${s.count}`);
  if (skipped.length > 0) parts.push(skippedText(skipped.join(", ")));
  return parts.join(" · ");
}

export interface ApplyResult {
  readonly added: number;
  readonly replaced: number;
  readonly kept: number;
  readonly duplicated: number;
  readonly skippedPolicy: number;
  readonly serversCreated: number;
  readonly warnings: readonly string[];
  readonly backup: string;
}

export function readResult(value: unknown): ApplyResult {
  const v = isObj(value) ? value : {};
  return {
    added: count(v.added), replaced: count(v.replaced), kept: count(v.kept), duplicated: count(v.duplicated),
    skippedPolicy: count(v.skippedPolicy), serversCreated: count(v.serversCreated), warnings: texts(v.warnings), backup: text(v.backup) ?? "",
  };
}
