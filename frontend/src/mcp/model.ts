/*
 * What the MCP views compute from the back end's documents: the status, the
 * client records and scopes as the views read them, the chip texts, the
 * scope editor's row locks, the client-row warnings and the text guard for
 * names that clients report about themselves.
 */
import { translate as t } from "../i18n";

export type Obj = Record<string, unknown>;
export const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const num = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

/** The administrator's MCP rules as the status carries them; members the views read. */
export interface McpPolicyView {
  readonly enabled?: boolean;
  readonly allowWrite?: boolean;
  readonly allowTerminalContext?: boolean;
  readonly allowSessionApproval?: boolean;
  readonly allowCliTab?: boolean;
  readonly blockedEnvironments?: readonly string[];
  readonly maxClients?: number;
  readonly notify?: boolean;
  readonly [member: string]: unknown;
}

export interface BridgeInfo {
  readonly path: string | null;
  readonly copied: boolean;
  readonly versionMatch: boolean;
  readonly problem?: string;
  readonly problemMessage?: string;
}

export interface McpStatus {
  readonly enabled: boolean;
  readonly listening: boolean;
  readonly endpoint: string | null;
  readonly bridge: BridgeInfo | null;
  readonly clients: number;
  readonly connections: number;
  readonly pending: number;
  readonly stopAllLatched: boolean;
  readonly noticeNeeded: boolean;
  readonly policy: McpPolicyView | null;
  readonly reason?: string;
  readonly message?: string;
}

export function readStatus(value: unknown): McpStatus | null {
  if (!isObj(value)) return null;
  const b = value.bridge;
  const bridge: BridgeInfo | null = isObj(b)
    ? {
        path: typeof b.path === "string" ? b.path : null,
        copied: b.copied === true,
        versionMatch: b.versionMatch === true,
        ...(typeof b.problem === "string" ? { problem: b.problem } : {}),
        ...(typeof b.problemMessage === "string" ? { problemMessage: b.problemMessage } : {}),
      }
    : null;
  return {
    enabled: value.enabled === true,
    listening: value.listening === true,
    endpoint: typeof value.endpoint === "string" ? value.endpoint : null,
    bridge,
    clients: num(value.clients),
    connections: num(value.connections),
    pending: num(value.pending),
    stopAllLatched: value.stopAllLatched === true,
    noticeNeeded: value.noticeNeeded === true,
    policy: isObj(value.policy) ? (value.policy as McpPolicyView) : null,
    ...(typeof value.reason === "string" ? { reason: value.reason } : {}),
    ...(typeof value.message === "string" ? { message: value.message } : {}),
  };
}

// ---- scopes ----

export interface Scope {
  readonly servers: "picked" | "openTabs";
  readonly serverIds: readonly string[];
  readonly showNameFor: readonly string[];
  readonly maxGrade: string;
  readonly tools: { readonly read: boolean; readonly run: boolean; readonly screen: boolean };
  readonly allowSkip: boolean;
}

export const EMPTY_SCOPE: Scope = {
  servers: "picked", serverIds: [], showNameFor: [], maxGrade: "stage", tools: { read: true, run: false, screen: false }, allowSkip: false,
};

export const DEFAULT_TAB_SCOPE: Scope = { ...EMPTY_SCOPE, servers: "openTabs" };

/** A stored scope object, with the back end's defaults for what it lacks. */
export function readScope(value: unknown): Scope {
  if (!isObj(value)) return EMPTY_SCOPE;
  const tools = isObj(value.tools) ? value.tools : {};
  const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);
  return {
    servers: value.servers === "openTabs" ? "openTabs" : "picked",
    serverIds: strings(value.serverIds),
    showNameFor: strings(value.showNameFor),
    maxGrade: typeof value.maxGrade === "string" ? value.maxGrade : "stage",
    tools: { read: bool(tools.read, true), run: bool(tools.run, false), screen: bool(tools.screen, false) },
    allowSkip: value.allowSkip === true,
  };
}

const RANKS: Readonly<Record<string, number>> = { test: 0, dev: 1, local: 1, stage: 2, prod: 3, unset: 3 };
export const gradeRank = (grade: string): number => RANKS[grade] ?? 3;

