import { setLanguage } from "../i18n";
import { SessionEventRouter } from "../terminal/router";
import type { Banner } from "../terminal/session";
import { deferred, fakeScreen } from "../test/fakeScreen";
import { connectLocalEvents } from "./events";
import { LocalSession, type LocalCalls, type LocalTarget } from "./session";

function setup(target: LocalTarget = { kind: "shell", serverId: "", shell: "path:/bin/bash" }) {
  const log: unknown[][] = [];
  const starts: ReturnType<typeof deferred<unknown>>[] = [];
  const attaches: ReturnType<typeof deferred<unknown>>[] = [];
  const calls: LocalCalls = {
    shellStart: (...a) => (log.push(["shellStart", ...a]), starts.push(deferred()), starts.at(-1)!.promise),
    attach: (...a) => (log.push(["attach", ...a]), attaches.push(deferred()), attaches.at(-1)!.promise),
    write: (...a) => log.push(["write", ...a]),
    resize: (...a) => log.push(["resize", ...a]),
    ack: (...a) => log.push(["ack", ...a]),
    close: (...a) => log.push(["close", ...a]),
  };
  const handlers: { data?: (...a: unknown[]) => void; state?: (...a: unknown[]) => void; detached?: (...a: unknown[]) => void } = {};
  const router = new SessionEventRouter();
  connectLocalEvents(router, {
    onData: (h) => ((handlers.data = h), () => undefined),
    onState: (h) => ((handlers.state = h), () => undefined),
    onDetached: (h) => ((handlers.detached = h), () => undefined),
  });
  const states: string[] = [];
  const banners: Banner[] = [];
  const screen = fakeScreen();
  const frame = {
    state: (s: string) => states.push(s), sessionId: () => undefined, recording: () => undefined,
    banner: (b: Banner) => banners.push(b), size: () => undefined, unlockVault: async () => false,
  };
  const session = new LocalSession(target, screen, calls, router, frame);
  const data = (id: string, text: string, seq?: number) => handlers.data!(id, text, seq);
  const status = (value: unknown) => handlers.state!(value);
  const detached = (id: string) => handlers.detached!(id);
  return { session, log, starts, attaches, states, banners, screen, data, status, detached };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => setLanguage("en"));

