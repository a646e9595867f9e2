import { cells, compactWidths } from "./compactColumns";

const file = (name: string, size: number, mtime: number) => ({ entry: { name, kind: "file", size, mtime, mode: 0o644 } as const });

describe("the narrow pane's columns", () => {
  it("counts wide characters twice", () => {
    expect([cells("Size"), cells("크기"), cells("수정한 날짜"), cells("")]).toEqual([4, 4, 11, 0]);
  });

  it("are as wide as their longest cell or heading word, the sort mark only where it shows", () => {
    const now = new Date(2027, 0, 2, 12, 0);
    const today = new Date(2027, 0, 2, 9, 17).getTime();
    const rows = [{ entry: { name: "..", kind: "dir", size: 0, mtime: 0, mode: 0 } as const, parent: true }, file(".bash_history", 3, today)];
    expect(compactWidths(rows, "Size", "Modified", "name", now)).toEqual({ "--fp-size-width": "5ch", "--fp-time-width": "8ch" });
    expect(compactWidths(rows, "크기", "수정한 날짜", "mtime", now)).toEqual({ "--fp-size-width": "5ch", "--fp-time-width": "8ch" });
    const big = [...rows, file("dump.tar", 123_456_789, today)];
    expect(compactWidths(big, "Size", "Modified", "size", now)["--fp-size-width" as never]).toBe("7ch");
  });
});
