/*
 * The answers of the "logs:" channels, read defensively: a member of the wrong
 * type counts as absent, so a malformed answer shows as empty, never throws.
 */
import { translate } from "../i18n";
import { reasonText } from "./eventLabels";
import { fieldLabel, fieldValue } from "./fieldLabels";

export type Json = Readonly<Record<string, unknown>>;

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const optStr = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const list = <T>(v: unknown, read: (item: Json) => T): T[] => (Array.isArray(v) ? v.filter(isObject).map(read) : []);

/** One written audit event as the day file holds it. */
export interface AuditEvent {
  readonly ts: string;
  readonly level: string;
  readonly event: string;
  readonly connId: string;
  readonly server: { readonly id: string; readonly name: string; readonly host: string; readonly port: number } | null;
  readonly user: string;
  readonly detail: Json;
  /** The whole record, for the detail pane. */
  readonly raw: Json;
}

/** The command an event records, as the log holds it (masked by the writer); null when it names none. */
export function eventCommand(event: AuditEvent): string | null {
  const command = event.detail.command;
  return typeof command === "string" && command !== "" ? command : null;
}

export function readEvent(raw: Json): AuditEvent {
  const server = isObject(raw.server)
    ? { id: str(raw.server.id), name: str(raw.server.name), host: str(raw.server.host), port: num(raw.server.port) }
    : null;
  const user = isObject(raw.user) ? str(raw.user.username) || str(raw.user.name) : str(raw.user);
  return {
    ts: str(raw.ts), level: str(raw.level), event: str(raw.event), connId: str(raw.connId),
    server, user, detail: isObject(raw.detail) ? raw.detail : {}, raw,
  };
}

export interface QueryResult {
  readonly events: readonly AuditEvent[];
  readonly more: boolean;
}

export function readQueryResult(value: unknown): QueryResult {
  if (!isObject(value)) return { events: [], more: false };
  return { events: list(value.events, readEvent), more: value.more === true };
}

export interface Facets {
  readonly total: number;
  readonly levels: Readonly<Record<"debug" | "info" | "warn" | "error", number>>;
  readonly events: readonly { readonly name: string; readonly count: number }[];
  readonly servers: readonly { readonly id: string; readonly name: string; readonly host: string; readonly count: number }[];
}

export function readFacets(value: unknown): Facets {
  const v = isObject(value) ? value : {};
  const lv = isObject(v.levels) ? v.levels : {};
  return {
    total: num(v.total),
    levels: { debug: num(lv.debug), info: num(lv.info), warn: num(lv.warn), error: num(lv.error) },
    events: list(v.events, (e) => ({ name: str(e.name), count: num(e.count) })).filter((e) => e.name !== ""),
    servers: list(v.servers, (s) => ({ id: str(s.id), name: str(s.name), host: str(s.host), count: num(s.count) }))
      .filter((s) => s.id !== ""),
  };
}

export function readEventNames(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v !== "") : [];
}

export interface BrokenLine {
  readonly file: string;
  readonly day: string;
  readonly line: number;
  readonly reason: string;
  readonly message: string;
}

/** Events the log could not write, as the record at `line` tells them; the times are RFC 3339 texts or "". */
export interface VerifyGap {
  readonly line: number;
  readonly count: number;
  readonly from: string;
  readonly to: string;
}

/** A line cut off by an interruption, set aside by the repair record after it. */
export interface VerifyRepair {
  readonly line: number;
  readonly bytes: number;
}

export interface VerifyDay {
  readonly day: string;
  readonly file: string;
  readonly lines: number;
  readonly broken: number;
  readonly sealed: boolean;
  readonly firstBroken: BrokenLine | null;
  readonly gaps: readonly VerifyGap[];
  readonly repairs: readonly VerifyRepair[];
}

export interface VerifyResult {
  readonly ok: boolean;
  readonly lines: number;
  readonly broken: number;
  readonly unchained: number;
  readonly lost: number;
  readonly repaired: number;
  readonly firstBroken: BrokenLine | null;
  readonly days: readonly VerifyDay[];
}

const readBroken = (v: unknown): BrokenLine | null =>
  isObject(v) ? { file: str(v.file), day: str(v.day), line: num(v.line), reason: str(v.reason), message: str(v.message) } : null;

/** A result without "ok" true is not a success: a missing flag never reads as a verified log. */
export function readVerify(value: unknown): VerifyResult {
  const v = isObject(value) ? value : {};
  return {
    ok: v.ok === true,
    lines: num(v.lines),
    broken: num(v.broken),
    unchained: num(v.unchained),
    lost: num(v.lost),
    repaired: num(v.repaired),
    firstBroken: readBroken(v.firstBroken),
    days: list(v.days, (d) => ({
      day: str(d.day), file: str(d.file), lines: num(d.lines), broken: num(d.broken), sealed: d.sealed === true,
      firstBroken: readBroken(d.firstBroken),
      gaps: list(d.gaps, (g) => ({ line: num(g.line), count: num(g.count), from: str(g.from), to: str(g.to) })),
      repairs: list(d.repairs, (r) => ({ line: num(r.line), bytes: num(r.bytes) })),
    })),
  };
}

