/* The input gate's holding, judging and memory, on a headless emulator with a scripted shell. */
import { Terminal } from "@xterm/headless";
import { TerminalInputGate, type GateUi } from "./gate";
import type { Action, GuardDecision } from "./model";

const decision = (action: Action, extra: Partial<GuardDecision> = {}): GuardDecision => ({
  checkId: `c-${action}`, verdict: { action, grade: "prod", hits: [{ ruleId: "fs.rm", name: "Remove", severity: "danger", source: "builtin", action }], unparseable: false },
  needsHuman: action === "confirm" || action === "typeName", serverName: "web1", commandMasked: "", allowProceed: action !== "block",
  allowSnooze: false, allowException: false, expiresAt: 0, ...extra,
});

interface Rig {
  term: Terminal;
  gate: TerminalInputGate;
  sent: string[];
  check: ReturnType<typeof vi.fn>;
  uncertain: ReturnType<typeof vi.fn>;
  ui: GateUi & { answer: "proceed" | "cancel"; dialogs: number };
  clock: { now: number };
  /** Output from the session, drawn before the promise settles. */
  out(text: string): Promise<void>;
  /** A key the shell echoes at once. */
  key(text: string, echo?: boolean): Promise<void>;
  /** Enter, settled once the gate holds nothing. */
  enter(): Promise<void>;
}

function rig(answer: (request: { command: string }) => Promise<GuardDecision> = async () => decision("allow"), opts: { budget?: number; level?: string; enabled?: boolean } = {}): Rig {
  const term = new Terminal({ cols: 40, rows: 10, allowProposedApi: true });
  const sent: string[] = [];
  const clock = { now: 1_000_000 };
  const check = vi.fn(answer);
  const uncertain = vi.fn(async () => decision("allow"));
  const ui = {
    answer: "cancel" as "proceed" | "cancel",
    dialogs: 0,
    openDialog: vi.fn(async () => {
      ui.dialogs++;
      return ui.answer;
    }),
    checkFailed: vi.fn(async () => undefined),
    showBand: vi.fn(), setSlow: vi.fn(), setSkip: vi.fn(), setUncertain: vi.fn(), setMethod: vi.fn(),
  };
  const gate = new TerminalInputGate({
    term, ui, send: (d) => sent.push(d),
    api: { check: check as never, uncertain: uncertain as never, forgetSession: vi.fn() },
    sessionId: () => "s1", serverId: () => "srv", serverLevel: () => opts.level,
    status: () => (opts.enabled === false ? ({ enabled: false } as never) : null),
    now: () => clock.now,
    sleep: async (ms) => {
      clock.now += ms;
    },
    checkBudgetMs: opts.budget ?? 5000,
  });
  term.parser.registerOscHandler(133, (d) => (gate.noteOsc133(d), true));
  const out = (text: string) => new Promise<void>((resolve) => {
    gate.noteOutput();
    term.write(text, resolve);
  });
  const settled = () => vi.waitFor(() => expect(gate.gate.holding).toBe(false));
  return {
    term, gate, sent, check, uncertain, ui, clock, out,
    async key(text, echo = true) {
      clock.now += 80;
      gate.onData(text);
      await settled();
      if (echo) {
        clock.now += 5;
        await out(text);
      }
    },
    async enter() {
      clock.now += 80;
      gate.onData("\r");
      await settled();
    },
  };
}

const typeLine = async (r: Rig, text: string) => {
  for (const ch of text) await r.key(ch);
};
const commands = (r: Rig) => r.check.mock.calls.map(([q]) => (q as { command: string }).command);

