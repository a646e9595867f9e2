import { setLanguage } from "../i18n";
import { SessionEventRouter } from "./router";
import { TerminalSession, type Banner, type Screen, type SessionSettings, type SshCalls } from "./session";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

/** A screen that records what was written and completes each write when `flush` runs. */
function fakeScreen(): Screen & { out: string[]; flush(): void; scrollback: string } {
  const waiting: (() => void)[] = [];
  const screen = {
    cols: 80, rows: 24, out: [] as string[], scrollback: "",
    write(text: string, done?: () => void) {
      screen.out.push(text);
      if (done) waiting.push(done);
    },
    flush() {
      for (const done of waiting.splice(0)) done();
    },
    fit() {},
    resize(cols: number, rows: number) {
      screen.cols = cols;
      screen.rows = rows;
    },
    serialize(lines?: number) {
      return lines === undefined ? screen.scrollback : `cut${lines}`;
    },
    writeConnectingLine(text: string) {
      screen.out.push(`connecting:${text}`);
    },
    writeBanner(text: string) {
      screen.write(text);
    },
    eraseConnectingLine() {
      screen.out.push("erase");
    },
  };
  return screen;
}

function setup(settings: Partial<SessionSettings> = {}, duplicate: { source: string; shared: boolean; folder?: string; askFolder?: boolean } | null = null, jumpRefused = false,
  vimPath?: string) {
  const log: unknown[][] = [];
  const connects: ReturnType<typeof deferred<unknown>>[] = [];
  const attaches: ReturnType<typeof deferred<unknown>>[] = [];
  const calls: SshCalls = {
    connect: (...a) => (log.push(["connect", ...a]), connects.push(deferred()), connects.at(-1)!.promise),
    duplicate: (...a) => (log.push(["duplicate", ...a]), connects.push(deferred()), connects.at(-1)!.promise),
    attach: (...a) => (log.push(["attach", ...a]), attaches.push(deferred()), attaches.at(-1)!.promise),
    write: (...a) => log.push(["write", ...a]),
    resize: (...a) => log.push(["resize", ...a]),
    ack: (...a) => log.push(["ack", ...a]),
    close: (...a) => log.push(["close", ...a]),
    isRecording: async () => false,
    foreground: (...a) => (log.push(["foreground", ...a]), Promise.resolve(probeAnswer)),
    cwd: (...a) => (log.push(["cwd", ...a]), folderAsked.promise),
  };
  const banners: Banner[] = [];
  const states: string[] = [];
  let unlocked = true;
  let probeAnswer: unknown = null;
  const shellState = { alternate: false, title: "", commandRunning: false };
  let target = { host: "h", port: 22 };
  const folderAsked = deferred<unknown>();
  const frame = {
    state: (s: string) => states.push(s),
    sessionId: () => undefined,
    recording: () => undefined,
    banner: (b: Banner) => banners.push(b),
    size: () => undefined,
    unlockVault: async () => unlocked,
    vimEnded: vi.fn(),
  };
  const clock = { now: 1_000_000 };
  const router = new SessionEventRouter(() => clock.now);
  const screen = fakeScreen();
  const all: SessionSettings = {
    autoReconnectSec: 0, autoReconnectMax: 3, disconnectKeys: true, splash: "oneLine", showDisconnectHint: true, ...settings,
  };
  const session = new TerminalSession(
    { serverId: "srv", target: () => target, duplicate, settings: () => all, shell: () => shellState, resetShell: () => undefined, jumpRefused: () => jumpRefused,
      ...(vimPath ? { vimPath } : {}) },
    screen, calls, router, frame,
    () => clock.now,
  );
  const only = (kind: string) => log.filter((e) => e[0] === kind);
  return {
    session, log, only, frame, connects, attaches, banners, states, router, screen, shellState, clock,
    setUnlocked: (v: boolean) => (unlocked = v),
    setProbe: (v: unknown) => (probeAnswer = v),
    setTarget: (v: { host: string; port: number }) => (target = v),
    folderAsked,
  };
}

const flushAsync = () => new Promise((r) => setTimeout(r, 0));
const state = (state: string, reason = "", message: string | null = null) => ({ kind: "state", state, message, reason }) as const;

beforeAll(() => setLanguage("en"));

