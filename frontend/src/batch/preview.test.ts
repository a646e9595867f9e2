import { describe, expect, it } from "vitest";
import { confirmationOf, countMatches, previewBlocks, readPreview } from "./preview";

const targets = (n: number, prod: number) =>
  Array.from({ length: n }, (_, i) => ({ serverId: `s${i}`, name: `s${i}`, environment: i < prod ? "prod" : null, command: "ls" }));

describe("confirmationOf", () => {
  it("asks for the typed count of twelve targets when two are production servers", () => {
    const c = confirmationOf(readPreview({ targets: targets(12, 2), prodCount: 2 }));
    expect(c).toMatchObject({ prod: 2, total: 12, human: false, typeCount: true });
    expect([countMatches("11", 12), countMatches(" 12 ", 12), countMatches("", 0)]).toEqual([false, true, false]);
  });

  it("asks for Run once when the guard wants a person and no production server is targeted", () => {
    const p = readPreview({
      targets: [{ serverId: "a", guard: { action: "confirm", hits: [{ name: "low", action: "warn", line: 1 }, { name: "rm", action: "confirm", line: 2 }] } },
        { serverId: "b", guard: { action: "confirm", hits: [{ name: "rm", action: "confirm" }] } }],
      prodCount: 0, guard: { checkId: "c1", worst: "confirm", needsHuman: true, counts: { confirm: 2 } },
    });
    expect(confirmationOf(p)).toMatchObject({ human: true, typeCount: false, hitNames: ["rm", "low"], total: 2 });
    expect(confirmationOf({ ...p, guard: { ...p.guard!, worst: "typeName" } })?.typeCount).toBe(true);
  });

  it("starts at once without production servers or a guard question", () => {
    expect(confirmationOf(readPreview({ targets: targets(3, 0), prodCount: 0, guard: { worst: "warn", needsHuman: false } }))).toBeNull();
  });

  it("blocks a run on missing variables or a guard block", () => {
    expect(previewBlocks(readPreview({ missingVars: ["x"] }))).toBe(true);
    expect(previewBlocks(readPreview({ guard: { worst: "block" } }))).toBe(true);
    expect(previewBlocks(readPreview({ guard: { worst: "typeName" } }))).toBe(false);
  });
});
