import { afterEach, describe, expect, it, vi } from "vitest";
import { collatedCompare } from "./collate";

describe("collatedCompare", () => {
  afterEach(() => vi.restoreAllMocks());

  it("makes its collator on the first comparison only, and orders as it does", () => {
    const Real = Intl.Collator;
    const made = vi.spyOn(Intl, "Collator").mockImplementation(function (this: unknown, ...args) {
      return new Real(...args);
    } as typeof Intl.Collator);
    const compare = collatedCompare(undefined, { numeric: true, sensitivity: "base" });
    expect(made).not.toHaveBeenCalled();
    expect(["file10", "File2", "file1"].sort(compare)).toEqual(["file1", "File2", "file10"]);
    expect(compare("a", "A")).toBe(0);
    expect(made).toHaveBeenCalledTimes(1);
  });
});