const GRADE_KEYS: Readonly<Record<string, string>> = {
  test: "guard.model.gradeTest", dev: "guard.model.gradeDev", stage: "guard.model.gradeStage",
  prod: "guard.model.gradeProd", local: "guard.model.gradeLocal", unset: "guard.model.gradeUnset",
};
export const gradeLabel = (grade: string): string => (GRADE_KEYS[grade] ? t(GRADE_KEYS[grade]) : grade);

/** "Open SSH tabs · up to Staging · Read", as the client list and the settings show a scope. */
export function scopeSummary(scope: Scope): string {
  const where = scope.servers === "openTabs" ? t("mcp.model.openTabs") : t("mcp.model.scopeServers", { count: scope.serverIds.length });
  const words = [
    scope.tools.read ? t("mcp.model.toolRead") : null,
    scope.tools.run ? t("mcp.model.toolRun") : null,
    scope.tools.screen ? t("mcp.model.toolScreen") : null,
  ].filter((w): w is string => w !== null);
  return t("mcp.model.scopeSummary", { where, grade: gradeLabel(scope.maxGrade), tools: words.length > 0 ? words.join(" + ") : t("mcp.model.toolNone") });
}

/** One server of the scope editor's list. */
export interface ServerRow {
  readonly id: string;
  readonly name: string;
  readonly grade: string;
  readonly aiBlocked: boolean;
  readonly open: boolean;
}

export type LockKind = "aiBlocked" | "policyEnv" | "prod" | "unset" | "maxGrade";

export function rowLock(row: ServerRow, scope: Scope, policy: McpPolicyView | null, prodIncluded: boolean): LockKind | null {
  if (row.aiBlocked) return "aiBlocked";
  if (policy && Array.isArray(policy.blockedEnvironments) && policy.blockedEnvironments.includes(row.grade)) return "policyEnv";
  if (row.grade === "prod" && !prodIncluded) return "prod";
  if (row.grade === "unset" && !prodIncluded) return "unset";
  if (scope.servers === "picked" && gradeRank(row.grade) > gradeRank(scope.maxGrade)) return "maxGrade";
  return null;
}

export function lockText(lock: LockKind, scope: Scope): string {
  switch (lock) {
    case "aiBlocked": return t("mcp.model.lockAiBan");
    case "policyEnv": return t("mcp.model.lockPolicyGrade");
    case "prod": return t("mcp.model.lockProdDefault");
    case "unset": return t("mcp.model.lockUnsetDefault");
    case "maxGrade": return t("mcp.model.aboveMaxGrade", { grade: gradeLabel(scope.maxGrade) });
  }
}

export function rowChecked(row: ServerRow, scope: Scope, lock: LockKind | null): boolean {
  if (scope.servers === "openTabs") return lock === null && row.open;
  return scope.serverIds.includes(row.id) && (lock === null || lock === "maxGrade");
}

export function toggleServer(scope: Scope, id: string, on: boolean): Scope {
  if (on) return scope.serverIds.includes(id) ? scope : { ...scope, serverIds: [...scope.serverIds, id] };
  return { ...scope, serverIds: scope.serverIds.filter((s) => s !== id), showNameFor: scope.showNameFor.filter((s) => s !== id) };
}

export function toggleShowName(scope: Scope, id: string, on: boolean): Scope {
  const rest = scope.showNameFor.filter((s) => s !== id);
  return { ...scope, showNameFor: on ? [...rest, id] : rest };
}

/** The catalogue's servers the editor lists: not serial, VNC or RDP, sorted by name the Korean way. */
export function serverRows(servers: readonly Obj[], openServerIds: ReadonlySet<string>): ServerRow[] {
  const collator = new Intl.Collator("ko");
  return servers
    .filter((s) => typeof s.id === "string" && !["serial", "vnc", "rdp"].includes(str(s.protocol)))
    .map((s) => ({
      id: s.id as string,
      name: str(s.name),
      grade: typeof s.environment === "string" && s.environment !== "" ? s.environment : "unset",
      aiBlocked: isObj(s.ai) && s.ai.blocked === true,
      open: openServerIds.has(s.id as string),
    }))
    .sort((a, b) => collator.compare(a.name, b.name));
}

// ---- text guard and names ----