describe("input gate", () => {
  it("passes keystrokes at once and holds the Enter until the check answers", async () => {
    let release!: (d: GuardDecision) => void;
    const r = rig(() => new Promise((res) => (release = res)));
    await r.out("user@web1:~$ ");
    await typeLine(r, "ls");
    expect(r.sent).toEqual(["l", "s"]);
    r.gate.onData("\r");
    await vi.waitFor(() => expect(r.check).toHaveBeenCalled());
    r.gate.onData("x");
    expect(r.sent).toEqual(["l", "s"]);
    release(decision("allow"));
    await vi.waitFor(() => expect(r.sent).toEqual(["l", "s", "\r", "x"]));
    expect(commands(r)).toEqual(["ls"]);
  });

  it("uses the typed characters when the screen shows only a prefix of them", async () => {
    const r = rig();
    await r.out("user@web1:~$ ");
    await r.key("r");
    await r.key("m", false);
    await r.enter();
    expect(r.check.mock.calls[0]![0]).toMatchObject({ command: "rm", context: { lineMethod: "shadow" } });
  });

  it("checks a line typed before the previous command answered from the typed characters", async () => {
    const r = rig();
    await r.out("user@web1:~$ ");
    await typeLine(r, "sleep 9");
    await r.enter();
    // Typed while the command still runs: the screen holds output, not the line.
    r.gate.onData("r");
    r.gate.onData("m");
    await r.out("zzz");
    r.clock.now += 300;
    await r.enter();
    expect(r.check.mock.calls[1]![0]).toMatchObject({ command: "rm", context: { lineMethod: "shadow" } });
  });

  it("sends a line at a password prompt unchecked and says why", async () => {
    const r = rig();
    await r.out("[sudo] password for ann: ");
    await r.key("s", false);
    await r.key("3", false);
    await r.enter();
    expect(r.check).not.toHaveBeenCalled();
    expect(r.sent.at(-1)).toBe("\r");
    expect(r.ui.setSkip).toHaveBeenLastCalledWith("secret");
  });

  it("reports a line that was never echoed as unchecked", async () => {
    const r = rig();
    await r.out("> ");
    await r.out("\x1b[2J\x1b[H");
    await r.key("a", false);
    r.clock.now += 900;
    await r.enter();
    expect(r.check).not.toHaveBeenCalled();
    expect(r.uncertain).toHaveBeenCalledWith({ serverId: "srv", sessionId: "s1", reason: "noEcho" });
    expect(r.ui.setSkip).toHaveBeenLastCalledWith("noEcho");
  });

  it.each([
    ["a trailing backslash joins with a blank", ["rm -rf \\", "/srv"], "rm -rf /srv"],
    ["an open quote joins with a line feed", ["echo 'a", "b'"], "echo 'a\nb'"],
    ["a trailing && joins", ["cd /srv &&", "rm -rf *"], "cd /srv && rm -rf *"],
  ])("checks a continued command as one: %s", async (_name, lines, joined) => {
    const r = rig();
    for (const line of lines) {
      await r.out("\r\n> ");
      await typeLine(r, line);
      await r.enter();
    }
    expect(commands(r).at(-1)).toBe(joined);
  });

  it("starts over after 8 joined lines", async () => {
    const r = rig();
    for (let i = 0; i < 10; i++) {
      await r.out("\r\n> ");
      await typeLine(r, `a${i} \\`);
      await r.enter();
    }
    expect(commands(r)[8]).toBe("a0 a1 a2 a3 a4 a5 a6 a7 a8 \\");
    expect(commands(r)[9]).toBe("a9 \\");
  });

  it("drops the Enter and says the line could not be checked when the check fails or stays silent", async () => {
    for (const answer of [() => Promise.reject(new Error("down")), () => new Promise<GuardDecision>(() => undefined)]) {
      const r = rig(answer, { budget: 50 });
      await r.out("user@web1:~$ ");
      await typeLine(r, "rm -rf /");
      await r.enter();
      expect(r.sent).not.toContain("\r");
      expect(r.ui.checkFailed).toHaveBeenCalledTimes(1);
      expect(r.uncertain).not.toHaveBeenCalled();
    }
  });

  it("loses keys typed while the dialog is open; Cancel leaves the line unsent, Run once sends it", async () => {
    let open!: () => void;
    const r = rig(async () => decision("confirm"));
    r.ui.openDialog = vi.fn(() => new Promise<"proceed" | "cancel">((res) => (open = () => res(r.ui.answer))));
    await r.out("user@web1:~$ ");
    await typeLine(r, "rm x");
    r.gate.onData("\r");
    await vi.waitFor(() => expect(r.ui.openDialog).toHaveBeenCalled());
    r.gate.onData("y");
    open();
    await vi.waitFor(() => expect(r.gate.gate.holding).toBe(false));
    expect(r.sent).toEqual(["r", "m", " ", "x"]);
    r.ui.answer = "proceed";
    r.gate.onData("\r");
    await vi.waitFor(() => expect(r.ui.openDialog).toHaveBeenCalledTimes(2));
    open();
    await vi.waitFor(() => expect(r.sent.at(-1)).toBe("\r"));
  });

  it.each([
    ["Ctrl+L", "\f"],
    ["Ctrl+D", "\x04"],
  ])("still checks the line after %s, which leaves it in the shell", async (_name, key) => {
    const r = rig(async () => decision("block"));
    await r.out("user@web1:~$ ");
    await typeLine(r, "rm -rf /");
    await r.key(key, false);
    await r.enter();
    expect(commands(r)).toEqual(["rm -rf /"]);
    expect(r.sent).not.toContain("\r");
  });

  it("holds Ctrl+O, which runs the line, as it holds Enter", async () => {
    const r = rig(async () => decision("block"));
    await r.out("user@web1:~$ ");
    await typeLine(r, "rm -rf /");
    r.gate.onData("\x0f");
    await vi.waitFor(() => expect(r.gate.gate.holding).toBe(false));
    expect(commands(r)).toEqual(["rm -rf /"]);
    expect(r.sent).not.toContain("\x0f");
  });

  it("shows the checking mark for a slow check and takes it away when the dialog opens", async () => {
    const r = rig(() => new Promise((res) => setTimeout(() => res(decision("confirm")), 260)));
    const order: string[] = [];
    r.ui.setSlow = vi.fn((on: boolean) => void order.push(`slow ${on}`));
    r.ui.openDialog = vi.fn(async () => (order.push("dialog"), "cancel" as const));
    await r.out("user@web1:~$ ");
    await typeLine(r, "rm x");
    await r.enter();
    expect(order.slice(0, 3)).toEqual(["slow true", "slow false", "dialog"]);
  });

  it("never sends a blocked line, whatever the dialog answers", async () => {
    const r = rig(async () => decision("block"));
    r.ui.answer = "proceed";
    await r.out("user@web1:~$ ");
    await typeLine(r, "rm -rf /");
    await r.enter();
    expect(r.sent).not.toContain("\r");
  });

  it("shows the band for a warning and sends at once", async () => {
    const r = rig(async () => decision("warn"));
    await r.out("user@web1:~$ ");
    await typeLine(r, "reboot");
    await r.enter();
    expect(r.ui.showBand).toHaveBeenCalledTimes(1);
    expect(r.sent.at(-1)).toBe("\r");
  });

  it("links a line of an approved paste to its check for 60 seconds", async () => {
    const r = rig();
    r.gate.rememberPaste("ls\r rm -rf /tmp/x \r", "paste-1");
    await r.out("user@web1:~$ ");
    await typeLine(r, "rm -rf /tmp/x");
    await r.enter();
    expect(r.check.mock.calls[0]![0]).toMatchObject({ context: { pasteCheckId: "paste-1" } });
    r.clock.now += 61_000;
    await r.out("\r\nuser@web1:~$ ");
    await typeLine(r, "rm -rf /tmp/x");
    await r.enter();
    expect((r.check.mock.calls[1]![0] as { context: object }).context).not.toHaveProperty("pasteCheckId");
  });

  it("checks several lines that come in one piece as a paste", async () => {
    const r = rig();
    await r.out("user@web1:~$ ");
    r.gate.onData("ls\rrm -rf /srv\r");
    await vi.waitFor(() => expect(r.sent).toEqual(["ls\rrm -rf /srv\r"]));
    expect(r.check.mock.calls[0]![0]).toMatchObject({ command: "ls\rrm -rf /srv", context: { source: "paste", sessionId: "s1" } });
  });

  it("lets a screened paste through without holding it again", async () => {
    const r = rig();
    r.gate.passthrough(() => r.gate.onData("ls\rpwd\r"));
    expect(r.sent).toEqual(["ls\rpwd\r"]);
    expect(r.check).not.toHaveBeenCalled();
  });

  it.each([
    ["the guard is off", { enabled: false }, "disabled"],
    ["the server's guard is off", { level: "off" }, "serverOff"],
  ])("sends unchecked when %s", async (_name, opts, reason) => {
    const r = rig(undefined, opts);
    await r.out("user@web1:~$ ");
    await typeLine(r, "rm -rf /");
    await r.enter();
    expect(r.check).not.toHaveBeenCalled();
    expect(r.sent.at(-1)).toBe("\r");
    expect(r.ui.setSkip).toHaveBeenLastCalledWith(reason);
  });

  it("after a line read only at the deadline asks the back end about the unread line", async () => {
    const r = rig();
    r.uncertain.mockImplementation(async () => decision("confirm"));
    await r.out("weird ");
    await r.key("x");
    await r.key("y");
    // A key that cannot be replayed (a cursor move) leaves only the screen to read, and it never settles.
    await r.key("\x1b[D", false);
    r.ui.answer = "cancel";
    await r.enter();
    expect(r.uncertain).toHaveBeenCalledWith({ serverId: "srv", sessionId: "s1", reason: "timeout" });
    expect(r.ui.openDialog).toHaveBeenCalledWith(expect.objectContaining({ kind: "uncertain" }));
    expect(r.sent).not.toContain("\r");
  });
});
