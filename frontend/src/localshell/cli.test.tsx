import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import { applyLanguage } from "../i18n";
import { settle, startedStore } from "../test/frameHarness";
import { cliRows, readCliStart } from "./cli";
import { LocalHost } from "./CliStartDialog";
import { followShells, keptShells } from "./shellList";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

describe("tool rows", () => {
  it("offers only usable tools, in the fixed order, and every tool when nothing was detected", () => {
    const rows = cliRows([
      { kind: "gemini", found: true, allowed: true, path: "/g" },
      { kind: "claude-code", found: false, allowed: true, problem: "notFound" },
      { kind: "codex", found: true, allowed: true, path: "/c", problem: "versionTimeout" },
    ]);
    expect(rows).toEqual([
      { kind: "claude-code", ready: false, missing: true },
      { kind: "codex", ready: false, missing: false },
      { kind: "gemini", ready: true, missing: false },
    ]);
    expect(cliRows([{ kind: "codex", found: true, allowed: false, problem: "policy" }])).toEqual([{ kind: "codex", ready: false, missing: false }]);
    expect(cliRows(null).map((r) => r.ready)).toEqual([true, true, true]);
  });

  it("makes the tab's members from a start answer", () => {
    expect(readCliStart({ ok: true, ptyId: "lp-1", kind: "gemini", mcpAttached: false, attachNote: "Off." }, " /w ")).toEqual({
      ok: true, title: "Gemini CLI", tab: { cli: "gemini", ptyId: "lp-1", cliCwd: "/w", cliAttached: false, cliNote: "Off." },
    });
    expect(readCliStart({ ok: true, ptyId: "lp-1", kind: "codex" }, "/w")).toMatchObject({ tab: { cliAttached: true } });
    expect(readCliStart({ ok: false, error: { code: "maxTabs", message: "Too many." } }, "/w")).toEqual({ ok: false, message: "Too many." });
  });
});

describe("shell list", () => {
  it("is asked at start and again on each policy change, and the latest answer is kept", async () => {
    let policy: unknown = null;
    const listeners = new Set<() => void>();
    const store = {
      getState: () => ({ policy }) as never,
      subscribe: (l: () => void) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
    };
    const answers = [
      { enabled: true, shells: [{ id: "bash", label: "Bash" }, { id: "zsh", label: "Zsh" }] },
      { enabled: false, shells: [] },
    ];
    let asked = 0;
    const off = followShells(store, async () => answers[asked++]);
    await settle();
    expect(asked).toBe(1);
    expect(keptShells()).toEqual([{ id: "bash", name: "Bash" }, { id: "zsh", name: "Zsh" }]);

    listeners.forEach((l) => l()); // some other change
    expect(asked).toBe(1);
    policy = { terminalLocal: { enabled: false } };
    listeners.forEach((l) => l());
    await settle();
    expect(asked).toBe(2);
    expect(keptShells()).toBeNull();
    off();
  });
});

describe("tool start dialog", () => {
  async function openDialog(overrides: Record<string, unknown> = {}) {
    const h = await startedStore({
      "localpty:shells": { enabled: true, shells: [] },
      "local:chooseFolder": "/work/project",
      ...overrides,
    });
    render(<FrameProvider value={h.store}><LocalHost /></FrameProvider>);
    await act(async () => {
      actionHandler("mcp.cliTab")!();
      await settle();
    });
    return { ...h, dialog: await screen.findByRole("dialog", { name: "Open Agent CLI tab" }) };
  }

  it("needs a tool, a folder and the confirmed notice, then opens the tool's tab", async () => {
    const { backend, store, dialog } = await openDialog({
      "mcp:cliStart": { ok: true, ptyId: "lp-0123456789abcdef0123456789abcdef", kind: "claude-code", mcpAttached: false, attachNote: "The MCP server is not on." },
    });
    const open = within(dialog).getByRole("button", { name: "Open" }) as HTMLButtonElement;
    expect(within(dialog).getByRole("radio", { name: "Claude Code" })).toHaveProperty("checked", true);
    expect(open.disabled).toBe(true);
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Choose folder…" }));
      await settle();
    });
    expect(within(dialog).getByText("/work/project")).toBeTruthy();
    expect(open.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "I have read and understood the limits above" }));
    expect(open.disabled).toBe(false);
    await act(async () => {
      fireEvent.click(open);
      await settle();
    });
    expect(backend.callsOf("mcp:cliStart")).toEqual([[{ kind: "claude-code", cwd: "/work/project", cols: 100, rows: 30, boundaryAck: true }]]);
    const tab = store.getState().layout.tabs.at(-1)!;
    expect(tab).toMatchObject({
      kind: "terminal", transport: "localpty", title: "Claude Code", cli: "claude-code",
      ptyId: "lp-0123456789abcdef0123456789abcdef", cliCwd: "/work/project", cliAttached: false, cliNote: "The MCP server is not on.",
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(localStorage.getItem("varnhelm.mcp.lastCliCwd")).toBe("/work/project");
  });

  it("asks no confirmation once the notice is stored and keeps a refusal in the dialog", async () => {
    localStorage.setItem("varnhelm.mcp.lastCliCwd", "/srv");
    const { backend, store, dialog } = await openDialog({
      "settings:load": { ui: { language: "en" }, terminal: {}, ai: { notices: { mcp: 1 } } },
      "mcp:cliDetect": [
        { kind: "claude-code", found: false, allowed: true, problem: "notFound" },
        { kind: "codex", found: true, allowed: true, path: "/usr/bin/codex" },
        { kind: "gemini", found: true, allowed: true, path: "/g", problem: "brokenInstall" },
      ],
      "mcp:cliStart": { ok: false, error: { code: "maxTabs", message: "Too many CLI tabs are open." } },
      "mcp:cliOpenInstallHelp": null,
    });
    expect(within(dialog).queryByRole("checkbox")).toBeNull();
    expect(within(dialog).getByRole("radio", { name: "Codex CLI" })).toHaveProperty("checked", true);
    expect(within(dialog).getByRole("radio", { name: "Gemini CLI" })).toHaveProperty("disabled", true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Open install guide" }));
    await act(() => settle());
    expect(backend.callsOf("mcp:cliOpenInstallHelp")).toEqual([["claude-code"]]);
    const tabs = store.getState().layout.tabs.length;
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Open" }));
      await settle();
    });
    expect(backend.callsOf("mcp:cliStart")[0]![0]).toMatchObject({ kind: "codex", cwd: "/srv", boundaryAck: true });
    expect(within(dialog).getByRole("alert").textContent).toBe("Too many CLI tabs are open.");
    expect(store.getState().layout.tabs.length).toBe(tabs);
  });
});
