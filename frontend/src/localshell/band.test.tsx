import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import { applyLanguage } from "../i18n";
import { readClients, readStatus } from "../mcp/model";
import { settle, startedStore } from "../test/frameHarness";
import { bandChip } from "./band";
import { CliBand } from "./CliBand";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

const client = (tabId: string, connections: number, requests: number) =>
  ({ clientId: `c-${tabId}`, displayName: "Codex tab 0123", connections, requests, temporary: { tabId } });

describe("band chip", () => {
  const on = readStatus({ enabled: true, policy: { allowCliTab: true } });
  const tab = { ptyId: "lp-0123abcd", attached: true, note: null };
  it.each([
    ["policy forbids the tabs", readStatus({ enabled: true, policy: { allowCliTab: false } }), [client("0123abcd", 1, 1)], tab,
      { text: "MCP connections turned off by admin policy", tone: "neutral", tooltip: null }],
    ["MCP off, even when attached and connected", readStatus({ enabled: false }), [client("0123abcd", 1, 1)], tab,
      { text: "MCP connections off", tone: "neutral", tooltip: "Turn it on under Settings > AI > External agent (MCP)" }],
    ["no status yet", null, [], tab, { text: "MCP connections off", tone: "neutral", tooltip: "Turn it on under Settings > AI > External agent (MCP)" }],
    ["connected, the tab id without the prefix", on, [client("other", 2, 9), client("0123abcd", 1, 1)], tab,
      { text: "MCP connected", tone: "success", tooltip: "1 request received" }],
    ["connected, the tab id as the session id", on, [client("lp-0123abcd", 2, 3)], tab,
      { text: "MCP connected", tone: "success", tooltip: "3 requests received" }],
    ["client without a connection", on, [client("0123abcd", 0, 0)], tab, { text: "Waiting for MCP connection", tone: "neutral", tooltip: null }],
    ["no client of this tab", on, [client("other", 1, 1)], tab, { text: "Waiting for MCP connection", tone: "neutral", tooltip: null }],
    ["not attached, with the note", on, [], { ...tab, attached: false, note: "The MCP server is not on." },
      { text: "MCP not connected", tone: "neutral", tooltip: "The MCP server is not on." }],
    ["not attached, no note", on, [client("0123abcd", 1, 1)], { ...tab, attached: false },
      { text: "MCP not connected", tone: "neutral", tooltip: "This CLI does not support automatic connection" }],
  ])("%s", (_name, status, clients, link, chip) => {
    expect(bandChip(status, readClients(clients), link)).toEqual(chip);
  });
});

describe("tool tab band", () => {
  const tabOf = (over: Record<string, unknown> = {}) => ({
    id: "t1", kind: "terminal", transport: "localpty", title: "Codex CLI", state: "connected",
    cli: "codex", ptyId: "lp-0123abcd", cliCwd: "/work/project", cliAttached: true, ...over,
  });

  async function showBand(tabs: Record<string, unknown>[], status: unknown = { enabled: true, noticeNeeded: false }) {
    const h = await startedStore({ "mcp:status": status, "mcp:clients": [client("0123abcd", 1, 4)], "mcp:inbox": { items: [] } });
    render(<FrameProvider value={h.store}>{tabs.map((tab, i) => <CliBand key={i} tab={tab as never} />)}</FrameProvider>);
    await act(() => settle());
    return h;
  }

  it("shows the tool, its link, the folder and the limits, and only Gemini CLI asks for folder trust", async () => {
    await showBand([tabOf(), tabOf({ cli: "gemini", ptyId: "lp-9" }), tabOf({ cli: undefined }), tabOf({ transport: undefined })]);
    const bands = screen.getAllByRole("region");
    expect(bands).toHaveLength(2);
    const [codex, gemini] = bands as [HTMLElement, HTMLElement];
    expect(within(codex).getByText("Codex CLI").tagName).toBe("STRONG");
    expect(within(codex).getByText("MCP connected").getAttribute("data-tip")).toBe("4 requests received");
    expect(within(codex).getByText("Working folder /work/project")).toBeTruthy();
    expect(within(codex).queryByText("Folder trust needed")).toBeNull();
    expect(within(codex).getByText("shell commands").tagName).toBe("STRONG");
    expect(within(codex).getByText(/^Help chapter 22 · /)).toBeTruthy();
    expect(within(codex).queryByRole("button", { name: "Restart" })).toBeNull();
    expect(within(gemini).getByText("Folder trust needed").getAttribute("data-tip")).toMatch(/^Gemini CLI turns on MCP only if you trust/);
    expect(within(gemini).getByText("Waiting for MCP connection")).toBeTruthy();
  });

  it("offers a restart once the tool has ended, which opens the start dialog", async () => {
    const opened = vi.fn();
    const off = registerAction("mcp.cliTab", opened);
    await showBand([tabOf({ state: "closed" }), tabOf({ state: "error", ptyId: "lp-2" })]);
    expect(screen.getAllByText("The agent has finished or the connection was lost.")).toHaveLength(2);
    fireEvent.click(screen.getAllByRole("button", { name: "Restart" })[0]!);
    expect(opened).toHaveBeenCalledTimes(1);
    off();
  });

  it("remembers a collapse for bands shown later, while bands on screen keep their state", async () => {
    await showBand([tabOf(), tabOf({ ptyId: "lp-2" })]);
    const [first, second] = screen.getAllByRole("region") as [HTMLElement, HTMLElement];
    fireEvent.click(within(first).getByRole("button", { name: "Show less" }));
    expect(localStorage.getItem("varnhelm.mcp.tabBandCollapsed")).toBe("1");
    expect(within(first).getByText(/^Limit: the agent in this tab uses its own tools/)).toBeTruthy();
    expect(within(second).getByRole("button", { name: "Show less" })).toBeTruthy();
    cleanup();

    await showBand([tabOf()]);
    const later = screen.getByRole("region");
    expect(within(later).queryByText("shell commands")).toBeNull();
    fireEvent.click(within(later).getByRole("button", { name: "Details" }));
    expect(within(later).getByText("shell commands")).toBeTruthy();
    expect(localStorage.getItem("varnhelm.mcp.tabBandCollapsed")).toBe("0");
  });

  it("speaks Korean", async () => {
    await showBand([tabOf({ state: "closed", cliAttached: false })], { enabled: false });
    act(() => applyLanguage("ko"));
    const band = screen.getByRole("region");
    expect(within(band).getByText("MCP 연결 꺼짐")).toBeTruthy();
    expect(within(band).getByText("작업 폴더 /work/project")).toBeTruthy();
    expect(within(band).getByRole("button", { name: "다시 시작" })).toBeTruthy();
  });
});
