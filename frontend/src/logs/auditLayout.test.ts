import { groupAuditEvents, nextAuditSort, readAuditSort, sortAuditEvents } from "./auditLayout";
import type { AuditEvent } from "./results";

const ev = (ts: string, level: string, event: string, server: string | null, user = ""): AuditEvent => ({
  ts, level, event, connId: "", user, detail: {}, raw: {},
  server: server ? { id: server, name: server, host: "", port: 22 } : null,
});
const EVENTS = [
  ev("2026-01-02T10:00:00Z", "info", "ssh.connect", "web"),
  ev("2026-01-02T11:00:00Z", "error", "ssh.fail", "db"),
  ev("2026-01-02T09:00:00Z", "warn", "app.start", null),
  ev("2026-01-02T12:00:00Z", "info", "ssh.connect", "web"),
];
const name = (e: AuditEvent) => e.server?.name ?? "(none)";

describe("audit list layout", () => {
  it.each<[unknown, string]>([
    ["level:asc", "level:asc"], ["user:desc", "user:desc"], [undefined, "time:desc"], ["time:down", "time:desc"],
    ["time:desc:x", "time:desc"], ["started:asc", "time:desc"], ["Time:asc", "time:desc"],
  ])("reads the stored sort %j as %s", (stored, shown) => {
    const s = readAuditSort(stored);
    expect(`${s.key}:${s.dir}`).toBe(shown);
  });

  it("turns the same column round and starts a new one in its own direction", () => {
    expect(nextAuditSort({ key: "time", dir: "desc" }, "time")).toEqual({ key: "time", dir: "asc" });
    expect(nextAuditSort({ key: "time", dir: "desc" }, "level")).toEqual({ key: "level", dir: "asc" });
    expect(nextAuditSort({ key: "level", dir: "asc" }, "time")).toEqual({ key: "time", dir: "desc" });
  });

  it("sorts by time, level and server, ties newest first, and groups by server where each first stands", () => {
    const ts = (list: AuditEvent[]) => list.map((e) => e.ts.slice(11, 13));
    expect(ts(sortAuditEvents(EVENTS, { key: "time", dir: "asc" }, name, (n) => n))).toEqual(["09", "10", "11", "12"]);
    expect(ts(sortAuditEvents(EVENTS, { key: "level", dir: "desc" }, name, (n) => n))).toEqual(["11", "09", "12", "10"]);
    const byServer = sortAuditEvents(EVENTS, { key: "server", dir: "asc" }, name, (n) => n);
    expect(ts(byServer)).toEqual(["09", "11", "12", "10"]);
    const newest = sortAuditEvents(EVENTS, { key: "time", dir: "desc" }, name, (n) => n);
    expect(groupAuditEvents(newest, name).map((g) => [g.id, g.events.length])).toEqual([["web", 2], ["db", 1], ["", 1]]);
  });
});
