import { setDisplayLanguage, withUnit } from "./displayLanguage";
import { fmtCompact, fmtNumber } from "./numbers";

afterEach(() => setDisplayLanguage("ko"));

describe("numbers", () => {
  it("groups digits for the display locale", () => {
    expect(fmtNumber(1234567.5)).toBe("1,234,567.5");
    setDisplayLanguage("en");
    expect(fmtNumber(-9876)).toBe("-9,876");
  });

  it.each([
    [999, "999"],
    [1000, "1.0k"],
    [12345, "12.3k"],
    [99999, "100.0k"],
    [100000, "100k"],
    [999999, "1000k"],
    [1e6, "1.0M"],
    [25_400_000, "25.4M"],
    [-5000, "-5000"],
  ])("fmtCompact(%d) = %s", (n, text) => {
    expect(fmtCompact(n)).toBe(text);
  });

  it("puts unit words after the value by language", () => {
    expect(withUnit(5, "seconds")).toBe("5초");
    expect(withUnit(3, "hours")).toBe("3시간");
    setDisplayLanguage("en");
    expect(withUnit(5, "seconds")).toBe("5 s");
    expect(withUnit("2.5", "minutes")).toBe("2.5 min");
    setDisplayLanguage("fr");
    expect(withUnit(1, "days")).toBe("1 d");
  });
});
