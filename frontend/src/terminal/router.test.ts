import { HOLD_LIMIT, PENDING_LIFETIME_MS, PENDING_LIMIT, SessionEventRouter, type SessionHandler } from "./router";

function recorder() {
  const got: string[] = [];
  const handler: SessionHandler = {
    data: (text, seq) => got.push(`data:${text}:${seq}`),
    state: (state) => got.push(`state:${state}`),
    facts: () => got.push("facts"),
    detached: () => got.push("detached"),
  };
  return { got, handler };
}

describe("SessionEventRouter", () => {
  it("delivers each sequence number once and drops duplicates and older chunks", () => {
    const router = new SessionEventRouter();
    const { got, handler } = recorder();
    router.register("s", handler);
    for (const seq of [1, 2, 2, 1, 3]) router.dispatch("s", { kind: "data", text: `t${seq}`, seq });
    router.dispatch("s", { kind: "data", text: "unnumbered" });
    expect(got).toEqual(["data:t1:1", "data:t2:2", "data:t3:3", "data:unnumbered:undefined"]);
    expect(router.lastSeq("s")).toBe(3);
  });

  it("keeps events that come before the handler, bounded in number and age, and drops early detaches", () => {
    let now = 0;
    const router = new SessionEventRouter(() => now);
    router.dispatch("s", { kind: "detached" });
    for (let i = 1; i <= PENDING_LIMIT + 5; i++) router.dispatch("s", { kind: "data", text: "x", seq: i });
    const { got, handler } = recorder();
    router.register("s", handler);
    expect(got).toHaveLength(PENDING_LIMIT);
    expect(got[0]).toBe("data:x:1");

    router.dispatch("late", { kind: "state", state: "connected", message: null, reason: "" });
    now += PENDING_LIFETIME_MS;
    const late = recorder();
    router.register("late", late.handler);
    expect(late.got).toEqual([]);
  });

  it("holds events during an attach and lets only those after the replay through", () => {
    const router = new SessionEventRouter();
    const { got, handler } = recorder();
    router.register("s", handler);
    router.hold("s");
    router.dispatch("s", { kind: "data", text: "replayed", seq: 4 });
    router.dispatch("s", { kind: "detached" });
    router.dispatch("s", { kind: "data", text: "new", seq: 6 });
    router.dispatch("s", { kind: "state", state: "connected", message: null, reason: "" });
    expect(got).toEqual([]);
    router.endHold("s", 5);
    expect(got).toEqual(["data:new:6", "state:connected"]);
  });

  it("bounds a hold buffer", () => {
    const router = new SessionEventRouter();
    const { got, handler } = recorder();
    router.register("s", handler);
    router.hold("s");
    for (let i = 1; i <= HOLD_LIMIT + 10; i++) router.dispatch("s", { kind: "data", text: "", seq: i });
    router.endHold("s", 0);
    expect(got).toHaveLength(HOLD_LIMIT);
  });

  it("drops events of a removed handler until the id is registered again", () => {
    const router = new SessionEventRouter();
    const first = recorder();
    router.register("s", first.handler);
    router.unregister("s", first.handler);
    router.dispatch("s", { kind: "data", text: "gone", seq: 1 });
    const second = recorder();
    router.unregister("s", second.handler); // not the registered one: no effect
    router.register("s", second.handler);
    router.dispatch("s", { kind: "data", text: "back", seq: 2 });
    expect(first.got).toEqual([]);
    expect(second.got).toEqual(["data:back:2"]);
  });
});
