import { applyLanguage } from "../i18n";
import { applyInboxEvent, EMPTY_INBOX, fromSnapshot, groupByServer, missingDocument, queueOrder, shownItem, type InboxModel } from "./inbox";
import type { Obj } from "./model";

beforeEach(() => applyLanguage("en"));

const WEB = { alias: "s1", sessionId: "t-web", name: "web-1", grade: "dev" };
const DB = { alias: "s2", sessionId: "t-db", name: "db\u202e", grade: "prod" };
const doc = (id: string, patch: Obj = {}): Obj => ({
  requestId: id, client: { clientId: "c-1", displayName: "A" }, tool: "run_command", server: WEB, waitingPrevious: false, queuePosition: 1,
  expiresAt: 5_000, command: "ls", commandSha256: `h-${id}`, ...patch,
});
const item = (id: string, patch: Obj = {}): Obj => ({ requestId: id, source: "external", tool: "run_command", server: WEB, createdAt: 1, queuePosition: 1, waitingPrevious: false, ...patch });
const at = (seq: number, patch: Partial<InboxModel> = {}): InboxModel => ({ ...EMPTY_INBOX, seq, ...patch });

describe("inbox events", () => {
  it.each<[string, InboxModel, Obj, Partial<InboxModel>]>([
    ["the first event is taken whatever its number", at(0), { type: "proposal", proposal: doc("r-1"), seq: 7 }, { seq: 7, gap: false }],
    ["the next number is taken", at(3), { type: "proposal", proposal: doc("r-1"), seq: 4 }, { seq: 4, gap: false }],
    ["a jump marks a gap", at(3), { type: "proposal", proposal: doc("r-1"), seq: 6 }, { seq: 6, gap: true }],
    ["an unknown type still moves the number", at(3), { type: "somethingNew", seq: 4 }, { seq: 4, items: [] }],
  ])("%s", (_, model, event, expected) => {
    expect(applyInboxEvent(model, event, 100)).toMatchObject(expected);
  });

  it.each([3, 2])("ignores an event numbered %i after 3", (seq) => {
    const model = at(3);
    expect(applyInboxEvent(model, { type: "proposal", proposal: doc("r-1"), seq }, 100)).toBe(model);
  });

  it("adds a new proposal as an item and refreshes an old item's queue fields, keeping when it came", () => {
    let m = applyInboxEvent(at(1), { type: "proposal", proposal: doc("r-1", { waitingPrevious: true, queuePosition: 2 }), seq: 2 }, 100);
    expect(m.items).toEqual([{ requestId: "r-1", source: "external", client: { clientId: "c-1", displayName: "A" }, tool: "run_command", server: WEB,
      createdAt: 100, expiresAt: 5_000, waitingPrevious: true, queuePosition: 2 }]);
    m = applyInboxEvent(m, { type: "proposal", proposal: doc("r-1", { waitingPrevious: false, queuePosition: 1, expiresAt: 9_000, command: "pwd" }), seq: 3 }, 500);
    expect(m.items).toHaveLength(1);
    expect(m.items[0]).toMatchObject({ createdAt: 100, waitingPrevious: false, queuePosition: 1, expiresAt: 9_000 });
    expect(m.proposals["r-1"]).toMatchObject({ command: "pwd" });
  });

  it("files a closed request among the recently closed, except a pairing, keeping five", () => {
    let m = at(1, { items: [item("r-a"), item("r-p", { tool: "pair" }), ...[1, 2, 3, 4, 5, 6].map((n) => item(`r-${n}`))], proposals: { "r-a": doc("r-a") } });
    let seq = 1;
    const close = (requestId: string, reason: string) => { m = applyInboxEvent(m, { type: "closed", requestId, reason, seq: ++seq }, 900 + seq); };
    close("r-a", "approved");
    expect(m.items.map((i) => i.requestId)).not.toContain("r-a");
    expect(m.proposals["r-a"]).toBeUndefined();
    expect(m.recentClosed.map((e) => e.requestId)).toEqual(["r-a"]);
    // The approved request's entry follows its run.
    m = applyInboxEvent(m, { type: "progress", requestId: "r-a", stage: "running", ms: 0, seq: ++seq }, 0);
    expect(m.recentClosed[0]).toMatchObject({ run: { state: "running" } });
    m = applyInboxEvent(m, { type: "execEnd", requestId: "r-a", exitCode: 3, timedOut: false, seq: ++seq }, 0);
    expect(m.recentClosed[0]).toMatchObject({ closed: { reason: "approved" }, run: { state: "ended", exitCode: 3, timedOut: false } });
    close("r-p", "denied");
    expect(m.recentClosed.map((e) => e.requestId)).toEqual(["r-a"]);
    for (const n of [1, 2, 3, 4, 5, 6]) close(`r-${n}`, "expired");
    expect(m.recentClosed.map((e) => e.requestId)).toEqual(["r-6", "r-5", "r-4", "r-3", "r-2"]);
    expect(m.recentClosed[0]).toMatchObject({ closed: { reason: "expired", at: 900 + seq } });
    close("r-unknown", "denied");
    expect(m.recentClosed).toHaveLength(5);
  });

  it("rebuilds from a snapshot: its top as the only document, five closed entries, approved ones included", () => {
    const closed = [1, 2, 3, 4, 5, 6].map((n) => ({ ...item(`r-${n}`), closed: { reason: n === 1 ? "approved" : "denied", at: n } }));
    const m = applyInboxEvent(at(9, { gap: true, pairNote: "x" }), { type: "inbox", snapshot: { seq: 4, items: [item("r-9")], top: doc("r-9"), pairing: null, recentClosed: closed } }, 0);
    expect(m).toMatchObject({ seq: 4, gap: false, pairNote: null, pairing: null });
    expect(Object.keys(m.proposals)).toEqual(["r-9"]);
    expect(m.recentClosed.map((e) => e.requestId)).toEqual(["r-1", "r-2", "r-3", "r-4", "r-5"]);
    expect(fromSnapshot("broken")).toBe(EMPTY_INBOX);
  });
});

