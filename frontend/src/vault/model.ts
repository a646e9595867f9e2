import { translate } from "../i18n";
import { hasDetail } from "../ipc/request";
import { fmtDateTime } from "../format";
import { isObject, type PolicySnapshot } from "../settings/edit";

/** The vault status as "vault:status" and "vault:statusChanged" give it. */
export interface VaultStatus {
  readonly initialized?: boolean;
  readonly unlocked?: boolean;
  readonly masterPasswordEnabled?: boolean;
  readonly osBackend?: string;
  readonly osStorageWeak?: boolean;
  /** Why the operating system's store was not reached (the keyring's own text). */
  readonly osUnavailableReason?: string;
  readonly error?: string;
  readonly osKeyMismatch?: boolean;
  readonly needsMasterSetup?: boolean;
  readonly recovery?: { readonly id?: string; readonly createdAt?: number };
  readonly rotatedOnUnlock?: boolean;
  readonly recoveryPolicy?: string;
}

/** One account summary of "vault:list" (no secret in it). */
export interface AccountSummary {
  readonly id: string;
  readonly serverId: string | null;
  readonly username: string;
  readonly kind: "password" | "key";
  readonly keyPath?: string;
  readonly hasPrivateKey: boolean;
  readonly hasSecret: boolean;
  readonly note?: string;
  readonly createdAt?: number;
  readonly updatedAt?: number;
  readonly lastUsedAt?: number;
  readonly source?: string;
  readonly external?: Readonly<Record<string, unknown>>;
  readonly key?: unknown;
  readonly hasCertificate?: boolean;
  readonly hasLoginPassword?: boolean;
}

export type RecoveryPolicy = "off" | "optional" | "required";

export const IDLE_CHOICES = [0, 5, 15, 30, 60] as const;
export const IDLE_DEFAULT_MINUTES = 15;
export const SECRET_VISIBLE_SECONDS = 30;
export const MASKED_SECRET = "\u25CF".repeat(8);
export const MASTER_MIN_LENGTH = 8;
export const RECOVERY_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
export const RECOVERY_LENGTH = 28;
export const RECOVERY_PREFIX = "VHRK";
export const RECOVERY_FILE_NAME = "varnhelm-recovery-key.txt";
export const ACTIVITY_EVENTS = ["keydown", "mousedown", "mousemove", "wheel", "touchstart"] as const;

/** A status object from an answer or event; null for anything else. */
export function readStatus(value: unknown): VaultStatus | null {
  return isObject(value) ? (value as VaultStatus) : null;
}

/** Account summaries from a "vault:list" answer, keeping only well-formed entries. */
export function readAccounts(value: unknown): AccountSummary[] {
  if (!Array.isArray(value)) return [];
  return value.filter((a): a is AccountSummary => isObject(a) && typeof a.id === "string" && typeof a.username === "string");
}

/** Where a window's vault stands, as far as the views care. */
export type VaultPhase = "unknown" | "needsSetup" | "noMaster" | "locked" | "unlocked";

export function vaultPhase(status: VaultStatus | null | undefined): VaultPhase {
  if (!status) return "unknown";
  if (status.needsMasterSetup === true) return "needsSetup";
  if (status.masterPasswordEnabled !== true) return "noMaster";
  return status.unlocked === true ? "unlocked" : "locked";
}

/** A master password is set and the vault is not open. */
export const isLocked = (status: VaultStatus | null | undefined): boolean => vaultPhase(status) === "locked";

/** The rejected request failed because the vault is locked. */
export const isLockedError = (error: unknown): boolean => hasDetail(error, "vault_locked");

function policyArea(policy: PolicySnapshot | null | undefined, area: string): Readonly<Record<string, unknown>> {
  const value = policy?.[area];
  return isObject(value) ? value : {};
}

/** The administrator's cap of the idle lock; 0 for none. */
export function idleCap(policy: PolicySnapshot | null | undefined): number {
  const cap = policyArea(policy, "vault").maxIdleMinutes;
  return typeof cap === "number" && Number.isFinite(cap) && cap > 0 ? Math.floor(cap) : 0;
}

/** The idle minutes in force: the setting (15 when absent), capped by the policy. */
export function effectiveIdleMinutes(setting: unknown, cap: number): number {
  let minutes = IDLE_DEFAULT_MINUTES;
  if (setting !== undefined && setting !== null) {
    const n = typeof setting === "number" ? setting : Number(setting);
    minutes = Number.isFinite(n) ? Math.max(0, Math.floor(n)) : IDLE_DEFAULT_MINUTES;
  }
  if (cap > 0 && (minutes === 0 || minutes > cap)) return cap;
  return minutes;
}

/** The idle choices a settings row offers under the cap. */
export function idleChoices(cap: number): number[] {
  if (cap <= 0) return [...IDLE_CHOICES];
  const kept = IDLE_CHOICES.filter((m) => m >= 1 && m <= cap);
  return kept.length > 0 ? kept : [cap];
}

