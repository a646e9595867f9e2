import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../../i18n";
import { FrameProvider } from "../../frame/FrameContext";
import { settle, startedStore, type Harness } from "../../test/frameHarness";
import { ToastProvider } from "../../ui/toast";
import { registerTerminalHandle, type TerminalHandle } from "../target";
import { AgentPanel, HandoffCard } from "./AgentPanel";
import { agentStoreOf } from "./store";
import { mcpStoreOf } from "../../mcp/store";

const STATUS = { available: true, toolMode: "native", noticeNeeded: false, allowWrite: true, allowSessionApproval: true, limits: { maxServers: 2 } };
const SERVERS = [
  { sessionId: "t1", name: "web-01", grade: "prod", os: "Debian", eligible: true },
  { sessionId: "t2", name: "db", grade: "dev", eligible: true },
  { sessionId: "t3", name: "win", grade: "unset", eligible: false, blocked: { rule: "windowsHost", message: "Windows is not supported." } },
];
const CARD = {
  runId: "r1", step: 1, toolCallId: "c1", tool: "read_file", kind: "read", server: { alias: "s1", name: "web-01", grade: "prod" },
  command: "cat /etc/\u202ehosts", commandSha256: "d1", guard: { checkId: "g1", verdict: { action: "allow" }, needsHuman: false },
  risk: { level: "none", unparseable: false, hits: [] }, flags: {}, approveDelayMs: 0, timeoutSec: 60, outputLimitKb: 16,
  grantOffer: null, expiresAt: Date.now() + 300_000,
};
const snapshot = (more: object = {}) => ({
  runId: "r1", goal: "look <b>around</b>", state: "planning", toolMode: "native", readOnly: true,
  servers: [{ alias: "s1", sessionId: "t1", name: "web-01", grade: "prod" }], budget: null, limits: {}, grants: [],
  openProposal: null, openAsk: null, timeline: [{ seq: 1, at: 1, step: 1, type: "text", text: "<i>plan</i>" }], startedAt: 1, lastSeq: 1, ...more,
});

async function panel(lang: "en" | "ko", answers: Record<string, unknown> = {}): Promise<Harness> {
  const h = await startedStore({
    "settings:load": { ui: { language: lang }, terminal: {}, ai: {} },
    "ai:status": {},
    "ai:profiles": { profiles: [] },
    "aiAgent:status": STATUS,
    "aiAgent:servers": SERVERS,
    "aiAgent:start": { ok: true, runId: "r1", snapshot: snapshot() },
    "aiAgent:ackNotice": () => { throw new Error("offline"); },
    ...answers,
  });
  applyLanguage(lang);
  render(<FrameProvider value={h.store}><ToastProvider><AgentPanel /></ToastProvider></FrameProvider>);
  await act(() => settle());
  return h;
}

const event = (h: Harness, seq: number, kind: string, more: object = {}) =>
  act(() => h.backend.emit("aiAgent:event", [{ runId: "r1", seq, at: seq, kind, ...more }]));

async function started(lang: "en" | "ko", answers: Record<string, unknown> = {}): Promise<Harness> {
  const h = await panel(lang, answers);
  await act(() => agentStoreOf(h.store)!.startRun("look", ["t1"], true));
  return h;
}

beforeEach(() => { sessionStorage.clear(); vi.spyOn(document, "hasFocus").mockReturnValue(true); });
afterEach(() => { vi.restoreAllMocks(); });

const approveButton = () => document.querySelector<HTMLButtonElement>("button[data-approve]")!;