describe("queue order and the shown item", () => {
  const items = [
    item("r-late", { queuePosition: 2, createdAt: 5, waitingPrevious: true }),
    item("r-db", { queuePosition: 2, createdAt: 3, server: DB }),
    item("r-top", { queuePosition: 1, createdAt: 9, waitingPrevious: true }),
    item("r-bare", { queuePosition: 3, createdAt: 1, server: null }),
  ];

  it("sorts by queue position, then by arrival", () => {
    expect(queueOrder(items).map((i) => i.requestId)).toEqual(["r-top", "r-db", "r-late", "r-bare"]);
  });

  it("expands the picked item, else the first not waiting behind another, else the first", () => {
    expect(shownItem(items, "r-bare")?.requestId).toBe("r-bare");
    expect(shownItem(items, "r-gone")?.requestId).toBe("r-db");
    expect(shownItem(items, null)?.requestId).toBe("r-db");
    expect(shownItem(items.map((i) => ({ ...i, waitingPrevious: true })), null)?.requestId).toBe("r-top");
    expect(shownItem([], null)).toBeNull();
  });

  it("groups by the server's session, items without a server together", () => {
    applyLanguage("ko");
    expect(groupByServer(queueOrder(items)).map((g) => [g.label, g.items.map((i) => i.requestId)])).toEqual([
      ["web-1 s1", ["r-top", "r-late"]], ["db<U+202E> s2", ["r-db"]], ["서버 없음", ["r-bare"]],
    ]);
  });

  it("names the request whose document the expanded item lacks, only for external items", () => {
    const m = at(1, { items: [item("r-1", { waitingPrevious: true }), item("r-2", { queuePosition: 2 })], proposals: { "r-1": doc("r-1") } });
    expect(missingDocument(m)).toBe("r-2");
    expect(missingDocument({ ...m, proposals: { ...m.proposals, "r-2": doc("r-2") } })).toBeNull();
    expect(missingDocument(at(1, { items: [item("b-run-1", { source: "builtin" })] }))).toBeNull();
    expect(missingDocument(at(1))).toBeNull();
  });
});