describe("output flow control", () => {
  it("acknowledges each live chunk once, after the emulator processed it, with its UTF-16 length", async () => {
    const t = setup();
    const done = t.session.connect();
    // Output that arrives before the connect call answers waits in the router.
    t.router.dispatch("s1", { kind: "data", text: "early", seq: 1 });
    t.connects[0]!.resolve("s1");
    await done;
    t.screen.flush();
    await flushAsync();
    expect(t.only("ack")).toEqual([["ack", "s1", 5, 1]]);
    t.router.dispatch("s1", { kind: "data", text: "😀!", seq: 2 });
    t.router.dispatch("s1", { kind: "data", text: "😀!", seq: 2 });
    t.router.dispatch("s1", { kind: "data", text: "ab", seq: 3 });
    t.screen.flush();
    // What the emulator took in one go is acknowledged once: units added, the last sequence number.
    expect(t.only("ack")).toHaveLength(1);
    await flushAsync();
    expect(t.only("ack")).toEqual([["ack", "s1", 5, 1], ["ack", "s1", 5, 3]]);
  });

  it("never acknowledges replayed output and drops live duplicates of it after a detach", async () => {
    const t = setup();
    const done = t.session.connect();
    t.connects[0]!.resolve("s1");
    await done;
    t.router.dispatch("s1", { kind: "data", text: "a", seq: 1 });
    t.router.dispatch("s1", { kind: "detached" });
    expect(t.only("attach")).toEqual([["attach", "s1", 2]]);
    t.router.dispatch("s1", { kind: "data", text: "b", seq: 2 });
    t.router.dispatch("s1", { kind: "data", text: "c", seq: 3 });
    t.attaches[0]!.resolve({ gap: true, replay: [{ seq: 2, text: "b" }], state: "connected" });
    await flushAsync();
    t.screen.flush();
    await flushAsync();
    expect(t.screen.out.filter((o) => /^[abc]$/.test(o))).toEqual(["a", "b", "c"]);
    expect(t.screen.out.some((o) => o.includes("Some earlier output couldn't be moved"))).toBe(true);
    expect(t.only("ack")).toEqual([["ack", "s1", 1, 1], ["ack", "s1", 1, 3]]);
  });
});

describe("input while connecting", () => {
  it("keeps typed text in order until the session is live, then sends it before later keys", async () => {
    const t = setup();
    const done = t.session.connect();
    t.session.typed("l");
    t.session.typed("s");
    t.connects[0]!.resolve("s1");
    await done;
    t.session.typed("\r");
    expect(t.only("write")).toEqual([]);
    t.router.dispatch("s1", state("connected"));
    t.session.typed("x");
    expect(t.only("write")).toEqual([["write", "s1", "ls\r"], ["write", "s1", "x"]]);
  });

  it("hands the reported folder to the back end on the first connect only, and types nothing", async () => {
    const t = setup({}, { source: "src", shared: false, folder: "/tmp/it's here" });
    const first = t.session.connect();
    await flushAsync();
    expect(t.log[0]).toEqual(["connect", "srv", 80, 24, { duplicateOf: "src", cwd: "/tmp/it's here" }]);
    t.connects[0]!.resolve("s1");
    await first;
    t.router.dispatch("s1", state("connected"));
    expect(t.only("write")).toEqual([]);
    t.router.dispatch("s1", state("closed", "network"));
    t.session.reconnect();
    await flushAsync();
    expect(t.log.at(-1)).toEqual(["connect", "srv", 80, 24, undefined]);
  });

  it.each([["a new connection", false], ["the shared connection", true]])(
    "asks the source's shell for its folder before opening a copy on %s", async (_what, shared) => {
      const t = setup({}, { source: "src", shared, askFolder: true });
      const first = t.session.connect();
      expect(t.log).toEqual([["cwd", "src"]]);
      t.folderAsked.resolve("/var/log");
      await flushAsync();
      expect(t.log[1]).toEqual(shared ? ["duplicate", "src", "srv", 80, 24, { cwd: "/var/log" }]
        : ["connect", "srv", 80, 24, { duplicateOf: "src", cwd: "/var/log" }]);
      t.connects[0]!.resolve("s1");
      await first;
      t.router.dispatch("s1", state("connected"));
      t.session.typed("ls\r");
      expect(t.only("write")).toEqual([["write", "s1", "ls\r"]]);
    });

  it.each([["no folder", null], ["a failed query", new Error("gone")], ["control characters", "/tmp\nrm -rf ~"], ["a relative folder", "tmp"]])(
    "opens the copy in the server's own folder for %s", async (_what, answer) => {
      const t = setup({}, { source: "src", shared: false, askFolder: true });
      const first = t.session.connect();
      if (answer instanceof Error) t.folderAsked.reject(answer);
      else t.folderAsked.resolve(answer);
      await flushAsync();
      expect(t.only("connect")).toEqual([["connect", "srv", 80, 24, { duplicateOf: "src" }]]);
      t.connects[0]!.resolve("s1");
      await first;
      t.router.dispatch("s1", state("connected"));
      expect(t.only("write")).toEqual([]);
    });

  it("opens vim from a terminal of the server without asking or handing on a folder", async () => {
    const t = setup({}, { source: "src", shared: false, askFolder: true }, false, "/etc/hosts");
    const first = t.session.connect();
    await flushAsync();
    expect(t.log).toEqual([["connect", "srv", 80, 24, { duplicateOf: "src", vimPath: "/etc/hosts" }]]);
    t.connects[0]!.resolve("s1");
    await first;
    t.router.dispatch("s1", state("connected"));
    expect(t.only("write")).toEqual([]);
  });
});