describe("agent panel", () => {
  it.each([
    ["en", "Before you use the AI agent", "I understand"],
    ["ko", "AI 에이전트를 쓰기 전에", "이해했습니다"],
  ] as const)("shows the notice once in %s and hides it even when the acknowledgement fails", async (lang, title, button) => {
    const h = await panel(lang, { "aiAgent:status": { ...STATUS, noticeNeeded: true } });
    expect(screen.getByText(title)).toBeTruthy();
    fireEvent.click(screen.getByText(button));
    await act(() => settle());
    expect(screen.queryByText(title)).toBeNull();
    expect(h.backend.callsOf("aiAgent:ackNotice")).toHaveLength(1);
  });

  it("chooses the first eligible session, caps the choice and starts with the trimmed goal", async () => {
    const h = await panel("en");
    const rows = screen.getAllByRole("checkbox");
    expect(rows.map((r) => r.getAttribute("aria-checked"))).toEqual(["true", "false", "false"]);
    expect((rows[2] as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Windows is not supported.")).toBeTruthy();
    expect(screen.getByText("Enter a goal.")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("What should the agent find out or do?"), { target: { value: "  disk use  " } });
    fireEvent.click(rows[1]!);
    expect(screen.getByText("s2")).toBeTruthy();
    fireEvent.click(screen.getByText("Start"));
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:start")[0]).toEqual([{ goal: "disk use", sessionIds: ["t1", "t2"], readOnly: true }]);
  });

  it("starts with the limits the form shows, never the server count, and names a block the list gave no text for", async () => {
    const h = await panel("ko", {
      "aiAgent:status": { ...STATUS, limits: { maxSteps: 10, maxMinutes: 30, usageLimit: 200_000, commandTimeoutSec: 30, outputLimitKb: 16, maxServers: 2 } },
      "aiAgent:servers": [...SERVERS.slice(0, 2), { sessionId: "t4", name: "lab", grade: "test", eligible: false, blocked: { rule: "serverBlocked", message: "" } }],
    });
    expect(screen.getByText("이 서버는 에이전트가 쓸 수 없습니다.")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("에이전트가 무엇을 알아보거나 해야 하나요?"), { target: { value: "점검" } });
    fireEvent.click(screen.getByText("시작"));
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:start")[0]).toEqual([{
      goal: "점검", sessionIds: ["t1"], readOnly: true,
      limits: { maxSteps: 10, maxMinutes: 30, usageLimit: 200_000, commandTimeoutSec: 30, outputLimitKb: 16 },
    }]);
  });

  it("chooses from the list the form loads, not one the window loaded before the session opened", async () => {
    let calls = 0;
    await panel("en", { "aiAgent:servers": () => (calls++ === 0 ? [] : SERVERS) });
    await act(() => settle());
    expect(screen.getAllByRole("checkbox").map((r) => r.getAttribute("aria-checked"))).toEqual(["true", "false", "false"]);
  });

  it.each([
    ["en", { ai: { agent: { allowWrite: false } } }, null, "Commands that change servers are off in your agent settings, so runs are read-only.", true],
    ["ko", { ai: { agent: { allowWrite: false } } }, null, "에이전트 설정에서 서버를 바꾸는 명령을 꺼 두어 읽기 전용으로만 실행합니다.", true],
    ["en", { ai: {} }, { active: true, locked: [], ai: { agent: { allowWrite: false } } }, "🔒 The admin policy allows read-only runs only.", false],
  ] as const)("says who keeps a run read-only (%s, %j)", async (lang, settings, policy, text, link) => {
    await panel(lang, {
      "aiAgent:status": { ...STATUS, allowWrite: false },
      "settings:load": { ui: { language: lang }, terminal: {}, ...settings },
      ...(policy ? { "policy:get": policy } : {}),
    });
    expect(screen.getByText(text, { exact: false })).toBeTruthy();
    expect(screen.queryByRole("button", { name: lang === "en" ? "Agent settings" : "에이전트 설정" }) !== null).toBe(link);
  });

  it.each([
    ["never checked", {}, 1, "This provider hasn't been checked for tool calls yet. Start checks it first."],
    ["checked for another model", { p1: { result: "native", model: "old", baseUrl: "" } }, 1, "This provider hasn't been checked for tool calls yet. Start checks it first."],
    ["checked without tools", { p1: { result: "off", model: "m", baseUrl: "" } }, 0, "The AI provider doesn't support tool calls."],
  ])("starts a provider %s only after a check that finds tools", async (_what, probes, starts, text) => {
    const h = await panel("en", {
      "aiAgent:status": { ...STATUS, toolMode: null, defaultProfileId: "p1" },
      "settings:load": { ui: { language: "en" }, terminal: {}, ai: { agentProbe: probes } },
      "aiAgent:probe": { result: "native", steps: {} },
    });
    expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    fireEvent.change(screen.getByPlaceholderText("What should the agent find out or do?"), { target: { value: "disk" } });
    const start = screen.getByText("Start") as HTMLButtonElement;
    expect(start.disabled).toBe(starts === 0);
    fireEvent.click(start);
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:probe")).toEqual(starts ? [["p1"]] : []);
    expect(h.backend.callsOf("aiAgent:start")).toHaveLength(starts);
  });

  it("shows the check's own words when the unchecked provider takes no tools, and starts nothing", async () => {
    const h = await panel("en", {
      "aiAgent:status": { ...STATUS, toolMode: null, defaultProfileId: "p1" },
      "aiAgent:probe": { result: "off", steps: {}, error: { code: "network", message: "The server did not answer." } },
    });
    fireEvent.change(screen.getByPlaceholderText("What should the agent find out or do?"), { target: { value: "disk" } });
    fireEvent.click(screen.getByText("Start"));
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toContain("The server did not answer.");
    expect(h.backend.callsOf("aiAgent:start")).toEqual([]);
  });

  it("keeps the goal and shows a refused start in place", async () => {
    await panel("ko", { "aiAgent:start": { ok: false, error: { rule: "server", message: "그 서버는 안 됩니다." } } });
    const goal = screen.getByPlaceholderText("에이전트가 무엇을 알아보거나 해야 하나요?") as HTMLTextAreaElement;
    fireEvent.change(goal, { target: { value: "점검" } });
    fireEvent.click(screen.getByText("시작"));
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toContain("그 서버는 안 됩니다.");
    expect(goal.value).toBe("점검");
  });

  it.each(["en", "ko"] as const)("shows server text as text and a card with a right-to-left override in %s", async (lang) => {
    const h = await started(lang);
    expect(screen.getByText("look <b>around</b>")).toBeTruthy();
    expect(screen.getByText("<i>plan</i>")).toBeTruthy();
    expect(document.querySelector("i")).toBeNull();
    await event(h, 2, "proposal", { proposal: CARD });
    const command = screen.getByTestId("agent-command");
    expect(within(command).getByText("U+202E")).toBeTruthy();
    expect(screen.getByText(lang === "en" ? "Text direction characters" : "텍스트 방향 문자")).toBeTruthy();
    expect(approveButton().textContent).toContain(lang === "en" ? "Run despite the risk" : "위험을 알고 실행");
  });

  it("renders the model's Markdown in the time line as the chat does, as text nodes only", async () => {
    const h = await started("en");
    await event(h, 2, "text", { step: 2, text: "Check **disk** use:\n\n```sh\ndf -h <b>x</b>\n```\n- one\n- two" });
    const timeline = screen.getByTestId("agent-timeline");
    expect(timeline.textContent).not.toContain("```");
    expect(timeline.textContent).not.toContain("**");
    expect(within(timeline).getByText("disk").tagName).toBe("STRONG");
    expect(within(timeline).getByText("df -h <b>x</b>").closest("pre")).not.toBeNull();
    expect(within(timeline).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["one", "two"]);
    expect(timeline.querySelector("b")).toBeNull();
  });

  it.each(["en", "ko"] as const)("renders a final plain answer's Markdown on the ended line (%s)", async (lang) => {
    const h = await started(lang);
    await event(h, 2, "ended", { reason: "done", summary: "Disk use is fine. Check it with `df -h`:\n\n```sh\ndf -h /\n```" });
    const ended = document.querySelector<HTMLElement>(".agent-ended")!;
    expect(within(ended).getByText(lang === "en" ? "Done" : "완료").tagName).toBe("STRONG");
    expect(ended.textContent).not.toContain("`");
    expect(within(ended).getByText("df -h").tagName).toBe("CODE");
    expect(within(ended).getByText("df -h /").closest("pre")).not.toBeNull();
  });

  it.each([
    ["en", "read", "Read only. It runs inside a short check on the server that refuses sensitive paths (keys, .env files and the like) and caps how much is read.", "This command runs a script."],
    ["ko", "read", "읽기 전용입니다. 서버에서 민감한 경로(키, .env 파일 등)인지 먼저 확인하고 읽는 양을 제한하는 짧은 확인 절차와 함께 실행됩니다.", "이 명령은 스크립트를 실행합니다."],
    ["en", "write", "This command runs a script.", "Read only."],
    ["ko", "write", "이 명령은 스크립트를 실행합니다.", "읽기 전용입니다."],
  ] as const)("describes what a card's wrapped command does by its kind (%s, %s)", async (lang, kind, caption, not) => {
    const h = await started(lang);
    const proposal = kind === "read"
      ? { ...CARD, command: "head -n 100 -- '/var/log/syslog'", script: "p='/var/log/syslog'; case \"$p\" in *.key) exit 3;; esac; head -n 100 -- \"$p\"" }
      : { ...CARD, tool: "run_command", kind: "write", command: "uptime", script: "cd -- '/srv' && uptime" };
    await event(h, 2, "proposal", { proposal });
    expect(screen.getByText(caption)).toBeTruthy();
    expect(document.body.textContent).not.toContain(not);
  });

  it.each([
    ["en", "Approved. It runs once the request of Claude Code waiting on web-01 is decided.", "Waiting for the server", "Open that request",
      "Approved. It runs once the command running on web-01 has ended."],
    ["ko", "승인했습니다. web-01에서 결정을 기다리는 Claude Code의 요청이 정해지면 실행됩니다.", "서버를 기다리는 중", "그 요청 열기",
      "승인했습니다. web-01에서 실행 중인 명령이 끝나면 실행됩니다."],
  ] as const)("says what an approved command waits for and links the MCP request holding the server (%s)", async (lang, waits, state, open, command) => {
    const request = { requestId: "r-0123456789ab", source: "external", client: { displayName: "Claude Code" }, server: { sessionId: "t1", name: "web-01" } };
    const h = await started(lang, { "mcp:status": { enabled: true }, "mcp:clients": [], "mcp:inbox": { seq: 1, items: [request], pairing: null, recentClosed: [] } });
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime" } });
    await event(h, 3, "decision", { toolCallId: "c1", decision: "approved", by: "user" });
    await event(h, 4, "execWait", { toolCallId: "c1", sessionId: "t1" });
    expect(screen.getByRole("status").textContent).toContain(waits);
    expect(document.querySelector(".agent-status")!.textContent).toContain(state);
    fireEvent.click(screen.getByRole("button", { name: open }));
    expect(mcpStoreOf(h.store)!.getState().picked).toBe("r-0123456789ab");
    // Without a request on that server, the wait is for a command running there.
    await act(() => h.backend.emit("mcp:event", [{ type: "closed", seq: 2, requestId: "r-0123456789ab", reason: "approved" }]));
    expect(screen.getByRole("status").textContent).toBe(command);
    await event(h, 5, "execStart", { toolCallId: "c1", startedAt: 5 });
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    ["en", [], ["Unset", "Development"], "Needs sudo · Run command · The model was told why.", "Edited and approved", "Exit code 0 · 2.7 s · no output"],
    ["ko", [], ["미지정", "개발"], "sudo 필요 · 명령 실행 · 모델에게 이유를 알렸습니다.", "고쳐서 승인됨", "종료 코드 0 · 2.7초 · 출력 없음"],
  ] as const)("names grades, tools, decisions and durations in the user's words (%s)", async (lang, grades, badges, rejected, edited, exec) => {
    const h = await panel(lang, { "aiAgent:servers": [{ sessionId: "t5", name: "bare", grade: "unset", eligible: true }, { sessionId: "t6", name: "box", grade: "dev", eligible: true }] });
    // A server with no facts to tell shows its grade once, in the badge.
    expect([...document.querySelectorAll(".agent-candidates small")].map((n) => n.textContent)).toEqual(grades);
    expect([...document.querySelectorAll(".agent-candidates .agent-grade")].map((n) => n.textContent)).toEqual(badges);
    await act(() => agentStoreOf(h.store)!.startRun("look", ["t5"], true));
    await event(h, 2, "rejected", { rejection: { toolCallId: "c0", reason: "sudo", tool: "run_command", message: "sudo is handed to you." } });
    expect(document.querySelector(".agent-rejected")!.textContent).toContain(rejected);
    await event(h, 3, "proposal", { proposal: { ...CARD, command: "uptime" } });
    await event(h, 4, "decision", { toolCallId: "c1", decision: "edited", by: "user" });
    await event(h, 5, "execStart", { toolCallId: "c1", startedAt: 5 });
    await event(h, 6, "execEnd", { toolCallId: "c1", result: { exitCode: 0, durationMs: 2_700, bytes: { out: 0, err: 0 } }, sent: null });
    const step = document.querySelector(".agent-step")!;
    expect(step.querySelector(".agent-step-line")!.textContent).toContain(edited);
    expect(step.querySelector(".agent-exec > span")!.textContent).toBe(exec);
  });

  it("approves only once the typed name matches, ignoring case and spaces", async () => {
    const h = await started("en", { "aiAgent:approve": { ok: true } });
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime", guard: { checkId: "mock:1", verdict: { action: "typeName" }, needsHuman: true, typedTarget: "web-01" } } });
    expect(approveButton().dataset.block).toBe("typeName");
    const input = document.querySelector<HTMLInputElement>("input[data-typed-name]")!;
    fireEvent.change(input, { target: { value: "  WEB-01 " } });
    expect(approveButton().dataset.block).toBe("");
    fireEvent.keyDown(input, { key: "Enter" });
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:approve")).toHaveLength(0);
    fireEvent.keyDown(input, { key: "Enter", ctrlKey: true });
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:approve")[0]).toEqual([{ runId: "r1", toolCallId: "c1", commandSha256: "d1", guardCheckId: "mock:1" }]);
  });

  it("adds 600 ms of delay to a card opened while the window is in the background", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(false);
    const h = await started("en");
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime" } });
    expect(approveButton().dataset.block).toBe("delay");
    await act(() => new Promise((r) => setTimeout(r, 700)));
    expect(approveButton().dataset.block).toBe("");
  });

  it("turns approve off when the card expires and offers the recheck word", async () => {
    const h = await started("en", { "aiAgent:continue": { ok: true } });
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime", expiresAt: Date.now() + 150 } });
    expect(approveButton().dataset.block).toBe("");
    await act(() => new Promise((r) => setTimeout(r, 250)));
    expect(approveButton().dataset.block).toBe("expired");
    fireEvent.click(screen.getByText("Check again"));
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:continue")).toEqual([["r1", "recheck"]]);
  });

  it("never enables approve on a card without its digest", async () => {
    const h = await started("en");
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime", commandSha256: "" } });
    expect(approveButton().disabled).toBe(true);
    expect(approveButton().dataset.block).toBe("noCard");
  });

  it("denies with the note on Ctrl+Enter in the note box, and ignores keys while composing", async () => {
    const h = await started("en", { "aiAgent:deny": { ok: true }, "aiAgent:approve": { ok: true } });
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime" } });
    fireEvent.click(screen.getByText("Deny with a note…"));
    const note = screen.getByPlaceholderText("Tell the model why (optional)");
    fireEvent.change(note, { target: { value: "  not now " } });
    fireEvent.compositionStart(note);
    fireEvent.keyDown(note, { key: "Enter", ctrlKey: true });
    fireEvent.keyDown(approveButton(), { key: "Escape" });
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:deny")).toHaveLength(0);
    fireEvent.compositionEnd(note);
    fireEvent.keyDown(note, { key: "Enter", ctrlKey: true });
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:deny")[0]).toEqual(["r1", "c1", "not now"]);
    expect(h.backend.callsOf("aiAgent:approve")).toHaveLength(0);
  });

  it("shows an edit's line difference and replaces the card after the check", async () => {
    const edited = { ...CARD, command: "uptime -p", commandSha256: "d2", edited: true, originalCommand: "uptime" };
    const h = await started("en", { "aiAgent:edit": { ok: true, proposal: edited } });
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime" } });
    fireEvent.click(screen.getByText("Edit"));
    const box = screen.getByLabelText("Edit") as HTMLTextAreaElement;
    expect(screen.getByText("No change.")).toBeTruthy();
    fireEvent.change(box, { target: { value: "uptime -p" } });
    expect(screen.getByTestId("agent-diff").textContent).toBe("- uptime\n+ uptime -p");
    fireEvent.click(screen.getByText("Check and run"));
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:edit")[0]).toEqual([{ runId: "r1", toolCallId: "c1", command: "uptime -p" }]);
    expect(screen.getByText("You edited this command.")).toBeTruthy();
    expect(approveButton().textContent).toBe("Approve");
  });

  it("denies the rechecked card on Escape, not the edit that is already gone", async () => {
    const edited = { ...CARD, command: "uptime -p", commandSha256: "d2", edited: true, originalCommand: "uptime" };
    const h = await started("en", { "aiAgent:edit": { ok: true, proposal: edited }, "aiAgent:deny": { ok: true } });
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime" } });
    fireEvent.click(screen.getByText("Edit"));
    fireEvent.change(screen.getByLabelText("Edit"), { target: { value: "uptime -p" } });
    fireEvent.click(screen.getByText("Check and run"));
    await act(() => settle());
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:deny")).toEqual([["r1", "c1"]]);
    expect(h.backend.callsOf("aiAgent:approve")).toHaveLength(0);
  });

  it("shows a rule's refusal of an edit and keeps the edit text", async () => {
    const h = await started("en", { "aiAgent:edit": { ok: false, error: { code: "policy", message: "m" }, rejection: { message: "sudo is not allowed" } } });
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime" } });
    fireEvent.click(screen.getByText("Edit"));
    fireEvent.change(screen.getByLabelText("Edit"), { target: { value: "sudo uptime" } });
    fireEvent.click(screen.getByText("Check and run"));
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("A rule refused the edited command: sudo is not allowed");
    expect((screen.getByLabelText("Edit") as HTMLTextAreaElement).value).toBe("sudo uptime");
  });

  it.each([
    ["en", "Read file", "Stopped by you"],
    ["ko", "파일 읽기", "사용자가 중지함"],
  ] as const)("shows a text-protocol call as its step card and drops a block left open at a stop (%s)", async (lang, tool, stopped) => {
    const h = await started(lang, { "aiAgent:start": { ok: true, runId: "r1", snapshot: snapshot({ toolMode: "text", timeline: [] , lastSeq: 0 }) } });
    await event(h, 0, "state", { state: "planning" });
    await event(h, 1, "text", { step: 1, text: "Reading hosts.\n```varnhelm-action\n{\"tool\": \"read_" });
    const timeline = screen.getByTestId("agent-timeline");
    expect(timeline.textContent).toBe("Reading hosts.");
    await event(h, 2, "text", { step: 1, text: "file\", \"args\": {\"path\": \"/etc/hosts\"}}\n```\n" });
    await event(h, 3, "proposal", { proposal: CARD });
    expect(timeline.textContent).not.toContain("varnhelm");
    expect(timeline.querySelector(".agent-step-line")!.textContent).toContain(tool);
    await event(h, 4, "text", { step: 2, text: "Next:\n```varnhelm-action\n{\"tool\": \"run_comm" });
    await event(h, 5, "ended", { reason: "userStop", summary: "" });
    expect(timeline.textContent).not.toMatch(/varnhelm|"tool"|run_comm/);
    expect(timeline.textContent).toContain("Next:");
    expect(timeline.textContent).toContain(stopped);
  });

  it.each([
    ["en", "This run is read-only, so it offers no commands that change the server."],
    ["ko", "읽기 전용 실행이라 서버를 바꾸는 명령은 제공하지 않습니다."],
  ] as const)("says a refused command came from a read-only run (%s)", async (lang, text) => {
    const h = await started(lang);
    await event(h, 2, "rejected", { rejection: { toolCallId: "c0", reason: "unknownTool", tool: "run_command", message: "Unknown tool run_command." } });
    const card = document.querySelector(".agent-rejected")!;
    expect(card.querySelector("strong")!.textContent).toBe(text);
  });

  // Counts of the elements that hold a text: each says it once.
  const holding = (text: string) => [...document.querySelectorAll("*")].filter((el) =>
    el.textContent!.includes(text) && ![...el.children].some((c) => c.textContent!.includes(text))).length;

  it.each(["en", "ko"] as const)("shows a plain last answer, a provider error and an open question once each (%s)", async (lang) => {
    const h = await started(lang, { "aiAgent:answer": { ok: true } });
    // The plain answer streams as text and comes again as the summary.
    await event(h, 2, "text", { step: 2, text: "All disks have room.\n" });
    await event(h, 3, "error", { error: { code: "provider", message: "bad request from the provider" }, retryable: true });
    await event(h, 4, "state", { state: "paused", pause: "providerError", message: "bad request from the provider" });
    expect(holding("bad request from the provider")).toBe(1);
    expect(document.querySelector(".agent-pause")!.textContent).toContain(lang === "en" ? "AI provider error" : "AI 제공자 오류");
    await event(h, 5, "state", { state: "planning" });
    await event(h, 6, "ask", { toolCallId: "q1", question: "Which disk next?", choices: ["sda"] });
    expect(holding("Which disk next?")).toBe(1);
    expect(document.querySelector(".agent-question textarea")).not.toBeNull();
    await act(() => agentStoreOf(h.store)!.answer("r1", "q1", "sdb"));
    expect(holding("Which disk next?")).toBe(1);
    expect(document.querySelector(".agent-timeline .agent-ask")!.textContent).toContain("sdb");
    await event(h, 7, "text", { step: 3, text: "All disks have room." });
    await event(h, 8, "ended", { reason: "done", summary: "All disks have room." });
    expect(holding("All disks have room.")).toBe(2);
    expect(document.querySelector(".agent-ended")!.textContent).toContain("All disks have room.");
  });

  it.each([
    ["en", "Esc Deny · Ctrl+Enter Approve · Enter alone does not approve Deny with a note…"],
    ["ko", "Esc 거부 · Ctrl+Enter 승인 · Enter만으로는 승인되지 않습니다 메모와 함께 거부…"],
  ] as const)("names a card's keys as the MCP card does (%s)", async (lang, keys) => {
    const h = await started(lang);
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime" } });
    expect(document.querySelector(".agent-card .agent-keys")!.textContent).toBe(keys);
  });

  it("streams output into the step and shows the pause card with its continue word", async () => {
    const h = await started("en", { "aiAgent:continue": { ok: false, error: { code: "state", message: "Not paused any more." } } });
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime" } });
    await event(h, 3, "decision", { toolCallId: "c1", decision: "approved", by: "user" });
    await event(h, 4, "execStart", { toolCallId: "c1", startedAt: 5 });
    await event(h, 5, "execOutput", { toolCallId: "c1", stream: "out", text: "<script>up</script>" });
    fireEvent.click(screen.getByText("Output"));
    expect(screen.getByText("<script>up</script>")).toBeTruthy();
    await event(h, 6, "state", { state: "paused", pause: "stepLimit", message: "Twenty steps used." });
    fireEvent.click(screen.getByText("20 more steps"));
    await act(() => settle());
    expect(h.backend.callsOf("aiAgent:continue")[0]).toEqual(["r1", "moreSteps"]);
    expect(screen.getByRole("alert").textContent).toContain("Not paused any more.");
  });

  it("follows new output to the time line's end once a frame, through its own late scroll events, until the user scrolls up", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    const nextFrame = () => act(() => { for (const cb of frames.splice(0)) cb(0); });
    const h = await started("en");
    const timeline = screen.getByTestId("agent-timeline");
    // The layout jsdom lacks: a box 100 px high over `height` px of content.
    let height = 1000;
    let top = 0;
    let reads = 0;
    Object.defineProperty(timeline, "clientHeight", { get: () => 100 });
    Object.defineProperty(timeline, "scrollHeight", { get: () => { reads += 1; return height; } });
    Object.defineProperty(timeline, "scrollTop", { get: () => top, set: (v: number) => { top = Math.max(0, Math.min(v, height - 100)); } });
    await event(h, 2, "proposal", { proposal: { ...CARD, command: "uptime" } });
    await event(h, 3, "decision", { toolCallId: "c1", decision: "approved", by: "user" });
    await event(h, 4, "execStart", { toolCallId: "c1", startedAt: 5 });
    await nextFrame();
    reads = 0;
    // Commits read no layout; the frame after them reads it once.
    for (let seq = 5; seq < 9; seq++) await event(h, seq, "execOutput", { toolCallId: "c1", stream: "out", text: "line\n" });
    expect(reads).toBe(0);
    await nextFrame();
    expect({ reads, top }).toEqual({ reads: 1, top: 900 });
    // More output, and the scroll event of the last placement only then: still at the end.
    height = 2000;
    await event(h, 9, "execOutput", { toolCallId: "c1", stream: "out", text: "more\n" });
    fireEvent.scroll(timeline);
    await nextFrame();
    expect(top).toBe(1900);
    top = 500;
    fireEvent.scroll(timeline);
    height = 3000;
    await event(h, 10, "execOutput", { toolCallId: "c1", stream: "out", text: "later\n" });
    await nextFrame();
    expect(top).toBe(500);
  });
});

