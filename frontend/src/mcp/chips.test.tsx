import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { AiPanel } from "../ai/AiPanel";
import { applyLanguage } from "../i18n";
import { FrameProvider } from "../frame/FrameContext";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { McpChip, RequestsBadge } from "./McpChips";

beforeEach(() => applyLanguage("en"));

const PAIR = { pairId: "p-1", claimedName: "claude", os: { pid: 1, exe: "/b", parentExe: null }, label: "claude-code", replacesExisting: false,
  expiresAt: Date.now() + 90_000, wrongCount: 0, codeAccepted: false };

async function chrome(lang: "en" | "ko", status: Record<string, unknown>, inbox: Record<string, unknown> = {}): Promise<Harness> {
  const h = await startedStore({
    "settings:load": { ui: { language: lang }, terminal: {}, ai: { enabled: true } },
    "ai:status": {},
    "ai:profiles": { profiles: [] },
    "mcp:status": { enabled: true, listening: true, connections: 0, stopAllLatched: false, ...status },
    "mcp:clients": [],
    "mcp:inbox": { seq: 1, items: [], pairing: null, recentClosed: [], ...inbox },
  });
  applyLanguage(lang);
  render(
    <FrameProvider value={h.store}>
      <div data-testid="title"><RequestsBadge /></div>
      <div data-testid="status"><McpChip /></div>
    </FrameProvider>,
  );
  await act(() => settle());
  return h;
}

describe("the MCP chips", () => {
  it("show nothing while MCP is off and nothing waits", async () => {
    await chrome("en", { enabled: false, listening: false });
    expect(screen.getByTestId("title").textContent).toBe("");
    expect(screen.getByTestId("status").textContent).toBe("");
  });

  it("count a waiting pairing request and open the requests in the AI panel", async () => {
    const h = await chrome("en", { enabled: false, listening: false }, { pairing: PAIR });
    const badge = within(screen.getByTestId("title")).getByRole("button", { name: "1 request is waiting in Requests" });
    expect(badge.textContent).toBe("Requests 1");
    const chip = within(screen.getByTestId("status")).getByRole("button");
    expect(chip.textContent).toBe("MCP 1 waiting");
    expect(chip.className).toContain("status-warn");
    act(() => fireEvent.click(chip));
    expect(h.store.getState().sidebar).toBe("ai");
    render(<FrameProvider value={h.store}><AiPanel /></FrameProvider>);
    await act(() => settle());
    expect(screen.getByRole("region", { name: "External agent connection request" })).toBeTruthy();
  });

  it("leave the built-in agent's cards to the Requests badge, in both languages", async () => {
    const BUILTIN = { requestId: "b-run-1", source: "builtin", runId: "run-1", createdAt: 1 };
    const EXTERNAL = { requestId: "r-1", source: "external", createdAt: 2 };
    await chrome("en", { enabled: false, listening: false }, { items: [BUILTIN] });
    expect(within(screen.getByTestId("title")).getByRole("button").textContent).toBe("Requests 1");
    expect(screen.getByTestId("status").textContent).toBe("");
    cleanup();
    await chrome("ko", {}, { items: [BUILTIN, EXTERNAL] });
    expect(within(screen.getByTestId("title")).getByRole("button").textContent).toBe("요청 2");
    expect(within(screen.getByTestId("status")).getByRole("button").textContent).toBe("MCP · 1개 대기");
  });

  it("read the connections, in Korean, and follow the back end's focusInbox", async () => {
    const h = await chrome("ko", { connections: 2 });
    expect(within(screen.getByTestId("status")).getByRole("button").textContent).toBe("MCP 연결 2");
    expect(within(screen.getByTestId("status")).getByRole("button").dataset.tip).toBe("AI 패널에서 요청 열기");
    act(() => h.backend.emit("mcp:event", [{ type: "focusInbox", seq: 2 }]));
    expect(h.store.getState().sidebar).toBe("ai");
  });
});

describe("the AI panel's requests", () => {
  it("switches to the requests, which show the pairing card and the MCP state", async () => {
    const h = await chrome("en", { connections: 1 }, { pairing: PAIR });
    act(() => h.store.selectSidebar("ai"));
    render(<FrameProvider value={h.store}><AiPanel /></FrameProvider>);
    await act(() => settle());
    const tabs = screen.getByRole("tablist", { name: "AI panel views" });
    act(() => fireEvent.click(within(tabs).getByRole("tab", { name: /Requests/ })));
    expect(screen.getByText("1 external agent connected")).toBeTruthy();
    expect(screen.getByRole("region", { name: "External agent connection request" })).toBeTruthy();
    act(() => h.backend.emit("mcp:event", [{ type: "pairClosed", pairId: "p-1", reason: "expired", seq: 2 }]));
    expect(screen.queryByRole("region", { name: "External agent connection request" })).toBeNull();
    expect(screen.getByRole("status").textContent).toContain("closed because time ran out");
    act(() => fireEvent.click(within(tabs).getByRole("tab", { name: "Chat" })));
    expect(screen.getByText("Add an AI provider")).toBeTruthy();
  });

  it("shows the first-use notice until it is acknowledged", async () => {
    const h = await chrome("en", { noticeNeeded: true });
    let acked = false;
    h.backend.on("mcp:ackNotice", () => { acked = true; return null; });
    h.backend.on("mcp:status", () => ({ enabled: true, listening: true, connections: 0, noticeNeeded: !acked }));
    act(() => h.store.selectSidebar("ai"));
    render(<FrameProvider value={h.store}><AiPanel /></FrameProvider>);
    await act(() => settle());
    act(() => fireEvent.click(screen.getByRole("tab", { name: /Requests/ })));
    expect(screen.getByText("Read this before you use an external agent for the first time.")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Got it" }));
      await settle();
    });
    expect(h.backend.callsOf("mcp:ackNotice")).toEqual([[]]);
    expect(screen.queryByText("Read this before you use an external agent for the first time.")).toBeNull();
  });
});
