import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { applyLanguage } from "../i18n";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { McpInbox } from "./McpInbox";

const WEB = { alias: "s1", sessionId: "t-web", serverId: "web-1", name: "web-1", grade: "dev" };
const DB = { alias: "s2", sessionId: "t-db", serverId: "db", name: "db-main", grade: "prod" };
const CLIENT = { clientId: "c-7f3a91", clientIdShort: "c-7f3a", displayName: "Laptop Claude", claimedName: "claude", connectionId: "m-1" };

function card(id: string, patch: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    requestId: id, client: CLIENT, connectionId: "m-1", toolCallId: "m-1-1", tool: "run_command", kind: "write", server: WEB, command: "ls",
    args: { command: "ls" }, commandSha256: `c-${id}`, scriptSha256: `s-${id}`, guard: { checkId: `g-${id}`, verdict: { action: "allow", hits: [] } },
    risk: { level: "none", hits: [] }, flags: {}, approveDelayMs: 0, timeoutSec: 30, outputLimitKb: 64, waitingPrevious: false, queuePosition: 1,
    expiresAt: Date.now() + 100_000, skipOffer: null, skipDeniedReason: "Always asked.", sensitiveAllowable: false, ...patch,
  };
}
const itemOf = (doc: Record<string, unknown>, patch: Record<string, unknown> = {}) => ({
  requestId: doc.requestId, source: "external", client: doc.client, tool: doc.tool, server: doc.server, createdAt: 1, expiresAt: doc.expiresAt,
  waitingPrevious: false, queuePosition: 1, ...patch,
});

let focused = true;

async function inbox(lang: "en" | "ko", snapshot: Record<string, unknown>, answers: Record<string, unknown> = {}): Promise<Harness> {
  const h = await startedStore({
    "settings:load": { ui: { language: lang }, terminal: {}, ai: { enabled: true } },
    "mcp:status": { enabled: true, listening: true, connections: 1, stopAllLatched: false },
    "mcp:clients": [],
    "mcp:inbox": { seq: 1, items: [], top: null, pairing: null, recentClosed: [], ...snapshot },
    ...answers,
  });
  applyLanguage(lang);
  render(<FrameProvider value={h.store}><McpInbox /></FrameProvider>);
  await act(() => settle());
  return h;
}