describe("connect results", () => {
  it("closes the session a pending connect returns after the tab closed", async () => {
    const t = setup();
    const done = t.session.connect();
    t.session.dispose();
    t.connects[0]!.resolve("late");
    await done;
    expect(t.only("close")).toEqual([["close", "late"]]);
  });

  it("asks to unlock a locked vault once and retries without the vault when it stays locked", async () => {
    const t = setup();
    t.setUnlocked(false);
    const done = t.session.connect();
    t.connects[0]!.reject(Object.assign(new Error("locked"), { detail: "vault_locked" }));
    await flushAsync();
    expect(t.log.at(-1)).toEqual(["connect", "srv", 80, 24, { skipVault: true }]);
    t.connects[1]!.reject(Object.assign(new Error("still locked"), { detail: "vault_locked" }));
    await done;
    expect(t.only("connect")).toHaveLength(2);
    expect(t.states.at(-1)).toBe("error");
    expect(t.screen.out.some((o) => o.includes("[Connection failed] still locked"))).toBe(true);
  });

  it("names the server as it is at each connect: a port corrected after a failed connect", async () => {
    const t = setup();
    const failed = t.session.connect();
    t.connects[0]!.reject(new Error("refused"));
    await failed;
    t.setTarget({ host: "h", port: 2222 });
    t.session.reconnect();
    await flushAsync();
    t.connects[1]!.resolve("s1");
    await flushAsync();
    t.router.dispatch("s1", state("connected"));
    const connecting = t.screen.out.filter((o) => o.startsWith("connecting:"));
    expect(connecting.map((o) => /h:\d+/.exec(o)?.[0])).toEqual(["h:22", "h:2222"]);
    const after = t.screen.out.slice(t.screen.out.lastIndexOf("erase"));
    expect(after.join("")).toContain("h:2222");
    expect(after.join("")).not.toMatch(/h:22\b/);
  });

  it("cancels a connect with Esc and closes the late session", async () => {
    const t = setup();
    const done = t.session.connect();
    t.session.cancel();
    t.connects[0]!.resolve("s1");
    await done;
    expect(t.only("close")).toEqual([["close", "s1"]]);
    expect(t.banners.at(-1)).toEqual({ kind: "message", text: "Connection canceled." });
  });
});

describe("auto-reconnect", () => {
  afterEach(() => vi.useRealTimers());

  it("offers no reconnect, by button, keys or countdown, when the policy refuses the server's jump hosts", async () => {
    vi.useFakeTimers();
    const t = setup({ autoReconnectSec: 5 }, null, true);
    const done = t.session.connect();
    t.connects[0]!.resolve("s0");
    await done;
    const refusal = "Admin policy does not allow connections through a jump host.";
    t.router.dispatch("s0", state("error", "other", refusal));
    expect(t.banners.at(-1)).toEqual({ kind: "message", text: refusal, noButton: true });
    expect(t.screen.out.some((o) => o.includes("Enter"))).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.only("connect")).toHaveLength(1);
  });

  it("reconnects up to the maximum, then shows the stop note; an exit never reconnects", async () => {
    vi.useFakeTimers();
    const t = setup({ autoReconnectSec: 5, autoReconnectMax: 3 });
    const done = t.session.connect();
    t.connects[0]!.resolve("s0");
    await done;
    t.router.dispatch("s0", state("connected"));
    t.router.dispatch("s0", state("error", "network", "reset"));
    for (let attempt = 1; attempt <= 3; attempt++) {
      expect(t.banners.at(-1)).toMatchObject({ countdown: { secondsLeft: 5, attempt, max: 3 } });
      await vi.advanceTimersByTimeAsync(4999);
      expect(t.only("connect")).toHaveLength(attempt);
      await vi.advanceTimersByTimeAsync(1);
      expect(t.only("connect")).toHaveLength(attempt + 1);
      t.connects[attempt]!.resolve(`s${attempt}`);
      await vi.advanceTimersByTimeAsync(0);
      t.router.dispatch(`s${attempt}`, state("error", "network", "refused"));
    }
    expect(t.banners.at(-1)).toMatchObject({ stop: "Stopped after 3 retries without a connection." });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.only("connect")).toHaveLength(4);

    const exit = setup({ autoReconnectSec: 5 });
    const d2 = exit.session.connect();
    exit.connects[0]!.resolve("e");
    await d2;
    exit.router.dispatch("e", state("closed", "exit"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(exit.only("connect")).toHaveLength(1);
  });
});

