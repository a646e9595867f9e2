import { applyLanguage } from "../i18n";
import { errorActions, errorText, prepareInsert, riskBesideBadge, riskText, summaryBits, type Preview } from "./model";

const preview = (over: Partial<Preview> = {}): Preview => ({
  previewId: "p", sha256: "h", endpointHost: "api.example", model: "m", messages: [], spans: [], notices: [], noticeCodes: [],
  vaultChecked: true, redacted: {}, parts: [], historyTurns: 0, chars: 1234, confirmRequired: false, ...over,
});

describe("AI view rules", () => {
  beforeEach(() => applyLanguage("en"));

  it.each([
    [{ code: "vaultLocked" }, ["unlock"]],
    [{ code: "masterRequired" }, ["masterSetup"]],
    [{ code: "previewMismatch", retryable: true }, ["recreate"]],
    [{ code: "previewExpired" }, ["recreate"]],
    [{ code: "rateLimit" }, ["retry"]],
    [{ code: "auth" }, ["openSettings"]],
    [{ code: "policy", retryable: true }, ["retry", "openSettings"]],
    [{ code: "serverBlocked" }, []],
  ])("error %j offers %j", (e, actions) => {
    expect(errorActions({ message: "m", ...e })).toEqual(actions);
  });

  it("adds the retry-after sentence to a rate limit in both languages", () => {
    const e = { code: "rateLimit", message: "Slow down.", retryAfterSec: 30 };
    expect(errorText(e)).toBe("Slow down. Try again in 30 seconds.");
    applyLanguage("ko");
    expect(errorText(e)).toBe("Slow down. 30초 뒤에 다시 시도하세요.");
  });

  it("prepares inserts: controls removed and counted, tabs as blanks, one line unless bracketed", () => {
    expect(prepareInsert("ls\t-l\u0007\r\n\n", false)).toEqual({ text: "ls -l", lines: 1, removedControls: 1 });
    expect(prepareInsert("a\r\nb", false)).toEqual({ errorKey: "ai.insertModel.prepareMultiline" });
    expect(prepareInsert("a\rb\u009b", true)).toEqual({ text: "a\nb", lines: 2, removedControls: 1 });
    expect(prepareInsert(" \u0000\n", true)).toEqual({ errorKey: "ai.insertModel.prepareEmpty" });
  });

  it("summarises a preview's parts, redactions and size", () => {
    const p = preview({ parts: [{ kind: "question" }, { kind: "terminalLines", lines: 40 }, { kind: "file", label: "app.log" }], historyTurns: 2, redacted: { tok: 2, ip: 1 } });
    expect(summaryBits(p)).toBe("Question + Screen 40 lines + app.log + 2 earlier messages · 3 redactions · about 1234 characters");
    applyLanguage("ko");
    expect(summaryBits(preview())).toBe("질문 · 가린 내용 없음 · 약 1234자");
  });

  it("names at most two rules in a risk text", () => {
    const g = { verdict: "confirm" as const, names: ["rm", "force", "root"], ruleIds: [], prodBlock: false };
    expect(riskText(g, false)).toBe("This may be a dangerous command: rm, force and 1 more. You will be asked to confirm once more when you press Enter.");
    expect(riskText({ ...g, verdict: "block", prodBlock: true, names: [] }, true)).toBe("Blocking on production servers is on, so this can't be inserted");
    expect(riskText({ ...g, verdict: "allow" }, true)).toBe("This is a production server. Read the inserted command and press Enter yourself.");
    expect(riskText({ ...g, verdict: "allow" }, false)).toBe("");
  });

  it("beside a level badge says only what matched and what to do, in either language", () => {
    const g = { verdict: "warn" as const, names: ["rm"], ruleIds: [], prodBlock: false };
    expect(riskBesideBadge(g, false)).toBe("Matched rules: rm. Read the inserted command and press Enter yourself.");
    expect(riskBesideBadge({ ...g, verdict: "confirm", names: [] }, false)).toBe("You will be asked to confirm once more when you press Enter.");
    applyLanguage("ko");
    // The badge reads "주의": the words beside it do not say it again.
    expect(riskBesideBadge(g, false)).toBe("걸린 규칙: rm. 입력된 명령을 읽어 보고 Enter는 직접 누르세요.");
    expect(riskBesideBadge({ ...g, verdict: "block" }, false)).toBe(riskText({ ...g, verdict: "block" }, false));
  });
});
