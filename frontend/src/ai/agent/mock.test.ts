import { applyLanguage } from "../../i18n";
import { mockChannels } from "./mock";
import { AgentStore } from "./store";

beforeEach(() => { applyLanguage("en"); vi.useFakeTimers(); });
afterEach(() => vi.useRealTimers());

describe("the development stand-in", () => {
  it("plays a run from its card through approval to the end, in step", async () => {
    const store = new AgentStore(mockChannels(), () => undefined, true);
    await store.init();
    expect(store.getState()).toMatchObject({ isMock: true, status: { available: true } });
    expect(store.getState().candidates?.filter((c) => c.eligible === true)).toHaveLength(4);
    await store.startRun("disk", ["m1"], true);
    await vi.advanceTimersByTimeAsync(1_500);
    const run = () => store.getState().runs["mock-1"]!;
    expect(run()).toMatchObject({ state: "awaitingApproval", gap: false });
    await store.approve({ runId: "mock-1", toolCallId: "call-1", commandSha256: "mock-digest", guardCheckId: "mock:1" });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(run()).toMatchObject({ state: "ended", endReason: "done", gap: false });
  });
});
