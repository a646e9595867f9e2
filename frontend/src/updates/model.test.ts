import {
  bannerVisible, errorText, megabytes, needsConfirm, parseInline, parseNotes, percent, readDismissed, readStatus,
  restartWarningKey, writeDismissed,
} from "./model";

describe("update status", () => {
  it("reads absent keys as idle with nothing received", () => {
    const s = readStatus({});
    expect(s.phase).toBe("idle");
    expect(s.received).toBe(0);
    expect(s.total).toBe(0);
    expect(readStatus({ phase: "bogus" }).phase).toBe("idle");
    expect(readStatus(null).installMethod).toBe("manual");
  });

  it("shows sizes in megabytes and percentages capped at 100", () => {
    expect(megabytes(1048576 * 12.34)).toBe("12.3 MB");
    expect(percent(5, 0)).toBe(0);
    expect(percent(1, 3)).toBe(33);
    expect(percent(9, 4)).toBe(100);
  });
});

describe("error text", () => {
  it.each([
    ["", undefined, "checkFailed"],
    ["  ", undefined, "checkFailed"],
    ["getaddrinfo ENOTFOUND updates.example", undefined, "unreachable"],
    ["Proxy refused", undefined, "unreachable"],
    ["the connection TIMED OUT", undefined, "unreachable"],
    ["Network error: x", "network", "unreachable"],
    ["The update signature check failed.", undefined, "plain"],
  ])("%j (%s) is %s", (raw, kind, expected) => {
    const shown = errorText(raw, kind);
    if (expected === "checkFailed") expect(shown).toEqual({ kind: "plain", key: "update.updateFlow.checkFailed", text: "" });
    else expect(shown.kind).toBe(expected);
  });
});

describe("restart confirmation", () => {
  it("asks for anything open at first and for a rise once confirmed", () => {
    expect(needsConfirm({ sessions: 0, transfers: 0 }, null)).toBe(false);
    expect(needsConfirm({ sessions: 1, transfers: 0 }, null)).toBe(true);
    expect(needsConfirm({ sessions: 1, transfers: 0 }, { sessions: 1, transfers: 0 })).toBe(false);
    expect(needsConfirm({ sessions: 2, transfers: 0 }, { sessions: 1, transfers: 0 })).toBe(true);
    expect(needsConfirm({ sessions: 0, transfers: 1 }, { sessions: 3, transfers: 0 })).toBe(true);
  });

  it("names what the restart cuts", () => {
    expect(restartWarningKey({ sessions: 1, transfers: 2 })).toBe("update.updateFlow.restartWarnBoth");
    expect(restartWarningKey({ sessions: 0, transfers: 2 })).toBe("update.updateFlow.restartWarnTransfers");
    expect(restartWarningKey({ sessions: 1, transfers: 0 })).toBe("update.updateFlow.restartWarnSessions");
  });
});

describe("banner", () => {
  const offered = (phase: string) => readStatus({ phase, latest: { version: "2.0.0", file: { name: "f", size: 1 } } });

  it("hides a dismissed version until another is offered or work is under way", () => {
    expect(bannerVisible(offered("available"), null, false)).toBe(true);
    expect(bannerVisible(offered("available"), "2.0.0", false)).toBe(false);
    expect(bannerVisible(offered("ready"), "2.0.0", false)).toBe(false);
    expect(bannerVisible(offered("downloading"), "2.0.0", false)).toBe(true);
    expect(bannerVisible(offered("available"), "2.0.0", true)).toBe(true);
    expect(bannerVisible(offered("available"), "1.9.0", false)).toBe(true);
    expect(bannerVisible(offered("upToDate"), null, false)).toBe(false);
  });

  it("keeps the dismissed version under the current key and drops the former one", () => {
    const data = new Map<string, string>([["quorbel.update.dismissed", "1.0.0"]]);
    const storage = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      removeItem: (k: string) => void data.delete(k),
    };
    expect(readDismissed(storage)).toBe("1.0.0");
    writeDismissed(storage, "2.0.0");
    expect(readDismissed(storage)).toBe("2.0.0");
    expect(data.has("quorbel.update.dismissed")).toBe(false);
  });
});

describe("release notes", () => {
  it("makes headings, lists, paragraphs and code blocks", () => {
    const blocks = parseNotes("# Title\r\n#### Deep\ntext one\ntext two\n\n- a\n* b\n1. c\n2) d\n\n```\n**raw**\n```\nafter");
    expect(blocks.map((b) => b.kind)).toEqual(["heading", "heading", "paragraph", "list", "code", "paragraph"]);
    expect(blocks[1]).toMatchObject({ kind: "heading", level: 3 });
    expect(blocks[2]).toEqual({ kind: "paragraph", inline: [{ kind: "text", text: "text one text two" }] });
    expect(blocks[3]).toMatchObject({ kind: "list" });
    expect((blocks[3] as unknown as { items: unknown[] }).items).toHaveLength(4);
    expect(blocks[4]).toEqual({ kind: "code", text: "**raw**" });
  });

  it("keeps links as text with their address and never more than 400 blocks", () => {
    expect(parseInline("see [the docs](https://x.example/a) and **bold** `code`")).toEqual([
      { kind: "text", text: "see the docs (https://x.example/a) and " },
      { kind: "bold", text: "bold" },
      { kind: "text", text: " " },
      { kind: "code", text: "code" },
    ]);
    const many = Array.from({ length: 500 }, (_, n) => `paragraph ${n}`).join("\n\n");
    expect(parseNotes(many)).toHaveLength(400);
  });
});
