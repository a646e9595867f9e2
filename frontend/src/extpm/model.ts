/** What the window keeps of the password-manager profiles and their questions. */

export type ProviderName = "bitwarden" | "1password";

/** An exit status, the signal that ended the program (its name when the system has one), or the system's error when it could not be started. */
export type ProgramExit =
  | { readonly kind: "status"; readonly status: number }
  | { readonly kind: "signal"; readonly signal: number; readonly name: string | null }
  | { readonly kind: "notStarted"; readonly error: string };

export interface ProfileStatus {
  readonly profileId: string;
  readonly provider: ProviderName;
  readonly name: string;
  /** "noCli", "notInstalled", "tooOld", "loggedOut", "locked", "unlocked", "policyBlocked" or "error". */
  readonly state: string;
  readonly version: string | null;
  /** The failure's code name in the "error" state, else null. */
  readonly errorCode: string | null;
  /** How the program's last failed run ended, in the "error" state when known. */
  readonly exit: ProgramExit | null;
  /** What the program said about that run, cleaned by the back end; null when nothing. */
  readonly toolMessage: string | null;
  readonly cliPathLocked: boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const integer = (v: unknown): number | null => (typeof v === "number" && Number.isInteger(v) ? v : null);

function readExit(state: Record<string, unknown>): ProgramExit | null {
  const startError = text(state.startError);
  if (startError !== null) return { kind: "notStarted", error: startError };
  const signal = integer(state.signal);
  if (signal !== null) return { kind: "signal", signal, name: text(state.signalName) };
  const status = integer(state.exitStatus);
  return status === null ? null : { kind: "status", status };
}

export function readStatus(value: unknown): ProfileStatus | null {
  if (!isObject(value)) return null;
  const id = text(value.profileId);
  const state = isObject(value.state) ? text(value.state.state) : null;
  if (id === null || state === null) return null;
  return {
    profileId: id,
    provider: value.provider === "1password" ? "1password" : "bitwarden",
    name: text(value.name) ?? "",
    state,
    version: text(value.version),
    errorCode: state === "error" && isObject(value.state) ? text(value.state.code) : null,
    exit: state === "error" && isObject(value.state) ? readExit(value.state) : null,
    toolMessage: state === "error" && isObject(value.state) ? text(value.state.toolMessage) || null : null,
    cliPathLocked: value.cliPathLocked === true,
  };
}

export function readStatuses(value: unknown): ProfileStatus[] {
  if (!Array.isArray(value)) return [];
  return value.map(readStatus).filter((s): s is ProfileStatus => s !== null);
}

export const unlockedCount = (list: readonly ProfileStatus[]) => list.filter((s) => s.state === "unlocked").length;

/** The latest status list, shared by the status item and the unlock prompt. */
export class StatusStore {
  private list: readonly ProfileStatus[] = [];
  private readonly listeners = new Set<() => void>();
  readonly get = () => this.list;
  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  set(list: readonly ProfileStatus[]): void {
    this.list = list;
    this.listeners.forEach((l) => l());
  }
}

export const statuses = new StatusStore();

export const ACTIVITY_GAP_MS = 60_000;

/** True at most once per gap: user activity is reported that often. */
export function activityGate(now: () => number = Date.now): () => boolean {
  let last = Number.NEGATIVE_INFINITY;
  return () => {
    const t = now();
    if (t - last < ACTIVITY_GAP_MS) return false;
    last = t;
    return true;
  };
}

export interface UnlockPrompt {
  readonly requestId: string;
  readonly profileId: string;
  readonly provider: ProviderName;
  readonly profileName: string;
  readonly reason: "locked" | "needLogin";
  readonly badPassword: boolean;
  /** Whether the administrator policy lets the user type the server password instead. */
  readonly manualAllowed: boolean;
}

/** A question, or the id of a withdrawn one. */
export function readUnlockPrompt(value: unknown): UnlockPrompt | { readonly withdrawn: string } | null {
  if (!isObject(value)) return null;
  const id = text(value.requestId);
  if (id === null) return null;
  if (value.withdraw === true) return { withdrawn: id };
  const profileId = text(value.profileId);
  if (profileId === null) return null;
  return {
    requestId: id,
    profileId,
    provider: value.provider === "1password" ? "1password" : "bitwarden",
    profileName: text(value.profileName) ?? "",
    reason: value.reason === "needLogin" ? "needLogin" : "locked",
    badPassword: value.error === "badPassword",
    manualAllowed: value.manualAllowed !== false,
  };
}

export interface WritePrompt {
  readonly requestId: string;
  readonly profileName: string;
  readonly itemName: string;
  readonly serverName: string;
  readonly arrived: number;
}

export const WRITE_PROMPT_MS = 120_000;

export function readWritePrompt(value: unknown, arrived: number): WritePrompt | null {
  if (!isObject(value)) return null;
  const id = text(value.requestId);
  if (id === null) return null;
  const server = text(value.serverName);
  return {
    requestId: id,
    profileName: text(value.profileName) ?? "",
    itemName: text(value.itemName) ?? "",
    serverName: server === null || server === "" ? "-" : server,
    arrived,
  };
}

/** Pending write-back offers: one per request, dropped 120 seconds after arrival. */
export function addWritePrompt(list: readonly WritePrompt[], next: WritePrompt): WritePrompt[] {
  return list.some((p) => p.requestId === next.requestId) ? [...list] : [...list, next];
}

export function liveWritePrompts(list: readonly WritePrompt[], now: number): WritePrompt[] {
  return list.filter((p) => now - p.arrived < WRITE_PROMPT_MS);
}

export interface WriteResult {
  readonly ok: boolean;
  readonly message: string;
}

export function readWriteResult(value: unknown): WriteResult | null {
  if (!isObject(value) || typeof value.ok !== "boolean") return null;
  return { ok: value.ok, message: text(value.message) ?? "" };
}

export interface ItemSummary {
  readonly id: string;
  readonly name: string;
  readonly username: string | null;
  readonly vaultId: string | null;
  readonly vaultName: string | null;
}

export function readItems(value: unknown): ItemSummary[] {
  if (!Array.isArray(value)) return [];
  const out: ItemSummary[] = [];
  for (const v of value) {
    if (!isObject(v) || typeof v.id !== "string") continue;
    out.push({ id: v.id, name: text(v.name) ?? v.id, username: text(v.username), vaultId: text(v.vaultId), vaultName: text(v.vaultName) });
  }
  return out;
}

/** The link sent to "vault:linkExternal" for a picked item. */
export function refOf(profileId: string, item: ItemSummary): Record<string, unknown> {
  return {
    profileId,
    itemId: item.id,
    ...(item.vaultId !== null ? { vaultId: item.vaultId } : {}),
    display: { itemName: item.name, vaultName: item.vaultName, username: item.username },
  };
}

export interface Profile {
  readonly id: string;
  readonly provider: ProviderName;
  readonly name: string;
  readonly cliPath: string | null;
  readonly serverUrl: string | null;
  /** The 1Password account every call names; null while the tool's only account is used. */
  readonly account: string | null;
  readonly status: ProfileStatus | null;
}

/** One account the 1Password tool is signed in to, by the id a profile keeps. */
export interface AccountChoice {
  readonly id: string;
  readonly shorthand: string | null;
  readonly email: string | null;
  readonly url: string | null;
}

export function readAccounts(value: unknown): AccountChoice[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).filter((a) => typeof a.id === "string" && a.id !== "").map((a) => ({
    id: a.id as string, shorthand: text(a.shorthand), email: text(a.email), url: text(a.url),
  }));
}

