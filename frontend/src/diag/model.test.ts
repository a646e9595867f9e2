import { asError, consoleArgText, cutUnits, describeThrown, joinStacks } from "./errorText";
import { categoryTotals, entryCategory, folderOf, readExportResult, readPreview, sentOptions } from "./exportModel";
import { LIMIT_MAX_KEYS, ReportLimiter } from "./limiter";
import { builtInLanguage, rootText } from "./rootTexts";
import { readStatus, traceMinutesLeft } from "./statusModel";

describe("thrown values as text", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  const named = new TypeError("");

  it.each([
    ["an error", new Error("boom"), "boom"],
    ["an error without a message", named, "TypeError"],
    ["a text", "plain words", "plain words"],
    ["a number", 42, "42"],
    ["an object", { code: 7 }, '{"code":7}'],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
    ["a cycle", cyclic, "[object Object]"],
    ["a big integer", 10n, "10"],
    ["an object without prototype", Object.create(null) as object, "{}"],
  ])("%s", (_name, value, message) => {
    expect(describeThrown(value).message).toBe(message);
  });

  it("keeps the stack of an error and gives none for other values", () => {
    const error = new Error("x");
    expect(describeThrown(error).stack).toBe(error.stack);
    expect(describeThrown("x")).toEqual({ message: "x" });
  });

  it("writes console arguments with an error as name and message", () => {
    expect([new RangeError("bad"), "text", { a: 1 }].map(consoleArgText).join(" ")).toBe('RangeError: bad text {"a":1}');
  });

  it("wraps only values that are not errors", () => {
    const error = new Error("kept");
    expect(asError(error)).toBe(error);
    expect(asError({ why: "no" }).message).toBe('{"why":"no"}');
  });

  it("cuts to code units without leaving half a surrogate pair", () => {
    expect(cutUnits("a".repeat(5000), 4000)).toHaveLength(4000);
    expect(cutUnits("abc", 3)).toBe("abc");
    expect(cutUnits("ab😀", 3)).toBe("ab");
    expect(joinStacks("s", undefined, "", "c")).toBe("s\nc");
  });
});

describe("page report limiter", () => {
  it("lets one key through once a minute", () => {
    const limiter = new ReportLimiter();
    expect(limiter.allow("error:x", 0)).toBe(true);
    expect(limiter.allow("error:x", 59_999)).toBe(false);
    expect(limiter.allow("error:x", 60_000)).toBe(true);
  });

  it("refuses the 101st distinct report of a minute until the oldest send is a minute old", () => {
    const limiter = new ReportLimiter();
    for (let i = 0; i < 100; i++) expect(limiter.allow(`k${i}`, i)).toBe(true);
    expect(limiter.allow("k100", 500)).toBe(false);
    expect(limiter.allow("k100", 59_999)).toBe(false);
    expect(limiter.allow("k100", 60_000)).toBe(true);
    expect(limiter.allow("k101", 60_000)).toBe(false);
    expect(limiter.allow("k101", 60_001)).toBe(true);
  });

  it("forgets expired keys once it holds more than 200", () => {
    const limiter = new ReportLimiter();
    for (let i = 0; i < 100; i++) limiter.allow(`a${i}`, i);
    for (let i = 0; i < 50; i++) limiter.allow(`b${i}`, 60_000 + i);
    for (let i = 0; i < 50; i++) limiter.allow(`c${i}`, 125_000 + i);
    expect(limiter.keyCount()).toBe(LIMIT_MAX_KEYS);
    limiter.allow("c50", 125_050);
    // Past the bound every key older than a minute goes.
    expect(limiter.keyCount()).toBe(51);
    expect(limiter.allow("a0", 125_100)).toBe(true);
  });
});

