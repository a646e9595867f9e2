import { act, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { registerSettingsSection } from "../settings/SettingsContext";
import { settle } from "../test/frameHarness";
import { openSettingsPage, saveSettings, settingRow } from "../test/settingsHarness";
import { McpSection } from "./McpSettings";

let off: () => void;
beforeEach(() => {
  applyLanguage("en");
  off = registerSettingsSection({ category: "ai", groupKey: "settings.group.aiMcp", Component: McpSection });
});
afterEach(() => act(() => off()));

const POLICY = { enabled: true, allowWrite: true, allowTerminalContext: false, allowSessionApproval: false, allowCliTab: true, maxClients: 8, notify: true };
const BRIDGE = { path: "/home/u/.local/share/Varnhelm/bin/varnhelm-mcp", copied: true, versionMatch: true };
const DAY = 86_400_000;
const scope = { servers: "picked", serverIds: ["a"], showNameFor: [], maxGrade: "stage", tools: { read: true, run: false, screen: false }, allowSkip: false };
const client = (id: string, name: string, patch: Record<string, unknown> = {}) => ({
  clientId: id, displayName: name, claimedKind: "codex", claimedName: "codex\u202e", label: "codex", createdAt: 0, lastUsedAt: null,
  expiresAt: Date.now() + 30 * DAY, scope, connections: 0, requests: 0, flags: {}, ...patch,
});

async function page(options: { status?: Record<string, unknown>; clients?: unknown[]; ai?: Record<string, unknown>; policyAi?: Record<string, unknown>; lang?: "en" | "ko"; extra?: Record<string, unknown> } = {}) {
  const p = await openSettingsPage("ai", {
    "settings:load": { ui: { language: "en" }, ai: { enabled: true, ...options.ai } },
    "policy:get": { active: true, locked: [], ai: options.policyAi ?? {} },
    "mcp:status": { enabled: true, listening: true, endpoint: "/run/x", bridge: BRIDGE, clients: 0, connections: 0, pending: 0, stopAllLatched: false, noticeNeeded: false, policy: POLICY, ...options.status },
    "mcp:clients": options.clients ?? [],
    "mcp:registerHints": [
      { kind: "claude-code", form: "command", text: "claude mcp add varnhelm -- '/x/varnhelm-mcp' --client claude-code" },
      { kind: "codex", form: "toml", file: "~/.codex/config.toml", text: "[mcp_servers.varnhelm]", note: "Restart Codex." },
    ],
    "mcp:setEnabled": { ok: true },
    "term:clipboardWrite": null,
    ...options.extra,
  });
  await act(async () => {
    applyLanguage(options.lang ?? "en");
    await settle();
  });
  return p;
}

const mcpSwitch = () => within(settingRow("ai.mcp")).getByRole("switch") as HTMLInputElement;

describe("the MCP settings section", () => {
  it("disables the switch while AI is off by policy, with no lock, and says why", async () => {
    await page({ status: { enabled: false, listening: false, reason: "policy", message: "Admin policy does not allow AI features." }, policyAi: { enabled: false } });
    expect([mcpSwitch().checked, mcpSwitch().disabled]).toEqual([false, true]);
    expect(settingRow("ai.mcp").textContent).toContain("AI features are off. Turn on AI features first.");
    expect(settingRow("ai.mcp").querySelector(".badge-lock")).toBeNull();
    expect(screen.getByText("Admin policy does not allow AI features.")).toBeTruthy();
    expect(screen.getByText("Turn it on to see the registration command for each agent here.")).toBeTruthy();
  });

  it("pins the switch off under an MCP policy that is off while the bridge, guide and agents still show", async () => {
    await page({ status: { reason: "policy", message: "x", policy: { ...POLICY, enabled: false } }, policyAi: {}, clients: [client("c-11aa22", "Laptop")] });
    expect([mcpSwitch().checked, mcpSwitch().disabled]).toEqual([false, true]);
    expect(settingRow("ai.mcp").textContent).toContain("An admin turned off external agent connections.");
    expect(settingRow("ai.mcp").querySelector(".badge-lock")?.getAttribute("data-tip")).toBe("Pinned by admin policy");
    expect(document.querySelector("[data-mcp=bridge]")?.textContent).toContain("Ready · /home/u/.local/share/Varnhelm/bin/varnhelm-mcp");
    expect(document.querySelector("[data-mcp=reason]")).toBeNull();
    expect(screen.getByText("Agents (1 / 8)")).toBeTruthy();
  });

  it("shows a missing bridge file without Copy again, and a failed copy's message", async () => {
    await page({ status: { bridge: { ...BRIDGE, copied: false, versionMatch: false, problem: "sourceMissing", problemMessage: "The bridge program is missing." } } });
    const row = document.querySelector<HTMLElement>("[data-mcp=bridge]")!;
    expect(row.textContent).toContain("No bridge file in this install");
    expect(within(row).queryByRole("button", { name: "Copy again" })).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("The bridge could not be copied, so agent connections are refused. The bridge program is missing.");
  });

  it.each([
    ["en", "Not copied yet", "Copy the bridge", "Select Copy the bridge above"],
    ["ko", "아직 복사하지 않음", "브리지 복사", "위의 브리지 복사를 누르면"],
  ] as const)("offers the first copy of a bridge never copied, and the guide after it, in %s", async (lang, state, copy, first) => {
    const { backend } = await page({ lang, status: { bridge: { ...BRIDGE, copied: false, versionMatch: false } } });
    const row = document.querySelector<HTMLElement>("[data-mcp=bridge]")!;
    expect(row.textContent).toContain(state);
    expect(within(row).getByRole("button").textContent).toBe(copy);
    expect(document.querySelector("[data-mcp=copy-first]")?.textContent).toContain(first);
    expect(document.querySelector(".mcp-hint")).toBeNull();
    expect(backend.callsOf("mcp:registerHints")).toEqual([]);
  });

  it("copies the bridge again and shows why it failed", async () => {
    await page({ status: { bridge: { ...BRIDGE, versionMatch: false } }, extra: { "mcp:recopyBridge": { ok: false, error: { code: "internal", message: "Disk full." } } } });
    expect(screen.getByRole("alert").textContent).toContain("differs from the one of this app version");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Copy again" }));
      await settle();
    });
    expect(screen.getByRole("alert").textContent).toContain("The bridge could not be copied, so agent connections are refused. Disk full.");
  });

  it("turns connections on through the back end and shows a refusal under the switch", async () => {
    const { backend } = await page({
      status: { enabled: false, listening: false, reason: "disabled", message: "off" },
      extra: { "mcp:setEnabled": { ok: false, error: { code: "policy", message: "External agents (MCP) are off because AI features are off." } } },
    });
    expect(document.querySelector("[data-mcp=reason]")?.textContent).toBe("It is off. You can turn it on with the switch above.");
    await act(async () => {
      fireEvent.click(mcpSwitch());
      await settle();
    });
    expect(backend.callsOf("mcp:setEnabled")).toEqual([[true]]);
    expect(screen.getByRole("alert").textContent).toBe("External agents (MCP) are off because AI features are off.");
  });

  it("shows the registration guide and copies a hint", async () => {
    const { backend } = await page();
    expect(document.querySelector("[data-hint=claude-code]")?.textContent).toContain("Claude Code (one command line)");
    expect(document.querySelector("[data-hint=codex]")?.textContent).toContain("Codex CLI (add to ~/.codex/config.toml)");
    await act(async () => {
      fireEvent.click(within(document.querySelector<HTMLElement>("[data-hint=codex]")!).getByRole("button", { name: "Copy" }));
      await settle();
    });
    expect(backend.callsOf("term:clipboardWrite")).toEqual([["[mcp_servers.varnhelm]", false]]);
    expect(within(document.querySelector<HTMLElement>("[data-hint=codex]")!).getByRole("button", { name: "Copied" })).toBeTruthy();
    expect(document.querySelector(".mcp-note[role=status]")!.textContent).toContain("a pairing card appears in this window");
  });

  it("lists agents with their warnings, expiry and actions", async () => {
    const now = Date.now();
    const { backend } = await page({
      status: { policy: { ...POLICY, maxClients: 5 } },
      clients: [
        client("c-aa11bb", "Soon", { expiresAt: now + 12 * 3_600_000, connections: 1, requests: 3, lastUsedAt: now - 5 * 60_000 }),
        client("zz99yy88", "Old", { expiresAt: now - 1000 }),
        client("c-tab123", "Tab", { temporary: { tabId: "t1" }, flags: { coolingDownSec: 12 } }),
      ],
    });
    expect(screen.getByText("Agents (3 / 5)")).toBeTruthy();
    const soon = document.querySelector<HTMLElement>("[data-client=c-aa11bb]")!;
    expect(soon.textContent).toContain("c-aa11");
    expect(soon.textContent).toContain("Self-reported codex<U+202E> (unverified)");
    expect(soon.textContent).toContain("Requests in this connection: 3");
    expect(soon.textContent).toContain("5 min ago");
    expect(soon.textContent).toContain("Expires in 1 day");
    expect(within(soon).getByRole("button", { name: "Renew" }).className).toContain("button-primary");
    const old = document.querySelector<HTMLElement>("[data-client=zz99yy88]")!;
    expect(old.textContent).toContain("c-zz99");
    expect(old.textContent).toContain("Connection refused");
    expect(within(old).queryByRole("button", { name: "Renew" })).toBeNull();
    // Pair again leads to the pairing of that client's bridge from a terminal.
    fireEvent.click(within(old).getByRole("button", { name: "Pair again" }));
    const pairing = screen.getByRole("dialog", { name: "Pair Old again" });
    expect(pairing.querySelector("pre")?.textContent).toBe("'/home/u/.local/share/Varnhelm/bin/varnhelm-mcp' --client 'codex' --pair-only --repair");
    expect(pairing.textContent).toContain("When the pairing card appears in Requests");
    await act(async () => {
      fireEvent.click(within(pairing).getByRole("button", { name: "Copy" }));
      await settle();
    });
    expect(backend.callsOf("term:clipboardWrite").at(-1)?.[0]).toBe("'/home/u/.local/share/Varnhelm/bin/varnhelm-mcp' --client 'codex' --pair-only --repair");
    expect(pairing.querySelector("[role=status]")?.textContent).toBe("Copied");
    fireEvent.click(within(pairing).getAllByRole("button", { name: "Close" }).at(-1)!);
    expect(screen.queryByRole("dialog", { name: "Pair Old again" })).toBeNull();
    const tab = document.querySelector<HTMLElement>("[data-client=c-tab123]")!;
    expect(tab.textContent).toContain("Until the tab closes");
    expect(tab.textContent).toContain("Paused: it can make requests again in 12 seconds");
    expect(within(tab).getByRole("button", { name: "Stop" })).toBeTruthy();
  });

  it("renames an agent, keeping the dialog open with the back end's refusal", async () => {
    const { backend } = await page({
      clients: [client("c-aa11bb", "Laptop")],
      extra: { "mcp:rename": { ok: false, error: { code: "internal", message: "This name is already in use." } } },
    });
    fireEvent.click(within(document.querySelector<HTMLElement>("[data-client=c-aa11bb]")!).getByRole("button", { name: "Rename" }));
    const dialog = screen.getByRole("dialog", { name: "Rename" });
    const field = within(dialog).getByRole("textbox", { name: "Display name" }) as HTMLInputElement;
    expect(field.value).toBe("Laptop");
    fireEvent.change(field, { target: { value: "x".repeat(41) } });
    expect((within(dialog).getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: " Desk " } });
    await act(async () => {
      fireEvent.keyDown(field, { key: "Enter" });
      await settle();
    });
    expect(backend.callsOf("mcp:rename")).toEqual([["c-aa11bb", "Desk"]]);
    expect(within(dialog).getByRole("alert").textContent).toBe("This name is already in use.");
  });

  it("revokes all agents after the dialog, which tells what happens", async () => {
    const { backend } = await page({ clients: [client("c-1", "A"), client("c-2", "B")], extra: { "mcp:revokeAll": null } });
    fireEvent.click(screen.getByRole("button", { name: "Revoke all…" }));
    const dialog = screen.getByRole("dialog", { name: "Revoke all agents" });
    expect(dialog.textContent).toContain("No cards are left in Requests.");
    expect(dialog.textContent).toContain("2 agents leave the list");
    expect(document.activeElement?.textContent).toBe("Cancel");
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Revoke all" }));
      await settle();
    });
    expect(backend.callsOf("mcp:revokeAll")).toEqual([[]]);
    expect(backend.callsOf("mcp:clients").length).toBeGreaterThan(1);
  });

  it("edits the notification switch and the CLI tab scope in the draft, in Korean", async () => {
    const p = await page({ ai: { mcp: { enabled: true, keep: 1, tabScope: { ...scope, servers: "openTabs", maxGrade: "prod" } } }, lang: "ko" });
    expect(settingRow("ai.mcp.tabScope").textContent).toContain("열린 SSH 탭 · 운영까지 · 읽기");
    fireEvent.click(within(settingRow("ai.mcp.notify")).getByRole("switch"));
    fireEvent.click(within(settingRow("ai.mcp.tabScope")).getByRole("button", { name: "범위 바꾸기" }));
    const dialog = screen.getByRole("dialog", { name: "에이전트 CLI 탭의 기본 범위" });
    expect((within(dialog).getByRole("combobox") as HTMLSelectElement).value).toBe("stage");
    fireEvent.click(within(dialog).getByRole("button", { name: "저장" }));
    await act(async () => applyLanguage("en"));
    const saved = await saveSettings<{ ai: { mcp: Record<string, unknown> } }>(p);
    expect(saved.ai.mcp).toMatchObject({ enabled: true, keep: 1, notify: false, tabScope: { servers: "openTabs", maxGrade: "stage" } });
  });

  it("says before a scope change that it ends a connected agent's connection", async () => {
    await page({ clients: [client("c-on0001", "Desk", { connections: 1 }), client("c-off001", "Laptop")] });
    const editorOf = (id: string) => {
      fireEvent.click(within(document.querySelector<HTMLElement>(`[data-client=${id}]`)!).getByRole("button", { name: "Scope" }));
      return screen.getByRole("dialog", { name: "Change scope" });
    };
    const note = "This agent is connected now. Saving ends its connection: restart the agent to work with the new scope.";
    const connected = editorOf("c-on0001");
    expect(connected.textContent).toContain(note);
    fireEvent.click(within(connected).getByRole("button", { name: "Cancel" }));
    expect(editorOf("c-off001").textContent).not.toContain(note);
  });

  it("changes an agent's scope, renews and revokes it through their dialogs, in Korean", async () => {
    let scopeReply: unknown = { ok: false, error: { code: "unknown", message: "Unknown" } };
    const { backend } = await page({
      lang: "ko",
      clients: [client("c-aa11bb", "노트북", { connections: 2 })],
      extra: { "mcp:setScope": () => scopeReply, "mcp:rotate": { ok: true }, "mcp:revoke": null },
    });
    const row = () => document.querySelector<HTMLElement>("[data-client=c-aa11bb]")!;
    fireEvent.click(within(row()).getByRole("button", { name: "범위" }));
    const editor = screen.getByRole("dialog", { name: "범위 바꾸기" });
    expect(editor.textContent).toContain("저장하면 연결이 끊기므로, 새 범위로 쓰려면 에이전트를 다시 시작하세요.");
    await act(async () => {
      fireEvent.click(within(editor).getByRole("button", { name: "저장" }));
      await settle();
    });
    expect(within(editor).getByRole("alert").textContent).toBe("Unknown");
    scopeReply = { ok: true };
    await act(async () => {
      fireEvent.click(within(editor).getByRole("button", { name: "저장" }));
      await settle();
    });
    expect(backend.callsOf("mcp:setScope")[1]).toEqual(["c-aa11bb", scope]);
    expect(screen.queryByRole("dialog", { name: "범위 바꾸기" })).toBeNull();

    fireEvent.click(within(row()).getByRole("button", { name: "갱신" }));
    const renew = screen.getByRole("dialog", { name: "노트북의 비밀 값 갱신" });
    await act(async () => {
      fireEvent.click(within(renew).getByRole("button", { name: "새 값 만들기" }));
      await settle();
    });
    expect(backend.callsOf("mcp:rotate")).toEqual([["c-aa11bb"]]);

    fireEvent.click(within(row()).getByRole("button", { name: "폐기" }));
    const revoke = screen.getByRole("dialog", { name: "노트북 폐기" });
    expect(revoke.textContent).toContain("연결 2개가 바로 끊깁니다.");
    expect(revoke.textContent).toContain("요청함에 이 에이전트의 카드가 없습니다.");
    await act(async () => {
      fireEvent.click(within(revoke).getByRole("button", { name: "폐기" }));
      await settle();
    });
    expect(backend.callsOf("mcp:revoke")).toEqual([["c-aa11bb"]]);
  });

  it("tells when the in-page stand-in answers", async () => {
    window.history.replaceState(null, "", "/?mcpMock=1&scenario=clients");
    try {
      await page();
      expect(screen.getByText("A fake runner is in use. Nothing is sent to servers.")).toBeTruthy();
      expect(screen.getByText("Agents (4 / 8)")).toBeTruthy();
    } finally {
      window.history.replaceState(null, "", "/");
    }
  });
});