/** What the user knows an account by: its email and sign-in address, its shorthand, else its id. */
export function accountLabel(a: AccountChoice): string {
  const shown = [a.email, a.url].filter((x): x is string => x !== null && x !== "");
  if (a.shorthand) shown.unshift(a.shorthand);
  return shown.length > 0 ? shown.join(" · ") : a.id;
}

export interface ProfilesList {
  readonly profiles: readonly Profile[];
  readonly idleLockMinutes: number;
  readonly cacheSeconds: number;
  readonly lockWithVault: boolean;
  readonly cacheMaxSeconds: number;
}

const count = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : fallback);

export function readProfiles(value: unknown): ProfilesList {
  const v = isObject(value) ? value : {};
  const profiles: Profile[] = [];
  for (const p of Array.isArray(v.profiles) ? v.profiles : []) {
    if (!isObject(p) || typeof p.id !== "string") continue;
    profiles.push({
      id: p.id,
      provider: p.provider === "1password" ? "1password" : "bitwarden",
      name: text(p.name) ?? "",
      cliPath: text(p.cliPath),
      serverUrl: text(p.serverUrl),
      account: text(p.account),
      status: readStatus(p.status),
    });
  }
  return {
    profiles,
    idleLockMinutes: count(v.idleLockMinutes, 30),
    cacheSeconds: count(v.cacheSeconds, 300),
    lockWithVault: v.lockWithVault === true,
    cacheMaxSeconds: count(v.cacheMaxSeconds, 600),
  };
}