describe("bundle entries", () => {
  it.each([
    ["audit/audit-2025-03-10.jsonl", "audit"],
    ["AUDIT-export.txt", "audit"],
    ["diag/crash-20250310-091500.txt", "crash"],
    ["diag\\last-crash.marker", "crash"],
    ["system.txt", "system"],
    ["manifest.json", "system"],
    ["settings-sanitized.json", "system"],
    ["connections.json", "connections"],
    ["diag/diag.log", "logs"],
    ["diag/diag.2.log", "logs"],
    ["diag/Updater.log", "logs"],
    ["diag/bridge.10.log", "logs"],
    ["diag/diag.old.log", "other"],
    ["diag/diag..log", "other"],
    ["README.txt", "other"],
  ])("%s is %s", (name, category) => {
    expect(entryCategory(name)).toBe(category);
  });

  it("sums each category and the preview's total counts README too", () => {
    const preview = readPreview({
      entries: [
        { name: "README.txt", size: 1000 },
        { name: "system.txt", size: 300 },
        { name: "settings-sanitized.json", size: 200 },
        { name: "manifest.json", size: 1300 },
        { name: "diag/diag.log", size: 5000 },
        { name: "diag/crash-x.txt", size: 40 },
      ],
      total: 7840,
    });
    const totals = categoryTotals(preview.entries);
    expect(totals.system).toEqual({ count: 3, size: 1800 });
    expect(totals.logs).toEqual({ count: 1, size: 5000 });
    expect(totals.crash).toEqual({ count: 1, size: 40 });
    expect(totals.connections.count).toBe(0);
    expect(preview.total).toBe(7840);
  });

  it("reads odd answers safely", () => {
    expect(readPreview(null)).toEqual({ entries: [], total: 0 });
    expect(readPreview({ entries: [{ name: "a", size: 2 }, { name: 3 }, "x"] })).toEqual({ entries: [{ name: "a", size: 2 }], total: 2 });
    expect(readExportResult(null)).toBeNull();
    expect(readExportResult({ path: "/tmp/a.zip", entries: [] })).toEqual({ path: "/tmp/a.zip", entries: [] });
  });

  it("sends the note trimmed", () => {
    expect(sentOptions({ includeAudit: true, mask: false, note: "   " })).toEqual({ includeAudit: true, mask: false, note: "" });
    expect(sentOptions({ includeAudit: false, mask: true, note: " slow\nlogin \t" }).note).toBe("slow\nlogin");
  });

  it.each([
    ["/home/u/Documents/varnhelm-diag.zip", "/home/u/Documents"],
    ["C:\\report.zip", "C:\\"],
    ["C:\\Users\\u\\report.zip", "C:\\Users\\u"],
    ["D:/report.zip", "D:\\"],
    ["/report.zip", "/"],
    ["\\report.zip", "\\"],
    ["report.zip", "report.zip"],
  ])("the folder of %s is %s", (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});

describe("root panel texts", () => {
  const catalogue = (key: string, args?: Record<string, string>) =>
    key === "diag.root.saved" ? `Saved: ${args?.path ?? "{path}"}` : key === "diag.root.reload" ? "Reload" : key;
  const broken = () => {
    throw new Error("no catalogue");
  };

  it.each([
    ["reload", catalogue, "en-US", "Reload"],
    ["saved", catalogue, "en", "Saved"],
    ["saved", () => "저장했습니다：  ", "en", "저장했습니다"],
    ["title", catalogue, "ko-KR", "이 화면에서 오류가 났습니다"],
    ["export", catalogue, "en", "Export diagnostic info"],
    ["reload", broken, "KO", "다시 불러오기"],
    ["saved", broken, "ko", "저장했습니다"],
    ["title", () => "", "de", "This screen ran into an error"],
    ["reload", broken, undefined, "Reload"],
  ] as const)("%s", (which, lookup, language, text) => {
    expect(rootText(which, lookup, language)).toBe(text);
  });

  it("chooses Korean by the browser language's prefix", () => {
    expect(builtInLanguage("ko-KR")).toBe("ko");
    expect(builtInLanguage("")).toBe("en");
    expect(builtInLanguage("kok")).toBe("ko");
  });
});

describe("diagnostics status", () => {
  const at = 1_700_000_000_000;
  const trace = (traceUntil: unknown) => readStatus({ level: "trace", traceUntil, dir: "/d" });

  it.each([
    [30_000, 1],
    [90_000, 2],
    [60_000, 1],
    [0, 0],
    [-5_000, 0],
    [1, 1],
  ])("%i ms of trace left shows %i minutes", (left, minutes) => {
    expect(traceMinutesLeft(trace(at + left), at)).toBe(minutes);
  });

  it("shows no minutes without a trace end or outside trace", () => {
    expect(traceMinutesLeft(trace(null), at)).toBeNull();
    expect(traceMinutesLeft(readStatus({ level: "debug", traceUntil: at + 5000 }), at)).toBeNull();
  });

  it("reads the empty status", () => {
    expect(readStatus({ dir: null, level: "info", traceUntil: null, envOverride: false, dropped: 0, policyLocked: false, previousCrash: false }))
      .toEqual({ dir: null, level: "info", traceUntil: null, envOverride: false, policyLocked: false, previousCrash: false });
    expect(readStatus("nonsense").level).toBe("info");
  });
});
