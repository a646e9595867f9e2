import {
  fmtAgo, fmtClock, fmtDate, fmtDateTime, fmtFileStamp, fmtLocaleDate, fmtMonthDay,
  fmtShortDate, fmtStamp, fmtWhen,
} from "./dates";
import { setDisplayLanguage } from "./displayLanguage";

afterEach(() => setDisplayLanguage("ko"));

// Local time throughout, except where a form says UTC.
const t = new Date(2024, 0, 5, 9, 7, 3);

describe("clock and calendar forms", () => {
  it("pads every field", () => {
    expect(fmtClock(t)).toBe("09:07");
    expect(fmtClock(t, true)).toBe("09:07:03");
    expect(fmtDate(t)).toBe("2024-01-05");
    expect(fmtDateTime(t.getTime(), true)).toBe("2024-01-05 09:07:03");
    expect(fmtShortDate(t)).toBe("01-05");
    expect(fmtShortDate(t, true)).toBe("01-05 09:07");
    expect(fmtFileStamp(t)).toBe("20240105_090703");
    expect(fmtFileStamp(t, "-")).toBe("20240105-090703");
  });

  it("accepts ISO texts", () => {
    expect(fmtDate("2024-03-09T12:00:00")).toBe("2024-03-09");
  });

  it("writes month and day by language", () => {
    expect(fmtMonthDay(t)).toBe("1월 5일");
    expect(fmtMonthDay(t, true)).toBe("1월 5일 09:07");
    setDisplayLanguage("en");
    expect(fmtMonthDay(t)).toBe("Jan 5");
    expect(fmtMonthDay(t, true)).toBe("Jan 5, 09:07");
  });

  it("uses the platform's locale forms", () => {
    expect(fmtLocaleDate(t)).toBe(t.toLocaleDateString("ko-KR"));
    setDisplayLanguage("en");
    expect(fmtLocaleDate(t)).toBe("1/5/2024");
  });

  it.each([
    ["2024-05-01T10:20:30.123+09:00", "2024-05-01 10:20:30"],
    ["2024-05-01 10:20:30Z", "2024-05-01 10:20:30"],
    ["2024-05-01T10:20", "2024-05-01T10:20"],
    ["yesterday", "yesterday"],
  ])("fmtStamp(%s) = %s", (text, expected) => {
    expect(fmtStamp(text)).toBe(expected);
  });
});

describe("fmtWhen", () => {
  const now = new Date(2024, 5, 10, 18, 0, 0);
  it.each([
    ["ko", new Date(2024, 5, 10, 8, 5), false, "오늘 08:05"],
    ["ko", new Date(2024, 5, 10, 8, 5), true, "08:05"],
    ["en", new Date(2024, 5, 10, 8, 5), false, "Today 08:05"],
    ["ko", new Date(2024, 5, 9, 23, 59), false, "6월 9일"],
    ["en", new Date(2024, 1, 3), false, "Feb 3"],
    ["en", new Date(2024, 1, 3), true, "02-03"],
    ["ko", new Date(2023, 5, 10, 8, 5), false, "2023-06-10"],
    ["ko", new Date(2023, 5, 10, 8, 5), true, "2023-06-10"],
  ])("%s %s (short %s) = %s", (lang, time, short, expected) => {
    setDisplayLanguage(lang);
    expect(fmtWhen(time, now, short)).toBe(expected);
  });

  it("gives nothing for an empty input", () => {
    expect(fmtWhen(undefined)).toBe("");
    expect(fmtWhen(null)).toBe("");
    expect(fmtWhen("")).toBe("");
  });
});

describe("fmtAgo", () => {
  const start = Date.UTC(2024, 0, 1, 0, 0, 0);
  const after = (seconds: number) => start + seconds * 1000;

  it.each([
    [59, "floor", "방금"],
    [60, "floor", "1분 전"],
    [59 * 60 + 59, "floor", "59분 전"],
    [3600, "floor", "1시간 전"],
    [86399, "floor", "23시간 전"],
    [86400 * 3, "floor", "3일 전"],
    [-120, "floor", "방금"],
    [44, "round", "방금"],
    [45, "round", "1분 전"],
    [-500, "round", "방금"],
    [150, "round", "3분 전"],
    [3600 + 1800, "round", "2시간 전"],
    [86400 * 29, "round", "29일 전"],
    [2592000, "round", "2024-01-01"],
  ] as const)("%d s in mode %s = %s", (seconds, mode, expected) => {
    expect(fmtAgo(start, after(seconds), mode)).toBe(expected);
  });

  it("has English words", () => {
    setDisplayLanguage("en");
    expect(fmtAgo(start, after(10))).toBe("just now");
    expect(fmtAgo(start, after(300))).toBe("5 min ago");
    expect(fmtAgo(start, after(7200))).toBe("2 hr ago");
    expect(fmtAgo(new Date(start), new Date(after(86400 * 2)))).toBe("2 d ago");
  });
});
