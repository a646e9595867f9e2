import { lastLines } from "./terminalLines";

const buffer = (rows: [string, boolean][], type: "normal" | "alternate" = "normal") => ({
  type, baseY: 0, cursorY: 0, length: rows.length,
  getLine: (y: number) => (rows[y] ? { isWrapped: rows[y][1], translateToString: () => rows[y][0] } : undefined),
});

describe("terminal lines for the AI", () => {
  it("joins wrapped rows, drops trailing blank lines and keeps the last n", () => {
    const b = buffer([["one", false], ["two-a", false], ["two-b", true], ["three", false], ["", false], ["  ", false]]);
    expect(lastLines(b, 2)).toEqual({ text: "two-atwo-b\nthree\n", lines: 2, altScreen: false });
    expect(lastLines(b, 10).lines).toBe(3);
  });

  it("leaves out the rows of the window's own banner, wherever they sit", () => {
    const b = buffer([["Connecting...", false], ["Welcome to box", false], ["$ ls", false], ["a b", false], ["[Disconnected]", false]]);
    const banner = new Set([0, 1, 4]);
    expect(lastLines(b, 10, (y) => banner.has(y))).toEqual({ text: "$ ls\na b\n", lines: 2, altScreen: false });
    // A banner row between wrapped rows does not join what surrounds it.
    const wrapped = buffer([["x-a", false], ["note", false], ["y", false]]);
    expect(lastLines(wrapped, 10, (y) => y === 1).text).toBe("x-a\ny\n");
  });

  it("reports the alternate screen and an empty buffer", () => {
    expect(lastLines(buffer([["", false]], "alternate"), 5)).toEqual({ text: "", lines: 0, altScreen: true });
  });
});
