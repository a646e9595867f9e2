/*
 * The input gate against what real shells print: streams recorded from bash
 * and zsh (scripts/record_shell_screens.py) replayed into a headless emulator
 * with the keys typed at the time going through the gate.
 */
import { Terminal } from "@xterm/headless";
import { TerminalInputGate, type GateUi } from "./gate";
import { chooseLine } from "./lineReader";
import type { GuardDecision } from "./model";
import bashOsc133 from "./recordings/bash_osc133.json";
import bashOsc133Direct from "./recordings/bash_osc133_direct.json";
import bashWrapped from "./recordings/bash_wrapped.json";
import bashWide from "./recordings/bash_wide.json";
import zshRprompt from "./recordings/zsh_rprompt.json";
import zshSuggest from "./recordings/zsh_suggest.json";
import bashLess from "./recordings/bash_less.json";

interface Recording {
  readonly cols: number;
  readonly rows: number;
  readonly events: readonly ({ readonly out: string } | { readonly key: string })[];
}

const allow = (): GuardDecision => ({
  checkId: "c1", verdict: { action: "allow", grade: "dev", hits: [], unparseable: false }, needsHuman: false,
  serverName: "box", commandMasked: "", allowProceed: true, allowSnooze: false, allowException: false, expiresAt: 0,
});

function ui(): GateUi {
  return {
    openDialog: vi.fn(async () => "cancel" as const),
    checkFailed: vi.fn(async () => undefined),
    showBand: vi.fn(), setSlow: vi.fn(), setSkip: vi.fn(), setUncertain: vi.fn(), setMethod: vi.fn(),
  };
}

function rig(recording: Recording) {
  const term = new Terminal({ cols: recording.cols, rows: recording.rows, allowProposedApi: true });
  const sent: string[] = [];
  const check = vi.fn(async (_request: unknown) => allow());
  const uncertain = vi.fn(async (_request: unknown) => allow());
  const gateUi = ui();
  // Time moves as it did while recording: keys and output some way apart.
  const clock = { now: 1_000_000 };
  const gate = new TerminalInputGate({
    now: () => clock.now,
    sleep: async (ms) => {
      clock.now += ms;
    },
    term, ui: gateUi, send: (d) => sent.push(d),
    api: { check: check as never, uncertain: uncertain as never, forgetSession: vi.fn() },
    sessionId: () => "s1", serverId: () => "srv", serverLevel: () => undefined, status: () => null,
  });
  term.parser.registerOscHandler(133, (data) => (gate.noteOsc133(data), true));
  const write = (text: string) => new Promise<void>((resolve) => {
    gate.noteOutput();
    term.write(text, resolve);
  });
  return { term, gate, sent, check, uncertain, gateUi, write, clock };
}

/** Replays every event but the last key; answers the last key. */
async function replay(recording: Recording, r: ReturnType<typeof rig>): Promise<string> {
  const events = recording.events;
  for (const event of events.slice(0, -1)) {
    r.clock.now += 100;
    if ("out" in event) await r.write(event.out);
    else {
      r.gate.onData(event.key);
      await vi.waitFor(() => expect(r.gate.gate.holding).toBe(false));
    }
  }
  r.clock.now += 100;
  const last = events[events.length - 1]!;
  if (!("key" in last)) throw new Error("a recording ends with a key");
  return last.key;
}

async function enter(recording: Recording) {
  const r = rig(recording);
  const key = await replay(recording, r);
  const collected = r.gate.reader.collect();
  const chosen = collected.kind === "text" ? chooseLine(collected) : null;
  r.gate.onData(key);
  await vi.waitFor(() => expect(r.gate.gate.holding).toBe(false));
  return { ...r, chosen };
}

const checked = (check: ReturnType<typeof vi.fn>) =>
  check.mock.calls.map(([request]) => request as { command: string; context: { lineMethod?: string; source: string } });

describe("input gate on recorded shells", () => {
  it.each([
    ["bash under tmux, marks redrawn away", bashOsc133, "rm -rf /tmp/build"],
    ["bash with OSC 133", bashOsc133Direct, "rm -rf /tmp/build"],
    ["bash, a line wrapped over two rows", bashWrapped, `echo ${"abcdefghij".repeat(9)} && rm -rf /srv/data`],
    ["bash, wide Korean text across the row end", bashWide, `echo ${"가나다라마바사아자차".repeat(4)}카 ; rm -rf /srv`],
    ["zsh with a right prompt", zshRprompt, "rm -rf /srv/www"],
    ["zsh with a grey suggestion after the cursor", zshSuggest, "rm -rf"],
  ])("%s: reads the typed line off the screen and checks it", async (_name, recording, line) => {
    const r = await enter(recording as Recording);
    expect(r.chosen?.line).toBe(line);
    expect(checked(r.check)).toEqual([
      expect.objectContaining({ serverId: "srv", command: line, context: expect.objectContaining({ source: "terminal", sessionId: "s1" }) }),
    ]);
    expect(r.sent.at(-1)).toBe("\r");
  });

  it("takes the line from the shell's end-of-prompt mark when it has one", async () => {
    const r = await enter(bashOsc133Direct as Recording);
    expect(r.chosen?.method).toBe("osc133");
  });

  it("cuts the prompt off a wrapped line by where typing began", async () => {
    const r = await enter(bashWrapped as Recording);
    expect(r.chosen?.method).toBe("origin");
    expect(r.term.buffer.active.cursorY).toBeGreaterThan(1);
  });

  it("inside tmux's full screen checks nothing and reports the full screen once", async () => {
    const r = rig(bashLess as Recording);
    const key = await replay(bashLess as Recording, r);
    r.gate.onData(key);
    await vi.waitFor(() => expect(r.gate.gate.holding).toBe(false));
    r.gate.onData("\r");
    await vi.waitFor(() => expect(r.gate.gate.holding).toBe(false));
    expect(r.check).not.toHaveBeenCalled();
    expect(r.uncertain.mock.calls.map(([q]) => q)).toEqual([{ serverId: "srv", sessionId: "s1", reason: "altScreen" }]);
    expect(r.gateUi.setSkip).toHaveBeenCalledWith("alt");
    expect(r.sent.filter((d) => d === "\r")).toHaveLength(4);
  });
});