export interface AnchorProblem {
  readonly file: string;
  readonly line: number;
  readonly day: string;
  readonly seq: number;
  readonly kind: string;
  readonly message: string;
}

export interface AnchorReport {
  readonly ok: boolean;
  readonly checked: number;
  readonly matched: number;
  readonly problems: readonly AnchorProblem[];
  readonly truncated: boolean;
  readonly files: readonly { readonly file: string; readonly anchors: number; readonly copies: number; readonly matched: number; readonly problems: number }[];
}

export function readAnchorReport(value: unknown): AnchorReport {
  const v = isObject(value) ? value : {};
  return {
    ok: v.ok === true,
    checked: num(v.checked),
    matched: num(v.matched),
    problems: list(v.problems, (p) => ({
      file: str(p.file), line: num(p.line), day: str(p.day), seq: num(p.seq), kind: str(p.kind), message: str(p.message),
    })),
    truncated: v.truncated === true,
    files: list(v.files, (f) => ({
      file: str(f.file), anchors: num(f.anchors), copies: num(f.copies), matched: num(f.matched), problems: num(f.problems),
    })),
  };
}

export interface KeyInfo {
  readonly exists: boolean;
  readonly id: string | null;
  readonly created: string | null;
  readonly pending: string | null;
  readonly retired: number;
  readonly available: boolean;
}

export function readKeyInfo(value: unknown): KeyInfo {
  const v = isObject(value) ? value : {};
  const id = optStr(v.id);
  return {
    exists: v.exists === true && id !== null,
    id,
    created: optStr(v.created),
    pending: optStr(v.pending),
    retired: num(v.retired),
    available: v.available === true,
  };
}

export interface SyslogTest {
  readonly ok: boolean;
  readonly message: string;
  readonly target: string;
  readonly elapsedMs: number;
}

export function readSyslogTest(value: unknown): SyslogTest {
  const v = isObject(value) ? value : {};
  return { ok: v.ok === true, message: str(v.message), target: str(v.target), elapsedMs: num(v.elapsedMs) };
}

/** The answer of an export; null after a cancelled save dialog. */
export interface ExportSummary {
  readonly path: string;
  readonly count: number;
  readonly bytes: number;
}

export function readExportSummary(value: unknown): ExportSummary | null {
  if (!isObject(value) || typeof value.path !== "string") return null;
  return { path: value.path, count: num(value.count), bytes: num(value.bytes) };
}

/** A path value of a chooser: the text, or null after a cancel. */
export const readPath = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

/** The request id whose full AI transcript exists for this event, or null. */
/** The audit detail of a kept transcript: the back end records the transcript line's hash. */
export function hasTranscript(value: unknown): boolean {
  return value === true || (typeof value === "string" && value !== "");
}

export function transcriptRequestId(event: AuditEvent): string | null {
  if (event.event !== "ai.request" && event.event !== "ai.response") return null;
  const id = event.detail.requestId;
  return typeof id === "string" && id !== "" && hasTranscript(event.detail.transcript) ? id : null;
}

const SUMMARY_MAX = 200;

// An edit sends the card back to be checked again: nothing is approved or run
// until the decision recorded after it. The agent's edit is "edited" with the
// phase "reviewed" (its later approval is "edited" too); an MCP client's is "edit".
function editDecision(detail: Json): string | null {
  const sentBack = detail.decision === "edit" || (detail.decision === "edited" && detail.phase === "reviewed");
  return sentBack ? translate("agent.decision.editSentBack") : null;
}

/**
 * The viewer's own one-line summary of an event: the detail's members that are
 * texts, numbers or flags and have words, as "Field: value", joined by " · ",
 * cut at 200 characters. Nested values and fields without words are left to
 * the detail pane.
 */
export function generalSummary(event: AuditEvent): string {
  const parts: string[] = [];
  for (const [key, value] of Object.entries(event.detail)) {
    const label = fieldLabel(key);
    if (label === null) continue;
    // A reason recorded as a sentence is known by its key or text; a reason word by the value table.
    const sentence = key === "reason" ? reasonText(event.detail) : key === "decision" ? editDecision(event.detail) : null;
    // Earlier versions wrote an unanswered card as decided by the user: the clock decided it.
    const shown = key === "by" && event.detail.decision === "expired" ? "timeout" : value;
    const text = sentence !== null && sentence !== value ? sentence : fieldValue(key, shown);
    if (text !== null && text !== "") parts.push(`${label}: ${text}`);
  }
  const line = parts.join(" · ");
  return line.length > SUMMARY_MAX ? `${line.slice(0, SUMMARY_MAX - 1)}…` : line;
}
