import { fromSnapshot, receive, applyEvent } from "./reduce";
import type { Obj, RunView } from "./model";

const CARD = { toolCallId: "c1", commandSha256: "d1", command: "uptime", step: 1, kind: "read" };

const snap = (more: Obj = {}): Obj => ({
  runId: "r1", goal: "check", state: "planning", profileId: "p", provider: "x", model: "m", toolMode: "native",
  readOnly: true, servers: [{ alias: "s1", name: "web" }], budget: null, limits: {}, grants: [], openProposal: null,
  openAsk: null, timeline: [{ seq: 0, at: 1, step: 1, type: "text", text: "hi" }], startedAt: 1, lastSeq: 3, ...more,
});

const ev = (seq: number, kind: string, more: Obj = {}): Obj => ({ runId: "r1", seq, at: seq, kind, ...more });

function feed(view: RunView, events: Obj[]): { view: RunView; asks: number } {
  let asks = 0;
  for (const e of events) {
    const got = receive(view, e);
    view = got.view;
    if (got.askSnapshot) asks++;
  }
  return { view, asks };
}

describe("the sequence rule", () => {
  it.each([
    ["skips events the snapshot already holds", [ev(2, "text", { step: 1, text: "x" }), ev(3, "text", { step: 1, text: "y" })], 3, false, 0],
    ["applies the next number", [ev(4, "state", { state: "running" })], 4, false, 0],
    ["marks a jump as a gap and asks once", [ev(6, "state", { state: "running" }), ev(7, "state"), ev(9, "state")], 3, true, 1],
    ["still applies the missed one arriving late", [ev(5, "state"), ev(4, "state", { state: "running" })], 4, true, 1],
    ["applies an event twice only once", [ev(4, "text", { step: 1, text: "a" }), ev(4, "text", { step: 1, text: "a" })], 4, false, 0],
  ])("%s", (_name, events, lastSeq, gap, asks) => {
    const got = feed(fromSnapshot(snap()), events);
    expect(got.view.lastSeq).toBe(lastSeq);
    expect(got.view.gap).toBe(gap);
    expect(got.asks).toBe(asks);
  });

  it("lets the first event of a run apply after an empty snapshot", () => {
    const view = fromSnapshot(snap({ timeline: [], lastSeq: 0 }));
    expect(receive(view, ev(0, "state", { state: "running" })).view.state).toBe("running");
  });

  it("heals a gap with the snapshot and carries on from its number", () => {
    const gapped = feed(fromSnapshot(snap()), [ev(8, "state")]).view;
    expect(gapped.gap).toBe(true);
    const healed = fromSnapshot(snap({ lastSeq: 8, state: "running" }), "r1");
    expect(healed).toMatchObject({ gap: false, lastSeq: 8, lastError: null });
    expect(receive(healed, ev(9, "state", { state: "observing" })).view.state).toBe("observing");
  });
});

describe("applying events", () => {
  const base = () => fromSnapshot(snap());

  it("merges text of the same step into the last plan entry only", () => {
    let v = applyEvent(base(), ev(4, "text", { step: 1, text: " there" }));
    expect(v.timeline).toHaveLength(1);
    expect(v.timeline[0]).toMatchObject({ kind: "plan", text: "hi there" });
    v = applyEvent(v, ev(5, "text", { step: 2, text: "next" }));
    v = applyEvent(v, ev(6, "notice", { notice: "n", message: "m" }));
    v = applyEvent(v, ev(7, "text", { step: 2, text: "again" }));
    expect(v.timeline.map((e) => e.kind)).toEqual(["plan", "plan", "notice", "plan"]);
    expect(v.timeline[3]!.id).toBe("e7");
  });

  it("follows a card from proposal through output to its end", () => {
    let v = applyEvent(base(), ev(4, "proposal", { proposal: CARD }));
    expect(v).toMatchObject({ state: "awaitingApproval", openProposal: CARD });
    v = applyEvent(v, ev(5, "decision", { toolCallId: "c1", decision: "approved", by: "user" }));
    expect(v.openProposal).toBeNull();
    v = applyEvent(v, ev(6, "execStart", { toolCallId: "c1", startedAt: 50 }));
    v = applyEvent(v, ev(7, "execOutput", { toolCallId: "c1", stream: "out", text: "a".repeat(7_000) }));
    v = applyEvent(v, ev(8, "execOutput", { toolCallId: "c1", stream: "out", text: "b".repeat(2_000) }));
    v = applyEvent(v, ev(9, "execOutput", { toolCallId: "c1", stream: "err", text: "oops" }));
    v = applyEvent(v, ev(10, "execEnd", { toolCallId: "c1", result: { exitCode: 0 }, sent: { text: "x" } }));
    const step = v.timeline.find((e) => e.kind === "step");
    expect(step).toMatchObject({ status: "approved", by: "user", exec: { startedAt: 50, tailErr: "oops", result: { exitCode: 0 } } });
    const tail = step?.kind === "step" ? step.exec!.tailOut : "";
    expect(tail).toHaveLength(8_000);
    expect(tail.endsWith("b".repeat(2_000))).toBe(true);
  });

  it("leaves everything alone for a decision on a call it does not hold, and for unknown kinds", () => {
    const v = base();
    expect(applyEvent(v, ev(4, "decision", { toolCallId: "zz", decision: "denied" }))).toBe(v);
    expect(applyEvent(v, ev(4, "somethingNew", { x: 1 }))).toBe(v);
    expect(receive(v, ev(4, "somethingNew")).view.lastSeq).toBe(4);
  });

  it("closes a rejected open card and adds the rejection", () => {
    let v = applyEvent(base(), ev(4, "proposal", { proposal: CARD }));
    v = applyEvent(v, ev(5, "rejected", { rejection: { toolCallId: "c1", reason: "repeat", message: "m" } }));
    expect(v.openProposal).toBeNull();
    expect(v.timeline.map((e) => (e.kind === "step" ? e.status : e.kind))).toEqual(["plan", "rejected", "rejected"]);
  });

  it("replaces and removes grants and servers, clears all on the end", () => {
    let v = applyEvent(base(), ev(4, "grant", { grant: { grantId: "g1", usesLeft: 50 } }));
    v = applyEvent(v, ev(5, "grant", { grant: { grantId: "g1", usesLeft: 49 } }));
    expect(v.grants).toEqual([{ grantId: "g1", usesLeft: 49 }]);
    v = applyEvent(v, ev(6, "server", { server: { alias: "s1", name: "web", disabled: { rule: "r", message: "gone" } } }));
    v = applyEvent(v, ev(7, "server", { server: { alias: "s2", name: "db" } }));
    expect(v.servers.map((s) => s.alias)).toEqual(["s1", "s2"]);
    expect(v.servers[0]).toHaveProperty("disabled");
    v = applyEvent(v, ev(8, "ask", { toolCallId: "q1", question: "which?", choices: ["a", 3, "b"] }));
    expect(v.openAsk).toEqual({ toolCallId: "q1", question: "which?", choices: ["a", "b"] });
    v = applyEvent(v, ev(9, "ended", { reason: "done", summary: "ok", budget: { steps: 2 } }));
    expect(v).toMatchObject({ state: "ended", endReason: "done", summary: "ok", grants: [], openAsk: null, budget: { steps: 2 } });
    const revoked = applyEvent(applyEvent(base(), ev(4, "grant", { grant: { grantId: "g1" } })), ev(5, "grant", { grant: null, revokedGrantId: "g1" }));
    expect(revoked.grants).toEqual([]);
  });

  it("keeps a provider error only while paused", () => {
    let v = applyEvent(base(), ev(4, "error", { error: { code: "rate", message: "slow" }, retryable: true }));
    v = applyEvent(v, ev(5, "state", { state: "paused", pause: "providerError", message: "wait" }));
    expect(v).toMatchObject({ pause: "providerError", pauseMessage: "wait", lastError: { retryable: true } });
    v = applyEvent(v, ev(6, "state", { state: "planning", pause: "stale" }));
    expect(v).toMatchObject({ pause: null, pauseMessage: null, lastError: null });
  });
});

