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

  it("reports the alternate screen and an empty buffer", () => {
    expect(lastLines(buffer([["", false]], "alternate"), 5)).toEqual({ text: "", lines: 0, altScreen: true });
  });
});
