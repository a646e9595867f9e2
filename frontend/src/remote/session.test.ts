import { ApiCallError } from "../ipc/request";
import type { RemoteState } from "./model";
import { SessionStart, type RemoteApi } from "./session";

function fakeApi(connect: (request: Record<string, unknown>) => Promise<unknown>, attach: RemoteApi["attach"] = () => Promise.resolve(null)) {
  let state: (v: unknown) => void = () => undefined;
  let detached: (v: unknown) => void = () => undefined;
  const calls: unknown[][] = [];
  const api: RemoteApi = {
    connect: (r) => (calls.push(["connect", r]), connect(r)),
    attach: (id, o) => (calls.push(["attach", id, ...(o ? [o] : [])]), attach(id, o)),
    close: (id) => (calls.push(["close", id]), Promise.resolve(null)),
    onState: (cb) => ((state = cb), () => (state = () => undefined)),
    onDetached: (cb) => ((detached = cb), () => (detached = () => undefined)),
  };
  return { api, calls, state: (v: unknown) => state(v), detached: (v: unknown) => detached(v) };
}

const start = (api: RemoteApi, hooks: Partial<ConstructorParameters<typeof SessionStart>[2]> = {}) => {
  const seen: string[] = [];
  const s = new SessionStart(api, "srv", {
    record: (r: RemoteState) => seen.push(`${r.sessionId}:${r.state}`),
    sessionId: () => undefined,
    failed: (text) => seen.push(`failed:${text}`),
    unlockVault: async () => false,
    ...hooks,
  });
  return { s, seen };
};

describe("session start", () => {
  it("applies records that came before the connect answer right after it, and ignores other sessions", async () => {
    let answer!: (v: unknown) => void;
    const f = fakeApi(() => new Promise((r) => (answer = r)));
    const { s, seen } = start(f.api);
    const run = s.run(null);
    f.state({ sessionId: "a", state: "security" });
    f.state({ sessionId: "b", state: "connected" });
    f.state({ sessionId: "a", state: "authenticating" });
    answer({ sessionId: "a", state: { sessionId: "a", state: "connecting" } });
    await run;
    f.state({ sessionId: "b", state: "failed" });
    f.state({ sessionId: "a", state: "connected" });
    expect(seen).toEqual(["a:connecting", "a:security", "a:authenticating", "a:connected"]);
  });

  it("re-attaches a restored session, and connects afresh when that gives nothing", async () => {
    const f = fakeApi(
      async () => ({ sessionId: "new", state: { sessionId: "new", state: "connecting" } }),
      async (id) => (id === "old" ? { sessionId: "old", state: "connected" } : null),
    );
    const a = start(f.api);
    await a.s.run("old");
    expect(a.seen).toEqual(["old:connected"]);
    const b = start(f.api);
    await b.s.run("gone");
    expect(b.seen).toEqual(["new:connecting"]);
    expect(f.calls.map((c) => c[0])).toEqual(["attach", "attach", "connect"]);
  });

  it.each([
    [true, { serverId: "srv" }],
    [false, { serverId: "srv", skipVault: true }],
  ])("asks to unlock a locked vault once and connects again (unlocked: %s)", async (unlocked, second) => {
    let n = 0;
    const f = fakeApi(async () => {
      if (n++ === 0) throw new ApiCallError("The vault is locked.", { code: "failed", detail: "vault_locked" });
      return { sessionId: "a", state: { sessionId: "a", state: "connecting" } };
    });
    const { s, seen } = start(f.api, { unlockVault: async () => unlocked });
    await s.run(null);
    expect(f.calls.map((c) => c[1])).toEqual([{ serverId: "srv" }, second]);
    expect(seen).toEqual(["a:connecting"]);
  });

  it("shows a connect failure's text", async () => {
    const f = fakeApi(async () => Promise.reject(new ApiCallError("Server not found.", { code: "failed" })));
    const { s, seen } = start(f.api);
    await s.run(null);
    expect(seen).toEqual(["failed:Server not found."]);
  });

  it("attaches again when the back end detaches this view, and closes the session at the end only when asked", async () => {
    const f = fakeApi(
      async () => ({ sessionId: "a", state: { sessionId: "a", state: "connected" } }),
      async (id) => ({ sessionId: id, state: "connected" }),
    );
    const { s } = start(f.api);
    await s.run(null);
    f.detached("other");
    f.detached("a");
    await Promise.resolve();
    expect(f.calls.filter((c) => c[0] === "attach")).toEqual([["attach", "a"]]);
    s.end(false);
    expect(f.calls.some((c) => c[0] === "close")).toBe(false);
    const second = start(f.api);
    await second.s.run(null);
    second.s.end(true);
    expect(f.calls.at(-1)).toEqual(["close", "a"]);
  });

  it("closes a session whose connect answer arrives after the view went away", async () => {
    let answer!: (v: unknown) => void;
    const f = fakeApi(() => new Promise((r) => (answer = r)));
    const { s, seen } = start(f.api);
    const run = s.run(null);
    s.end(true);
    answer({ sessionId: "late", state: { sessionId: "late", state: "connecting" } });
    await run;
    expect(seen).toEqual([]);
    expect(f.calls.at(-1)).toEqual(["close", "late"]);
  });
});
