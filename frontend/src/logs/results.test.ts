import { applyLanguage, loadAllLanguages } from "../i18n";
import {
  generalSummary, readAnchorReport, readEvent, readExportSummary, readFacets, readKeyInfo, readQueryResult, readVerify,
  transcriptRequestId,
} from "./results";

describe("query answers", () => {
  it("reads events with their server, user and detail", () => {
    const result = readQueryResult({
      events: [
        { ts: "2026-03-01T10:00:00+09:00", level: "info", event: "ssh.connect", connId: "c1",
          server: { id: "s1", name: "web", host: "10.0.0.5", port: 22 }, user: { username: "root" }, detail: { ok: true }, seq: 4 },
        "not an event",
        { event: "app.start", server: "bad", detail: [1] },
      ],
      count: 2,
      more: true,
    });
    expect(result.more).toBe(true);
    expect(result.events).toHaveLength(2);
    expect(result.events[0]).toMatchObject({ event: "ssh.connect", connId: "c1", user: "root", server: { id: "s1", port: 22 } });
    expect(result.events[1]).toMatchObject({ event: "app.start", server: null, detail: {}, ts: "" });
  });

  it("reads a malformed answer as no events", () => {
    expect(readQueryResult("oops")).toEqual({ events: [], more: false });
  });

  it("reads facets and drops nameless entries", () => {
    const facets = readFacets({
      total: 5, levels: { info: 4, error: 1 },
      events: [{ name: "a", count: 3 }, { name: "", count: 1 }], servers: [{ id: "s1", name: "web", count: 2 }, { name: "x" }],
    });
    expect(facets.levels).toEqual({ debug: 0, info: 4, warn: 0, error: 1 });
    expect(facets.events).toEqual([{ name: "a", count: 3 }]);
    expect(facets.servers).toEqual([{ id: "s1", name: "web", host: "", count: 2 }]);
  });
});

describe("verification and anchor answers", () => {
  it("counts a result as verified only when it says so", () => {
    expect(readVerify({ lines: 10, broken: 0 }).ok).toBe(false);
    expect(readVerify({ ok: "true" }).ok).toBe(false);
    const broken = readVerify({
      ok: false, lines: 10, broken: 1, unchained: 2,
      firstBroken: { file: "audit-2026-03-01.jsonl", day: "2026-03-01", line: 7, reason: "hash", message: "Changed" },
      days: [{ day: "2026-03-01", lines: 10, broken: 1, sealed: true, firstBroken: null }],
    });
    expect(broken).toMatchObject({ ok: false, broken: 1, unchained: 2, firstBroken: { line: 7, reason: "hash" } });
    expect(broken.days[0]).toMatchObject({ sealed: true, firstBroken: null });
  });

  it("reads an anchor report with its problems", () => {
    const report = readAnchorReport({
      ok: false, checked: 3, matched: 2, truncated: true,
      problems: [{ file: "anchors-pc.jsonl", line: 2, day: "2026-03-01", seq: 40, kind: "changed", message: "m" }],
      files: [{ file: "anchors-pc.jsonl", anchors: 3, copies: 0, matched: 2, problems: 1 }],
    });
    expect(report).toMatchObject({ ok: false, checked: 3, truncated: true });
    expect(report.problems[0]).toMatchObject({ kind: "changed", seq: 40 });
    expect(readAnchorReport(null)).toMatchObject({ ok: false, problems: [], files: [] });
  });
});

describe("key info and exports", () => {
  it.each([
    ["a current key", { exists: true, id: "k1", created: "2026-01-01T00:00:00Z", pending: null, retired: 2, available: true },
      { exists: true, id: "k1", retired: 2, available: true, pending: null }],
    ["no key", { exists: false, id: null, created: null, pending: null, retired: 0, available: true },
      { exists: false, id: null }],
    ["exists without an id is no key", { exists: true }, { exists: false, id: null, available: false }],
  ])("%s", (_name, value, expected) => {
    expect(readKeyInfo(value)).toMatchObject(expected);
  });

  it("reads a cancelled save dialog as no export", () => {
    expect(readExportSummary(null)).toBeNull();
    expect(readExportSummary({ path: "/tmp/a.csv", format: "csv", count: 3, bytes: 90 })).toEqual({ path: "/tmp/a.csv", count: 3, bytes: 90 });
  });
});

