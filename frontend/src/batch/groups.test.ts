import { describe, expect, it } from "vitest";
import { DEFAULT_NORM, waitingRow, type Norm, type Row } from "./model";
import { baselineOf, compareRuns, compilePatterns, exportLabels, groupLetter, groupRows, normalise, sha256Hex } from "./groups";

const row = (id: string, over: Partial<Row> = {}): Row => ({
  ...waitingRow(id, id, `${id}.example.net`), status: "ok", exitCode: 0, ...over,
});

describe("normalise", () => {
  const none = compilePatterns([]);
  const server = { name: "alpha", host: "alpha.example.net" };

  it.each<[string, Partial<Norm>, string, string]>([
    ["line endings", {}, "a\r\nb\rc\n", "a\nb\nc"],
    ["trailing spaces", {}, "a  \t\nb \n\n", "a\nb"],
    ["kept without trimming", { trimTrailing: false }, "a  \n", "a  \n"],
    ["host names, longest first", { hostnames: true }, "ALPHA.example.net says alpha", "<host> says <host>"],
    ["iso stamps", { timestamps: true }, "at 2024-05-01T10:20:30.5Z ok", "at <time> ok"],
    ["syslog stamps", { timestamps: true }, "Mon Jan  6 10:20:30 UTC 2025 | Feb 3 01:02:03 x | 12:00:01", "<time> | <time> x | <time>"],
    ["ip addresses", { ips: true }, "from 192.168.1.20 and fe80::1 not 1.2.3.4.5", "from <ip> and <ip> not 1.2.3.4.5"],
  ])("%s", (_name, over, text, expected) => {
    expect(normalise(text, server, { ...DEFAULT_NORM, ...over }, none)).toBe(expected);
  });

  it("skips host-name candidates that are too short or numeric", () => {
    expect(normalise("x 10.0.0.1 10", { name: "x", host: "10.0.0.1" }, { ...DEFAULT_NORM, hostnames: true }, none))
      .toBe("x <host> 10");
  });

  it("applies valid custom patterns and lists the others", () => {
    const p = compilePatterns(["id=\\d+", "()*", "(", ""]);
    expect(p.invalid).toEqual(["()*", "("]);
    expect(normalise("id=42 id=7", server, DEFAULT_NORM, p)).toBe("<…> <…>");
  });
});

describe("groupRows", () => {
  it("groups servers that differ only by their own host name when host names are normalised", () => {
    const rows = [row("a", { stdout: "hello from a.example.net\n" }), row("b", { stdout: "hello from b.example.net\n" })];
    expect(groupRows(rows, DEFAULT_NORM).groups).toHaveLength(2);
    expect(groupRows(rows, { ...DEFAULT_NORM, hostnames: true }).groups).toHaveLength(1);
  });

  it("joins CR LF and LF output and a failed row without error text with the outputs", () => {
    const rows = [row("a", { stdout: "x\r\ny\r\n" }), row("b", { stdout: "x\ny\n" }), row("c", { status: "failed", stdout: "x\ny" })];
    const { groups } = groupRows(rows, DEFAULT_NORM);
    expect(groups.map((g) => g.serverIds)).toEqual([["a", "b", "c"]]);
  });

  it("sorts by kind, then size, then exit code 0 first, and picks the baseline", () => {
    const rows = [
      row("s", { status: "skipped", skip: "noUser" }),
      row("f1", { exitCode: 1 }), row("f2", { exitCode: 1 }), row("f3", { exitCode: 1 }),
      row("z1", { status: "failed", error: "refused" }),
      row("o1"), row("o2"), row("o3"),
      row("t", { status: "timeout" }), row("w", { status: "running" }), row("c", { status: "cancelled" }),
    ];
    const { groups } = groupRows(rows, DEFAULT_NORM);
    expect(groups.map((g) => [g.kind, g.serverIds.join()])).toEqual([
      ["output", "o1,o2,o3"], ["output", "f1,f2,f3"], ["failed", "z1"], ["timeout", "t"], ["skipped", "s"],
      ["cancelled", "c"], ["pending", "w"],
    ]);
    expect(baselineOf(groups, null)?.serverIds).toEqual(["o1", "o2", "o3"]);
    expect(baselineOf(groups, groups[1]!.key)?.serverIds).toEqual(["f1", "f2", "f3"]);
    expect(baselineOf(groups, "gone")?.serverIds).toEqual(["o1", "o2", "o3"]);
    expect(baselineOf(groups.slice(2), null)).toBeNull();
    const labels = exportLabels(groups, groups[0]!, (letter, base) => (base ? `G${letter}*` : `G${letter}`));
    expect([labels.o2, labels.f1, labels.w]).toEqual(["GA*", "GB", "GG"]);
  });

  it("writes group letters in bijective base 26", () => {
    expect([0, 25, 26, 27, 701, 702].map(groupLetter)).toEqual(["A", "Z", "AA", "AB", "ZZ", "AAA"]);
  });
});

describe("compareRuns", () => {
  it("lists the later run first, then servers only in the earlier run, and counts the kinds", async () => {
    const before = [row("a", { stdout: "1" }), row("gone"), row("b", { stdout: "x" })];
    const after = [row("new"), row("a", { stdout: "2" }), row("b", { stdout: "x  " })];
    const c = await compareRuns({ rows: before, summary: false }, { rows: after, summary: false }, DEFAULT_NORM);
    expect(c.rows.map((r) => [r.serverId, r.kind])).toEqual([["new", "onlyAfter"], ["a", "changed"], ["b", "same"], ["gone", "onlyBefore"]]);
    expect(c.counts).toEqual({ same: 1, changed: 1, onlyBefore: 1, onlyAfter: 1 });
    expect(c.hashOnly).toBe(false);
  });

  it("compares by output hash when one run kept only a summary", async () => {
    const hash = await sha256Hex("same\u0000");
    const full = [row("a", { stdout: "same" }), row("b", { stdout: "same", exitCode: 0 })];
    const summary = [row("a", { outputHash: hash }), row("b", { outputHash: hash, exitCode: 2 })];
    const c = await compareRuns({ rows: full, summary: false }, { rows: summary, summary: true }, DEFAULT_NORM);
    expect(c.hashOnly).toBe(true);
    expect(c.rows.map((r) => [r.kind, r.stateChanged])).toEqual([["same", false], ["changed", true]]);
  });
});
