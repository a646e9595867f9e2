import { orphanTabs } from "../tabs/moves";

describe("serial tabs after a reload", () => {
  it("rebuilds this window's orphaned live sessions; a quick one is named by its summary and keeps its line settings", () => {
    const row = { sessionId: "s1", serverId: null, title: "ttyUSB0", port: "/dev/ttyUSB0", summary: "300 7M2", state: "waiting", owner: null, orphanOf: "main" };
    const rows = [
      row,
      { ...row, sessionId: "s2", serverId: "srv", state: "open" },
      { ...row, sessionId: "s3", state: "closed" },
      { ...row, sessionId: "s4", orphanOf: "other" },
      { ...row, sessionId: "s5", owner: "main" },
    ];
    let n = 0;
    const tabs = orphanTabs(rows, "main", "serial", () => `t${++n}`, (id) => (id === "srv" ? "Router console" : undefined));
    expect(tabs.map((t) => [t.sessionId, t.title])).toEqual([["s1", "300 7M2"], ["s2", "Router console"]]);
    expect(tabs[0]).toMatchObject({
      transport: "serial", serverId: "", serial: { port: "/dev/ttyUSB0", baud: 300, dataBits: 7, parity: "mark", stopBits: 2 },
      restore: { sessionId: "s1", fromSeq: null },
    });
    expect(tabs[1]!.serial).toBeUndefined();
  });
});
