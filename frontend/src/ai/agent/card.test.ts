import { approveBlock, ruleList, badgesOf, charClass, grantDeniedKey, guardMarks, hiddenName, isRisky, riskLevel, scanCommand, typedMatches, typedTarget } from "./card";

describe("character classes", () => {
  it.each([
    [0x09, "ordinary"], [0x0a, "ordinary"], [0x0d, "control"], [0x1b, "control"], [0x7f, "control"], [0x85, "control"],
    [0x41, "ordinary"], [0x202e, "bidi"], [0x061c, "bidi"], [0x2067, "bidi"], [0x200b, "invisible"], [0xfeff, "invisible"],
    [0xe0041, "invisible"], [0xfe0f, "invisible"], [0x00a0, "space"], [0x2003, "space"], [0x3000, "space"],
    [0xac00, "ordinary"], [0x3131, "ordinary"], [0x0430, "foreign"], [0x00e9, "foreign"],
  ])("U+%s is %s", (c, k) => expect(charClass(c)).toBe(k));

  it.each([
    [0x202e, { key: "agent.hiddenName.u202e" }], [0x1b, { literal: "ESC" }], [0x7f, { literal: "DEL" }],
    [0x00a0, { key: "agent.hiddenName.u00a0" }], [0x0001, { key: "agent.model.charControl" }],
    [0x2069, { key: "agent.hiddenName.u2069" }], [0x061c, { key: "agent.model.charBidi" }],
    [0x2003, { key: "agent.model.charSpace" }], [0x180e, { key: "agent.model.charFormat" }],
  ])("names U+%s", (c, name) => expect(hiddenName(c)).toEqual(name));

  it("lists the first four distinct hidden characters and counts the rest", () => {
    const s = scanCommand("a\u202e\u202e\u200b\u00a0\u0007\u0008xé한");
    expect(s).toEqual({ hidden: 6, foreign: 1, bidi: true, listed: ["U+202E", "U+200B", "U+00A0", "U+0007"] });
    expect(scanCommand("\u{e0041}").listed).toEqual(["U+E0041"]);
  });
});

const card = (more: Record<string, unknown> = {}) => ({
  toolCallId: "c1", commandSha256: "d", command: "ls /etc", kind: "read", server: { grade: "dev" },
  guard: { verdict: { action: "allow" } }, risk: { level: "none", unparseable: false, hits: [] }, flags: {}, ...more,
});

describe("badges and the risk level", () => {
  it.each([
    ["a plain read", card(), [], "none", false],
    ["a right-to-left override", card({ command: "ls \u202e/etc" }), ["agent.model.riskHiddenBidi"], "high", true],
    ["hidden characters by flag only", card({ flags: { hiddenChars: 2 } }), ["agent.model.riskHidden"], "high", true],
    ["another script", card({ command: "ls /еtc" }), ["agent.model.riskWide"], "high", true],
    ["a multi-command read never badged", card({ flags: { multiCommand: true } }), [], "none", false],
    ["a multi-command edited read", card({ edited: true, flags: { multiCommand: true } }), ["agent.model.riskMulti"], "caution", false],
    ["a multi-command write", card({ kind: "write", flags: { multiCommand: true } }), ["agent.model.riskMulti"], "caution", false],
    ["caution hits of one group", card({ risk: { level: "caution", hits: [{ ruleId: "r1", name: "n", severity: "caution", group: "fs" }] } }), ["agent.group.fs"], "caution", false],
    ["an unknown group, high", card({ risk: { level: "high", hits: [{ ruleId: "r", name: "n", severity: "high", group: "odd" }] } }), ["odd"], "high", true],
    ["unparseable and sensitive", card({ risk: { level: "none", unparseable: true, hits: [] }, flags: { sensitiveRead: true } }), ["agent.model.riskUnparseable", "agent.model.riskSensitive"], "high", true],
    ["a confirm guard with no badge", card({ guard: { verdict: { action: "confirm" } } }), [], "none", true],
  ])("%s", (_n, c, keys, level, risky) => {
    const badges = badgesOf(c);
    expect(badges.map((b) => b.key)).toEqual(keys);
    expect(riskLevel(c, badges)).toBe(level);
    expect(isRisky(c)).toBe(risky);
  });
});