const GUARDED = (cp: number) =>
  cp < 32 || (cp >= 127 && cp <= 159) || (cp >= 8203 && cp <= 8207) || (cp >= 8234 && cp <= 8238) || (cp >= 8294 && cp <= 8297) || cp === 65279;

/** Invisible and direction characters of a reported text as "<U+200B>", so nothing hides in it. */
export function guardText(text: string): string {
  let out = "";
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    out += GUARDED(cp) ? `<U+${cp.toString(16).toUpperCase().padStart(4, "0")}>` : ch;
  }
  return out;
}

export const NAME_MAX = 40;
const NAME_BAD = (cp: number) => cp <= 0x1f || cp === 0x7f || (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);

/** The display-name check: null when the trimmed name is fine, else why not ("empty" carries no text). */
export function nameProblem(name: string): "empty" | "long" | "invalid" | null {
  const trimmed = name.trim();
  if (trimmed === "") return "empty";
  if ([...trimmed].length > NAME_MAX) return "long";
  for (const ch of trimmed) if (NAME_BAD(ch.codePointAt(0)!)) return "invalid";
  return null;
}

export function nameProblemText(problem: ReturnType<typeof nameProblem>): string | null {
  if (problem === "long") return t("mcp.scope.nameLimit");
  if (problem === "invalid") return t("mcp.scope.nameInvalid");
  return null;
}

// ---- status chips ----

export interface ChipSummary {
  /** The MCP chip's text; null when no chip shows. */
  readonly text: string | null;
  readonly pending: number;
}

export function chipSummary(status: McpStatus | null, pending: number): ChipSummary {
  if (!status || (!status.enabled && pending === 0)) return { text: null, pending };
  const parts: string[] = [];
  if (status.connections > 0) parts.push(t("mcp.model.titleConnections", { connections: status.connections }));
  else if (status.listening || status.enabled) parts.push("MCP");
  if (pending > 0) {
    parts.push(status.connections > 0
      ? t("mcp.model.titlePending", { pending })
      : t("mcp.model.titlePendingAlone", { prefix: parts.length > 0 ? "" : "MCP ", pending }));
  }
  return { text: status.stopAllLatched ? t("mcp.model.titleStopped") : parts.join(" · "), pending };
}

// ---- countdowns ----

export type CountdownLevel = "expired" | "urgent" | "soon" | "normal";

export function countdown(expiresAt: number, now: number): { text: string; level: CountdownLevel; fraction: number } {
  const left = Math.max(0, Math.ceil((expiresAt - now) / 1000));
  const fraction = Math.min(1, Math.max(0, (expiresAt - now) / 120_000));
  if (left <= 0) return { text: t("mcp.model.expired"), level: "expired", fraction: 0 };
  const time = `${Math.floor(left / 60)}:${String(left % 60).padStart(2, "0")}`;
  const level: CountdownLevel = left <= 10 ? "urgent" : left <= 30 ? "soon" : "normal";
  return { text: level === "normal" ? t("mcp.model.countdownNormal", { time }) : t("mcp.model.countdownSoon", { time }), level, fraction };
}

// ---- clients ----

export interface ClientFlags {
  readonly renamed: boolean;
  readonly stale: boolean;
  readonly expiresSoon: boolean;
  readonly expired: boolean;
  readonly newLocation: boolean;
  readonly clockRolledBack: boolean;
  readonly coolingDownSec?: number;
}

export interface ClientRecord {
  readonly clientId: string;
  readonly displayName: string;
  readonly claimedKind: string;
  readonly claimedName: string;
  readonly label: string;
  readonly createdAt: number;
  readonly lastUsedAt: number | null;
  readonly expiresAt: number;
  readonly scope: Scope;
  readonly connections: number;
  readonly requests: number;
  readonly flags: ClientFlags;
  readonly rotation?: { readonly state: string; readonly deadline: number };
  readonly temporary?: { readonly tabId: string };
}

