import { applyLanguage } from "../../i18n";
import { createFacade } from "../../ipc/facade";
import { installFakeBackend, type FakeBackend } from "../../test/fakeBackend";
import { settle } from "../../test/frameHarness";
import { AgentStore, chipOf, sessionMemory, type AgentChannels, type RunMemory } from "./store";

let backend: FakeBackend;

const SNAP = {
  runId: "r1", goal: "g", state: "planning", servers: [], timeline: [{ seq: 2, at: 1, type: "text", step: 1, text: "a" }], lastSeq: 2,
};

function storeWith(answers: Record<string, unknown> = {}, onWaiting?: () => void, memory?: RunMemory): AgentStore {
  backend = installFakeBackend();
  const all: Record<string, unknown> = {
    "aiAgent:status": { available: true, toolMode: "native", noticeNeeded: true },
    "aiAgent:servers": [{ sessionId: "t1", eligible: true }],
    "aiAgent:start": { ok: true, runId: "r1", snapshot: SNAP },
    "aiAgent:snapshot": { ...SNAP, lastSeq: 9, state: "running" },
    "aiAgent:ackNotice": () => { throw new Error("down"); },
    ...answers,
  };
  for (const [channel, value] of Object.entries(all)) {
    if (typeof value === "function") backend.on(channel, value as (...args: unknown[]) => unknown);
    else backend.answer(channel, value);
  }
  return new AgentStore(createFacade().aiAgent as unknown as AgentChannels, onWaiting, false, memory);
}

const event = (seq: number, kind: string, more: object = {}) => backend.emit("aiAgent:event", [{ runId: "r1", seq, at: seq, kind, ...more }]);

beforeEach(() => applyLanguage("en"));

describe("the agent store", () => {
  it("applies events that came before the start reply, skipping those in the snapshot, and keeps at most 500", async () => {
    const store = storeWith();
    await store.init();
    expect(store.getState()).toMatchObject({ ready: true, status: { available: true }, candidates: [{ sessionId: "t1" }] });
    event(1, "text", { step: 1, text: "old" });
    event(3, "text", { step: 1, text: "b" });
    for (let i = 4; i < 600; i++) event(i, "budget", { budget: { steps: i } });
    await store.startRun("g", ["t1"], true);
    const run = store.getState().runs.r1!;
    expect(store.getState().activeRunId).toBe("r1");
    expect(run.timeline).toMatchObject([{ kind: "plan", text: "ab" }]);
    // The waiting list held 500 events: seq 1 and 3 and budgets up to 501.
    expect(run.lastSeq).toBe(501);
    expect(run.budget).toEqual({ steps: 501 });
  });

  it("asks for one snapshot on a gap and rebuilds from it", async () => {
    const store = storeWith();
    await store.init();
    await store.startRun("g", ["t1"], true);
    event(5, "state", { state: "running" });
    event(6, "state", { state: "observing" });
    expect(store.getState().runs.r1!.gap).toBe(true);
    await settle();
    expect(backend.callsOf("aiAgent:snapshot")).toHaveLength(1);
    expect(store.getState().runs.r1).toMatchObject({ gap: false, lastSeq: 9, state: "running" });
  });

  it("replays onto the snapshot the events that came while it was on its way, asking for it once", async () => {
    let answer: (snapshot: unknown) => void = () => {};
    const store = storeWith({ "aiAgent:snapshot": () => new Promise((resolve) => { answer = resolve; }) });
    await store.init();
    await store.startRun("g", ["t1"], true);
    event(5, "state", { state: "running" });
    await settle();
    // Past the snapshot's last event: the view out of step cannot apply it.
    event(10, "state", { state: "observing" });
    answer({ ...SNAP, lastSeq: 9, state: "running" });
    await settle();
    expect(backend.callsOf("aiAgent:snapshot")).toHaveLength(1);
    expect(store.getState().runs.r1).toMatchObject({ gap: false, lastSeq: 10, state: "observing" });
  });

  it("finds its runs again after the page was loaded again, and forgets those the back end no longer has", async () => {
    sessionStorage.clear();
    const first = storeWith({}, undefined, sessionMemory());
    await first.init();
    await first.startRun("g", ["t1"], true);
    expect(JSON.parse(sessionStorage.getItem("varnhelm.agent.runs")!)).toEqual(["r1"]);
    sessionStorage.setItem("varnhelm.agent.runs", JSON.stringify(["gone", "r1"]));
    const again = storeWith({ "aiAgent:snapshot": (id: unknown) => (id === "r1" ? { ...SNAP, lastSeq: 9, state: "awaitingApproval" } : null) }, undefined, sessionMemory());
    await again.init();
    expect(again.getState()).toMatchObject({ activeRunId: "r1", order: ["r1"], runs: { r1: { state: "awaitingApproval", lastSeq: 9 } } });
    expect(JSON.parse(sessionStorage.getItem("varnhelm.agent.runs")!)).toEqual(["r1"]);
    event(10, "ended", { reason: "done" });
    again.closeRun("r1");
    expect(JSON.parse(sessionStorage.getItem("varnhelm.agent.runs")!)).toEqual([]);
  });

  it("shows a refused or failed start and keeps going", async () => {
    const store = storeWith({ "aiAgent:start": { ok: false, error: { rule: "server", message: "Not that one." } } });
    await store.init();
    await store.startRun("g", ["t1"], true);
    expect(store.getState()).toMatchObject({ starting: false, startError: { rule: "server", message: "Not that one." } });
    backend.on("aiAgent:start", () => { throw new Error(""); });
    await store.startRun("g", ["t1"], true);
    expect(store.getState().startError).toEqual({ rule: "invalid", message: "Couldn't start the agent." });
  });

  it("hides the notice at once even when the acknowledgement fails", async () => {
    const store = storeWith();
    await store.init();
    store.ackNotice();
    expect(store.getState()).toMatchObject({ noticeShown: true, status: { noticeNeeded: false } });
    await settle();
    expect(store.getState().noticeShown).toBe(true);
  });

  it("puts failed per-run requests on the notice line", async () => {
    const store = storeWith({
      "aiAgent:continue": { ok: false, error: { code: "state", message: "Not paused." } },
      "aiAgent:stop": () => { throw new Error("x"); },
    });
    await store.init();
    await store.continueRun("r1", "recheck");
    expect(store.getState().notice).toBe("Not paused.");
    await store.stop("r1");
    expect(store.getState().notice).toBe("Couldn't send the stop request. Press it again.");
  });

  it("reads the chip over runs that have not ended and hears each turn to waiting once", async () => {
    const onWaiting = vi.fn();
    const store = storeWith({}, onWaiting);
    await store.init();
    expect(chipOf(store.getState())).toBeNull();
    await store.startRun("g", ["t1"], true);
    expect(chipOf(store.getState())).toEqual({ waiting: false, key: "agent.model.chipRunning" });
    event(3, "proposal", { proposal: { toolCallId: "c1" } });
    expect(chipOf(store.getState())).toEqual({ waiting: true, key: "agent.model.chipWaitingApproval" });
    event(4, "budget", { budget: { steps: 1 } });
    expect(onWaiting).toHaveBeenCalledTimes(1);
    event(5, "ended", { reason: "done" });
    expect(chipOf(store.getState())).toBeNull();
    store.closeRun("r1");
    expect(store.getState()).toMatchObject({ activeRunId: null, order: [] });
  });
});
