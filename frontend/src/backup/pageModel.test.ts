import { readBackups, shortPath, toolKey, undoCandidate } from "./pageModel";

describe("backup page", () => {
  it.each([
    ["/home/u", "/home/u"],
    ["C:\\Users", "C:\\Users"],
    ["/home/u/.ssh/config", "…/.ssh/config"],
    ["C:\\Users\\u\\AppData\\Sessions", "…/AppData/Sessions"],
  ])("shortens %s to %s", (path, shown) => {
    expect(shortPath(path)).toBe(shown);
  });

  it("reads the snapshot list and undoes the newest one an import made", () => {
    const list = readBackups([
      { name: "pre-import-20260102-000000", createdAt: "", source: "undo", mode: null },
      { name: "pre-import-20260101-000000", createdAt: "2026-01-01T00:00:00.000Z", source: "putty", mode: "merge" },
      { createdAt: "no name" },
    ]);
    expect(list.map((b) => b.name)).toEqual(["pre-import-20260102-000000", "pre-import-20260101-000000"]);
    expect(undoCandidate(list)?.name).toBe("pre-import-20260101-000000");
    expect(undoCandidate([])).toBeNull();
    expect(readBackups({ error: true })).toEqual([]);
    expect(toolKey("ssh-config")).toBe("sshConfig");
  });
});
