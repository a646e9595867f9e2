import type { AuditEvent } from "./results";
import { compareNames, readSortSpec, type SortSpec } from "./recordingsModel";

/** How the audit list is laid out; kept in the settings' "ui" section. */
export type AuditSortKey = "time" | "user" | "level" | "event" | "server";
export type AuditSort = SortSpec<AuditSortKey>;
export type AuditGrouping = "server" | "none";

const SORT_KEYS: readonly AuditSortKey[] = ["time", "user", "level", "event", "server"];
export const DEFAULT_AUDIT_SORT: AuditSort = { key: "time", dir: "desc" };

export const readAuditSort = (stored: unknown): AuditSort => readSortSpec(stored, SORT_KEYS, DEFAULT_AUDIT_SORT);

export const readAuditGrouping = (stored: unknown): AuditGrouping => (stored === "none" ? "none" : "server");

/** A click on a column: the same column turns round; time starts newest first, the others from A. */
export function nextAuditSort(current: AuditSort, key: AuditSortKey): AuditSort {
  if (current.key === key) return { key, dir: current.dir === "asc" ? "desc" : "asc" };
  return { key, dir: key === "time" ? "desc" : "asc" };
}

const LEVELS = ["debug", "info", "warn", "error"];
const levelRank = (level: string) => {
  const rank = LEVELS.indexOf(level);
  return rank < 0 ? LEVELS.length : rank;
};

/**
 * The loaded events in the chosen order; ties keep the newest first. Servers,
 * users and events compare by the names shown.
 */
export function sortAuditEvents(
  events: readonly AuditEvent[], sort: AuditSort, serverName: (e: AuditEvent) => string, eventName: (name: string) => string,
): AuditEvent[] {
  const newestFirst = [...events].sort((a, b) => (a.ts < b.ts ? 1 : a.ts > b.ts ? -1 : 0));
  if (sort.key === "time") return sort.dir === "desc" ? newestFirst : newestFirst.reverse();
  const sign = sort.dir === "asc" ? 1 : -1;
  const compare = (a: AuditEvent, b: AuditEvent): number => {
    switch (sort.key) {
      case "level": return levelRank(a.level) - levelRank(b.level);
      case "event": return compareNames(eventName(a.event), eventName(b.event));
      case "server": return compareNames(serverName(a), serverName(b));
      default: return compareNames(a.user, b.user);
    }
  };
  return newestFirst.sort((a, b) => sign * compare(a, b));
}

export interface AuditGroup {
  /** The server's id, or the empty text for events without a server. */
  readonly id: string;
  readonly name: string;
  readonly events: readonly AuditEvent[];
}

/** Sorted events gathered by server, each group where its first event stands. */
export function groupAuditEvents(sorted: readonly AuditEvent[], serverName: (e: AuditEvent) => string): AuditGroup[] {
  const groups = new Map<string, { id: string; name: string; events: AuditEvent[] }>();
  for (const event of sorted) {
    const id = event.server?.id ?? "";
    const group = groups.get(id) ?? { id, name: serverName(event), events: [] };
    group.events.push(event);
    groups.set(id, group);
  }
  return [...groups.values()];
}