export const allowsReveal = (policy: PolicySnapshot | null | undefined): boolean => policyArea(policy, "vault").allowReveal !== false;
export const requiresExternal = (policy: PolicySnapshot | null | undefined): boolean => policyArea(policy, "externalPm").requireExternal === true;
export const portabilityAllows = (policy: PolicySnapshot | null | undefined, flag: "vaultExport" | "vaultImport"): boolean =>
  policyArea(policy, "portability")[flag] !== false;

export const isLinked = (account: AccountSummary): boolean => account.source === "external";
export const hasStoredSecret = (account: AccountSummary): boolean => account.hasSecret || account.hasPrivateKey;

export interface Availability {
  readonly visible: boolean;
  readonly enabled: boolean;
  /** Why it is disabled. */
  readonly hint?: string;
}

const HIDDEN: Availability = { visible: false, enabled: false };

/** Whether "Show" and "Copy" apply to the selection. */
export function revealAvailability(
  status: VaultStatus | null | undefined,
  policy: PolicySnapshot | null | undefined,
  selected: readonly AccountSummary[],
): Availability {
  if (!allowsReveal(policy)) return HIDDEN;
  if (status?.masterPasswordEnabled !== true || status.needsMasterSetup === true) {
    return { visible: true, enabled: false, hint: translate("vault.vaultModel.revealNeedsMaster") };
  }
  if (selected.length !== 1) return { visible: true, enabled: false, hint: translate("vault.vaultModel.pickAccount") };
  if (!hasStoredSecret(selected[0]!)) return { visible: true, enabled: false, hint: translate("vault.vaultModel.noStoredSecret") };
  return { visible: true, enabled: true };
}

/** Whether one row offers its own reveal controls. */
export function rowRevealAvailability(
  status: VaultStatus | null | undefined,
  policy: PolicySnapshot | null | undefined,
  account: AccountSummary,
): Availability {
  if (!allowsReveal(policy) || isLinked(account) || !account.hasSecret) return HIDDEN;
  return revealAvailability(status, policy, [account]);
}

/** What the secret of the account is called in the reveal texts. */
export function secretNoun(account: AccountSummary): string {
  return translate(account.kind === "key" ? "vault.vaultModel.revealKeyNoun" : "vault.vaultModel.revealPasswordNoun");
}

/** The error text for a new master password and its confirmation, or null when both are fine. */
export function masterPasswordProblem(next: string, confirmation: string): string | null {
  if (next.length < MASTER_MIN_LENGTH) return translate("vault.vaultModel.masterTooShort");
  if (next !== confirmation) return translate("vault.vaultModel.masterMismatch");
  return null;
}

// ---- recovery codes ----

const SEPARATORS = /[\s\-\u2010-\u2015\u2212_]+/g;
const LEADING_PREFIX = new RegExp(`^\\s*${RECOVERY_PREFIX}(?:[\\s\\-\\u2010-\\u2015\\u2212_]+|$)`);

/** The code as the alphabet spells it: no prefix, no separators, look-alike letters mapped. */
export function normalizeRecoveryCode(text: string): string {
  let upper = text.toUpperCase();
  const prefix = LEADING_PREFIX.exec(upper);
  if (prefix) upper = upper.slice(prefix[0].length);
  else {
    const compact = upper.replace(SEPARATORS, "");
    if (compact.startsWith(RECOVERY_PREFIX) && compact.length > RECOVERY_LENGTH) upper = compact.slice(RECOVERY_PREFIX.length);
  }
  return upper.replace(SEPARATORS, "").replace(/O/g, "0").replace(/[IL]/g, "1");
}

export type RecoveryCodeState =
  | { readonly kind: "empty" }
  | { readonly kind: "invalid"; readonly message: string }
  | { readonly kind: "incomplete"; readonly message: string }
  | { readonly kind: "complete" };

export function recoveryCodeState(text: string): RecoveryCodeState {
  const code = normalizeRecoveryCode(text);
  if (code === "") return { kind: "empty" };
  const bad = [...new Set([...code].filter((c) => !RECOVERY_ALPHABET.includes(c)))];
  if (bad.length > 0) {
    return { kind: "invalid", message: translate("vault.vaultModel.recoveryBadChars", { chars: bad.slice(0, 4).join(" ") }) };
  }
  if (code.length > RECOVERY_LENGTH) {
    return { kind: "invalid", message: translate("vault.vaultModel.recoveryTooLong", { length: RECOVERY_LENGTH }) };
  }
  if (code.length < RECOVERY_LENGTH) {
    return { kind: "incomplete", message: translate("vault.vaultModel.recoveryProgress", { have: code.length, total: RECOVERY_LENGTH }) };
  }
  return { kind: "complete" };
}

