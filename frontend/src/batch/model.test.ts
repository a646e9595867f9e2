import { describe, expect, it } from "vitest";
import {
  DEFAULT_DRAFT, appendIds, buildRequest, commandLine, handedIds, mergeRows, pick, progressOf, readLimits, requestToDraft,
  rerunIds, restoreDraft, rowLine, shownWave, typedNumber, varProblems, waitingRow, waveCount, type Row,
} from "./model";

const row = (id: string, over: Partial<Row> = {}): Row => ({ ...waitingRow(id, id, ""), ...over });
const limits = readLimits(null);

describe("restoreDraft", () => {
  it("keeps fields of the right type and defaults the rest", () => {
    const d = restoreDraft({
      serverIds: ["a", 3, "b", "a"], command: 5, script: true, concurrency: Infinity, timeoutSec: 30,
      vars: [{ name: "x", value: 1 }, { name: 2 }, "bad"], parentJobId: "", filter: "env=prod",
      norm: { hostnames: true, lineEndings: "no", patterns: ["a", 1] },
    });
    expect(d).toMatchObject({
      serverIds: ["a", "b"], command: "", script: true, concurrency: 10, timeoutSec: 30,
      vars: [{ name: "x", value: "" }], filter: "env=prod",
      norm: { hostnames: true, lineEndings: true, trimTrailing: true, patterns: ["a"] },
    });
    expect("parentJobId" in d).toBe(false);
    expect(restoreDraft("junk")).toEqual(DEFAULT_DRAFT);
  });

  it("takes the ids the frame hands over once, appended in order", () => {
    expect(handedIds({ servers: ["c", "a", "c", 1] })).toEqual(["c", "a"]);
    expect(appendIds(["a", "b"], ["c", "a", "d"])).toEqual(["a", "b", "c", "d"]);
  });
});

describe("buildRequest", () => {
  it("sends valid variables, clamped numbers and the run's extras", () => {
    const d = {
      ...DEFAULT_DRAFT, serverIds: ["a", "b", "a"], command: " ls ", cwd: "  /tmp ", concurrency: 20.7, timeoutSec: 9000,
      vars: [{ name: " x ", value: " 1 " }, { name: "9bad", value: "" }, { name: "x", value: "2" }],
      rolling: true, rollingSize: 80, rollingMaxFailures: 5000, parentJobId: "p",
    };
    expect(buildRequest(d, readLimits({ batch: { maxConcurrency: 8 } }), { confirmCount: 2, guardCheckId: "g" })).toEqual({
      serverIds: ["a", "b"], command: " ls ", script: false, vars: { x: "2" }, concurrency: 8, timeoutSec: 3600,
      cwd: "/tmp", pty: false, confirmCount: 2, guardCheckId: "g", rolling: { batchSize: 8, maxFailures: 1000 },
      parentJobId: "p",
    });
  });

  it("sends 1 for a cleared field", () => {
    expect(buildRequest({ ...DEFAULT_DRAFT, concurrency: 0, timeoutSec: NaN }, limits)).toMatchObject({ concurrency: 1, timeoutSec: 1 });
    expect([typedNumber("20", 8), typedNumber("", 8), typedNumber("3.9", 8), typedNumber("-2", 8), typedNumber("x", 8)])
      .toEqual([8, 0, 3, 0, 0]);
  });
});

describe("readLimits", () => {
  it.each([
    [null, { allowed: true, maxTargets: null, maxConcurrency: 50, exportAllowed: true, history: "full", message: null }],
    [{ message: "no", batch: { allowed: false, maxTargets: 3.7, maxConcurrency: 80, export: false, history: "off" } },
      { allowed: false, maxTargets: 3, maxConcurrency: 50, exportAllowed: false, history: "off", message: "no" }],
    [{ batch: { maxTargets: 0, maxConcurrency: 0.5, history: "odd" } },
      { allowed: true, maxTargets: null, maxConcurrency: 50, exportAllowed: true, history: "full", message: null }],
  ])("%j", (policy, expected) => {
    expect(readLimits(policy)).toEqual(expected);
  });
});

describe("mergeRows", () => {
  it("never moves a finished row back and keeps output seen so far", () => {
    const rows = [row("a", { status: "ok", stdout: "done" }), row("b", { status: "running", stdout: "so far" })];
    const merged = mergeRows(rows, [row("a", { status: "running" }), row("b", { status: "running" }), row("c")]);
    expect(merged.map((r) => [r.serverId, r.status, r.stdout])).toEqual([["a", "ok", "done"], ["b", "running", "so far"], ["c", "waiting", ""]]);
    expect(mergeRows(merged, [row("b", { status: "failed" })])[1]).toMatchObject({ status: "failed", stdout: "" });
  });
});

