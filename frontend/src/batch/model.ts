/*
 * The batch view's records and the pure steps between them: the tab's draft
 * and its restore, the request sent for preview and run, the policy limits,
 * row merging of live updates, progress counts and the texts of one row.
 */

export const STATUSES = ["waiting", "connecting", "running", "ok", "failed", "timeout", "cancelled", "skipped"] as const;
export type Status = (typeof STATUSES)[number];

export const FINAL: ReadonlySet<string> = new Set(["ok", "failed", "timeout", "cancelled", "skipped"]);
export const isFinal = (status: string) => FINAL.has(status);

export interface Row {
  readonly serverId: string;
  readonly name: string;
  readonly host: string;
  readonly status: Status;
  readonly exitCode: number | null;
  readonly signal: string | null;
  readonly durationMs: number | null;
  readonly stdout: string;
  readonly stderr: string;
  readonly stdoutTruncated: boolean;
  readonly stderrTruncated: boolean;
  readonly error: string | null;
  readonly skip: string | null;
  readonly outputHash?: string;
}

type Obj = Readonly<Record<string, unknown>>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const str = (v: unknown, d = "") => (typeof v === "string" ? v : d);
const optStr = (v: unknown) => (typeof v === "string" ? v : null);
const optNum = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function readRow(value: unknown): Row | null {
  const v = obj(value);
  if (!v || typeof v.serverId !== "string") return null;
  const status = (STATUSES as readonly string[]).includes(v.status as string) ? (v.status as Status) : "waiting";
  return {
    serverId: v.serverId, name: str(v.name, v.serverId), host: str(v.host), status,
    exitCode: optNum(v.exitCode), signal: optStr(v.signal), durationMs: optNum(v.durationMs),
    stdout: str(v.stdout), stderr: str(v.stderr), stdoutTruncated: v.stdoutTruncated === true,
    stderrTruncated: v.stderrTruncated === true, error: optStr(v.error), skip: optStr(v.skip),
    ...(typeof v.outputHash === "string" ? { outputHash: v.outputHash } : {}),
  };
}

export const readRows = (value: unknown): Row[] =>
  (Array.isArray(value) ? value : []).map(readRow).filter((r): r is Row => r !== null);

export function waitingRow(serverId: string, name: string, host: string): Row {
  return {
    serverId, name, host, status: "waiting", exitCode: null, signal: null, durationMs: null, stdout: "", stderr: "",
    stdoutTruncated: false, stderrTruncated: false, error: null, skip: null,
  };
}

/** Updates matched by server id: a finished row never goes back, and an unfinished update keeps the output seen so far. */
export function mergeRows(rows: readonly Row[], updates: readonly Row[]): Row[] {
  const out = [...rows];
  for (const u of updates) {
    const i = out.findIndex((r) => r.serverId === u.serverId);
    if (i < 0) {
      out.push(u);
      continue;
    }
    const old = out[i]!;
    if (isFinal(old.status) && !isFinal(u.status)) continue;
    out[i] = isFinal(u.status) ? u : { ...u, stdout: u.stdout || old.stdout, stderr: u.stderr || old.stderr };
  }
  return out;
}

export interface Waves {
  readonly waves: number | null;
  readonly wave: number | null;
  readonly stoppedAfterWave: number | null;
}

export const NO_WAVES: Waves = { waves: null, wave: null, stoppedAfterWave: null };

export const readWaves = (v: Obj): Waves => ({
  waves: optNum(v.waves), wave: optNum(v.wave), stoppedAfterWave: optNum(v.stoppedAfterWave),
});

export interface Update {
  readonly jobId: string;
  readonly rows: Row[];
  readonly done: boolean;
  readonly waves: Waves | null;
}

export function readUpdate(value: unknown): Update | null {
  const v = obj(value);
  if (!v || typeof v.jobId !== "string") return null;
  return { jobId: v.jobId, rows: readRows(v.rows), done: v.done === true, waves: typeof v.waves === "number" ? readWaves(v) : null };
}

export interface JobView {
  readonly jobId: string;
  readonly startedAt: string;
  readonly request: Obj | null;
  readonly rows: Row[];
  readonly done: boolean;
  readonly summary: boolean;
  readonly waves: Waves;
}

export function readJob(value: unknown): JobView | null {
  const v = obj(value);
  if (!v || typeof v.jobId !== "string") return null;
  return {
    jobId: v.jobId, startedAt: str(v.startedAt), request: obj(v.request), rows: readRows(v.results),
    done: v.done === true, summary: v.summary === true, waves: readWaves(v),
  };
}

// ---- the draft ----

export interface VarRow {
  readonly name: string;
  readonly value: string;
}

