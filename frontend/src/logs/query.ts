import { fmtDate } from "../format";

/** The lowest level an audit query shows; "" for every level. */
export type LevelFilter = "" | "debug" | "info" | "warn" | "error";
export const LEVELS: readonly Exclude<LevelFilter, "">[] = ["debug", "info", "warn", "error"];

/** What the audit viewer's filter bar holds. Dates are local days "YYYY-MM-DD" or "". */
export interface AuditFilter {
  readonly text: string;
  readonly events: readonly string[];
  readonly level: LevelFilter;
  readonly serverIds: readonly string[];
  readonly connId: string;
  readonly from: string;
  readonly to: string;
}

export const EMPTY_FILTER: AuditFilter = { text: "", events: [], level: "", serverIds: [], connId: "", from: "", to: "" };

/** The back end's default page, the step of "more" and its ceiling. */
export const PAGE_SIZE = 500;
export const MAX_LIMIT = 5000;

export const nextLimit = (limit: number) => Math.min(MAX_LIMIT, limit + PAGE_SIZE);

const DAY = /^\d{4}-\d{2}-\d{2}$/;
export const isDay = (text: string) => DAY.test(text);

/** The "logs:query" object: only the filters that are set, trimmed where the user typed them. */
export function toQuery(filter: AuditFilter, limit: number = PAGE_SIZE): Record<string, unknown> {
  const query: Record<string, unknown> = {};
  const text = filter.text.trim();
  if (text) query.text = text;
  if (filter.events.length > 0) query.events = [...filter.events];
  if (filter.level) query.level = filter.level;
  if (filter.serverIds.length > 0) query.serverIds = [...filter.serverIds];
  const conn = filter.connId.trim();
  if (conn) query.connId = conn;
  Object.assign(query, rangeOf(filter));
  query.limit = Math.max(1, Math.min(MAX_LIMIT, Math.floor(limit)));
  return query;
}

/** The query of an export, which writes every matching event whatever the list's limit. */
export function exportQuery(filter: AuditFilter): Record<string, unknown> {
  const query = toQuery(filter);
  delete query.limit;
  return query;
}

/** Only the date range, for the channels that look at nothing else (facets, event names, verify). */
export function rangeOf(filter: Pick<AuditFilter, "from" | "to">): { from?: string; to?: string } {
  return {
    ...(isDay(filter.from) ? { from: filter.from } : {}),
    ...(isDay(filter.to) ? { to: filter.to } : {}),
  };
}

export function hasFilters(filter: AuditFilter): boolean {
  return JSON.stringify(filter) !== JSON.stringify(EMPTY_FILTER);
}

const strings = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v !== "") : [];
const day = (value: unknown): string => (typeof value === "string" && isDay(value) ? value : "");

/**
 * The filter other areas open the viewer with: {connId, from, to} for one
 * connection, or {from, to, serverIds} for servers between two days. Members
 * of the wrong type are dropped; the rest of the filter starts empty.
 */
export function filterFromInitial(initial: unknown): AuditFilter {
  if (typeof initial !== "object" || initial === null) return EMPTY_FILTER;
  const v = initial as Record<string, unknown>;
  return {
    ...EMPTY_FILTER,
    connId: typeof v.connId === "string" ? v.connId : "",
    events: strings(v.events),
    serverIds: strings(v.serverIds),
    from: day(v.from),
    to: day(v.to),
  };
}

export type RangePreset = "all" | "today" | "yesterday" | "7d" | "30d";
export const RANGE_PRESETS: readonly RangePreset[] = ["all", "today", "yesterday", "7d", "30d"];

/** The dates of a quick range, from the local calendar day of `now`. */
export function presetRange(preset: RangePreset, now: Date = new Date()): { from: string; to: string } {
  const daysAgo = (n: number) => fmtDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - n));
  switch (preset) {
    case "all":
      return { from: "", to: "" };
    case "today":
      return { from: daysAgo(0), to: daysAgo(0) };
    case "yesterday":
      return { from: daysAgo(1), to: daysAgo(1) };
    case "7d":
      return { from: daysAgo(6), to: daysAgo(0) };
    case "30d":
      return { from: daysAgo(29), to: daysAgo(0) };
  }
}

/** The quick range whose dates equal the filter's, if any. */
export function activePreset(filter: Pick<AuditFilter, "from" | "to">, now: Date = new Date()): RangePreset | null {
  return RANGE_PRESETS.find((p) => {
    const r = presetRange(p, now);
    return r.from === filter.from && r.to === filter.to;
  }) ?? null;
}

/** A from date after the to date is pulled back to it, and the other way round, so the range never inverts. */
export function withDate(filter: AuditFilter, which: "from" | "to", value: string): AuditFilter {
  const next = { ...filter, [which]: value };
  if (isDay(next.from) && isDay(next.to) && next.from > next.to) {
    return which === "from" ? { ...next, to: value } : { ...next, from: value };
  }
  return next;
}