describe("a snapshot", () => {
  it("maps each time line type and skips unknown ones", () => {
    const v = fromSnapshot(snap({
      state: "ended", endReason: "userStop",
      timeline: [
        { seq: 1, at: 1, type: "text", text: "plan" },
        { seq: 2, at: 2, type: "proposal", toolCallId: "c1", proposal: CARD },
        { seq: 3, at: 3, type: "decision", toolCallId: "c1", decision: "approved" },
        { seq: 4, at: 4, type: "exec", toolCallId: "c1", result: { exitCode: 1 }, sent: null },
        { seq: 5, at: 5, type: "ask", toolCallId: "q", text: "why?" },
        { seq: 6, at: 6, type: "handoff", toolCallId: "h", text: "sudo x" },
        { seq: 7, at: 7, type: "notice", text: "careful" },
        { seq: 8, at: 8, type: "error", text: "broke" },
        { seq: 9, at: 9, type: "mystery" },
        { seq: 10, at: 10, type: "ended", text: "bye" },
      ],
    }));
    expect(v.timeline.map((e) => `${e.id}:${e.kind}`)).toEqual(["s1:plan", "s2:step", "s5:ask", "s6:handoff", "s7:notice", "s8:error", "s10:ended"]);
    expect(v.timeline[1]).toMatchObject({ status: "approved", exec: { startedAt: 4, tailOut: "", result: { exitCode: 1 }, sent: null } });
    expect(v.timeline[2]).toMatchObject({ question: "why?" });
    expect(v.timeline[3]).toMatchObject({ command: "sudo x", serverAlias: "", guard: null });
    expect(v.timeline[4]).toMatchObject({ notice: "notice", message: "careful" });
    expect(v.timeline[5]).toMatchObject({ error: { code: "failed", message: "broke" }, retryable: false });
    expect(v.timeline[6]).toMatchObject({ reason: "userStop", summary: "bye" });
  });

  it("keeps a plain last answer once, on the ended line, and an earlier text like it where it was", () => {
    const v = fromSnapshot(snap({
      state: "ended", endReason: "done",
      timeline: [
        { seq: 1, at: 1, step: 1, type: "text", text: "Disks are fine." },
        { seq: 2, at: 2, type: "notice", text: "careful" },
        { seq: 3, at: 3, step: 2, type: "text", text: "Disks are fine.\n" },
        { seq: 4, at: 4, type: "ended", text: "Disks are fine." },
      ],
    }));
    expect(v.timeline.map((e) => e.kind)).toEqual(["plan", "notice", "ended"]);
  });

  it("keeps an approved command's wait for its server until the command starts", () => {
    const waiting = fromSnapshot(snap({
      state: "awaitingApproval",
      timeline: [
        { seq: 1, at: 1, type: "proposal", toolCallId: "c1", proposal: CARD },
        { seq: 2, at: 2, type: "decision", toolCallId: "c1", decision: "approved" },
        { seq: 3, at: 3, type: "execWait", toolCallId: "c1", sessionId: "t1" },
      ],
    }));
    expect(waiting.timeline[0]).toMatchObject({ status: "approved", waitsFor: "t1", exec: null });
    expect(applyEvent(waiting, ev(4, "execStart", { toolCallId: "c1", startedAt: 4 })).timeline[0]).toMatchObject({ waitsFor: null, exec: { startedAt: 4 } });
  });
});
