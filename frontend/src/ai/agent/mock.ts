/*
 * An in-page stand-in for the agent back end, for development builds opened
 * with "?agentMock=1": fixed status, six sample sessions and one scripted run
 * whose events are replayed every 450 ms. It sends nothing anywhere.
 */
import type { AgentChannels } from "./store";

const STEP_MS = 450;

const SESSIONS = [
  { sessionId: "m1", serverId: "srv-1", name: "web-01", grade: "prod", os: "Debian 12", eligible: true },
  { sessionId: "m2", serverId: "srv-2", name: "web-02", grade: "stage", os: "Ubuntu 24.04", eligible: true },
  { sessionId: "m3", serverId: "srv-3", name: "db-dev", grade: "dev", eligible: true },
  { sessionId: "m4", serverId: null, name: "lab", grade: "unset", eligible: true },
  { sessionId: "m5", serverId: "srv-5", name: "win-01", grade: "test", eligible: false, blocked: { rule: "windowsHost", message: "Windows servers are not supported." } },
  { sessionId: "m6", serverId: "srv-6", name: "appliance", grade: "prod", eligible: false, blocked: { rule: "execRefused", message: "This server refuses remote commands." } },
];

const LIMITS = { maxSteps: 20, maxMinutes: 30, usageLimit: 200_000, commandTimeoutSec: 60, outputLimitKb: 16, maxServers: 3 };

export function mockChannels(): AgentChannels {
  const eventListeners = new Set<(e: unknown) => void>();
  let runCount = 0;
  const seqOf = new Map<string, number>();
  const emit = (runId: string, kind: string, payload: object) => {
    const seq = seqOf.get(runId) ?? 0;
    seqOf.set(runId, seq + 1);
    for (const l of [...eventListeners]) l({ ...payload, runId, seq, at: Date.now(), kind });
  };
  const status = {
    available: true, running: 0, stopAllLatched: false, limits: LIMITS, allowWrite: true, allowSessionApproval: true,
    noticeNeeded: false, defaultProfileId: "p_mock", toolMode: "native",
  };
  const ok = async () => ({ ok: true });
  const card = (runId: string, server: object) => ({
    runId, step: 1, toolCallId: "call-1", tool: "run_command", kind: "read", server, command: "df -h /\u202e", commandSha256: "mock-digest",
    guard: { checkId: "mock:1", verdict: { action: "confirm", hits: [{ ruleId: "r1", name: "Disk usage", action: "confirm", matched: "df -h" }] }, needsHuman: true },
    risk: { level: "caution", unparseable: false, hits: [{ ruleId: "r1", name: "Disk usage", severity: "caution", group: "disk" }] },
    flags: { hiddenChars: 1, bidi: true, nonAscii: 0 }, approveDelayMs: 1500, timeoutSec: 60, outputLimitKb: 16, grantOffer: null,
    expiresAt: Date.now() + 300_000, reason: "See how full the disk is.",
  });
  return {
    status: async () => status,
    servers: async () => SESSIONS,
    probe: async (id) => ({ profileId: id, result: "native", steps: { callArrived: true, argsOk: true, roundTripOk: true }, durationMs: 300 }),
    start: async (request) => {
      const r = request as { goal: string; sessionIds: string[]; readOnly: boolean };
      const runId = `mock-${++runCount}`;
      const servers = r.sessionIds.map((id, i) => {
        const s = SESSIONS.find((x) => x.sessionId === id);
        return { alias: `s${i + 1}`, sessionId: id, serverId: s?.serverId ?? null, name: s?.name ?? id, grade: s?.grade ?? "unset" };
      });
      const script: [string, object][] = [
        ["state", { state: "planning" }],
        ["text", { text: "I'll look at the disk first.", step: 1 }],
        ["proposal", { proposal: card(runId, servers[0] ?? {}) }],
      ];
      script.forEach(([kind, payload], i) => setTimeout(() => emit(runId, kind, payload), STEP_MS * (i + 1)));
      return {
        ok: true, runId,
        snapshot: { runId, goal: r.goal, state: "planning", profileId: "p_mock", provider: "mock", model: "mock", toolMode: "native", readOnly: r.readOnly, servers, budget: null, limits: LIMITS, grants: [], openProposal: null, openAsk: null, timeline: [], startedAt: Date.now(), lastSeq: 0 },
      };
    },
    snapshot: async () => null,
    raw: async () => null,
    approve: async (body) => {
      const runId = (body as { runId: string }).runId;
      emit(runId, "decision", { toolCallId: "call-1", decision: "approved", by: "user" });
      setTimeout(() => emit(runId, "execStart", { toolCallId: "call-1", startedAt: Date.now(), actualCommand: null }), STEP_MS);
      setTimeout(() => emit(runId, "execOutput", { toolCallId: "call-1", stream: "out", text: "Filesystem  Size  Used Avail Use%\n/dev/sda1    40G   31G  9.0G  78%\n" }), STEP_MS * 2);
      setTimeout(() => emit(runId, "execEnd", { toolCallId: "call-1", result: { exitCode: 0, durationMs: 40, bytes: { out: 64, err: 0 } }, sent: { text: "…", redacted: {} } }), STEP_MS * 3);
      setTimeout(() => emit(runId, "ended", { reason: "done", summary: "The root disk is 78% full.", budget: { steps: 1, stepLimit: 20 } }), STEP_MS * 4);
      return { ok: true };
    },
    deny: async (runId) => { emit(String(runId), "decision", { toolCallId: "call-1", decision: "denied", by: "user" }); return { ok: true }; },
    edit: async () => ({ ok: false, error: { code: "policy", message: "The mock runner does not recheck edits." } }),
    interject: ok, answer: ok, continue: ok, revokeGrant: ok, addServer: ok,
    stop: async (runId) => { emit(String(runId), "ended", { reason: "userStop", budget: { steps: 0, stepLimit: 20 } }); return null; },
    stopAll: async () => null, rearm: async () => null, handoff: () => undefined, ackNotice: async () => null,
    onEvent: (handler) => { eventListeners.add(handler); return () => eventListeners.delete(handler); },
    onState: () => () => undefined,
  };
}