/** The groups a new code is shown in; the first is the prefix. */
export function recoveryGroups(code: string): string[] {
  const parts = code.split(/[\s-]+/).filter((p) => p !== "");
  if (parts.length > 2) return parts;
  let joined = parts.join("");
  if (joined.startsWith(RECOVERY_PREFIX)) joined = joined.slice(RECOVERY_PREFIX.length);
  const groups = [RECOVERY_PREFIX];
  for (let i = 0; i < joined.length; i += 5) groups.push(joined.slice(i, i + 5));
  return groups;
}

/** The index of the group the user types back: the last one of five characters. */
export function confirmationGroupIndex(groups: readonly string[]): number {
  for (let i = groups.length - 1; i >= 0; i--) if (groups[i]!.length === 5) return i;
  return groups.length - 1;
}

/** Whether the entry matches the confirmation group of the code. */
export function confirmsRecovery(code: string, entry: string): boolean {
  const groups = recoveryGroups(code);
  const group = groups[confirmationGroupIndex(groups)] ?? "";
  const typed = normalizeRecoveryCode(entry);
  return typed !== "" && typed === normalizeRecoveryCode(group);
}

/** The text of a saved recovery-key file. */
export function recoveryFileText(code: string, createdAt: number | Date): string {
  return [
    translate("vault.vaultModel.recoveryFileTitle", { appName: "Varnhelm" }),
    "",
    code,
    "",
    translate("vault.vaultModel.recoveryFileCreated", { date: fmtDateTime(createdAt) }),
    "",
    translate("vault.vaultModel.recoveryFilePurpose"),
    translate("vault.vaultModel.recoveryFileKeepApart"),
    translate("vault.vaultModel.recoveryFileReplace"),
    "",
  ].join("\n");
}

// ---- recovery policy ----

export function recoveryPolicyOf(status: VaultStatus | null | undefined): RecoveryPolicy {
  const p = status?.recoveryPolicy;
  return p === "off" || p === "required" ? p : "optional";
}

export const mayRecoverySkip = (policy: RecoveryPolicy): boolean => policy === "optional";
export const mayRecoveryRemove = (policy: RecoveryPolicy): boolean => policy !== "required";
export const offersRecoveryAfterMaster = (policy: RecoveryPolicy): boolean => policy !== "off";

/** Master password set, set up, open and without a recovery key. */
function openWithoutRecovery(status: VaultStatus | null | undefined): boolean {
  return status?.masterPasswordEnabled === true && status.needsMasterSetup !== true && status.unlocked === true && !status.recovery;
}

/** The reminder band that suggests a recovery key. */
export function showsRecoveryReminder(status: VaultStatus | null | undefined, dismissed: boolean): boolean {
  return openWithoutRecovery(status) && recoveryPolicyOf(status) === "optional" && !dismissed;
}

/** The policy requires a recovery key and the vault has none. */
export function needsRequiredRecovery(status: VaultStatus | null | undefined): boolean {
  return openWithoutRecovery(status) && recoveryPolicyOf(status) === "required";
}

export function hasUsableRecovery(status: VaultStatus | null | undefined): boolean {
  return Boolean(status?.recovery) && recoveryPolicyOf(status) !== "off";
}

// ---- reset preview ----

export interface ResetPreview {
  readonly accounts?: number;
  readonly passwords?: number;
  readonly keys?: number;
  readonly external?: number;
  readonly externalServers?: readonly { readonly id?: string; readonly name?: string }[];
  readonly aiKeys?: number;
  readonly backups?: readonly string[];
}

const count = (n: unknown): number => (typeof n === "number" && Number.isFinite(n) && n > 0 ? n : 0);

/** The sentence that says what a reset erases. */
export function resetSummary(preview: ResetPreview): string {
  const parts = ([
    ["vault.vaultModel.resetPartPasswords", preview.passwords],
    ["vault.vaultModel.resetPartKeys", preview.keys],
    ["vault.vaultModel.resetPartExternal", preview.external],
    ["vault.vaultModel.resetPartAiKeys", preview.aiKeys],
  ] as const)
    .filter(([, n]) => count(n) > 0)
    .map(([key, n]) => translate(key, { count: count(n) }));
  return parts.length === 0 ? translate("vault.vaultModel.resetNothing") : translate("vault.vaultModel.resetSummary", { parts: parts.join(", ") });
}

/** The labelled counts of a reset preview, only those above 0. */
export function resetRows(preview: ResetPreview): { label: string; count: number }[] {
  return ([
    ["vault.vaultModel.accountListAria", preview.accounts],
    ["vault.vaultModel.resetPasswords", preview.passwords],
    ["vault.vaultModel.resetKeys", preview.keys],
    ["vault.vaultModel.resetExternal", preview.external],
    ["vault.vaultModel.resetAiKeys", preview.aiKeys],
  ] as const)
    .filter(([, n]) => count(n) > 0)
    .map(([key, n]) => ({ label: translate(key), count: count(n) }));
}
