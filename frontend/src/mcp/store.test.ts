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
  const facade = createFacade();
  return new McpStore(facade.mcp as unknown as McpChannels, false, facade.guard.resolve);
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

  it.each([
    ["en", "expired", "The connection request closed because time ran out. If the agent connects again, a new request appears."],
    ["en", "gaveUp", "The agent stopped waiting and closed the connection request. If the agent connects again, a new request appears."],
    ["ko", "gaveUp", "에이전트가 기다리기를 그만두고 연결 요청을 닫았습니다. 에이전트가 다시 연결하면 새 요청이 나타납니다."],
  ])("tells a request whose time ran out from one the agent gave up (%s, %s)", async (lang, reason, note) => {
    const store = storeWith();
    await store.init();
    applyLanguage(lang);
    event({ type: "pair", request: pair, seq: 5 });
    event({ type: "pairClosed", pairId: "p-1", reason, seq: 6 });
    expect(store.getState().inbox.pairNote).toBe(note);
    applyLanguage("en");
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

describe("the store's inbox and decisions", () => {
  const WEB = { alias: "s1", sessionId: "t-web", name: "web-1", grade: "dev" };
  const doc = (id: string, patch: Record<string, unknown> = {}) => ({
    requestId: id, client: { clientId: "c-1" }, connectionId: "m-1", tool: "run_command", server: WEB, command: "ls", commandSha256: `c-${id}`,
    scriptSha256: `s-${id}`, guard: { checkId: `g-${id}`, needsHuman: false }, waitingPrevious: false, queuePosition: 1, expiresAt: Date.now() + 60_000, ...patch,
  });
  const item = (id: string, patch: Record<string, unknown> = {}) => ({ requestId: id, source: "external", tool: "run_command", server: WEB, createdAt: 1, queuePosition: 1, waitingPrevious: false, ...patch });

  it("asks once per request for the document of the item it would expand", async () => {
    const store = storeWith({ "mcp:inbox": { seq: 4, items: [], top: null, pairing: null, recentClosed: [] } });
    await store.init();
    backend.answer("mcp:inbox", { seq: 5, items: [item("r-1")], top: null, pairing: null, recentClosed: [] });
    event({ type: "somethingNew", seq: 5 });
    expect(backend.callsOf("mcp:inbox")).toHaveLength(1);
    event({ type: "inbox", snapshot: { seq: 5, items: [item("r-1")], top: null, pairing: null, recentClosed: [] } });
    await settle();
    // The snapshot still lacks the document: no second try for the same request.
    expect(backend.callsOf("mcp:inbox")).toHaveLength(2);
    event({ type: "inbox", snapshot: { seq: 6, items: [item("r-1")], top: null, pairing: null, recentClosed: [] } });
    await settle();
    expect(backend.callsOf("mcp:inbox")).toHaveLength(2);
    backend.answer("mcp:inbox", { seq: 8, items: [item("r-2")], top: doc("r-2"), pairing: null, recentClosed: [] });
    event({ type: "closed", requestId: "r-1", reason: "denied", seq: 7 });
    event({ type: "proposal", proposal: { ...doc("r-2"), queuePosition: 1 }, seq: 8 });
    await settle();
    expect(backend.callsOf("mcp:inbox")).toHaveLength(2);
    expect(store.getState().inbox.proposals["r-2"]).toBeDefined();
  });

  it("tries the refresh of a missed event again on the next event after a failed one", async () => {
    const store = storeWith();
    await store.init();
    backend.on("mcp:inbox", () => { throw { code: "failed", message: "busy" }; });
    event({ type: "pair", request: pair, seq: 7 });
    await settle();
    expect(backend.callsOf("mcp:inbox")).toHaveLength(2);
    expect(store.getState().inbox.gap).toBe(true);
    backend.answer("mcp:inbox", { seq: 9, items: [], top: null, pairing: null, recentClosed: [] });
    event({ type: "somethingNew", seq: 8 });
    await settle();
    expect(backend.callsOf("mcp:inbox")).toHaveLength(3);
    expect(store.getState().inbox).toMatchObject({ gap: false, seq: 9 });
  });

  it("counts the client list's and a notice's numbers, so a card's lost event is noticed behind them", async () => {
    const store = storeWith();
    await store.init();
    event({ type: "clients", clients: [], seq: 5 });
    event({ type: "notice", kind: "coolingDown", message: "m", seq: 6 });
    await settle();
    expect(backend.callsOf("mcp:inbox")).toHaveLength(1);
    // Number 7, a card's, never arrives; the next call's client list comes first.
    backend.answer("mcp:inbox", { seq: 8, items: [item("r-1")], top: doc("r-1"), pairing: null, recentClosed: [] });
    event({ type: "clients", clients: [], seq: 8 });
    await settle();
    expect(backend.callsOf("mcp:inbox")).toHaveLength(2);
    expect(store.getState().inbox).toMatchObject({ seq: 8, gap: false, items: [{ requestId: "r-1" }] });
  });

  it("keeps the pick only while its item exists", async () => {
    const store = storeWith({ "mcp:inbox": { seq: 4, items: [item("r-1"), item("r-2", { queuePosition: 2 })], top: doc("r-1"), pairing: null, recentClosed: [] } });
    await store.init();
    store.pick("r-unknown");
    expect(store.getState().picked).toBeNull();
    store.pick("r-2");
    expect(store.getState().picked).toBe("r-2");
    event({ type: "closed", requestId: "r-1", reason: "denied", seq: 5 });
    expect(store.getState().picked).toBe("r-2");
    event({ type: "closed", requestId: "r-2", reason: "denied", seq: 6 });
    expect(store.getState().picked).toBeNull();
  });

  it("denies with the note trimmed, without an empty one, and says when the call failed", async () => {
    const store = storeWith({ "mcp:deny": { ok: true } });
    await store.deny("r-1", "  not now \n");
    await store.deny("r-2", "   ");
    await store.deny("r-3");
    expect(backend.callsOf("mcp:deny")).toEqual([["r-1", "not now"], ["r-2"], ["r-3"]]);
    backend.on("mcp:deny", () => { throw { code: "failed", message: "x" }; });
    applyLanguage("ko");
    expect(await store.deny("r-1")).toEqual({ ok: false, error: { code: "internal", message: "거부를 보내지 못했습니다." } });
  });

  it("applies an edit's document at once without taking an event number, whichever of reply and event comes first", async () => {
    const edited = doc("r-1", { command: "ls -la", commandSha256: "c-new", edited: true, originalCommand: "ls" });
    const store = storeWith({ "mcp:inbox": { seq: 4, items: [item("r-1")], top: doc("r-1"), pairing: null, recentClosed: [] }, "mcp:edit": { ok: true, proposal: edited } });
    await store.init();
    expect(await store.edit("r-1", "ls -la")).toMatchObject({ ok: true });
    expect(backend.callsOf("mcp:edit")).toEqual([[{ requestId: "r-1", command: "ls -la" }]]);
    expect(store.getState().inbox).toMatchObject({ seq: 4, gap: false, proposals: { "r-1": { commandSha256: "c-new" } } });
    event({ type: "proposal", proposal: edited, seq: 5 });
    expect(store.getState().inbox).toMatchObject({ seq: 5, gap: false });

    // The back end's event for a second edit comes before the reply; the close after it still counts.
    const again = doc("r-1", { command: "pwd", commandSha256: "c-again", edited: true, originalCommand: "ls" });
    backend.on("mcp:edit", () => {
      event({ type: "proposal", proposal: again, seq: 6 });
      return { ok: true, proposal: again };
    });
    expect(await store.edit("r-1", "pwd")).toMatchObject({ ok: true });
    event({ type: "closed", requestId: "r-1", reason: "approved", seq: 7 });
    expect(store.getState().inbox).toMatchObject({ seq: 7, gap: false, items: [] });
    backend.on("mcp:edit", () => { throw { code: "failed", message: "x" }; });
    expect(await store.edit("r-1", "pwd")).toEqual({ ok: false, error: { code: "internal", message: "Couldn't recheck." } });
    backend.on("mcp:continueConnection", () => { throw { code: "failed", message: "x" }; });
    expect(await store.continueConnection("m-1")).toEqual({ ok: false, error: { code: "internal", message: "Couldn't send." } });
  });

  it("approves with the digests the user saw, and the sensitive tick only where the card allows it", async () => {
    const store = storeWith({ "mcp:approve": { ok: true } });
    expect(await store.approve(doc("r-1", { sensitiveAllowable: false }), null, true)).toEqual({ ok: true });
    await store.approve(doc("r-2", { sensitiveAllowable: true }), null, true);
    expect(backend.callsOf("mcp:approve")).toEqual([
      [{ requestId: "r-1", commandSha256: "c-r-1", scriptSha256: "s-r-1", guardCheckId: "g-r-1" }],
      [{ requestId: "r-2", commandSha256: "c-r-2", scriptSha256: "s-r-2", guardCheckId: "g-r-2", allowSensitive: true }],
    ]);
    expect(backend.callsOf("guard:resolve")).toEqual([]);
  });

  it.each<[string, unknown, unknown]>([
    ["a wait", { ok: false, error: { code: "tooEarly", message: "Too early.", retryAfterMs: 700 } }, { ok: false, code: "tooEarly", message: "Too early.", retryAfterMs: 700 }],
    ["no wait", { ok: false, error: { code: "mismatch", message: "Changed." } }, { ok: false, code: "mismatch", message: "Changed.", retryAfterMs: 0 }],
  ])("passes a refusal with %s through", async (_, reply, answer) => {
    const store = storeWith({ "mcp:approve": reply });
    expect(await store.approve(doc("r-1"), null, false)).toEqual(answer);
  });

  it("confirms the guard first when it needs a person, and stops there when the guard says no", async () => {
    const store = storeWith({ "guard:resolve": { ok: true }, "mcp:approve": { ok: true } });
    const guarded = doc("r-1", { guard: { checkId: "g-9", needsHuman: true, verdict: { action: "typeName" } } });
    expect(await store.approve(guarded, "web-1", false)).toEqual({ ok: true });
    expect(backend.callsOf("guard:resolve")).toEqual([["g-9", { outcome: "proceed", typed: "web-1" }]]);
    await store.approve(doc("r-2", { guard: { checkId: "g-8", needsHuman: true } }), null, false);
    expect(backend.callsOf("guard:resolve")[1]).toEqual(["g-8", { outcome: "proceed" }]);
    backend.answer("guard:resolve", { ok: false, error: { code: "expired", message: "The check expired." } });
    expect(await store.approve(guarded, "web-1", false)).toEqual({ ok: false, code: "expired", message: "The check expired.", retryAfterMs: 0 });
    backend.answer("guard:resolve", { ok: false, error: { code: "denied", message: "No." } });
    expect(await store.approve(guarded, "web-1", false)).toMatchObject({ ok: false, code: "guardNotResolved", message: "No." });
    expect(backend.callsOf("mcp:approve")).toHaveLength(2);
    backend.on("mcp:approve", () => { throw { code: "failed", message: "x" }; });
    expect(await store.approve(doc("r-3"), null, false)).toMatchObject({ ok: false, code: "internal", message: "Couldn't send the approval. Try again." });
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

  it("offers waiting cards to approve, edit and deny for &scenario=cards", async () => {
    window.history.replaceState(null, "", "/?mcpMock=1&scenario=cards");
    const store = mcpStoreOf(new FrameStore(createFacade()))!;
    await store.init();
    const inbox = () => store.getState().inbox;
    expect(inbox().items.map((i) => [i.requestId, i.waitingPrevious])).toEqual([["r-00000000aa01", false], ["r-00000000aa02", true], ["r-00000000aa03", false]]);
    const top = inbox().proposals["r-00000000aa01"]!;
    expect(await store.edit("r-00000000aa01", "df -h")).toMatchObject({ ok: true });
    expect(inbox().proposals["r-00000000aa01"]).toMatchObject({ command: "df -h", edited: true, originalCommand: top.command });
    expect(inbox().proposals["r-00000000aa01"]!.commandSha256).not.toBe(top.commandSha256);
    expect(await store.approve(inbox().proposals["r-00000000aa01"]!, null, false)).toEqual({ ok: true });
    expect(await store.deny("r-00000000aa02", "later")).toEqual({ ok: true });
    expect(inbox().items.map((i) => i.requestId)).toEqual(["r-00000000aa03"]);
    expect(inbox().recentClosed.map((e) => (e.closed as { reason: string }).reason)).toEqual(["deniedWithNote", "approved"]);
  });

  it("stays out of the way without the query", () => {
    storeWith();
    expect(mcpStoreOf(new FrameStore(createFacade()))!.getState().isMock).toBe(false);
  });
});
