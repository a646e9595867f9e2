import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { settle } from "../test/frameHarness";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { FrameStore } from "../frame/store";
import { mcpStoreOf, McpStore, type McpChannels } from "./store";

let backend: FakeBackend;

function storeWith(answers: Record<string, unknown> = {}): McpStore {
  backend = installFakeBackend();
  const defaults: Record<string, unknown> = {
    "mcp:status": { enabled: true, listening: true, connections: 0 },
    "mcp:clients": [],
    "mcp:inbox": { seq: 4, items: [], pairing: null, recentClosed: [] },
  };
  for (const [channel, value] of Object.entries({ ...defaults, ...answers })) {
    if (typeof value === "function") backend.on(channel, value as (...args: unknown[]) => unknown);
    else backend.answer(channel, value);
  }
  return new McpStore(createFacade().mcp as unknown as McpChannels);
}

const event = (payload: Record<string, unknown>) => backend.emit("mcp:event", [payload]);
const pair = { pairId: "p-1", claimedName: "claude", wrongCount: 0, codeAccepted: false, expiresAt: Date.now() + 120_000 };

beforeEach(() => applyLanguage("en"));

describe("the MCP store", () => {
  it("starts once, loading status, clients and inbox together, then follows the events", async () => {
    const store = storeWith();
    await Promise.all([store.init(), store.init()]);
    expect(backend.callsOf("mcp:status")).toHaveLength(1);
    expect(store.getState()).toMatchObject({ ready: true, status: { enabled: true }, inbox: { seq: 4 } });
    backend.emit("mcp:state", [{ enabled: false, listening: false }]);
    expect(store.getState().status).toMatchObject({ enabled: false, listening: false });
    event({ type: "clients", clients: [{ clientId: "c-1", displayName: "A" }], seq: 9 });
    expect(store.getState().clients.map((c) => c.clientId)).toEqual(["c-1"]);
    expect(store.getState().inbox.seq).toBe(9);
    event({ type: "clients", clients: [], seq: 2 });
    expect(store.getState().inbox.seq).toBe(9);
  });

  it("keeps the five newest notices and drops one on request", async () => {
    const store = storeWith();
    await store.init();
    for (let i = 1; i <= 6; i++) event({ type: "notice", kind: "coolingDown", message: `m${i}`, ...(i === 6 ? { clientId: "c-1" } : {}), seq: i });
    const notices = store.getState().notices;
    expect(notices.map((n) => n.message)).toEqual(["m2", "m3", "m4", "m5", "m6"]);
    expect(notices.at(-1)).toEqual({ id: 6, kind: "coolingDown", message: "m6", clientId: "c-1" });
    store.dismissNotice(3);
    expect(store.getState().notices.map((n) => n.id)).toEqual([2, 4, 5, 6]);
  });

  it("follows a pairing request and notes how it closed, ignoring other pair ids and old events", async () => {
    const store = storeWith();
    await store.init();
    event({ type: "pair", request: pair, seq: 5 });
    expect(store.getState().inbox.pairing).toMatchObject({ pairId: "p-1" });
    event({ type: "pairClosed", pairId: "p-other", reason: "denied", seq: 6 });
    expect(store.getState().inbox.pairing).not.toBeNull();
    event({ type: "pairClosed", pairId: "p-1", reason: "denied", seq: 6 });
    expect(store.getState().inbox.pairing).not.toBeNull();
    applyLanguage("ko");
    event({ type: "pairClosed", pairId: "p-1", reason: "tooManyWrong", seq: 7 });
    expect(store.getState().inbox).toMatchObject({ pairing: null, pairNote: "코드를 3번 틀려 요청이 거부되었습니다." });
    event({ type: "pair", request: { ...pair, pairId: "p-2" }, seq: 8 });
    expect(store.getState().inbox.pairNote).toBeNull();
    event({ type: "pairClosed", pairId: "p-2", reason: "allowed", seq: 9 });
    expect(store.getState().inbox).toMatchObject({ pairing: null, pairNote: null });
  });

  it("re-reads the inbox when an event was missed", async () => {
    const store = storeWith();
    await store.init();
    expect(backend.callsOf("mcp:inbox")).toHaveLength(1);
    event({ type: "pair", request: pair, seq: 7 });
    await settle();
    expect(backend.callsOf("mcp:inbox")).toHaveLength(2);
    expect(store.getState().inbox).toMatchObject({ gap: false, pairing: null, seq: 4 });
  });

  it.each<[string, unknown, string]>([
    ["a thrown message", { code: "failed", message: "The settings could not be saved." }, "The settings could not be saved."],
    ["a missing channel", { code: "not_implemented", message: "This feature is not available yet (mcp:setEnabled)." }, "Couldn't change it."],
  ])("turns a failed switch call with %s into an internal reply", async (_, thrown, message) => {
    const store = storeWith({ "mcp:setEnabled": () => { throw thrown; } });
    expect(await store.setEnabled(true)).toEqual({ ok: false, error: { code: "internal", message } });
    expect(backend.callsOf("mcp:status")).toHaveLength(1);
  });

  it("passes the back end's refusals through and refreshes after every action, also after a failure", async () => {
    const refusal = { ok: false, error: { code: "policy", message: "Admin policy does not allow external agents (MCP)." } };
    const store = storeWith({ "mcp:setEnabled": refusal, "mcp:stopAll": () => { throw { code: "failed", message: "x." }; } });
    expect(await store.setEnabled(true)).toEqual(refusal);
    await store.stopAll();
    expect(["mcp:status", "mcp:clients", "mcp:inbox"].map((c) => backend.callsOf(c).length)).toEqual([2, 1, 1]);
  });

  it("answers pairing calls that fail with their own texts and reloads the clients after an allow", async () => {
    const store = storeWith({ "mcp:pairAllow": { ok: true, client: {} } });
    applyLanguage("ko");
    expect(await store.submitPairCode("p-1", "123456")).toEqual({ ok: false, error: { code: "unknown", message: "코드를 보내지 못했습니다." } });
    expect(await store.allowPair("p-1", "Laptop", { servers: "picked", serverIds: [], showNameFor: [], maxGrade: "stage", tools: { read: true, run: false, screen: false }, allowSkip: false }))
      .toEqual({ ok: true, client: {} });
    expect(backend.callsOf("mcp:pairAllow")[0]).toEqual([expect.objectContaining({ pairId: "p-1", displayName: "Laptop" })]);
    expect(backend.callsOf("mcp:clients")).toHaveLength(1);
  });
});