describe("rows and progress", () => {
  const rows = [
    row("ok", { status: "ok", exitCode: 0 }), row("bad", { status: "ok", exitCode: 2 }), row("f", { status: "failed", error: "e" }),
    row("t", { status: "timeout" }), row("s", { status: "skipped", skip: "noUser" }), row("c", { status: "cancelled" }),
    row("r", { status: "running" }), row("w"),
  ];

  it("counts finished, running, succeeded and failed rows", () => {
    expect(progressOf(rows)).toEqual({ total: 8, finished: 6, running: 1, succeeded: 1, failed: 3, skipped: 1, cancelled: 1 });
  });

  it("takes failed and timed-out rows for a rerun, skipped ones on request", () => {
    expect(rerunIds(rows, false)).toEqual(["f", "t"]);
    expect(rerunIds(rows, true)).toEqual(["f", "t", "s"]);
  });

  it("shows the wave in progress, the last once finished, never above the count", () => {
    expect(shownWave({ waves: 3, wave: 0, stoppedAfterWave: null }, false)).toBe(1);
    expect(shownWave({ waves: 3, wave: 0, stoppedAfterWave: null }, true)).toBe(3);
    expect(shownWave({ waves: 3, wave: 5, stoppedAfterWave: null }, false)).toBe(3);
    expect(shownWave({ waves: null, wave: null, stoppedAfterWave: null }, true)).toBeNull();
    expect([waveCount(0, 2, 50), waveCount(5, 2, 50), waveCount(5, 0, 50)]).toEqual([0, 3, 5]);
  });

  it("says what a row shows in its first-line column", () => {
    expect(rowLine(row("s", { status: "skipped", skip: "noUser" }))).toEqual({ key: "batch.model.skipNoUser" });
    expect(rowLine(row("s", { status: "skipped", skip: "odd" }))).toEqual({ text: "odd" });
    expect(rowLine(row("t", { status: "timeout" }))).toEqual({ key: "batch.batchView.timedOut" });
    expect(rowLine(row("o", { status: "ok", stdout: "\n  \n  first  \nsecond", stderr: "e" }))).toEqual({ text: "first" });
    expect(rowLine(row("o", { status: "ok", stderr: "x".repeat(130) }))).toEqual({ text: `${"x".repeat(120)}…` });
    expect(commandLine("\n  echo a  \necho b")).toBe("echo a …");
  });

  it("lists variable problems in row order", () => {
    expect(varProblems([{ name: "1x", value: "" }, { name: "host", value: "" }, { name: "a", value: "" }, { name: " a", value: "" }, { name: " ", value: "" }]))
      .toEqual([
        { key: "batch.model.varBadName", name: "1x" }, { key: "batch.model.varBuiltin", name: "host" },
        { key: "batch.model.varDuplicate", name: "a" },
      ]);
  });

  it("keeps at most two picks, dropping the oldest", () => {
    expect(pick(pick(pick([], "a"), "b"), "c")).toEqual(["b", "c"]);
    expect(pick(["a", "b"], "a")).toEqual(["b"]);
  });
});

describe("requestToDraft", () => {
  it("refills the inputs from a stored request and keeps the filter and comparison settings", () => {
    const current = { ...DEFAULT_DRAFT, filter: "env=prod", rollingSize: 4, parentJobId: "old" };
    const d = requestToDraft({
      serverIds: ["a", "gone", "b"], command: "uptime", script: true, vars: { z: "1", a: "2" }, concurrency: 3,
      timeoutSec: 5, cwd: "/srv", pty: true,
    }, current, (id) => id !== "gone");
    expect(d).toMatchObject({
      serverIds: ["a", "b"], command: "uptime", script: true, vars: [{ name: "a", value: "2" }, { name: "z", value: "1" }],
      concurrency: 3, timeoutSec: 5, cwd: "/srv", pty: true, rolling: false, rollingSize: 4, filter: "env=prod",
    });
    expect("parentJobId" in d).toBe(false);
    expect(requestToDraft({ serverIds: [], rolling: { batchSize: 2, maxFailures: 1 } }, current)).toMatchObject({ rolling: true, rollingSize: 2, rollingMaxFailures: 1 });
  });
});
