import { applyLanguage } from "../i18n";
import { insertBlock, preCheck, type GuardChannels } from "./commands";
import { registerTerminalHandle, type Target, type TerminalHandle } from "./target";

const TARGET: Target = {
  tabId: "t1", sessionId: "s1", serverId: "srv", serverName: "web1", environment: "prod", transport: "ssh", block: { blocked: false, reason: "" },
};

function terminal(bracketed: boolean) {
  const pasted: string[] = [];
  const remembered: [string, string][] = [];
  const handle: TerminalHandle = {
    getSelection: () => "", getLines: () => ({ text: "", lines: 0, altScreen: false }), getPromptLine: () => null,
    isBracketedPaste: () => bracketed, paste: (t) => pasted.push(t), rememberInsert: (t, c) => remembered.push([t, c]),
    focus: () => undefined, onSelectionChange: () => () => undefined, cursorBox: () => null,
  };
  return { pasted, remembered, off: registerTerminalHandle("t1", handle) };
}

const guard = (action: string, hits: object[] = []): GuardChannels & { checks: unknown[] } => {
  const checks: unknown[] = [];
  return {
    checks,
    test: async () => [{ action, hits }],
    check: async (input) => { checks.push(input); return { checkId: "c1", verdict: { action, hits } }; },
  };
};

const block = (text: string, more: object = {}) => ({ index: 0, lang: "sh", text, lines: text.split("\n").length, hasRedactionMark: false, ...more });
const reports = () => {
  const sent: unknown[] = [];
  return { sent, inserted: (r: unknown) => sent.push(r), copied: () => undefined };
};

describe("inserting AI commands", () => {
  beforeEach(() => applyLanguage("en"));

  it("inserts one line with controls removed, remembers it for the gate and reports it; nothing is run", async () => {
    const t = terminal(false);
    const r = reports();
    const g = guard("confirm", [{ name: "Recursive delete", ruleId: "rm-rf", action: "confirm" }]);
    const out = await insertBlock(g, r, TARGET, "r1", block("rm -rf\t/tmp/x\u0007\n"));
    expect(t.pasted).toEqual(["rm -rf /tmp/x"]);
    expect(t.remembered).toEqual([["rm -rf /tmp/x", "c1"]]);
    expect(g.checks).toEqual([{ serverId: "srv", command: "rm -rf /tmp/x", context: { source: "aiInsert" } }]);
    expect(r.sent).toEqual([{ requestId: "r1", block: 0, sessionId: "s1", text: "rm -rf /tmp/x", paste: "plain", guard: { checkId: "c1", action: "confirm", ruleIds: ["rm-rf"] } }]);
    expect(out).toEqual({
      tone: "warn",
      text: "Inserted in web1 (Production). Press Enter yourself. This may be a dangerous command: Recursive delete. You will be asked to confirm once more when you press Enter. Removed 1 control character.",
    });
    t.off();
  });

  it("refuses two lines without bracketed paste and pastes them with it", async () => {
    const t = terminal(false);
    expect(await insertBlock(guard("allow"), reports(), TARGET, "r1", block("a\nb"))).toMatchObject({ tone: "warn", text: expect.stringContaining("Copy multi-line") });
    expect(t.pasted).toEqual([]);
    t.off();
    const u = terminal(true);
    const r = reports();
    await insertBlock(guard("allow"), r, TARGET, "r1", block("a\nb"));
    expect(u.pasted).toEqual(["a\nb"]);
    expect(r.sent[0]).toMatchObject({ paste: "bracketed" });
    u.off();
  });

  it("inserts nothing on a block verdict or without a connected tab", async () => {
    const t = terminal(false);
    expect(await insertBlock(guard("block"), reports(), TARGET, "r1", block("mkfs /dev/sda"))).toEqual({ tone: "error", text: "A rule blocks this command, so it can't be inserted" });
    applyLanguage("ko");
    expect(await insertBlock(guard("allow"), reports(), { ...TARGET, sessionId: null }, "r1", block("ls"))).toEqual({ tone: "warn", text: "먼저 연결된 터미널 탭을 고르세요." });
    expect(t.pasted).toEqual([]);
    t.off();
  });

  it("takes the most severe verdict over the lines and counts a failed check as allow", async () => {
    const g: GuardChannels = {
      test: async () => [{ action: "warn", hits: [{ name: "b", action: "warn" }] }, { action: "confirm", hits: [{ name: "a", action: "confirm" }] }],
      check: async () => { throw new Error("down"); },
    };
    expect(await preCheck(g, "x\n\ny", "srv")).toMatchObject({ verdict: "confirm", names: ["a", "b"] });
    expect(await preCheck({ ...g, test: async () => { throw new Error("down"); } }, "x", "srv")).toMatchObject({ verdict: "allow" });
  });
});