export function readClients(value: unknown): ClientRecord[] {
  if (!Array.isArray(value)) return [];
  return value.filter((c): c is Obj => isObj(c) && typeof c.clientId === "string").map((c) => {
    const f = isObj(c.flags) ? c.flags : {};
    return {
      clientId: c.clientId as string,
      displayName: str(c.displayName),
      claimedKind: str(c.claimedKind),
      claimedName: str(c.claimedName),
      label: str(c.label),
      createdAt: num(c.createdAt),
      lastUsedAt: typeof c.lastUsedAt === "number" ? c.lastUsedAt : null,
      expiresAt: num(c.expiresAt),
      scope: readScope(c.scope),
      connections: num(c.connections),
      requests: num(c.requests),
      flags: {
        renamed: f.renamed === true, stale: f.stale === true, expiresSoon: f.expiresSoon === true, expired: f.expired === true,
        newLocation: f.newLocation === true, clockRolledBack: f.clockRolledBack === true,
        ...(typeof f.coolingDownSec === "number" ? { coolingDownSec: f.coolingDownSec } : {}),
      },
      ...(isObj(c.rotation) ? { rotation: { state: str(c.rotation.state), deadline: num(c.rotation.deadline) } } : {}),
      ...(isObj(c.temporary) ? { temporary: { tabId: str(c.temporary.tabId) } } : {}),
    };
  });
}

export type WarningKey = "expired" | "expiresSoon" | "clock" | "renamed" | "newLocation" | "stale" | "cooling" | "rotating";

export interface ClientWarning {
  readonly key: WarningKey;
  readonly text: string;
  readonly tone: "danger" | "warning" | "info";
}

const DAY_MS = 86_400_000;

export function clientWarnings(c: ClientRecord, now: number): ClientWarning[] {
  const out: ClientWarning[] = [];
  const days = Math.ceil((c.expiresAt - now) / DAY_MS);
  const expired = c.flags.expired || c.expiresAt <= now;
  if (expired) out.push({ key: "expired", text: t("mcp.model.expired"), tone: "danger" });
  else if (c.flags.expiresSoon || days <= 7) out.push({ key: "expiresSoon", text: t("mcp.model.expiresInDays", { days: Math.max(1, days) }), tone: "warning" });
  if (c.flags.clockRolledBack) out.push({ key: "clock", text: t("mcp.model.clockBack"), tone: "danger" });
  if (c.flags.renamed) out.push({ key: "renamed", text: t("mcp.model.warnRenamed"), tone: "warning" });
  if (c.flags.newLocation) out.push({ key: "newLocation", text: t("mcp.model.warnNewPlace"), tone: "warning" });
  if (c.flags.stale) out.push({ key: "stale", text: t("mcp.model.warnIdle"), tone: "info" });
  if (c.flags.coolingDownSec !== undefined && c.flags.coolingDownSec !== 0) {
    out.push({ key: "cooling", text: t("mcp.model.cooling", { seconds: c.flags.coolingDownSec }), tone: "warning" });
  }
  if (c.rotation?.state === "waiting") out.push({ key: "rotating", text: t("mcp.model.warnRotating"), tone: "info" });
  return out;
}

export const rowExpired = (warnings: readonly ClientWarning[]) => warnings.some((w) => w.key === "expired" || w.key === "clock");

export const shortClientId = (id: string) => (id.startsWith("c-") ? id.slice(0, 6) : `c-${id.slice(0, 4)}`);

/** The client limit the list shows: the policy's, never above 8. */
export function clientMax(policy: McpPolicyView | null): number {
  return typeof policy?.maxClients === "number" ? Math.min(8, policy.maxClients) : 8;
}

export const TOOL_NAMES: Readonly<Record<string, string>> = { "claude-code": "Claude Code", codex: "Codex CLI", gemini: "Gemini CLI" };

export type BridgeState = "ready" | "noSource" | "copyFailed" | "outdated" | "notYet";

export function bridgeState(bridge: BridgeInfo): BridgeState {
  if (bridge.problem === "sourceMissing") return "noSource";
  if (bridge.problem !== undefined) return "copyFailed";
  if (bridge.copied && bridge.versionMatch) return "ready";
  if (bridge.copied) return "outdated";
  return "notYet";
}

/** The typed code as shown: the digits, a hyphen after the third once there are more. */
export const codeShown = (digits: string) => (digits.length > 3 ? `${digits.slice(0, 3)}-${digits.slice(3)}` : digits);
export const codeDigits = (text: string) => text.replace(/[^0-9]/g, "").slice(0, 6);
