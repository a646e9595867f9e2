import { setDisplayLanguage } from "./displayLanguage";
import { fmtDuration, fmtHms, fmtSeconds } from "./durations";

afterEach(() => setDisplayLanguage("ko"));

describe("fmtDuration", () => {
  it.each([
    [59.4, "eta", "59 s"],
    [59.6, "eta", "1 min 0 s"],
    [125, "eta", "2 min 5 s"],
    [7325, "eta", "2 h 2 min"],
    [-1, "eta", ""],
    [Infinity, "eta", ""],
    [59, "uptime", "0 min"],
    [3 * 3600 + 120, "uptime", "3 h 2 min"],
    [2 * 86400 + 5 * 3600 + 59 * 60, "uptime", "2 d 5 h"],
    [null, "uptime", "-"],
    [-5, "uptime", "-"],
    [NaN, "uptime", "-"],
    [999, "ms", "999ms"],
    [1000, "ms", "1.0 s"],
    [9949, "ms", "9.9 s"],
    [10_400, "ms", "10 s"],
    [59_400, "ms", "59 s"],
    [61_600, "ms", "1 min 2 s"],
    [undefined, "ms", ""],
  ] as const)("%s as %s = %j", (value, kind, expected) => {
    setDisplayLanguage("en");
    expect(fmtDuration(value, kind)).toBe(expected);
  });

  it("writes Korean units without a space", () => {
    expect(fmtDuration(125, "eta")).toBe("2분 5초");
    expect(fmtDuration(90061, "uptime")).toBe("1일 1시간");
  });
});

describe("fmtSeconds", () => {
  it.each([
    [1234, "fixed", "1.2 s"],
    [2000, "fixed", "2.0 s"],
    [1201, "ceil", "1.3 s"],
    [2000, "ceil", "2.0 s"],
    [1201, "ceilTrim", "1.3 s"],
    [2000, "ceilTrim", "2 s"],
    [1249, "round", "1.2 s"],
    [1960, "round", "2 s"],
  ] as const)("%d ms in mode %s = %s", (ms, mode, expected) => {
    setDisplayLanguage("en");
    expect(fmtSeconds(ms, mode)).toBe(expected);
  });

  it("defaults to fixed and uses the Korean unit", () => {
    expect(fmtSeconds(500)).toBe("0.5초");
  });
});

describe("fmtHms", () => {
  it.each([
    [0, "00:00:00"],
    [59.9, "00:00:59"],
    [3661, "01:01:01"],
    [90000, "25:00:00"],
    [-30, "00:00:00"],
  ])("%d s = %s", (seconds, expected) => {
    expect(fmtHms(seconds)).toBe(expected);
  });
});