describe("vim tabs", () => {
  it("tell the frame when vim was quit, and reconnect as any tab when the connection broke", async () => {
    vi.useFakeTimers();
    for (const [reason, ended, reconnects] of [["exit", 1, 1], ["network", 0, 2]] as const) {
      const t = setup({ autoReconnectSec: 5 }, null, false, "/etc/hosts");
      const done = t.session.connect();
      t.connects[0]!.resolve("v1");
      await done;
      expect(t.log[0]).toEqual(["connect", "srv", expect.any(Number), expect.any(Number), { vimPath: "/etc/hosts" }]);
      t.router.dispatch("v1", state("connected"));
      t.router.dispatch("v1", state("closed", reason));
      await vi.advanceTimersByTimeAsync(6000);
      expect(t.frame.vimEnded).toHaveBeenCalledTimes(ended);
      expect(t.only("connect")).toHaveLength(reconnects);
    }
    vi.useRealTimers();
  });
});

describe("disconnect hint", () => {
  async function live(t: ReturnType<typeof setup>) {
    const done = t.session.connect();
    t.connects[0]!.resolve("s1");
    await done;
    t.router.dispatch("s1", state("connected"));
  }

  it("names what the foreground probe found running when the connection drops", async () => {
    const t = setup();
    await live(t);
    t.setProbe([
      { command: "-bash" }, { command: "/usr/bin/tmux new" }, { command: "make   -j8 all" }, { command: "rsync " + "x".repeat(60) },
      { command: "top" },
    ]);
    t.session.typed("make\r");
    t.session.probeTick();
    expect(t.only("foreground")).toEqual([]);
    t.clock.now += 2000;
    t.session.probeTick();
    expect(t.only("foreground")).toEqual([["foreground", "s1"]]);
    await flushAsync();
    t.router.dispatch("s1", state("error", "network", "reset"));
    const banner = t.banners.at(-1) as { hint?: string };
    expect(banner.hint).toBe(
      `Work that was running (\`make -j8 all\`, \`rsync ${"x".repeat(34)}…\` and 1 more) may have ended. Run long jobs inside tmux or screen.`,
    );
  });

  it.each([
    [{ alternate: true, title: "vim notes", commandRunning: false }, "Work that was running (`vim notes`) may have ended. Run long jobs inside tmux or screen."],
    [{ alternate: false, title: "", commandRunning: true }, "Work that was running may have ended. Run long jobs inside tmux or screen."],
    [{ alternate: false, title: "", commandRunning: false }, undefined],
  ])("without a probe result uses the screen state %j", async (shell, hint) => {
    const t = setup();
    await live(t);
    Object.assign(t.shellState, shell);
    t.router.dispatch("s1", state("closed", "server"));
    expect((t.banners.at(-1) as { hint?: string }).hint).toBe(hint);
  });

  it("gives no hint for a session that never connected", async () => {
    const t = setup();
    const done = t.session.connect();
    t.connects[0]!.resolve("s1");
    await done;
    t.shellState.commandRunning = true;
    t.router.dispatch("s1", state("error", "connect", "refused"));
    expect((t.banners.at(-1) as { hint?: string }).hint).toBeUndefined();
  });
});

describe("tab moves", () => {
  it("cuts a snapshot over 8 MiB, marks the gap, ignores output while moving and resumes after the last sequence", async () => {
    const t = setup();
    const done = t.session.connect();
    t.connects[0]!.resolve("s1");
    await done;
    t.router.dispatch("s1", { kind: "data", text: "x", seq: 7 });
    t.screen.scrollback = "é".repeat(5 * 1024 * 1024);
    const snap = await t.session.moveSnapshot(async () => t.screen.flush());
    expect(snap).toMatchObject({ lastSeq: 7, truncated: true, cols: 80, rows: 24 });
    expect(snap.snapshot).toContain("Some earlier output couldn't be moved");
    expect(snap.snapshot.endsWith("cut2000")).toBe(true);
    await expect(t.session.moveSnapshot(async () => undefined)).rejects.toThrow("There is no session to move.");
    t.router.dispatch("s1", { kind: "data", text: "during", seq: 8 });
    expect(t.screen.out).not.toContain("during");
    snap.resume();
    expect(t.only("attach")).toEqual([["attach", "s1", 8]]);
  });

  it("restores from a descriptor and reports a failed re-attach", async () => {
    const t = setup();
    const done = t.session.restore({ sessionId: "r", snapshot: "screen", fromSeq: 42, size: { cols: 100, rows: 30 } });
    expect(t.only("attach")).toEqual([["attach", "r", 42]]);
    t.attaches[0]!.reject(new Error("Session not found."));
    await done;
    expect(t.screen.out[0]).toBe("screen");
    expect(t.screen.cols).toBe(100);
    expect(t.banners.at(-1)).toEqual({ kind: "message", text: "Couldn't reattach the session." });
    expect(t.states.at(-1)).toBe("error");
  });
});