describe("hand-off", () => {
  function terminal(bracketed: boolean) {
    const pasted: string[] = [];
    const handle: TerminalHandle = {
      getSelection: () => "", getLines: () => ({ text: "", lines: 0, altScreen: false }), getPromptLine: () => null,
      isBracketedPaste: () => bracketed, paste: (t) => pasted.push(t), rememberInsert: () => undefined,
      focus: () => undefined, onSelectionChange: () => () => undefined, cursorBox: () => null,
    };
    return { pasted, off: registerTerminalHandle("tab1", handle) };
  }

  it.each([
    [true, "sudo a\u0007\nsudo b\n", ["sudo a\nsudo b"], false],
    [false, "sudo a\nsudo b", [], true],
    [false, "sudo \u001bsystemctl restart x\r\n", ["sudo systemctl restart x"], false],
  ])("pastes without Enter and with control characters removed (bracketed %s)", async (bracketed, command, pasted, refused) => {
    const h = await startedStore({ "settings:load": { ui: { language: "en" } } });
    applyLanguage("en");
    const store = agentStoreOf(h.store)!;
    const t = terminal(bracketed);
    const entry = { id: "e1", at: 1, kind: "handoff", toolCallId: "h1", command, serverAlias: "s1", guard: null, done: null } as const;
    render(<FrameProvider value={h.store}><ToastProvider><HandoffCard store={store} runId="r1" entry={entry} activeTab="tab1" ended={false} /></ToastProvider></FrameProvider>);
    fireEvent.click(screen.getByText("Put in terminal"));
    await act(() => settle());
    expect(t.pasted).toEqual(pasted);
    expect(t.pasted.every((p) => !p.endsWith("\n") && !p.includes("\r"))).toBe(true);
    expect(screen.queryByRole("alert") !== null).toBe(refused);
    expect(h.backend.callsOf("aiAgent:handoff")).toHaveLength(refused ? 0 : 1);
    t.off();
  });

  it.each([["en", "I ran it", "Put in terminal"], ["ko", "실행했습니다", null]] as const)("offers no note to an ended run (%s)", async (lang, told, insert) => {
    const h = await started(lang);
    await event(h, 2, "handoff", { toolCallId: "h1", command: "sudo systemctl restart nginx", serverAlias: "s1", guard: null });
    expect(screen.getByText(told)).toBeTruthy();
    await event(h, 3, "ended", { reason: "done", summary: "" });
    expect(screen.queryByText(told)).toBeNull();
    if (insert) expect(screen.getByText(insert)).toBeTruthy();
  });
});
