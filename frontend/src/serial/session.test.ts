import { setLanguage } from "../i18n";
import { SessionEventRouter } from "../terminal/router";
import type { Banner } from "../terminal/session";
import { deferred, fakeScreen } from "../test/fakeScreen";
import { connectSerialEvents } from "./events";
import type { ErrorNotice } from "./model";
import { SerialSession, type SerialCalls, type SerialTarget } from "./session";

function setup(over: Partial<SerialTarget> = {}) {
  const log: unknown[][] = [];
  const opens: ReturnType<typeof deferred<unknown>>[] = [];
  const attaches: ReturnType<typeof deferred<unknown>>[] = [];
  const calls: SerialCalls = {
    open: (...a) => (log.push(["open", ...a]), opens.push(deferred()), opens.at(-1)!.promise),
    attach: (...a) => (log.push(["attach", ...a]), attaches.push(deferred()), attaches.at(-1)!.promise),
    write: (...a) => log.push(["write", ...a]),
    ack: (...a) => log.push(["ack", ...a]),
    close: (...a) => log.push(["close", ...a]),
  };
  const on: Record<string, (...a: unknown[]) => void> = {};
  const router = new SessionEventRouter();
  connectSerialEvents(router, {
    onData: (h) => ((on.data = h), () => undefined),
    onState: (h) => ((on.state = h), () => undefined),
    onDetached: (h) => ((on.detached = h), () => undefined),
  });
  const states: string[] = [];
  const banners: Banner[] = [];
  const errors: ErrorNotice[] = [];
  let wasOpen = 0;
  const screen = fakeScreen();
  const target: SerialTarget = {
    serverId: "", settings: { port: "/dev/ttyUSB0", baud: 9600 }, port: "/dev/ttyUSB0", reconnect: "onReplug", encoding: "utf-8",
    startupCommands: [], startupDelayMs: 300, ...over,
  };
  const frame = {
    state: (s: string) => states.push(s), sessionId: () => undefined, recording: () => undefined,
    banner: (b: Banner) => banners.push(b), size: () => undefined, unlockVault: async () => false,
  };
  const session = new SerialSession(() => target, screen, calls, router, frame, { wasOpen: () => wasOpen++, showError: (n) => errors.push(n) });
  const state = (value: Record<string, unknown>) => on.state!({ sessionId: "s1", summary: "9600 8N1", ...value });
  return { session, log, opens, attaches, states, banners, errors, screen, on, state, wasOpen: () => wasOpen };
}

async function opened(h: ReturnType<typeof setup>) {
  const started = h.session.connect();
  h.opens[0]!.resolve("s1");
  await started;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => setLanguage("en"));
afterEach(() => vi.useRealTimers());

