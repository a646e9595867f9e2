import { applyLanguage } from "../i18n";
import { ChatStore, receive, type AiChannels, type AiHost, type StreamEvent, type StreamState } from "./store";

const PREVIEW = { previewId: "pv1", sha256: "h1", profileId: "p_a", endpointHost: "api.example", model: "m", parts: [{ kind: "question" }], chars: 10 };

function fixture(over: Partial<AiChannels> = {}, hostOver: Partial<AiHost> = {}) {
  let stream: ((e: unknown) => void) | null = null;
  const calls: { name: string; args: unknown[] }[] = [];
  const log = (name: string) => (...args: unknown[]) => { calls.push({ name, args }); };
  const sends: unknown[] = [];
  const api: AiChannels = {
    status: async () => ({}),
    profiles: async () => ({ profiles: [{ id: "p_a", name: "Work", keys: { apiKey: true } }] }),
    onState: () => () => undefined,
    preview: async (input) => { log("preview")(input); return { ok: true, preview: PREVIEW }; },
    unhide: async () => ({ ok: false }),
    send: async (...args) => { log("send")(...args); return sends.length > 0 ? sends.shift() : { ok: true, requestId: "r1" }; },
    cancel: log("cancel"),
    onStream: (h) => { stream = h; return () => { stream = null; }; },
    endConversation: log("end"),
    attach: async () => ({ ok: true, attachId: "a1", name: "app.log", bytes: 10, lines: 2 }),
    ...over,
  };
  let settings: Record<string, unknown> = { notices: { profiles: ["p_a"] } };
  const toasts: string[] = [];
  const host: AiHost = {
    unlockVault: async () => true, setupMaster: () => undefined, openSettings: () => undefined, openPanel: () => undefined,
    openLink: log("openLink"), copy: async () => true, toast: (_tone, text) => { toasts.push(text); },
    aiSettings: () => settings, aiPolicy: () => ({}),
    markSeen: async (n) => {
      log("markSeen")(n);
      if ("profileId" in n) settings = { notices: { profiles: [n.profileId] } };
    },
    ...hostOver,
  };
  const store = new ChatStore(api, host, () => 1000);
  return { store, calls, sends, toasts, emit: (e: Partial<StreamEvent>) => stream?.({ requestId: "r1", ...e }), setSettings: (s: Record<string, unknown>) => { settings = s; } };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const input = { purpose: "chat" as const, question: "how?", candidates: [] };

describe("chat store", () => {
  beforeEach(() => applyLanguage("en"));

  it("assembles a stream in sequence order and ignores repeats", () => {
    let s: StreamState = { text: "", thinking: "", status: "queued", next: 0, held: [] };
    const ev = (seq: number, kind: string, more: object = {}) => ({ requestId: "r", seq, kind, ...more }) as StreamEvent;
    s = receive(s, ev(1, "text", { text: "b" }));
    expect(s.text).toBe("");
    s = receive(s, ev(0, "text", { text: "a" }));
    s = receive(s, ev(1, "text", { text: "X" }));
    s = receive(s, ev(2, "text", { text: "c" }));
    expect(s).toMatchObject({ text: "abc", status: "streaming", next: 3, held: [] });
    s = receive(s, ev(4, "text", { text: "late" }));
    s = receive(s, ev(3, "done", { status: "ok", blocks: [{ index: 0, text: "ls" }], usage: { in: 3, out: 4 } }));
    expect(s).toMatchObject({ status: "ok", usage: { in: 3, out: 4 }, held: [], text: "abc" });
    expect(s.blocks?.[0]).toMatchObject({ index: 0, text: "ls", lines: 1 });
  });

  it("sends the previewed request and replays events that arrived before the send answer", async () => {
    let answer: (v: unknown) => void = () => undefined;
    const sent = new Promise((r) => { answer = r; });
    const g = fixture({ send: () => sent as Promise<unknown> });
    g.store.startCaches();
    await flush();
    const gid = g.store.create();
    const done = g.store.send(gid, input);
    await flush();
    g.emit({ seq: 0, kind: "text", text: "hi" });
    g.emit({ seq: 1, kind: "done", status: "ok", blocks: [] });
    answer({ ok: true, requestId: "r1" });
    expect(await done).toBe(true);
    const c = g.store.conversation(gid)!;
    expect(c.title).toBe("how?");
    expect(c.messages[0]).toMatchObject({ role: "user", text: "how?", summary: "Sent: Question · Nothing redacted · about 10 characters" });
    expect(c.messages[1]).toMatchObject({ role: "assistant", requestId: "r1", stream: { text: "hi", status: "ok" } });
    expect(c).toMatchObject({ question: "", sending: false, preview: { state: "idle" } });
  });

  it("reuses a ready preview of the same key and coalesces calls in flight", async () => {
    const f = fixture();
    const id = f.store.create();
    await Promise.all([f.store.requestPreview(id, input), f.store.requestPreview(id, input)]);
    expect(f.store.conversation(id)?.preview.state).toBe("ready");
    await f.store.send(id, input);
    expect(f.calls.filter((c) => c.name === "preview")).toHaveLength(1);
    expect(f.calls.find((c) => c.name === "send")?.args).toEqual(["pv1", "h1"]);
  });

  it("drops a preview answer whose key is no longer the latest", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const f = fixture({ preview: () => new Promise((r) => answers.push(r)) });
    const id = f.store.create();
    const first = f.store.requestPreview(id, input);
    const second = f.store.requestPreview(id, { ...input, question: "why?" });
    answers[1]({ ok: true, preview: { ...PREVIEW, previewId: "new" } });
    await second;
    answers[0]({ ok: true, preview: { ...PREVIEW, previewId: "old" } });
    await first;
    const p = f.store.conversation(id)?.preview;
    expect(p?.state === "ready" && p.preview.previewId).toBe("new");
  });

  it("asks once on first use of a profile and marks it seen", async () => {
    const f = fixture();
    f.setSettings({ notices: { profiles: [] } });
    f.store.startCaches();
    await flush();
    const id = f.store.create();
    const sending = f.store.send(id, input);
    await flush();
    expect(f.store.getState().dialog).toMatchObject({ type: "firstUse", profile: "Work", provider: "api.example", fullText: false });
    f.store.resolveDialog(true);
    await sending;
    expect(f.calls.find((c) => c.name === "markSeen")?.args).toEqual([{ profileId: "p_a" }]);
    await flush();
    await f.store.send(id, { ...input, question: "again" });
    expect(f.store.getState().dialog).toBeNull();
  });

  it("unlocks the vault once on vaultLocked, then shows the unlock action", async () => {
    let unlocks = 0;
    const f = fixture({}, { unlockVault: async () => { unlocks += 1; return true; } });
    f.sends.push({ ok: false, error: { code: "vaultLocked", message: "Locked" } }, { ok: false, error: { code: "vaultLocked", message: "Locked" } });
    const id = f.store.create();
    await f.store.send(id, input);
    expect(unlocks).toBe(1);
    expect(f.calls.filter((c) => c.name === "send")).toHaveLength(2);
    expect(f.store.conversation(id)?.messages).toMatchObject([{ role: "assistant", error: { code: "vaultLocked" } }]);
  });

  it("refuses to send while a request runs, and cancels the running one", async () => {
    const f = fixture();
    const id = f.store.create();
    await f.store.send(id, input);
    expect(await f.store.send(id, { ...input, question: "more" })).toBe(false);
    f.store.cancel(id);
    expect(f.calls.find((c) => c.name === "cancel")?.args).toEqual(["r1"]);
  });

  it("attaches to the active conversation and ends conversations, activating the last one", async () => {
    const f = fixture();
    const a = f.store.create();
    const b = f.store.create();
    await f.store.attachLocal("/tmp/app.log");
    expect(f.store.conversation(b)?.attachments).toEqual([{ attachId: "a1", name: "app.log", bytes: 10, lines: 2 }]);
    expect(f.toasts).toEqual(["Attached: app.log"]);
    f.store.end(b);
    expect(f.calls.find((c) => c.name === "end")?.args).toEqual([b]);
    expect(f.store.getState().activeId).toBe(a);
  });

  it("shows the back end's message when an attach is refused", async () => {
    applyLanguage("ko");
    const f = fixture({ attach: async () => { throw new Error("gone"); } });
    await f.store.attachLocal("/x");
    expect(f.toasts).toEqual(["파일을 첨부하지 못했습니다."]);
  });
});