export interface Norm {
  readonly trimTrailing: boolean;
  readonly lineEndings: boolean;
  readonly hostnames: boolean;
  readonly ips: boolean;
  readonly timestamps: boolean;
  readonly includeStderr: boolean;
  readonly patterns: readonly string[];
}

export const DEFAULT_NORM: Norm = {
  trimTrailing: true, lineEndings: true, hostnames: false, ips: false, timestamps: false, includeStderr: true, patterns: [],
};

export interface Draft {
  readonly serverIds: readonly string[];
  readonly command: string;
  readonly script: boolean;
  readonly vars: readonly VarRow[];
  readonly concurrency: number;
  readonly timeoutSec: number;
  readonly cwd: string;
  readonly pty: boolean;
  readonly rolling: boolean;
  readonly rollingSize: number;
  readonly rollingMaxFailures: number;
  readonly filter: string;
  readonly norm: Norm;
  readonly parentJobId?: string;
}

export const DEFAULT_DRAFT: Draft = {
  serverIds: [], command: "", script: false, vars: [], concurrency: 10, timeoutSec: 60, cwd: "", pty: false,
  rolling: false, rollingSize: 1, rollingMaxFailures: 0, filter: "", norm: DEFAULT_NORM,
};

const unique = (ids: readonly string[]) => [...new Set(ids)];

function restoreNorm(value: unknown): Norm {
  const v = obj(value);
  if (!v) return DEFAULT_NORM;
  const flag = (k: keyof Norm) => (typeof v[k] === "boolean" ? (v[k] as boolean) : (DEFAULT_NORM[k] as boolean));
  return {
    trimTrailing: flag("trimTrailing"), lineEndings: flag("lineEndings"), hostnames: flag("hostnames"), ips: flag("ips"),
    timestamps: flag("timestamps"), includeStderr: flag("includeStderr"),
    patterns: Array.isArray(v.patterns) ? v.patterns.filter((p): p is string => typeof p === "string") : [],
  };
}

/** A draft read back from a tab's stored state: each field only when it has the right type. */
export function restoreDraft(value: unknown): Draft {
  const v = obj(value) ?? {};
  const text = (k: string, d: string) => (typeof v[k] === "string" ? (v[k] as string) : d);
  const num = (k: string, d: number) => (typeof v[k] === "number" && Number.isFinite(v[k]) ? (v[k] as number) : d);
  const flag = (k: string, d: boolean) => (typeof v[k] === "boolean" ? (v[k] as boolean) : d);
  const ids = (list: unknown) => (Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : []);
  const vars = Array.isArray(v.vars)
    ? v.vars.flatMap((e) => {
      const row = obj(e);
      return row && typeof row.name === "string" ? [{ name: row.name, value: str(row.value) }] : [];
    })
    : [];
  const d = DEFAULT_DRAFT;
  return {
    serverIds: unique(ids(v.serverIds)), command: text("command", d.command), script: flag("script", d.script), vars,
    concurrency: num("concurrency", d.concurrency), timeoutSec: num("timeoutSec", d.timeoutSec), cwd: text("cwd", d.cwd),
    pty: flag("pty", d.pty), rolling: flag("rolling", d.rolling), rollingSize: num("rollingSize", d.rollingSize),
    rollingMaxFailures: num("rollingMaxFailures", d.rollingMaxFailures), filter: text("filter", d.filter),
    norm: restoreNorm(v.norm),
    ...(typeof v.parentJobId === "string" && v.parentJobId !== "" ? { parentJobId: v.parentJobId } : {}),
  };
}

/** Ids handed over by the frame (the tree's menus) that are not selected yet, in the given order. */
export function handedIds(value: unknown): string[] {
  const v = obj(value);
  return v && Array.isArray(v.servers) ? unique(v.servers.filter((x): x is string => typeof x === "string")) : [];
}

export const appendIds = (selected: readonly string[], added: readonly string[]) =>
  [...selected, ...unique(added).filter((id) => !selected.includes(id))];

// ---- policy limits ----

export type HistoryMode = "full" | "summary" | "off";

export interface Limits {
  readonly allowed: boolean;
  readonly maxTargets: number | null;
  readonly maxConcurrency: number;
  readonly exportAllowed: boolean;
  readonly history: HistoryMode;
  readonly message: string | null;
}

export function readLimits(policy: unknown): Limits {
  const p = obj(policy);
  const b = obj(p?.batch) ?? {};
  const max = typeof b.maxTargets === "number" && b.maxTargets >= 1 ? Math.floor(b.maxTargets) : null;
  const conc = typeof b.maxConcurrency === "number" && b.maxConcurrency >= 1 ? Math.min(50, Math.floor(b.maxConcurrency)) : 50;
  const history = b.history === "summary" || b.history === "off" ? b.history : "full";
  const message = typeof p?.message === "string" && p.message !== "" ? p.message : null;
  return { allowed: b.allowed !== false, maxTargets: max, maxConcurrency: conc, exportAllowed: b.export !== false, history, message };
}

