import { describe, expect, it } from "vitest";
import {
  filterRecordings, groupRecordings, lengthText, NO_FILTERS, nextSort, readRecordings, readSort, recordingForEvent, serverLabel,
  sortRecordings, type RecordingInfo,
} from "./recordingsModel";

const rec = (file: string, extra: Partial<RecordingInfo> = {}): RecordingInfo => ({
  file, serverId: "s1", serverName: "web", host: "h", startedAt: 1000, endedAt: 61_000, bytes: 10, includesInput: false, username: "", ...extra,
});
const catalogue = new Map([["s1", { name: "Web", host: "10.0.0.1" }]]);
const label = (r: RecordingInfo) => serverLabel(r.serverId, r, catalogue, "No server").name;

describe("recordings list model", () => {
  it("reads records defensively", () => {
    expect(readRecordings([{ file: "a.cast", startedAt: 5, includesInput: "true", connId: "" }, { file: "" }, null, 3])).toEqual([
      { file: "a.cast", serverId: "", serverName: "", host: "", startedAt: 5, bytes: 0, includesInput: false, username: "" },
    ]);
    expect(readRecordings("x")).toEqual([]);
  });

  it("names deleted servers by their recorded name and the empty id as no server", () => {
    expect(serverLabel("gone1234567", rec("a", { serverName: "" }), catalogue, "No server")).toEqual({ name: "gone1234", deleted: true, host: "h" });
    expect(serverLabel("gone", rec("a", { serverName: "old" }), catalogue, "No server").name).toBe("old");
    expect(serverLabel("", rec("a"), catalogue, "No server")).toEqual({ name: "No server", deleted: false, host: "h" });
    expect(serverLabel("s1", rec("a", { host: "x" }), catalogue, "No server")).toEqual({ name: "Web", deleted: false, host: "10.0.0.1" });
  });

  it("puts recordings without a user last in both directions", () => {
    const list = [rec("a", { username: "" }), rec("b", { username: "zed" }), rec("c", { username: "amy" })];
    const files = (dir: "asc" | "desc") => sortRecordings(list, { key: "user", dir }, label, 0).map((r) => r.file);
    expect(files("asc")).toEqual(["c", "b", "a"]);
    expect(files("desc")).toEqual(["b", "c", "a"]);
  });

  it("sorts live recordings by their duration up to now", () => {
    const live = rec("live", { startedAt: 0 });
    delete (live as { endedAt?: number }).endedAt;
    expect(sortRecordings([rec("ended", { startedAt: 0, endedAt: 50_000 }), live], { key: "duration", dir: "desc" }, label, 100_000).map((r) => r.file)).toEqual(["live", "ended"]);
  });

  it.each([["size:desc", "started:desc"], ["bytes:up", "started:desc"], ["user:asc", "user:asc"], [7, "started:desc"]])(
    "reads the stored sort %j", (stored, shown) => {
      const s = readSort(stored);
      expect(`${s.key}:${s.dir}`).toBe(shown);
    },
  );

  it("starts new columns in their natural direction and turns the current one round", () => {
    expect(nextSort({ key: "started", dir: "desc" }, "bytes")).toEqual({ key: "bytes", dir: "desc" });
    expect(nextSort({ key: "started", dir: "desc" }, "server")).toEqual({ key: "server", dir: "asc" });
    expect(nextSort({ key: "server", dir: "asc" }, "server")).toEqual({ key: "server", dir: "desc" });
  });

  it("filters by text over the display name and the file, and by status", () => {
    const live = rec("2024_live.cast");
    delete (live as { endedAt?: number }).endedAt;
    const list = [rec("a.cast"), live];
    expect(filterRecordings(list, { ...NO_FILTERS, text: " WEB " }, label)).toHaveLength(2);
    expect(filterRecordings(list, { ...NO_FILTERS, text: "live" }, label).map((r) => r.file)).toEqual(["2024_live.cast"]);
    expect(filterRecordings(list, { ...NO_FILTERS, status: "no" }, label).map((r) => r.file)).toEqual(["a.cast"]);
  });

  it("groups by server with totals and live counts", () => {
    const live = rec("c", { serverId: "gone", serverName: "old", startedAt: 0 });
    delete (live as { endedAt?: number }).endedAt;
    const groups = groupRecordings([rec("a"), rec("b", { bytes: 5 }), live], (id, first) => serverLabel(id, first, catalogue, "-"), 30_000);
    expect(groups.map((g) => [g.label.name, g.label.deleted, g.records.length, g.seconds, g.bytes, g.live])).toEqual([
      ["old", true, 1, 30, 10, 1],
      ["Web", false, 2, 120, 15, 0],
    ]);
  });

  it.each([[59, "00:59"], [3599, "59:59"], [3600, "1:00:00"], [36_061, "10:01:01"]])("length %d s is %s", (s, text) => {
    expect(lengthText(s)).toBe(text);
  });

  it("chooses the recording of an audit event within a second's margin", () => {
    const start = Date.parse("2024-01-05T10:00:01.000Z");
    const list = [rec("other", { connId: "c2", startedAt: start }), rec("mine", { connId: "c1", startedAt: start, endedAt: start + 60_000 })];
    expect(recordingForEvent(list, "c1", "2024-01-05T10:00:00.500Z")).toEqual({ record: list[1], startSec: 0 });
    expect(recordingForEvent(list, "c1", "2024-01-05T10:00:31.000Z")?.startSec).toBe(30);
    expect(recordingForEvent(list, "c1", "not a time")).toEqual({ record: list[1], startSec: 0 });
    expect(recordingForEvent(list, "c3", "2024-01-05T10:00:31.000Z")).toBeNull();
  });
});