describe("the in-page stand-in", () => {
  afterEach(() => window.history.replaceState(null, "", "/"));

  it("answers for ?mcpMock=1 and walks a pairing through with its sample code", async () => {
    window.history.replaceState(null, "", "/?mcpMock=1&scenario=pairing");
    const frame = new FrameStore(createFacade());
    const store = mcpStoreOf(frame)!;
    await store.init();
    expect(store.getState()).toMatchObject({ isMock: true, status: { enabled: true, pending: 1 }, inbox: { pairing: { pairId: "p-demo00000001" } } });
    expect(await store.submitPairCode("p-demo00000001", "000000")).toMatchObject({ ok: false, error: { code: "wrongCode", wrongCount: 1 } });
    expect(store.getState().inbox.pairing).toMatchObject({ wrongCount: 1 });
    expect(await store.submitPairCode("p-demo00000001", "123-456")).toEqual({ ok: true });
    const reply = await store.allowPair("p-demo00000001", "Laptop", { servers: "openTabs", serverIds: [], showNameFor: [], maxGrade: "stage", tools: { read: true, run: false, screen: false }, allowSkip: false });
    expect(reply.ok).toBe(true);
    expect(store.getState().inbox.pairing).toBeNull();
    expect(store.getState().clients.map((c) => c.displayName)).toEqual(["Laptop"]);
  });

  it("stays out of the way without the query", () => {
    storeWith();
    expect(mcpStoreOf(new FrameStore(createFacade()))!.getState().isMock).toBe(false);
  });
});