describe("serial session", () => {
  it("opens a quick tab with its settings and encoding, and an entry by its id", async () => {
    const h = setup();
    void h.session.connect();
    expect(h.log[0]).toEqual(["open", { settings: { port: "/dev/ttyUSB0", baud: 9600 }, encoding: "utf-8" }]);
    expect(h.screen.out[0]).toBe("connecting:Opening port /dev/ttyUSB0… (Esc: cancel)");
    const e = setup({ serverId: "srv", settings: undefined, encoding: "euc-kr" } as Partial<SerialTarget>);
    void e.session.connect();
    expect(e.log[0]).toEqual(["open", { serverId: "srv", encoding: "euc-kr" }]);
  });

  it("takes the opening line away once, before the port's first output even when that comes before the open state", async () => {
    const h = setup();
    await opened(h);
    h.on.data!("s1", "boot log\r\n", 1);
    h.state({ state: "open" });
    h.on.data!("s1", "more\r\n", 2);
    expect(h.screen.out.filter((w) => !w.startsWith("\x1b"))).toEqual([
      "connecting:Opening port /dev/ttyUSB0… (Esc: cancel)", "erase", "boot log\r\n", expect.stringContaining("[Port /dev/ttyUSB0 is open"), "more\r\n",
    ]);
    expect(h.states.at(-1)).toBe("connected");
  });

  it.each([
    ["en", "\x1b[90m[Port /dev/ttyUSB0 is open · 9600 8N1]"],
    ["ko", "\x1b[90m[포트 /dev/ttyUSB0 열림 · 9600 8N1]"],
  ])("says once which port opened with which settings (%s)", async (language, said) => {
    setLanguage(language);
    const h = setup();
    await opened(h);
    h.state({ state: "open" });
    h.state({ state: "waiting" });
    h.state({ state: "open" });
    expect(h.screen.out.filter((w) => w.includes(said))).toHaveLength(1);
  });

  it("a rejected open writes the reason in red and ends in error", async () => {
    const h = setup();
    const started = h.session.connect();
    h.opens[0]!.reject(new Error("Argument 0 must be an object"));
    await started;
    expect(h.screen.text()).toContain("\x1b[31m[Connection failed] Argument 0 must be an object");
    expect(h.states.at(-1)).toBe("error");
  });

  it("follows open, waiting and reopen: one notice per waiting period, the reopened line, start-up lines after each opening", async () => {
    vi.useFakeTimers();
    const h = setup({ startupCommands: ["enable", "terminal length 0"], startupDelayMs: 100 });
    await opened(h);
    h.state({ state: "opening" });
    expect(h.states.at(-1)).toBe("connecting");
    h.state({ state: "open" });
    expect(h.states.at(-1)).toBe("connected");
    expect(h.screen.out).toContain("erase");
    expect(h.wasOpen()).toBe(1);
    vi.advanceTimersByTime(100);
    expect(h.log.filter((l) => l[0] === "write")).toEqual([["write", "s1", "enable\r"]]);
    vi.advanceTimersByTime(100);
    expect(h.log.filter((l) => l[0] === "write")).toHaveLength(2);
    h.state({ state: "waiting" });
    h.state({ state: "waiting", error: { code: "notFound", message: "gone" } });
    const gone = "The USB device was removed. It reopens automatically when you plug it in again";
    expect(h.screen.out.filter((t) => t.includes(gone))).toHaveLength(1);
    expect(h.states.at(-1)).toBe("connecting");
    expect(h.banners.at(-1)).toMatchObject({ text: gone });
    h.state({ state: "open" });
    expect(h.screen.text()).toContain("\x1b[32m[Port reopened]");
    expect(h.banners.at(-1)).toBeNull();
    vi.advanceTimersByTime(200);
    expect(h.log.filter((l) => l[0] === "write")).toHaveLength(4);
  });

  it("start-up lines stop when the session goes", async () => {
    vi.useFakeTimers();
    const h = setup({ startupCommands: ["a", "b"], startupDelayMs: 100 });
    await opened(h);
    h.state({ state: "open" });
    vi.advanceTimersByTime(100);
    h.state({ state: "closed", reason: "unplugged" });
    vi.advanceTimersByTime(500);
    expect(h.log.filter((l) => l[0] === "write")).toEqual([["write", "s1", "a\r"]]);
  });

  it.each([
    ["permission", { code: "permission", message: "denied", group: "dialout" }, "error", true, "\x1b[90m[sudo usermod -aG dialout $USER]"],
    ["busy", { code: "busy", message: "Port busy" }, "error", true, "[Port busy]"],
    ["settings", { code: "settings", message: "Bad baud" }, "error", false, "[Bad baud]"],
  ])("closed with a %s error", async (_name, error, view, dialog, written) => {
    const h = setup();
    await opened(h);
    h.state({ state: "closed", reason: "error", error });
    expect(h.states.at(-1)).toBe(view);
    expect(h.screen.text()).toContain(written);
    expect(h.errors.length > 0).toBe(dialog);
    expect(h.session.sessionId).toBeNull();
  });

  it("a refusal sent before the open answered still reaches the tab; a close by the user changes nothing", async () => {
    const h = setup();
    const started = h.session.connect();
    h.state({ state: "closed", reason: "policy", error: { code: "policy", message: "Admin policy does not allow this port." } });
    h.opens[0]!.resolve("s1");
    await started;
    expect(h.states.at(-1)).toBe("error");
    expect(h.screen.text()).toContain("[Admin policy does not allow this port.]");
    const u = setup();
    await opened(u);
    u.state({ state: "open" });
    u.state({ state: "closed", reason: "user" });
    expect(u.states.at(-1)).toBe("connected");
  });

  it("writes output once and acknowledges it; detached attaches from the next number; the modem hint follows a probe on ttyACM", async () => {
    const h = setup({ port: "/dev/ttyACM0" });
    await opened(h);
    h.state({ state: "open" });
    h.on.data!("s1", "AT+CGMI\r", 1);
    h.on.data!("s1", "AT+CGMI\r", 1);
    h.screen.flush();
    await Promise.resolve();
    expect(h.screen.out.filter((t) => t === "AT+CGMI\r")).toHaveLength(1);
    expect(h.log.filter((l) => l[0] === "ack")).toEqual([["ack", "s1", 8, 1]]);
    expect(h.screen.text()).toContain("ModemManager may be holding this port.");
    h.on.detached!("s1");
    expect(h.log.at(-1)).toEqual(["attach", "s1", 2]);
  });

  it("merges the acknowledgements of one emulator slice, but never across a re-attach", async () => {
    const h = setup();
    await opened(h);
    h.state({ state: "open" });
    h.on.data!("s1", "one", 1);
    h.on.data!("s1", "two", 2);
    h.on.detached!("s1");
    h.attaches[0]!.resolve({ state: "connected", serialState: "open", gap: false, replay: [] });
    await flush();
    h.on.data!("s1", "three", 3);
    h.screen.flush();
    await flush();
    expect(h.log.filter((l) => l[0] === "ack")).toEqual([["ack", "s1", 6, 2], ["ack", "s1", 5, 3]]);
  });

  it("a restored tab replays everything and sends no start-up lines", async () => {
    vi.useFakeTimers();
    const h = setup({ startupCommands: ["x"], startupDelayMs: 10 });
    const restoring = h.session.restore({ sessionId: "s1", snapshot: null, fromSeq: null });
    expect(h.log[0]).toEqual(["attach", "s1", null]);
    h.attaches[0]!.resolve({ state: "connected", serialState: "open", gap: true, replay: [{ seq: 1, text: "boot\r\n" }] });
    await restoring;
    vi.advanceTimersByTime(100);
    expect(h.states.at(-1)).toBe("connected");
    expect(h.screen.out).toContain("boot\r\n");
    expect(h.log.some((l) => l[0] === "write")).toBe(false);
  });

  it("closing the tab closes the port unless it is moving", async () => {
    const h = setup();
    await opened(h);
    h.session.dispose();
    expect(h.log.at(-1)).toEqual(["close", "s1"]);
    const m = setup();
    await opened(m);
    await m.session.moveSnapshot(async () => undefined);
    m.session.dispose();
    expect(m.log.some((l) => l[0] === "close")).toBe(false);
  });
});