describe("event summaries and transcripts", () => {
  const event = (name: string, detail: unknown) => readEvent({ event: name, detail });

  it.each([
    ["a request with a transcript", "ai.request", { requestId: "r1", transcript: true }, "r1"],
    ["an answer with a transcript", "ai.response", { requestId: "r2", transcript: true }, "r2"],
    ["no transcript flag", "ai.request", { requestId: "r1" }, null],
    ["the transcript line's hash", "ai.request", { requestId: "r1", transcript: "9f86d081884c7d65" }, "r1"],
    ["an empty hash", "ai.request", { requestId: "r1", transcript: "" }, null],
    ["a flag that is not true", "ai.request", { requestId: "r1", transcript: 1 }, null],
    ["an empty request id", "ai.response", { requestId: "", transcript: true }, null],
    ["another event", "ai.copied", { requestId: "r1", transcript: true }, null],
  ])("%s", (_name, name, detail, expected) => {
    expect(transcriptRequestId(event(name, detail))).toBe(expected);
  });

  it("summarises the plain detail members and leaves nested ones to the detail pane", () => {
    applyLanguage("en");
    expect(generalSummary(event("ssh.connect", { host: "web", port: 22, ok: true, auth: { method: "key" }, note: "" })))
      .toBe("Host: web · Port: 22 · Succeeded: Yes");
  });

  it.each([
    ["en", "batch.server", { jobId: "j1", status: "skipped", exitCode: null, durationMs: null, skip: "noUser" }, "Status: Skipped · Skipped because: No username"],
    ["ko", "batch.server", { jobId: "j1", status: "skipped", exitCode: null, durationMs: null, skip: "noUser" }, "결과: 건너뜀 · 건너뛴 이유: 사용자 이름 없음"],
    ["en", "ssh.connect.ok", { purpose: "batch", method: "key", durationMs: 1500, connId: "c-1" }, "Purpose: Batch run · Method: Key · Duration: 1.5 s"],
    ["ko", "ssh.connect.ok", { purpose: "batch", method: "key", durationMs: 1500, connId: "c-1" }, "용도: 일괄 실행 · 방식: 키 · 걸린 시간: 1.5초"],
    ["ko", "batch.end", { jobId: "j1", counts: { ok: 2 }, durationMs: 65_000, rollingStopped: false }, "걸린 시간: 1분 5초"],
    ["en", "ai.response", { error: "connect" }, "Error: Couldn't connect"],
    ["en", "ai.response", { error: "failed" }, "Error: Failed"],
    ["en", "ai.response", { error: "The model said no." }, "Error: The model said no."],
    ["ko", "guard.check", { source: "paste" }, "출처: 붙여넣기"],
    ["en", "guard.check", { source: "terminal" }, "Source: Typed in the terminal"],
    ["ko", "ssh.connect.ok", { purpose: "monitor-probe" }, "용도: 자원 모니터 점검"],
    ["en", "agent.run.end", { reason: "done" }, "Reason: Done"],
    ["ko", "agent.run.end", { reason: "done" }, "이유: 완료"],
    ["en", "mcp.client.revoke", { reason: "revoked" }, "Reason: Access revoked"],
    // A client that ended while connecting is not called another bridge.
    ["en", "mcp.auth.fail", { reason: "inspect", count: 1 }, "Reason: The program ended before it could be checked · Count: 1"],
    ["ko", "mcp.auth.fail", { reason: "inspect" }, "이유: 확인하기 전에 프로그램이 끝남"],
    ["en", "mcp.auth.fail", { reason: "exehash" }, "Reason: Not the bridge program that came with the app"],
    ["ko", "mcp.client.revoke", { reason: "revoked" }, "이유: 폐기됨"],
    ["en", "ssh.close", { reason: "closed by user" }, "Reason: Closed by the user"],
    ["ko", "ssh.close", { reason: "closed by user" }, "이유: 사용자가 닫음"],
    ["en", "ai.profile.save", { provider: "openaiCompatible" }, "Provider: Your own server (OpenAI-compatible)"],
    ["ko", "ai.profile.save", { provider: "openaiCompatible" }, "제공자: 직접 운영하는 서버(OpenAI 호환)"],
    ["en", "agent.tool.proposed", { kind: "write" }, "Kind: Write (may change the server)"],
    ["ko", "agent.tool.proposed", { kind: "write" }, "종류: 쓰기(서버를 바꿀 수 있음)"],
    ["en", "mcp.approval", { by: "user" }, "Decided by: The user"],
    ["ko", "mcp.approval", { by: "user" }, "결정한 쪽: 사용자"],
    ["en", "mcp.approval", { by: "someoneNew", kind: "brandNew" }, "Decided by: someoneNew · Kind: brandNew"],
    // Codes the guard, the agent, the vault and the password managers write.
    ["en", "guard.check", { action: "typeName", reason: "rule", grade: "unset" }, "Action: Type name · Reason: A rule matched · Environment: Unset"],
    ["ko", "guard.check", { action: "typeName", reason: "rule", grade: "prod" }, "동작: 이름 입력 · 이유: 규칙에 걸림 · 환경: 운영"],
    ["en", "agent.say", { kind: "askAnswer", chars: 12 }, "Kind: Answer to a question · Characters: 12"],
    ["ko", "agent.say", { kind: "denyNote" }, "종류: 거부 메모"],
    ["en", "vault.lock", { locked: true, reason: "idle" }, "Reason: Idle time reached"],
    ["ko", "vault.lock", { reason: "os-lock" }, "이유: 컴퓨터가 잠김"],
    ["en", "ssh.test", { host: "web", result: "ok" }, "Host: web · Result: Succeeded"],
    ["ko", "ssh.test", { result: "auth" }, "결과: 인증 실패"],
    ["en", "mcp.tool.rejected", { reason: "deniedWithNote", tool: "run_command" }, "Reason: Denied with a note · Tool: run_command"],
    ["en", "mcp.bridge.mismatch", { exe: "varnhelm-mcp", expected: "9f86d081884c", actual: "2c26b46b68ff", refused: true },
      "Program file: varnhelm-mcp · Expected hash: 9f86d081884c · Its hash: 2c26b46b68ff · Refused: Yes"],
    ["ko", "vault.external.profile", { action: "login", ok: false, error: "failed", message: "bw: wrong code" }, "동작: 로그인 · 성공: 아니요 · 오류: 실패 · 메시지: bw: wrong code"],
    // An edit is recorded as sent back to be checked; the decision after it says what happened.
    ["en", "agent.approval", { decision: "edited", phase: "reviewed", toolCallId: "c1" }, "Decision: Edited and sent to be checked again (nothing ran yet)"],
    ["ko", "agent.approval", { decision: "edited", phase: "reviewed", toolCallId: "c1" }, "결정: 고쳐서 다시 확인하도록 보냄(아직 실행 안 함)"],
    ["en", "agent.approval", { decision: "denied", by: "user", toolCallId: "c1" }, "Decision: Denied · Decided by: The user"],
    ["en", "agent.approval", { decision: "edited", by: "user", toolCallId: "c1" }, "Decision: Edited and approved · Decided by: The user"],
    ["en", "mcp.approval", { decision: "edit", by: "user" }, "Decision: Edited and sent to be checked again (nothing ran yet) · Decided by: The user"],
  ])("names fields and values in words and leaves out fields without words (%s, %s)", async (language, name, detail, summary) => {
    await loadAllLanguages();
    applyLanguage(language);
    expect(generalSummary(event(name, detail))).toBe(summary);
    applyLanguage("en");
  });

  it.each([
    ["en", { reason: "연결이 취소되었습니다.", reasonKey: "be.ssh.connect.cancelled", durationMs: 5 }, "Reason: Connection canceled. · Duration: 5ms"],
    ["ko", { reason: "연결이 취소되었습니다.", reasonKey: "be.ssh.connect.cancelled" }, "이유: 연결이 취소되었습니다."],
    // Written before the key was recorded: known by its text.
    ["en", { reason: "서버가 연결을 닫았습니다." }, "Reason: The server closed the connection."],
    ["ko", { reason: "The server closed the connection." }, "이유: 서버가 연결을 닫았습니다."],
    ["en", { reason: "connect ECONNREFUSED", reasonKey: "be.other.key" }, "Reason: connect ECONNREFUSED"],
    ["en", { reason: 7 }, "Reason: 7"],
  ])("shows a recorded reason in the %s interface", async (language, detail, summary) => {
    await loadAllLanguages();
    applyLanguage(language);
    expect(generalSummary(event("ssh.connect.cancel", detail))).toBe(summary);
    applyLanguage("en");
  });

  it("cuts a long summary", () => {
    const summary = generalSummary(event("x.y", { message: "a".repeat(500) }));
    expect(summary).toHaveLength(200);
    expect(summary.endsWith("…")).toBe(true);
  });
});