describe("local shell session", () => {
  it("starts the tab's shell at the terminal size, notes a replaced folder before the first output, and types and resizes", async () => {
    const h = setup({ kind: "shell", serverId: "prof", cwd: "/gone" });
    const started = h.session.connect();
    expect(h.banners.at(-1)).toEqual({ kind: "connecting", text: "Opening shell…" });
    expect(h.log[0]).toEqual(["shellStart", { serverId: "prof", cwd: "/gone", cols: 80, rows: 24 }]);
    h.data("p1", "early output", 1);
    h.starts[0]!.resolve({ ok: true, ptyId: "p1", note: "The start folder is gone; the shell starts in your home folder." });
    await started;
    expect(h.states.at(-1)).toBe("connected");
    expect(h.banners.at(-1)).toBeNull();
    const note = h.screen.out.findIndex((t) => t.includes("\x1b[33m[The start folder is gone"));
    const output = h.screen.out.indexOf("early output");
    expect(note).toBeGreaterThanOrEqual(0);
    expect(output).toBeGreaterThan(note);
    h.session.typed("ls\r");
    h.session.resized(100, 30);
    expect(h.log.slice(-2)).toEqual([["write", "p1", "ls\r"], ["resize", "p1", 100, 30]]);
  });

  it("attaches again after the back end let a stalled tab go, with the output it missed replayed", async () => {
    const h = setup();
    const started = h.session.connect();
    h.starts[0]!.resolve({ ok: true, ptyId: "p1" });
    await started;
    h.data("p1", "before", 7);
    h.detached("other");
    expect(h.log.some((l) => l[0] === "attach")).toBe(false);
    h.detached("p1");
    expect(h.log.filter((l) => l[0] === "attach")).toEqual([["attach", "p1", 8]]);
    h.attaches[0]!.resolve({ state: "connected", gap: false, replay: [{ seq: 8, text: "missed" }] });
    await flush();
    expect(h.screen.text()).toContain("missed");
    h.data("p1", "live", 9);
    expect(h.screen.text()).toContain("live");
  });

  it("sends keys typed while the shell starts once it runs, and drops them when the start fails", async () => {
    const h = setup();
    const started = h.session.connect();
    h.session.typed("ec");
    h.session.typed("ho hi\r");
    expect(h.log.some((l) => l[0] === "write")).toBe(false);
    h.starts[0]!.resolve({ ok: true, ptyId: "p1" });
    await started;
    expect(h.log.filter((l) => l[0] === "write")).toEqual([["write", "p1", "echo hi\r"]]);

    const failing = setup();
    const refused = failing.session.connect();
    failing.session.typed("lost\r");
    failing.starts[0]!.resolve({ ok: false, error: "no shell" });
    await refused;
    failing.session.typed("x");
    expect(failing.log.some((l) => l[0] === "write")).toBe(false);
  });

  it("shows a refused start in red with the reason and offers Reopen, which starts again", async () => {
    const h = setup();
    const started = h.session.connect();
    h.starts[0]!.resolve({ ok: false, error: { code: "policy", message: "Local shells are blocked." } });
    await started;
    expect(h.screen.text()).toContain("\x1b[31m[Connection failed] Local shells are blocked.");
    expect(h.states.at(-1)).toBe("error");
    expect(h.banners.at(-1)).toMatchObject({ kind: "message", text: "Local shells are blocked.", reopen: true });
    void h.session.connect();
    expect(h.log.filter((l) => l[0] === "shellStart")).toHaveLength(2);
  });

  it("writes each batch once, acknowledging its length and sequence after it is drawn", async () => {
    const h = setup();
    const started = h.session.connect();
    h.starts[0]!.resolve({ ok: true, ptyId: "p1" });
    await started;
    h.data("p1", "héllo", 4);
    h.data("p1", "héllo", 4);
    h.data("p1", "again", 3);
    h.data("other", "not mine", 5);
    expect(h.screen.out.filter((t) => t === "héllo")).toHaveLength(1);
    expect(h.log.some((l) => l[0] === "ack")).toBe(false);
    h.screen.flush();
    await flush();
    expect(h.log.filter((l) => l[0] === "ack")).toEqual([["ack", "p1", 5, 4]]);
    // What the emulator took in one slice is acknowledged once: units added, the last sequence number.
    h.data("p1", "ab", 5);
    h.data("p1", "cde", 6);
    h.screen.flush();
    h.data("p1", "f", 7);
    await flush();
    h.screen.flush();
    await flush();
    expect(h.log.filter((l) => l[0] === "ack")).toEqual([["ack", "p1", 5, 4], ["ack", "p1", 5, 6], ["ack", "p1", 1, 7]]);
  });

  it.each([
    ["a shell exiting with 0", { kind: "shell", serverId: "" }, 0, "Shell ended", undefined, "[Shell ended]"],
    ["a shell exiting with 2", { kind: "shell", serverId: "" }, 2, "Shell ended", "Exit code 2", "[Shell ended]"],
    ["a tool exiting with 3", { kind: "tool", ptyId: "p1" }, 3, "Exit code 3", undefined, "[Connection ended]"],
    ["a tool exiting with 0", { kind: "tool", ptyId: "p1" }, 0, "Connection ended.", undefined, "[Connection ended]"],
  ] as const)("%s", async (_name, target, exitCode, text, hint, note) => {
    const h = setup(target);
    const started = h.session.connect();
    h.starts[0]?.resolve({ ok: true, ptyId: "p1" });
    h.attaches[0]?.resolve({ state: "connected", gap: false, replay: [] });
    await started;
    h.status({ ptyId: "p1", state: "exited", exitCode });
    expect(h.states.at(-1)).toBe("closed");
    expect(h.screen.text()).toContain(`\x1b[33m${note}`);
    const banner = h.banners.at(-1) as { text: string; hint?: string };
    expect(banner.text).toBe(text);
    expect(banner.hint).toBe(hint);
    expect(h.session.sessionId).toBeNull();
  });

  it("a tool tab uses the started session and never starts a tool; a failed tool shows its message", async () => {
    const h = setup({ kind: "tool", ptyId: "p9" });
    const connecting = h.session.connect();
    h.attaches[0]!.resolve({ state: "connected", gap: false, replay: [] });
    await connecting;
    expect(h.banners[0]).toEqual({ kind: "connecting", text: "Opening agent CLI…" });
    expect(h.log.some((l) => l[0] === "shellStart")).toBe(false);
    expect(h.session.sessionId).toBe("p9");
    h.status({ ptyId: "p9", state: "failed" });
    expect(h.states.at(-1)).toBe("error");
    expect(h.screen.text()).toContain("Couldn't start the agent CLI.");
    h.session.reconnect();
    expect(h.log.some((l) => l[0] === "shellStart")).toBe(false);
  });

  it("a tool tab attaches from its session's first output: what came before the view is shown once, in order", async () => {
    const h = setup({ kind: "tool", ptyId: "p9" });
    // Output the page saw before the tab existed, then output while the attach is on its way.
    h.data("p9", "first", 1);
    const connecting = h.session.connect();
    expect(h.log).toContainEqual(["attach", "p9", 1]);
    h.data("p9", "second", 2);
    h.data("p9", "third", 3);
    h.attaches[0]!.resolve({ state: "connected", gap: false, replay: [{ seq: 1, text: "first" }, { seq: 2, text: "second" }] });
    await connecting;
    h.data("p9", "fourth", 4);
    expect(h.screen.out.filter((t) => !t.includes("\x1b"))).toEqual(["first", "second", "third", "fourth"]);
    expect(h.states.at(-1)).toBe("connected");
    expect(h.banners.at(-1)).toBeNull();
    h.session.typed("y\r");
    expect(h.log.at(-1)).toEqual(["write", "p9", "y\r"]);
  });

  it("a tool that ended before its tab attached shows its output and the ended view; a failed attach shows an error", async () => {
    const ended = setup({ kind: "tool", ptyId: "p9" });
    const connecting = ended.session.connect();
    ended.attaches[0]!.resolve({ state: "closed", gap: false, replay: [{ seq: 1, text: "bye now" }] });
    await connecting;
    expect(ended.screen.text()).toContain("bye now");
    expect(ended.states.at(-1)).toBe("closed");
    expect(ended.banners.at(-1)).toMatchObject({ text: "Connection ended.", noButton: true });

    const lost = setup({ kind: "tool", ptyId: "p9" });
    const failing = lost.session.connect();
    lost.attaches[0]!.reject({ code: "failed", message: "Session not found." });
    await failing;
    expect(lost.states.at(-1)).toBe("error");
    expect(lost.banners.at(-1)).toMatchObject({ text: "Couldn't reattach the session.", noButton: true });
    expect(lost.log.some((l) => l[0] === "close")).toBe(false);
  });

  it("Reopen closes the old session; closing the tab closes the current one; a start that answers after cancel is closed", async () => {
    const h = setup();
    const first = h.session.connect();
    h.starts[0]!.resolve({ ok: true, ptyId: "p1" });
    await first;
    void h.session.connect();
    expect(h.log).toContainEqual(["close", "p1"]);
    h.session.cancel();
    h.starts[1]!.resolve({ ok: true, ptyId: "p2" });
    await flush();
    expect(h.log).toContainEqual(["close", "p2"]);
    expect(h.session.sessionId).toBeNull();
    const third = h.session.connect();
    h.starts[2]!.resolve({ ok: true, ptyId: "p3" });
    await third;
    h.session.dispose();
    expect(h.log.at(-1)).toEqual(["close", "p3"]);
  });

  it("restores by attaching: saved screen, gap line, replay, then live output above the replay only", async () => {
    const h = setup();
    const restoring = h.session.restore({ sessionId: "p1", snapshot: "SAVED", fromSeq: 5 });
    expect(h.log[0]).toEqual(["attach", "p1", 5]);
    h.data("p1", "live-6", 6);
    h.data("p1", "live-8", 8);
    h.attaches[0]!.resolve({ state: "connected", gap: true, replay: [{ seq: 5, text: "r5" }, { seq: 6, text: "r6" }, { seq: 7, text: "r7" }] });
    await restoring;
    const text = h.screen.text();
    expect(text.indexOf("SAVED")).toBeLessThan(text.indexOf("[Some earlier output couldn't be moved]"));
    expect(h.screen.out.filter((t) => t.startsWith("r") || t.startsWith("live"))).toEqual(["r5", "r6", "r7", "live-8"]);
    expect(h.states.at(-1)).toBe("connected");
  });

  it("a failed attach ends in the error state", async () => {
    const h = setup();
    const restoring = h.session.restore({ sessionId: "p1", snapshot: null, fromSeq: 1 });
    h.attaches[0]!.reject(new Error("Session not found."));
    await restoring;
    expect(h.states.at(-1)).toBe("error");
    expect(h.banners.at(-1)).toMatchObject({ text: "Couldn't reattach the session." });
  });
});