// ---- the request ----

export const VAR_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
export const BUILTIN_VARS = ["host", "name", "user", "port", "group"] as const;

export const clampInt = (value: number, min: number, max: number) =>
  Number.isFinite(value) ? Math.min(max, Math.max(min, Math.trunc(value))) : min;

/** What a number field stores for typed text: the number without fraction within 0 and the maximum, or 0. */
export function typedNumber(text: string, max: number): number {
  const n = Number(text);
  return text.trim() === "" || !Number.isFinite(n) ? 0 : Math.min(max, Math.max(0, Math.trunc(n)));
}

export interface RunExtras {
  readonly confirmCount?: number;
  readonly guardCheckId?: string;
}

export function buildRequest(d: Draft, limits: Limits, extras: RunExtras = {}): Record<string, unknown> {
  const vars: Record<string, string> = {};
  for (const row of d.vars) {
    const name = row.name.trim();
    if (VAR_NAME.test(name)) vars[name] = row.value;
  }
  return {
    serverIds: unique(d.serverIds), command: d.command, script: d.script, vars,
    concurrency: clampInt(d.concurrency, 1, limits.maxConcurrency), timeoutSec: clampInt(d.timeoutSec, 1, 3600),
    cwd: d.cwd.trim(), pty: d.pty,
    ...(extras.confirmCount !== undefined ? { confirmCount: extras.confirmCount } : {}),
    ...(extras.guardCheckId ? { guardCheckId: extras.guardCheckId } : {}),
    ...(d.rolling
      ? { rolling: { batchSize: clampInt(d.rollingSize, 1, limits.maxConcurrency), maxFailures: clampInt(d.rollingMaxFailures, 0, 1000) } }
      : {}),
    ...(d.parentJobId ? { parentJobId: d.parentJobId } : {}),
  };
}

export function waveCount(targets: number, size: number, maxConcurrency: number): number {
  return targets === 0 ? 0 : Math.ceil(targets / clampInt(size, 1, maxConcurrency));
}

export interface VarProblem {
  readonly key: string;
  readonly name: string;
}

/** One problem per variable row with a non-empty name, in row order. */
export function varProblems(vars: readonly VarRow[]): VarProblem[] {
  const seen = new Set<string>();
  const out: VarProblem[] = [];
  for (const row of vars) {
    const name = row.name.trim();
    if (name === "") continue;
    if (!VAR_NAME.test(name)) out.push({ key: "batch.model.varBadName", name });
    else if ((BUILTIN_VARS as readonly string[]).includes(name)) out.push({ key: "batch.model.varBuiltin", name });
    else if (seen.has(name)) out.push({ key: "batch.model.varDuplicate", name });
    seen.add(name);
  }
  return out;
}

/** A draft for running a stored request again; the filter and comparison settings stay the current draft's. */
export function requestToDraft(request: Obj | null, current: Draft, keep?: (id: string) => boolean): Draft {
  if (!request) return current;
  const ids = Array.isArray(request.serverIds) ? request.serverIds.filter((x): x is string => typeof x === "string") : [];
  const vars = obj(request.vars) ?? {};
  const rolling = obj(request.rolling);
  const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  const { parentJobId: _dropped, ...rest } = current;
  return {
    ...rest,
    serverIds: unique(keep ? ids.filter(keep) : ids), command: str(request.command), script: request.script === true,
    vars: Object.keys(vars).sort().map((name) => ({ name, value: str(vars[name]) })),
    concurrency: num(request.concurrency, current.concurrency), timeoutSec: num(request.timeoutSec, current.timeoutSec),
    cwd: str(request.cwd), pty: request.pty === true, rolling: rolling !== null,
    rollingSize: rolling ? num(rolling.batchSize, current.rollingSize) : current.rollingSize,
    rollingMaxFailures: rolling ? num(rolling.maxFailures, current.rollingMaxFailures) : current.rollingMaxFailures,
  };
}

// ---- progress and row texts ----

export interface Progress {
  readonly total: number;
  readonly finished: number;
  readonly running: number;
  readonly succeeded: number;
  readonly failed: number;
  readonly skipped: number;
  readonly cancelled: number;
}

export function progressOf(rows: readonly Row[]): Progress {
  let finished = 0, running = 0, succeeded = 0, failed = 0, skipped = 0, cancelled = 0;
  for (const r of rows) {
    if (isFinal(r.status)) finished++;
    else if (r.status !== "waiting") running++;
    if (r.status === "ok" && (r.exitCode === null || r.exitCode === 0)) succeeded++;
    else if (r.status === "ok" || r.status === "failed" || r.status === "timeout") failed++;
    else if (r.status === "skipped") skipped++;
    else if (r.status === "cancelled") cancelled++;
  }
  return { total: rows.length, finished, running, succeeded, failed, skipped, cancelled };
}

