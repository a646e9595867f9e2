/*
 * The recordings list's data: records and hits as the back end sends them,
 * display names, filters, sorting, grouping by server, the stored view
 * choices and the recording that belongs to an audit event.
 */
import { collatedCompare, fmtDate } from "../format";

export interface RecordingInfo {
  readonly file: string;
  readonly serverId: string;
  readonly serverName: string;
  readonly host: string;
  readonly startedAt: number;
  readonly endedAt?: number;
  readonly bytes: number;
  readonly includesInput: boolean;
  readonly username: string;
  readonly connId?: string;
  /** A write failure stopped the recording before its session ended. */
  readonly cut?: boolean;
}

export interface RecordingHit {
  readonly count: number;
  readonly at?: number;
  readonly snippet?: string;
  readonly source?: "input" | "output";
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function readRecording(value: unknown): RecordingInfo | null {
  if (typeof value !== "object" || value === null) return null;
  const r = value as Record<string, unknown>;
  if (typeof r.file !== "string" || r.file === "") return null;
  return {
    file: r.file,
    serverId: str(r.serverId),
    serverName: str(r.serverName),
    host: str(r.host),
    startedAt: num(r.startedAt),
    ...(typeof r.endedAt === "number" && Number.isFinite(r.endedAt) ? { endedAt: r.endedAt } : {}),
    bytes: Math.max(0, num(r.bytes)),
    includesInput: r.includesInput === true,
    username: str(r.username),
    ...(typeof r.connId === "string" && r.connId !== "" ? { connId: r.connId } : {}),
    ...(r.cut === true ? { cut: true } : {}),
  };
}

export const readRecordings = (value: unknown): RecordingInfo[] =>
  Array.isArray(value) ? value.map(readRecording).filter((r): r is RecordingInfo => r !== null) : [];

export function readHit(value: unknown): RecordingHit | null {
  if (typeof value !== "object" || value === null) return null;
  const h = value as Record<string, unknown>;
  const count = num(h.count);
  return {
    count,
    ...(typeof h.at === "number" && Number.isFinite(h.at) ? { at: h.at } : {}),
    ...(typeof h.snippet === "string" ? { snippet: h.snippet } : {}),
    ...(h.source === "input" || h.source === "output" ? { source: h.source } : {}),
  };
}

export const isLiveRecording = (r: RecordingInfo) => r.endedAt === undefined;

/** Whole seconds from start to end (to now while recording), never below 0. */
export const durationSec = (r: RecordingInfo, now: number) => Math.max(0, Math.floor(((r.endedAt ?? now) - r.startedAt) / 1000));

const two = (n: number) => String(n).padStart(2, "0");

/** Minutes and seconds below an hour, then hours (not padded), minutes and seconds. */
export function lengthText(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor(seconds / 60) % 60;
  const s = seconds % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export const startedText = (ms: number) => {
  const d = new Date(ms);
  return `${fmtDate(d)} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
};

export const localDay = (ms: number) => fmtDate(new Date(ms));

export interface ServerLabel {
  readonly name: string;
  readonly deleted: boolean;
  readonly host: string;
}

/** How a server id shows: the catalogue's name, else the recorded name marked deleted; the empty id is "no server". */
export function serverLabel(
  id: string,
  record: RecordingInfo | undefined,
  catalogue: ReadonlyMap<string, { name: string; host: string }>,
  noServer: string,
): ServerLabel {
  if (id === "") return { name: noServer, deleted: false, host: record?.host ?? "" };
  const known = catalogue.get(id);
  if (known) return { name: known.name, deleted: false, host: known.host || record?.host || "" };
  return { name: record?.serverName || id.slice(0, 8), deleted: true, host: record?.host ?? "" };
}

export type Tri = "all" | "yes" | "no";

export interface RecordingFilters {
  readonly from: string;
  readonly to: string;
  readonly serverIds: readonly string[];
  readonly users: readonly string[];
  readonly input: Tri;
  readonly status: Tri;
  readonly text: string;
}

export const NO_FILTERS: RecordingFilters = { from: "", to: "", serverIds: [], users: [], input: "all", status: "all", text: "" };

export const hasRecordingFilters = (f: RecordingFilters) => JSON.stringify(f) !== JSON.stringify(NO_FILTERS);

/** Filters 1 to 5; `label` gives the display name of a record's server. */
export function filterRecordings(records: readonly RecordingInfo[], f: RecordingFilters, label: (r: RecordingInfo) => string): RecordingInfo[] {
  const needle = f.text.trim().toLowerCase();
  return records.filter((r) =>
    (f.serverIds.length === 0 || f.serverIds.includes(r.serverId))
    && (f.users.length === 0 || f.users.includes(r.username))
    && (f.input === "all" || r.includesInput === (f.input === "yes"))
    && (f.status === "all" || isLiveRecording(r) === (f.status === "yes"))
    && (needle === "" || [label(r), r.serverName, r.host, r.username, r.file].join(" ").toLowerCase().includes(needle)));
}

export type SortKey = "server" | "user" | "started" | "duration" | "bytes" | "input";
/** A list's sort as the settings keep it: one of the list's keys and a direction. */
export interface SortSpec<K extends string> {
  readonly key: K;
  readonly dir: "asc" | "desc";
}
export type RecordingSort = SortSpec<SortKey>;

const SORT_KEYS: readonly SortKey[] = ["server", "user", "started", "duration", "bytes", "input"];
export const DEFAULT_SORT: RecordingSort = { key: "started", dir: "desc" };

/** A stored "key:direction" of one of `keys`; anything else reads as `fallback`. */
export function readSortSpec<K extends string>(stored: unknown, keys: readonly K[], fallback: SortSpec<K>): SortSpec<K> {
  if (typeof stored !== "string") return fallback;
  const [key, dir, ...rest] = stored.split(":");
  if (rest.length > 0 || !keys.includes(key as K) || (dir !== "asc" && dir !== "desc")) return fallback;
  return { key: key as K, dir };
}

export const readSort = (stored: unknown): RecordingSort => readSortSpec(stored, SORT_KEYS, DEFAULT_SORT);

/** A sort as the settings keep it, the form `readSortSpec` reads. */
export const sortText = (s: SortSpec<string>) => `${s.key}:${s.dir}`;

/** A click on a column: the same column turns round, a new one starts in its natural direction. */
export function nextSort(current: RecordingSort, key: SortKey): RecordingSort {
  if (current.key === key) return { key, dir: current.dir === "asc" ? "desc" : "asc" };
  return { key, dir: key === "started" || key === "duration" || key === "bytes" ? "desc" : "asc" };
}

export const compareNames = collatedCompare("ko", { sensitivity: "base", numeric: true });

export function sortRecordings(records: readonly RecordingInfo[], sort: RecordingSort, label: (r: RecordingInfo) => string, now: number): RecordingInfo[] {
  const byStart = [...records].sort((a, b) => b.startedAt - a.startedAt);
  const sign = sort.dir === "asc" ? 1 : -1;
  const compare = (a: RecordingInfo, b: RecordingInfo): number => {
    switch (sort.key) {
      case "server":
        return sign * compareNames(label(a), label(b));
      case "user":
        if ((a.username === "") !== (b.username === "")) return a.username === "" ? 1 : -1;
        return sign * compareNames(a.username, b.username);
      case "started":
        return sign * (a.startedAt - b.startedAt);
      case "duration":
        return sign * (durationSec(a, now) - durationSec(b, now));
      case "bytes":
        return sign * (a.bytes - b.bytes);
      case "input":
        return sign * (Number(a.includesInput) - Number(b.includesInput));
    }
  };
  return byStart.sort(compare);
}

export interface RecordingGroup {
  readonly serverId: string;
  readonly label: ServerLabel;
  readonly records: readonly RecordingInfo[];
  readonly seconds: number;
  readonly bytes: number;
  readonly live: number;
}

export function groupRecordings(sorted: readonly RecordingInfo[], label: (id: string, first: RecordingInfo) => ServerLabel, now: number): RecordingGroup[] {
  const byId = new Map<string, RecordingInfo[]>();
  for (const r of sorted) {
    const list = byId.get(r.serverId);
    if (list) list.push(r);
    else byId.set(r.serverId, [r]);
  }
  return [...byId.entries()].map(([serverId, records]) => ({
    serverId,
    label: label(serverId, records[0]!),
    records,
    seconds: records.reduce((sum, r) => sum + durationSec(r, now), 0),
    bytes: records.reduce((sum, r) => sum + r.bytes, 0),
    live: records.filter(isLiveRecording).length,
  })).sort((a, b) => compareNames(a.label.name, b.label.name));
}

/** The audit filter of a group: its first and last local days, live ends counted as now. */
export function groupAuditRange(records: readonly RecordingInfo[], now: number): { from: string; to: string } {
  if (records.length === 0) return { from: localDay(now), to: localDay(now) };
  const days = records.flatMap((r) => [localDay(r.startedAt), localDay(r.endedAt ?? now)]).sort();
  return { from: days[0]!, to: days[days.length - 1]! };
}

export const hitCount = (count: number) => (count >= 9999 ? "9999+" : String(count));

/**
 * The recording of an audit event with a connection id: the first whose span
 * (a second's margin each side, open-ended while recording) holds the event's
 * time, else the one that started nearest to it; the start second in it.
 */
export function recordingForEvent(records: readonly RecordingInfo[], connId: string, ts: unknown): { record: RecordingInfo; startSec: number } | null {
  const mine = records.filter((r) => r.connId === connId);
  if (mine.length === 0) return null;
  const at = typeof ts === "string" ? Date.parse(ts) : NaN;
  if (!Number.isFinite(at)) return { record: mine[0]!, startSec: 0 };
  const inside = mine.find((r) => at >= r.startedAt - 1000 && (r.endedAt === undefined || at <= r.endedAt + 1000));
  const record = inside ?? mine.reduce((best, r) => (Math.abs(r.startedAt - at) < Math.abs(best.startedAt - at) ? r : best));
  return { record, startSec: Math.max(0, (at - record.startedAt) / 1000) };
}