const approveButton = () => within(screen.getByTestId("mcp-approval")).getAllByRole("button").find((b) => b.dataset.approve === "1") as HTMLButtonElement;
const tick = (ms: number) => act(() => { vi.advanceTimersByTime(ms); });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
  focused = true;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the MCP approval card", () => {
  it("opened in a background window, approves only after focus, a second shown and its delay from opening", async () => {
    focused = false;
    const doc = card("r-1", { server: DB, approveDelayMs: 1500 });
    const h = await inbox("en", { items: [itemOf(doc)], top: doc }, { "mcp:approve": { ok: true } });
    expect(h.backend.callsOf("mcp:cardShown")).toEqual([["r-1", false]]);
    expect(approveButton().disabled).toBe(true);
    expect(approveButton().dataset.tip).toBe("The card must be visible and the window must have focus to approve");
    tick(3_000);
    expect(approveButton().disabled).toBe(true);
    focused = true;
    act(() => { window.dispatchEvent(new Event("focus")); });
    expect(h.backend.callsOf("mcp:cardShown").at(-1)).toEqual(["r-1", true]);
    tick(950);
    expect(approveButton().disabled).toBe(true);
    expect(approveButton().dataset.tip).toBe("Available in a moment");
    expect(approveButton().textContent).toContain("Approve (0.1)");
    tick(100);
    expect(approveButton().disabled).toBe(false);
    focused = false;
    act(() => { window.dispatchEvent(new Event("blur")); });
    expect(approveButton().disabled).toBe(true);
    focused = true;
    act(() => { window.dispatchEvent(new Event("focus")); });
    tick(1_050);
    await act(async () => { fireEvent.click(approveButton()); await settle(); });
    expect(h.backend.callsOf("mcp:approve")).toEqual([[{ requestId: "r-1", commandSha256: "c-r-1", scriptSha256: "s-r-1", guardCheckId: "g-r-1" }]]);
  });

  it("never approves on Enter alone, only on Ctrl+Enter", async () => {
    const doc = card("r-1", { guard: { checkId: "g-r-1", verdict: { action: "typeName", hits: [] } } });
    const h = await inbox("en", { items: [itemOf(doc)], top: doc }, { "mcp:approve": { ok: true } });
    fireEvent.change(screen.getByRole("textbox", { name: /Type the server name/ }), { target: { value: "WEB-1" } });
    tick(1_100);
    const button = approveButton();
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe("Run anyway");
    expect(screen.getByTestId("mcp-approval").querySelector(".agent-keys")!.textContent).toMatch(/^Esc Deny · Ctrl\+Enter .+ · Enter alone does not approve /);
    await act(async () => {
      expect(fireEvent.keyDown(button, { key: "Enter" })).toBe(false);
      expect(fireEvent.keyDown(screen.getByRole("textbox", { name: /Type the server name/ }), { key: "Enter" })).toBe(false);
      await settle();
    });
    expect(h.backend.callsOf("mcp:approve")).toEqual([]);
    await act(async () => { fireEvent.keyDown(button, { key: "Enter", ctrlKey: true }); await settle(); });
    expect(h.backend.callsOf("mcp:approve")).toHaveLength(1);
  });

  it("shows the wait of a too-early refusal and starts both timers again", async () => {
    const doc = card("r-1", { approveDelayMs: 600 });
    await inbox("en", { items: [itemOf(doc)], top: doc }, {
      "mcp:approve": { ok: false, error: { code: "tooEarly", message: "You can't approve right after the card appears.", retryAfterMs: 640 } },
    });
    tick(1_100);
    await act(async () => { fireEvent.click(approveButton()); await settle(); });
    expect(screen.getByRole("alert").textContent).toBe("You can't approve right after the card appears. Select again after 0.7 seconds.");
    expect(approveButton().disabled).toBe(true);
    tick(950);
    expect(approveButton().disabled).toBe(true);
    tick(100);
    expect(approveButton().disabled).toBe(false);
  });

  it("edits with a diff, and the card the edit returns starts over with its own delay", async () => {
    const doc = card("r-1", { approveDelayMs: 600 });
    const edited = card("r-1", { command: "ls -la", commandSha256: "c-edited", approveDelayMs: 600, edited: true, originalCommand: "ls" });
    const h = await inbox("en", { items: [itemOf(doc)], top: doc }, { "mcp:edit": { ok: true, proposal: edited } });
    tick(1_100);
    expect(approveButton().disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(screen.getByText("No change")).toBeTruthy();
    expect(approveButton().textContent).toBe("Check and run");
    expect(approveButton().dataset.block).toBe("editing");
    fireEvent.change(screen.getByRole("textbox", { name: "Edited command" }), { target: { value: "" } });
    fireEvent.keyDown(approveButton(), { key: "Enter", ctrlKey: true });
    expect(screen.getByRole("alert").textContent).toBe("The command is empty.");
    fireEvent.change(screen.getByRole("textbox", { name: "Edited command" }), { target: { value: "ls -la" } });
    expect(screen.getByTestId("agent-diff").textContent).toBe("- ls\n+ ls -la");
    await act(async () => { fireEvent.keyDown(approveButton(), { key: "Enter", ctrlKey: true }); await settle(); });
    expect(h.backend.callsOf("mcp:edit")).toEqual([[{ requestId: "r-1", command: "ls -la" }]]);
    expect(screen.getByText("You edited this command. It was checked again and its wait time started again.")).toBeTruthy();
    expect(screen.getByText("Can write")).toBeTruthy();
    expect(approveButton().textContent).toMatch(/^Approve \(/);
    expect(approveButton().disabled).toBe(true);
    tick(1_050);
    expect(approveButton().disabled).toBe(false);
    fireEvent.keyDown(approveButton(), { key: "Escape" });
    await act(() => settle());
    expect(h.backend.callsOf("mcp:deny")).toEqual([["r-1"]]);
  });

  it("holds a connection over its read budget until it may continue", async () => {
    const doc = card("r-1", { flags: { readTotalOver: true, readTotalKb: 300 } });
    const h = await inbox("en", { items: [itemOf(doc)], top: doc }, { "mcp:continueConnection": { ok: true } });
    tick(1_100);
    expect(approveButton().dataset.block).toBe("readTotalOver");
    expect(screen.getByText("This connection has already read more than 300 KB.")).toBeTruthy();
    await act(async () => { fireEvent.click(screen.getByRole("button", { name: "Continue this connection" })); await settle(); });
    expect(h.backend.callsOf("mcp:continueConnection")).toEqual([["m-1"]]);
    expect(approveButton().disabled).toBe(false);
  });
});