export type ProgressTone = "accent" | "success" | "warning" | "danger";

/** The bar's tone: success only when a server ran and none failed. */
export function progressTone(p: Progress, finished: boolean): ProgressTone {
  if (!finished) return "accent";
  if (p.failed > 0) return "danger";
  return p.succeeded > 0 ? "success" : "warning";
}

/** Whether a skip reason belongs to the target itself, so it will be skipped again and makes no wave. */
export const skipsTarget = (reason: string | null): boolean => reason !== null && reason !== "rollingStopped";

/** The wave shown in the progress line, or null for a run without waves. */
export function shownWave(w: Waves, finished: boolean): number | null {
  if (w.waves === null || w.waves < 1) return null;
  const wave = w.wave !== null && w.wave !== 0 ? w.wave : finished ? w.waves : 1;
  return Math.min(wave, w.waves);
}

export function cut(text: string, max: number): string {
  const chars = [...text];
  return chars.length > max ? `${chars.slice(0, max).join("")}…` : text;
}

export const firstNonBlank = (text: string) => text.split(/\r?\n|\r/).find((l) => l.trim() !== "")?.trim() ?? "";

/** The first line of a per-target command for the preview table, marked when more lines follow. */
export function commandLine(command: string): string {
  const trimmed = command.trim();
  const line = cut(firstNonBlank(trimmed), 200);
  return trimmed.split(/\r?\n|\r/).length > 1 ? `${line} …` : line;
}

export const SKIP_KEYS: Readonly<Record<string, string>> = {
  notSsh: "batch.model.skipNotSsh", noUser: "batch.model.skipNoUser", noPassword: "batch.model.skipNoPassword",
  needsPassphrase: "batch.model.skipNeedsPassphrase", needsSecondFactor: "batch.model.skipNeedsSecondFactor",
  hostKeyUnknown: "batch.model.skipHostKeyUnknown", hostKeyChanged: "batch.model.skipHostKeyChanged",
  externalLocked: "batch.model.skipExternalLocked", notFound: "batch.model.skipNotFound", policy: "batch.model.skipPolicy",
  jumpNeedsInput: "batch.model.skipJumpNeedsInput", jumpHostKeyUnknown: "batch.model.skipJumpHostKeyUnknown",
  jumpFailed: "batch.model.skipJumpFailed", rollingStopped: "batch.model.skipRollingStopped",
};

/** Skips that a host-key check can clear: the same question a terminal connection asks, answered once. */
export const hostKeySkip = (skip: string | null | undefined) => skip === "hostKeyUnknown" || skip === "jumpHostKeyUnknown";

export const STATUS_KEYS: Readonly<Record<Status, string>> = {
  waiting: "batch.model.statusWaiting", connecting: "batch.model.statusConnecting", running: "batch.model.statusRunning",
  ok: "batch.model.statusOk", failed: "batch.model.statusFailed", timeout: "batch.model.statusTimeout",
  cancelled: "batch.model.statusCanceled", skipped: "batch.model.statusSkipped",
};

export type Tone = "neutral" | "info" | "success" | "danger" | "warning";

export function statusTone(r: Pick<Row, "status" | "exitCode">): Tone {
  switch (r.status) {
    case "waiting": case "cancelled": return "neutral";
    case "connecting": case "running": return "info";
    case "ok": return r.exitCode !== null && r.exitCode !== 0 ? "warning" : "success";
    case "failed": case "timeout": return "danger";
    case "skipped": return "warning";
  }
}

/** The first-line column: what a row says about itself, as a plain text or a message key to render. */
export function rowLine(r: Row): { readonly text: string } | { readonly key: string; readonly raw?: string } {
  if (r.status === "skipped") return r.skip && SKIP_KEYS[r.skip] ? { key: SKIP_KEYS[r.skip]! } : { text: r.skip ?? "" };
  if (r.status === "failed" && r.error) return { text: r.error };
  if (r.status === "timeout") return { key: "batch.batchView.timedOut" };
  return { text: cut(firstNonBlank(r.stdout) || firstNonBlank(r.stderr), 120) };
}

/** The rows a rerun of failed servers takes. */
export const rerunIds = (rows: readonly Row[], withSkipped: boolean) =>
  rows.filter((r) => r.status === "failed" || r.status === "timeout" || (withSkipped && r.status === "skipped")).map((r) => r.serverId);

/** Compare picks: at most two, a third drops the oldest. */
export function pick<T>(picks: readonly T[], item: T): T[] {
  if (picks.includes(item)) return picks.filter((p) => p !== item);
  return [...picks, item].slice(-2);
}
