import type { TabRecord } from "./tab";
import { claimToken, moveRefusal, tabDescriptor, tabFromClaim } from "./moves";

const tab = (more: Partial<TabRecord>): TabRecord => ({ id: "t", kind: "terminal", serverId: "s", title: "Web", state: "connected", sessionId: "x", ...more }) as TabRecord;

describe("tab moves", () => {
  it.each([
    ["?claim=abc-DEF_1", "abc-DEF_1"],
    ["?claim=" + "a".repeat(65), null],
    ["?claim=a%20b", null],
    ["?other=1", null],
  ])("reads the claim token of %s", (search, token) => {
    expect(claimToken(search)).toBe(token);
  });

  it.each<[Partial<TabRecord>, boolean, string | null]>([
    [{ transport: "localpty" }, false, "tabs.windowModel.moveBlockLocalPty"],
    [{ transport: "localshell" }, false, "tabs.windowModel.moveBlockLocalShell"],
    [{ kind: "import", sessionId: undefined }, false, "tabs.windowModel.moveBlockImport"],
    [{ state: "connecting" }, false, "tabs.windowModel.moveBlockConnecting"],
    [{ kind: "remote", sessionId: undefined }, false, "tabs.windowModel.moveBlockEnded"],
    [{ state: "closed" }, false, "tabs.windowModel.moveBlockEnded"],
    [{ kind: "diff", sessionId: undefined }, true, "tabs.windowModel.moveBlockUnsaved"],
    [{ kind: "logs", sessionId: undefined }, true, null],
    [{}, false, null],
  ])("refuses %j (unsaved %s) with %s", (more, unsaved, key) => {
    expect(moveRefusal(tab(more), unsaved)).toBe(key);
  });

  it("carries a remote desktop as vnc when it has no protocol, and rebuilds it in the target", () => {
    const desc = tabDescriptor(tab({ kind: "remote", sessionId: "r1", sftpIds: ["b"] }));
    expect(desc).toEqual({ kind: "remote", title: "Web", serverId: "s", sessionId: "r1", extra: { protocol: "vnc", sftpIds: ["b"] } });
    const rebuilt = tabFromClaim({ desc, snapshot: null, lastSeq: null, clientX: null, clientY: null }, "new");
    expect(rebuilt).toMatchObject({ id: "new", kind: "remote", sessionId: "r1", state: "connecting", sftpIds: ["b"] });
    expect(rebuilt.protocol).toBeUndefined();
  });

  it.each<[unknown, unknown, unknown]>([
    ["screen", 9, 10],
    [null, 9, null],
    ["screen", null, null],
  ])("asks a moved terminal to resume after the snapshot %j and sequence %j", (snapshot, lastSeq, fromSeq) => {
    const desc = tabDescriptor(tab({}), { cols: 80, rows: 24 });
    const rebuilt = tabFromClaim({ desc, snapshot, lastSeq, clientX: null, clientY: null }, "n");
    expect(rebuilt.restore).toEqual({ sessionId: "x", snapshot: snapshot ?? null, fromSeq, size: { cols: 80, rows: 24 } });
  });

  it("opens moved tools as connected", () => {
    const rebuilt = tabFromClaim({ desc: { kind: "logs", title: "Logs and audit", serverId: "", extra: {} }, snapshot: null, lastSeq: null, clientX: 1, clientY: 2 }, "n");
    expect(rebuilt.state).toBe("connected");
  });
});