describe("the inbox list", () => {
  it("expands the first card of a server in Korean, collapses the one waiting behind it and lists closed requests", async () => {
    const first = card("r-1");
    const second = card("r-2", { tool: "read_file", kind: "read" });
    const h = await inbox("ko", {
      items: [itemOf(first), itemOf(second, { waitingPrevious: true, queuePosition: 2 })], top: first,
      recentClosed: [{ ...itemOf(card("r-0")), queuePosition: 0, closed: { reason: "approved", at: 1 } }],
    });
    const approval = screen.getByTestId("mcp-approval");
    expect(within(approval).getByText("Laptop Claude")).toBeTruthy();
    expect(within(approval).getByRole("button", { name: "수정" })).toBeTruthy();
    expect(within(approval).getByText(/Enter만으로는/)).toBeTruthy();
    const line = screen.getByRole("button", { name: "외부: Laptop Claude · web-1 s1. 펼쳐서 검토" });
    expect(line.textContent).toContain("파일 읽기 · 앞 요청 대기 중");
    expect(within(screen.getByTestId("mcp-recent")).getByText("승인됨").className).toBe("mcp-closed-approved");
    // A picked line without its document stays a line; with it, it expands and the first card collapses.
    act(() => fireEvent.click(line));
    expect(screen.getAllByTestId("mcp-line")).toHaveLength(2);
    act(() => h.backend.emit("mcp:event", [{ type: "proposal", proposal: { ...second, waitingPrevious: true, queuePosition: 2 }, seq: 2 }]));
    expect(within(screen.getByTestId("mcp-approval")).getByText("앞 요청을 기다리는 중입니다. 서버마다 한 번에 한 요청만 판단합니다.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "외부: Laptop Claude · web-1 s1. 펼쳐서 검토" }).textContent).toContain("명령 실행");
    act(() => h.backend.emit("mcp:event", [{ type: "closed", requestId: "r-1", reason: "denied", seq: 3 }]));
    await act(() => settle());
    expect(screen.queryAllByTestId("mcp-line")).toHaveLength(0);
    expect(screen.getByText("거부됨")).toBeTruthy();
  });

  it.each([
    ["en", false, "An admin turned off external agent connections.", "External agent connections are off", "Read this before", "Stop all", "a card appears here", "No requests can arrive while connections are off. Ask your administrator if you need them."],
    ["ko", false, "관리자가 외부 에이전트 연결을 껐습니다.", "외부 에이전트 연결이 꺼져 있습니다", "처음 쓰기 전에", "모두 중지", "카드가 나타납니다", "연결이 꺼져 있는 동안에는 요청이 들어오지 않습니다. 필요하면 관리자에게 문의하세요."],
    ["en", true, "An admin turned off external agent connections.", "External agent connections are off", "Read this before", "Stop all", "a card appears here", "No requests can arrive while connections are off. Ask your administrator if you need them."],
    ["ko", true, "관리자가 외부 에이전트 연결을 껐습니다.", "외부 에이전트 연결이 꺼져 있습니다", "처음 쓰기 전에", "모두 중지", "카드가 나타납니다", "연결이 꺼져 있는 동안에는 요청이 들어오지 않습니다. 필요하면 관리자에게 문의하세요."],
  ] as const)("says an administrator turned connections off, offering nothing that cannot work (%s, turned on by the user: %s)", async (lang, userOn, admin, off, notice, stopAll, cardNote, adminNote) => {
    await inbox(lang, {}, { "mcp:status": { enabled: userOn, listening: false, connections: 0, stopAllLatched: false, noticeNeeded: true, policy: { enabled: false } } });
    expect(screen.getByText(admin)).toBeTruthy();
    expect(screen.getByText(adminNote)).toBeTruthy();
    expect(screen.queryByText(off)).toBeNull();
    expect(screen.queryByRole("button", { name: stopAll })).toBeNull();
    expect(document.body.textContent).not.toContain(notice);
    expect(document.body.textContent).not.toContain(cardNote);
    expect(document.body.textContent).not.toMatch(/0 external agents|외부 에이전트 0개/);
  });

  it.each([
    ["en", "Built-in: The AI agent's command · web-1 s1. Expand to review"],
    ["ko", "내장: AI 에이전트의 명령"],
  ] as const)("names a built-in agent's card in the queue for what it is (%s)", async (lang, name) => {
    const doc = card("r-1");
    const builtin = { requestId: "b-run1-c1", source: "builtin", runId: "run1", client: null, tool: "agentCommand", server: WEB, createdAt: 2, expiresAt: null, waitingPrevious: false, queuePosition: 2 };
    await inbox(lang, { items: [itemOf(doc), builtin], top: doc });
    const line = screen.getAllByTestId("mcp-line").find((l) => l.textContent!.includes(lang === "en" ? "Built-in" : "내장"))!;
    expect(line.getAttribute("aria-label")).toContain(name);
    expect(line.textContent).not.toContain("AI B");
  });
});
