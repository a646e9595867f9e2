import { applyLanguage } from "../i18n";
import { auditSummary } from "./audit";

describe("AI audit summaries", () => {
  beforeEach(() => applyLanguage("en"));

  it("summarises a request", () => {
    expect(auditSummary("ai.request", { purpose: "generate", endpointHost: "host", model: "model", chars: 1234, redacted: { tok: 2, ip: 1 } }))
      .toBe("Sent to AI: Create command · Sent to host / model · 1234 characters · 3 redactions (Token 2, IP address 1)");
  });

  it.each([
    ["en", { purpose: "agent", step: 2, ok: true, usageIn: 120, usageOut: 30, chars: 42, calls: 1 }, "AI answer: Succeeded · Input 120 · Output 30 · 42 characters"],
    ["ko", { purpose: "agent", step: 2, ok: true, usageIn: 120, usageOut: 30, chars: 42, calls: 1 }, "AI 답변: 성공 · 입력 120 · 출력 30 · 42자"],
    ["en", { purpose: "agent", ok: false, usageIn: 0, usageOut: 0, chars: 0 }, "AI answer: Error · Input 0 · Output 0"],
    ["en", { purpose: "agent" }, "AI answer"],
  ] as const)("summarises an agent step's answer, which carries no status word (%s)", (lang, detail, summary) => {
    applyLanguage(lang);
    expect(auditSummary("ai.response", detail)).toBe(summary);
  });

  it("says a full record was kept when the detail holds the transcript line's hash", () => {
    expect(auditSummary("ai.response", { status: "ok", transcript: "9f86d081884c7d65" })).toBe("AI answer: Succeeded · Full record kept");
    expect(auditSummary("ai.response", { status: "ok", transcript: "" })).toBe("AI answer: Succeeded");
  });

  it.each([
    ["en", "connect", "AI answer: Error · Error: Couldn't connect"],
    ["ko", "failed", "AI 답변: 오류 · 오류: 실패"],
    ["en", "The provider closed the stream.", "AI answer: Error · Error: The provider closed the stream."],
  ])("names a failed answer's error code in words (%s, %s)", (lang, error, summary) => {
    applyLanguage(lang);
    expect(auditSummary("ai.response", { status: "error", error })).toBe(summary);
  });

  it("reads a cancelled answer alone and ignores fields of the wrong type", () => {
    expect(auditSummary("ai.response", { status: "cancelled", durationMs: "12", usage: 3 })).toBe("AI answer: Stopped");
  });

  it("names only the first three rule ids of a guard verdict", () => {
    expect(auditSummary("ai.inserted", { lines: 1, paste: "plain", guard: { action: "confirm", ruleIds: ["a", "b", "c", "d"] } }))
      .toBe("Inserted the AI answer's command into the terminal (Enter not pressed) · 1 line · Plain paste · Command guard verdict: Confirmation required · Rules a, b, c");
  });

  it("answers null for other areas and writes Korean", () => {
    expect(auditSummary("ssh.connect", {})).toBeNull();
    applyLanguage("ko");
    expect(auditSummary("ai.key.set", { kind: "apiKey" })).toBe("AI 키 저장 · 종류 API 키 · 값은 기록하지 않음");
  });
});