describe("the window's grant check", () => {
  const on = { policy: true, setting: true };
  it.each([
    [card(), { policy: false, setting: false }, "agent.grantDenied.policy"],
    [card(), { policy: true, setting: false }, "agent.grantDenied.setting"],
    [card({ kind: "write", edited: true }), on, "agent.grantDenied.write"],
    [card({ edited: true, flags: { repaired: true } }), on, "agent.grantDenied.edited"],
    [card({ flags: { repaired: true }, server: { grade: "prod" } }), on, "agent.grantDenied.repaired"],
    [card({ server: { grade: "prod" }, guard: { verdict: { action: "confirm" } } }), on, "agent.grantDenied.prod"],
    [card({ server: { grade: "unset" } }), on, "agent.grantDenied.unset"],
    [card({ guard: { verdict: { action: "warn" } }, flags: { sensitiveRead: true } }), on, "agent.grantDenied.guard"],
    [card({ risk: { unparseable: true, hits: [] }, flags: { sensitiveRead: true } }), on, "agent.grantDenied.risk"],
    [card({ flags: { sensitiveRead: true } }), on, "agent.grantDenied.sensitive"],
    [card(), on, null],
  ])("%#", (c, allow, key) => expect(grantDeniedKey(c, allow)).toBe(key));
});

describe("the approve block", () => {
  const free = { busy: false, now: 1_000, editing: false, delayLeftMs: 0, typedOk: true };
  it.each([
    [card({ toolCallId: "" }), free, "noCard"],
    [card({ commandSha256: undefined }), free, "noCard"],
    [card({ expiresAt: 900 }), { ...free, busy: true, editing: true }, "busy"],
    [card({ expiresAt: 1_000 }), { ...free, editing: true, delayLeftMs: 5 }, "expired"],
    [card({ expiresAt: 0 }), { ...free, editing: true, delayLeftMs: 5 }, "editing"],
    [card({ expiresAt: 2_000 }), { ...free, delayLeftMs: 5, typedOk: false }, "delay"],
    [card(), { ...free, typedOk: false }, "typeName"],
    [card(), free, null],
  ])("%#", (c, s, block) => expect(approveBlock(c, s)).toBe(block));
});

describe("the typed server name", () => {
  it("asks only on a typeName rule and ignores letter case and surrounding spaces", () => {
    expect(typedTarget(card())).toBeNull();
    const c = card({ guard: { verdict: { action: "typeName" }, typedTarget: "Web-01", serverName: "web" } });
    expect(typedTarget(c)).toBe("Web-01");
    expect(typedMatches("  web-01 ", "Web-01")).toBe(true);
    expect(typedMatches("web 01", "Web-01")).toBe(false);
    expect(typedMatches("  ", "")).toBe(false);
  });
});

describe("guard rules", () => {
  it("lists the most severe action first, then by line", () => {
    const hits = [{ ruleId: "w", action: "warn", line: 1 }, { ruleId: "b2", action: "block", line: 3 }, { ruleId: "b1", action: "block", line: 2 }];
    expect(ruleList(card({ guard: { verdict: { action: "block", hits } } })).map((h) => h.ruleId)).toEqual(["b1", "b2", "w"]);
  });
});

describe("guard marks", () => {
  it("marks up to six matches per hit, the earlier start winning and high before middle", () => {
    const command = "rm -rf a; rm -rf b; rm x";
    const marks = guardMarks(command, card({
      guard: { verdict: { action: "confirm", hits: [
        { ruleId: "a", severity: "caution", matched: "rm" },
        { ruleId: "b", severity: "high", matched: "rm -rf" },
        { ruleId: "c", severity: "high", matched: "x" },
      ] } },
    }));
    expect(marks).toEqual([
      { start: 0, end: 6, level: "high" }, { start: 10, end: 16, level: "high" }, { start: 20, end: 22, level: "middle" },
    ]);
    const many = guardMarks("ab ".repeat(10), card({ guard: { verdict: { hits: [{ severity: "high", matched: "ab" }] } } }));
    expect(many).toHaveLength(6);
  });
});
